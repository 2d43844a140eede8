#pragma once

#include <QLayout>
#include <QList>

namespace velmora {

// Lays its items side by side in order and starts a new row when the next item would cross the
// width, like words in a paragraph. Every item keeps its size hint: rows hang from their top edge,
// are left-aligned and never justified, and an item wider than the width sits alone and sticks
// out. Its height follows its width.
class FlowLayout : public QLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlowLayout)

public:
    // `spacing` between neighbours in a row, `lineSpacing` between rows.
    FlowLayout(double spacing, double lineSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    double horizontalGap() const { return m_spacing; }
    double lineSpacing() const { return m_lineSpacing; }

    // The size for a proposed width; none (or infinity) lays every item in one row.
    virtual QSizeF measure(double proposedWidth) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

protected:
    // The items that show (a hidden one takes no place), in order.
    QList<QLayoutItem *> shownItems() const;
    // The size each shown item takes at a row width: here its size hint.
    virtual QList<QSizeF> itemSizes(const QList<QLayoutItem *> &shown, double width) const;

private:
    // Walks the rows for `width`, handing each item its top-left corner; returns the size used.
    template<typename Place> QSizeF flow(double width, Place place) const;

    double m_spacing;
    double m_lineSpacing;
    QList<QLayoutItem *> m_items;
};

} // namespace velmora

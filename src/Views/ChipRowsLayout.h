#pragma once

#include "Presentation/QuickPromptRules.h"

#include <QLayout>
#include <QList>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace velmora {

// The unit a chip row shows or hides: one chip at its ideal size. Hidden, the chip can take no
// focus and no key reaches it.
class ChipSlot final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipSlot)

public:
    explicit ChipSlot(QWidget *content, QWidget *parent = nullptr);
    ~ChipSlot() override;

    QWidget *content() const { return m_content; }

protected:
    bool event(QEvent *event) override;

private:
    QWidget *m_content;
};

// Lays chips out in rows from the leading edge, like text, in at most `rows` rows. The last item
// is the overflow control: when not every chip fits (or always, with `alwaysShowsOverflow`) room
// for it is kept at the end of the last row, and the chips that do not fit in front of it are
// hidden. Hidden items are measured too, so the plan holds still when they come and go.
//
// Which items show is decided from the width before the layout places anything (on the host's
// resize and layout requests), never inside setGeometry; the host is the layout's parent widget.
class ChipRowsLayout final : public QLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipRowsLayout)

public:
    ChipRowsLayout(double spacing, qint64 rows, bool alwaysShowsOverflow, QWidget *parent);
    ~ChipRowsLayout() override;

    double gap() const { return m_spacing; }
    qint64 rows() const { return m_rows; }
    bool alwaysShowsOverflow() const { return m_alwaysShowsOverflow; }

    // The plan for a row width limit (infinity for none).
    ChipRows::Plan planFor(double limit) const;
    // The size the rows take for a width limit.
    QSizeF measure(double limit) const;
    // Shows the items the plan for the host's current width keeps, hides the others.
    void applyVisibility();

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
    void invalidate() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Every item's ideal size, hidden ones included; read again after the layout is invalidated.
    const QList<QSizeF> &sizes() const;
    void applyVisibility(double limit);
    double limitFor(int hostWidth) const;

    double m_spacing;
    qint64 m_rows;
    bool m_alwaysShowsOverflow;
    QList<QLayoutItem *> m_items;
    // The last sizes read, and the plan and measure for the last limit asked; these two last
    // until the sizes change.
    mutable QList<QSizeF> m_sizes;
    mutable QList<double> m_widths;
    mutable bool m_sizesRead = false;
    mutable std::optional<std::pair<double, ChipRows::Plan>> m_plan;
    mutable std::optional<std::pair<double, QSizeF>> m_measured;
};

} // namespace velmora

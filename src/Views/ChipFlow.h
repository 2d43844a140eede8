#pragma once

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <optional>

namespace velmora {

struct ChipFlowChild;

// Marks a chip as one that may fall back to its smallest form (its minimum size: for a chip, the
// icon-only capsule) when its row would need more lines than the row's limit. A marked chip draws
// that form whenever it is given less than its ideal width.
void chipCondensable(QWidget *chip, bool condensable = true);
bool isChipCondensable(const QWidget *chip);

// Lays a row of chips out in wrapped lines, left to right and top to bottom, lines left-aligned
// and chips top-aligned. With `maximumLines` it condenses marked chips from the end of the row
// backwards until the row fits, or none when even all of them do not; the limit never hides or
// clips a line. Every pass measures the chips afresh, so placing matches the size reported for
// the same width. Its height follows its width.
class ChipFlow final : public QLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipFlow)

public:
    ChipFlow(double spacing, double lineSpacing, std::optional<int> maximumLines, QWidget *parent = nullptr);
    ~ChipFlow() override;

    double horizontalGap() const { return m_spacing; }
    double lineSpacing() const { return m_lineSpacing; }
    std::optional<int> maximumLines() const { return m_maximumLines; }

    // The size for a proposed width; infinity lays every chip in one line.
    QSizeF measure(double proposedWidth) const;
    // The size each shown chip gets at a width, condensed where chosen, in layout order.
    QList<QSizeF> chipSizes(double width) const;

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

private:
    // The chips that show (a hidden chip takes no place in the row), as the packing sees them.
    QList<QLayoutItem *> shownItems() const;
    static ChipFlowChild childFor(QLayoutItem *item);

    double m_spacing;
    double m_lineSpacing;
    std::optional<int> m_maximumLines;
    QList<QLayoutItem *> m_items;
};

} // namespace velmora

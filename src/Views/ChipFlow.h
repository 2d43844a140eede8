#pragma once

#include "DesignSystem/FlowLayout.h"

#include <optional>

namespace velmora {

struct ChipFlowChild;

// Marks a chip as one that may fall back to its smallest form (its minimum size: for a chip, the
// icon-only capsule) when its row would need more lines than the row's limit. A marked chip draws
// that form whenever it is given less than its ideal width.
void chipCondensable(QWidget *chip, bool condensable = true);
bool isChipCondensable(const QWidget *chip);

// A flow of chips in wrapped lines, left to right and top to bottom, lines left-aligned and chips
// top-aligned. A chip wider than the width is asked again at that width. With `maximumLines` it
// condenses marked chips from the end of the row backwards until the row fits, or none when even
// all of them do not; the limit never hides or clips a line. Every pass measures the chips
// afresh, so placing matches the size reported for the same width.
class ChipFlow final : public FlowLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipFlow)

public:
    ChipFlow(double spacing, double lineSpacing, std::optional<int> maximumLines, QWidget *parent = nullptr);
    ~ChipFlow() override;

    std::optional<int> maximumLines() const { return m_maximumLines; }

    // No wider than the width nor than the widest line.
    QSizeF measure(double proposedWidth) const override;
    // The size each shown chip gets at a width, condensed where chosen, in layout order.
    QList<QSizeF> chipSizes(double width) const { return itemSizes(shownItems(), width); }

protected:
    QList<QSizeF> itemSizes(const QList<QLayoutItem *> &shown, double width) const override;

private:
    static ChipFlowChild childFor(QLayoutItem *item);

    std::optional<int> m_maximumLines;
};

} // namespace velmora

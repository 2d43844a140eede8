#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <set>

namespace velmora {

// One line of a chip row: the chips on it (child positions, ascending), their widths with the
// gaps between them, and the tallest chip's height.
struct ChipFlowLine
{
    QList<int> indices;
    double width = 0;
    double height = 0;

    bool operator==(const ChipFlowLine &) const = default;
};

// A child as the packing sees it: whether it may fall back to its condensed form, and the size
// it chooses for a proposed width (none: its ideal size; 0: its smallest form).
struct ChipFlowChild
{
    bool condensable = false;
    std::function<QSizeF(std::optional<double> proposedWidth)> sizeFor;
};

// The arithmetic of a chip row that wraps into lines, on plain sizes.
namespace ChipFlowPacking {

// Greedy, in child order: a chip goes to the next line only when it would end past `maxWidth`
// (ending exactly on it still fits); a chip wider than the width takes a line of its own.
QList<ChipFlowLine> lines(const QList<QSizeF> &sizes, double maxWidth, double spacing);

// The positions that use their condensed size so the row fits in `maximumLines`: condensable
// chips are taken from the end backwards until it fits. When even all of them do not make it
// fit, none is taken, so a row is never shown partly condensed and still too long.
std::set<int> condensations(const QList<QSizeF> &natural, const QList<std::optional<QSizeF>> &condensed,
    double maxWidth, double spacing, int maximumLines);

// One size per child for a width: its ideal size, asked again at `maxWidth` when wider; with a
// line limit, condensed (its zero-width size, when narrower) where `condensations` chooses.
QList<QSizeF> measure(
    const QList<ChipFlowChild> &children, double maxWidth, double spacing, std::optional<int> maximumLines);

// The row's size: no wider than `maxWidth` nor than its widest line; lines stacked with
// `lineSpacing` between them.
QSizeF size(const QList<ChipFlowLine> &lines, double maxWidth, double lineSpacing);

// Each child's top-left corner: lines left-aligned, chips top-aligned in their line.
QList<QPointF> origins(
    const QList<ChipFlowLine> &lines, const QList<QSizeF> &sizes, double spacing, double lineSpacing);

} // namespace ChipFlowPacking

} // namespace velmora

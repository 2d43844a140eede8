/*
 * Lays out a chip row in steps that feed each other: `measure` settles the sizes, `lines` packs
 * them, and `size` and `origins` turn the packed lines into an extent and positions.
 * `condensations` tries out candidates with the same `lines`, so its verdict matches the final
 * packing. All steps need the same sizes, width and spacing, because a line stores only indices
 * into the size list.
 */
#include "Presentation/ChipFlowPacking.h"

#include <algorithm>

namespace velmora::ChipFlowPacking {

QList<ChipFlowLine> lines(const QList<QSizeF> &sizes, double maxWidth, double spacing)
{
    QList<ChipFlowLine> result;
    ChipFlowLine current;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const double w = sizes[i].width();
        // With a width of 100 and gaps of 10, chips of 40 and 50 end exactly at 100 and share a
        // line; a further 30 would end at 140 and wraps. The emptiness test stops an overwide chip
        // from leaving an empty line before it.
        if (!current.indices.isEmpty() && current.width + spacing + w > maxWidth) {
            result.append(current);
            current = {};
        }
        current.width = current.indices.isEmpty() ? w : current.width + spacing + w;
        current.indices.append(i);
        current.height = std::max(current.height, sizes[i].height());
    }
    if (!current.indices.isEmpty())
        result.append(current);
    return result;
}

std::set<int> condensations(const QList<QSizeF> &natural, const QList<std::optional<QSizeF>> &condensed,
    double maxWidth, double spacing, int maximumLines)
{
    // The lists are read by the same index, so unequal lengths are turned away here.
    if (maximumLines <= 0 || natural.size() != condensed.size())
        return {};
    if (lines(natural, maxWidth, spacing).size() <= maximumLines)
        return {};
    std::set<int> chosen;
    QList<QSizeF> trial = natural;
    // Two chips of 60 in a width of 100 with gaps of 10 need 130, so two lines. For a limit of
    // one, condensing the last to 30 gives exactly 100 and the result is {1}.
    for (int i = int(natural.size()) - 1; i >= 0; --i) {
        if (!condensed[i])
            continue;
        chosen.insert(i);
        trial[i] = *condensed[i];
        if (lines(trial, maxWidth, spacing).size() <= maximumLines)
            return chosen;
    }
    return {};
}

QList<QSizeF> measure(
    const QList<ChipFlowChild> &children, double maxWidth, double spacing, std::optional<int> maximumLines)
{
    QList<QSizeF> natural;
    natural.reserve(children.size());
    for (const ChipFlowChild &child : children) {
        QSizeF size = child.sizeFor(std::nullopt);
        if (size.width() > maxWidth)
            size = child.sizeFor(maxWidth);
        natural.append(size);
    }
    if (!maximumLines)
        return natural;
    QList<std::optional<QSizeF>> condensed;
    condensed.reserve(children.size());
    for (qsizetype i = 0; i < children.size(); ++i) {
        std::optional<QSizeF> smallest;
        if (children[i].condensable) {
            const QSizeF zero = children[i].sizeFor(0.0);
            // A smallest form that is no narrower saves no room, so the chip is treated as not
            // condensable.
            if (zero.width() < natural[i].width())
                smallest = zero;
        }
        condensed.append(smallest);
    }
    for (const int i : condensations(natural, condensed, maxWidth, spacing, *maximumLines))
        natural[i] = *condensed[i];
    return natural;
}

QSizeF size(const QList<ChipFlowLine> &lines, double maxWidth, double lineSpacing)
{
    double widest = 0;
    double height = 0;
    for (const ChipFlowLine &line : lines) {
        widest = std::max(widest, line.width);
        height += line.height;
    }
    // Gaps lie only between lines: three lines of 20 with a spacing of 5 give 70.
    if (lines.size() > 1)
        height += lineSpacing * double(lines.size() - 1);
    return { std::min(maxWidth, widest), height };
}

QList<QPointF> origins(const QList<ChipFlowLine> &lines, const QList<QSizeF> &sizes, double spacing, double lineSpacing)
{
    QList<QPointF> result(sizes.size());
    double y = 0;
    for (const ChipFlowLine &line : lines) {
        double x = 0;
        for (const int i : line.indices) {
            result[i] = QPointF(x, y);
            x += sizes[i].width() + spacing;
        }
        y += line.height + lineSpacing;
    }
    return result;
}

} // namespace velmora::ChipFlowPacking

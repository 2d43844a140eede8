#include "Views/ChipFlow.h"

#include "Presentation/ChipFlowPacking.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

constexpr char chipCondensableProperty[] = "chipCondensable";

// The smallest form a chip draws: its minimum size when one is set, else its minimum size hint,
// whatever its size policy says (a fixed-size chip still has a smaller, condensed form).
QSize chipFlowSmallest(QLayoutItem *item)
{
    const QWidget *widget = item->widget();
    if (!widget)
        return item->minimumSize();
    const QSize hint = widget->minimumSizeHint();
    const QSize set = widget->minimumSize();
    return { set.width() > 0 ? set.width() : std::max(0, hint.width()),
        set.height() > 0 ? set.height() : std::max(0, hint.height()) };
}

} // namespace

void chipCondensable(QWidget *chip, bool condensable)
{
    chip->setProperty(chipCondensableProperty, condensable);
    chip->updateGeometry();
}

bool isChipCondensable(const QWidget *chip)
{
    return chip && chip->property(chipCondensableProperty).toBool();
}

ChipFlow::ChipFlow(double spacing, double lineSpacing, std::optional<int> maximumLines, QWidget *parent)
    : FlowLayout(spacing, lineSpacing, parent)
    , m_maximumLines(maximumLines)
{ }

ChipFlow::~ChipFlow() = default;

ChipFlowChild ChipFlow::childFor(QLayoutItem *item)
{
    // A proposed width is met as far as the chip allows: never below its smallest form's width
    // nor above its ideal one. Narrower than ideal, a chip that wraps takes the height for that
    // width and any other draws its smallest form.
    return { isChipCondensable(item->widget()), [item](std::optional<double> proposed) {
                const QSize ideal = item->sizeHint();
                if (!proposed)
                    return QSizeF(ideal);
                const QSize smallest = chipFlowSmallest(item);
                const int width = std::max(smallest.width(), std::min(ideal.width(), int(std::floor(*proposed))));
                if (item->hasHeightForWidth())
                    return QSizeF(width, item->heightForWidth(width));
                const bool narrower = width < ideal.width() && smallest.height() > 0;
                return QSizeF(width, narrower ? smallest.height() : ideal.height());
            } };
}

QList<QSizeF> ChipFlow::itemSizes(const QList<QLayoutItem *> &shown, double width) const
{
    QList<ChipFlowChild> children;
    children.reserve(shown.size());
    for (QLayoutItem *item : shown)
        children.append(childFor(item));
    return ChipFlowPacking::measure(children, width, horizontalGap(), m_maximumLines);
}

QSizeF ChipFlow::measure(double proposedWidth) const
{
    const double width = std::isfinite(proposedWidth) ? proposedWidth : std::numeric_limits<double>::infinity();
    const QList<QSizeF> sizes = chipSizes(width);
    return ChipFlowPacking::size(ChipFlowPacking::lines(sizes, width, horizontalGap()), width, lineSpacing());
}

} // namespace velmora

#include "moc_ChipFlow.cpp"

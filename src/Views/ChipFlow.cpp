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
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
    , m_maximumLines(maximumLines)
{
    setContentsMargins(0, 0, 0, 0);
}

ChipFlow::~ChipFlow()
{
    qDeleteAll(m_items);
}

void ChipFlow::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *ChipFlow::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QLayoutItem *> ChipFlow::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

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

QList<QSizeF> ChipFlow::chipSizes(double width) const
{
    QList<ChipFlowChild> children;
    for (QLayoutItem *item : shownItems())
        children.append(childFor(item));
    return ChipFlowPacking::measure(children, width, m_spacing, m_maximumLines);
}

QSizeF ChipFlow::measure(double proposedWidth) const
{
    const double width = std::isfinite(proposedWidth) ? proposedWidth : std::numeric_limits<double>::infinity();
    const QList<QSizeF> sizes = chipSizes(width);
    return ChipFlowPacking::size(ChipFlowPacking::lines(sizes, width, m_spacing), width, m_lineSpacing);
}

int ChipFlow::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const double inner = std::max(0, width - margins.left() - margins.right());
    return int(std::ceil(measure(inner).height())) + margins.top() + margins.bottom();
}

QSize ChipFlow::sizeHint() const
{
    const QSizeF size = measure(std::numeric_limits<double>::infinity());
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())))
        + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize ChipFlow::minimumSize() const
{
    // Any width will do: chips wrap (or stick out when wider than it) rather than hold it open.
    const QMargins margins = contentsMargins();
    return { margins.left() + margins.right(), margins.top() + margins.bottom() };
}

void ChipFlow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> shown = shownItems();
    const QList<QSizeF> sizes = chipSizes(inner.width());
    const QList<ChipFlowLine> lines = ChipFlowPacking::lines(sizes, inner.width(), m_spacing);
    const QList<QPointF> origins = ChipFlowPacking::origins(lines, sizes, m_spacing, m_lineSpacing);
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(QRect(inner.topLeft() + origins[i].toPoint(), sizes[i].toSize()));
}

} // namespace velmora

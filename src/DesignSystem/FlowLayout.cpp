/*
 * Lays items out in rows that wrap at the available width, each at its size hint. Measuring and
 * placing share one pass, flow(), which differs only in the callback it is given, so the height
 * reported for a width matches the rows later placed at that width. The row breaking itself is
 * left to ChipFlowPacking.
 */
#include "DesignSystem/FlowLayout.h"

#include "Presentation/ChipFlowPacking.h"

#include <cmath>
#include <limits>

namespace velmora {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
    // Without explicit margins, a layout installed on a widget would take them from the style, and
    // DesignStyle answers with Space::m.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; one handed out by takeAt has left the list and belongs to the
    // caller.
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // Callers may empty a layout by taking index 0 until null comes back, so an index out of range
    // must not assert.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QLayoutItem *> FlowLayout::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // Items of hidden widgets normally report themselves empty, so they take up neither a
        // place nor a gap.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

QList<QSizeF> FlowLayout::itemSizes(const QList<QLayoutItem *> &shown, double) const
{
    QList<QSizeF> sizes;
    sizes.reserve(shown.size());
    for (QLayoutItem *item : shown)
        sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

template<typename Place> QSizeF FlowLayout::flow(double width, Place place) const
{
    const QList<QLayoutItem *> shown = shownItems();
    const QList<QSizeF> sizes = itemSizes(shown, width);
    const QList<ChipFlowLine> lines = ChipFlowPacking::lines(sizes, width, m_spacing);
    const QList<QPointF> origins = ChipFlowPacking::origins(lines, sizes, m_spacing, m_lineSpacing);
    // The three lists run in parallel: origin i and size i belong to shown item i, so all must
    // come from the same filtered list.
    for (qsizetype i = 0; i < shown.size(); ++i)
        place(shown[i], origins[i], sizes[i].toSize());
    return ChipFlowPacking::size(lines, std::numeric_limits<double>::infinity(), m_lineSpacing);
}

QSizeF FlowLayout::measure(double proposedWidth) const
{
    const bool finite = std::isfinite(proposedWidth);
    const double available = finite ? proposedWidth : std::numeric_limits<double>::infinity();
    const QSizeF used = flow(available, [](QLayoutItem *, QPointF, QSize) {});
    // A finite proposal is returned as the width even when the rows are narrower; otherwise the
    // width is what the rows use.
    return { finite ? proposedWidth : used.width(), used.height() };
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Margins wider than the widget give 0, not a negative width: 10 wide with 8 on both sides
    // would be -6.
    const double inner = std::max(0, width - margins.left() - margins.right());
    return int(std::ceil(measure(inner).height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QSizeF size = measure(std::numeric_limits<double>::infinity());
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())))
        + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // Any width will do: items never shrink, they wrap (or stick out when wider than it).
    const QMargins margins = contentsMargins();
    return { margins.left() + margins.right(), margins.top() + margins.bottom() };
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    flow(inner.width(), [&](QLayoutItem *item, QPointF at, QSize ideal) {
        // Origins are relative to the area inside the margins: with its corner at (10, 10), an
        // origin of (52.4, 0) lands at (62, 10).
        item->setGeometry(QRect(inner.topLeft() + at.toPoint(), ideal));
    });
}

} // namespace velmora

#include "moc_FlowLayout.cpp"

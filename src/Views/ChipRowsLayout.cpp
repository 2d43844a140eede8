#include "Views/ChipRowsLayout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>

#include <cmath>
#include <limits>

namespace velmora {

// --- ChipSlot ---

ChipSlot::ChipSlot(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ChipSlot::~ChipSlot() = default;

bool ChipSlot::event(QEvent *event)
{
    // A shown slot's layout passes its chip's new size on when it activates; a hidden one's does
    // not activate, so the size the rows keep for it is dropped here.
    if (event->type() == QEvent::LayoutRequest && isHidden())
        updateGeometry();
    return QWidget::event(event);
}

// --- ChipRowsLayout ---

namespace {

QSizeF idealSize(const QLayoutItem *item)
{
    // The items keep their chips' sizes while hidden (see addItem), so the item's hint, cached
    // until the chip's updateGeometry, serves hidden chips too. A hidden widget that drops its
    // size reports none through its item; the plan needs its own.
    if (QWidget *widget = item->widget(); widget && widget->isHidden() && item->isEmpty())
        return widget->sizeHint();
    return item->sizeHint();
}

} // namespace

ChipRowsLayout::ChipRowsLayout(double spacing, qint64 rows, bool alwaysShowsOverflow, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_rows(rows)
    , m_alwaysShowsOverflow(alwaysShowsOverflow)
{
    Q_ASSERT(parent);
    parent->installEventFilter(this);
}

ChipRowsLayout::~ChipRowsLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ChipRowsLayout::addItem(QLayoutItem *item)
{
    // A hidden chip keeps its size in the plan: its item then caches its hint, and its own
    // updateGeometry reaches this layout. Hidden items are never placed (see setGeometry).
    if (QWidget *widget = item->widget()) {
        QSizePolicy policy = widget->sizePolicy();
        if (!policy.retainSizeWhenHidden()) {
            policy.setRetainSizeWhenHidden(true);
            widget->setSizePolicy(policy);
        }
    }
    m_items.append(item);
    invalidate();
}

QLayoutItem *ChipRowsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

void ChipRowsLayout::invalidate()
{
    // The sizes are read again on the next pass; the plan and measure stay while they match.
    m_sizesRead = false;
    QLayout::invalidate();
}

const QList<QSizeF> &ChipRowsLayout::sizes() const
{
    if (m_sizesRead)
        return m_sizes;
    m_sizesRead = true;
    bool changed = m_sizes.size() != m_items.size();
    if (changed) {
        m_sizes.resize(m_items.size());
        m_widths.resize(m_items.size());
    }
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        const QSizeF size = idealSize(m_items.at(index));
        if (changed || size != m_sizes.at(index)) {
            changed = true;
            m_sizes[index] = size;
            m_widths[index] = size.width();
        }
    }
    if (changed) {
        m_plan.reset();
        m_measured.reset();
    }
    return m_sizes;
}

ChipRows::Plan ChipRowsLayout::planFor(double limit) const
{
    sizes();
    if (!m_plan || m_plan->first != limit)
        m_plan = std::pair(limit, ChipRows::plan(m_widths, m_spacing, limit, m_rows, m_alwaysShowsOverflow));
    return m_plan->second;
}

QSizeF ChipRowsLayout::measure(double limit) const
{
    const ChipRows::Plan plan = planFor(limit);
    if (!m_measured || m_measured->first != limit)
        m_measured = std::pair(limit, ChipRows::sizeThatFits(m_sizes, plan, m_spacing, limit));
    return m_measured->second;
}

int ChipRowsLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const double limit = std::max(0, width - margins.left() - margins.right());
    return int(std::ceil(measure(limit).height())) + margins.top() + margins.bottom();
}

QSize ChipRowsLayout::sizeHint() const
{
    const QSizeF size = measure(std::numeric_limits<double>::infinity());
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(size.width())) + margins.left() + margins.right(),
        int(std::ceil(size.height())) + margins.top() + margins.bottom());
}

QSize ChipRowsLayout::minimumSize() const
{
    // As narrow as the overflow control, which shows even when nothing else fits.
    // A shared copy: a later pass may read the sizes again.
    const QList<QSizeF> all = sizes();
    const QMargins margins = contentsMargins();
    const double control = all.isEmpty() ? 0 : all.last().width();
    return QSize(int(std::ceil(control)) + margins.left() + margins.right(),
        heightForWidth(int(std::ceil(control)) + margins.left() + margins.right()));
}

double ChipRowsLayout::limitFor(int hostWidth) const
{
    const QMargins margins = contentsMargins();
    return std::max(0, hostWidth - margins.left() - margins.right());
}

void ChipRowsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A shared copy: placing an item can invalidate the layout, and the next read changes the sizes.
    const QList<QSizeF> all = sizes();
    const ChipRows::Plan plan = planFor(area.width());
    double rowHeight = 0;
    for (const QSizeF &size : all)
        rowHeight = std::max(rowHeight, size.height());
    const auto last = qsizetype(m_items.size()) - 1;
    double x = area.left();
    int row = 0;
    for (qsizetype index = 0; index <= last; ++index) {
        QLayoutItem *item = m_items.at(index);
        const bool shown = index == last ? plan.showsOverflow : index < plan.visible;
        if (!shown) {
            // About to be hidden by the next visibility pass: it takes no room. A hidden one
            // stays where it is.
            if (QWidget *widget = item->widget(); !widget || !widget->isHidden())
                item->setGeometry(QRect(area.topLeft(), QSize(0, 0)));
            continue;
        }
        const QSizeF size = all.at(index);
        // Half a pixel of slack: a row the plan fills exactly stays one row.
        if (x > area.left() && x + size.width() > area.left() + area.width() + 0.5) {
            ++row;
            x = area.left();
        }
        const double y = area.top() + row * (rowHeight + m_spacing) + rowHeight / 2 - size.height() / 2;
        item->setGeometry(QRect(QPoint(int(std::lround(x)), int(std::lround(y))), size.toSize()));
        x += size.width() + m_spacing;
    }
}

void ChipRowsLayout::applyVisibility()
{
    if (QWidget *host = parentWidget())
        applyVisibility(limitFor(host->contentsRect().width()));
}

void ChipRowsLayout::applyVisibility(double limit)
{
    const ChipRows::Plan plan = planFor(limit);
    const auto last = qsizetype(m_items.size()) - 1;
    for (qsizetype index = 0; index <= last; ++index) {
        QWidget *widget = m_items.at(index)->widget();
        if (!widget)
            continue;
        const bool shown = index == last ? plan.showsOverflow : index < plan.visible;
        // Hiding moves focus on to the next chip; a hidden chip's keys go nowhere.
        if (widget->isHidden() == shown)
            widget->setVisible(shown);
    }
}

bool ChipRowsLayout::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *host = parentWidget();
    if (watched == host) {
        // Ahead of the layout's own handling of these events, which places the items.
        if (event->type() == QEvent::Resize) {
            const QMargins frame = host->contentsMargins();
            applyVisibility(
                limitFor(static_cast<QResizeEvent *>(event)->size().width() - frame.left() - frame.right()));
        } else if (event->type() == QEvent::LayoutRequest) {
            applyVisibility();
        }
    }
    return QLayout::eventFilter(watched, event);
}

} // namespace velmora

#include "moc_ChipRowsLayout.cpp"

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

// --- ChipRowsLayout ---

namespace {

QSizeF idealSize(const QLayoutItem *item)
{
    // A hidden widget's item reports no size; the plan needs the chip's own. A shown one's item
    // keeps its hint between passes.
    if (QWidget *widget = item->widget(); widget && widget->isHidden())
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
    m_sizes.reset();
    m_plan.reset();
    m_heightForWidth.reset();
    QLayout::invalidate();
}

const QList<QSizeF> &ChipRowsLayout::sizes() const
{
    if (!m_sizes) {
        QList<QSizeF> sizes;
        sizes.reserve(m_items.size());
        m_widths.clear();
        m_widths.reserve(m_items.size());
        for (const QLayoutItem *item : m_items) {
            sizes.append(idealSize(item));
            m_widths.append(sizes.last().width());
        }
        m_sizes = std::move(sizes);
    }
    return *m_sizes;
}

ChipRows::Plan ChipRowsLayout::planFor(double limit) const
{
    // A copy: placing an item can invalidate the cache.
    const QList<QSizeF> all = sizes();
    QList<double> widths;
    widths.reserve(all.size());
    for (const QSizeF &size : all)
        widths.append(size.width());
    return ChipRows::plan(widths, m_spacing, limit, m_rows, m_alwaysShowsOverflow);
}

QSizeF ChipRowsLayout::measure(double limit) const
{
    return ChipRows::sizeThatFits(sizes(), planFor(limit), m_spacing, limit);
}

int ChipRowsLayout::heightForWidth(int width) const
{
    if (m_heightForWidth && m_heightForWidth->first == width)
        return m_heightForWidth->second;
    const QMargins margins = contentsMargins();
    const double limit = std::max(0, width - margins.left() - margins.right());
    const int height = int(std::ceil(measure(limit).height())) + margins.top() + margins.bottom();
    m_heightForWidth = std::pair(width, height);
    return height;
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
    // A copy: placing an item can invalidate the cache.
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
    // A copy: placing an item can invalidate the cache.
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
            // Hidden already, or about to be by the next visibility pass: it takes no room.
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

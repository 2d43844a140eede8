/*
 * Finds the marked widgets below a root, watches them and their ancestors through event filters,
 * and reports where they lie in another widget's coordinates. A rescan drops the old state,
 * collects the widgets and then installs the filters. After that, an event or a destruction only
 * emits changed(), and rectangles are computed afresh when asked for. Widgets are held through
 * QPointer, so one deleted between two rescans reads as null.
 */
#include "Views/Onboarding/TourAnchors.h"

#include <QEvent>
#include <QSet>
#include <QWidget>

namespace velmora {

namespace {

constexpr char anchorProperty[] = "tourAnchor";

} // namespace

TourAnchors::TourAnchors(QWidget *root, QObject *parent)
    : QObject(parent)
    , m_root(root)
{ }

TourAnchors::~TourAnchors()
{
    unwatchAll();
}

// The destroyed connection goes with the filter; otherwise a widget that survives several rescans
// would emit changed() once per rescan when it dies.
void TourAnchors::unwatchAll()
{
    for (const QPointer<QObject> &object : std::as_const(m_watched)) {
        if (object) {
            object->removeEventFilter(this);
            disconnect(object, &QObject::destroyed, this, nullptr);
        }
    }
    m_watched.clear();
}

// Depth first, and the root itself is not tested. A mark whose text is no known anchor is skipped,
// but its children are still searched.
void TourAnchors::collect(QObject *object)
{
    for (QObject *child : object->children()) {
        if (!child->isWidgetType())
            continue;
        // The dynamic property list is empty for almost every widget: cheaper than a lookup by name.
        if (child->dynamicPropertyNames().contains(anchorProperty)) {
            if (const std::optional<AppTour::Anchor> anchor
                = AppTour::anchorFromRawValue(child->property(anchorProperty).toString()))
                m_widgets.insert(*anchor, static_cast<QWidget *>(child));
        }
        collect(child);
    }
}

void TourAnchors::release()
{
    unwatchAll();
    m_widgets.clear();
}

void TourAnchors::rescan()
{
    release();
    if (!m_root)
        return;
    collect(m_root);
    QSet<QObject *> watched;
    for (const QPointer<QWidget> &marked : std::as_const(m_widgets)) {
        // A parent's move moves its children without telling them: watch the whole path up.
        for (QWidget *widget = marked; widget; widget = widget->parentWidget()) {
            // Two marked siblings share their ancestors; the set keeps these from being connected
            // twice.
            if (!watched.contains(widget)) {
                watched.insert(widget);
                widget->installEventFilter(this);
                m_watched << widget;
                connect(widget, &QObject::destroyed, this, [this] { Q_EMIT changed(); });
            }
            if (widget == m_root)
                break;
        }
    }
}

QWidget *TourAnchors::widget(AppTour::Anchor anchor) const
{
    return m_widgets.value(anchor).data();
}

QHash<AppTour::Anchor, QRectF> TourAnchors::rects(const QWidget *space) const
{
    QHash<AppTour::Anchor, QRectF> rects;
    if (!m_root || !space || space->window() != m_root->window())
        return rects;
    const QPoint origin = space->mapTo(space->window(), QPoint());
    for (auto it = m_widgets.begin(); it != m_widgets.end(); ++it) {
        const QWidget *widget = it.value();
        // Reparented away from the root, hidden itself or under a hidden screen: not on screen.
        if (!widget || !widget->isVisible() || !m_root->isAncestorOf(widget))
            continue;
        // Both corners are taken in window coordinates: a widget at (300, 80) and a space at (100,
        // 50) give (200, 30).
        const QPoint topLeft = widget->mapTo(widget->window(), QPoint()) - origin;
        rects.insert(it.key(), QRectF(topLeft, QSizeF(widget->size())));
    }
    return rects;
}

bool TourAnchors::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        Q_EMIT changed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmora

#include "moc_TourAnchors.cpp"

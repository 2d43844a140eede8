/*
 * Turns the position of the nearest enclosing vertical scroll bar into a near-bottom flag. Show,
 * hide and reparent events attach or detach the bar; its signals then go through
 * schedulePublish(), which queues publish(). Attachments are numbered, so a publish queued under
 * an earlier one can be told apart. The flag itself outlives a detach.
 */
#include "LiveScrollPositionObserver.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace velmora {

LiveScrollPositionObserver::LiveScrollPositionObserver(QWidget *parent, double threshold)
    : QWidget(parent)
    , m_threshold(threshold)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

LiveScrollPositionObserver::~LiveScrollPositionObserver()
{
    detach();
}

void LiveScrollPositionObserver::setNearBottom(bool nearBottom)
{
    // Setting the value already held emits nothing, so a host that answers the signal by setting
    // the same value starts no loop.
    if (m_nearBottom == nearBottom)
        return;
    m_nearBottom = nearBottom;
    Q_EMIT nearBottomChanged(nearBottom);
}

bool LiveScrollPositionObserver::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        // The tree settles after the event: look for the scroll area once it has.
        QTimer::singleShot(0, this, [this] { attach(isVisible() ? enclosingArea() : nullptr); });
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

QAbstractScrollArea *LiveScrollPositionObserver::enclosingArea() const
{
    // The walk stops at the first match, so of nested scroll areas the innermost one is watched.
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
            return area;
    }
    return nullptr;
}

void LiveScrollPositionObserver::attach(QAbstractScrollArea *area)
{
    if (!area) {
        detach();
        return;
    }
    if (area == m_area)
        return;
    detach();
    // On the first attach detach() takes the number from 0 to 1 and this line takes it to 2; it
    // only has to differ from what queued publishes captured.
    ++m_attachment;
    m_area = area;
    QScrollBar *bar = area->verticalScrollBar();
    m_valueWatch = connect(bar, &QScrollBar::valueChanged, this, [this] {
        m_moved = true;
        schedulePublish();
    });
    m_rangeWatch = connect(bar, &QScrollBar::rangeChanged, this, [this] { schedulePublish(); });
    schedulePublish();
}

void LiveScrollPositionObserver::detach()
{
    // Disconnecting a default-made connection only returns false, so this also works before the
    // first attach.
    disconnect(m_valueWatch);
    disconnect(m_rangeWatch);
    m_area = nullptr;
    m_publishScheduled = false;
    m_moved = false;
    ++m_attachment;
}

void LiveScrollPositionObserver::schedulePublish()
{
    if (!m_area || m_publishScheduled)
        return;
    m_publishScheduled = true;
    const quint64 attachment = m_attachment;
    QTimer::singleShot(0, this, [this, attachment] {
        if (attachment != m_attachment || !m_area)
            return;
        m_publishScheduled = false;
        publish();
    });
}

void LiveScrollPositionObserver::publish()
{
    // The mark is cleared either way. Growth alone ends here for a reader near the bottom; for one
    // who is not, it goes on, as a shorter range can bring the bottom close.
    if (!std::exchange(m_moved, false) && m_nearBottom)
        return;
    const QScrollBar *bar = m_area->verticalScrollBar();
    // A maximum of 1000 and a value of 940 give a distance of 60.
    const double distance = double(bar->maximum()) - double(bar->value());
    setNearBottom(LiveScrollPolicy::follows(distance, m_nearBottom, false, m_threshold));
}

} // namespace velmora

#include "moc_LiveScrollPositionObserver.cpp"

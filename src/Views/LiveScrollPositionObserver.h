#pragma once

#include "Presentation/LiveScrollPolicy.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

namespace velmora {

// An invisible probe placed inside a scrolled view's content: it finds the scroll area it sits in
// and says whether the reader is near the bottom, with the policy's hysteresis against the
// host's own follow state. Content that grows under a view that did not move leaves a following
// reader following: the host catches up with it. Scroll bursts within one event-loop turn publish
// once, and a publish queued before the probe moved to another scroll area does nothing.
class LiveScrollPositionObserver final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveScrollPositionObserver)

public:
    explicit LiveScrollPositionObserver(
        QWidget *parent = nullptr, double threshold = LiveScrollPolicy::nearBottomThreshold);
    ~LiveScrollPositionObserver() override;

    // Shared with the host, which may set it (the jump to the newest content sets it true).
    bool isNearBottom() const { return m_nearBottom; }
    void setNearBottom(bool nearBottom);
    QAbstractScrollArea *scrollArea() const { return m_area; }

Q_SIGNALS:
    void nearBottomChanged(bool nearBottom);

protected:
    bool event(QEvent *event) override;

private:
    void attach(QAbstractScrollArea *area);
    void detach();
    void schedulePublish();
    void publish();
    QAbstractScrollArea *enclosingArea() const;

    double m_threshold;
    bool m_nearBottom = true;
    QPointer<QAbstractScrollArea> m_area;
    QMetaObject::Connection m_valueWatch;
    QMetaObject::Connection m_rangeWatch;
    bool m_publishScheduled = false;
    // The view's position moved since the last publish (not only the content's height).
    bool m_moved = false;
    quint64 m_attachment = 0;
};

} // namespace velmora

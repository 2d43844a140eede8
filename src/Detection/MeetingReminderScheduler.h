#pragma once

#include "Detection/NoticeText.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Notifications/UserNotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class TaskContext;

// One pending reminder per upcoming calendar meeting, due a set number of minutes before it
// starts; every sync replaces all reminders made before. Owns only the notifications whose
// identifiers it made. Main thread only.
class MeetingReminderScheduler final : public QObject
{
    Q_OBJECT

public:
    struct Backend
    {
        std::function<QCoro::Task<NotificationAuthorizationStatus>(TaskContext)> authorizationStatus;
        std::function<QCoro::Task<QStringList>(TaskContext)> pendingRequestIDs;
        std::function<QCoro::Task<QStringList>(TaskContext)> deliveredNotificationIDs;
        std::function<QCoro::Task<void>(TaskContext, NotificationRequest)> add;
        std::function<void(const QStringList &)> removePending;
        std::function<void(const QStringList &)> removeDelivered;

        // Over a notification center (the current one when null).
        static Backend system(UserNotificationCenter *center = nullptr);
    };

    // No backend: the system one, except inside a test host, where there is none and every
    // operation does nothing. `clock` (the system clock when null) gives "now".
    explicit MeetingReminderScheduler(
        std::optional<Backend> backend = std::nullopt, Clock *clock = nullptr, QObject *parent = nullptr);
    ~MeetingReminderScheduler() override;
    Q_DISABLE_COPY_MOVE(MeetingReminderScheduler)

    QCoro::Task<void> sync(TaskContext context, QList<UpcomingMeeting> meetings, int minutesBefore);
    QCoro::Task<void> cancelAll(TaskContext context);

    QString runID() const { return m_runID; }
    quint64 operationEpoch() const { return m_operationEpoch; }

    static NoticeText reminderText(const QString &title, const QDateTime &start, int minutesBefore);
    // Whether `identifier` is a reminder to remove when clearing up to `upTo`.
    bool isOwnedUpTo(const QString &identifier, quint64 upTo) const;

private:
    QString reminderID(quint64 epoch, const QString &eventID) const;
    QCoro::Task<void> removeOwnedNotifications(TaskContext context, Backend backend, quint64 upTo);

    std::optional<Backend> m_backend;
    Clock &m_clock;
    QString m_runID;
    quint64 m_operationEpoch = 0;
};

} // namespace velmora

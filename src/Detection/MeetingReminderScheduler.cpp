/*
 * Schedules timed notifications for upcoming meetings and clears those left from earlier rounds or
 * runs. sync() takes the next epoch, sweeps reminders of older epochs, then adds its own with the
 * run ID and epoch written into their identifiers; cancelAll() takes an epoch too, but only
 * sweeps. Both suspend at the backend, so a later call can overtake an earlier one, and a sync()
 * that finds a newer epoch after a wait gives up.
 */
#include "MeetingReminderScheduler.h"

#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/TestHost.h"

#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString reminderPrefix = u"reminder-"_s;

} // namespace

// The closures share a guarded pointer, so they stay callable after the center is destroyed: the
// status reads as denied, the lists are empty, removals do nothing and add throws.
MeetingReminderScheduler::Backend MeetingReminderScheduler::Backend::system(UserNotificationCenter *center)
{
    QPointer<UserNotificationCenter> target(center ? center : &UserNotificationCenter::current());
    Backend backend;
    backend.authorizationStatus = [target](TaskContext context) -> QCoro::Task<NotificationAuthorizationStatus> {
        if (!target)
            co_return NotificationAuthorizationStatus::denied;
        co_return co_await target->authorizationStatus(context);
    };
    backend.pendingRequestIDs = [target](TaskContext) -> QCoro::Task<QStringList> {
        co_return target ? target->pendingRequestIdentifiers() : QStringList();
    };
    backend.deliveredNotificationIDs = [target](TaskContext) -> QCoro::Task<QStringList> {
        co_return target ? target->deliveredNotificationIdentifiers() : QStringList();
    };
    backend.add = [target](TaskContext context, NotificationRequest request) -> QCoro::Task<void> {
        if (!target)
            throw NotificationError(u"The notification center is gone."_s);
        co_await target->add(context, std::move(request));
    };
    backend.removePending = [target](const QStringList &identifiers) {
        if (target)
            target->removePendingRequests(identifiers);
    };
    backend.removeDelivered = [target](const QStringList &identifiers) {
        if (target)
            target->removeDeliveredNotifications(identifiers);
    };
    return backend;
}

// Inside a test host without a given backend none is set, and sync() and cancelAll() then return
// at once.
MeetingReminderScheduler::MeetingReminderScheduler(std::optional<Backend> backend, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_backend(backend              ? std::move(backend)
              : TestHost::isActive() ? std::nullopt
                                     : std::optional<Backend>(Backend::system()))
    , m_clock(clock ? *clock : systemClock())
    , m_runID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
{ }

MeetingReminderScheduler::~MeetingReminderScheduler() = default;

QString MeetingReminderScheduler::reminderID(quint64 epoch, const QString &eventID) const
{
    // The event ID goes last so that it may hold dashes of its own; isOwnedUpTo() cuts the epoch
    // at the first dash after the run ID.
    return reminderPrefix + m_runID + u'-' + QString::number(epoch) + u'-' + eventID;
}

NoticeText MeetingReminderScheduler::reminderText(const QString &title, const QDateTime &start, int minutesBefore)
{
    const QString time = QLocale().toString(start.toLocalTime().time(), QLocale::ShortFormat);
    // Raised to 1 as in sync(), so a lead of 0 reads "Starts in 1 min" and fires 60 s ahead.
    return { u"Start your scheduled call: "_s + title,
        u"Starts in "_s + QString::number(std::max(minutesBefore, 1)) + u" min ("_s + time
            + u") — open Brindove to record."_s };
}

// Says whether a sweep up to upTo may remove the identifier. Other prefixes are left alone;
// reminders of another run, or of this run with an epoch that can't be read, count as removable.
// For this run's epoch 4, upTo 3 gives false and upTo 4 gives true.
bool MeetingReminderScheduler::isOwnedUpTo(const QString &identifier, quint64 upTo) const
{
    if (!identifier.startsWith(reminderPrefix))
        return false;
    const QString ownPrefix = reminderPrefix + m_runID + u'-';
    if (!identifier.startsWith(ownPrefix))
        return true; // left by an earlier run
    const QString rest = identifier.mid(ownPrefix.size());
    const qsizetype dash = rest.indexOf(u'-');
    if (rest.isEmpty() || dash <= 0)
        return true;
    const QString epochText = rest.left(dash);
    // Digits only: toULongLong alone would take a sign or spaces.
    const bool digits
        = std::all_of(epochText.cbegin(), epochText.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const quint64 epoch = epochText.toULongLong(&ok);
    if (!digits || !ok)
        return true;
    return epoch <= upTo;
}

QCoro::Task<void> MeetingReminderScheduler::removeOwnedNotifications(TaskContext context, Backend backend, quint64 upTo)
{
    QPointer<MeetingReminderScheduler> self(this);
    const QStringList pending = co_await backend.pendingRequestIDs(context);
    const QStringList delivered = co_await backend.deliveredNotificationIDs(context);
    if (!self)
        co_return;
    QStringList pendingMatches;
    for (const QString &identifier : pending) {
        if (isOwnedUpTo(identifier, upTo))
            pendingMatches << identifier;
    }
    QStringList deliveredMatches;
    for (const QString &identifier : delivered) {
        if (isOwnedUpTo(identifier, upTo))
            deliveredMatches << identifier;
    }
    if (!pendingMatches.isEmpty())
        backend.removePending(pendingMatches);
    if (!deliveredMatches.isEmpty())
        backend.removeDelivered(deliveredMatches);
}

QCoro::Task<void> MeetingReminderScheduler::sync(
    TaskContext context, QList<UpcomingMeeting> meetings, int minutesBefore)
{
    if (!m_backend)
        co_return;
    const Backend backend = *m_backend;
    QPointer<MeetingReminderScheduler> self(this);
    const quint64 epoch = m_operationEpoch + 1;
    // Raised before the first wait, so an older sync() still suspended finds itself overtaken when
    // it resumes.
    m_operationEpoch = epoch;
    const NotificationAuthorizationStatus status = co_await backend.authorizationStatus(context);
    if (!self || m_operationEpoch != epoch)
        co_return;
    if (status != NotificationAuthorizationStatus::authorized
        && status != NotificationAuthorizationStatus::provisional) {
        co_await removeOwnedNotifications(context, backend, epoch);
        co_return;
    }
    // The sweep stops below this epoch: sync 5 removes up to 4, so reminders of a sync 6 that
    // started meanwhile survive.
    co_await removeOwnedNotifications(context, backend, epoch - 1);
    if (!self || m_operationEpoch != epoch)
        co_return;
    const QDateTime now = m_clock.now();
    const qint64 leadSeconds = qint64(std::max(minutesBefore, 1)) * 60;
    for (const UpcomingMeeting &meeting : std::as_const(meetings)) {
        const QDateTime fire = meeting.start.addSecs(-leadSeconds);
        // A reminder whose moment has passed is skipped, not sent late: with a 10:00 start and a
        // lead of 10 minutes, a sync at 09:55 adds nothing for that meeting.
        if (!fire.isValid() || fire <= now)
            continue;
        const NoticeText text = reminderText(meeting.title, meeting.start, minutesBefore);
        NotificationRequest request;
        request.identifier = reminderID(epoch, meeting.id);
        request.content.title = text.title;
        request.content.body = text.body;
        // The freedesktop sound theme's reminder sound in place of "Glass.aiff".
        request.content.sound = NotificationSound::themed(u"alarm-clock-elapsed"_s);
        request.content.categoryIdentifier = u"MEETING_REMINDER"_s;
        request.content.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
        request.trigger = NotificationCalendarTrigger::matching(fire);
        try {
            co_await backend.add(context, request);
        } catch (const Error &error) {
            qCWarning(Log::notify, "failed to schedule meeting reminder — %s", error.what());
            continue;
        }
        if (!self)
            co_return;
        // A later sync() or cancelAll() may have listed the requests before this one was in, so
        // its sweep could miss it. The request is taken back here, from both lists since it may
        // already have been shown.
        if (m_operationEpoch != epoch) {
            backend.removePending({ request.identifier });
            backend.removeDelivered({ request.identifier });
            co_return;
        }
    }
}

QCoro::Task<void> MeetingReminderScheduler::cancelAll(TaskContext context)
{
    if (!m_backend)
        co_return;
    // Taking a new epoch stops a sync() that is still adding, and sweeping up to it includes the
    // reminders of the latest sync().
    const quint64 epoch = m_operationEpoch + 1;
    m_operationEpoch = epoch;
    co_await removeOwnedNotifications(context, *m_backend, epoch);
}

} // namespace velmora

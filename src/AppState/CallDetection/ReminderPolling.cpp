// The meeting reminders' polling: while reminders are on and Google Calendar is granted, the
// upcoming meetings of both calendars are read every five minutes, merged, handed to the reminder
// scheduler, and the prepared-context offer renewed. A background pass: failures are logged, never
// shown.

#include "CallDetection.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"

#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Detection/MeetingReminderScheduler.h"
#include "Models/Integrations/GoogleService.h"
#include "Models/MeetingCalendarMerge.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// 24 hours, the look-ahead given to both calendars.
constexpr double reminderHorizonSeconds = 86'400;
// Applies to each calendar's read and again to the merge, so two full answers of 25 are still
// merged under a limit of 25.
constexpr int reminderMeetingLimit = 25;

// Tells whether the grant a read started with is still the current one. Presence and revision are
// compared under one lock, so they describe the same moment.
bool cacheHoldsGoogleTokensAt(quint64 revision)
{
    return Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
        return state.google.has_value() && state.googleRevision == revision;
    });
}

} // namespace

// Polling depends on the Google grant even though Outlook is read too: an Outlook calendar alone
// does not start it. The scope version must exceed 7, so 7 fails and 8 passes.
bool CallDetection::remindersWanted() const
{
    const GoogleWorkspace &google = m_context.google;
    return Config::meetingRemindersEnabled(m_context.defaults)
        && google.grantedServices().contains(GoogleService::calendar) && google.scopeVersion() > 7;
}

// The previous loop is cancelled first; otherwise every settings change would add another loop
// polling the same calendars.
void CallDetection::startReminderPolling()
{
    if (m_context.remindersTask)
        m_context.remindersTask->cancel();
    const std::weak_ptr<CallDetection *> weak = m_alive;
    m_context.remindersTask = m_context.storeLifetime.spawn(
        [this, weak](TaskContext context) -> QCoro::Task<void> { co_await reminderLoop(context, weak); });
}

QCoro::Task<void> CallDetection::reminderLoop(TaskContext context, std::weak_ptr<CallDetection *> weak)
{
    // The sleeper is the store's, which outlives every task of its lifetime.
    Sleeper &sleeper = m_context.sleeper;
    while (!context.isCancelled()) {
        if (const auto alive = weak.lock()) {
            CallDetection *const area = *alive;
            co_await area->syncReminders(context);
        }
        // The sleep begins after the pass ends, so the period is 300 seconds plus the time of the
        // pass: after a pass of 10 seconds the next one starts 310 seconds after the first began.
        co_await sleeper.sleep(context, std::chrono::seconds(reminderPollSeconds));
    }
}

// Reads Google, then Outlook, and publishes one merged list before renewing what is derived from
// it. State may change at each suspension, so the setting and the Google lease are compared again
// before results are used.
QCoro::Task<void> CallDetection::syncReminders(TaskContext context)
{
    if (!Config::meetingRemindersEnabled(m_context.defaults))
        co_return;
    const std::weak_ptr<CallDetection *> weak = m_alive;
    // Taken before the first suspension, so that an account change during any later wait shows as
    // a different lease.
    const GoogleWorkspaceContextLease lease = m_context.google.contextLease();

    // No value means Google gave no usable answer, while an empty list means it answered with no
    // meetings. Only the former can leave the last pass's list in place.
    const std::optional<QList<UpcomingMeeting>> google = co_await googleReminderMeetings(context, lease);
    if (weak.expired())
        co_return;
    const MicrosoftGrant::CalendarAnswer outlook = co_await m_context.microsoft.upcomingMeetings(
        context, reminderHorizonSeconds, reminderMeetingLimit, MicrosoftGrant::Failures::logged);
    if (weak.expired())
        co_return;
    // Neither calendar answered: the list of the last pass stays.
    if (!google && outlook.kind != MicrosoftGrant::CalendarAnswerKind::meetings)
        co_return;
    // Without this check, a pass that was waiting while reminders were switched off would put back
    // the list `applyReminderSettings` had just cleared, or publish meetings read under an earlier
    // Google context.
    if (context.isCancelled() || !Config::meetingRemindersEnabled(m_context.defaults)
        || !(m_context.google.contextLease() == lease))
        co_return;

    // One answering calendar is enough. If Google fails and Outlook returns three meetings, the
    // merge sees an empty Google list, and Google meetings from the last pass are not carried
    // over.
    const QList<UpcomingMeeting> merged = MeetingCalendarMerge::merge(
        google.value_or(QList<UpcomingMeeting>()), outlook.meetings, reminderMeetingLimit);
    publish(m_context.upcomingMeetings, merged);
    if (m_context.proposeAttendeeGlossary)
        m_context.proposeAttendeeGlossary(merged);
    // The local copy keeps the scheduler alive across the wait, even if the store's pointer is
    // replaced meanwhile.
    if (const auto scheduler = m_context.reminderScheduler) {
        co_await scheduler->sync(context, merged, Config::meetingReminderMinutes(m_context.defaults));
        if (weak.expired())
            co_return;
    }
    // The scheduler's wait may have outlasted the Google context, and the offer, suggestions and
    // brief must not be renewed for a context that has ended.
    if (!(m_context.google.contextLease() == lease))
        co_return;
    if (m_context.refreshPrepOffer)
        m_context.refreshPrepOffer();
    if (m_context.refreshContextSuggestions) {
        co_await m_context.refreshContextSuggestions(context);
        if (weak.expired() || !(m_context.google.contextLease() == lease))
            co_return;
    }
    if (m_context.refreshMeetingBrief)
        co_await m_context.refreshMeetingBrief(context);
}

QCoro::Task<std::optional<QList<UpcomingMeeting>>> CallDetection::googleReminderMeetings(
    TaskContext context, GoogleWorkspaceContextLease lease)
{
    GoogleWorkspace &google = m_context.google;
    // The same grant condition as in `remindersWanted`, without the setting. It is evaluated
    // before the read and again after it, because the grant can change in between.
    const auto scopeHolds
        = [&google] { return google.grantedServices().contains(GoogleService::calendar) && google.scopeVersion() > 7; };
    if (!scopeHolds() || !m_context.googleCalendarReader)
        co_return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
    if (!snapshot)
        co_return std::nullopt;
    const std::weak_ptr<CallDetection *> weak = m_alive;
    std::exception_ptr failure;
    try {
        const std::optional<Config::GoogleGrantSnapshot> fresh = co_await google.refreshedGrant(context, *snapshot);
        if (weak.expired() || !fresh || !(google.contextLease() == lease))
            co_return std::nullopt;
        // Uses the refreshed token, and the check after the read compares the refreshed revision,
        // since refreshing may have replaced the tokens of the first snapshot.
        QList<UpcomingMeeting> meetings = co_await m_context.googleCalendarReader(
            context, fresh->tokens.accessToken, reminderHorizonSeconds, reminderMeetingLimit);
        // A grant replaced or ended during the read (another account, a reconnection) gives nothing.
        if (weak.expired() || !scopeHolds() || !cacheHoldsGoogleTokensAt(fresh->revision)
            || !(google.contextLease() == lease))
            co_return std::nullopt;
        co_return meetings;
    } catch (const CancellationError &) {
        // Cancellation is passed on to end the pass; the handler below would treat it as a
        // calendar failure.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (weak.expired())
        co_return std::nullopt;
    // An error matters only while the cache still holds the revision this read began with; one
    // from a replaced grant says nothing about the current grant. `handleAuthError` gets the
    // failure first, and it is logged only when that returns false.
    if (cacheHoldsGoogleTokensAt(snapshot->revision) && !google.handleAuthError(failure))
        qCCritical(Log::general).noquote()
            << u"reminder sync skipped — %1"_s.arg(userErrorDescription(failure, u"unknown error"_s));
    co_return std::nullopt;
}

} // namespace velmora::appstate

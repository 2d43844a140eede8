// The call detector and the call notifier wired to the recording.

#include "CallDetection.h"

#include "AppState/AppStateRecords.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Detection/MeetingReminderScheduler.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// `m_alive` owns a cell holding the pointer, not the area itself. Callbacks keep weak copies of
// it, and a callback that can no longer lock its copy returns without touching the area. Locking a
// copy does not prolong the area's life.
CallDetection::CallDetection(CallDetectionContext context)
    : m_context(std::move(context))
    , m_alive(std::make_shared<CallDetection *>(this))
{ }

CallDetection::~CallDetection() = default;

// Both the notifier and the detector must exist before this runs, because they are dereferenced
// without a check. The setters below tolerate a missing detector.
void CallDetection::setUpCallDetection()
{
    CallNotifier &notifier = *m_context.callNotifier;
    // Configured first: a refused permission is reported only later, asynchronously, by which
    // time the callbacks below are in place.
    notifier.configure();

    // Every callback holds the area weakly and does nothing once it is gone.
    const std::weak_ptr<CallDetection *> weak = m_alive;
    // A start request counts only from `idle` or `error`; in any other state a late tap on the
    // notification is ignored. The start goes through the consent check rather than straight to
    // the recording.
    notifier.onStartRecording = [weak] {
        const auto alive = weak.lock();
        if (!alive)
            return;
        const auto kind = (*alive)->m_context.recording.status().value().kind;
        if (kind == RecordingStatus::idle || kind == RecordingStatus::error)
            (*alive)->m_context.beginRecordingIfConsented();
    };
    notifier.onStopRecording = [weak] {
        if (const auto alive = weak.lock())
            (*alive)->m_context.recording.stopFromNotification();
    };
    notifier.onKeepRecording = [weak] {
        if (const auto alive = weak.lock())
            (*alive)->m_context.recording.keepRecordingThroughSilence();
    };
    notifier.onResumeRecording = [weak] {
        if (const auto alive = weak.lock())
            (*alive)->m_context.recording.resumeAfterIdlePause();
    };
    notifier.onNotificationsDenied = [weak] {
        if (const auto alive = weak.lock())
            (*alive)->m_context.showError(u"Notifications are off for Brindove. Enable them in "_s
                + PlatformWording::systemSettings() + u" → Notifications to get call and meeting alerts."_s);
    };

    // A detected call is dropped while a recording runs or the session is busy, so the user is not
    // prompted to record what is already being handled.
    m_context.callDetector->onCallDetected = [weak](const QString &label) {
        const auto alive = weak.lock();
        if (!alive)
            return;
        const RecordingSession &recording = (*alive)->m_context.recording;
        if (recording.status().value().kind == RecordingStatus::recording || recording.isBusy())
            return;
        // A main-thread task of its own: the prompt is posted after the detector's scan returns.
        async::postToMainThread(
            weak, [label](CallDetection *area) { area->m_context.callNotifier->promptForCall(label); });
    };

    // Runs last, so a scan finds `onCallDetected` already set. The `stop` branch makes the
    // detector match the stored setting even if it was running before.
    if (Config::callDetectionEnabled(m_context.defaults))
        m_context.callDetector->start();
    else
        m_context.callDetector->stop();
}

// Also serves as a restart: with reminders wanted, a running loop is cancelled and replaced, so a
// changed lead time is applied by a new pass instead of waiting out the current sleep of up to 300
// seconds.
void CallDetection::applyReminderSettings()
{
    if (remindersWanted()) {
        startReminderPolling();
        return;
    }
    // Switched off, nothing may remain of the polling: no loop, no list, no briefs, no reminder.
    if (m_context.remindersTask) {
        // The handle is reset as well as cancelled, so an empty `remindersTask` means that no
        // polling has been set up.
        m_context.remindersTask->cancel();
        m_context.remindersTask.reset();
    }
    publish(m_context.upcomingMeetings, QList<UpcomingMeeting>());
    publish(m_context.meetingBriefs, QHash<QString, MeetingBrief>());
    m_context.briefsRequested.clear();
    // The withdrawal is asynchronous and may finish after this method returns. The task captures
    // the shared scheduler and not the area, so it needs nothing from this object while it runs.
    if (const auto scheduler = m_context.reminderScheduler)
        m_context.storeLifetime.spawn(
            [scheduler](TaskContext context) -> QCoro::Task<void> { co_await scheduler->cancelAll(context); });
}

void CallDetection::setCallDetectionEnabled(bool enabled)
{
    m_context.defaults.setBool(Config::Keys::callDetection, enabled);
    if (const auto detector = m_context.callDetector) {
        // Reads the setting back instead of trusting `enabled`, so the same `Config` rule decides
        // here and in `setUpCallDetection`. Without a detector the value is still stored and takes
        // effect at set-up.
        if (Config::callDetectionEnabled(m_context.defaults))
            detector->start();
        else
            detector->stop();
    }
}

void CallDetection::setIgnoreMediaApps(bool ignore)
{
    m_context.defaults.setBool(Config::Keys::ignoreMedia, ignore);
}

void CallDetection::setIdleRecordingGuardEnabled(bool enabled)
{
    m_context.defaults.setBool(Config::Keys::idleGuard, enabled);
}

void CallDetection::setBlindSpotTextNotificationsEnabled(bool enabled)
{
    m_context.defaults.setBool(Config::Keys::blindSpotText, enabled);
}

void CallDetection::setMeetingRemindersEnabled(bool enabled)
{
    m_context.defaults.setBool(Config::Keys::reminders, enabled);
    // Must follow the write, since `remindersWanted` reads the stored setting.
    applyReminderSettings();
}

void CallDetection::setMeetingReminderMinutes(int minutes)
{
    // Out-of-range input is corrected, not refused: 0 is stored as 1 and 90 as 60.
    m_context.defaults.setInteger(Config::Keys::reminderMinutes, std::clamp(minutes, 1, 60));
    applyReminderSettings();
}

} // namespace velmora::appstate

// The call detector and the call notifier wired to the store.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"

#include "Config/Config.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Detection/MeetingReminderScheduler.h"
#include "Platform/Async.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/PlatformWording.h"

#include <QMetaObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

bool AppState::isBusy() const
{
    const auto kind = m_recording->status().value().kind;
    return kind == appstate::RecordingStatus::starting || kind == appstate::RecordingStatus::stopping
        || accountDeletionInProgress.value();
}

void AppState::setUpCallDetection()
{
    // Configured first: a refused permission is reported only later, asynchronously, by which
    // time the callbacks below are in place.
    callNotifier->configure();

    // Every callback holds the store weakly and does nothing once it is gone.
    QPointer<AppState> weak(this);
    callNotifier->onStartRecording = [weak] {
        AppState *state = weak.data();
        if (!state)
            return;
        const auto kind = state->recording().status().value().kind;
        if (kind == appstate::RecordingStatus::idle || kind == appstate::RecordingStatus::error)
            state->recordingStart().beginRecordingIfConsented();
    };
    callNotifier->onStopRecording = [weak] {
        if (AppState *state = weak.data())
            state->stopFromNotification();
    };
    callNotifier->onKeepRecording = [weak] {
        if (AppState *state = weak.data())
            state->keepRecordingThroughSilence();
    };
    callNotifier->onResumeRecording = [weak] {
        if (AppState *state = weak.data())
            state->resumeAfterIdlePause();
    };
    callNotifier->onNotificationsDenied = [weak] {
        if (AppState *state = weak.data())
            state->lastError = u"Notifications are off for Brindove. Enable them in "_s
                + PlatformWording::systemSettings() + u" → Notifications to get call and meeting alerts."_s;
    };

    callDetector->onCallDetected = [weak](const QString &label) {
        AppState *state = weak.data();
        if (!state || state->recording().status().value().kind == appstate::RecordingStatus::recording
            || state->isBusy())
            return;
        // A main-thread task of its own: the prompt is posted after the detector's scan returns.
        async::postToMainThread(weak, [label](AppState &alive) { alive.callNotifier->promptForCall(label); });
    };

    if (Config::callDetectionEnabled(userDefaults()))
        callDetector->start();
    else
        callDetector->stop();
}

void AppState::applyReminderSettings()
{
    // The polling itself belongs to calendar preparation, which starts it when reminders are on;
    // switched off, nothing may remain of it.
    if (Config::meetingRemindersEnabled(userDefaults()))
        return;
    if (remindersTask) {
        remindersTask->cancel();
        remindersTask.reset();
    }
    upcomingMeetings = QList<UpcomingMeeting>();
    meetingBriefs = QHash<QString, MeetingBrief>();
    if (const auto scheduler = reminderScheduler)
        m_lifetime.spawn(
            [scheduler](TaskContext context) -> QCoro::Task<void> { co_await scheduler->cancelAll(context); });
}

} // namespace velmora

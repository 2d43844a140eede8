/*
 * Carries out small window-level commands: marking signals as seen, pausing suggestions, answering
 * the consent prompt, starting up the window and shutting down the transcriber. Most of them set
 * an observable value or a flag on the recording session and leave the rest to whoever watches it.
 * The two coroutines depend on the order of their steps.
 */
#include "AppState.h"

#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/Log.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::markSignalsSeen()
{
    if (!signalLedger.value().unseen.isEmpty())
        signalLedger = SignalSeenLedger {};
}

void AppState::pauseSuggestionsThisCall()
{
    // A repeated pause stops here, so blind-spot work is invalidated once per pause.
    if (suggestionsSnoozedThisCall.value())
        return;
    suggestionsSnoozedThisCall = true;
    invalidateBlindSpotWork();
}

void AppState::resumeSuggestionsThisCall()
{
    // The scanning itself restarts with the live copilot watches, not built yet.
    if (suggestionsSnoozedThisCall.value())
        suggestionsSnoozedThisCall = false;
}

// The consent is stored and the prompt hidden before the start is scheduled. Postponing only hides
// the prompt and leaves the stored setting as it was.
void AppState::confirmRecordingConsent()
{
    userDefaults().setBool(u"consent.recording"_s, true);
    m_recording->setShowRecordingConsent(false);
    scheduleRecordingStart();
}

void AppState::postponeRecordingConsent()
{
    m_recording->setShowRecordingConsent(false);
}

void AppState::dismissFirstMeetingFeedback()
{
    m_recording->setShowFirstMeetingFeedback(false);
}

QCoro::Task<void> AppState::runWindowStartup(TaskContext context)
{
    co_await refreshPermissionStatus(context);
    m_navigation->showScreen(AppScreen::live);
    UserDefaults onboarding = Config::onboardingDefaults(context);
    const QString versionKey = Config::Keys::onboardingStateVersion;
    // Only raises the version: a missing value counts as 0 and becomes 2, as does 1, while 2 or
    // more is left alone.
    if (onboarding.integer(versionKey).value_or(0) <= 1)
        onboarding.setInteger(versionKey, 2);
    // Last, once everything else is restored: calls a crash left as recovery copies are filed.
    m_savedCalls->reconcileRecoveredSessions();
}

QCoro::Task<void> AppState::shutDownTranscriber(TaskContext context)
{
    // The local shared_ptr keeps the service alive across the await, even if the route switches to
    // another one meanwhile.
    if (const std::shared_ptr<TranscriptionService> current = m_route->transcriber())
        co_await current->shutdown(context);
}

void AppState::dismissSignedOutNotice()
{
    signedOutNotice = std::nullopt;
}

} // namespace velmora

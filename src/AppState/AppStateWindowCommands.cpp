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

void AppState::keepRecordingThroughSilence()
{
    m_recording->keepRecordingThroughSilence(storeClockRef().now());
}

void AppState::resumeAfterIdlePause()
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::paused)
        return;
    m_recording->setIdleRecordingNotice(std::nullopt);
    resumeRecording();
}

} // namespace velmora

#include "AppState.h"

#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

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

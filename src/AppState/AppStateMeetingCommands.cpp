#include "AppState.h"

#include "Config/ConfigSelection.h"

namespace velmora {

void AppState::setMeetingTitle(const QString &title)
{
    meetingTitle = title;
}

void AppState::acceptSuggestedMeetingTitle()
{
    if (const std::optional<QString> suggestion = suggestedMeetingTitle.value())
        meetingTitle = *suggestion;
    suggestedMeetingTitle = std::nullopt;
}

void AppState::dismissSuggestedMeetingTitle()
{
    suggestedMeetingTitle = std::nullopt;
}

void AppState::setLastError(std::optional<QString> message)
{
    lastError = std::move(message);
}

void AppState::dismissTranscriptionPerformanceNotice()
{
    transcriptionPerformanceNotice = std::nullopt;
}

bool AppState::useDeepgramForNextRecording()
{
    if (!(m_dependencies.transcriptionEngineAvailability
            && m_dependencies.transcriptionEngineAvailability(TranscriptionEngine::deepgram)))
        return false;
    Config::setTranscriptionEngineValue(TranscriptionEngine::deepgram, userDefaults());
    selectedTranscriptionEngine = TranscriptionEngine::deepgram;
    transcriptionPerformanceNotice = std::nullopt;
    return true;
}

} // namespace velmora

/*
 * Applies small user commands to the store: the meeting title and its suggestion, the last error,
 * the performance notice and the switch to Deepgram.
 */
#include "AppState.h"

#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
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
    // Cleared on acceptance too, so the same suggestion is not offered again.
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
    m_route->setTranscriptionPerformanceNotice(std::nullopt);
}

bool AppState::useDeepgramForNextRecording()
{
    // A missing availability check counts as unavailable, and nothing is changed then. Otherwise
    // the saved setting and the route's selection change together, keeping them in agreement.
    if (!(m_dependencies.transcriptionEngineAvailability
            && m_dependencies.transcriptionEngineAvailability(TranscriptionEngine::deepgram)))
        return false;
    Config::setTranscriptionEngineValue(TranscriptionEngine::deepgram, userDefaults());
    m_route->setSelectedTranscriptionEngine(TranscriptionEngine::deepgram);
    m_route->setTranscriptionPerformanceNotice(std::nullopt);
    return true;
}

} // namespace velmora

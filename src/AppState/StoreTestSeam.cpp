#include "StoreTestSeam.h"

namespace velmora::appstate {

template<typename T> void StoreTestSeam::write(StoreProperty<T> &field, T value)
{
    field = std::move(value);
}

// One line a setter: the name, the field it writes and the field's type (last, as it may hold a
// comma).
#define SEAM_SETTER(name, field, ...)                                                                                  \
    void StoreTestSeam::name(AppState &store, __VA_ARGS__ value)                                                       \
    {                                                                                                                  \
        write(store.field, std::move(value));                                                                          \
    }

SEAM_SETTER(setStatus, status, RecordingStatus)
SEAM_SETTER(setPendingPracticeRecording, pendingPracticeRecording, bool)
SEAM_SETTER(setShowFirstMeetingFeedback, showFirstMeetingFeedback, bool)
SEAM_SETTER(setIdleRecordingNotice, idleRecordingNotice, std::optional<QString>)
SEAM_SETTER(setSpeechQualityIsPoor, speechQualityIsPoor, bool)
SEAM_SETTER(setMicrophoneNamingGap, microphoneNamingGap, std::optional<MicrophoneNamingGap>)
SEAM_SETTER(setSelectedTranscriptionEngine, selectedTranscriptionEngine, TranscriptionEngine)
SEAM_SETTER(setPendingEngineChange, pendingEngineChange, std::optional<TranscriptionEngine>)
SEAM_SETTER(setTranscriptionState, transcriptionState, TranscriptionState)
SEAM_SETTER(
    setTranscriptionPerformanceNotice, transcriptionPerformanceNotice, std::optional<TranscriptionPerformanceNotice>)
SEAM_SETTER(setEngineTransitions, engineTransitions, QList<EngineTransitionRecord>)
SEAM_SETTER(setRetainedAudioSeconds, retainedAudioSeconds, int)
SEAM_SETTER(setLocalRetranscribing, localRetranscribing, bool)
SEAM_SETTER(setFirefliesImporting, firefliesImporting, bool)
SEAM_SETTER(setProvisional, provisional, QMap<TranscriptSource::Value, QString>)
SEAM_SETTER(setPolishedTranscript, polishedTranscript, QHash<QUuid, QString>)
SEAM_SETTER(setTranscriptEnhanceNote, transcriptEnhanceNote, std::optional<QString>)
SEAM_SETTER(setAiResponse, aiResponse, QString)
SEAM_SETTER(setAiResponseID, aiResponseID, std::optional<QUuid>)
SEAM_SETTER(setAiResponseStatus, aiResponseStatus, std::optional<AIExchangeStatus>)
SEAM_SETTER(setAiStage, aiStage, std::optional<QString>)
SEAM_SETTER(setAiStreaming, aiStreaming, bool)
SEAM_SETTER(setSubmittedPromptPreview, submittedPromptPreview, std::optional<QString>)
SEAM_SETTER(setWorkflowSteps, workflowSteps, QList<WorkflowStep>)
SEAM_SETTER(setSelectedModelID, selectedModelID, QString)
SEAM_SETTER(setGroundLedger, groundLedger, bool)
SEAM_SETTER(setSocraticModeEnabled, socraticModeEnabled, bool)
SEAM_SETTER(setSocraticExchanges, socraticExchanges, int)
SEAM_SETTER(setSocraticBrokenOut, socraticBrokenOut, bool)
SEAM_SETTER(setGoalWasProposed, goalWasProposed, bool)
SEAM_SETTER(setUserRoleID, userRoleID, std::optional<QString>)
SEAM_SETTER(setUserCustomRole, userCustomRole, QString)
SEAM_SETTER(setOpportunityStatusMessage, opportunityStatusMessage, std::optional<QString>)
SEAM_SETTER(setOpportunityIsRunning, opportunityIsRunning, bool)
SEAM_SETTER(setSuggestionsSnoozedThisCall, suggestionsSnoozedThisCall, bool)
SEAM_SETTER(setBlindSpotsEnabled, blindSpotsEnabled, bool)
SEAM_SETTER(setFactCheckError, factCheckError, std::optional<QString>)
SEAM_SETTER(setMeetingTitle, meetingTitle, QString)
SEAM_SETTER(setContextFiles, contextFiles, QList<ImportedContextFile>)
SEAM_SETTER(setContextFolders, contextFolders, QList<ContextFolder>)
SEAM_SETTER(setUpcomingMeetings, upcomingMeetings, QList<UpcomingMeeting>)
SEAM_SETTER(setKestromConnected, kestromConnected, bool)
SEAM_SETTER(setAccountDeletionInProgress, accountDeletionInProgress, bool)
SEAM_SETTER(setGoogleConnected, googleConnected, bool)
SEAM_SETTER(setConnectedGlossarySuggestions, connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>)
SEAM_SETTER(setConnectedGlossarySuggestionStatus, connectedGlossarySuggestionStatus, ConnectedGlossarySuggestionStatus)
SEAM_SETTER(setDeletingSyncedMeetings, deletingSyncedMeetings, bool)
SEAM_SETTER(setLastError, lastError, std::optional<QString>)
SEAM_SETTER(setAppScreen, appScreen, AppScreen)

#undef SEAM_SETTER

void StoreTestSeam::setTranscript(AppState &store, const QList<TranscriptEntry> &lines)
{
    store.transcript.assign(lines);
}

AppStateDependencies &StoreTestSeam::dependencies(AppState &store)
{
    return store.m_dependencies;
}

void StoreTestSeam::insertLine(AppState &store, qsizetype row, const TranscriptEntry &line)
{
    store.transcript.insert(row, line);
}

void StoreTestSeam::replaceLine(AppState &store, qsizetype row, const TranscriptEntry &line)
{
    store.transcript.replace(row, line);
}

void StoreTestSeam::removeLines(AppState &store, qsizetype row, qsizetype count)
{
    store.transcript.remove(row, count);
}

void StoreTestSeam::clearTranscript(AppState &store)
{
    store.transcript.clear();
}

} // namespace velmora::appstate

#pragma once

#include "AppState.h"

namespace velmora::appstate {

// The one way a test reaches a state of the store that no operation of the store leads to, or
// only through machinery the test is not about. Each function sets one named thing, announced as
// the store's own write would be; everything else goes through the store's operations. Only
// tests include this header.
class StoreTestSeam final
{
public:
    StoreTestSeam() = delete;

    // The recording and its transcription.
    static void setStatus(AppState &store, RecordingStatus value);
    static void setPendingPracticeRecording(AppState &store, bool value);
    static void setShowFirstMeetingFeedback(AppState &store, bool value);
    static void setIdleRecordingNotice(AppState &store, std::optional<QString> value);
    static void setSpeechQualityIsPoor(AppState &store, bool value);
    static void setMicrophoneNamingGap(AppState &store, std::optional<MicrophoneNamingGap> value);
    static void setSelectedTranscriptionEngine(AppState &store, TranscriptionEngine value);
    static void setPendingEngineChange(AppState &store, std::optional<TranscriptionEngine> value);
    static void setTranscriptionState(AppState &store, TranscriptionState value);
    static void setTranscriptionPerformanceNotice(AppState &store, std::optional<TranscriptionPerformanceNotice> value);
    static void setEngineTransitions(AppState &store, QList<EngineTransitionRecord> value);
    static void setRetainedAudioSeconds(AppState &store, int value);
    static void setLocalRetranscribing(AppState &store, bool value);
    static void setFirefliesImporting(AppState &store, bool value);
    static void setProvisional(AppState &store, QMap<TranscriptSource::Value, QString> value);
    static void setPolishedTranscript(AppState &store, QHash<QUuid, QString> value);
    static void setTranscriptEnhanceNote(AppState &store, std::optional<QString> value);

    // The assistant.
    static void setAiResponse(AppState &store, QString value);
    static void setAiResponseID(AppState &store, std::optional<QUuid> value);
    static void setAiResponseStatus(AppState &store, std::optional<AIExchangeStatus> value);
    static void setAiStage(AppState &store, std::optional<QString> value);
    static void setAiStreaming(AppState &store, bool value);
    static void setSubmittedPromptPreview(AppState &store, std::optional<QString> value);
    static void setWorkflowSteps(AppState &store, QList<WorkflowStep> value);
    static void setSelectedModelID(AppState &store, QString value);
    static void setGroundLedger(AppState &store, bool value);
    static void setSocraticModeEnabled(AppState &store, bool value);
    static void setSocraticExchanges(AppState &store, int value);
    static void setSocraticBrokenOut(AppState &store, bool value);
    static void setGoalWasProposed(AppState &store, bool value);
    static void setUserRoleID(AppState &store, std::optional<QString> value);
    static void setUserCustomRole(AppState &store, QString value);
    static void setOpportunityStatusMessage(AppState &store, std::optional<QString> value);
    static void setOpportunityIsRunning(AppState &store, bool value);
    static void setSuggestionsSnoozedThisCall(AppState &store, bool value);
    static void setBlindSpotsEnabled(AppState &store, bool value);
    static void setFactCheckError(AppState &store, std::optional<QString> value);
    static void setMeetingTitle(AppState &store, QString value);

    // Context, accounts and navigation.
    static void setContextFiles(AppState &store, QList<ImportedContextFile> value);
    static void setContextFolders(AppState &store, QList<ContextFolder> value);
    static void setUpcomingMeetings(AppState &store, QList<UpcomingMeeting> value);
    static void setKestromConnected(AppState &store, bool value);
    static void setAccountDeletionInProgress(AppState &store, bool value);
    static void setGoogleConnected(AppState &store, bool value);
    static void setConnectedGlossarySuggestions(AppState &store, QList<ConnectedGlossarySuggestion> value);
    static void setConnectedGlossarySuggestionStatus(AppState &store, ConnectedGlossarySuggestionStatus value);
    static void setDeletingSyncedMeetings(AppState &store, bool value);
    static void setLastError(AppState &store, std::optional<QString> value);
    static void setAppScreen(AppState &store, AppScreen value);

    // The transcript as given, without the admission's filters.
    static void setTranscript(AppState &store, const QList<TranscriptEntry> &lines);

    // The collaborators and hooks of a store that is already built, for a test that changes one
    // between its steps; a test that needs one from the start passes it at construction.
    static AppStateDependencies &dependencies(AppState &store);

    // For tests of what views show: any published field written once, announced as the store's
    // own write would be, and the transcript edited row by row as the store's operations edit it.
    template<typename T, typename Value> static void set(StoreProperty<T> &field, Value &&value)
    {
        field = T(std::forward<Value>(value));
    }
    static void insertLine(AppState &store, qsizetype row, const TranscriptEntry &line);
    static void replaceLine(AppState &store, qsizetype row, const TranscriptEntry &line);
    static void removeLines(AppState &store, qsizetype row, qsizetype count = 1);
    static void clearTranscript(AppState &store);

private:
    template<typename T> static void write(StoreProperty<T> &field, T value);
};

} // namespace velmora::appstate

#pragma once

#include "AnswerActions/AnswerActions.h"
#include "AnswerExport/AnswerExport.h"
#include "AnswerRefinement/AnswerRefinement.h"
#include "AnswerRun/AnswerRun.h"
#include "AppState.h"
#include "CallContext/CallContext.h"
#include "Conversation/Conversation.h"
#include "DecisionLedger/DecisionLedger.h"
#include "EngineSelection/EngineSelection.h"
#include "FactCheck/FactCheck.h"
#include "FinalPass/FinalPass.h"
#include "GoogleWorkspace/GoogleWorkspace.h"
#include "Grounding/Grounding.h"
#include "HistoryImport/HistoryImport.h"
#include "LiveAnswer/LiveAnswer.h"
#include "LivePolish/LivePolish.h"
#include "MeetingSync/MeetingSync.h"
#include "Models/AI/BlindSpotSettling.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/Persistence/SavedSession.h"
#include "RecordingSession/RecordingSession.h"
#include "RetainedAudio/RetainedAudio.h"
#include "StructuredButtons/StructuredButtons.h"
#include "TranscriptEnhancement/TranscriptEnhancement.h"
#include "TranscriptionRoute/TranscriptionRoute.h"

namespace velmora {
class MicrosoftAuth;
class SerialExecutor;
} // namespace velmora

namespace velmora::appstate {

struct PromptRoutes;

// The parts of a running call that tests vary; the rest is as the recording start leaves it.
struct RunningCallSetup
{
    QDateTime startedAt;
    TranscriptionEngine engine = TranscriptionEngine::local;
    // The call's transcriber; when null the store builds one for `settings` through its factory,
    // as the start does.
    std::shared_ptr<TranscriptionService> transcriber;
    // The settings the call runs with; none recorded when empty.
    std::optional<RecordingSettingsSnapshot> settings;
    // The two tracks' buffers, connected to the call's own chunk route; without them the call has
    // no chunk route (a stream takes its audio).
    std::shared_ptr<AudioChunkBuffer> systemChunker;
    std::shared_ptr<AudioChunkBuffer> micChunker;
    // The call's chunk generation; the store's current one when empty.
    std::optional<int> generation;
    // Records the signed-in account (and its managed-audio authorization) as the call's.
    bool recordsAccount = false;
};

// What a running call entered through the seam runs on.
struct RunningCall
{
    std::shared_ptr<RecordingGenerationToken> token;
    std::shared_ptr<TranscriptionRouteLease> lease; // null without a chunk route
};

// The one way a test reaches a state of the store that no operation of the store leads to, or
// only through machinery the test is not about. Each function sets one named thing, announced as
// the store's own write would be; everything else goes through the store's operations. Only
// tests, and the made-up calls the screenshots render, include this header.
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
    // The call on screen waits for words from its kept audio (or not), and is listed as waiting.
    static void setPendingTranscript(AppState &store, std::optional<PendingTranscript> value, bool waiting);
    static void setLocalRetranscribing(AppState &store, bool value);
    static void setFirefliesImporting(AppState &store, bool value);
    // The connected glossary's developer aids (its fixture and prompt diagnostics), as a build
    // with the developer switch has them.
    static void setGlossaryDeveloperAids(AppState &store, bool value);
    // The note-taking service's listing as a finished listing load leaves it; its busy flag and
    // error line.
    static void setFirefliesMeetingListing(AppState &store, QList<FirefliesPastCalls::MeetingSummary> meetings,
        std::optional<MCPConnectionLease> lease, std::optional<ObjectIdentity> managerID);
    static void setFirefliesImportBusy(AppState &store, bool value);
    static void setFirefliesImportError(AppState &store, std::optional<QString> value);
    static void setProvisional(AppState &store, QMap<TranscriptSource::Value, QString> value);
    // The last chunk's text by source, which the next chunk is stitched onto.
    static void setLastChunkText(AppState &store, QMap<TranscriptSource::Value, QString> value);
    static void setPolishedTranscript(AppState &store, QHash<QUuid, QString> value);
    static void setTranscriptEnhanceNote(AppState &store, std::optional<QString> value);
    // Opens the developer replay's gate in a build without the automation hooks.
    static void setSyntheticReplayGateOpen(AppState &store, bool value);

    // The live answer: the whole value, or one member of it with the rest as it is.
    static void setLiveAnswer(AppState &store, LiveAnswerValue value);
    template<typename Member, typename Value>
    static void setLiveAnswer(AppState &store, Member LiveAnswerValue::*member, Value &&value)
    {
        LiveAnswerValue answer = store.liveAnswer().answer().value();
        answer.*member = Member(std::forward<Value>(value));
        setLiveAnswer(store, std::move(answer));
    }
    static void setAnswerStreaming(AppState &store, bool value);
    static void setAnswerStage(AppState &store, std::optional<QString> value);

    // The assistant.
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
    static void setSuggestedGoal(AppState &store, std::optional<QString> value);
    static void setCallAgenda(AppState &store, CallAgenda value);
    static void setAIHistory(AppState &store, QList<AIExchange> value);
    static void setAssistantFailure(AppState &store, std::optional<AssistantFailure> value);
    static void setAnswerStyle(AppState &store, AnswerStyle value);
    static void setFullContextRequested(AppState &store, bool value);
    static void setCopilotTab(AppState &store, CopilotTab value);
    static void setDesignedPromptWorkflows(AppState &store, QHash<QString, PromptWorkflow> value);
    static void setPromptWorkflowSources(AppState &store, QHash<QString, QList<WorkflowApp>> value);
    static void setComposerDraft(AppState &store, std::optional<QString> value);
    static void setPendingImages(AppState &store, QList<Attachment> value);
    static void setCustomPrompts(AppState &store, QList<QuickPrompt> value);
    static void setPendingClarification(AppState &store, std::optional<PendingClarification> value);
    static void setClarifying(AppState &store, bool value);
    static void setFollowUpPrompts(AppState &store, QList<QuickPrompt> value);
    static void setRefineUndo(AppState &store, QHash<AnswerRefine::Target, RefineUndo> value);
    static void setRefiningTarget(AppState &store, std::optional<AnswerRefine::Target> value);
    static void setPendingAnswerAction(AppState &store, std::optional<PendingAnswerAction> value);
    static void setAnswerActions(AppState &store, QList<AnswerActionPlanner::Action> value);
    static void setRunningAnswerAction(AppState &store, std::optional<QString> value);
    static void setRunningDocumentExport(AppState &store, std::optional<DocumentExport> value);
    static void setLedgerDecisions(AppState &store, QList<LedgerDecision> value);
    static void setLedgerLoading(AppState &store, bool value);
    static void setLedgerReadState(AppState &store, GroundingReadState value);
    static void setLocallyCapturedDecisions(AppState &store, QList<LedgerDecision> value);
    // The teams a filing found for `owner` with none chosen, as the choice the ledger offers.
    static void offerLedgerTeams(AppState &store, const QString &owner, QList<DecisionLogService::Team> teams);
    static void setEditingLedgerDecision(AppState &store, std::optional<LedgerDecision> value);
    static void setLedgerEditSaving(AppState &store, bool value);
    static void setLedgerEditError(AppState &store, std::optional<QString> value);
    static void setRecordingContextSelection(AppState &store, RecordingContextSelection value);
    static void setHasChosenRecordingContext(AppState &store, bool value);
    static void setCallAnalysisProfile(AppState &store, CallAnalysisProfile value);
    static void setSuggestions(AppState &store, QList<Suggestion> value);
    static void setSignalLedger(AppState &store, SignalSeenLedger value);
    // The card road's held questions, as merges at earlier moments of the call would leave them.
    static void setBlindSpotPen(AppState &store, QList<BlindSpotSettling::Pending> value);
    static void setBlindSpotFailureMessage(AppState &store, std::optional<QString> value);
    static void setFactClaims(AppState &store, QList<FactClaim> value);
    static void setFactChecking(AppState &store, bool value);
    static void setFactCheckSearch(AppState &store, std::optional<FactCheckWebSearchOutcome> value);
    static void setRhetoricNote(AppState &store, QString value);
    static void setFacilitationNote(AppState &store, QString value);
    static void setBlindSpotLoopRunning(AppState &store, bool value);
    static void setBlindSpotScanInFlight(AppState &store, bool value);
    static void setLastEmptyBlindSpotScanAt(AppState &store, std::optional<QDateTime> value);
    static void setSuggestedMeetingTitle(AppState &store, std::optional<QString> value);

    // Context, accounts and navigation.
    static void setContextFiles(AppState &store, QList<ImportedContextFile> value);
    // The files the last research pass published.
    static void setResearchFileIDs(AppState &store, QSet<QUuid> value);
    static void setContextFolders(AppState &store, QList<ContextFolder> value);
    static void setSavedSessions(AppState &store, QList<SavedSessionSummary> value);
    static void setLiveHistorySuggestions(AppState &store, QList<LiveHistoryContextService::Suggestion> value);
    static void setHistoryBrowserRequest(AppState &store, quint64 value);
    static void setUpcomingMeetings(AppState &store, QList<UpcomingMeeting> value);
    static void setKestromConnected(AppState &store, bool value);
    static void setSessionEpoch(AppState &store, int value);
    static void setAccountDeletionInProgress(AppState &store, bool value);
    static void setGoogleConnected(AppState &store, bool value);
    static void setGoogleConnecting(AppState &store, bool value);
    static void setGoogleConnectionError(AppState &store, std::optional<QString> value);
    static void setLastCreatedSpreadsheetTitle(AppState &store, std::optional<QString> value);
    static void setStructuredArtifact(AppState &store, std::optional<StructuredArtifact> value);
    static void setMicrosoftConnected(AppState &store, bool value);
    static void setMicrosoftConnecting(AppState &store, bool value);
    static void setLinkedDocumentGroundingGaps(AppState &store, QList<GoogleLinkedDocuments::DocumentRead> value);
    static void setConnectedGlossarySuggestions(AppState &store, QList<ConnectedGlossarySuggestion> value);
    static void setConnectedGlossarySuggestionStatus(AppState &store, ConnectedGlossarySuggestionStatus value);
    static void setDeletingSyncedMeetings(AppState &store, bool value);
    static void setLastError(AppState &store, std::optional<QString> value);
    static void setAppScreen(AppState &store, AppScreen value);
    static void setAppliedMeetingContext(AppState &store, std::optional<appstate::AppliedMeetingContext> value);
    static void setCalendarImporting(AppState &store, bool value);
    static void setCalendarSyncNote(AppState &store, QString value);
    static void setContextImporting(AppState &store, bool value);
    static void setContextNotes(AppState &store, QString value);
    static void setStoredContextSets(AppState &store, QList<ContextSet> value);
    static void setGlossaryReviewPending(AppState &store, bool value);
    static void setDismissedMeetingIDs(AppState &store, QSet<QString> value);
    static void setIsViewingRestoredSession(AppState &store, bool value);
    static void setKestromEmail(AppState &store, std::optional<QString> value);
    static void setLastHistoryImportBatchID(AppState &store, std::optional<QUuid> value);
    static void setLiveTestMandatoryNotice(AppState &store, std::optional<appstate::LiveTestMandatoryNotice> value);
    static void setMeetingBriefs(AppState &store, QHash<QString, MeetingBrief> value);
    static void setBriefsRequested(AppState &store, QSet<QString> value);
    static void setMicrosoftAccountKind(AppState &store, MicrosoftAccountKind value);
    static void setMicrosoftConnectionError(AppState &store, std::optional<QString> value);
    static void setMicrosoftConsentRequired(AppState &store, bool value);
    // The Microsoft sign-in the store's connect uses, over a test's peer and browser.
    static void setMicrosoftAuth(AppState &store, std::shared_ptr<MicrosoftAuth> auth);
    // Blocks until every Microsoft 365 keychain call asked for so far has run on its worker.
    static void settleMicrosoftKeychain(AppState &store);
    static void setPaletteOpen(AppState &store, bool value);
    static void setPendingAIDialogChoice(AppState &store, QList<AIDialogImport::Conversation> value);
    static void setPrepLoading(AppState &store, bool value);
    static void setPrepMeetings(AppState &store, QList<UpcomingMeeting> value);
    static void setPreparingEvent(AppState &store, std::optional<UpcomingMeeting> value);
    static void setRecapToken(AppState &store, int value);
    static void setSignedOutNotice(AppState &store, std::optional<appstate::SignedOutNotice> value);
    static void setSyncedCalendarEvent(AppState &store, std::optional<appstate::SyncedCalendarEvent> value);
    static void setSyncedMeetingDeletionNotice(AppState &store, std::optional<QString> value);
    static void setTourToken(AppState &store, int value);

    // A call in progress: recording since `startedAt` on the given route, with the live capture
    // gate open.
    static RunningCall enterRunningCall(AppState &store, RunningCallSetup setup);
    // The moment a live switch to the stream has retired the chunk route: the previous transcriber
    // and lease wait for the stream, `placeholder` stands in until it is ready.
    static void beginStreamHandoff(AppState &store, std::shared_ptr<RecordingGenerationToken> token,
        std::shared_ptr<TranscriptionService> previous, std::shared_ptr<TranscriptionRouteLease> previousLease,
        std::shared_ptr<TranscriptionService> placeholder);

    // The store's own bookkeeping of a call, for a test about what it does with one value.
    static void setRecordingStartedAt(AppState &store, std::optional<QDateTime> value);
    static void setRecordingStoppedAt(AppState &store, std::optional<QDateTime> value);
    static void setIdleNoticeAt(AppState &store, std::optional<QDateTime> value);
    static void setIdleDismissedAt(AppState &store, std::optional<QDateTime> value);
    static void setChunkGeneration(AppState &store, int value);
    static void setTickTask(AppState &store, std::optional<TaskHandle<void>> value);
    static void setCaptureDiagnostics(
        AppState &store, std::shared_ptr<AudioTrackDiagnostics> system, std::shared_ptr<AudioTrackDiagnostics> mic);
    static void setReportedStaleTracks(AppState &store, bool system, bool mic);
    static void setDevCallDiagnostics(AppState &store, std::shared_ptr<DevCallDiagnostics> value);
    static void setCallDetection(
        AppState &store, std::shared_ptr<CallNotifier> notifier, std::shared_ptr<CallDetector> detector);
    static void setReminderScheduler(AppState &store, std::shared_ptr<MeetingReminderScheduler> value);
    static void setTranscriber(AppState &store, std::shared_ptr<TranscriptionService> value);
    // No transcriber built yet: the next start builds its own.
    static void dropTranscriber(AppState &store);
    static void setActiveSessionEngine(AppState &store, std::optional<TranscriptionEngine> value);
    static void setActiveSessionLanguage(AppState &store, std::optional<QString> value);
    static void setActiveRecordingSettings(AppState &store, std::shared_ptr<const RecordingSettingsSnapshot> value);
    static void setSystemChunker(AppState &store, std::shared_ptr<AudioChunkBuffer> value);
    static void setActiveChunkRouteLease(AppState &store, std::shared_ptr<TranscriptionRouteLease> value);
    static void setPendingDeepgramHandoff(AppState &store, std::optional<PendingDeepgramHandoff> value);
    static void setDeepgramRollbackReplayInFlight(AppState &store, bool value);
    static void setActiveSessionUsesManagedAudio(AppState &store, bool value);
    static void setManagedAudioRouteRetirementRequired(AppState &store, bool value);
    static void setSessionRecorder(AppState &store, std::shared_ptr<SessionAudioRecorder> value);
    static void setSessionAudioStart(AppState &store, std::optional<QDateTime> value);
    static void setSessionAudioAccountScopeID(AppState &store, std::optional<QString> value);
    static void setRetainedAudioTimelineDiscontinuous(AppState &store, bool value);
    static void setLocalFinalPassAudioStart(AppState &store, std::optional<QDateTime> value);
    static void setLocalFinalPassSampleOffset(AppState &store, qint64 value);
    static void setPostStopRouteLease(AppState &store, std::shared_ptr<TranscriptionRouteLease> value);

    // The store's own bookkeeping of the session, the assistant and the account context.
    static void setCurrentSessionID(AppState &store, QUuid value);
    static void setCurrentSessionOwnerAccountID(AppState &store, std::optional<QString> value);
    static void setAppliedAccountContextSet(AppState &store, std::optional<AppliedAccountContextSet> value);
    static void setStopTask(AppState &store, std::optional<TaskHandle<void>> value);
    static void setCallAttendeeCount(AppState &store, int value);
    static void setMeetingHistoryRevision(AppState &store, quint64 value);
    static void setGoogleWorkspaceContextGeneration(AppState &store, quint64 value);
    static void setFirefliesWorkspaceRevision(AppState &store, quint64 value);
    static void setConnectedGlossaryActiveRunID(AppState &store, std::optional<QUuid> value);
    static void setIsApplyingProposedGoal(AppState &store, bool value);
    static void setAnswerRunGeneration(AppState &store, int value);
    static void setStepSeq(AppState &store, int value);
    static void setBlindSpotGeneration(AppState &store, int value);
    static void setLastSyntheticBlindSpotTrace(AppState &store, std::optional<BlindSpotDevTrace> value);
    static void setCallDigest(AppState &store, QString value);
    static void setBlindSpotProfileRefreshPending(AppState &store, bool value);
    // The blind-spot loop's wake-up flags (the switches and the find-now control set the last
    // two), the synthetic call's trace goal and a pending probe query.
    static void setBlindSpotRefreshRequested(AppState &store, bool value);
    static void setBlindSpotScheduleRefreshRequested(AppState &store, bool value);
    static void setBlindSpotManualScanRequested(AppState &store, bool value);
    static void setSyntheticBlindSpotTraceGoal(AppState &store, std::optional<QString> value);
    static void setBlindSpotPendingProbeQuery(AppState &store, std::optional<QString> value);
    static void setAnswerActionRunRevision(AppState &store, quint64 value);
    static void setAnswerProposalTask(AppState &store, std::optional<AnyTaskHandle> value);
    static void setLastAssistantRun(AppState &store, std::optional<AppStateAssistantState::AssistantRunInputs> value);
    static void setLastLogDecisionRun(AppState &store, std::optional<LogDecisionRunInputs> value);

    // The transcript as given, without the admission's filters.
    static void setTranscript(AppState &store, const QList<TranscriptEntry> &lines);

    // The hooks and handlers of a store that is already built, for a test that changes one between
    // its steps; a test that needs one from the start passes it at construction.
    static void setGroundingCache(AppState &store, QHash<QString, GroundingCacheEntry> value);
    static void setStructuredButtonGroundingSource(AppState &store, StructuredButtonGroundingSource value);
    // The assistant's stand-ins, each one replaced in place.
    static FactCheckCollaborators &factCheckCollaborators(AppState &store);
    static AnswerRunCollaborators &answerRunCollaborators(AppState &store);
    static DocumentExportRoutes &documentExportRoutes(AppState &store);
    static PromptRoutes &promptRoutes(AppState &store);
    static void setRetiringTranscribers(
        AppState &store, QHash<const TranscriptionService *, std::shared_ptr<TranscriptionService>> value);
    static void setMicrophoneIsolated(AppState &store, std::optional<bool> value);
    static void setMeetingDeletionFlushOverride(AppState &store, MeetingSync::FlushOverride value);
    // The factory the store builds its transcribers with, its default filled in at construction.
    static const decltype(AppStateDependencies::transcriptionServiceFactory) &transcriptionServiceFactory(
        const AppState &store);

    // For tests of what views show: any published field written once, announced as the store's
    // own write would be, and the transcript edited row by row as the store's operations edit it.
    template<typename T, typename Value> static void set(StoreProperty<T> &field, Value &&value)
    {
        field = T(std::forward<Value>(value));
    }
    static void insertLine(AppState &store, qsizetype row, const TranscriptEntry &line);
    static void replaceLine(AppState &store, qsizetype row, const TranscriptEntry &line);
    static void removeLines(AppState &store, qsizetype row, qsizetype count = 1);
    // The thread that writes autosaves (made when first asked), for a test that holds it up.
    static SerialExecutor &savedCallWriter(AppState &store);
    // The thread the saved calls are listed on (made when first asked), for the same.
    static SerialExecutor &savedCallListing(AppState &store);
    static void clearTranscript(AppState &store);

private:
    template<typename Field, typename T> static void write(Field &field, T value);
};

} // namespace velmora::appstate

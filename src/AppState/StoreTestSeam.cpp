/*
 * Puts a store and its areas into a chosen state directly, without running the operations that
 * would normally lead there. Setters for a single field are generated by one macro and all pass
 * through `write`; those written by hand cover state that spans several members or sits inside an
 * area's context. The largest, enterRunningCall, assembles a whole recording, from status and
 * token to audio handlers, and returns the token and lease the caller needs to drive it. A few
 * methods hand out references into the live store, so a change made through them takes effect
 * there. The seam keeps no state of its own and does not check that separately set fields agree,
 * so callers must set related ones to match.
 */
#include "StoreTestSeam.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/Composer/Composer.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SavedCalls/SessionWriter.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/AudioChunkBuffer.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Transcription/TranscriptionRoutePrimitives.h"

namespace velmora::appstate {

// A published field announces the write as the store's own would.
template<typename Field, typename T> void StoreTestSeam::write(Field &field, T value)
{
    // For a StoreProperty this picks its private assignment, open to the seam as a friend, which
    // goes through QProperty and tells the field's followers. For a plain member it is an ordinary
    // assignment that nobody hears of.
    field = std::move(value);
}

// One line a setter: the name, the field it writes and the field's type (last, as it may hold a
// comma).
#define SEAM_SETTER(name, field, ...)                                                                                  \
    void StoreTestSeam::name(AppState &store, __VA_ARGS__ value)                                                       \
    {                                                                                                                  \
        write(store.field, std::move(value));                                                                          \
    }

// Each setter changes its one field and runs no operation of the area. Setting the status to
// recording, for instance, starts no capture and creates no token; enterRunningCall is there for a
// test that needs those too.
SEAM_SETTER(setStatus, recording().m_status, RecordingStatus)
SEAM_SETTER(setPendingPracticeRecording, recording().m_pendingPracticeRecording, bool)
SEAM_SETTER(setShowFirstMeetingFeedback, recording().m_showFirstMeetingFeedback, bool)
SEAM_SETTER(setIdleRecordingNotice, recording().m_idleRecordingNotice, std::optional<QString>)
SEAM_SETTER(setSpeechQualityIsPoor, recording().m_speechQualityIsPoor, bool)
SEAM_SETTER(setMicrophoneNamingGap, recording().m_microphoneNamingGap, std::optional<MicrophoneNamingGap>)
SEAM_SETTER(setSelectedTranscriptionEngine, transcriptionRoute().m_selectedTranscriptionEngine, TranscriptionEngine)
SEAM_SETTER(setPendingEngineChange, transcriptionRoute().m_pendingEngineChange, std::optional<TranscriptionEngine>)
SEAM_SETTER(setTranscriptionState, transcriptionRoute().m_transcriptionState, TranscriptionState)
SEAM_SETTER(setTranscriptionPerformanceNotice, transcriptionRoute().m_transcriptionPerformanceNotice,
    std::optional<TranscriptionPerformanceNotice>)
SEAM_SETTER(setEngineTransitions, transcriptionRoute().m_engineTransitions, QList<EngineTransitionRecord>)
SEAM_SETTER(setRetainedAudioSeconds, retainedAudio().m_seconds, int)

void StoreTestSeam::setPendingTranscript(AppState &store, std::optional<PendingTranscript> value, bool waiting)
{
    // The waiting list is keyed by the store's current session id, so a test that wants another
    // call must use setCurrentSessionID first.
    PendingTranscripts &pending = store.pendingTranscripts();
    write(pending.m_shown, std::move(value));
    // Removing the id before the optional append keeps it in the list at most once. With [A, B]
    // waiting and A current, `waiting` true leaves [B, A] and false leaves [B].
    pending.m_waiting.removeAll(store.currentSessionID);
    if (waiting)
        pending.m_waiting.append(store.currentSessionID);
}
// These fields are private members of several areas, reached through the store's accessor for
// each. The area must therefore exist when the setter runs.
SEAM_SETTER(setLocalRetranscribing, finalPass().m_retranscribing, bool)
SEAM_SETTER(setFirefliesImporting, transcriptEnhancement().m_importing, bool)
SEAM_SETTER(setGlossaryDeveloperAids, grounding().m_developerAids, bool)
SEAM_SETTER(setFirefliesImportBusy, meetingPicker().m_busy, bool)
SEAM_SETTER(setFirefliesImportError, meetingPicker().m_error, std::optional<QString>)

void StoreTestSeam::setFirefliesMeetingListing(AppState &store, QList<FirefliesPastCalls::MeetingSummary> meetings,
    std::optional<MCPConnectionLease> lease, std::optional<ObjectIdentity> managerID)
{
    // The listing, its connection lease and its manager identity are replaced as a set. An
    // argument without a value clears its member rather than keeping the former one, so a listing
    // from an earlier connection does not lend its lease to the new meetings.
    MeetingPicker &picker = store.meetingPicker();
    picker.m_meetings.setValue(std::move(meetings));
    picker.m_connectionLease = std::move(lease);
    picker.m_managerID = managerID;
}
// The comma in the map's type splits it into two macro arguments, "QMap<TranscriptSource::Value"
// and "QString>", and __VA_ARGS__ joins them again. A type placed before the field name would
// break apart.
SEAM_SETTER(setProvisional, provisional, QMap<TranscriptSource::Value, QString>)

SEAM_SETTER(setPolishedTranscript, livePolish().m_polished, QHash<QUuid, QString>)
SEAM_SETTER(setTranscriptEnhanceNote, transcriptEnhancement().m_note, std::optional<QString>)
SEAM_SETTER(setLiveAnswer, liveAnswer().m_answer, LiveAnswerValue)
SEAM_SETTER(setAnswerStreaming, liveAnswer().m_streaming, bool)
SEAM_SETTER(setAnswerStage, liveAnswer().m_stage, std::optional<QString>)
SEAM_SETTER(setWorkflowSteps, liveAnswer().m_steps, QList<WorkflowStep>)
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
SEAM_SETTER(setBlindSpotsEnabled, liveWatches().m_blindSpotsEnabled, bool)
SEAM_SETTER(setFactCheckError, factCheck().m_error, std::optional<QString>)
SEAM_SETTER(setMeetingTitle, meetingTitle, QString)
SEAM_SETTER(setSuggestedGoal, suggestedGoal, std::optional<QString>)
SEAM_SETTER(setCallAgenda, callAgenda, CallAgenda)
SEAM_SETTER(setAIHistory, aiHistory, QList<AIExchange>)
SEAM_SETTER(setAssistantFailure, assistantFailure, std::optional<AssistantFailure>)
SEAM_SETTER(setAnswerStyle, answerStyle, AnswerStyle)
SEAM_SETTER(setFullContextRequested, fullContextRequested, bool)
SEAM_SETTER(setCopilotTab, navigation().m_copilotTab, CopilotTab)
SEAM_SETTER(setDesignedPromptWorkflows, designedPromptWorkflows, QHash<QString, PromptWorkflow>)
SEAM_SETTER(setPromptWorkflowSources, promptWorkflowSources, QHash<QString, QList<WorkflowApp>>)
SEAM_SETTER(setComposerDraft, composer().m_draft, std::optional<QString>)
SEAM_SETTER(setPendingImages, composer().m_pendingImages, QList<Attachment>)
SEAM_SETTER(setCustomPrompts, composer().m_customPrompts, QList<QuickPrompt>)
SEAM_SETTER(setPendingClarification, composer().m_pendingClarification, std::optional<PendingClarification>)
SEAM_SETTER(setClarifying, composer().m_clarifying, bool)
SEAM_SETTER(setFollowUpPrompts, liveAnswer().m_followUps, QList<QuickPrompt>)
SEAM_SETTER(setRefineUndo, answerRefinement().m_undo, QHash<AnswerRefine::Target, RefineUndo>)
SEAM_SETTER(setRefiningTarget, answerRefinement().m_target, std::optional<AnswerRefine::Target>)
SEAM_SETTER(setPendingAnswerAction, answerActions().m_pending, std::optional<PendingAnswerAction>)
SEAM_SETTER(setAnswerActions, answerActions().m_actions, QList<AnswerActionPlanner::Action>)
SEAM_SETTER(setRunningAnswerAction, answerActions().m_running, std::optional<QString>)
SEAM_SETTER(setRunningDocumentExport, answerExport().m_running, std::optional<DocumentExport>)
SEAM_SETTER(setLedgerDecisions, decisionLedger().m_decisions, QList<LedgerDecision>)
SEAM_SETTER(setLedgerLoading, decisionLedger().m_loading, bool)
SEAM_SETTER(setLedgerReadState, decisionLedger().m_readState, GroundingReadState)
SEAM_SETTER(setLocallyCapturedDecisions, decisionLedger().m_locallyCaptured, QList<LedgerDecision>)

void StoreTestSeam::offerLedgerTeams(AppState &store, const QString &owner, QList<DecisionLogService::Team> teams)
{
    // The owner is stored before the teams are written, so code that reacts to the team choice
    // already finds whose choice it is.
    store.decisionLedger().m_teamChoiceOwner = owner;
    write(store.decisionLedger().m_teamChoice, std::move(teams));
}
// The decision being edited, the saving flag and the error are independent here. Opening an edit
// does not clear an error left by an earlier one, so a test that wants a fresh edit resets all
// three.
SEAM_SETTER(setEditingLedgerDecision, decisionLedger().m_editing, std::optional<LedgerDecision>)
SEAM_SETTER(setLedgerEditSaving, decisionLedger().m_editSaving, bool)
SEAM_SETTER(setLedgerEditError, decisionLedger().m_editError, std::optional<QString>)
SEAM_SETTER(setRecordingContextSelection, recordingContextSelection, RecordingContextSelection)
SEAM_SETTER(setHasChosenRecordingContext, hasChosenRecordingContext, bool)
SEAM_SETTER(setCallAnalysisProfile, workspace().m_callAnalysisProfile, CallAnalysisProfile)
SEAM_SETTER(setSuggestions, suggestions, QList<Suggestion>)
SEAM_SETTER(setSignalLedger, signalLedger, SignalSeenLedger)

void StoreTestSeam::setBlindSpotPen(AppState &store, QList<BlindSpotSettling::Pending> value)
{
    // The new list takes the place of whatever the pen held; nothing is appended or merged.
    store.cardRoad().m_pen = std::move(value);
}
// The claims, the checking flag and the search outcome are also set one by one, so a test can
// build combinations such as claims present while a check is still running.
SEAM_SETTER(setBlindSpotFailureMessage, blindSpotFailureMessage, std::optional<QString>)
SEAM_SETTER(setFactClaims, factCheck().m_claims, QList<FactClaim>)
SEAM_SETTER(setFactChecking, factCheck().m_checking, bool)
SEAM_SETTER(setFactCheckSearch, factCheck().m_search, std::optional<FactCheckWebSearchOutcome>)
SEAM_SETTER(setRhetoricNote, rhetoricNote, QString)
SEAM_SETTER(setFacilitationNote, facilitationNote, QString)
SEAM_SETTER(setBlindSpotLoopRunning, blindSpotLoopRunning, bool)
SEAM_SETTER(setBlindSpotScanInFlight, blindSpotScanInFlight, bool)
SEAM_SETTER(setLastEmptyBlindSpotScanAt, lastEmptyBlindSpotScanAt, std::optional<QDateTime>)
SEAM_SETTER(setSuggestedMeetingTitle, suggestedMeetingTitle, std::optional<QString>)
SEAM_SETTER(setContextFiles, contextFiles, QList<ImportedContextFile>)
SEAM_SETTER(setResearchFileIDs, research().m_researchFileIDs, QSet<QUuid>)
SEAM_SETTER(setContextFolders, contextFolders, QList<ContextFolder>)
SEAM_SETTER(setSavedSessions, savedCalls().m_savedSessions, QList<SavedSessionSummary>)
SEAM_SETTER(setLiveHistorySuggestions, liveHistorySuggestions, QList<LiveHistoryContextService::Suggestion>)
SEAM_SETTER(setHistoryBrowserRequest, historyBrowserRequest, quint64)
SEAM_SETTER(setUpcomingMeetings, upcomingMeetings, QList<UpcomingMeeting>)
SEAM_SETTER(setKestromConnected, kestromConnected, bool)
SEAM_SETTER(setSessionEpoch, sessionEpoch, int)
SEAM_SETTER(setAccountDeletionInProgress, accountDeletionInProgress, bool)
SEAM_SETTER(setGoogleConnected, googleWorkspace().m_connected, bool)
SEAM_SETTER(setGoogleConnecting, googleWorkspace().m_connecting, bool)
SEAM_SETTER(setGoogleConnectionError, googleWorkspace().m_connectionError, std::optional<QString>)
SEAM_SETTER(setLastCreatedSpreadsheetTitle, googleWorkspace().m_lastCreatedSpreadsheetTitle, std::optional<QString>)
SEAM_SETTER(setStructuredArtifact, structuredButtons().m_artifact, std::optional<StructuredArtifact>)
SEAM_SETTER(setMicrosoftConnected, microsoftConnected, bool)
SEAM_SETTER(setMicrosoftConnecting, microsoftConnecting, bool)
SEAM_SETTER(
    setLinkedDocumentGroundingGaps, grounding().m_linkedDocumentGaps, QList<GoogleLinkedDocuments::DocumentRead>)
SEAM_SETTER(setConnectedGlossarySuggestions, connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>)
SEAM_SETTER(setConnectedGlossarySuggestionStatus, connectedGlossarySuggestionStatus, ConnectedGlossarySuggestionStatus)
SEAM_SETTER(setDeletingSyncedMeetings, meetingSync().m_deleting, bool)
SEAM_SETTER(setLastError, lastError, std::optional<QString>)
SEAM_SETTER(setAppScreen, navigation().m_appScreen, AppScreen)
SEAM_SETTER(setAppliedMeetingContext, appliedMeetingContext, std::optional<appstate::AppliedMeetingContext>)
SEAM_SETTER(setCalendarImporting, calendarImporting, bool)
SEAM_SETTER(setCalendarSyncNote, calendarSyncNote, QString)
SEAM_SETTER(setContextImporting, contextImporting, bool)
SEAM_SETTER(setContextNotes, contextNotes, QString)
SEAM_SETTER(setStoredContextSets, storedContextSets, QList<ContextSet>)
SEAM_SETTER(setGlossaryReviewPending, glossaryReviewPending, bool)
SEAM_SETTER(setDismissedMeetingIDs, dismissedMeetingIDs, QSet<QString>)
SEAM_SETTER(setIsViewingRestoredSession, workspace().m_viewingRestoredSession, bool)
SEAM_SETTER(setKestromEmail, kestromEmail, std::optional<QString>)
SEAM_SETTER(setLastHistoryImportBatchID, historyImport().m_lastBatchID, std::optional<QUuid>)
SEAM_SETTER(setLiveTestMandatoryNotice, callContext().m_liveTestMandatoryNotice,
    std::optional<appstate::LiveTestMandatoryNotice>)
SEAM_SETTER(setMeetingBriefs, meetingBriefs, QHash<QString, MeetingBrief>)
SEAM_SETTER(setBriefsRequested, briefsRequested, QSet<QString>)
SEAM_SETTER(setMicrosoftAccountKind, callContext().m_microsoftAccountKind, MicrosoftAccountKind)
SEAM_SETTER(setMicrosoftConnectionError, microsoftConnectionError, std::optional<QString>)
SEAM_SETTER(setMicrosoftConsentRequired, microsoftConsentRequired, bool)

void StoreTestSeam::setMicrosoftAuth(AppState &store, std::shared_ptr<MicrosoftAuth> auth)
{
    // Only the grant's context is changed, and the grant itself stays in place. Code that took its
    // own copy of the earlier pointer goes on using that object.
    store.m_microsoftGrant->m_context.auth = std::move(auth);
}

// Turns an asynchronous wait into a blocking one, so a test can go on with ordinary statements
// afterwards.
void StoreTestSeam::settleMicrosoftKeychain(AppState &store)
{
    // waitFor spins a local event loop until the awaited work finishes, so other queued events may
    // run before this returns. It must not be called from a step that the awaited work itself
    // depends on, as neither would then finish.
    QCoro::waitFor(appstate::MicrosoftGrant::keychainSettled(store.lifetime()));
}
// Many setters from here on replace a single piece of a larger whole. setTranscriber, for example,
// leaves the active engine, the settings and the route lease as they were, so a test that swaps
// the service sets those as well when the code under test compares them.
SEAM_SETTER(setPaletteOpen, navigation().m_paletteOpen, bool)
SEAM_SETTER(setPendingAIDialogChoice, pendingAIDialogChoice, QList<AIDialogImport::Conversation>)
SEAM_SETTER(setPrepLoading, prepLoading, bool)
SEAM_SETTER(setPrepMeetings, prepMeetings, QList<UpcomingMeeting>)
SEAM_SETTER(setPreparingEvent, preparingEvent, std::optional<UpcomingMeeting>)
SEAM_SETTER(setRecapToken, navigation().m_recapToken, int)
SEAM_SETTER(setSignedOutNotice, callContext().m_signedOutNotice, std::optional<appstate::SignedOutNotice>)
SEAM_SETTER(setSyncedCalendarEvent, syncedCalendarEvent, std::optional<appstate::SyncedCalendarEvent>)
SEAM_SETTER(setSyncedMeetingDeletionNotice, meetingSync().m_notice, std::optional<QString>)
SEAM_SETTER(setTourToken, navigation().m_tourToken, int)
SEAM_SETTER(setRecordingStartedAt, recording().m_startedAt, std::optional<QDateTime>)
SEAM_SETTER(setRecordingStoppedAt, recording().m_stoppedAt, std::optional<QDateTime>)
SEAM_SETTER(setIdleNoticeAt, recording().m_idleNoticeAt, std::optional<QDateTime>)
SEAM_SETTER(setIdleDismissedAt, recording().m_idleDismissedAt, std::optional<QDateTime>)
SEAM_SETTER(setChunkGeneration, recording().m_chunkGeneration, int)
SEAM_SETTER(setTickTask, recording().m_tickTask, std::optional<TaskHandle<void>>)
SEAM_SETTER(setReminderScheduler, reminderScheduler, std::shared_ptr<MeetingReminderScheduler>)
SEAM_SETTER(setTranscriber, transcriptionRoute().m_transcriber, std::shared_ptr<TranscriptionService>)
SEAM_SETTER(setActiveSessionEngine, transcriptionRoute().m_activeSessionEngine, std::optional<TranscriptionEngine>)
SEAM_SETTER(setActiveSessionLanguage, transcriptionRoute().m_activeSessionLanguage, std::optional<QString>)
SEAM_SETTER(setActiveRecordingSettings, transcriptionRoute().m_activeRecordingSettings,
    std::shared_ptr<const RecordingSettingsSnapshot>)
SEAM_SETTER(setSystemChunker, transcriptionRoute().m_systemChunker, std::shared_ptr<AudioChunkBuffer>)
SEAM_SETTER(
    setActiveChunkRouteLease, transcriptionRoute().m_activeChunkRouteLease, std::shared_ptr<TranscriptionRouteLease>)
SEAM_SETTER(
    setPendingDeepgramHandoff, transcriptionRoute().m_pendingDeepgramHandoff, std::optional<PendingDeepgramHandoff>)
SEAM_SETTER(setDeepgramRollbackReplayInFlight, transcriptionRoute().m_deepgramRollbackReplayInFlight, bool)
SEAM_SETTER(setActiveSessionUsesManagedAudio, transcriptionRoute().m_activeSessionUsesManagedAudio, bool)
SEAM_SETTER(setManagedAudioRouteRetirementRequired, transcriptionRoute().m_managedAudioRouteRetirementRequired, bool)
SEAM_SETTER(setSessionRecorder, retainedAudio().m_recorder, std::shared_ptr<SessionAudioRecorder>)
SEAM_SETTER(setSessionAudioStart, retainedAudio().m_start, std::optional<QDateTime>)
SEAM_SETTER(setSessionAudioAccountScopeID, retainedAudio().m_accountScopeID, std::optional<QString>)
SEAM_SETTER(setRetainedAudioTimelineDiscontinuous, retainedAudio().m_timelineDiscontinuous, bool)
SEAM_SETTER(setLocalFinalPassAudioStart, finalPass().m_intervalStart, std::optional<QDateTime>)
SEAM_SETTER(setLocalFinalPassSampleOffset, finalPass().m_intervalSampleOffset, qint64)
SEAM_SETTER(setPostStopRouteLease, finalPass().m_postStopRouteLease, std::shared_ptr<TranscriptionRouteLease>)
SEAM_SETTER(setCurrentSessionID, currentSessionID, QUuid)
SEAM_SETTER(setCurrentSessionOwnerAccountID, currentSessionOwnerAccountID, std::optional<QString>)
SEAM_SETTER(setAppliedAccountContextSet, appliedAccountContextSet, std::optional<AppliedAccountContextSet>)
SEAM_SETTER(setStopTask, recording().m_stopTask, std::optional<TaskHandle<void>>)
SEAM_SETTER(setCallAttendeeCount, callAttendeeCount, int)
SEAM_SETTER(setMeetingHistoryRevision, meetingHistoryRevision, quint64)
SEAM_SETTER(setGoogleWorkspaceContextGeneration, googleWorkspace().m_generation, quint64)
SEAM_SETTER(setFirefliesWorkspaceRevision, transcriptEnhancement().m_workspaceRevision, quint64)
SEAM_SETTER(setConnectedGlossaryActiveRunID, connectedGlossaryActiveRunID, std::optional<QUuid>)
SEAM_SETTER(setIsApplyingProposedGoal, isApplyingProposedGoal, bool)
SEAM_SETTER(setAnswerRunGeneration, liveAnswer().m_runGeneration, int)
SEAM_SETTER(setStepSeq, liveAnswer().m_stepSeq, int)
SEAM_SETTER(setBlindSpotGeneration, liveWatches().m_blindSpotGeneration, int)
SEAM_SETTER(setMeetingDeletionFlushOverride, meetingSync().m_flushOverride, MeetingSync::FlushOverride)
SEAM_SETTER(setGroundingCache, grounding().m_cache, QHash<QString, GroundingCacheEntry>)
SEAM_SETTER(setRetiringTranscribers, transcriptionRoute().m_retiringTranscribers,
    QHash<const TranscriptionService *, std::shared_ptr<TranscriptionService>>)
SEAM_SETTER(setLastSyntheticBlindSpotTrace, lastSyntheticBlindSpotTrace, std::optional<BlindSpotDevTrace>)
SEAM_SETTER(setCallDigest, callDigest, QString)
SEAM_SETTER(setBlindSpotProfileRefreshPending, blindSpotProfileRefreshPending, bool)
SEAM_SETTER(setBlindSpotRefreshRequested, blindSpotRefreshRequested, bool)
SEAM_SETTER(setBlindSpotScheduleRefreshRequested, blindSpotScheduleRefreshRequested, bool)
SEAM_SETTER(setBlindSpotManualScanRequested, blindSpotManualScanRequested, bool)
SEAM_SETTER(setSyntheticBlindSpotTraceGoal, syntheticBlindSpotTraceGoal, std::optional<QString>)
SEAM_SETTER(setBlindSpotPendingProbeQuery, blindSpotPendingProbeQuery, std::optional<QString>)
SEAM_SETTER(setAnswerActionRunRevision, answerActions().m_runRevision, quint64)
SEAM_SETTER(setAnswerProposalTask, answerActions().m_proposalTask, std::optional<AnyTaskHandle>)
SEAM_SETTER(setLastAssistantRun, lastAssistantRun, std::optional<AppStateAssistantState::AssistantRunInputs>)
SEAM_SETTER(setLastLogDecisionRun, decisionLedger().m_lastLogDecisionRun, std::optional<LogDecisionRunInputs>)
SEAM_SETTER(setStructuredButtonGroundingSource, structuredButtons().m_groundingSource, StructuredButtonGroundingSource)

FactCheckCollaborators &StoreTestSeam::factCheckCollaborators(AppState &store)
{
    // The reference is to the area's own member and not to a copy, so a test can replace a single
    // collaborator and leave the rest. It is valid only while the store's fact check area lives.
    return store.factCheck().m_collaborators;
}

AnswerRunCollaborators &StoreTestSeam::answerRunCollaborators(AppState &store)
{
    // As with the fact check, assigning through the reference changes what the store's answer run
    // holds, and the change stays until the test puts the former value back.
    return store.answerRun().m_collaborators;
}

DocumentExportRoutes &StoreTestSeam::documentExportRoutes(AppState &store)
{
    // Export routes can be swapped one at a time through this reference, which must not outlive
    // the store.
    return store.answerExport().m_routes;
}

PromptRoutes &StoreTestSeam::promptRoutes(AppState &store)
{
    // Prompt runs keep their routes in a member of their own, separate from the answer run's
    // collaborators; replacing one set leaves the other untouched.
    return store.promptRuns().m_routes;
}

#undef SEAM_SETTER

// Replaces both tracks' diagnostics in one call. A null pointer removes the one for that track, so
// a test that wants to change a single track passes the other's present object again.
void StoreTestSeam::setCaptureDiagnostics(
    AppState &store, std::shared_ptr<AudioTrackDiagnostics> system, std::shared_ptr<AudioTrackDiagnostics> mic)
{
    store.systemCaptureDiagnostics = std::move(system);
    store.micCaptureDiagnostics = std::move(mic);
}

// Both flags are written on every call, so leaving one as it is means passing its current value.
void StoreTestSeam::setReportedStaleTracks(AppState &store, bool system, bool mic)
{
    store.recording().m_reportedStaleSystemTrack = system;
    store.recording().m_reportedStaleMicTrack = mic;
}

// The store shares ownership of the object with the test, which can keep its own pointer and read
// what was gathered. Null takes the diagnostics away.
void StoreTestSeam::setDevCallDiagnostics(AppState &store, std::shared_ptr<DevCallDiagnostics> value)
{
    store.devCallDiagnostics = std::move(value);
}

// Notifier and detector are replaced together, so the store does not end up with a test's notifier
// beside its earlier detector. Null for either leaves the store without it.
void StoreTestSeam::setCallDetection(
    AppState &store, std::shared_ptr<CallNotifier> notifier, std::shared_ptr<CallDetector> detector)
{
    store.callNotifier = std::move(notifier);
    store.callDetector = std::move(detector);
}

// Leaves the route without a service, as opposed to setTranscriber, which touches only the
// pointer.
void StoreTestSeam::dropTranscriber(AppState &store)
{
    store.transcriptionRoute().m_transcriber.reset();
    // The build record is emptied along with the pointer. Otherwise it would still name an engine
    // although no transcriber is held any more.
    store.transcriptionRoute().m_transcriberBuild.engine.reset();
}

// Brings the store to the middle of a call without going through the start operation. The order
// matters: the generation is settled before the token is made from it, and the token, transcriber
// and lease exist before the audio handlers that capture them. `setup` is taken by value, so
// filling in its transcriber below does not reach the caller's object.
RunningCall StoreTestSeam::enterRunningCall(AppState &store, RunningCallSetup setup)
{
    write(store.recording().m_status, RecordingStatus(RecordingStatus::recording));
    store.recording().m_startedAt = setup.startedAt;
    // The elapsed time gets the same start as m_startedAt and, below, the token, so all three
    // agree on when the call began.
    store.recording().m_elapsed = RecordingElapsed { setup.startedAt, std::nullopt, 0 };
    // The start's reset files the call under the history owner of the moment.
    if (!store.currentSessionOwnerAccountID)
        store.currentSessionOwnerAccountID = store.accountScope().historyOwnerID();
    TranscriptionRoute &route = store.transcriptionRoute();
    // The engine is always taken from the setup, even when the caller supplies a transcriber, so
    // the two must match.
    route.m_activeSessionEngine = setup.engine;
    // The settings are copied into a new constant object, so later changes to the caller's copy do
    // not reach the call. Without settings the member keeps what it held.
    if (setup.settings)
        route.m_activeRecordingSettings = std::make_shared<const RecordingSettingsSnapshot>(*setup.settings);
    // Calls that do not record the account leave the account context and the managed audio
    // authorization as they were.
    if (setup.recordsAccount) {
        // The capture may yield no context. The authorization is derived from the context, so it
        // is made only when there is one.
        route.m_recordingAccountContext = store.accountScope().captureOperationContext(false);
        if (route.m_recordingAccountContext)
            route.m_recordingManagedAudioAuthorization = std::make_shared<const ManagedAudioAuthorization>(
                store.engineSelection().managedAudioAuthorization(*route.m_recordingAccountContext));
    }
    // This has to come before the token, which takes its number from chunkGeneration(). With a
    // setup generation of 7 on a store at 3, the token carries 7; the other way round it would
    // carry 3 and no longer match the store.
    if (setup.generation)
        store.recording().m_chunkGeneration = *setup.generation;
    RunningCall call;
    call.token = std::make_shared<RecordingGenerationToken>(store.recording().chunkGeneration(), setup.startedAt);
    // The store, the caller and the chunk handlers all share this one token object, so what a test
    // does to the returned token is seen by the handlers too.
    store.recording().m_generationToken = call.token;
    // A test that passes its own transcriber skips the service construction altogether. Otherwise
    // one is built for the setup's engine.
    if (!setup.transcriber) {
        // Missing settings become a default snapshot for building the service only; the route's
        // active settings are not filled in from it.
        const RecordingSettingsSnapshot settings = setup.settings.value_or(RecordingSettingsSnapshot {});
        setup.transcriber = store.engineSelection().makeTranscriptionService(setup.engine, settings.language,
            settings.glossary, settings.localModel, false, std::nullopt, std::nullopt, nullptr, true);
    }
    // Copied rather than moved, because the handlers below still need the same service.
    route.m_transcriber = setup.transcriber;
    // Both chunkers are required. With only one given, neither is wired, no lease is created, and
    // the route keeps the lease and chunkers it had.
    if (setup.systemChunker && setup.micChunker) {
        // One lease covers both sources, so retiring it affects the microphone and the system
        // audio alike.
        call.lease = std::make_shared<TranscriptionRouteLease>();
        route.m_activeChunkRouteLease = call.lease;
        // Each tuple ties a chunker to its source and to the address of the route member that will
        // hold it. The first pass handles the system side and the second the microphone. The
        // address is needed because the bindings are copies, and assigning to a copied member
        // would not change the route.
        for (auto [chunker, source, field] :
            { std::tuple { setup.systemChunker, TranscriptSource::system, &route.m_systemChunker },
                std::tuple { setup.micChunker, TranscriptSource::mic, &route.m_micChunker } }) {
            // The handler is bound to this call's token, lease and transcriber, so chunks cut from
            // here on carry the new call's identity. The chunker enters the route only once it has
            // been given that handler.
            chunker->reconfigure(store.chunkRoad().liveChunkHandler(
                                     source, setup.transcriber, setup.engine, call.token, call.lease, nullptr),
                {}, false, false);
            *field = chunker;
        }
    }
    // The gate opens last, when the handlers and the token are in place, so audio let through has
    // somewhere to go. This happens without chunkers too.
    store.liveAudioCaptureGate->setAccepting(true);
    return call;
}

// Recreates the moment at which a call is moving to the stream and the former route may still be
// needed. The pending handoff record itself is not set here; setPendingDeepgramHandoff does that.
void StoreTestSeam::beginStreamHandoff(AppState &store, std::shared_ptr<RecordingGenerationToken> token,
    std::shared_ptr<TranscriptionService> previous, std::shared_ptr<TranscriptionRouteLease> previousLease,
    std::shared_ptr<TranscriptionService> placeholder)
{
    store.recording().m_generationToken = std::move(token);
    TranscriptionRoute &route = store.transcriptionRoute();
    // The previous service and its lease are set aside together, since going back to the old route
    // takes both.
    route.m_pendingDeepgramPreviousTranscriber = std::move(previous);
    route.m_pendingDeepgramPreviousRouteLease = std::move(previousLease);
    // No lease is active while the handoff is open. The earlier one stays reachable only through
    // the pending member above.
    route.m_activeChunkRouteLease.reset();
    // This drops the route's own hold on the service it had. If that was the previous one, the
    // pending pointer set above keeps it alive.
    route.m_transcriber = std::move(placeholder);
}

// Takes the place of the whole transcript, while insertLine, replaceLine and removeLines change
// part of it.
void StoreTestSeam::setTranscript(AppState &store, const QList<TranscriptEntry> &lines)
{
    store.transcript.assign(lines);
}

// The whole map is replaced, so a source missing from `value` loses its last text.
void StoreTestSeam::setLastChunkText(AppState &store, QMap<TranscriptSource::Value, QString> value)
{
    store.lastChunkText = std::move(value);
}

// An empty value removes the override instead of forcing an answer. The hook sits in the store's
// dependencies and can be changed after the store is built.
void StoreTestSeam::setMicrophoneIsolated(AppState &store, std::optional<bool> value)
{
    store.m_dependencies.hooks.microphoneIsolatedOverride = value;
}

// The return type is taken from the member's declaration, so it follows when the factory's
// signature changes. The reference is constant: a test can call or compare the factory but not
// replace it here.
const decltype(AppStateDependencies::transcriptionServiceFactory) &StoreTestSeam::transcriptionServiceFactory(
    const AppState &store)
{
    return store.m_dependencies.transcriptionServiceFactory;
}

// The row goes to the transcript unchecked, so the caller must keep it within the present lines;
// the row just past the last one adds at the end.
void StoreTestSeam::insertLine(AppState &store, qsizetype row, const TranscriptEntry &line)
{
    store.transcript.insert(row, line);
}

// The row must already exist, as the line there is overwritten and the number of lines stays the
// same.
void StoreTestSeam::replaceLine(AppState &store, qsizetype row, const TranscriptEntry &line)
{
    store.transcript.replace(row, line);
}

// Removes `count` lines starting at `row`; with five lines, row 1 and count 2 leave the first,
// fourth and fifth. The range must lie within the transcript.
void StoreTestSeam::removeLines(AppState &store, qsizetype row, qsizetype count)
{
    store.transcript.remove(row, count);
}

// Gives access to the executor on which saved calls are written, so a test can wait for pending
// writes or hold them back. The writer keeps ownership.
SerialExecutor &StoreTestSeam::savedCallWriter(AppState &store)
{
    return store.savedCalls().writer().executor;
}

// Listing has an executor of its own, so waiting on the writer's does not settle a listing. The
// pointer is dereferenced unchecked and must be set by then.
SerialExecutor &StoreTestSeam::savedCallListing(AppState &store)
{
    return *store.savedCalls().listingExecutor();
}

// Acts on the transcript alone. The provisional text, the polished lines and the last chunk texts
// have setters of their own and are not reset by this method.
void StoreTestSeam::clearTranscript(AppState &store)
{
    store.transcript.clear();
}

// Writes the flag in the replay area's context, so it counts for whatever reads the gate
// afterwards; it starts no replay by itself.
void StoreTestSeam::setSyntheticReplayGateOpen(AppState &store, bool value)
{
    store.m_syntheticReplay->m_context.gateOpen = value;
}

} // namespace velmora::appstate

// What the workspace reaches of the store.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreWiring.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/Workspace/Workspace.h"

#include "Audio/LiveAudioCaptureGate.h"
#include "Platform/Async/Clock.h"
#include "Transcription/PromptDictation.h"

namespace velmora {

appstate::WorkspaceContext appstate::StoreWiring::workspaceContext(AppState *store)
{
    return appstate::WorkspaceContext {
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .accountScope = *store->m_accountScope,
        .savedCalls = *store->m_savedCalls,
        .meetingSync = *store->m_meetingSync,
        .recording = *store->m_recording,
        .liveAnswer = *store->m_liveAnswer,
        .finalPass = *store->m_finalPass,
        .retainedAudio = *store->m_retainedAudio,
        .transcriptEnhancement = *store->m_transcriptEnhancement,
        .livePolish = *store->m_livePolish,
        .factCheck = *store->m_factCheck,
        .decisionLedger = *store->m_decisionLedger,
        .route = *store->m_route,
        .navigation = *store->m_navigation,
        .composer = *store->m_composer,
        .answerActions = *store->m_answerActions,
        .promptRuns = *store->m_promptRuns,
        .pendingTranscripts = *store->m_pendingTranscripts,
        .callID = store->currentSessionID,
        .callOwner = store->currentSessionOwnerAccountID,
        .transcript = store->transcript,
        .provisional = store->provisional,
        .lastChunkText = store->lastChunkText,
        .contextFiles = store->contextFiles,
        .isResearchFile = [store](const QUuid &fileID) { return store->m_research->isResearchFile(fileID); },
        .contextNotes = store->contextNotes,
        .appliedAccountContextSet = store->appliedAccountContextSet,
        .meetingNotesRTF = store->m_callContext->meetingNotesRTF(),
        .callAttendeeCount = store->callAttendeeCount,
        .meetingTitle = store->meetingTitle,
        .suggestedMeetingTitle = store->suggestedMeetingTitle,
        .callGoal = store->callGoal,
        .recordingContextSelection = store->recordingContextSelection,
        .hasChosenRecordingContext = store->hasChosenRecordingContext,
        .detectedRecordingContext = store->detectedRecordingContext,
        .callAnalysisProfileRevision = store->callAnalysisProfileRevision,
        .opportunityStatusMessage = store->opportunityStatusMessage,
        .opportunityIsRunning = store->opportunityIsRunning,
        .aiHistory = store->aiHistory,
        .aiExchangeEvidence = store->aiExchangeEvidence,
        .suggestions = store->suggestions,
        .suggestionsSnoozedThisCall = store->suggestionsSnoozedThisCall,
        .rhetoricNote = store->rhetoricNote,
        .facilitationNote = store->facilitationNote,
        .callDigest = store->callDigest,
        .efficiencyFollowUp = store->efficiencyFollowUp,
        .sessionOpenQuestions = store->sessionOpenQuestions,
        .callAgenda = store->callAgenda,
        .lastError = store->lastError,
        .isSessionLive = [store] { return store->m_recording->isSessionLive(); },
        .supersedeActiveAI = [store](AIExchangeStatus status,
                                 const QDateTime &at) { store->m_conversation->supersedeActiveAI(status, at); },
        .clearAnswerMachinery = [store] { store->m_conversation->clearAnswerMachinery(); },
        .setCallGoal = [store](const QString &goal) { store->m_liveWatches->setCallGoal(goal); },
        .reportOnce = [store](const AnalyticsEvent &event) { store->m_usageFunnel->reportOnce(event); },
        .updateMeetingNotes
        = [store](const std::optional<QByteArray> &rtf) { store->m_callContext->updateMeetingNotes(rtf); },
        .cancelDictation =
            [store] {
                if (store->dictation)
                    store->dictation->cancel();
            },
        .closeCaptureGate = [store] { store->liveAudioCaptureGate->setAccepting(false); },
        .invalidateMeetingHistoryWork =
            [store] {
                ++store->meetingHistoryRevision;
                store->m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, store->storeClockRef().now());
                store->m_liveAnswer->stopFollowUps();
                store->meetingBriefs = QHash<QString, MeetingBrief>();
                store->briefsRequested.clear();
            },
        .pastCallReadBeforeUse = store->m_dependencies.hooks.pastCallReadBeforeUse,
        .invalidateBlindSpotWork = [store] { store->m_liveWatches->invalidateBlindSpotWork(); },
        .forgetBlindSpotScans =
            [store] {
                store->blindSpotFailureMessage = std::nullopt;
                store->blindSpotAttempts = 0;
                store->blindSpotSuccesses = 0;
                store->blindSpotEmptyResults = 0;
                store->blindSpotFailures = 0;
                store->blindSpotCycleEvaluations = 0;
                store->blindSpotLastSuccessAt.reset();
                store->blindSpotLastFailureAt.reset();
                store->blindSpotLastAttemptID.reset();
                store->blindSpotLastBackendCorrelationID.reset();
                store->blindSpotLastStartedAt.reset();
                store->blindSpotLastCompletedAt.reset();
                store->blindSpotLastResultCount.reset();
                store->lastEmptyBlindSpotScanAt = std::nullopt;
                store->blindSpotLastOutcome.reset();
                store->blindSpotLastProvider.reset();
                store->blindSpotLastModel.reset();
                store->blindSpotLastProviderLatencyMs.reset();
                store->blindSpotLastCacheHit.reset();
                store->blindSpotLastProviderAttemptCount.reset();
                store->blindSpotActiveAttemptGeneration.reset();
                store->blindSpotActiveAttemptSessionID.reset();
                store->syntheticBlindSpotTraceGoal.reset();
                store->lastSyntheticBlindSpotTrace.reset();
                store->blindSpotLastProbeIDs.clear();
                store->blindSpotLastGrounded = false;
                store->blindSpotScanInFlight = false;
                // The pacing of the watches starts over with the call.
                store->m_liveWatches->resetBackgroundSpendState();
                store->m_blindSpots->forgetScans();
                store->m_cardRoad->clearPen();
            },
        .forgetBlindSpotRefresh =
            [store] {
                store->blindSpotProfileRefreshPending = false;
                store->blindSpotRefreshRequested = false;
                store->blindSpotScheduleRefreshRequested = false;
                if (store->blindSpotRefreshDebounce) {
                    store->blindSpotRefreshDebounce->cancel();
                    store->blindSpotRefreshDebounce.reset();
                }
            },
        .clearContextSuggestions =
            [store] {
                if (store->m_contextSuggestions)
                    store->m_contextSuggestions->clearContextSuggestions();
            },
        // The call's id as the connected-apps sheets begin the call with it.
        .beginConnectorCall =
            [store] {
                if (store->mcp)
                    store->mcp->beginOpportunityCall(store->currentSessionID.toString(QUuid::WithoutBraces));
            },
    };
}

} // namespace velmora

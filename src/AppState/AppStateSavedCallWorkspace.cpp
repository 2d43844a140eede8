// What the workspace reaches of the store.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/Workspace/Workspace.h"

#include "Audio/LiveAudioCaptureGate.h"
#include "Platform/Async/Clock.h"
#include "Transcription/PromptDictation.h"

namespace velmora {

appstate::WorkspaceContext AppState::workspaceContext()
{
    return appstate::WorkspaceContext {
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .accountScope = *m_accountScope,
        .savedCalls = *m_savedCalls,
        .meetingSync = *m_meetingSync,
        .recording = *m_recording,
        .liveAnswer = *m_liveAnswer,
        .finalPass = *m_finalPass,
        .retainedAudio = *m_retainedAudio,
        .transcriptEnhancement = *m_transcriptEnhancement,
        .livePolish = *m_livePolish,
        .factCheck = *m_factCheck,
        .decisionLedger = *m_decisionLedger,
        .route = *m_route,
        .navigation = *m_navigation,
        .composer = *m_composer,
        .answerActions = *m_answerActions,
        .promptRuns = *m_promptRuns,
        .callID = currentSessionID,
        .callOwner = currentSessionOwnerAccountID,
        .transcript = transcript,
        .provisional = provisional,
        .lastChunkText = lastChunkText,
        .contextFiles = contextFiles,
        .isResearchFile = [this](const QUuid &fileID) { return m_research->isResearchFile(fileID); },
        .contextNotes = contextNotes,
        .appliedAccountContextSet = appliedAccountContextSet,
        .meetingNotesRTF = m_callContext->meetingNotesRTF(),
        .callAttendeeCount = callAttendeeCount,
        .meetingTitle = meetingTitle,
        .suggestedMeetingTitle = suggestedMeetingTitle,
        .callGoal = callGoal,
        .recordingContextSelection = recordingContextSelection,
        .hasChosenRecordingContext = hasChosenRecordingContext,
        .detectedRecordingContext = detectedRecordingContext,
        .callAnalysisProfileRevision = callAnalysisProfileRevision,
        .opportunityStatusMessage = opportunityStatusMessage,
        .opportunityIsRunning = opportunityIsRunning,
        .aiHistory = aiHistory,
        .aiExchangeEvidence = aiExchangeEvidence,
        .suggestions = suggestions,
        .suggestionsSnoozedThisCall = suggestionsSnoozedThisCall,
        .rhetoricNote = rhetoricNote,
        .facilitationNote = facilitationNote,
        .callDigest = callDigest,
        .efficiencyFollowUp = efficiencyFollowUp,
        .sessionOpenQuestions = sessionOpenQuestions,
        .callAgenda = callAgenda,
        .lastError = lastError,
        .isSessionLive = [this] { return m_recording->isSessionLive(); },
        .supersedeActiveAI
        = [this](AIExchangeStatus status, const QDateTime &at) { m_conversation->supersedeActiveAI(status, at); },
        .clearAnswerMachinery = [this] { m_conversation->clearAnswerMachinery(); },
        .setCallGoal = [this](const QString &goal) { m_liveWatches->setCallGoal(goal); },
        .updateMeetingNotes = [this](const std::optional<QByteArray> &rtf) { m_callContext->updateMeetingNotes(rtf); },
        .cancelDictation =
            [this] {
                if (dictation)
                    dictation->cancel();
            },
        .closeCaptureGate = [this] { liveAudioCaptureGate->setAccepting(false); },
        .invalidateMeetingHistoryWork =
            [this] {
                ++meetingHistoryRevision;
                m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
                m_liveAnswer->stopFollowUps();
                meetingBriefs = QHash<QString, MeetingBrief>();
                briefsRequested.clear();
            },
        .pastCallReadBeforeUse = m_dependencies.hooks.pastCallReadBeforeUse,
        .invalidateBlindSpotWork = [this] { m_liveWatches->invalidateBlindSpotWork(); },
        .forgetBlindSpotScans =
            [this] {
                blindSpotFailureMessage = std::nullopt;
                blindSpotAttempts = 0;
                blindSpotSuccesses = 0;
                blindSpotEmptyResults = 0;
                blindSpotFailures = 0;
                blindSpotCycleEvaluations = 0;
                blindSpotLastSuccessAt.reset();
                blindSpotLastFailureAt.reset();
                blindSpotLastAttemptID.reset();
                blindSpotLastBackendCorrelationID.reset();
                blindSpotLastStartedAt.reset();
                blindSpotLastCompletedAt.reset();
                blindSpotLastResultCount.reset();
                lastEmptyBlindSpotScanAt = std::nullopt;
                blindSpotLastOutcome.reset();
                blindSpotLastProvider.reset();
                blindSpotLastModel.reset();
                blindSpotLastProviderLatencyMs.reset();
                blindSpotLastCacheHit.reset();
                blindSpotLastProviderAttemptCount.reset();
                blindSpotActiveAttemptGeneration.reset();
                blindSpotActiveAttemptSessionID.reset();
                syntheticBlindSpotTraceGoal.reset();
                lastSyntheticBlindSpotTrace.reset();
                blindSpotLastProbeIDs.clear();
                blindSpotLastGrounded = false;
                blindSpotScanInFlight = false;
                // The pacing of the watches starts over with the call.
                m_liveWatches->resetBackgroundSpendState();
                m_blindSpots->forgetScans();
                m_cardRoad->clearPen();
            },
        .forgetBlindSpotRefresh =
            [this] {
                blindSpotProfileRefreshPending = false;
                blindSpotRefreshRequested = false;
                blindSpotScheduleRefreshRequested = false;
                if (blindSpotRefreshDebounce) {
                    blindSpotRefreshDebounce->cancel();
                    blindSpotRefreshDebounce.reset();
                }
            },
        .clearContextSuggestions =
            [this] {
                if (m_contextSuggestions)
                    m_contextSuggestions->clearContextSuggestions();
            },
    };
}

} // namespace velmora

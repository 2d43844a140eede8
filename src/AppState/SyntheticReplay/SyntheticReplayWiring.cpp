// What the replay's lease reads of the store: the call's identity, its recording and everything a
// user or another subsystem may have put into it.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "AppState/Workspace/Workspace.h"
#include "BuildSettings.h"

namespace velmora {

appstate::SyntheticReplayContext appstate::StoreWiring::syntheticReplayContext(AppState *store)
{
    return appstate::SyntheticReplayContext {
        .gateOpen = BuildSettings::liveTestHooksEnabled,
        .call =
            [store] {
                const std::optional<QByteArray> &notes = store->m_callContext->meetingNotesRTF().value();
                const LiveAnswerValue &answer = store->m_liveAnswer->answer().value();
                return SyntheticReplayCall {
                    .sessionID = store->currentSessionID,
                    .chunkGeneration = store->m_recording->chunkGeneration(),
                    .statusRevision = store->m_recording->statusRevision(),
                    .idle = store->m_recording->status().value().kind == RecordingStatus::idle,
                    .startOrStopTask
                    = store->m_recording->startTask().has_value() || store->m_recording->stopTask().has_value(),
                    .finalPassOrDiarizationTask
                    = store->m_finalPass->task().has_value() || store->m_finalPass->diarizationTask().has_value(),
                    .viewingRestoredSession = store->m_workspace->isViewingRestoredSession().value(),
                    .streaming = store->m_liveAnswer->streaming().value(),
                    .attaching = store->attaching.value(),
                    .contextImporting = store->contextImporting.value(),
                    .transcript = store->transcript.value(),
                    .answerText = answer.text,
                    .answerPromptID = answer.promptID,
                    .assistantHistoryEmpty = store->aiHistory.value().isEmpty(),
                    .pendingDecisionReview = store->m_decisionLedger->pendingDecisionReview().value(),
                    .clarificationPending = store->m_composer->pendingClarification().value().has_value(),
                    .contextInEffect = !store->m_accountScope->allContextFiles().isEmpty(),
                    .contextNotes = store->contextNotes.value(),
                    .imagesPending = !store->m_composer->pendingImages().value().isEmpty(),
                    .meetingTitle = store->meetingTitle.value(),
                    .callGoal = store->callGoal.value(),
                    .effectiveCallGoal = store->effectiveCallGoal(),
                    .meetingNotes = notes && !notes->isEmpty(),
                    .connectedAppsGrounding = store->useConnectedAppsInPrompts.value(),
                    .ledgerGrounding = store->groundLedger.value(),
                };
            },
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [store](const AccountOperationContext &account) {
                return store->m_accountScope->operationContextIsCurrent(account, false);
            },
        .setRecordingStartedAt = [store](const QDateTime &at) { store->m_recording->setStartedAt(at); },
    };
}

} // namespace velmora

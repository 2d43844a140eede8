// What the summary and tasks buttons reach of the store: the account and its model lease, the
// answer's areas, the call's framing and transcript, and the store's answer lifecycle.

#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreWiring.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

namespace velmora {

// The areas passed by reference are dereferenced while the context is built, so live answer,
// grounding, research, decision ledger, recording and route must exist before this is called. The
// conversation, answer run and saved calls are reached inside callbacks, when a callback runs. The
// callbacks capture the raw `store` pointer and read it at call time, so a call id or goal asked
// for later is that moment's value; a run that needs a fixed value must take it once. The store
// has to outlive the context.
appstate::StructuredButtonsContext appstate::StoreWiring::structuredButtonsContext(AppState *store)
{
    // Designated initializers have to follow the order of the struct's declaration, so a new
    // member goes in the same place in both. A callback left out would compile as an empty
    // std::function and throw when it is called.
    return appstate::StructuredButtonsContext {
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .access = accountModelAccess(store),
        .researchGateway =
            [store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                // Lease, account and session come from the caller and are not read from the store
                // here, so the gateway belongs to the run's own account.
                return store->m_modelAccess->gateway(lease, account, session);
            },
        .liveAnswer = *store->m_liveAnswer,
        .grounding = *store->m_grounding,
        .research = *store->m_research,
        .decisionLedger = *store->m_decisionLedger,
        .recording = *store->m_recording,
        .route = *store->m_route,
        .callID = [store] { return store->currentSessionID; },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .themeGuidance = [store] { return store->activeCallTheme(store->transcript.value()).guidance(); },
        .userRoleID = [store] { return store->userRoleID.value(); },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .promptTranscript = [store](qsizetype cap) { return store->m_conversation->labelledPromptTranscript(cap); },
        .connectorManager = [store] { return store->mcp.data(); },
        .supersedeActiveAI = [store](AIExchangeStatus status,
                                 const QDateTime &at) { store->m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [store](const QString &prompt, const QString &promptID, const QUuid &id, const QDateTime &at,
                const QString &modelSelectionID) {
                // The context's callback has no counterpart for the third argument, so a button's
                // answer passes it as nullopt.
                store->m_conversation->beginAssistantAnswer(prompt, promptID, std::nullopt, id, at, modelSelectionID);
            },
        .resetAnswerSurface =
            [store](std::shared_ptr<PromptResearchSession> session) {
                // The session is taken by value and moved on, so the callback keeps no share of
                // it.
                store->m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .failForAccount =
            [store](const appstate::AccountOperationContext &account) {
                // The route is fixed here, which is what leads a retry back to the inputs of the
                // last button run.
                store->m_answerRun->failForAccount(account, AssistantFailure::RetryRoute::structuredButton());
            },
        .setFailure
        = [store](std::optional<AssistantFailure> failure) { store->assistantFailure = std::move(failure); },
        .setOpenQuestions = [store](QStringList questions) { store->sessionOpenQuestions = std::move(questions); },
        .diagnostic = [store](const QString &event,
                          const QVariantMap &fields) { store->m_conversation->recordCallDiagnostic(event, fields); },
        .saveCall = [store] { store->m_savedCalls->save(false); },
    };
}

} // namespace velmora

// What the decisions ledger reaches of the store: the ledger's backend and reader, the account,
// its token and its model lease, the error line, the call's goal and transcript its skill query
// reads, and what the decision log request runs through (the live answer and its lifecycle, the
// grounding pass, the call's context, the failure strip, the follow-up and the saved call).

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreWiring.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"

namespace velmora {

appstate::DecisionLedgerContext appstate::StoreWiring::decisionLedgerContext(AppState *store)
{
    return appstate::DecisionLedgerContext {
        .backend = store->m_dependencies.decisionLedgerBackend ? *store->m_dependencies.decisionLedgerBackend
                                                               : DecisionLogService::Backend {},
        .reader = store->m_dependencies.decisionLedgerReader,
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .access = accountModelAccess(store),
        .accessToken
        = [store](TaskContext context) { return store->m_modelAccess->accessToken(std::move(context), false); },
        .showError = [store](std::optional<QString> message) { store->lastError = std::move(message); },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .recentTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .labelledTranscript = [store](qsizetype cap) { return store->m_conversation->labelledPromptTranscript(cap); },
        .callID = [store] { return store->currentSessionID; },
        .liveAnswer = *store->m_liveAnswer,
        .grounding = *store->m_grounding,
        .route = *store->m_route,
        .supersedeAnswer = [store](AIExchangeStatus status,
                               const QDateTime &at) { store->m_conversation->supersedeActiveAI(status, at); },
        .beginAnswer =
            [store](const QString &prompt, const std::optional<QString> &promptID, const QUuid &id, const QDateTime &at,
                const std::optional<QString> &modelSelectionID) {
                store->m_conversation->beginAssistantAnswer(prompt, promptID, std::nullopt, id, at, modelSelectionID);
            },
        .resetAnswerSurface =
            [store](std::shared_ptr<PromptResearchSession> session) {
                store->m_conversation->resetAnswerSurfaceForRun(std::move(session));
            },
        .makeResearchSession
        = [store](const QString &question,
              const QString &promptID) { return store->m_research->makePromptResearchSession(question, promptID); },
        .promptContext = [store](const QString &query) { return store->m_research->promptContext(query); },
        .designedWorkflow = [store](const QString &promptID) { return store->m_research->designedWorkflow(promptID); },
        .themeGuidance = [store] { return store->activeCallTheme(store->transcript.value()).guidance(); },
        .userRoleID = [store] { return store->userRoleID.value(); },
        .groundingScope = [store]() -> std::optional<quint64> {
            return store->mcp ? std::optional<quint64>(store->mcp->groundingCacheScope()) : std::nullopt;
        },
        .gateway =
            [store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account,
                const std::shared_ptr<PromptResearchSession> &session) {
                return store->m_modelAccess->gateway(lease, account, session);
            },
        .setFailure
        = [store](std::optional<AssistantFailure> failure) { store->assistantFailure = std::move(failure); },
        .setFollowUp
        = [store](std::optional<SavedFollowUp> followUp) { store->efficiencyFollowUp = std::move(followUp); },
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .callEdited = [store] { store->m_savedCalls->edited(); },
        .storeClosing = [store] { return store->lifetime().isCancelled(); },
    };
}

} // namespace velmora

// What the answer actions and the answer refinement reach of the store.

#include "AppState.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"

namespace velmora {

namespace {

appstate::AccountModelAccess accountModelAccess(AppState &store)
{
    return appstate::AccountModelAccess {
        .captureAccount = [&store](bool includeMCP) { return store.captureAccountOperationContext(includeMCP); },
        .accountIsCurrent =
            [&store](const appstate::AccountOperationContext &context, bool requireGroundingScope) {
                return store.accountOperationContextIsCurrent(context, requireGroundingScope);
            },
        .captureLease =
            [&store](TaskContext context, appstate::AccountOperationContext account) {
                return store.captureAccountBoundModelLease(std::move(context), std::move(account), std::nullopt);
            },
        .leaseIsCurrent
        = [&store](
              const appstate::AccountBoundModelLease &lease) { return store.accountBoundModelLeaseIsCurrent(lease); },
        .gateway =
            [&store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account) {
                return store.accountBoundModelGateway(lease, account);
            },
    };
}

} // namespace

appstate::AnswerActionsContext AppState::answerActionsContext()
{
    return appstate::AnswerActionsContext {
        .liveAnswer = *m_liveAnswer,
        .googleWorkspace = *m_googleWorkspace,
        .defaults = userDefaults(),
        .access = accountModelAccess(*this),
        .connectorManager = [this] { return mcp.data(); },
        .dispatcher = m_dependencies.answerActionDispatcher,
        .callGoal = [this] { return effectiveCallGoal(); },
        .meetingTitle = [this] { return meetingTitle.value(); },
        .showError = [this](const QString &message) { lastError = message; },
    };
}

appstate::AnswerRefinementContext AppState::answerRefinementContext()
{
    return appstate::AnswerRefinementContext {
        .liveAnswer = *m_liveAnswer,
        .history = aiHistory,
        .setHistory = [this](QList<AIExchange> history) { aiHistory = std::move(history); },
        .googleWorkspace = *m_googleWorkspace,
        .defaults = userDefaults(),
        .access = accountModelAccess(*this),
        .showError = [this](const QString &message) { lastError = message; },
    };
}

} // namespace velmora

// What the decisions ledger reaches of the store: the ledger's backend and reader, the account
// and its token, the error line, and the call's goal and transcript its skill query reads.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AppState/DecisionLedger/DecisionLedger.h"

namespace velmora {

DecisionLogService::Backend AppState::decisionLedgerBackend() const
{
    return m_dependencies.decisionLedgerBackend ? *m_dependencies.decisionLedgerBackend
                                                : DecisionLogService::Backend {};
}

appstate::DecisionLedgerContext AppState::decisionLedgerContext()
{
    return appstate::DecisionLedgerContext {
        .backend = decisionLedgerBackend(),
        .reader = m_dependencies.decisionLedgerReader,
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .captureAccount = [this](bool includeMCP) { return m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account, bool requireGroundingScope) {
                return m_accountScope->operationContextIsCurrent(account, requireGroundingScope);
            },
        .accessToken = [this](TaskContext context) { return m_modelAccess->accessToken(std::move(context), false); },
        .showError = [this](std::optional<QString> message) { setLastError(std::move(message)); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .recentTranscript = [this](qsizetype cap) { return promptTranscript(cap); },
        .callID = [this] { return currentSessionID; },
        .logDecision
        = [this](const std::optional<QString> &originatingPrompt,
              const appstate::AccountOperationContext &account) { startLogDecisionRun(originatingPrompt, account); },
    };
}

} // namespace velmora

// What the live answer, the answer actions and the answer refinement reach of the store.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/StoreWiring.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Models/Glossary.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The one bundle of account and model checks that all three contexts below receive, so the live
// answer, its actions and its refinement judge the current account by the same rules. Each call
// builds a new bundle, but the callbacks keep no state beyond the store pointer, so the copies
// cannot drift apart.
appstate::AccountModelAccess appstate::StoreWiring::accountModelAccess(AppState *store)
{
    return appstate::AccountModelAccess {
        .captureAccount
        = [store](bool includeMCP) { return store->m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &context, bool requireGroundingScope) {
                return store->m_accountScope->operationContextIsCurrent(context, requireGroundingScope);
            },
        .captureLease =
            [store](TaskContext context, appstate::AccountOperationContext account) {
                // Both arguments arrive by value and are moved on, so the callback keeps no
                // reference to the caller's variables.
                return store->m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .leaseIsCurrent =
            [store](const appstate::AccountBoundModelLease &lease) {
                return store->m_accountScope->modelLeaseIsCurrent(lease);
            },
        .gateway =
            [store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &account) {
                return store->m_modelAccess->gateway(lease, account);
            },
    };
}

// Settings, transcript and recording state are wrapped in callbacks so that they are read at the
// moment of use: a model chosen after this runs applies to the next answer that starts without a
// model of its own. The answer actions are also reached through a callback, because their context
// needs a finished live answer; dereferencing them here would make each wait for the other.
appstate::LiveAnswerContext appstate::StoreWiring::liveAnswerContext(AppState *store)
{
    return appstate::LiveAnswerContext {
        .selectedModelID = [store] { return Config::selectedModelID(store->userDefaults()); },
        .redactionTerms =
            [store] {
                // Read again at each call, so edited terms apply from the next snapshot on. An
                // unset setting is parsed as an empty string.
                return Glossary::terms(store->userDefaults().string(u"privacy.redactionTerms"_s).value_or(QString()));
            },
        .diagnostic = [store](const QString &event,
                          const QVariantMap &fields) { store->m_conversation->recordCallDiagnostic(event, fields); },
        .defaults = store->userDefaults(),
        .access = accountModelAccess(store),
        .groundingScopeIsCurrent
        = [store](const appstate::AccountOperationContext &account,
              const std::optional<quint64> &scope) { return store->m_grounding->scopeIsCurrent(account, scope); },
        .historyOwnerID = [store] { return store->m_accountScope->historyOwnerID(); },
        .historyRevision = [store] { return store->meetingHistoryRevision; },
        .beforeHistoryProvider = store->m_dependencies.hooks.meetingHistoryBeforeProvider,
        .refreshActions = [store] { store->m_answerActions->refresh(); },
        .transcript = [store] { return store->transcript.value(); },
        .history = store->aiHistory,
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
    };
}

// Build this only after the live answer and the Google workspace exist, as both are dereferenced
// at once. The connector manager is instead fetched at each use, so a replaced one is picked up;
// the raw pointer gives no ownership and should not be kept.
appstate::AnswerActionsContext appstate::StoreWiring::answerActionsContext(AppState *store)
{
    // Errors go to the same lastError property the launch restore uses. A successful load clears
    // it only while it holds the keyring sentence, so a message set here is not wiped by that
    // step.
    return appstate::AnswerActionsContext {
        .liveAnswer = *store->m_liveAnswer,
        .googleWorkspace = *store->m_googleWorkspace,
        .defaults = store->userDefaults(),
        .access = accountModelAccess(store),
        .connectorManager = [store] { return store->mcp.data(); },
        .dispatcher = store->m_dependencies.answerActionDispatcher,
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .meetingTitle = [store] { return store->meetingTitle.value(); },
        .showError = [store](const QString &message) { store->lastError = message; },
    };
}

// Needs the live answer and the Google workspace in place, like the actions context. The history
// is written back through setHistory, which replaces the whole list: what is passed must already
// contain each exchange that is to be kept.
appstate::AnswerRefinementContext appstate::StoreWiring::answerRefinementContext(AppState *store)
{
    return appstate::AnswerRefinementContext {
        .liveAnswer = *store->m_liveAnswer,
        .history = store->aiHistory,
        .setHistory = [store](QList<AIExchange> history) { store->aiHistory = std::move(history); },
        .googleWorkspace = *store->m_googleWorkspace,
        .defaults = store->userDefaults(),
        .access = accountModelAccess(store),
        .showError = [store](const QString &message) { store->lastError = message; },
    };
}

} // namespace velmora

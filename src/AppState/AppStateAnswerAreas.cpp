// What the live answer, the answer actions and the answer refinement reach of the store.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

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

// Builds the bundles through which the answer components reach the store without holding it
// themselves. Most entries are lambdas that look up the current value when called, while the
// settings and component references are taken when the bundle is built. The three component
// contexts share the account and model access built here, so they go through the same account and
// lease checks. The lambdas hold a bare this, so a bundle must not be used after the store is
// gone.
appstate::AccountModelAccess AppState::accountModelAccess()
{
    return appstate::AccountModelAccess {
        .captureAccount = [this](bool includeMCP) { return m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &context, bool requireGroundingScope) {
                // The caller chooses whether the grounding scope must match too; the flag is
                // handed on unchanged.
                return m_accountScope->operationContextIsCurrent(context, requireGroundingScope);
            },
        .captureLease =
            [this](TaskContext context, appstate::AccountOperationContext account) {
                // The last argument is fixed to nullopt, so users of this access cannot pass a
                // value of their own for it. Context and account arrive by value and are moved on.
                return m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .leaseIsCurrent
        = [this](const appstate::AccountBoundModelLease &lease) { return m_accountScope->modelLeaseIsCurrent(lease); },
        .gateway
        = [this](const appstate::AccountBoundModelLease &lease,
              const appstate::AccountOperationContext &account) { return m_modelAccess->gateway(lease, account); },
    };
}

// The members behind these lambdas are dereferenced only on a call. That lets refreshActions name
// m_answerActions although the context for that component needs the live answer to exist first.
appstate::LiveAnswerContext AppState::liveAnswerContext()
{
    // Model ID, redaction terms and transcript are fetched anew on each call, so a change made
    // during a call is seen by the next run. An unset redaction setting is read as an empty
    // string.
    return appstate::LiveAnswerContext {
        .selectedModelID = [this] { return Config::selectedModelID(userDefaults()); },
        .redactionTerms
        = [this] { return Glossary::terms(userDefaults().string(u"privacy.redactionTerms"_s).value_or(QString())); },
        .diagnostic = [this](const QString &event,
                          const QVariantMap &fields) { m_conversation->recordCallDiagnostic(event, fields); },
        .defaults = userDefaults(),
        .access = accountModelAccess(),
        .groundingScopeIsCurrent
        = [this](const appstate::AccountOperationContext &account,
              const std::optional<quint64> &scope) { return m_grounding->scopeIsCurrent(account, scope); },
        .historyOwnerID = [this] { return m_accountScope->historyOwnerID(); },
        .historyRevision = [this] { return meetingHistoryRevision; },
        .beforeHistoryProvider = m_dependencies.hooks.meetingHistoryBeforeProvider,
        .refreshActions = [this] { m_answerActions->refresh(); },
        .transcript = [this] { return transcript.value(); },
        .history = aiHistory,
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
    };
}

// Unlike the lambdas, m_liveAnswer and m_googleWorkspace are dereferenced right here, so both must
// have been created before this is called.
appstate::AnswerActionsContext AppState::answerActionsContext()
{
    // Goal, title and connector manager are read on each call and may differ from one offer to the
    // next. Errors end up in lastError, the same place the store's own code uses.
    return appstate::AnswerActionsContext {
        .liveAnswer = *m_liveAnswer,
        .googleWorkspace = *m_googleWorkspace,
        .defaults = userDefaults(),
        .access = accountModelAccess(),
        .connectorManager = [this] { return mcp.data(); },
        .dispatcher = m_dependencies.answerActionDispatcher,
        .callGoal = [this] { return effectiveCallGoal(); },
        .meetingTitle = [this] { return meetingTitle.value(); },
        .showError = [this](const QString &message) { lastError = message; },
    };
}

// Needs m_liveAnswer and m_googleWorkspace to exist already, as they are dereferenced while the
// bundle is built.
appstate::AnswerRefinementContext AppState::answerRefinementContext()
{
    // setHistory replaces the whole exchange list, so its caller must pass the earlier exchanges
    // along with the changed one.
    return appstate::AnswerRefinementContext {
        .liveAnswer = *m_liveAnswer,
        .history = aiHistory,
        .setHistory = [this](QList<AIExchange> history) { aiHistory = std::move(history); },
        .googleWorkspace = *m_googleWorkspace,
        .defaults = userDefaults(),
        .access = accountModelAccess(),
        .showError = [this](const QString &message) { lastError = message; },
    };
}

} // namespace velmora

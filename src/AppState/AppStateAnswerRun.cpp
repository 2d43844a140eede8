// One assistant answer streamed under the account it was asked for: the request is kept for
// retry first, then the lease and gateway are taken, and every wait is followed by a currency
// check so that a result of a stale run never reaches the store.

#include "AppState.h"

#include "AI/LLMError.h"
#include "AI/LLMGatewayFactory.h"
#include "AppStateHelpers.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int maxAnswerOutputTokens = 8000;
const QString composeStage = u"Compose the answer"_s;

// The question passed through as the user text until the prompt assembly is handed in.
AppState::AssistantPromptText questionAsPrompt(const AppState &, const QString &question)
{
    return { QString(), QString(), question };
}

LLMModel modelForSelection(const QString &selectionID)
{
    for (const LLMModel &model : LLMCatalog::all())
        if (model.id == selectionID)
            return model;
    LLMModel model = LLMCatalog::autoModel();
    model.requestSelectionID = selectionID;
    return model;
}

// In a test host that injected no gateway, answers fail at once rather than reach the network.
class TestHostUnavailableGateway final : public LLMGateway
{
public:
    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(
        TaskContext, QString, QString, ImageList, LLMModel, std::optional<int>, DeltaHandler) override
    {
        throw LLMError::missingKey(u"Backend (BACKEND_URL)"_s);
        co_return QString();
    }
};

} // namespace

QCoro::Task<std::optional<AppState::AccountBoundModelLease>> AppState::captureAccountBoundModelLease(
    TaskContext context, std::optional<AccountOperationContext> requiredContext,
    std::optional<bool> requiresManagedToken)
{
    context.checkCancellation();
    if (requiredContext && !accountOperationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    const Config::KestromSessionSnapshot first = Config::kestromSessionSnapshot();
    const bool needsManagedToken = requiresManagedToken.value_or(usesDefaultLLM && Config::llmViaBackend());
    const bool fetchesToken = needsManagedToken && first.session;
    std::optional<QString> token;
    if (fetchesToken)
        token = co_await kestromAccessToken(context, false);
    else if (first.session && !first.session->accessToken.isEmpty())
        token = first.session->accessToken;
    // The token wait may have spanned a sign-out, a sign-in or another account.
    const Config::KestromSessionSnapshot second = Config::kestromSessionSnapshot();
    const auto scopeOf = [](const Config::KestromSessionSnapshot &snapshot) {
        return snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    };
    if (second.lifecycleRevision != first.lifecycleRevision || scopeOf(second) != scopeOf(first))
        co_return std::nullopt;
    if (requiredContext && !accountOperationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    if (fetchesToken && (!token || token->trimmed().isEmpty()))
        co_return std::nullopt;
    co_return AccountBoundModelLease { scopeOf(second), second.lifecycleRevision, token };
}

std::shared_ptr<LLMGateway> AppState::accountBoundModelGateway(
    const AccountBoundModelLease &lease, const AccountOperationContext &context) const
{
    if (usesDefaultLLM && isUnderTest())
        return std::make_shared<TestHostUnavailableGateway>();
    // An injected gateway, or direct providers, serve every account alike.
    if (!usesDefaultLLM || !Config::llmViaBackend())
        return llm;
    return LLMGatewayFactory::makeBoundManagedBackend(
        lease.accessToken, context.agenticReadExecutor, context.wasRecording);
}

void AppState::run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
    const std::optional<QString> &promptID, const std::optional<QString> &echo)
{
    const std::optional<AccountOperationContext> account
        = captureAccountOperationContext(useConnectedAppsInPrompts.value());
    const QDateTime now = storeClockRef().now();
    supersedeActiveAI(AIExchangeStatus::superseded, now);
    // Kept before anything can fail, so a retry offered for this run repeats this question.
    // When the connector account is not ready the request is kept under the bare account.
    lastAssistantRun = AssistantRunInputs { prompt, images, skillID, promptID, echo, currentSessionID,
        account ? *account : captureAccountOperationContext(false).value_or(AccountOperationContext {}) };
    beginAssistantAnswer(prompt, promptID, echo, QUuid::createUuid(), now, selectedModelID.value());
    aiResponse = QString();
    followUpPrompts = QList<QuickPrompt>();
    answerActions = QList<AnswerActionPlanner::Action>();
    aiStreaming = true;
    if (!account) {
        failAnswerForAccount(std::nullopt);
        return;
    }
    aiStage = composeStage;
    const int generation = aiRunGeneration;
    QPointer<AppState> self(this);
    aiTask = m_lifetime.spawn(
        [self, generation, account = *account, prompt, images](TaskContext context) -> QCoro::Task<void> {
            if (self)
                co_await self->streamAnswer(context, generation, account, prompt, images);
        });
}

bool AppState::answerRunIsCurrent(const TaskContext &context, int generation, const AccountOperationContext &account,
    const std::optional<AccountBoundModelLease> &lease) const
{
    return !context.isCancelled() && aiRunGeneration == generation && accountOperationContextIsCurrent(account, false)
        && (!lease || accountBoundModelLeaseIsCurrent(*lease));
}

QCoro::Task<void> AppState::streamAnswer(
    TaskContext context, int generation, AccountOperationContext account, QString prompt, QList<QByteArray> images)
{
    QPointer<AppState> self(this);
    const std::optional<AccountBoundModelLease> lease
        = co_await captureAccountBoundModelLease(context, account, std::nullopt);
    if (!self || !answerRunIsCurrent(context, generation, account, std::nullopt))
        co_return;
    if (!lease) {
        failAnswerForAccount(account);
        co_return;
    }

    const std::shared_ptr<LLMGateway> gateway = accountBoundModelGateway(*lease, account);
    const auto promptSource = assistantPromptSource ? assistantPromptSource : questionAsPrompt;
    const AssistantPromptText text = promptSource(*this, prompt);
    const LLMModel model = modelForSelection(aiResponseModelID.value().value_or(selectedModelID.value()));
    const auto buffer = std::make_shared<AIStreamDeltaBuffer>();
    AnyTaskHandle flush
        = m_lifetime.spawn([self, generation, account, lease, buffer](TaskContext flushContext) -> QCoro::Task<void> {
              // Tasks start from the event loop: the store may be gone by then.
              if (!self)
                  co_return;
              co_await AIStreamDeltaBuffer::drain(
                  flushContext, self->storeSleeperRef(), buffer,
                  [self, flushContext, generation, account, lease] {
                      return self && self->answerRunIsCurrent(flushContext, generation, account, lease);
                  },
                  [self](const QString &pending) { self->aiResponse = self->aiResponse.value() + pending; });
          });

    std::exception_ptr failure;
    try {
        co_await gateway->streamChat(context, text.system, text.cachedPrefix, text.volatileSuffix, images, model,
            maxAnswerOutputTokens, {}, [buffer](const QString &piece) { buffer->append(piece); });
    } catch (...) {
        failure = std::current_exception();
    }
    flush.cancel();
    // A stale run (superseded, stopped, or another account) leaves the store to the newer state.
    if (!self || !answerRunIsCurrent(context, generation, account, lease))
        co_return;
    if (const QString pending = buffer->takePending(); !pending.isEmpty())
        aiResponse = aiResponse.value() + pending;
    if (failure) {
        qCWarning(Log::general).noquote() << u"event=assistant_failed"_s;
        assistantFailure = AssistantFailure { userErrorDescription(failure, u"The answer could not be completed."_s),
            true, AssistantFailure::RetryRoute::lastAssistantRun() };
    }
    aiStreaming = false;
    aiStage = std::nullopt;
    if (status.value().kind != RecordingStatus::recording)
        persistCurrentSession(false);
}

void AppState::failAnswerForAccount(const std::optional<AccountOperationContext> &account)
{
    aiStreaming = false;
    aiStage = std::nullopt;
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    const bool sameAccount = !account || account->accountScopeID == scope;
    failWorkflowInFlight(
        sameAccount ? u"the account session could not be reached"_s : u"the account session changed"_s);
    assistantFailure = AssistantFailure { sameAccount
            ? u"Couldn't reach your account session to run that — check the connection and try again."_s
            : u"Couldn't run that — your account signed in or out while it started."_s,
        true, AssistantFailure::RetryRoute::lastAssistantRun() };
}

bool AppState::retryAssistantFailure()
{
    const std::optional<AssistantFailure> failure = assistantFailure.value();
    if (!failure || !failure->canRetry
        || failure->retryRoute.kind != AssistantFailure::RetryRoute::Kind::lastAssistantRun)
        return false;
    if (!lastAssistantRun || lastAssistantRun->callID != currentSessionID
        || !accountOperationContextIsCurrent(lastAssistantRun->account, false))
        return false;
    const AssistantRunInputs inputs = *lastAssistantRun;
    assistantFailure = std::nullopt;
    run(inputs.prompt, inputs.images, inputs.skillID, inputs.promptID, inputs.echo);
    return true;
}

} // namespace velmora

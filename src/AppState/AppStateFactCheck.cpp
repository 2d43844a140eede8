// The on-demand fact check: the entry resets the check's state and gathers its inputs on the main
// thread; the task binds the check to the account with a model lease, optionally grounds and
// researches the context, calls the fact-check provider and publishes claims or a failure. Every
// wait is followed by a currency check, and a stale or cancelled check publishes nothing.

#include "AppState.h"

#include "AI/BundledSkillRouter.h"
#include "AI/FactCheckService.h"
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString factCheckPromptID = u"factcheck"_s;
const QString factCheckComposition = u"Verify factual claims"_s;

std::optional<QString> factCheckJoinedGuidance(const QList<std::optional<QString>> &parts)
{
    QStringList present;
    for (const std::optional<QString> &part : parts)
        if (part && !part->isEmpty())
            present.append(*part);
    if (present.isEmpty())
        return std::nullopt;
    return present.join(u"\n\n"_s);
}

} // namespace

void AppState::runFactCheck(const std::optional<QString> &originatingPrompt, bool searchWeb)
{
    const QString question = originatingPrompt.value_or(u"Fact-check the conversation."_s);
    if (factChecking.value()) {
        showFactCheck = true;
        return;
    }
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(true);
    if (!account) {
        factClaims = QList<FactClaim>();
        factCheckSearch = std::nullopt;
        factCheckError
            = u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s;
        showFactCheck = true;
        return;
    }
    // The check's research session: the answer it becomes owns it from here on.
    std::shared_ptr<PromptResearchSession> session
        = factCheckCollaborators.bindResearchSession ? nullptr : makePromptResearchSession(question, factCheckPromptID);
    const QDateTime startedAt = storeClockRef().now();
    const LLMModel model = Config::selectedRequestModel(userDefaults());
    supersedeActiveAI(AIExchangeStatus::superseded, startedAt);
    beginAssistantAnswer(question, factCheckPromptID, std::nullopt, QUuid::createUuid(), startedAt,
        model.requestSelectionID.value_or(model.id));
    const int generation = m_liveAnswer->runGeneration();

    factChecking = true;
    showFactCheck = true;
    factClaims = QList<FactClaim>();
    factCheckError = std::nullopt;
    factCheckSearch = std::nullopt;
    assistantFailure = std::nullopt;
    m_liveAnswer->setText(QString());
    promptResearchSession = session;
    m_liveAnswer->setStreaming(true);

    const FactCheckCollaborators &seams = factCheckCollaborators;
    const QString transcriptExcerpt = promptTranscript(8000);
    const QString groundingQuery = PromptWorkflows::groundingQuery(effectiveCallGoal(), transcriptExcerpt);
    const QString contextQuery = originatingPrompt.value_or(u"fact check"_s) + u"\n"_s + groundingQuery;
    const QString contextText
        = seams.promptContext ? seams.promptContext(*this, contextQuery) : promptContext(contextQuery);
    const std::optional<PromptWorkflow> workflow = seams.designedWorkflow
        ? seams.designedWorkflow(*this, factCheckPromptID)
        : designedWorkflow(factCheckPromptID);
    if (seams.installPlan)
        seams.installPlan(*this, workflow, factCheckComposition);
    else
        installPromptWorkflowPlan(workflow, factCheckComposition, std::nullopt, std::nullopt, std::nullopt);

    const QString skillQuery
        = seams.bundledSkillQuery ? seams.bundledSkillQuery(*this, groundingQuery) : bundledSkillQuery(groundingQuery);
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(m_route->activeSessionLanguage()
            ? m_route->activeSessionLanguage()
            : std::optional<QString>(Config::transcriptionLanguage(userDefaults())));
    const std::optional<QString> guidance = factCheckJoinedGuidance({
        recordingContextSelection.value().promptGuidance(detectedRecordingContext.value()),
        activeCallTheme().guidance(),
        RoleSkillMatrix::guidance(userRoleID.value(), factCheckPromptID, userDefaults()),
        BundledSkillRouter::guidance(factCheckPromptID, skillQuery, language),
    });

    FactCheckRunInputs inputs { *account, generation, startedAt, model, searchWeb, contextText, workflow,
        groundingQuery, transcriptExcerpt, guidance, std::move(session) };
    QPointer<AppState> self(this);
    m_liveAnswer->startRun([self, question, inputs = std::move(inputs)](TaskContext context) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const auto &bind = self->factCheckCollaborators.bindResearchSession;
        const TaskContext bound = bind ? bind(*self, context, question)
            : inputs.session           ? PromptResearchScope::withSession(context, *inputs.session)
                                       : context;
        co_await self->factCheckBody(bound, inputs);
    });
}

void AppState::finishFactCheck(int generation)
{
    // A newer run that has taken over keeps its own flags.
    if (m_liveAnswer->runGeneration() != generation)
        return;
    factChecking = false;
    m_liveAnswer->setStreaming(false);
    m_liveAnswer->setStage(std::nullopt);
}

QCoro::Task<void> AppState::factCheckBody(TaskContext context, FactCheckRunInputs inputs)
{
    QPointer<AppState> self(this);
    const appstate::AccountOperationContext &account = inputs.account;
    const int generation = inputs.generation;
    if (!accountOperationContextIsCurrent(account, true)) {
        finishFactCheck(generation);
        co_return;
    }

    std::optional<appstate::AccountBoundModelLease> lease;
    bool recordedManager = false;
    std::optional<quint64> recordedScope;
    // The connected apps the check read through are those of the stage record.
    const auto stageScopeHolds = [&] {
        if (!account.tracksMCP)
            return true;
        const bool hasManager = !mcp.isNull();
        return hasManager == recordedManager
            && (hasManager ? std::optional<quint64>(mcp->groundingCacheScope) : std::nullopt) == recordedScope;
    };
    const auto runIsCurrent = [&] {
        return !context.isCancelled() && m_liveAnswer->runGeneration() == generation
            && accountOperationContextIsCurrent(account, false) && stageScopeHolds() && lease
            && accountBoundModelLeaseIsCurrent(*lease);
    };

    std::exception_ptr failure;
    std::optional<FactCheckOutcome> outcome;
    try {
        lease = co_await captureAccountBoundModelLease(context, account, true);
        if (!self)
            co_return;
        if (!lease || !accountBoundModelLeaseIsCurrent(*lease)) {
            if (!context.isCancelled() && m_liveAnswer->runGeneration() == generation
                && accountOperationContextIsCurrent(account, true)) {
                const QString message
                    = u"Could not reach your account to run the check. Sign in again, then try once more."_s;
                factCheckError = message;
                assistantFailure
                    = AssistantFailure { message, true, AssistantFailure::RetryRoute::factCheck(inputs.searchWeb) };
            }
            finishFactCheck(generation);
            co_return;
        }

        const FactCheckCollaborators &seams = factCheckCollaborators;
        QString checkContext = inputs.context;
        if (inputs.workflow && !inputs.groundingQuery.isEmpty()) {
            const QList<GroundingSnippet> snippets = seams.groundingSnippets
                ? co_await seams.groundingSnippets(
                    *this, context, *inputs.workflow, inputs.groundingQuery, generation, account, *lease)
                : co_await groundingSnippets(context, *inputs.workflow, factCheckPromptID, inputs.groundingQuery,
                    generation, std::nullopt, true, account, *lease, inputs.session);
            if (!self)
                co_return;
            checkContext = seams.groundedPromptContext
                ? seams.groundedPromptContext(*this, checkContext, snippets)
                : groundedPromptContext(checkContext, snippets, ledgerGroundingGap.value(),
                    connectorGroundingGaps.value(), linkedDocumentGroundingGaps.value());
        }

        recordedManager = !mcp.isNull();
        recordedScope = recordedManager ? std::optional<quint64>(mcp->groundingCacheScope) : std::nullopt;
        if (!runIsCurrent()) {
            finishFactCheck(generation);
            co_return;
        }
        m_liveAnswer->setStage(factCheckComposition);

        // The provider makes its own requests: the gateway serves the research pass alone.
        QString rendered;
        if (seams.researchEvidence) {
            rendered = co_await seams.researchEvidence(
                *this, context, accountBoundModelGateway(*lease, account, inputs.session), inputs.model);
        } else if (const auto research = std::dynamic_pointer_cast<PromptResearchGateway>(
                       accountBoundModelGateway(*lease, account, inputs.session))) {
            const PromptResearchReport report = co_await research->prepareEvidence(context);
            rendered = PromptResearchGateway::rendered(report, research->session()->evidenceCharacterLimit);
        }
        if (!self)
            co_return;
        if (!rendered.isEmpty())
            checkContext = rendered + u"\n\n"_s + checkContext;
        if (!runIsCurrent()) {
            finishFactCheck(generation);
            co_return;
        }
        outcome = co_await m_dependencies.factCheckProvider(context,
            appstate::FactCheckProviderRequest {
                inputs.transcript, checkContext, lease->accessToken, inputs.guidance, inputs.searchWeb },
            inputs.model);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure && (isCancellation(failure) || context.isCancelled())) {
        // Cancellation is never a failure to report: the check ends as cancelled, quietly.
        if (m_liveAnswer->runGeneration() == generation)
            terminalizeAssistantAnswer(AIExchangeStatus::cancelled, storeClockRef().now());
        finishFactCheck(generation);
        co_return;
    }
    if (failure) {
        const bool stale = m_liveAnswer->runGeneration() != generation
            || !accountOperationContextIsCurrent(account, false) || !stageScopeHolds();
        if (!stale) {
            QString message;
            try {
                std::rethrow_exception(failure);
            } catch (const FactCheckService::Refusal &refusal) {
                message = refusal.userMessage();
            } catch (...) {
                message = factCheckCollaborators.explain ? factCheckCollaborators.explain(*this, failure)
                                                         : appstate::explain(failure);
            }
            qCWarning(Log::general).noquote() << u"event=fact_check_failed"_s;
            factCheckError = message;
            assistantFailure
                = AssistantFailure { message, true, AssistantFailure::RetryRoute::factCheck(inputs.searchWeb) };
            m_liveAnswer->editWorkflowSteps([](QList<WorkflowStep> &steps) {
                const auto step = std::find_if(steps.begin(), steps.end(), [](const WorkflowStep &candidate) {
                    return candidate.label == factCheckComposition && candidate.status == WorkflowStep::Status::running;
                });
                if (step != steps.end()) {
                    step->status = WorkflowStep::Status::failed;
                    step->detail = u"Verification failed"_s;
                }
            });
        }
        finishFactCheck(generation);
        co_return;
    }

    if (outcome && runIsCurrent()) {
        factClaims = outcome->claims;
        if (outcome->claims.isEmpty())
            assistantFailure = AssistantFailure { u"No checkable claims found in this recording."_s, false,
                AssistantFailure::RetryRoute::lastAssistantRun() };
        if (outcome->search)
            factCheckSearch = outcome->search;
        else if (inputs.searchWeb)
            factCheckSearch
                = FactCheckWebSearchOutcome { false, u"No web search ran for this check. Try again in a moment."_s,
                      QList<FactCheckWebSearchOutcome::Source>() };
        else
            factCheckSearch = std::nullopt;
    }
    finishFactCheck(generation);
}

} // namespace velmora

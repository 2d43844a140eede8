// The store's side of a typed question: what the composer reaches of the store, and the fast
// model's assessment of a question, which reads the account, the model lease and the call.

#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "AI/ClarificationService.h"
#include "AppState/Composer/Composer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskGroup.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype askClarificationTranscriptCap = 1500;

const QString askSessionChangedFailure = u"Couldn't ask right now — the account session changed. Try again."_s;

} // namespace

// What the assessment works from, gathered on the main thread before it starts.
struct AppState::ClarificationAssessmentInputs
{
    appstate::AccountOperationContext account;
    QString prompt;
    QList<QByteArray> images;
    QString goal;
    QString transcript;
    QString grounding;
    LLMModel model;
};

appstate::ComposerContext AppState::composerContext()
{
    return appstate::ComposerContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .recording = *m_recording,
        .liveAnswer = *m_liveAnswer,
        .dictation = [this] { return dictation; },
        .transcript = [this] { return transcript.value(); },
        .provisionalLines = [this] { return m_recording->provisionalLines(); },
        .contextFiles = [this] { return m_accountScope->allContextFiles(); },
        .connectors = [this] { return mcp.data(); },
        .reportError = [this](const QString &message) { lastError = message; },
        .showChat = [this] { m_navigation->showChat(); },
        .runAnswer
        = [this](const QString &prompt,
              const QList<QByteArray> &images) { run(prompt, images, std::nullopt, std::nullopt, std::nullopt); },
        .prepareAssessment = [this](const QString &prompt,
                                 const QList<QByteArray> &images) -> std::optional<appstate::ClarificationAssessment> {
            const std::optional<appstate::AccountOperationContext> account
                = m_accountScope->captureOperationContext(true);
            if (!account)
                return std::nullopt;
            ClarificationAssessmentInputs inputs { *account, prompt, images, effectiveCallGoal(),
                promptTranscript(askClarificationTranscriptCap), grounding().cachedGroundingDigest(),
                LLMCatalog::fastAudit(Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults()) };
            // The composer's task runs it; the store closes the composer's tasks before it goes.
            return [this, inputs = std::move(inputs)](
                       TaskContext context) { return runClarificationAssessment(context, inputs); };
        },
        .failAssessment = [this](const QString &prompt,
                              const QList<QByteArray> &images) { failClarificationAssessment(prompt, images); },
        .rebuildPromptWorkflows = [this] { rebuildPromptWorkflows(); },
        .dropPromptWorkflow =
            [this](const QString &id) {
                QHash<QString, PromptWorkflow> workflows = designedPromptWorkflows.value();
                if (workflows.remove(id))
                    designedPromptWorkflows = workflows;
                QHash<QString, QList<WorkflowApp>> sources = promptWorkflowSources.value();
                if (sources.remove(id))
                    promptWorkflowSources = sources;
            },
    };
}

QCoro::Task<std::optional<QList<ClarifyingQuestion>>> AppState::runClarificationAssessment(
    TaskContext context, ClarificationAssessmentInputs inputs)
{
    // No list: the account moved under the assessment (the composer keeps the question for the
    // retry) or it was cancelled (the composer tells these apart by the context).
    if (context.isCancelled() || !m_accountScope->operationContextIsCurrent(inputs.account, true))
        co_return std::nullopt;
    const std::optional<appstate::AccountBoundModelLease> lease
        = co_await captureAccountBoundModelLease(context, inputs.account, std::nullopt);
    if (context.isCancelled() || !lease || !m_accountScope->operationContextIsCurrent(inputs.account, true)
        || !m_accountScope->modelLeaseIsCurrent(*lease))
        co_return std::nullopt;

    const std::shared_ptr<LLMGateway> gateway = accountBoundModelGateway(*lease, inputs.account);
    QList<ClarifyingQuestion> questions;
    try {
        // A model that never answers must not hold the question: past the limit it runs as
        // though nothing was worth asking.
        questions = co_await async::withDeadline(context, storeSleeperRef(), appstate::clarificationAssessmentTimeout,
            [gateway, inputs](TaskContext assessment) {
                return ClarificationService::assess(assessment, inputs.prompt, inputs.goal, inputs.transcript,
                    inputs.grounding, std::nullopt, inputs.model, gateway);
            });
    } catch (const TimeoutError &) {
        qCWarning(Log::general).noquote() << u"event=clarification_assessment_timed_out"_s;
    }
    if (context.isCancelled() || !m_accountScope->operationContextIsCurrent(inputs.account, true)
        || !m_accountScope->modelLeaseIsCurrent(*lease))
        co_return std::nullopt;
    co_return questions;
}

void AppState::failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images)
{
    // The retry repeats this question, under the account as it is now, not an earlier run.
    lastAssistantRun
        = AssistantRunInputs { prompt, images, std::nullopt, std::nullopt, std::nullopt, std::nullopt, currentSessionID,
              m_accountScope->captureOperationContext(false).value_or(appstate::AccountOperationContext {}) };
    assistantFailure
        = AssistantFailure { askSessionChangedFailure, true, AssistantFailure::RetryRoute::lastAssistantRun() };
}

} // namespace velmora

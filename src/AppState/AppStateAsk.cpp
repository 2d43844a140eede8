// A typed question from the composer: it may be held back for clarifying questions (the local
// planner first, then the fast model's assessment) before it goes to the answer run.

#include "AppState.h"
#include "AppState/Grounding/Grounding.h"
#include "AppStateRuns.h"

#include "AI/ClarificationService.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "Models/AI/ClarificationPlanner.h"
#include "Models/MCP/TaskWriteback.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype askClarificationTranscriptCap = 1500;

const QString askImageOnlyPrompt = u"Describe the attached image(s)."_s;
const QString askNoVisionNotice = u"The selected model doesn't support images — sending as text-only."_s;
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

bool AppState::clarificationAllowed() const
{
    return Config::clarifyingQuestionsEnabled(userDefaults())
        && m_recording->status().value().kind != appstate::RecordingStatus::recording && !pendingClarification.value();
}

void AppState::ask(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty() && pendingImages.value().isEmpty())
        return;
    copilotTab = CopilotTab::chat;
    supersedePendingClarification();

    QList<QByteArray> images;
    for (const Attachment &attachment : pendingImages.value())
        images.append(attachment.imageData);
    pendingImages = QList<Attachment>();
    if (!images.isEmpty() && !Config::selectedModel(userDefaults()).supportsVision) {
        lastError = askNoVisionNotice;
        images.clear();
    }

    const QString prompt = trimmed.isEmpty() ? askImageOnlyPrompt : trimmed;
    m_liveAnswer->setSubmittedPromptPreview(prompt);
    if (!clarificationAllowed()) {
        run(prompt, images, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    if (const std::optional<QList<ClarifyingQuestion>> questions = tierZeroClarification(prompt)) {
        pendingClarification = PendingClarification { QUuid::createUuid(), prompt, images, *questions };
        return;
    }
    beginClarificationAssessment(prompt, images);
}

std::optional<QList<ClarifyingQuestion>> AppState::tierZeroClarification(const QString &prompt) const
{
    ClarificationPlanner::Candidates candidates;
    for (const ImportedContextFile &file : allContextFiles())
        candidates.documents.append(file.name);
    if (MCPConnectionManager *manager = mcp.data()) {
        const QSet<QString> muted = Config::mutedConnectedApps(userDefaults());
        for (const MCPServerDescriptor &server : std::as_const(manager->servers)) {
            if (!manager->prefersMCP(server.id) || muted.contains(server.mutedAppID()))
                continue;
            if (connectorTaskTrackerName) {
                if (const std::optional<QString> name = connectorTaskTrackerName(*manager, server))
                    candidates.trackers.append(*name);
            } else if (TaskWriteback::pickCreateTool(manager->toolCache.value(server.id), server.id)) {
                candidates.trackers.append(server.name);
            }
        }
    }
    if (candidates.documents.isEmpty() && candidates.trackers.isEmpty())
        return std::nullopt;
    QList<ClarifyingQuestion> questions = ClarificationPlanner::plan(prompt, candidates);
    if (questions.isEmpty())
        return std::nullopt;
    return questions;
}

void AppState::beginClarificationAssessment(const QString &prompt, const QList<QByteArray> &images)
{
    if (clarifyingTask)
        clarifyingTask->cancel();
    clarifyingTask.reset();
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(true);
    if (!account) {
        // Nothing could start: say so, and keep the question for the retry.
        failClarificationAssessment(prompt, images);
        return;
    }
    clarifying = true;

    ClarificationAssessmentInputs inputs { *account, prompt, images, effectiveCallGoal(),
        promptTranscript(askClarificationTranscriptCap), grounding().cachedGroundingDigest(),
        LLMCatalog::fastAudit(Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults()) };
    QPointer<AppState> self(this);
    appstate::restartRun(
        m_lifetime, clarifyingTask, [self, inputs = std::move(inputs)](TaskContext context) -> QCoro::Task<void> {
            if (self)
                co_await self->runClarificationAssessment(context, inputs);
        });
}

QCoro::Task<void> AppState::runClarificationAssessment(TaskContext context, ClarificationAssessmentInputs inputs)
{
    QPointer<AppState> self(this);
    if (context.isCancelled())
        co_return;
    if (!accountOperationContextIsCurrent(inputs.account, true)) {
        failClarificationAssessment(inputs.prompt, inputs.images);
        co_return;
    }
    const std::optional<appstate::AccountBoundModelLease> lease
        = co_await captureAccountBoundModelLease(context, inputs.account, std::nullopt);
    if (!self || context.isCancelled())
        co_return;
    if (!lease || !accountOperationContextIsCurrent(inputs.account, true) || !accountBoundModelLeaseIsCurrent(*lease)) {
        failClarificationAssessment(inputs.prompt, inputs.images);
        co_return;
    }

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
    if (!self || context.isCancelled())
        co_return;
    if (!accountOperationContextIsCurrent(inputs.account, true) || !accountBoundModelLeaseIsCurrent(*lease)) {
        failClarificationAssessment(inputs.prompt, inputs.images);
        co_return;
    }

    clarifying = false;
    clarifyingTask.reset();
    if (!questions.isEmpty() && m_recording->status().value().kind != appstate::RecordingStatus::recording) {
        pendingClarification = PendingClarification { QUuid::createUuid(), inputs.prompt, inputs.images, questions };
        co_return;
    }
    run(inputs.prompt, inputs.images, std::nullopt, std::nullopt, std::nullopt);
}

void AppState::failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images)
{
    // The retry repeats this question, under the account as it is now, not an earlier run.
    lastAssistantRun = AssistantRunInputs { prompt, images, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        currentSessionID, captureAccountOperationContext(false).value_or(appstate::AccountOperationContext {}) };
    assistantFailure
        = AssistantFailure { askSessionChangedFailure, true, AssistantFailure::RetryRoute::lastAssistantRun() };
    clarifying = false;
    clarifyingTask.reset();
}

void AppState::resolveClarification(const QList<ClarificationAnswer> &answers)
{
    const std::optional<PendingClarification> pending = pendingClarification.value();
    if (!pending)
        return;
    pendingClarification = std::nullopt;
    run(ClarificationService::fold(pending->prompt, pending->questions, answers), pending->images, std::nullopt,
        std::nullopt, std::nullopt);
}

void AppState::skipClarification()
{
    const std::optional<PendingClarification> pending = pendingClarification.value();
    if (!pending)
        return;
    pendingClarification = std::nullopt;
    run(pending->prompt, pending->images, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace velmora

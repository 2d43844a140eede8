// The summary and tasks buttons: one draft as JSON, a check against the whole transcript, at most
// one targeted repair, a local downgrade of what still fails, and the artefact's Markdown with a
// footer that says which of these happened. Every wait is followed by the currency tests, so a
// superseded run or one of another account leaves the store alone.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AI/BundledSkillRouter.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/StructuredButtonService.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateHelpers.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Models/AI/ArtifactValidator.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/PromptSkill.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString buttonDraftStage = u"Draft structured answer"_s;
const QString buttonValidateStage = u"Validate against transcript"_s;
const QString buttonRepairStage = u"Repair validation issues"_s;
const QString buttonLocalAppID = u"local:brindove"_s;

QString buttonPlural(int count, const QString &word)
{
    return QString::number(count) + u' ' + word + (count == 1 ? QString() : u"s"_s);
}

QList<ArtifactValidator::Violation> buttonViolations(const StructuredArtifact &artifact, const QString &transcript)
{
    if (const TasksArtifact *tasks = artifact.tasksArtifact())
        return ArtifactValidator::validate(*tasks, transcript);
    return ArtifactValidator::validate(*artifact.summaryArtifact(), transcript);
}

StructuredArtifact buttonDowngrade(const StructuredArtifact &artifact, const QString &transcript)
{
    if (const TasksArtifact *tasks = artifact.tasksArtifact())
        return StructuredArtifact::tasks(ArtifactValidator::downgrade(*tasks, transcript));
    return StructuredArtifact::summary(ArtifactValidator::downgrade(*artifact.summaryArtifact(), transcript));
}

QString buttonMarkdown(const StructuredArtifact &artifact)
{
    if (const TasksArtifact *tasks = artifact.tasksArtifact())
        return tasks->markdown();
    return artifact.summaryArtifact()->markdown();
}

} // namespace

// Everything the run needs, captured by the entry and never changed afterwards.
struct AppState::StructuredButtonRun
{
    QString promptID;
    StructuredButtonService::Kind kind;
    QString context;
    appstate::AccountOperationContext account;
    QString skillQuery;
    int generation = 0;
    std::optional<QString> themeGuidance;
    std::optional<QString> roleGuidance;
    std::optional<QString> promptSkillGuidance;
    std::optional<PromptWorkflow> designedWorkflow;
    QString groundingQuery;
    QString promptTranscript;
    LLMModel requestModel;
    QString fullTranscript;
    LLMModel auditModel;
    std::shared_ptr<PromptResearchSession> session;
};

QString appstate::validationFooter(bool repaired, int downgraded)
{
    if (downgraded < 1)
        return repaired ? u"\n\n_✓ Validated against the transcript (after one repair pass)._"_s
                        : u"\n\n_✓ Validated against the transcript._"_s;
    return u"\n\n_⚠️ "_s + buttonPlural(downgraded, u"unverifiable detail"_s)
        + u" downgraded (quote dropped / owner flagged) rather than kept unchecked._"_s;
}

void AppState::runStructuredButton(
    const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt)
{
    const std::optional<appstate::AccountOperationContext> account = m_accountScope->captureOperationContext(true);
    if (!account)
        return;
    const QDateTime now = storeClockRef().now();
    supersedeActiveAI(AIExchangeStatus::superseded, now);
    // Kept for the button's own retry route: a failed button run never replays a typed question.
    m_structuredButtons->rememberRun(
        appstate::StructuredButtonRunInputs { promptID, kind, originatingPrompt, currentSessionID, *account });
    const QString prompt
        = originatingPrompt.value_or(u"Produce the "_s + promptID + u" artifact from this conversation."_s);
    const LLMModel requestModel = Config::selectedRequestModel(userDefaults());
    beginAssistantAnswer(prompt, promptID, std::nullopt, QUuid::createUuid(), now,
        requestModel.requestSelectionID.value_or(requestModel.id));
    std::shared_ptr<PromptResearchSession> session = makePromptResearchSession(prompt, promptID);
    resetAnswerSurfaceForRun(session);
    m_liveAnswer->setStage(std::nullopt);

    auto run = std::make_shared<StructuredButtonRun>();
    run->promptID = promptID;
    run->kind = kind;
    run->account = *account;
    run->generation = m_liveAnswer->runGeneration();
    run->groundingQuery = PromptWorkflows::groundingQuery(effectiveCallGoal(), transcriptText());
    const QString query = originatingPrompt.value_or(promptID) + u'\n' + run->groundingQuery;
    run->context = promptContext(query);
    run->skillQuery = m_decisionLedger->bundledSkillQuery(originatingPrompt);
    run->themeGuidance = activeCallTheme(transcript.value()).guidance();
    run->roleGuidance = RoleSkillMatrix::guidance(userRoleID.value(), promptID, userDefaults());
    if (const auto skill = PromptSkills::byID().constFind(promptID); skill != PromptSkills::byID().constEnd())
        run->promptSkillGuidance = skill->guidance;
    run->designedWorkflow = designedWorkflow(promptID);
    run->promptTranscript = promptTranscript(12000);
    run->requestModel = requestModel;
    run->fullTranscript = transcriptText();
    run->auditModel = LLMCatalog::fastAudit(run->requestModel, Config::llmViaBackend(), userDefaults());
    run->session = std::move(session);

    m_grounding->installPromptWorkflowPlan(run->designedWorkflow, buttonDraftStage, buttonValidateStage,
        appstate::WorkflowPlanReview { buttonRepairStage, appstate::workflowAIApp(run->auditModel), std::nullopt },
        std::nullopt);

    QPointer<AppState> self(this);
    m_liveAnswer->startRun(
        [self, run = std::shared_ptr<const StructuredButtonRun>(run)](TaskContext context) -> QCoro::Task<void> {
            // Tasks start from the event loop: the store may be gone by then.
            if (self)
                co_await self->runStructuredButtonTask(context, run);
        });
}

QCoro::Task<void> AppState::runStructuredButtonTask(TaskContext context, std::shared_ptr<const StructuredButtonRun> run)
{
    QPointer<AppState> self(this);
    const StructuredButtonRun &inputs = *run;
    const appstate::AccountOperationContext &account = inputs.account;
    // The connector scope the run was read under: from the context first, then from the manager
    // once grounding is done.
    std::optional<quint64> recordedScope = account.mcpGroundingScope;
    const auto runHolds = [&] {
        return self && m_liveAnswer->runGeneration() == inputs.generation
            && m_accountScope->operationContextIsCurrent(account, false)
            && groundingScopeIsCurrent(account, recordedScope);
    };
    const auto failForAccountChange = [this] {
        m_liveAnswer->setStreaming(false);
        m_liveAnswer->setStage(std::nullopt);
        m_liveAnswer->failWorkflowInFlight(u"the account session changed"_s);
        assistantFailure = AssistantFailure { u"Couldn't run that — your account signed in or out while it started."_s,
            true, AssistantFailure::RetryRoute::structuredButton() };
    };

    QString draftContext = inputs.context;
    appstate::StructuredButtonGrounding grounding;
    std::optional<appstate::AccountBoundModelLease> lease;
    const auto finish = [&] {
        if (!runHolds())
            return;
        if (grounding.ledgerGap
            && (*grounding.ledgerGap == GroundingReadState::notRead
                || *grounding.ledgerGap == GroundingReadState::unavailable))
            m_grounding->appendAnswerSurfaceNote(
                u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions "
                u"were not checked."_s);
        m_grounding->appendAnswerSurfaceNote(
            GroundingSourceDisclosure::answerSurfaceNote(grounding.connectorGaps, grounding.snippets));
        m_grounding->appendAnswerSurfaceNote(
            GoogleLinkedDocuments::Disclosure::answerSurfaceNote(grounding.linkedDocumentGaps));
        m_liveAnswer->setStreaming(false);
        m_liveAnswer->setStage(std::nullopt);
        if (m_recording->status().value().kind != appstate::RecordingStatus::recording)
            m_savedCalls->save(false);
        if (runHolds() && lease)
            m_liveAnswer->scheduleFollowUps(u"Produce the "_s + inputs.promptID + u" artifact."_s, draftContext,
                m_liveAnswer->answer().value().text, std::nullopt, account, *lease, recordedScope);
    };

    // 1. Start.
    if (!self)
        co_return;
    if (!m_accountScope->operationContextIsCurrent(account, false)) {
        m_answerRun->failForAccount(account, AssistantFailure::RetryRoute::structuredButton());
        co_return;
    }
    // 2. Model lease.
    lease = co_await m_modelAccess->captureLease(context, account, std::nullopt);
    if (!self || m_liveAnswer->runGeneration() != inputs.generation)
        co_return;
    if (!lease || !m_accountScope->modelLeaseIsCurrent(*lease)) {
        m_answerRun->failForAccount(account, AssistantFailure::RetryRoute::structuredButton());
        co_return;
    }
    const std::shared_ptr<LLMGateway> gateway = m_modelAccess->gateway(*lease, account, inputs.session);
    const auto leaseHolds = [&] { return self && m_accountScope->modelLeaseIsCurrent(*lease); };

    // 3. Skill guidance, off the main thread.
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
        m_route->activeSessionLanguage().value_or(Config::transcriptionLanguage(userDefaults())));
    std::optional<QString> routedGuidance;
    bool cancelled = false;
    try {
        routedGuidance = co_await BundledSkillGuidanceWorker::shared().guidance(
            context, [promptID = inputs.promptID, query = inputs.skillQuery, language] {
                return BundledSkillRouter::guidance(promptID, query, language);
            });
    } catch (const CancellationError &) {
        cancelled = true;
    }
    // 4. Re-check.
    if (!self)
        co_return;
    if (cancelled || context.isCancelled()) {
        finish();
        co_return;
    }
    if (m_liveAnswer->runGeneration() != inputs.generation)
        co_return;
    if (!m_accountScope->operationContextIsCurrent(account, false) || !leaseHolds()) {
        failForAccountChange();
        co_return;
    }
    // 5. Extra guidance.
    QStringList blocks;
    for (const std::optional<QString> &block :
        { inputs.themeGuidance, inputs.roleGuidance, inputs.promptSkillGuidance, routedGuidance })
        if (block)
            blocks.append(*block);
    const std::optional<QString> extraGuidance
        = blocks.isEmpty() ? std::nullopt : std::optional<QString>(blocks.join(u"\n\n"_s));

    // 6. Grounding, for a designed workflow.
    if (inputs.designedWorkflow && !inputs.groundingQuery.isEmpty()) {
        try {
            if (const appstate::StructuredButtonGroundingSource &source = m_structuredButtons->groundingSource()) {
                grounding = co_await source(context, *this, *inputs.designedWorkflow, inputs.promptID,
                    inputs.groundingQuery, inputs.generation, account, *lease, inputs.context);
            } else {
                grounding = co_await m_grounding->groundRequest(context, *inputs.designedWorkflow, inputs.promptID,
                    inputs.groundingQuery, inputs.context, inputs.generation, account, *lease, inputs.session);
            }
            draftContext = grounding.context;
        } catch (const CancellationError &) {
            cancelled = true;
        }
        if (!self)
            co_return;
    }
    recordedScope = mcp ? std::optional<quint64>(mcp->groundingCacheScope) : std::nullopt;

    // 7. Draft.
    if (cancelled || context.isCancelled()) {
        finish();
        co_return;
    }
    if (!runHolds() || !leaseHolds())
        co_return;
    m_liveAnswer->setStage(buttonDraftStage);
    std::optional<StructuredArtifact> draft;
    std::exception_ptr draftFailure;
    try {
        draft = co_await StructuredButtonService::draft(
            context, inputs.kind, inputs.promptTranscript, draftContext, extraGuidance, gateway, inputs.requestModel);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (...) {
        draftFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (cancelled) {
        finish();
        co_return;
    }
    if (draftFailure) {
        if (!runHolds())
            co_return;
        std::optional<WorkflowStep> failed;
        m_liveAnswer->editWorkflowSteps([&failed](QList<WorkflowStep> &steps) {
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running) {
                    step.status = WorkflowStep::Status::failed;
                    step.detail = u"Step failed; no data was written"_s;
                    failed = step;
                    break;
                }
        });
        if (failed)
            recordCallDiagnostic(u"workflow_step"_s, appstate::diagnosticWorkflowStep(*failed));
        assistantFailure = AssistantFailure { appstate::explain(draftFailure), false,
            AssistantFailure::RetryRoute::structuredButton() };
        finish();
        co_return;
    }

    // 8. Validate.
    if (context.isCancelled()) {
        finish();
        co_return;
    }
    if (!runHolds() || !leaseHolds())
        co_return;
    m_liveAnswer->setStage(buttonValidateStage);
    const QList<ArtifactValidator::Violation> violations = buttonViolations(*draft, inputs.fullTranscript);
    StructuredArtifact published = *draft;
    bool repaired = false;
    int downgraded = 0;
    if (violations.isEmpty()) {
        m_liveAnswer->updateWorkflowStep(
            buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded, u"Draft passed"_s, std::nullopt);
    } else {
        if (context.isCancelled()) {
            finish();
            co_return;
        }
        const QString auditAppID = appstate::workflowAIApp(inputs.auditModel).id;
        m_liveAnswer->updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
            u"Found "_s + buttonPlural(int(violations.size()), u"issue"_s), std::nullopt);
        m_liveAnswer->setStage(buttonRepairStage);
        m_liveAnswer->updateWorkflowStep(auditAppID, buttonRepairStage, WorkflowStep::Status::running,
            u"Requesting a targeted repair"_s, std::nullopt);
        std::optional<StructuredArtifact> repair;
        try {
            repair = co_await StructuredButtonService::repair(
                context, inputs.kind, draft, violations, inputs.fullTranscript, gateway, inputs.auditModel);
        } catch (const CancellationError &) {
            co_return;
        }
        // 9. After the repair: cancellation from here on ends silently.
        if (!self || context.isCancelled() || !runHolds() || !leaseHolds())
            co_return;
        if (!repair) {
            m_liveAnswer->updateWorkflowStep(auditAppID, buttonRepairStage, WorkflowStep::Status::failed,
                u"No usable repair; applying safe local downgrade"_s, std::nullopt);
            published = buttonDowngrade(*draft, inputs.fullTranscript);
            downgraded = int(violations.size());
        } else {
            repaired = true;
            const QList<ArtifactValidator::Violation> remaining = buttonViolations(*repair, inputs.fullTranscript);
            m_liveAnswer->updateWorkflowStep(
                auditAppID, buttonRepairStage, WorkflowStep::Status::succeeded, u"Repair returned"_s, std::nullopt);
            if (remaining.isEmpty()) {
                m_liveAnswer->updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
                    u"Draft and repaired result passed"_s, std::nullopt);
                published = *repair;
            } else {
                published = buttonDowngrade(*repair, inputs.fullTranscript);
                downgraded = int(remaining.size());
            }
        }
        if (downgraded > 0)
            m_liveAnswer->updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
                u"Rechecked; "_s + buttonPlural(downgraded, u"unsafe detail"_s) + u" downgraded"_s, std::nullopt);
    }

    // 10. Publish.
    m_structuredButtons->publishArtifact(published);
    if (const SummaryArtifact *summary = published.summaryArtifact();
        summary && summary->openQuestions && !summary->openQuestions->isEmpty())
        sessionOpenQuestions = QStringList(*summary->openQuestions);
    m_liveAnswer->setText(buttonMarkdown(published) + appstate::validationFooter(repaired, downgraded));
    finish();
}

std::unique_ptr<appstate::StructuredButtons> AppState::makeStructuredButtons()
{
    return std::make_unique<appstate::StructuredButtons>(appstate::StructuredButtonsContext {
        .run =
            [this](const QString &promptID, StructuredButtonService::Kind kind,
                const std::optional<QString> &originatingPrompt) {
                runStructuredButton(promptID, kind, originatingPrompt);
            },
        .inputsAreCurrent =
            [this](const appstate::StructuredButtonRunInputs &inputs) {
                return inputs.callID == currentSessionID
                    && m_accountScope->operationContextIsCurrent(inputs.account, false);
            },
        .clearFailure = [this] { assistantFailure = std::nullopt; },
    });
}

bool AppState::groundingScopeIsCurrent(
    const appstate::AccountOperationContext &context, const std::optional<quint64> &recordedScope) const
{
    if (!context.tracksMCP)
        return true;
    if (mcp)
        return recordedScope && *recordedScope == mcp->groundingCacheScope;
    return !recordedScope;
}

} // namespace velmora

// The summary and tasks buttons: one draft as JSON, a check against the whole transcript, at most
// one targeted repair, a local downgrade of what still fails, and the artefact's Markdown with a
// footer that says which of these happened. Every wait is followed by the currency tests, so a
// superseded run or one of another account leaves the store alone.

#include "StructuredButtons.h"

#include "AI/BundledSkillRouter.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/StructuredButtonService.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/ArtifactValidator.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/PromptSkill.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// The stage names go into the installed plan and later into setStage and updateWorkflowStep.
// Sharing one constant for each keeps the progress updates and the plan on the same spelling.
const QString buttonDraftStage = u"Draft structured answer"_s;
const QString buttonValidateStage = u"Validate against transcript"_s;
const QString buttonRepairStage = u"Repair validation issues"_s;
const QString buttonLocalAppID = u"local:brindove"_s;

// Adds a plain "s" for every count except 1, so (1, "issue") gives "1 issue", while (3, "issue")
// and (0, "issue") give "3 issues" and "0 issues". A word with an irregular plural would come out
// wrong.
QString buttonPlural(int count, const QString &word)
{
    return QString::number(count) + u' ' + word + (count == 1 ? QString() : u"s"_s);
}

QList<ArtifactValidator::Violation> buttonViolations(const StructuredArtifact &artifact, const QString &transcript)
{
    if (const TasksArtifact *tasks = artifact.tasksArtifact())
        return ArtifactValidator::validate(*tasks, transcript);
    // An artifact without tasks is taken to hold a summary, and the pointer is dereferenced on
    // that basis. A third kind of artifact would need its own branch here, in buttonDowngrade and
    // in buttonMarkdown.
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

// What run() reads from the store at the moment of the press. runTask gets it as const and works
// from it across its waits, so a setting, transcript or role that changes midway can't mix into
// the same answer.
struct StructuredButtons::Run
{
    QString promptID;
    StructuredButtonService::Kind kind;
    QString context;
    AccountOperationContext account;
    QString skillQuery;
    // The live answer's run number at the start. Once live.runGeneration() differs from it,
    // runTask treats itself as superseded.
    int generation = 0;
    std::optional<QString> themeGuidance;
    std::optional<QString> roleGuidance;
    std::optional<QString> promptSkillGuidance;
    std::optional<PromptWorkflow> designedWorkflow;
    QString groundingQuery;
    QString promptTranscript;
    LLMModel requestModel;
    // Validation, repair and downgrade read this text, while the draft is written from
    // promptTranscript. Both are taken in the same run() call.
    QString fullTranscript;
    // Used for the repair request only; the draft goes to requestModel.
    LLMModel auditModel;
    std::shared_ptr<PromptResearchSession> session;
};

StructuredButtons::StructuredButtons(StructuredButtonsContext context)
    : m_context(std::move(context))
{ }

StructuredButtons::~StructuredButtons() = default;

// Repeats the last button run with the same prompt, kind and originating text. It returns false
// and changes nothing when there was no run, when the store has moved to another call, or when the
// account of that run is no longer current.
bool StructuredButtons::retry()
{
    if (!m_lastRun || m_lastRun->callID != m_context.callID()
        || !m_context.access.accountIsCurrent(m_lastRun->account, false))
        return false;
    // Copied because run() takes its arguments by reference and assigns m_lastRun anew; passing
    // the member's own fields would let that assignment overwrite them while in use.
    const StructuredButtonRunInputs inputs = *m_lastRun;
    m_context.setFailure(std::nullopt);
    run(inputs.promptID, inputs.kind, inputs.originatingPrompt);
    return true;
}

void StructuredButtons::clearArtifact()
{
    publish(m_artifact, std::nullopt);
}

// Any downgrade decides the wording, whatever the repair did: (false, 0) says validated, (true, 0)
// adds "after one repair pass", and both (true, 2) and (false, 2) report "2 unverifiable details
// downgraded".
QString validationFooter(bool repaired, int downgraded)
{
    if (downgraded < 1)
        return repaired ? u"\n\n_✓ Validated against the transcript (after one repair pass)._"_s
                        : u"\n\n_✓ Validated against the transcript._"_s;
    return u"\n\n_⚠️ "_s + buttonPlural(downgraded, u"unverifiable detail"_s)
        + u" downgraded (quote dropped / owner flagged) rather than kept unchecked._"_s;
}

// Does the synchronous half of a button press: it retires the active AI run, opens the new answer,
// gathers the inputs and hands them to runTask. Without an account it returns before touching
// anything, so the answer on screen and the retry inputs stay as they were.
void StructuredButtons::run(
    const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt)
{
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(true);
    if (!account)
        return;
    const QDateTime now = m_context.clock.now();
    // Held from before the earlier run is superseded until startRun takes it over at the end.
    LocalServerTurns::UserTurn turn = LiveAnswer::holdUserTurn();
    m_context.supersedeActiveAI(AIExchangeStatus::superseded, now);
    // Kept for the button's own retry route: a failed button run never replays a typed question.
    m_lastRun = StructuredButtonRunInputs { promptID, kind, originatingPrompt, m_context.callID(), *account };
    // Without an originating prompt, the promptID forms the question: "tasks" gives "Produce the
    // tasks artifact from this conversation."
    const QString prompt
        = originatingPrompt.value_or(u"Produce the "_s + promptID + u" artifact from this conversation."_s);
    const LLMModel requestModel = Config::selectedRequestModel(m_context.defaults);
    m_context.beginAnswer(
        prompt, promptID, QUuid::createUuid(), now, requestModel.requestSelectionID.value_or(requestModel.id));
    std::shared_ptr<PromptResearchSession> session = m_context.research.makePromptResearchSession(prompt, promptID);
    m_context.resetAnswerSurface(session);
    LiveAnswer &live = m_context.liveAnswer;
    live.setStage(std::nullopt);

    auto run = std::make_shared<Run>();
    run->promptID = promptID;
    run->kind = kind;
    run->account = *account;
    // Read after the superseding, beginAnswer and surface reset above, so a change of the number
    // made by any of them is already counted and doesn't make this run look stale.
    run->generation = live.runGeneration();
    run->groundingQuery = PromptWorkflows::groundingQuery(m_context.callGoal(), m_context.transcriptText());
    // Joins what was asked and the grounding query with a line break. With no originating prompt,
    // the promptID "tasks" and the query "budget" give "tasks", then "budget" on the next line.
    const QString query = originatingPrompt.value_or(promptID) + u'\n' + run->groundingQuery;
    run->context = m_context.research.promptContext(query);
    run->skillQuery = m_context.decisionLedger.bundledSkillQuery(originatingPrompt);
    run->themeGuidance = m_context.themeGuidance();
    run->roleGuidance = RoleSkillMatrix::guidance(m_context.userRoleID(), promptID, m_context.defaults);
    if (const auto skill = PromptSkills::byID().constFind(promptID); skill != PromptSkills::byID().constEnd())
        run->promptSkillGuidance = skill->guidance;
    run->designedWorkflow = m_context.research.designedWorkflow(promptID);
    run->promptTranscript = m_context.promptTranscript(12000);
    run->requestModel = requestModel;
    run->fullTranscript = m_context.transcriptText();
    run->auditModel = LLMCatalog::fastAudit(run->requestModel, Config::llmViaBackend(), m_context.defaults);
    run->session = std::move(session);

    // The repair step is registered under workflowAIApp(auditModel), and runTask derives the ID
    // for its repair updates from that same model. Changing one without the other would leave the
    // updates naming a different app from the plan.
    m_context.grounding.installPromptWorkflowPlan(run->designedWorkflow, buttonDraftStage, buttonValidateStage,
        WorkflowPlanReview { buttonRepairStage, workflowAIApp(run->auditModel), std::nullopt }, std::nullopt);

    // The raw `this` is used only after the weak pointer to m_alive has been tested.
    live.startRun(
        [alive = std::weak_ptr<const bool>(m_alive), this, run = std::shared_ptr<const Run>(run)](
            TaskContext context) -> QCoro::Task<void> {
            // Tasks start from the event loop: the area may be gone by then.
            if (!alive.expired())
                co_await runTask(context, run);
        },
        std::move(turn));
}

// Takes both arguments by value, so the coroutine frame keeps the inputs alive across the waits
// and the references below stay valid. A superseded run returns silently, cancellation before the
// repair goes through finish(), and a failed draft or a changed account also sets a failure for
// the user.
QCoro::Task<void> StructuredButtons::runTask(TaskContext context, std::shared_ptr<const Run> run)
{
    // Whether the area still stands after a wait.
    const auto areaStands = [alive = std::weak_ptr<const bool>(m_alive)] { return !alive.expired(); };
    const Run &inputs = *run;
    const AccountOperationContext &account = inputs.account;
    LiveAnswer &live = m_context.liveAnswer;
    const AccountModelAccess &access = m_context.access;
    // The connector scope the run was read under: from the context first, then from the manager
    // once grounding is done.
    std::optional<quint64> recordedScope = account.mcpGroundingScope;
    // areaStands comes first because the remaining tests reach through members of the area.
    // recordedScope is captured by reference, so the value assigned after grounding is the one
    // later calls compare.
    const auto runHolds = [&] {
        return areaStands() && live.runGeneration() == inputs.generation && access.accountIsCurrent(account, false)
            && m_context.grounding.scopeIsCurrent(account, recordedScope);
    };
    // For a run that is still the newest but has lost its account or lease. Returning silently
    // there would leave the answer shown as streaming with a step in flight.
    const auto failForAccountChange = [this, &live] {
        live.setStreaming(false);
        live.setStage(std::nullopt);
        live.failWorkflowInFlight(u"the account session changed"_s);
        m_context.setFailure(
            AssistantFailure { u"Couldn't run that — your account signed in or out while it started."_s, true,
                AssistantFailure::RetryRoute::structuredButton() });
    };

    QString draftContext = inputs.context;
    StructuredButtonGrounding grounding;
    std::optional<AccountBoundModelLease> lease;
    // Closes the run on success, on a failed draft and on cancellation before the repair. It
    // captures by reference and so sees the state at the time of the call: before grounding has
    // returned, the gaps are still the default ones and draftContext is the original context.
    const auto finish = [&] {
        if (!runHolds())
            return;
        if (grounding.ledgerGap
            && (*grounding.ledgerGap == GroundingReadState::notRead
                || *grounding.ledgerGap == GroundingReadState::unavailable))
            m_context.grounding.appendAnswerSurfaceNote(
                u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions "
                u"were not checked."_s);
        m_context.grounding.appendAnswerSurfaceNote(
            GroundingSourceDisclosure::answerSurfaceNote(grounding.connectorGaps, grounding.snippets));
        m_context.grounding.appendAnswerSurfaceNote(
            GoogleLinkedDocuments::Disclosure::answerSurfaceNote(grounding.linkedDocumentGaps));
        live.setStreaming(false);
        live.setStage(std::nullopt);
        // While a recording is in progress the call isn't saved from here.
        if (m_context.recording.status().value().kind != RecordingStatus::recording)
            m_context.saveCall();
        // Tested again because the notes, stage changes and save above run store code that may
        // have altered the run's standing. Follow-ups also need a lease, which is absent if the
        // run ended before one was granted.
        if (runHolds() && lease)
            live.scheduleFollowUps(u"Produce the "_s + inputs.promptID + u" artifact."_s, draftContext,
                live.answer().value().text, std::nullopt, account, *lease, recordedScope);
    };

    // 1. Start.
    if (!areaStands())
        co_return;
    // The task starts later than the press, so the account captured in run() may already have been
    // replaced.
    if (!access.accountIsCurrent(account, false)) {
        m_context.failForAccount(account);
        co_return;
    }
    // 2. Model lease.
    lease = co_await access.captureLease(context, account);
    // Being superseded is tested before the lease, so an older run whose lease also failed doesn't
    // put an account failure over the newer answer.
    if (!areaStands() || live.runGeneration() != inputs.generation)
        co_return;
    if (!lease || !access.leaseIsCurrent(*lease)) {
        m_context.failForAccount(account);
        co_return;
    }
    const std::shared_ptr<LLMGateway> gateway = m_context.researchGateway(*lease, account, inputs.session);
    // Dereferences the lease, so it may be called only after the test above has shown that there
    // is one.
    const auto leaseHolds = [&] { return areaStands() && access.leaseIsCurrent(*lease); };

    // 3. Skill guidance, off the main thread.
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
        m_context.route.activeSessionLanguage().value_or(Config::transcriptionLanguage(m_context.defaults)));
    std::optional<QString> routedGuidance;
    bool cancelled = false;
    try {
        // The job captures its prompt ID, query and language by value and reads nothing from the
        // store, since it runs on another thread.
        routedGuidance = co_await BundledSkillGuidanceWorker::shared().guidance(
            context, [promptID = inputs.promptID, query = inputs.skillQuery, language] {
                return BundledSkillRouter::guidance(promptID, query, language);
            });
    } catch (const CancellationError &) {
        // Only a flag is set here, so the test that the area still stands comes before any
        // cleanup. The grounding and draft steps reuse the same flag.
        cancelled = true;
    }
    // 4. Re-check.
    if (!areaStands())
        co_return;
    if (cancelled || context.isCancelled()) {
        finish();
        co_return;
    }
    if (live.runGeneration() != inputs.generation)
        co_return;
    if (!access.accountIsCurrent(account, false) || !leaseHolds()) {
        failForAccountChange();
        co_return;
    }
    // 5. Extra guidance.
    QStringList blocks;
    // The order is fixed: theme, role, prompt skill, routed skill. Absent blocks are skipped, so
    // role and routed guidance alone become two paragraphs with one blank line between them; with
    // no block at all the draft gets nullopt rather than an empty string.
    for (const std::optional<QString> &block :
        { inputs.themeGuidance, inputs.roleGuidance, inputs.promptSkillGuidance, routedGuidance })
        if (block)
            blocks.append(*block);
    const std::optional<QString> extraGuidance
        = blocks.isEmpty() ? std::nullopt : std::optional<QString>(blocks.join(u"\n\n"_s));

    // 6. Grounding, for a designed workflow.
    if (inputs.designedWorkflow && !inputs.groundingQuery.isEmpty()) {
        try {
            // A source set on the area replaces groundRequest entirely. It receives the same
            // request but not the research session.
            if (const StructuredButtonGroundingSource &source = m_groundingSource) {
                grounding = co_await source(context, *inputs.designedWorkflow, inputs.promptID, inputs.groundingQuery,
                    inputs.generation, account, *lease, inputs.context);
            } else {
                grounding
                    = co_await m_context.grounding.groundRequest(context, *inputs.designedWorkflow, inputs.promptID,
                        inputs.groundingQuery, inputs.context, inputs.generation, account, *lease, inputs.session);
            }
            draftContext = grounding.context;
        } catch (const CancellationError &) {
            cancelled = true;
        }
        if (!areaStands())
            co_return;
    }
    MCPConnectionManager *const manager = m_context.connectorManager();
    // Taken before the cancellation test so that finish() also compares against the scope as it
    // stands after grounding. Without a manager there is no scope to record.
    recordedScope = manager ? std::optional<quint64>(manager->groundingCacheScope()) : std::nullopt;

    // 7. Draft.
    if (cancelled || context.isCancelled()) {
        finish();
        co_return;
    }
    if (!runHolds() || !leaseHolds())
        co_return;
    live.setStage(buttonDraftStage);
    std::optional<StructuredArtifact> draft;
    std::exception_ptr draftFailure;
    try {
        draft = co_await StructuredButtonService::draft(
            context, inputs.kind, inputs.promptTranscript, draftContext, extraGuidance, gateway, inputs.requestModel);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (...) {
        // The exception is kept and handled below, once the area is known to stand, because
        // explaining it and marking the step both need the store.
        draftFailure = std::current_exception();
    }
    if (!areaStands())
        co_return;
    if (cancelled) {
        finish();
        co_return;
    }
    if (draftFailure) {
        if (!runHolds())
            co_return;
        std::optional<WorkflowStep> failed;
        // Marks only the first running step as failed and copies it out, so the diagnostic is sent
        // after the edit is over. If no step was running, no diagnostic is sent.
        live.editWorkflowSteps([&failed](QList<WorkflowStep> &steps) {
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running) {
                    step.status = WorkflowStep::Status::failed;
                    step.detail = u"Step failed; no data was written"_s;
                    failed = step;
                    break;
                }
        });
        if (failed)
            m_context.diagnostic(u"workflow_step"_s, diagnosticWorkflowStep(*failed));
        // Set before finish(), which then ends the streaming state and, outside a recording, saves
        // the call.
        m_context.setFailure(
            AssistantFailure { explain(draftFailure), false, AssistantFailure::RetryRoute::structuredButton() });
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
    live.setStage(buttonValidateStage);
    const QList<ArtifactValidator::Violation> violations = buttonViolations(*draft, inputs.fullTranscript);
    // Starts as the draft, which goes out unchanged when there are no violations. For a draft with
    // 3 violations, no repair gives downgraded = 3, a repair that leaves 1 gives repaired = true
    // and downgraded = 1, and a clean repair gives downgraded = 0.
    StructuredArtifact published = *draft;
    bool repaired = false;
    int downgraded = 0;
    if (violations.isEmpty()) {
        live.updateWorkflowStep(
            buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded, u"Draft passed"_s, std::nullopt);
    } else {
        if (context.isCancelled()) {
            finish();
            co_return;
        }
        const QString auditAppID = workflowAIApp(inputs.auditModel).id;
        // The step counts as succeeded even with issues found: the status says that the check ran,
        // and the detail carries its result.
        live.updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
            u"Found "_s + buttonPlural(int(violations.size()), u"issue"_s), std::nullopt);
        live.setStage(buttonRepairStage);
        live.updateWorkflowStep(auditAppID, buttonRepairStage, WorkflowStep::Status::running,
            u"Requesting a targeted repair"_s, std::nullopt);
        std::optional<StructuredArtifact> repair;
        try {
            repair = co_await StructuredButtonService::repair(
                context, inputs.kind, draft, violations, inputs.fullTranscript, gateway, inputs.auditModel);
        } catch (const CancellationError &) {
            co_return;
        }
        // 9. After the repair: cancellation from here on ends silently.
        if (!areaStands() || context.isCancelled() || !runHolds() || !leaseHolds())
            co_return;
        if (!repair) {
            live.updateWorkflowStep(auditAppID, buttonRepairStage, WorkflowStep::Status::failed,
                u"No usable repair; applying safe local downgrade"_s, std::nullopt);
            // With no repair to work on, the draft itself is downgraded, and the count is that of
            // the draft's violations.
            published = buttonDowngrade(*draft, inputs.fullTranscript);
            downgraded = int(violations.size());
        } else {
            repaired = true;
            // The repair is checked by the same rules and against the same transcript as the
            // draft, since a model's correction can still contain unsupported details.
            const QList<ArtifactValidator::Violation> remaining = buttonViolations(*repair, inputs.fullTranscript);
            live.updateWorkflowStep(
                auditAppID, buttonRepairStage, WorkflowStep::Status::succeeded, u"Repair returned"_s, std::nullopt);
            if (remaining.isEmpty()) {
                live.updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
                    u"Draft and repaired result passed"_s, std::nullopt);
                published = *repair;
            } else {
                // Downgrades the repaired artifact, not the draft, so the corrections that did
                // pass are kept. There is no second repair request.
                published = buttonDowngrade(*repair, inputs.fullTranscript);
                downgraded = int(remaining.size());
            }
        }
        // Replaces the earlier "Found … issues" detail on the validation step, for both the
        // missing repair and the partly successful one.
        if (downgraded > 0)
            live.updateWorkflowStep(buttonLocalAppID, buttonValidateStage, WorkflowStep::Status::succeeded,
                u"Rechecked; "_s + buttonPlural(downgraded, u"unsafe detail"_s) + u" downgraded"_s, std::nullopt);
    }

    // 10. Publish.
    publish(m_artifact, published);
    // Only a summary with at least one open question updates the store's list. A tasks artifact,
    // or a summary whose list is absent or empty, leaves it as it was.
    if (const SummaryArtifact *summary = published.summaryArtifact();
        summary && summary->openQuestions && !summary->openQuestions->isEmpty())
        m_context.setOpenQuestions(QStringList(*summary->openQuestions));
    // Must come before finish(), which may save the call and passes the answer's text to the
    // follow-ups.
    live.setText(buttonMarkdown(published) + validationFooter(repaired, downgraded));
    finish();
}

} // namespace velmora::appstate

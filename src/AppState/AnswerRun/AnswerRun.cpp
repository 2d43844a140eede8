// One assistant answer about the running call. The synchronous start resets the answer and takes a
// snapshot of everything the prompt needs; the answer task binds the request to the account,
// grounds it, routes skill guidance off the main thread, streams the answer through the
// account-bound gateway (with the research pass when a session is bound) and finishes it. After
// every wait the task re-checks that its answer, account and connector scope are still current,
// and drops its result silently when they are not.

#include "AnswerRun.h"

#include "AI/BundledSkillRouter.h"
#include "AI/LLMGateway.h"
#include "AI/ModelPromptStyle.h"
#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/ProviderFailover.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/SystemInstructions.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Net/LLMError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Used by the draft and the audit request alike, and also subtracted when the transcript's share
// of the window is worked out, so raising it leaves less room for the transcript.
constexpr int answerRunMaxOutputTokens = 8000;
// Names both the step in the installed workflow plan and the live stage set just before streaming;
// the two uses share one constant so that they cannot drift apart.
const QString answerRunComposeStage = u"Compose the answer"_s;
const QString answerRunAuditStage = u"Audit against transcript"_s;

// Appended to the user's prompt after a blank line by applyingSocraticMode, so it travels in the
// user text and not in the system text.
const QString socraticInstruction
    = u"Answer with questions rather than conclusions. Ask at most three, each one aimed at a different thing: the premise the question rests on, an alternative that has not been considered, and what evidence would settle it. Do not state the answer, and do not hint at it while pretending to ask. If the question is a matter of fact with one correct answer, say so in one line and answer it — the interviewer's posture is for judgement calls, not for lookups."_s;

// Rough size for the diagnostics: one token per four characters, rounded up. 4001 characters give
// (4001 + 3) / 4 = 1001, a single character gives 1, and empty texts give 0. No limit is enforced
// with it.
int answerRunEstimatedTokens(const QString &system, const QString &user)
{
    const qsizetype n = text::characterCount(system) + text::characterCount(user);
    return n >= 1 ? int((n + 3) / 4) : 0;
}

// Label for the diagnostics. The backend setting is tested first, so it wins over an ensemble
// build; the build value is lowercased before the comparison, so its case does not matter.
QString answerRunGatewayLabel()
{
    if (Config::llmViaBackend())
        return u"managed_backend"_s;
    // Reached when the backend is not in use; a gateway value other than ensemble falls through to
    // the direct label.
    if (Config::Environment::current().build.llmGateway.toLower() == u"ensemble"_s)
        return u"ensemble"_s;
    return u"direct"_s;
}

} // namespace

// The run's snapshot, taken at the start and never read from the store again, and what the
// task notes about the connector manager and the grounding reads on its way.
struct AnswerRun::Snapshot
{
    AccountOperationContext account;
    // The live answer's run number at the start. A different number later means another answer has
    // taken over, and isCurrent then turns this run away.
    int generation = 0;
    // The prompt as sent, with the Socratic instruction when it applies; the saved retry inputs
    // keep the prompt without it.
    QString requestPrompt;
    LLMModel requestModel;
    // The selected model's window as far as it is known; the request model carries none.
    std::optional<qint64> contextTokens;
    // Set when the run has a prompt ID and designedWorkflow yields a plan for it. Without it there
    // is neither grounding nor an audit pass.
    std::optional<PromptWorkflow> workflow;
    QList<TranscriptEntry> transcript;
    // Passed into grounding as its starting material, or used unchanged as the additional context
    // when nothing is grounded.
    QString promptContext;
    std::optional<QString> themeGuidance;
    std::optional<QString> rolePreamble;
    QString skillQuery;
    std::optional<QString> modelStyle;
    QString groundingQuery;
    QString digest;
    // The model for the second pass, which runs when the workflow has a refine text.
    LLMModel auditModel;
    QList<QByteArray> images;
    std::optional<QString> skill;
    std::optional<QString> promptID;
    std::shared_ptr<PromptResearchSession> session;

    // Filled in by the task before the prompt is built; finish reads its gaps again for the notes
    // under the answer.
    AnswerGrounding grounding;
    // False until grounding is over. While it is false, the two connector fields below hold no
    // reading and isCurrent ignores them.
    bool connectorNoted = false;
    bool connectorManagerPresent = false;
    // The manager's grounding scope as noted after grounding; empty when there was no manager.
    // Follow-ups receive it too.
    std::optional<quint64> connectorGroundingScope;
};

// m_alive holds a pointer to this area behind a shared pointer. The usage callback keeps a weak
// pointer to it, so a report that arrives after the area is destroyed finds nothing to call into.
AnswerRun::AnswerRun(AnswerRunContext context)
    : m_context(std::move(context))
    , m_alive(std::make_shared<AnswerRun *const>(this))
{ }

AnswerRun::~AnswerRun() = default;

// Entry point for a fresh question and for a retry. It ensures that there is a research session,
// unless makeResearchSession gives none, and passes everything on to runWithResearch.
void AnswerRun::run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
    const std::optional<QString> &promptID, const std::optional<QString> &echo,
    std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff)
{
    // A handoff belongs to the call whose card it came from. One from another call is dropped
    // before any state changes, so the current answer stays as it is.
    if (handoff && handoff->callID != m_context.callID)
        return;
    if (!session)
        session = m_context.makeResearchSession(prompt, promptID, handoff);
    runWithResearch(prompt, images, skillID, promptID, echo, std::move(session), handoff);
}

// Decides whether this question gets a Socratic reply, and updates the mode's counters as it does,
// so it must run once per started answer. Prompts with an ID are left alone. With no recording and
// two exchanges counted, the next question makes it three and carries the instruction; the one
// after finds 3 >= 3 and is answered directly with a notice.
QString AnswerRun::applyingSocraticMode(const QString &prompt, const std::optional<QString> &promptID)
{
    const AppStateAssistantState &assistant = m_context.assistant;
    if (!assistant.socraticModeEnabled.value() || promptID)
        return prompt;
    // Breaking out lasts for one question: the flag is cleared here and the exchange count is not
    // touched.
    if (assistant.socraticBrokenOut.value()) {
        m_context.setSocraticBrokenOut(false);
        return prompt;
    }
    // During a recording one Socratic exchange is allowed, otherwise three.
    const int limit = m_context.recording.status().value().kind == RecordingStatus::recording ? 1 : 3;
    if (assistant.socraticExchanges.value() >= limit) {
        m_context.setSocraticNotice(u"Socratic mode has asked as much as it will — here is the direct answer."_s);
        return prompt;
    }
    m_context.setSocraticExchanges(assistant.socraticExchanges.value() + 1);
    // Removes the notice left by an earlier question that had reached the limit.
    m_context.setSocraticNotice(std::nullopt);
    return prompt + u"\n\n"_s + socraticInstruction;
}

// Builds the snapshot and starts the task without waiting for anything. The order matters: account
// first, then the retry inputs, then the new answer and its generation, then the prompt material,
// and the task last, because it reads the finished snapshot.
void AnswerRun::runWithResearch(const QString &prompt, const QList<QByteArray> &images,
    const std::optional<QString> &skillID, const std::optional<QString> &promptID, const std::optional<QString> &echo,
    std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff)
{
    // Without an account context nothing can be bound to an account, so the method stops before
    // the running answer is superseded.
    const std::optional<AccountOperationContext> account = m_context.accountScope.captureOperationContext(true);
    if (!account) {
        // Kept all the same, so that the retry offered repeats this question and not the last one.
        m_context.setLastRun(AppStateAssistantState::AssistantRunInputs { prompt, images, skillID, promptID, echo,
            handoff, m_context.callID,
            m_context.accountScope.captureOperationContext(false).value_or(AccountOperationContext {}) });
        // The failure offers a retry through the inputs just saved. retryFailure still checks that
        // the saved account is current before it repeats them.
        m_context.setFailure(AssistantFailure { u"Couldn't ask right now — the account session is busy. Try again."_s,
            true, AssistantFailure::RetryRoute::lastAssistantRun() });
        return;
    }
    // Keeps the prompt as the user gave it, before the Socratic step, so that a retry goes through
    // that decision again instead of adding the instruction twice.
    m_context.setLastRun(AppStateAssistantState::AssistantRunInputs {
        prompt, images, skillID, promptID, echo, handoff, m_context.callID, *account });
    // An old failure must not outlive the start: streamingChanged ends an answer as failed while
    // one is set.
    m_context.setFailure(std::nullopt);
    // Read once, so the end of the old answer and the start of the new one carry the same time.
    const QDateTime promptedAt = m_context.clock.now();

    // Shared with the task's lambda and the lambdas it creates, so the snapshot outlives this
    // method.
    auto run = std::make_shared<Snapshot>();
    run->account = *account;
    run->requestPrompt = applyingSocraticMode(prompt, promptID);
    run->requestModel = Config::selectedRequestModel(m_context.defaults);
    // Taken from the selected model, since the request model has no window size; it later bounds
    // the transcript.
    run->contextTokens = SystemInstructions::budgetContextTokens(Config::selectedModel(m_context.defaults));
    const QString selectionID = run->requestModel.requestSelectionID.value_or(run->requestModel.id);

    // Held from before the old answer is superseded until startRun takes it over, so the turn is
    // not given up between the two answers.
    LocalServerTurns::UserTurn turn = LiveAnswer::holdUserTurn();
    m_context.supersedeActiveAI(AIExchangeStatus::superseded, promptedAt);
    m_context.beginAnswer(prompt, promptID.value_or(u"freeform"_s), echo, QUuid::createUuid(), promptedAt, selectionID);
    // Read after the old answer is superseded and the new one begun, so that it is the number
    // belonging to this answer. An earlier reading could make the task take itself for an outdated
    // one.
    run->generation = m_context.liveAnswer.runGeneration();
    if (promptID)
        run->workflow = m_context.designedWorkflow(*promptID);

    // The session is passed as a copy here and moved into the snapshot further down; moving it
    // first would hand an empty pointer to the reset.
    m_context.resetAnswerSurface(session);
    m_context.liveAnswer.setStage(std::nullopt);

    const QString goal = m_context.assistant.effectiveCallGoal();
    run->transcript = m_context.transcript.value();
    // The context is chosen by the prompt and the call goal together, so material relevant to the
    // goal can be found even when the question is short.
    run->promptContext = m_context.promptContext(run->requestPrompt + u"\n"_s + goal);
    run->themeGuidance = m_context.assistant.activeCallTheme(m_context.transcript.value()).guidance();
    run->rolePreamble = RoleSkillMatrix::guidance(m_context.assistant.userRoleID.value(), promptID, m_context.defaults);
    // The prompt ID leads the skill query when there is one: an ID of "recap" and a prompt of "Sum
    // up" give "recap Sum up".
    const QString skillExtra = promptID ? *promptID + u" "_s + run->requestPrompt : run->requestPrompt;
    run->skillQuery = m_collaborators.skillQuery ? m_collaborators.skillQuery(skillExtra)
                                                 : m_context.decisionLedger.bundledSkillQuery(skillExtra);
    run->modelStyle = ModelPromptStyle::guidance(run->requestModel);
    run->groundingQuery = PromptWorkflows::groundingQuery(goal, m_context.transcriptText());
    run->digest = m_context.assistant.callDigest;
    // The audit model is derived from the request model. The next two lines drop its window size
    // and make its selection ID its own ID, so the audit does not go out under the selection of
    // the draft.
    run->auditModel = LLMCatalog::fastAudit(run->requestModel, Config::llmViaBackend(), m_context.defaults);
    run->auditModel.contextTokens = std::nullopt;
    run->auditModel.requestSelectionID = run->auditModel.id;
    run->images = images;
    run->skill = skillID;
    run->promptID = promptID;
    run->session = std::move(session);

    // The plan shows an audit step under the same condition that later runs the audit, a workflow
    // with a refine text. Changing one without the other would leave a step that never runs or a
    // pass without a step.
    std::optional<std::pair<QString, WorkflowApp>> aiReview;
    if (run->workflow && run->workflow->refine)
        aiReview = std::pair { answerRunAuditStage, workflowAIApp(run->auditModel) };
    // A collaborator, where set, stands in for the store's own area; the same pattern recurs below
    // for grounding, notes, explanations and follow-ups.
    if (m_collaborators.installPlan)
        m_collaborators.installPlan(run->workflow, answerRunComposeStage, aiReview);
    else
        m_context.grounding.installPromptWorkflowPlan(run->workflow, answerRunComposeStage, std::nullopt,
            aiReview ? std::optional(WorkflowPlanReview { aiReview->first, aiReview->second, std::nullopt })
                     : std::nullopt,
            std::nullopt);

    // The run slot closes before this area goes.
    m_context.liveAnswer.startRun(
        [this, run](TaskContext context) -> QCoro::Task<void> { co_await streamAnswer(context, run); },
        std::move(turn));
    // The request for full context is spent by one started run. The early return for a busy
    // account does not reach this line, so the request is still there for the retry.
    if (m_context.assistant.fullContextRequested.value())
        m_context.clearFullContextRequest();
}

// The test made around waits and before writes. It checks generation, account, connector scope and
// lease in that order; leaving out the lease skips that last check, and checkGeneration set to
// false skips the first.
bool AnswerRun::isCurrent(
    const Snapshot &run, bool checkGeneration, const std::optional<AccountBoundModelLease> &lease) const
{
    if (checkGeneration && m_context.liveAnswer.runGeneration() != run.generation)
        return false;
    if (!m_context.accountScope.operationContextIsCurrent(run.account, false))
        return false;
    // The connector comparison waits for the note taken after grounding. Before it, the presence
    // flag is false by default, and an existing manager would make a valid run look outdated.
    if (run.account.tracksMCP && run.connectorNoted) {
        // A manager that appeared, went away or changed its scope since the note makes the
        // material outdated. With none noted and one present now, the presence flags differ and
        // the run ends.
        MCPConnectionManager *const manager = m_context.assistant.mcp.data();
        if (bool(manager) != run.connectorManagerPresent
            || (manager && manager->groundingCacheScope() != run.connectorGroundingScope))
            return false;
    }
    return !lease || m_context.accountScope.modelLeaseIsCurrent(*lease);
}

// Runs the answer from lease to finish. Errors from grounding, routing, streaming and audit are
// caught and kept in failure, so that one closing section can stop the flush, show partial text
// and call finish. An early co_return skips that closing section.
QCoro::Task<void> AnswerRun::streamAnswer(TaskContext context, std::shared_ptr<Snapshot> run)
{
    // Superseded or stopped before the task began: the newer state owns the store.
    if (context.isCancelled() || m_context.liveAnswer.runGeneration() != run->generation)
        co_return;
    // The answer is still this run's own but its account is not, so the user is told instead of
    // being left with an answer that never starts.
    if (!m_context.accountScope.operationContextIsCurrent(run->account, false)) {
        failForAccount(run->account);
        co_return;
    }
    // The account context was captured at the start, but the lease needs a wait. Generation is
    // therefore checked again before a missing or outdated lease is reported, or the failure would
    // land on a newer answer.
    const std::optional<AccountBoundModelLease> lease
        = co_await m_context.modelAccess.captureLease(context, run->account, std::nullopt);
    // A newer answer owns the store now.
    if (context.isCancelled() || m_context.liveAnswer.runGeneration() != run->generation)
        co_return;
    if (!lease || !m_context.accountScope.modelLeaseIsCurrent(*lease)) {
        failForAccount(run->account);
        co_return;
    }
    // The gateway is made for this lease, account and research session, and the draft and the
    // audit both go through it.
    const std::shared_ptr<LLMGateway> gateway = m_context.modelAccess.gateway(*lease, run->account, run->session);

    // This and the next two variables live outside the try block because the closing section needs
    // them after an exception, when the block's own locals are gone.
    std::optional<AnyTaskHandle> flush;
    std::shared_ptr<AIStreamDeltaBuffer> streamed;
    std::exception_ptr failure;
    try {
        // Grounding needs a workflow, a prompt ID and a query that is not empty. A freeform
        // question has no prompt ID and goes straight to the last branch.
        if (run->workflow && run->promptID && !run->groundingQuery.isEmpty() && m_collaborators.ground) {
            AnswerGrounding grounding = co_await m_collaborators.ground(
                context, *run->workflow, *run->promptID, run->groundingQuery, run->promptContext);
            run->grounding = std::move(grounding);
        } else if (run->workflow && run->promptID && !run->groundingQuery.isEmpty()) {
            // The generation, account and lease go along so that the grounding works for this same
            // answer and account.
            const GroundedRequest grounded
                = co_await m_context.grounding.groundRequest(context, *run->workflow, *run->promptID,
                    run->groundingQuery, run->promptContext, run->generation, run->account, *lease, run->session);
            run->grounding
                = AnswerGrounding { grounded.context, grounded.snippets, grounded.ledgerGap, grounded.connectorGaps,
                      GoogleLinkedDocuments::Disclosure::answerSurfaceNote(grounded.linkedDocumentGaps) };
        } else {
            // No sources were asked for, so the prompt context is used as it is, with no ledger
            // gap and no linked-document note for finish to report.
            run->grounding = AnswerGrounding { run->promptContext, {}, std::nullopt, {}, std::nullopt };
        }
        // Noted after the grounding wait, so the connector state at that moment is the baseline.
        // There is no wait between this flag and the two readings below, so no check sees them
        // half set.
        run->connectorNoted = true;
        MCPConnectionManager *const manager = m_context.assistant.mcp.data();
        run->connectorManagerPresent = bool(manager);
        run->connectorGroundingScope = manager ? std::optional(manager->groundingCacheScope()) : std::nullopt;
        context.checkCancellation();
        if (!isCurrent(*run, true, lease))
            co_return;

        // The language of the running transcription session goes first; the configured one is used
        // when no session language is known.
        const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
            m_context.route.activeSessionLanguage().value_or(Config::transcriptionLanguage(m_context.defaults)));
        // The lambda owns copies of the prompt ID, query and language and touches neither the area
        // nor the snapshot, which is what lets it run away from the main thread.
        const std::optional<QString> routed = co_await BundledSkillGuidanceWorker::shared().guidance(
            context, [promptID = run->promptID, query = run->skillQuery, language] {
                return BundledSkillRouter::guidance(promptID, query, language);
            });
        context.checkCancellation();
        if (!isCurrent(*run, true, lease))
            co_return;

        const QString system = SystemInstructions::system(
            { run->themeGuidance, run->rolePreamble, run->skill, routed, run->modelStyle });
        m_context.liveAnswer.setStage(answerRunComposeStage);
        // Worked out once and given to both builds of the user message, so the measured text and
        // the sent text agree.
        const std::optional<QString> recordingKind = m_collaborators.recordingContextGuidance
            ? m_collaborators.recordingContextGuidance()
            : recordingContextGuidance();
        // The transcript gets what the window leaves beside the answer and the rest of the
        // request, measured on the user text built without it.
        const SystemInstructions::UserMessageParts bare = SystemInstructions::buildUserMessageParts(
            {}, run->grounding.additionalContext, run->requestPrompt, run->digest, recordingKind);
        // Everything in the request that is not transcript. With 3000 characters of system text,
        // 500 stable and 1500 volatile, it is 5000, and transcriptCharacterLimit gets that number
        // with the window and the answer's token limit.
        const qsizetype otherCharacters = text::characterCount(system) + text::characterCount(bare.stable)
            + text::characterCount(bare.volatilePart);
        // The same arguments as in the bare build, plus the transcript and its limit. An argument
        // changed in just one of the two would make the measurement wrong.
        const SystemInstructions::UserMessageParts parts = SystemInstructions::buildUserMessageParts(run->transcript,
            run->grounding.additionalContext, run->requestPrompt, run->digest, recordingKind,
            SystemInstructions::transcriptCharacterLimit(
                run->contextTokens, answerRunMaxOutputTokens, otherCharacters));
        // The joined text serves the diagnostics and the audit; the draft request passes the
        // stable and volatile parts separately.
        const QString user = parts.stable + parts.volatilePart;
        // The system and user texts are wrapped by Log::privateValue before they are recorded, and
        // images appear as a count.
        m_context.diagnostic(u"assistant_request"_s,
            { { u"exchangeID"_s,
                  m_context.liveAnswer.answer().value().id
                      ? m_context.liveAnswer.answer().value().id->toString(QUuid::WithoutBraces)
                      : QString() },
                { u"phase"_s, u"draft"_s },
                { u"requestBody"_s,
                    QVariantMap { { u"model"_s, run->requestModel.id },
                        { u"selection"_s, run->requestModel.requestSelectionID.value_or(run->requestModel.id) },
                        { u"provider"_s, run->requestModel.provider.rawValue() },
                        { u"system"_s, Log::privateValue(system) }, { u"user"_s, Log::privateValue(user) },
                        { u"imageCount"_s, int(run->images.size()) },
                        { u"maxOutputTokens"_s, answerRunMaxOutputTokens } } },
                { u"estimatedInputTokens"_s, answerRunEstimatedTokens(system, user) },
                { u"gateway"_s, answerRunGatewayLabel() } });

        // Shared by the gateway callback that appends pieces, the flush task that shows them and
        // the closing section that reads what arrived, so it must outlive the request.
        const auto buffer = std::make_shared<AIStreamDeltaBuffer>();
        streamed = buffer;
        // The flush runs in this area's scope: it never resumes into a gone area.
        flush = m_tasks.spawn([this, run, lease, buffer](TaskContext flushContext) -> QCoro::Task<void> {
            // The drain is given the currency test along with the sink, so that pending text is
            // not appended to an answer that has replaced this one.
            co_await AIStreamDeltaBuffer::drain(
                flushContext, m_context.sleeper, buffer, [this, run, lease] { return isCurrent(*run, true, lease); },
                [this](const QString &pending) { m_context.liveAnswer.appendText(pending); });
        });
        // The flush is already running here and co_return bypasses the closing section, so this
        // exit has to cancel it itself.
        if (!isCurrent(*run, false, lease)) {
            flush->cancel();
            co_return;
        }

        const QString returned = co_await gateway->streamChat(
            context, system, parts.stable, parts.volatilePart, run->images, run->requestModel, answerRunMaxOutputTokens,
            [alive = std::weak_ptr<AnswerRun *const>(m_alive)](const TokenUsage &usage) {
                // The area is reached on the main thread, through the weak pointer, and not from
                // wherever the usage report arrives.
                async::runOnMainThread(alive, [usage](AnswerRun *const &area) {
                    // The denominator is all input, cached or not: 200 plain, 300 written to the
                    // cache and 500 read from it make 1000, a hit rate of 0.5. A report without
                    // input gives 0.0 instead of a division by zero.
                    const double cached = double(usage.inputTokens + usage.cacheCreationTokens + usage.cacheReadTokens);
                    area->m_context.diagnostic(u"assistant_usage"_s,
                        { { u"phase"_s, u"draft"_s }, { u"inputTokens"_s, usage.inputTokens },
                            { u"outputTokens"_s, usage.outputTokens },
                            { u"cacheCreationTokens"_s, usage.cacheCreationTokens },
                            { u"cacheReadTokens"_s, usage.cacheReadTokens },
                            { u"cacheHitRate"_s, cached < 1 ? 0.0 : double(usage.cacheReadTokens) / cached } });
                });
            },
            [buffer](const QString &piece) { buffer->append(piece); });
        // Stopped before the final text is set, so that a late flush does not add pending pieces
        // behind the complete answer.
        flush->cancel();
        context.checkCancellation();
        if (!isCurrent(*run, true, lease))
            co_return;

        // What is not shown yet is not flushed: the whole answer replaces it.
        const QString complete = buffer->finish();
        // The gateway's returned text is preferred and the collected stream is the fallback.
        // Trimming serves just for the blank test; the text itself is kept untrimmed. If both are
        // blank, the thrown error goes through the same failure handling as a connection error.
        QString finalText;
        if (!text::trimmed(returned).isEmpty())
            finalText = returned;
        else if (!text::trimmed(complete).isEmpty())
            finalText = complete;
        else
            throw LLMError::badResponse(run->requestModel.provider.displayName());
        if (finalText != m_context.liveAnswer.answer().value().text)
            m_context.liveAnswer.setText(finalText);

        // The second pass gets the first request in full plus the refine text and the draft, so
        // the draft can be held against the same transcript and material.
        if (run->workflow && run->workflow->refine) {
            context.checkCancellation();
            m_context.liveAnswer.setStage(answerRunAuditStage);
            const QString auditSystem = system + u"\n\n"_s + *run->workflow->refine;
            const QString auditUser = user + u"\n\nDraft to audit:\n"_s + finalText;
            m_context.diagnostic(u"assistant_request"_s,
                { { u"exchangeID"_s,
                      m_context.liveAnswer.answer().value().id
                          ? m_context.liveAnswer.answer().value().id->toString(QUuid::WithoutBraces)
                          : QString() },
                    { u"phase"_s, u"audit"_s },
                    { u"requestBody"_s,
                        QVariantMap { { u"model"_s, run->auditModel.id },
                            { u"provider"_s, run->auditModel.provider.rawValue() },
                            { u"system"_s, Log::privateValue(auditSystem) },
                            { u"user"_s, Log::privateValue(auditUser) }, { u"imageCount"_s, 0 },
                            { u"maxOutputTokens"_s, answerRunMaxOutputTokens } } },
                    { u"estimatedInputTokens"_s, answerRunEstimatedTokens(auditSystem, auditUser) } });
            // Checked once more directly before the draft leaves for the second request, so that
            // nothing is sent for an account or lease that has lapsed.
            if (!isCurrent(*run, false, lease))
                co_return;
            // The pieces of the audit are ignored: the draft stays on screen until the audited
            // text replaces it as a whole.
            const QString audited = co_await gateway->streamChat(
                context, auditSystem, auditUser, {}, run->auditModel, answerRunMaxOutputTokens, [](const QString &) {});
            context.checkCancellation();
            if (!isCurrent(*run, true, lease))
                co_return;
            // A blank audit result leaves the draft standing.
            if (const QString trimmed = text::trimmed(audited); !trimmed.isEmpty())
                m_context.liveAnswer.setText(trimmed);
        }
    } catch (...) {
        // Kept and not handled here, because the currency check after the block decides whether it
        // may be shown at all.
        failure = std::current_exception();
    }
    // Needed when an exception left the block before the flush was cancelled; on the normal path
    // that has already happened.
    if (flush)
        flush->cancel();
    // The lease is left out on purpose: one that lapsed during the run must not keep the answer
    // from being closed. A changed generation, account or connector scope still ends the run
    // without a write.
    if (!isCurrent(*run, true, std::nullopt))
        co_return;
    if (failure && !isCancellation(failure)) {
        // All that arrived before the failure shows, the failure under it.
        if (streamed) {
            // The received text may extend what is shown but not replace it. "The plan" on screen
            // and "The plan is ready" received gives the longer text; if a different final text
            // was already set and the audit then failed, the prefix test fails and that text
            // stays.
            const QString received = streamed->finish();
            if (received != m_context.liveAnswer.answer().value().text
                && received.startsWith(m_context.liveAnswer.answer().value().text))
                m_context.liveAnswer.setText(received);
        }
        // Marks the first running step as failed and stops there, so later steps keep their
        // status.
        m_context.liveAnswer.editWorkflowSteps([](QList<WorkflowStep> &steps) {
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running) {
                    step.status = WorkflowStep::Status::failed;
                    step.detail = u"Connection or generation failed"_s;
                    break;
                }
        });
        qCWarning(Log::general).noquote() << u"event=assistant_failed"_s;
        const QString message = m_collaborators.explain ? m_collaborators.explain(failure) : explain(failure);
        // A retry is offered when the inputs of a run are saved and ProviderFailover judges that
        // repeating may help with this error.
        m_context.setFailure(AssistantFailure { message,
            bool(m_context.assistant.lastAssistantRun) && ProviderFailover::retryMayHelp(failure),
            AssistantFailure::RetryRoute::lastAssistantRun() });
    }
    finish(*run, lease, failure && !isCancellation(failure));
}

// Closes an answer that is still current: source notes first, then the end of streaming, the save
// and the follow-ups. The notes are appended while the answer still counts as streaming.
void AnswerRun::finish(const Snapshot &run, const std::optional<AccountBoundModelLease> &lease, bool failed)
{
    const auto appendNote = [this](const QString &note) {
        if (m_collaborators.appendSurfaceNote)
            m_collaborators.appendSurfaceNote(note);
        else
            m_context.grounding.appendAnswerSurfaceNote(note);
    };
    const AnswerGrounding &grounding = run.grounding;
    // Two states give the note, a ledger that was not read and one that was unavailable. Other
    // states, or no recorded gap, add nothing.
    if (grounding.ledgerGap
        && (*grounding.ledgerGap == GroundingReadState::notRead
            || *grounding.ledgerGap == GroundingReadState::unavailable))
        appendNote(
            u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions were not checked."_s);
    if (const std::optional<QString> note
        = GroundingSourceDisclosure::answerSurfaceNote(grounding.connectorGaps, grounding.snippets))
        appendNote(*note);
    if (grounding.linkedDocumentNote)
        appendNote(*grounding.linkedDocumentNote);
    m_context.liveAnswer.setStreaming(false);
    m_context.liveAnswer.setStage(std::nullopt);
    // While a recording runs, this method does not save the call.
    if (m_context.recording.status().value().kind != RecordingStatus::recording)
        m_context.saveCall();
    // An answer that failed, whatever of it streamed, gets no follow-up chips.
    if (failed || !lease || !isCurrent(run, true, std::nullopt))
        return;
    // Built from the final text, after the audit and the notes, and with the lease and connector
    // scope the answer was made under, so the follow-ups are tied to the same account and sources.
    AnswerFollowUpRequest followUp { run.requestPrompt, grounding.additionalContext,
        m_context.liveAnswer.answer().value().text, run.requestModel, run.account, *lease, run.connectorGroundingScope,
        !run.connectorManagerPresent };
    if (m_collaborators.scheduleFollowUps)
        m_collaborators.scheduleFollowUps(std::move(followUp));
    else
        m_context.liveAnswer.scheduleFollowUps(followUp.request, followUp.material, followUp.output, followUp.model,
            followUp.requiredAccountContext, followUp.lease, followUp.groundingScope);
}

// Ends an answer that could not be bound to its account. It compares the account captured at the
// start with the session as it is now, to tell a session out of reach from a sign-in or sign-out.
void AnswerRun::failForAccount(
    const std::optional<AccountOperationContext> &account, AssistantFailure::RetryRoute route)
{
    m_context.liveAnswer.setStreaming(false);
    m_context.liveAnswer.setStage(std::nullopt);
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    // Without an account to compare, the failure counts as one of reach. A captured scope against
    // a session that is gone compares unequal, so the message speaks of signing in or out.
    const bool sameAccount = !account || account->accountScopeID == scope;
    m_context.liveAnswer.failWorkflowInFlight(
        sameAccount ? u"the account session could not be reached"_s : u"the account session changed"_s);
    m_context.setFailure(AssistantFailure { sameAccount
            ? u"Couldn't reach your account session to run that — check the connection and try again."_s
            : u"Couldn't run that — your account signed in or out while it started."_s,
        true, route });
}

// Blank guidance becomes no value, so the message builder does not receive an empty text as if it
// were guidance.
std::optional<QString> AnswerRun::recordingContextGuidance() const
{
    const QString guidance = m_context.assistant.recordingContextSelection.value().promptGuidance(
        m_context.assistant.detectedRecordingContext.value());
    return text::isBlank(guidance) ? std::nullopt : std::optional<QString>(guidance);
}

// Removes the failure but not the saved inputs of the last run.
void AnswerRun::dismissFailure()
{
    m_context.setFailure(std::nullopt);
}

// Sends the retry to whatever produced the failure. False means that nothing was started; the
// checks made here then leave the failure in place. For structured buttons the result is whatever
// their own retry returns.
bool AnswerRun::retryFailure()
{
    const std::optional<AssistantFailure> failure = m_context.assistant.assistantFailure.value();
    if (failure && failure->canRetry
        && failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::structuredButton)
        return m_context.structuredButtons.retry();
    if (!failure || !failure->canRetry)
        return false;
    if (failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::factCheck) {
        // The failure was copied into a local above, so its route can still be read after the
        // stored one is cleared.
        m_context.setFailure(std::nullopt);
        m_context.factCheck.run(std::nullopt, failure->retryRoute.searchWeb);
        return true;
    }
    if (failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::logDecision) {
        const std::optional<LogDecisionRunInputs> &lastLogDecisionRun = m_context.decisionLedger.lastLogDecisionRun();
        // A decision is logged again just for the call and account it was first logged for.
        if (!lastLogDecisionRun || lastLogDecisionRun->callID != m_context.callID
            || !m_context.accountScope.operationContextIsCurrent(lastLogDecisionRun->account, false))
            return false;
        // Copied first, because the reference points at the ledger's own record, which the new run
        // may replace.
        const std::optional<QString> originatingPrompt = lastLogDecisionRun->originatingPrompt;
        m_context.setFailure(std::nullopt);
        m_context.decisionLedger.runLogDecision(originatingPrompt);
        return true;
    }
    if (failure->retryRoute.kind != AssistantFailure::RetryRoute::Kind::lastAssistantRun)
        return false;
    const std::optional<AppStateAssistantState::AssistantRunInputs> &last = m_context.assistant.lastAssistantRun;
    // Inputs from another call or an account no longer current are not repeated, since the
    // question would then be answered from the wrong transcript or session.
    if (!last || last->callID != m_context.callID
        || !m_context.accountScope.operationContextIsCurrent(last->account, false))
        return false;
    // A copy, because run saves new inputs over the record that last refers to while the old ones
    // are still being passed along.
    const AppStateAssistantState::AssistantRunInputs inputs = *last;
    // A card's question is asked again only while the card is listed, with its evidence as it is now.
    std::optional<BlindSpotResearchHandoff> handoff;
    if (inputs.handoff) {
        const QList<Suggestion> &cards = m_context.assistant.suggestions.value();
        const auto card = std::find_if(cards.cbegin(), cards.cend(),
            [&](const Suggestion &listed) { return listed.id == inputs.handoff->findingID; });
        // The card is no longer listed, so the retry is refused before the failure is cleared.
        if (card == cards.cend())
            return false;
        handoff = m_context.promptRuns.blindSpotHandoff(*card);
    }
    m_context.setFailure(std::nullopt);
    // The empty session makes run create a new one for the fresh handoff instead of reusing that
    // of the failed attempt.
    run(inputs.prompt, inputs.images, inputs.skillID, inputs.promptID, inputs.echo, {}, handoff);
    return true;
}

// Follows the live answer's streaming flag in both directions: on, it opens the activity trace;
// off, it settles the workflow steps, ends the answer and records the steps in the diagnostics.
void AnswerRun::streamingChanged()
{
    if (m_context.liveAnswer.streaming().value()) {
        // An answer about a card shows the card it started from.
        std::optional<PromptActivitySnapshot::Origin> origin;
        if (const std::shared_ptr<PromptResearchSession> &session = m_context.research.session();
            session && session->handoff)
            origin = session->handoff->activityOrigin;
        // The research retry check is dropped when a new trace really begins, not when beginTrace
        // declines.
        if (m_context.liveAnswer.beginTrace(origin))
            m_context.research.setRetryIsCurrent(nullptr);
        return;
    }

    const std::optional<AIExchangeStatus> answerStatus = m_context.liveAnswer.answer().value().status;
    // A superseded answer counts as cancelled. Its steps are finished with that flag, and a
    // failure that is set does not turn its final status into failed.
    const bool cancelled = answerStatus
        && (*answerStatus == AIExchangeStatus::cancelled || *answerStatus == AIExchangeStatus::superseded);
    // Text that is blank at the end counts as a failure for the steps, even when no error was
    // recorded.
    const bool failed = m_context.assistant.assistantFailure.value()
        || (answerStatus && *answerStatus == AIExchangeStatus::failed)
        || text::isBlank(m_context.liveAnswer.answer().value().text);
    m_context.liveAnswer.editWorkflowSteps(
        [&](QList<WorkflowStep> &steps) { PromptActivityTracker::finish(steps, cancelled, failed); });
    // Copied after the steps are settled and before the answer is ended, so the diagnostics show
    // the final statuses whatever ending the answer does to the live list.
    const QList<WorkflowStep> steps = m_context.liveAnswer.workflowSteps().value();
    // A failure ends the answer as failed, whatever text it streamed before.
    m_context.terminalizeAnswer(m_context.assistant.assistantFailure.value() && !cancelled
            ? std::optional(AIExchangeStatus::failed)
            : std::nullopt,
        m_context.clock.now());
    QVariantList diagnosticSteps;
    for (const WorkflowStep &step : std::as_const(steps))
        diagnosticSteps.append(diagnosticWorkflowStep(step));
    m_context.diagnostic(u"workflow_terminal_snapshot"_s, { { u"steps"_s, diagnosticSteps } });
}

} // namespace velmora::appstate

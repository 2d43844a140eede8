// The fact check. On demand: the entry resets the check's state and gathers its inputs on the main
// thread; the task binds the check to the account with a model lease, optionally grounds and
// researches the context, calls the fact-check provider and publishes claims or a failure. Live:
// a loop on the store's sleeper whose passes reserve the "factcheck" job, check the recent
// transcript without a web search and replace the claims silently. Every wait is followed by a
// currency check, and a stale or cancelled check publishes nothing.

#include "FactCheck.h"

#include "AI/BackgroundLLMQueue.h"
#include "AI/BundledSkillRouter.h"
#include "AI/FactCheckService.h"
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString factCheckPromptID = u"factcheck"_s;
// This text serves as the plan's composition, the answer's stage and the label by which a failed
// run finds its own step. Those uses have to stay equal, or a failure would leave the step marked
// as running.
const QString factCheckComposition = u"Verify factual claims"_s;

// Drops missing and empty parts and keeps the order of the rest, so "A", none, "" and "B" give
// "A", a blank line, then "B". When nothing is left the result is none rather than an empty
// string, so the request carries no guidance at all.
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

// The connector scope the check reads under: none without a connector manager.
std::optional<quint64> connectorScope(const AppStateAssistantState &assistant)
{
    // The value is only compared with an earlier reading. Two readings without a manager are both
    // none and count as equal.
    return assistant.mcp ? std::optional<quint64>(assistant.mcp->groundingCacheScope()) : std::nullopt;
}

// --- The live check ---

const QString liveFactCheckKey = u"factcheck"_s;
// The loop sleeps this delay and then a full interval before its first pass, so that pass comes
// about 325 s after the loop starts, not at 25 s.
constexpr std::chrono::milliseconds liveFactCheckFirstDelay { 25'000 };
constexpr std::chrono::milliseconds liveFactCheckInterval { 300'000 };
// The tail shapes the query that selects the call's context; the cap below bounds the transcript
// excerpt sent to the provider.
constexpr qsizetype liveFactCheckQueryTail = 4000;
constexpr qsizetype liveFactCheckTranscriptCap = 8000;

// The result is cut to whole milliseconds: 1,500,000 ns becomes 1 ms, and anything under 1,000,000
// ns becomes no wait.
std::chrono::milliseconds liveFactCheckWait(std::optional<quint64> testNanoseconds, std::chrono::milliseconds standard)
{
    if (!testNanoseconds)
        return standard;
    // The clamp comes before the signed conversion, because a larger unsigned value would turn
    // into a negative duration.
    const quint64 nanoseconds = std::min<quint64>(*testNanoseconds, quint64(std::numeric_limits<qint64>::max()));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(qint64(nanoseconds)));
}

// The live check's job in the background queue, released however the pass ends.
class LiveFactCheckReservation final
{
public:
    // Construct this only after reserve has accepted the key, since the destructor finishes the
    // key unconditionally. It keeps a plain reference, so the queue must outlive it.
    explicit LiveFactCheckReservation(BackgroundLLMQueue &queue)
        : m_queue(queue)
    { }
    ~LiveFactCheckReservation() { m_queue.finish(liveFactCheckKey); }
    Q_DISABLE_COPY_MOVE(LiveFactCheckReservation)

private:
    BackgroundLLMQueue &m_queue;
};

// A live pass never searches the web, so the claims a web search settled stay, first, and the
// pass's claim of the same text gives way to them.
QList<FactClaim> liveFactCheckMerged(const QList<FactClaim> &earlier, const QList<FactClaim> &found)
{
    // Claims match by trimmed, lowercased text, so " Sales rose " and "sales rose" are the same
    // claim. Any other difference in wording makes two claims.
    const auto key = [](const FactClaim &claim) { return text::lowercased(text::trimmed(claim.text)); };
    // Earlier claims without web provenance are dropped, not merged. With a web claim A and a
    // plain claim B held, and "a" and C found, the result is A, C. Duplicates within the found
    // list stay as they are.
    QList<FactClaim> merged;
    QSet<QString> webTexts;
    for (const FactClaim &claim : earlier)
        if (claim.provenance == u"web"_s) {
            merged.append(claim);
            webTexts.insert(key(claim));
        }
    for (const FactClaim &claim : found)
        if (!webTexts.contains(key(claim)))
            merged.append(claim);
    return merged;
}

} // namespace

// The inputs of one check, fixed when it starts.
struct FactCheck::RunInputs
{
    AccountOperationContext account;
    // Compared with the live answer's run generation after the waits; a difference means another
    // run owns the answer and this one must leave its state alone.
    int generation = 0;
    QDateTime startedAt;
    LLMModel model;
    bool searchWeb = false;
    QString context;
    std::optional<PromptWorkflow> workflow;
    // Built from the call goal and the transcript excerpt; when it is empty the grounding reads
    // are skipped.
    QString groundingQuery;
    // The excerpt taken at the start. The provider also gets the whole transcript, which is read
    // later, just before the request.
    QString transcript;
    std::optional<QString> guidance;
    // The check's own research session; none when a stand-in binds one.
    std::shared_ptr<PromptResearchSession> session;
};

// The check runs in the live answer's run slot, which the store closes before the areas go: the
// run never resumes into a gone area.
FactCheck::FactCheck(FactCheckContext context)
    : m_context(std::move(context))
{ }

FactCheck::~FactCheck() = default;

void FactCheck::run(const std::optional<QString> &originatingPrompt, bool searchWeb)
{
    const QString question = originatingPrompt.value_or(u"Fact-check the conversation."_s);
    // A second request starts nothing, and its prompt and web-search choice are dropped: the
    // running check keeps the inputs it began with.
    if (m_checking.value()) {
        publish(m_sheetShown, true);
        return;
    }
    // The account is captured before beginAnswer, so a missing account leaves the answer in
    // progress untouched. The old claims and search report still go, and the checking flag stays
    // off, so the next request can start normally.
    const std::optional<AccountOperationContext> account = m_context.captureAccount(true);
    if (!account) {
        setClaims(QList<FactClaim>());
        publish(m_search, std::nullopt);
        publish(
            m_error, u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
        publish(m_sheetShown, true);
        return;
    }
    const FactCheckCollaborators &seams = m_collaborators;
    // The check's research session: the answer it becomes owns it from here on.
    std::shared_ptr<PromptResearchSession> session
        = seams.bindResearchSession ? nullptr : m_context.makeResearchSession(question, factCheckPromptID);
    const QDateTime startedAt = m_context.clock.now();
    const LLMModel model = Config::selectedRequestModel(m_context.defaults);
    // Taken ahead of beginAnswer and handed to startRun together with the task, so one turn covers
    // the setup as well as the run.
    LocalServerTurns::UserTurn turn = LiveAnswer::holdUserTurn();
    // This ends whatever AI work is running, and endRun clears the checking and sheet flags on
    // such an end. The flags are therefore published after this call; set earlier, they could be
    // wiped again.
    m_context.beginAnswer(question, factCheckPromptID, startedAt, model.requestSelectionID.value_or(model.id));
    LiveAnswer &answer = m_context.liveAnswer;
    // Read after beginAnswer so that it is the number of the answer just opened, not of the one it
    // replaced.
    const int generation = answer.runGeneration();

    publish(m_checking, true);
    publish(m_sheetShown, true);
    // Besides emptying the sheet, this moves the claims revision, so a live pass still waiting for
    // its provider discards its result.
    setClaims(QList<FactClaim>());
    publish(m_error, std::nullopt);
    publish(m_search, std::nullopt);
    m_context.setFailure(std::nullopt);
    answer.setText(QString());
    // The answer gets a shared copy here, before the inputs take over the local pointer, so the
    // session stays alive for both.
    m_context.setResearchSession(session);
    answer.setStreaming(true);

    const QString transcriptExcerpt = m_context.recentTranscript(8000);
    // This one query feeds the prompt context, the skill guidance and the grounding reads, so all
    // three look for the same subject.
    const QString groundingQuery = PromptWorkflows::groundingQuery(m_context.callGoal(), transcriptExcerpt);
    // Without an originating prompt the query is "fact check", a line break and the grounding
    // query. The default question shown to the user is not used for the lookup.
    const QString contextQuery = originatingPrompt.value_or(u"fact check"_s) + u"\n"_s + groundingQuery;
    const QString contextText
        = seams.promptContext ? seams.promptContext(contextQuery) : m_context.promptContext(contextQuery);
    const std::optional<PromptWorkflow> workflow = seams.designedWorkflow
        ? seams.designedWorkflow(factCheckPromptID)
        : m_context.designedWorkflow(factCheckPromptID);
    if (seams.installPlan)
        seams.installPlan(workflow, factCheckComposition);
    else
        m_context.installPlan(workflow, factCheckComposition);

    const std::optional<QString> guidance = checkGuidance(
        seams.bundledSkillQuery ? seams.bundledSkillQuery(groundingQuery) : m_context.skillQuery(groundingQuery));

    // The values fill the struct by position, so their order must follow the order of its members;
    // a reordered field would need the same change here.
    RunInputs inputs { *account, generation, startedAt, model, searchWeb, contextText, workflow, groundingQuery,
        transcriptExcerpt, guidance, std::move(session) };
    // The coroutine reads its captures through the closure, so the closure has to live until the
    // coroutine ends. The inputs passed to runBody are copied into that coroutine's own frame.
    answer.startRun(
        [this, question, inputs = std::move(inputs)](TaskContext context) -> QCoro::Task<void> {
            const auto &bind = m_collaborators.bindResearchSession;
            const TaskContext bound = bind ? bind(context, question)
                : inputs.session           ? PromptResearchScope::withSession(context, *inputs.session)
                                           : context;
            co_await runBody(bound, inputs);
        },
        std::move(turn));
}

std::optional<QString> FactCheck::checkGuidance(const QString &skillQuery) const
{
    // The language of the active session takes precedence over the configured transcription
    // language, so the skills follow the call rather than the setting.
    const std::optional<QString> &sessionLanguage = m_context.route.activeSessionLanguage();
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
        sessionLanguage ? sessionLanguage : std::optional<QString>(Config::transcriptionLanguage(m_context.defaults)));
    const AppStateAssistantState &assistant = m_context.assistant;
    // The order here is the order of the text in the request. A source with nothing to say is left
    // out by the join.
    return factCheckJoinedGuidance({
        m_context.recordingContextGuidance(),
        m_context.themeGuidance(),
        RoleSkillMatrix::guidance(assistant.userRoleID.value(), factCheckPromptID, m_context.defaults),
        BundledSkillRouter::guidance(factCheckPromptID, skillQuery, language),
    });
}

void FactCheck::setClaims(QList<FactClaim> claims)
{
    // Counted on every write, even when the new list equals the old one, because a waiting live
    // pass must notice the write itself and not a difference in content.
    ++m_claimsRevision;
    publish(m_claims, std::move(claims));
}

void FactCheck::showSheet()
{
    publish(m_sheetShown, true);
}

void FactCheck::endRun()
{
    // Only the two flags change. Claims, error and search report stay, and the ended run's own
    // finish later does nothing if a newer generation has begun.
    publish(m_checking, false);
    publish(m_sheetShown, false);
}

void FactCheck::dismissSheet()
{
    publish(m_sheetShown, false);
}

void FactCheck::clearClaims()
{
    setClaims(QList<FactClaim>());
}

void FactCheck::clearResults()
{
    clearClaims();
    publish(m_error, std::nullopt);
}

void FactCheck::clearResultsAndSearch()
{
    clearResults();
    publish(m_search, std::nullopt);
}

// The revision moves here too, so a live pass that was waiting cannot replace the restored claims
// with its own.
void FactCheck::restoreClaims(QList<FactClaim> claims)
{
    setClaims(std::move(claims));
}

// Each way out of runBody passes through here after its results or failure are published. It
// leaves the sheet flag alone, so the user can still read the outcome.
void FactCheck::finish(int generation)
{
    LiveAnswer &answer = m_context.liveAnswer;
    // A newer run that has taken over keeps its own flags.
    if (answer.runGeneration() != generation)
        return;
    publish(m_checking, false);
    answer.setStreaming(false);
    answer.setStage(std::nullopt);
}

// The parameters are taken by value so that they live in the coroutine's frame across every wait.
// Exceptions from the awaited steps are kept and sorted after the try block: cancellation first,
// then failures, then the result.
QCoro::Task<void> FactCheck::runBody(TaskContext context, RunInputs inputs)
{
    LiveAnswer &answer = m_context.liveAnswer;
    const AppStateAssistantState &assistant = m_context.assistant;
    const AccountOperationContext &account = inputs.account;
    const int generation = inputs.generation;
    if (!m_context.accountIsCurrent(account, true)) {
        finish(generation);
        co_return;
    }

    std::optional<AccountBoundModelLease> lease;
    // Stays empty until the grounding reads are done; the scope test below compares the present
    // scope with it.
    std::optional<quint64> recordedScope;
    // The connected apps the check read through are those of the stage record.
    const auto stageScopeHolds = [&] { return !account.tracksMCP || connectorScope(assistant) == recordedScope; };
    // The account is tested without its grounding scope, as the recorded scope covers that part.
    // The lease is tested for presence before it is dereferenced, so the order of these conditions
    // matters.
    const auto runIsCurrent = [&] {
        return !context.isCancelled() && answer.runGeneration() == generation
            && m_context.accountIsCurrent(account, false) && stageScopeHolds() && lease
            && m_context.leaseIsCurrent(*lease);
    };
    // Fills both the sheet's error and the answer's failure strip, and the retry repeats the check
    // with the same web-search choice.
    const auto failWith = [&](const QString &message) {
        publish(m_error, message);
        m_context.setFailure(
            AssistantFailure { message, true, AssistantFailure::RetryRoute::factCheck(inputs.searchWeb) });
    };

    std::exception_ptr failure;
    std::optional<FactCheckOutcome> outcome;
    try {
        lease = co_await m_context.captureModelLease(context, account);
        // runIsCurrent cannot be used here, as it is false without a valid lease. The remaining
        // conditions are spelled out instead, so a superseded or cancelled check does not show
        // this message over newer work.
        if (!lease || !m_context.leaseIsCurrent(*lease)) {
            if (!context.isCancelled() && answer.runGeneration() == generation
                && m_context.accountIsCurrent(account, true))
                failWith(u"Could not reach your account to run the check. Sign in again, then try once more."_s);
            finish(generation);
            co_return;
        }

        const FactCheckCollaborators &seams = m_collaborators;
        QString checkContext = inputs.context;
        // Without a workflow or a query the check goes on with the plain context; grounding is an
        // addition, not a requirement.
        if (inputs.workflow && !inputs.groundingQuery.isEmpty()) {
            const QList<GroundingSnippet> snippets = seams.groundingSnippets
                ? co_await seams.groundingSnippets(
                    context, *inputs.workflow, inputs.groundingQuery, generation, account, *lease)
                : co_await m_context.groundingSnippets(context, *inputs.workflow, factCheckPromptID,
                    inputs.groundingQuery, generation, account, *lease, inputs.session);
            checkContext = seams.groundedPromptContext ? seams.groundedPromptContext(checkContext, snippets)
                                                       : m_context.groundedPromptContext(checkContext, snippets);
        }

        // Recorded after the grounding reads, so a connector change from this point on makes the
        // check stale if its account tracks connectors.
        recordedScope = connectorScope(assistant);
        if (!runIsCurrent()) {
            finish(generation);
            co_return;
        }
        answer.setStage(factCheckComposition);

        // The provider makes its own requests: the gateway serves the research pass alone.
        QString rendered;
        if (seams.researchEvidence) {
            rendered = co_await seams.researchEvidence(
                context, m_context.gateway(*lease, account, inputs.session), inputs.model);
        } else if (const auto research
            = std::dynamic_pointer_cast<PromptResearchGateway>(m_context.gateway(*lease, account, inputs.session))) {
            rendered = (co_await research->prepareEvidence(context, inputs.model)).rendered();
        }
        // The evidence goes ahead of the context, separated by a blank line.
        if (!rendered.isEmpty())
            checkContext = rendered + u"\n\n"_s + checkContext;
        if (!runIsCurrent()) {
            finish(generation);
            co_return;
        }
        // The access token is read from the lease right after the currency check, with no wait in
        // between. The last field is the whole transcript as it stands now, so it may hold lines
        // newer than the excerpt.
        outcome = co_await m_context.provider(context,
            FactCheckProviderRequest { inputs.transcript, checkContext, lease->accessToken, inputs.guidance,
                inputs.searchWeb, m_context.transcriptText() },
            inputs.model);
    } catch (...) {
        failure = std::current_exception();
    }

    // Any exception counts as cancellation once the context is cancelled, for example a network
    // error caused by the stop. The generation test keeps a newer answer from receiving this run's
    // terminal status.
    if (failure && (isCancellation(failure) || context.isCancelled())) {
        // Cancellation is never a failure to report: the check ends as cancelled, quietly.
        if (answer.runGeneration() == generation)
            m_context.terminalizeAnswer(AIExchangeStatus::cancelled, m_context.clock.now());
        finish(generation);
        co_return;
    }
    if (failure) {
        // The lease is not part of this test, so a failure that arrives after the lease has lapsed
        // is still reported. A stale failure skips the message, the log line and the step change.
        const bool stale
            = answer.runGeneration() != generation || !m_context.accountIsCurrent(account, false) || !stageScopeHolds();
        if (!stale) {
            QString message;
            try {
                // Rethrowing is how the stored exception's type is recovered: a refusal carries
                // its own text for the user, and everything else goes through the explanation.
                std::rethrow_exception(failure);
            } catch (const FactCheckService::Refusal &refusal) {
                message = refusal.userMessage();
            } catch (...) {
                message = m_collaborators.explain ? m_collaborators.explain(failure) : explain(failure);
            }
            qCWarning(Log::general).noquote() << u"event=fact_check_failed"_s;
            failWith(message);
            m_context.liveAnswer.editWorkflowSteps([](QList<WorkflowStep> &steps) {
                const auto step = std::find_if(steps.begin(), steps.end(), [](const WorkflowStep &candidate) {
                    return candidate.label == factCheckComposition && candidate.status == WorkflowStep::Status::running;
                });
                // If no running step carries the label, the trace stays as it is.
                if (step != steps.end()) {
                    step->status = WorkflowStep::Status::failed;
                    step->detail = u"Verification failed"_s;
                }
            });
        }
        finish(generation);
        co_return;
    }

    // A result that arrives too late is dropped without a message, and finish still runs below.
    if (outcome && runIsCurrent()) {
        setClaims(outcome->claims);
        // An empty result is a completed check, so it goes to the answer's failure strip while the
        // sheet's error stays empty.
        if (outcome->claims.isEmpty())
            m_context.setFailure(AssistantFailure { u"No checkable claims found in this recording."_s, false,
                AssistantFailure::RetryRoute::lastAssistantRun() });
        // A report from the provider is shown as it is. If a search was requested but none was
        // reported, a substitute says so; if none was requested, there is no report.
        if (outcome->search)
            publish(m_search, outcome->search);
        else if (inputs.searchWeb)
            publish(m_search,
                FactCheckWebSearchOutcome { false, u"No web search ran for this check. Try again in a moment."_s,
                    QList<FactCheckWebSearchOutcome::Source>() });
        else
            publish(m_search, std::nullopt);
    }
    finish(generation);
}

// --- The live check ---

QCoro::Task<void> FactCheck::liveLoop(TaskContext context)
{
    // A new call or another history owner (an account boundary) ends the loop.
    const QUuid call = m_context.callID();
    // Only the owner is kept, so a history lease that changes under the same owner does not end
    // the loop.
    const QString owner = m_context.historyLease().ownerID;
    const auto sameCall = [&] { return m_context.callID() == call && m_context.historyLease().ownerID == owner; };
    const std::chrono::milliseconds firstDelay
        = liveFactCheckWait(m_context.liveDelayNanosecondsForTesting, liveFactCheckFirstDelay);
    const std::chrono::milliseconds interval
        = liveFactCheckWait(m_context.liveDelayNanosecondsForTesting, liveFactCheckInterval);
    try {
        co_await m_context.sleeper.sleep(context, firstDelay);
        while (!context.isCancelled() && sameCall()) {
            co_await m_context.sleeper.sleep(context, interval);
            // The call may have changed during the sleep, so both conditions are tested again
            // before a pass starts.
            if (context.isCancelled() || !sameCall())
                break;
            // The pass is awaited, so passes do not overlap and the next interval counts from the
            // end of this one. A cancellation inside the pass is rethrown and ends the loop.
            co_await livePass(context);
        }
    } catch (const CancellationError &) {
        // Stopped: the loop just ends.
    }
}

QCoro::Task<void> FactCheck::livePass(TaskContext context)
{
    // Entry conditions, in order: one that fails ends the pass with nothing reserved. The switch
    // is read at every pass: one turned off during a pause takes effect at once.
    if (!m_context.isRecording() || !Config::factCheckDuringCallsEnabled(m_context.defaults) || m_checking.value())
        co_return;
    // Both leases are taken before the call context is built, so a change after that reading makes
    // the pass stale.
    const GoogleWorkspaceContextLease workspace = m_context.workspaceLease();
    const MeetingHistoryLease history = m_context.historyLease();
    const QString query
        = m_context.callGoal() + u"\n"_s + text::suffixCharacters(m_context.transcriptText(), liveFactCheckQueryTail);
    const FactCheckCollaborators &seams = m_collaborators;
    const QString callContext = seams.promptContext ? seams.promptContext(query) : m_context.promptContext(query);
    // Without anything attached to the call there is nothing to check against.
    if (text::isBlank(callContext))
        co_return;
    const qsizetype lines = m_context.transcriptLineCount();
    if (lines < 1 || !m_context.automaticCopilotEnabled() || m_context.liveAnswer.streaming().value())
        co_return;
    // The line count is the signature: a pass that finds no new line since the last is refused.
    if (!m_context.queue || !m_context.queue->reserve(liveFactCheckKey, lines))
        co_return;
    // A local of the coroutine, so the key stays held across the waits below and is released on
    // each return or exception.
    const LiveFactCheckReservation reservation(*m_context.queue);

    if (m_context.workspaceLease() != workspace)
        co_return;
    const std::optional<AccountOperationContext> account = m_context.captureAccount(true);
    if (!account)
        co_return;
    std::optional<AccountBoundModelLease> lease;
    // Stricter than the on-demand test: the account must hold together with its grounding scope,
    // so a connector change at any wait drops the pass.
    const auto passIsCurrent = [&] {
        return !context.isCancelled() && m_context.workspaceLease() == workspace
            && m_context.accountIsCurrent(*account, true) && lease && m_context.leaseIsCurrent(*lease)
            && m_context.historyLeaseIsCurrent(history);
    };
    std::exception_ptr failure;
    try {
        lease = co_await m_context.captureLiveModelLease(context, *account);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation has to reach liveLoop, which ends on it. Any other lease failure just ends this
    // pass, and the loop tries again after the next interval.
    if (failure && isCancellation(failure))
        std::rethrow_exception(failure);
    if (failure || !passIsCurrent())
        co_return;

    // Read after the lease wait, so it can include lines newer than those in the query above.
    const QString transcript = m_context.recentTranscript(liveFactCheckTranscriptCap);
    const std::optional<QString> guidance
        = checkGuidance(seams.bundledSkillQuery ? seams.bundledSkillQuery(QString()) : m_context.skillQuery(QString()));
    if (m_context.beforeHistory)
        co_await m_context.beforeHistory(liveFactCheckKey);
    // The history hook may have waited, so the lease is checked again before its token is used.
    if (!passIsCurrent())
        co_return;

    // Taken right before the request. If it is 7 here and an on-demand check clears the claims (8)
    // and publishes new ones (9) meanwhile, the pass finds 9 and drops its result, although the
    // checking flag is already off again.
    const quint64 revision = m_claimsRevision;
    std::optional<FactCheckOutcome> outcome;
    try {
        outcome = co_await m_context.provider(context,
            FactCheckProviderRequest {
                transcript, callContext, lease->accessToken, guidance, false, m_context.transcriptText() },
            Config::selectedRequestModel(m_context.defaults));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCancellation(failure))
        std::rethrow_exception(failure);
    // A failed pass is silent and leaves the claims as they were; an on-demand check that started
    // or ended meanwhile, or a new call's reset, keeps its own.
    if (failure) {
        qCInfo(Log::general).noquote() << u"event=live_fact_check_failed"_s;
        co_return;
    }
    if (m_checking.value() || m_claimsRevision != revision || !passIsCurrent())
        co_return;
    // Error and search report are left alone, so a report from an earlier web check stays beside
    // the web claims that the merge keeps.
    setClaims(liveFactCheckMerged(m_claims.value(), outcome->claims));
}

} // namespace velmora::appstate

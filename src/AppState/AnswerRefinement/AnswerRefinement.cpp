// Rewriting a finished answer shorter or fuller through the account's model. The rewrite
// replaces the text only while its run, the account, the model lease and the workspace are still
// the ones it started with; the text before is kept so the rewrite can be undone.

#include "AnswerRefinement.h"

#include "AI/LLMGateway.h"
#include "AI/LocalServerTurns.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/Config.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Rewrites a finished answer, live or archived, and remembers how to undo it. A request first
// passes the eligibility checks, then records the account, the workspace and a new revision
// number, marks its target as busy and starts a task. The task asks the model for the whole new
// text and compares all of these again before it replaces the answer and stores the undo record.
// The busy target admits one rewrite at a time, and the revision number tells the current run from
// one that was reset.
QString refineSystemText(AnswerRefine::Kind kind)
{
    const QString shared = u"You refine an answer a meeting co-pilot already produced. You are reshaping the SAME "
                           u"content, not answering again: keep every fact, number, name and recommendation exactly "
                           u"as given — add nothing not present, drop nothing that changes the meaning. Match the "
                           u"language of the answer. "_s;
    if (kind == AnswerRefine::Kind::condense)
        return shared
            + u"Make it SHORTER and tighter: cut hedging, merge overlapping points, keep the structure legible. "
              u"No new information."_s;
    return shared
        + u"Make it fuller: expand each point with the reasoning and the concrete implication already implied by the "
          u"answer, without introducing facts the answer does not contain. If a point cannot be expanded from what "
          u"is there, leave it."_s;
}

// The pointer leads into the list passed in, so it must be used before that list changes. An
// unknown id gives null.
const AIExchange *refineExchange(const QList<AIExchange> &history, const QUuid &id)
{
    const auto found
        = std::find_if(history.cbegin(), history.cend(), [&](const AIExchange &exchange) { return exchange.id == id; });
    return found == history.cend() ? nullptr : &*found;
}

} // namespace

AnswerRefinement::AnswerRefinement(AnswerRefinementContext context)
    : m_context(std::move(context))
{ }

AnswerRefinement::~AnswerRefinement() = default;

// The live target gives a text even when it is empty; none means the archived exchange is not in
// the history. canRevert() relies on this, as none never equals a stored text.
std::optional<QString> AnswerRefinement::answerText(const AnswerRefine::Target &target) const
{
    if (target.kind == AnswerRefine::Target::live)
        return m_context.liveAnswer.answer().value().text;
    const AIExchange *exchange = refineExchange(m_context.history.value(), target.exchangeID);
    return exchange ? std::optional(exchange->answer) : std::nullopt;
}

std::optional<QString> AnswerRefinement::promptID(const AnswerRefine::Target &target) const
{
    if (target.kind == AnswerRefine::Target::live)
        return m_context.liveAnswer.answer().value().promptID;
    const AIExchange *exchange = refineExchange(m_context.history.value(), target.exchangeID);
    // An unknown exchange and one without a prompt id both give none, so a caller can't tell them
    // apart from this result.
    return exchange ? exchange->promptID : std::nullopt;
}

void AnswerRefinement::setAnswerText(const QString &text, const AnswerRefine::Target &target)
{
    if (target.kind == AnswerRefine::Target::live) {
        m_context.liveAnswer.setText(text);
        return;
    }
    // The change is made on a copy that is then handed over whole, so the published list is not
    // altered in place. An unknown id leaves everything untouched.
    QList<AIExchange> history = m_context.history.value();
    for (AIExchange &exchange : history) {
        if (exchange.id == target.exchangeID) {
            exchange.answer = text;
            // The list being looped over is moved away here, so the return must follow at once.
            m_context.setHistory(std::move(history));
            return;
        }
    }
}

bool AnswerRefinement::stoppedBeforeItsEnd(const AnswerRefine::Target &target) const
{
    // Only a whole answer is condensed or elaborated: an earlier one stopped before its end is not.
    if (target.kind == AnswerRefine::Target::live)
        return false;
    const AIExchange *exchange = refineExchange(m_context.history.value(), target.exchangeID);
    // A missing exchange does not count as stopped; canRefine() turns it away afterwards for
    // having no text.
    return exchange && exchange->status != AIExchangeStatus::succeeded;
}

bool AnswerRefinement::canRefine(const AnswerRefine::Target &target) const
{
    // The block covers all targets: while the live answer streams or any rewrite runs, an archived
    // answer can't be rewritten either.
    if (m_context.liveAnswer.streaming().value() || m_target.value())
        return false;
    if (stoppedBeforeItsEnd(target))
        return false;
    const std::optional<QString> text = answerText(target);
    // Blank means spaces and tabs here: an answer of line breaks alone still counts as text.
    if (!text || text::trimmedSpacesAndTabs(*text).isEmpty())
        return false;
    return AnswerRefine::canRefine(promptID(target));
}

std::optional<QString> AnswerRefinement::unavailableReason(const AnswerRefine::Target &target) const
{
    if (canRefine(target))
        return std::nullopt;
    // The order matters, as several reasons can hold at once. A fixed structure comes first
    // because waiting won't lift it: such an answer, while still streaming, is not described as
    // one to wait for.
    if (!AnswerRefine::canRefine(promptID(target)))
        return u"This answer has a fixed structure — condensing it would break what it promises."_s;
    if (m_context.liveAnswer.streaming().value())
        return u"Wait for the answer to finish."_s;
    if (stoppedBeforeItsEnd(target))
        return u"This answer was stopped before it finished, so it cannot be rewritten."_s;
    // Prompt, streaming and early stop are ruled out by now. With no rewrite running either, the
    // one check in canRefine() that can have failed is the missing or blank text.
    if (!m_target.value())
        return u"There is nothing to rewrite yet."_s;
    return u"Another answer is being rewritten."_s;
}

bool AnswerRefinement::canRevert(const AnswerRefine::Target &target) const
{
    const auto record = m_undo.value().constFind(target);
    // Undo is offered only while the answer still reads exactly as the rewrite left it. With "A"
    // rewritten to "B", it is available at "B" but not once the text has become "C", although the
    // record is still there.
    return record != m_undo.value().cend() && answerText(target) == record->refined;
}

void AnswerRefinement::refine(AnswerRefine::Kind kind, const AnswerRefine::Target &target)
{
    if (!canRefine(target)) {
        m_context.showError(unavailableReason(target).value_or(u"This answer can't be rewritten right now."_s));
        return;
    }
    // Captured before any state changes, so a refusal leaves the revision and the busy target as
    // they were.
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(false);
    if (!account) {
        m_context.showError(u"Couldn't refine right now — the account session is busy. Try again."_s);
        return;
    }
    const std::optional<QString> before = answerText(target);
    if (!before)
        return;
    const GoogleWorkspaceContextLease workspace = m_context.googleWorkspace.contextLease();
    // Each run keeps its own number. If this one gets 5, a reset() moves the counter to 6 and run
    // 5 stops counting as current.
    const quint64 revision = ++m_revision;
    // From here on canRefine() refuses further requests, even if the task has not yet got to its
    // first step.
    publish(m_target, target);
    m_task = m_tasks.spawn([this, account = *account, revision, kind, before = *before, workspace, target](
                               TaskContext context) -> QCoro::Task<void> {
        co_await rewrite(LocalServerTurns::forUser(context), account, revision, kind, before, workspace, target);
    });
}

// The parameters are taken by value so that they stay valid across the suspensions below.
QCoro::Task<void> AnswerRefinement::rewrite(TaskContext context, AccountOperationContext account, quint64 revision,
    AnswerRefine::Kind kind, QString before, GoogleWorkspaceContextLease workspace, AnswerRefine::Target target)
{
    const AccountModelAccess &access = m_context.access;
    const auto runIsCurrent = [&] { return m_revision == revision; };
    // A run that was reset or cancelled stays silent, so its message can't appear over whatever
    // came after it.
    const auto report = [&](const QString &message) {
        if (runIsCurrent() && !context.isCancelled())
            m_context.showError(message);
    };
    const QString accountFailure
        = u"Couldn't rewrite the answer — your account signed in or out while it ran. The original is unchanged."_s;

    // Cancellation ends the rewrite without a message, but a current run still frees the target.
    try {
        if (!access.accountIsCurrent(account, true)) {
            report(accountFailure);
        } else {
            const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, account);
            // The wait for the lease may have outlasted it, so it is checked before a gateway is
            // built on it.
            if (!lease || !access.leaseIsCurrent(*lease)) {
                report(accountFailure);
            } else {
                const std::shared_ptr<LLMGateway> gateway = access.gateway(*lease, account);
                const LLMModel model = LLMCatalog::fastAudit(
                    Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
                // An Error from the model leaves this empty and so ends in the same message as a
                // blank reply.
                std::optional<QString> reply;
                try {
                    // The callback ignores the partial text: the answer is replaced once, by the
                    // complete reply, and a failure midway leaves it whole.
                    reply = co_await gateway->streamChat(context, refineSystemText(kind),
                        u"Answer to refine:\n"_s + before, model, [](const QString &) {});
                } catch (const Error &) { }
                const QString refined = reply ? text::trimmed(*reply) : QString();
                if (refined.isEmpty()) {
                    report(u"Couldn't "_s + kind.rawValue() + u" the answer — the original is unchanged."_s);
                } else if (runIsCurrent() && m_context.googleWorkspace.contextLease() == workspace
                    && access.accountIsCurrent(account, true) && access.leaseIsCurrent(*lease)
                    && !context.isCancelled()) {
                    // Nothing suspends between the checks above and these writes, so the
                    // conditions still hold. The record must keep the very string written here,
                    // since canRevert() compares against it.
                    setAnswerText(refined, target);
                    QHash<AnswerRefine::Target, RefineUndo> undo = m_undo.value();
                    // Inserting replaces an earlier record of the same target. After "A" to "B"
                    // and then "B" to "C", the record holds "B" and "C": undo returns to "B", and
                    // "A" is no longer reachable.
                    undo.insert(target, RefineUndo { before, refined });
                    publish(m_undo, std::move(undo));
                } else {
                    report(accountFailure);
                }
            }
        }
    } catch (const CancellationError &) { }
    // An area closing its tasks is past caring which answer was being rewritten.
    if (runIsCurrent() && !m_tasks.context().isCancelled()) {
        // Only the current run may free the target. If run 5 was reset and run 7 has started
        // since, run 5 resuming late must not clear the target of run 7.
        publish(m_target, std::nullopt);
        m_task.reset();
    }
}

void AnswerRefinement::revert(const AnswerRefine::Target &target)
{
    if (!canRevert(target))
        return;
    QHash<AnswerRefine::Target, RefineUndo> undo = m_undo.value();
    // Taking the record out makes the undo a single step: a second call finds none and does
    // nothing.
    const RefineUndo record = undo.take(target);
    setAnswerText(record.original, target);
    publish(m_undo, std::move(undo));
}

void AnswerRefinement::forgetExchange(const QUuid &id)
{
    QHash<AnswerRefine::Target, RefineUndo> undo = m_undo.value();
    // Published only when a record was really removed, so forgetting an exchange that was never
    // rewritten causes no update.
    if (undo.remove(AnswerRefine::Target::makeExchange(id)))
        publish(m_undo, std::move(undo));
}

void AnswerRefinement::reset()
{
    // The revision advances so a cancelled rewrite that still resumes writes nothing back.
    ++m_revision;
    // Cancelling comes before the handle is dropped, because afterwards the task could no longer
    // be reached through it.
    if (m_task)
        m_task->cancel();
    m_task.reset();
    // The target is freed here because the cancelled run, now holding an outdated revision, skips
    // that step at its own end.
    publish(m_target, std::nullopt);
    publish(m_undo, QHash<AnswerRefine::Target, RefineUndo>());
}

} // namespace velmora::appstate

// Rewriting a finished answer shorter or fuller through the account's model. The rewrite
// replaces the text only while its run, the account, the model lease and the workspace are still
// the ones it started with; the text before is kept so the rewrite can be undone.

#include "AppState.h"

#include "AI/LLMGateway.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/Config.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Builds the instruction for one rewrite. The shared part limits the model to the content it is
// given and to the language of the answer, and the kind adds only the direction.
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
    // Any kind other than condense ends up here, so a newly added kind would ask for a fuller
    // answer until it gets a branch of its own.
    return shared
        + u"Make it fuller: expand each point with the reasoning and the concrete implication already implied by the "
          u"answer, without introducing facts the answer does not contain. If a point cannot be expanded from what "
          u"is there, leave it."_s;
}

// Returns a pointer into the caller's list, or null when no exchange has the id. The pointer is
// good only while that list lives and stays unchanged, so callers read from it at once and do not
// keep it.
const AIExchange *refineExchange(const QList<AIExchange> &history, const QUuid &id)
{
    const auto found
        = std::find_if(history.cbegin(), history.cend(), [&](const AIExchange &exchange) { return exchange.id == id; });
    return found == history.cend() ? nullptr : &*found;
}

} // namespace

// Reads the text a target stands for: the live answer's own text, or the stored answer found by
// exchange id. No value means the exchange is not in the history, which differs from an answer
// that exists but is empty.
std::optional<QString> AppState::answerText(const AnswerRefine::Target &target) const
{
    if (target.kind == AnswerRefine::Target::live)
        return m_liveAnswer->answer().value().text;
    const AIExchange *exchange = refineExchange(aiHistory.value(), target.exchangeID);
    return exchange ? std::optional(exchange->answer) : std::nullopt;
}

// Follows the same path as answerText. No value can mean two things here: the exchange is gone, or
// it carries no prompt id.
std::optional<QString> AppState::promptID(const AnswerRefine::Target &target) const
{
    if (target.kind == AnswerRefine::Target::live)
        return m_liveAnswer->answer().value().promptID;
    const AIExchange *exchange = refineExchange(aiHistory.value(), target.exchangeID);
    return exchange ? exchange->promptID : std::nullopt;
}

// Writes to the place answerText reads from, which is what lets canRevertRefine compare the two
// later. An exchange id that is not in the history changes nothing and does not reassign the
// history.
void AppState::setAnswerText(const QString &text, const AnswerRefine::Target &target)
{
    if (target.kind == AnswerRefine::Target::live) {
        m_liveAnswer->setText(text);
        return;
    }
    QList<AIExchange> history = aiHistory.value();
    for (AIExchange &exchange : history) {
        if (exchange.id == target.exchangeID) {
            exchange.answer = text;
            // The list is moved away here, so the return that follows must stay: another turn of
            // the loop would walk a moved-from list.
            aiHistory = std::move(history);
            return;
        }
    }
}

// Decides whether a rewrite may start. A streaming live answer or a running rewrite refuses every
// target, including answers in the history, so one rewrite at a time is accepted.
bool AppState::canRefine(const AnswerRefine::Target &target) const
{
    if (m_liveAnswer->streaming().value() || refiningTarget.value())
        return false;
    const std::optional<QString> text = answerText(target);
    // Blank means spaces and tabs here: an answer of line breaks alone still counts as text.
    if (!text || text::trimmedSpacesAndTabs(*text).isEmpty())
        return false;
    return AnswerRefine::canRefine(promptID(target));
}

// Turns a refusal by canRefine into a message, and gives none when the rewrite is allowed. The
// fixed structure is tested before the passing states, so a user is not told to wait for an answer
// that could not be rewritten afterwards either.
std::optional<QString> AppState::refineUnavailableReason(const AnswerRefine::Target &target) const
{
    if (canRefine(target))
        return std::nullopt;
    if (!AnswerRefine::canRefine(promptID(target)))
        return u"This answer has a fixed structure — condensing it would break what it promises."_s;
    if (m_liveAnswer->streaming().value())
        return u"Wait for the answer to finish."_s;
    // With the prompt, the streaming and a running rewrite all ruled out, the one refusal left is
    // text that is missing or blank.
    if (!refiningTarget.value())
        return u"There is nothing to rewrite yet."_s;
    return u"Another answer is being rewritten."_s;
}

// Undo is offered only while the text is still exactly what the rewrite produced. If the answer
// was changed since, or its exchange has left the history, the comparison fails and the newer
// state is kept.
bool AppState::canRevertRefine(const AnswerRefine::Target &target) const
{
    const auto record = refineUndo.value().constFind(target);
    return record != refineUndo.value().cend() && answerText(target) == record->refined;
}

// Checks the target, captures the account, the text and the workspace lease as they are now, and
// starts rewriteAnswer with those values. Each refusal leaves before any run state has changed.
void AppState::refineAnswer(AnswerRefine::Kind kind, const AnswerRefine::Target &target)
{
    if (!canRefine(target)) {
        lastError = refineUnavailableReason(target).value_or(u"This answer can't be rewritten right now."_s);
        return;
    }
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account) {
        lastError = u"Couldn't refine right now — the account session is busy. Try again."_s;
        return;
    }
    const std::optional<QString> before = answerText(target);
    if (!before)
        return;
    const appstate::GoogleWorkspaceContextLease workspace = m_googleWorkspace->contextLease();
    // The number marks this run as the newest. rewriteAnswer compares it before it writes or
    // reports, so a run that has been overtaken goes quiet.
    const quint64 revision = ++refineRunRevision;
    // Set before the task is spawned, because canRefine reads it to refuse a second request; the
    // current run clears it when it ends.
    refiningTarget = target;
    QPointer<AppState> self(this);
    refineTask = m_lifetime.spawn([self, account = *account, revision, kind, before = *before, workspace, target](
                                      TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->rewriteAnswer(context, account, revision, kind, before, workspace, target);
    });
}

// Arguments are taken by value because the coroutine outlives the call that started it. The store
// itself may be destroyed during a wait, so each co_await is followed by a check of self before a
// member is touched.
QCoro::Task<void> AppState::rewriteAnswer(TaskContext context, appstate::AccountOperationContext account,
    quint64 revision, AnswerRefine::Kind kind, QString before, appstate::GoogleWorkspaceContextLease workspace,
    AnswerRefine::Target target)
{
    QPointer<AppState> self(this);
    const auto runIsCurrent = [&] { return self && refineRunRevision == revision; };
    const auto report = [&](const QString &message) {
        if (runIsCurrent() && !context.isCancelled())
            lastError = message;
    };
    const QString accountFailure
        = u"Couldn't rewrite the answer — your account signed in or out while it ran. The original is unchanged."_s;

    // Cancellation ends the rewrite without a message, but a current run still frees the target.
    try {
        if (!accountOperationContextIsCurrent(account, true)) {
            report(accountFailure);
        } else {
            const std::optional<appstate::AccountBoundModelLease> lease
                = co_await captureAccountBoundModelLease(context, account, std::nullopt);
            if (!self)
                co_return;
            if (!lease || !accountBoundModelLeaseIsCurrent(*lease)) {
                report(accountFailure);
            } else {
                const std::shared_ptr<LLMGateway> gateway = accountBoundModelGateway(*lease, account);
                const LLMModel model = LLMCatalog::fastAudit(
                    Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults());
                std::optional<QString> reply;
                try {
                    // The chunk callback does nothing: text is shown only once the reply is
                    // complete, so a broken stream leaves the answer untouched. A caught Error
                    // leaves reply without a value and is reported like a blank reply.
                    reply = co_await gateway->streamChat(context, refineSystemText(kind),
                        u"Answer to refine:\n"_s + before, model, [](const QString &) {});
                } catch (const Error &) { }
                if (!self)
                    co_return;
                const QString refined = reply ? text::trimmed(*reply) : QString();
                if (refined.isEmpty()) {
                    // Everything captured at the start is compared again after the wait. No
                    // suspension lies between these checks and the write below, so the state they
                    // confirm is the state the text is written to.
                    report(u"Couldn't "_s + kind.rawValue() + u" the answer — the original is unchanged."_s);
                } else if (runIsCurrent() && m_googleWorkspace->contextLease() == workspace
                    && accountOperationContextIsCurrent(account, true) && accountBoundModelLeaseIsCurrent(*lease)
                    && !context.isCancelled()) {
                    setAnswerText(refined, target);
                    QHash<AnswerRefine::Target, appstate::RefineUndo> undo = refineUndo.value();
                    // Inserting replaces an earlier record for the target, so undo goes back one
                    // step. After A is rewritten to B and B to C, the record holds B and C, and
                    // reverting gives B.
                    undo.insert(target, appstate::RefineUndo { before, refined });
                    refineUndo = std::move(undo);
                } else {
                    report(accountFailure);
                }
            }
        }
    } catch (const CancellationError &) { }
    // A store closing its tasks is past caring which answer was being rewritten.
    if (runIsCurrent() && !m_lifetime.context().isCancelled()) {
        refiningTarget = std::nullopt;
        refineTask.reset();
    }
}

// Puts back the text from before the last rewrite. The record is taken out of the map, so the same
// rewrite cannot be reverted twice.
void AppState::revertRefine(const AnswerRefine::Target &target)
{
    if (!canRevertRefine(target))
        return;
    QHash<AnswerRefine::Target, appstate::RefineUndo> undo = refineUndo.value();
    const appstate::RefineUndo record = undo.take(target);
    setAnswerText(record.original, target);
    refineUndo = std::move(undo);
}

} // namespace velmora

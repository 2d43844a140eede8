/*
 * Lets a model answer one question over several passes, with reads of connected apps in between.
 * The streamChat overloads differ only in the sender they build; run then ties the answer to a
 * DeltaGate and to cancellation, and runProtected holds the pass loop. What a read returns is
 * joined to the user text, the one carrier of state from pass to pass, since the system text is
 * rebuilt each time. After nearly every suspension the account context is checked again, and a
 * stale one throws CancellationError. An answer ends either with the model's own text or with the
 * fallback from finishWithoutSynthesis.
 */
#include "AI/AgenticReadGateway.h"

#include "AI/PromptResearchScope.h"
#include "Models/AI/AgenticToolRequest.h"
#include "Models/AI/DeltaGate.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"

#include <QElapsedTimer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

AgenticReadContext &AgenticReadContext::shared()
{
    // A function-local static is built on first use, and C++ makes that safe when several threads
    // arrive together.
    static AgenticReadContext context;
    return context;
}

void AgenticReadContext::set(ExecutorProvider executor, RecordingProvider recording, TurnSink sink)
{
    std::lock_guard guard(m_lock);
    m_executor = std::move(executor);
    m_recording = std::move(recording);
    m_sink = std::move(sink);
}

AgenticReadContext::ExecutorProvider AgenticReadContext::executorProvider() const
{
    std::lock_guard guard(m_lock);
    // The copy lets the lock go before the provider runs; a provider is a coroutine and may
    // suspend, which must not happen with the mutex held.
    return m_executor;
}

AgenticReadContext::RecordingProvider AgenticReadContext::recordingProvider() const
{
    std::lock_guard guard(m_lock);
    return m_recording;
}

AgenticReadContext::TurnSink AgenticReadContext::turnSink() const
{
    std::lock_guard guard(m_lock);
    return m_sink;
}

std::shared_ptr<AgenticReadGateway> AgenticReadGateway::wrapping(std::shared_ptr<LLMGateway> inner,
    UserDefaults &defaults, ExecutorProvider executor, RecordingProvider isRecording, TurnHandler onTurnComplete,
    ActivityHandler onActivity)
{
    // The constructor is private, so std::make_shared cannot reach it and the object is created
    // with new.
    std::shared_ptr<AgenticReadGateway> gateway(new AgenticReadGateway());
    gateway->m_wrapped = std::make_shared<RedactingGateway>(std::move(inner), defaults, std::function<QStringList()>(),
        std::function<bool()>(), [](const QList<OutboundRedactor::Finding> &findings) {
            if (!findings.isEmpty())
                OutboundRedactionLog::shared().record(findings);
        });
    gateway->m_executor = std::move(executor);
    gateway->m_isRecording = std::move(isRecording);
    gateway->m_onTurnComplete = std::move(onTurnComplete);
    gateway->m_onActivity = std::move(onActivity);
    return gateway;
}

namespace {

using Refusal = AgenticReadStep::Refusal;

// Keeps the refusals in the order they first occurred, each kind once, however often a pass
// repeats it.
void addOnce(QList<Refusal> &refusals, Refusal refusal)
{
    if (!refusals.contains(refusal))
        refusals.append(refusal);
}

// Throws CancellationError when the task is cancelled or the executor says its context has
// changed. An executor without a currentContext function counts as current. Cancellation is tested
// a second time because it can arrive while the context question is suspended.
QCoro::Task<void> requireCurrent(TaskContext context, const AgenticReadExecutor &executor)
{
    context.checkCancellation();
    const bool current = executor.currentContext ? co_await executor.currentContext(context) : true;
    if (!current || context.isCancelled())
        throw CancellationError();
}

// Asks only whether some line opens like a request, not whether the request is well formed.
// Together with AgenticToolRequest::parse this tells a malformed request (true here, nothing
// parsed) from a plain answer (false here).
bool hasRequestLine(const QString &text)
{
    for (const QString &line : text::splitLines(text)) {
        if (AgenticToolRequest::opensRequestLine(text::trimmed(line)))
            return true;
    }
    return false;
}

} // namespace

const QString &AgenticReadGateway::finalInstruction()
{
    static const QString text = u"Answer the original request using the evidence already returned. No further lookups "
                                u"are available for this turn. State what could not be verified. Preserve the "
                                u"requested output format. Do not emit a tool request."_s;
    return text;
}

const QString &AgenticReadGateway::invalidRequestNote()
{
    static const QString text = u"\n\nThe requested lookup was not made because its request was invalid. Use the "
                                u"existing evidence and say what could not be verified."_s;
    return text;
}

QCoro::Task<QString> AgenticReadGateway::run(
    TaskContext context, QString system, QString user, DeltaHandler onDelta, Send send, SendAsGiven single) const
{
    // The gate is shared because the cancellation callback and the delta handlers of the passes
    // hold it as well as this frame. The caller may pass an empty onDelta, hence the test inside.
    auto gate = std::make_shared<DeltaGate>([onDelta](const QString &piece) {
        if (onDelta)
            onDelta(piece);
    });
    // Cancelling closes the gate at once instead of waiting for the running pass to return.
    const CancellationHandler handler = context.onCancel([gate] { gate->cancel(); });
    try {
        QString answer = co_await runProtected(context, system, user, gate, send, single);
        // An answer that finished just as the cancellation came in is dropped, so the caller never
        // gets a result for a cancelled task.
        if (context.isCancelled())
            throw CancellationError();
        co_return answer;
    } catch (...) {
        // Every failure closes the gate, not just a cancellation, before the exception goes on to
        // the caller.
        gate->cancel();
        throw;
    }
}

QCoro::Task<QString> AgenticReadGateway::runProtected(TaskContext context, QString system, QString user,
    std::shared_ptr<DeltaGate> gate, Send send, SendAsGiven asGiven) const
{
    context.checkCancellation();
    // No provider and a provider that returns nothing mean the same: this answer cannot read.
    const std::optional<AgenticReadExecutor> executor
        = m_executor ? co_await m_executor(context) : std::optional<AgenticReadExecutor>();
    const DeltaHandler accept = [gate](const QString &delta) { gate->accept(delta); };
    // The direct pass, for answers without reads. It prefers the caller's texts as given and falls
    // back to an ordinary send. Capturing by reference holds because each call is awaited inside
    // this coroutine's frame.
    const auto single = [&](TaskContext scoped) -> QCoro::Task<QString> {
        // False here because this pass was given no request syntax; the loop passes true, as its
        // replies may contain a request line.
        gate->beginResponse(false);
        if (asGiven)
            co_return co_await asGiven(scoped, accept);
        co_return co_await send(scoped, system, user, accept);
    };
    if (!executor) {
        QString text = co_await single(context);
        context.checkCancellation();
        co_return text;
    }
    co_await requireCurrent(context, *executor);
    // The catalogue is made for this user text. An empty one leads to the same direct pass as
    // having no executor, but with the context checked before and after it.
    const QString catalogue = executor->capabilityDescription(user);
    if (catalogue.isEmpty()) {
        co_await requireCurrent(context, *executor);
        QString text = co_await single(context);
        co_await requireCurrent(context, *executor);
        co_return text;
    }

    // Started once, so the seconds handed to perform count from the start of the whole answer, not
    // of one lookup.
    QElapsedTimer started;
    started.start();
    // Asked once; every lookup of this answer uses the same value even if recording starts or
    // stops meanwhile.
    const bool recording = m_isRecording ? co_await m_isRecording(context) : false;
    context.checkCancellation();
    QString userText = user;
    QStringList evidence;
    AgenticReadStep::Turn turn;
    int requests = 0;
    bool forceFinal = false;
    co_await requireCurrent(context, *executor);
    // The model passes run with this flag bound; the executor and activity calls below get the
    // plain context.
    const TaskContext passContext = PromptResearchOrigins::carriesGoogleData.bind(context, true);

    // Ends the answer with the model's own text. The gate is flushed before the turn is reported,
    // and a cancelled answer reports no turn.
    const auto complete = [&](const QString &text) {
        gate->flush();
        gate->runUnlessCancelled([&] {
            if (m_onTurnComplete)
                m_onTurnComplete(turn);
        });
        return text;
    };

    for (;;) {
        // Requests 0, 1 and 2 may still look something up; with three made, the fourth pass is
        // final. A malformed request forces the end sooner: after one lookup and one bad request,
        // the third pass is already final.
        const bool finalPass = forceFinal || requests >= lookupLimit || turn.attributions.size() >= lookupLimit;
        // The final pass gets neither the catalogue nor the request syntax, only the instruction
        // to answer from what is there.
        const QString passSystem = system + u"\n\n"_s
            + (finalPass ? finalInstruction() : AgenticToolRequest::instruction() + u"\n\n"_s + catalogue);
        gate->beginResponse(true);
        const QString text = co_await send(passContext, passSystem, userText, accept);
        co_await requireCurrent(context, *executor);

        const std::optional<AgenticToolRequest::Parsed> parsed = AgenticToolRequest::parse(text);
        const bool requestLine = hasRequestLine(text);
        if (finalPass) {
            // A request line spoils a final pass even when prose surrounds it, because no pass is
            // left to act on it.
            if (!text::trimmed(text).isEmpty() && !requestLine)
                co_return complete(text);
            if (requestLine && !parsed)
                addOnce(turn.refusals, Refusal::invalidArguments);
            // Tests the limits and not the cause, so a blank final pass is recorded as spent too.
            // A pass that was final only because of an early malformed request is not.
            if (requests >= lookupLimit || turn.attributions.size() >= lookupLimit)
                addOnce(turn.refusals, Refusal::budgetSpent);
            co_return finishWithoutSynthesis(turn, evidence, *gate);
        }
        // A pass that says nothing is no answer: the caller gets the fallback with what was read.
        if (!requestLine && text::trimmed(text).isEmpty())
            co_return finishWithoutSynthesis(turn, evidence, *gate);
        if (!requestLine)
            co_return complete(text);
        if (!parsed) {
            addOnce(turn.refusals, Refusal::invalidArguments);
            // Text the caller has already seen cannot be taken back, so a second try is made only
            // while nothing is visible.
            if (!gate->visible().isEmpty())
                co_return finishWithoutSynthesis(turn, evidence, *gate);
            // Only the note is added, not the malformed reply. The attempt still counts as a
            // request, and the next pass is final.
            userText += invalidRequestNote();
            ++requests;
            forceFinal = true;
            co_await requireCurrent(context, *executor);
            continue;
        }

        co_await requireCurrent(context, *executor);
        // One identifier joins the dispatch event and the terminal event of the same lookup.
        const QUuid operation = QUuid::createUuid();
        // Looked up here for the terminal event; perform receives the parsed request itself. For
        // an unknown server or tool the event carries no name.
        const std::optional<MCPServerDescriptor> server = executor->server(parsed->server);
        const std::optional<MCPTool> tool = server ? executor->tool(parsed->tool, *server) : std::nullopt;
        const ActivityHandler activity = m_onActivity;
        const AgenticReadExecutor &current = *executor;
        // Checks the context on both sides of the activity call, since the account can change
        // while that handler is suspended; the exception then surfaces inside perform. The closure
        // refers to the executor in this frame, so it must not be called after the answer ends.
        const auto onDispatch = [activity, operation, &current](TaskContext dispatchContext, QString serverID,
                                    QString toolName) -> QCoro::Task<void> {
            co_await requireCurrent(dispatchContext, current);
            if (activity) {
                co_await activity(dispatchContext, { operation, serverID, toolName });
                co_await requireCurrent(dispatchContext, current);
            }
        };
        const AgenticReadOutcome outcome = co_await executor->perform(
            context, *parsed, turn, static_cast<double>(started.nsecsElapsed()) / 1e9, recording, onDispatch);
        PromptResearchActivityEvent terminal
            = PromptResearchActivityEvent::terminal(operation, server ? std::optional(server->id) : std::nullopt,
                tool ? std::optional(tool->name) : std::nullopt, outcome);
        // Staleness is noted here rather than thrown, so that the activity handler still gets a
        // terminal event, marked cancelled, for the operation it may have seen begin.
        bool stale = context.isCancelled();
        if (!stale && executor->currentContext)
            stale = !co_await executor->currentContext(context);
        if (stale) {
            terminal.phase = PromptResearchActivityEvent::Phase::cancelled;
            terminal.outcome = PromptResearchActivityEvent::Outcome::cancelled;
        }
        if (activity)
            co_await activity(context, terminal);
        co_await requireCurrent(context, *executor);
        // Throws even if the context looks current again by now, because the outcome was gathered
        // while it was not.
        if (stale)
            throw CancellationError();

        if (outcome.attribution)
            turn.attributions.append(*outcome.attribution);
        // Stays true only while every refused change came with an offer: offered, not offered,
        // offered gives true, false, false. This must run before addOnce below, since a missing
        // notAReadTool entry is how the first such refusal is recognised.
        if (outcome.refusal == Refusal::notAReadTool)
            turn.refusedChangesOffered
                = (turn.refusals.contains(Refusal::notAReadTool) ? turn.refusedChangesOffered : true)
                && outcome.changeOffered;
        if (outcome.refusal)
            addOnce(turn.refusals, *outcome.refusal);
        // Only lookups that produced a result count as evidence for the fallback; the feedback of
        // a refusal goes to the model alone.
        if (outcome.attribution && outcome.attribution->producedResult && outcome.feedback)
            evidence.append(*outcome.feedback);
        // The next pass sees the model's own words without the request, then the feedback. Both
        // must be in the user text, because a sender takes no message history.
        userText += u"\n\n"_s + AgenticToolRequest::stripped(text) + u"\n\n"_s + outcome.feedback.value_or(QString());
        ++requests;
        co_await requireCurrent(context, *executor);
    }
}

// Builds the answer for a turn the model did not finish: a fixed statement, excerpts of the
// evidence if there is any, and the source note if it is not empty.
QString AgenticReadGateway::finishWithoutSynthesis(
    const AgenticReadStep::Turn &turn, const QStringList &evidence, DeltaGate &gate) const
{
    QString body = u"I couldn't complete a supported answer. What remains unverified is the answer to your question."_s;
    if (!evidence.isEmpty()) {
        body += u"\n\nEvidence returned by the connected apps (excerpts, not a verified conclusion):\n\n"_s;
        QStringList excerpts;
        // The user is shown what the apps returned, not the framing the model reads it in.
        for (const QString &text : evidence.mid(0, 3)) {
            // The framing goes before the cut, so the 1200 characters are spent on returned
            // content.
            const QString excerpt = text::prefixCharacters(AgenticToolRequest::resultExcerpt(text), 1200);
            QStringList lines = text::splitLines(AgenticToolRequest::stripped(excerpt));
            // Four leading spaces make an indented code block in Markdown, which keeps markup in
            // the returned text from taking effect there.
            for (QString &line : lines)
                line.prepend(u"    "_s);
            excerpts.append(lines.join(u'\n'));
        }
        body += excerpts.join(u"\n\n"_s);
    }
    const QString note = turn.sourceNote();
    if (!note.isEmpty())
        body += u"\n\n"_s + note;
    // Read before emitting, since the return value must be the text already shown plus this
    // addition, and the separator is needed only when something was shown.
    const QString visible = gate.visible();
    const QString addition = (visible.isEmpty() ? QString() : u"\n\n"_s) + body;
    gate.runUnlessCancelled([&] {
        gate.emitReplacingHeld(addition);
        if (m_onTurnComplete)
            m_onTurnComplete(turn);
    });
    return visible + addition;
}

QCoro::Task<QString> AgenticReadGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    const std::shared_ptr<RedactingGateway> wrapped = m_wrapped;
    // Images and model are captured by value and go out again with every pass. The empty last
    // argument to run makes a direct pass use this sender too.
    const Send send = [wrapped, images, model](TaskContext pass, QString passSystem, QString passUser,
                          DeltaHandler accept) -> QCoro::Task<QString> {
        co_return co_await wrapped->streamChat(pass, passSystem, passUser, images, model, accept);
    };
    co_return co_await run(context, system, user, onDelta, send, {});
}

QCoro::Task<QString> AgenticReadGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const std::shared_ptr<RedactingGateway> wrapped = m_wrapped;
    // The output limit applies to each pass, not to the answer as a whole.
    const Send send = [wrapped, images, model, maxOutputTokens](TaskContext pass, QString passSystem, QString passUser,
                          DeltaHandler accept) -> QCoro::Task<QString> {
        co_return co_await wrapped->streamChat(pass, passSystem, passUser, images, model, maxOutputTokens, accept);
    };
    co_return co_await run(context, system, user, onDelta, send, {});
}

QCoro::Task<QString> AgenticReadGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const std::shared_ptr<RedactingGateway> wrapped = m_wrapped;
    // Two senders are built because whether reads are possible is known only once runProtected has
    // asked the executor.
    const Send send = [wrapped, images, model, maxOutputTokens](TaskContext pass, QString passSystem, QString passUser,
                          DeltaHandler accept) -> QCoro::Task<QString> {
        co_return co_await wrapped->streamChat(pass, passSystem, passUser, images, model, maxOutputTokens, accept);
    };
    // Without reads the request goes on whole: its cacheable prefix and its usage report.
    const SendAsGiven single = [wrapped, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage](
                                   TaskContext pass, DeltaHandler accept) -> QCoro::Task<QString> {
        co_return co_await wrapped->streamChat(
            pass, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, accept);
    };
    co_return co_await run(context, system, cachedPrefix + volatileSuffix, onDelta, send, single);
}

} // namespace velmora

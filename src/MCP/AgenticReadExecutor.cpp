/*
 * Finds the server and tool a model named, decides whether the read may run, runs it against a
 * time limit and turns the outcome into text for the model. perform drives this: its checks run in
 * a fixed order and each one that fails ends in refusal, after which BoundedAgenticRead makes the
 * call and its result becomes a failure or a result block. A refusal carries no attribution
 * because nothing was run, while a failed or finished read does.
 */
#include "MCP/AgenticReadExecutor.h"

#include "MCP/BoundedAgenticRead.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/OutboundRedactor.h"
#include "Models/MCP/ConnectorReadAdapter.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The key both lookups match by: lower case, letters and digits only.
QString normalise(const QString &name)
{
    // Works on whole code points, so a letter outside the basic plane is tested as one character
    // and not as two surrogates. "Team Notes" and "team-notes" both give "teamnotes".
    QString key;
    for (const char32_t scalar : text::lowercased(name).toUcs4())
        if (QChar::isLetterOrNumber(scalar))
            key += QString::fromUcs4(&scalar, 1);
    return key;
}

QString failurePhrase(AgenticReadStep::Failure failure)
{
    switch (failure) {
    case AgenticReadStep::Failure::failed:
        return u"lookup failed"_s;
    case AgenticReadStep::Failure::timedOut:
        return u"lookup timed out"_s;
    case AgenticReadStep::Failure::cancelled:
        return u"lookup cancelled"_s;
    }
    // Reached only by a value outside the cases above.
    return u"lookup failed"_s;
}

// The entry whose first name is exactly `named`, else the one entry with a name of the same key;
// none when the key is empty or several entries have it.
template<typename T, typename Names>
std::optional<T> lookup(const QList<T> &entries, const QString &named, Names namesOf)
{
    // The exact pass covers the whole list before any key is compared, so an exact match further
    // down beats a looser one above it. Only the first name counts here, which for a server is its
    // id; namesOf must therefore return at least one name.
    for (const T &entry : entries)
        if (namesOf(entry).constFirst() == named)
            return entry;
    // A name such as "--" has an empty key and would otherwise match every entry whose name is
    // punctuation only.
    const QString key = normalise(named);
    if (key.isEmpty())
        return std::nullopt;
    std::optional<T> found;
    for (const T &entry : entries) {
        // All names of one entry are tested together, so a server whose id and name share a key
        // counts once and is not ambiguous with itself.
        const QStringList names = namesOf(entry);
        if (std::none_of(names.cbegin(), names.cend(), [&](const QString &name) { return normalise(name) == key; }))
            continue;
        if (found)
            return std::nullopt; // two entries answer to the name
        found = entry;
    }
    return found;
}

} // namespace

std::optional<MCPServerDescriptor> AgenticReadExecutor::server(const QString &named) const
{
    return lookup(servers, named, [](const MCPServerDescriptor &server) {
        return QStringList { server.id, server.name };
    });
}

std::optional<MCPTool> AgenticReadExecutor::tool(const QString &named, const MCPServerDescriptor &on) const
{
    // Without a lister the list is empty, and perform then refuses the request as an unknown tool.
    return lookup(toolsForServer ? toolsForServer(on.id) : QList<MCPTool>(), named,
        [](const MCPTool &tool) { return QStringList { tool.name }; });
}

QString AgenticReadExecutor::shownText(const QString &trimmed)
{
    if (text::characterCount(trimmed) <= shownCharacters)
        return trimmed;
    // The note comes on top of the limit: a text of 9,000 characters gives its first 8,000 and
    // then the note, while one of exactly 8,000 is returned unchanged.
    return text::prefixCharacters(trimmed, shownCharacters) + u"\n[Tool output truncated.]"_s;
}

AgenticReadExecutor::Outcome AgenticReadExecutor::refusal(AgenticReadStep::Refusal refusal, bool changeOffered)
{
    return { std::nullopt, refusal,
        u"That lookup was not made — "_s + AgenticReadStep::explanation(refusal, changeOffered)
            + u". Answer without it, and say what you could not check."_s,
        std::nullopt, changeOffered };
}

AgenticReadExecutor::Outcome AgenticReadExecutor::failure(
    const QString &serverName, const QString &toolName, AgenticReadStep::Failure failure)
{
    return { AgenticReadStep::Attribution { toolName, serverName, false, failure }, std::nullopt,
        AgenticToolRequest::resultLabel(serverName, toolName) + u": "_s + failurePhrase(failure)
            + u". This is not an empty search. Answer without this source and say what could not be checked."_s,
        failure };
}

QCoro::Task<AgenticReadExecutor::Outcome> AgenticReadExecutor::perform(TaskContext context,
    AgenticToolRequest::Parsed request, AgenticReadStep::Turn turn, double elapsed, bool isRecording,
    DispatchHandler onDispatch) const
{
    using AgenticReadStep::Refusal;
    if (context.isCancelled())
        co_return refusal(Refusal::cancelled);
    const std::optional<MCPServerDescriptor> target = server(request.server);
    if (!target)
        co_return refusal(Refusal::unknownTool);
    const std::optional<MCPTool> chosen = tool(request.tool, *target);
    if (!chosen)
        co_return refusal(Refusal::unknownTool);
    if (turn.attributions.size() >= readBudget)
        co_return refusal(Refusal::budgetSpent);
    if (!MCPImportToolPolicy::isSafeForImport(*chosen)) {
        // The rule the answer's actions are offered by, planned or proposed.
        const bool offered = AnswerActionPlanner::isOfferableCapability({ .serverID = target->id,
            .serverName = target->name,
            .toolName = chosen->name,
            .toolDescription = chosen->description.value_or(QString()) });
        co_return refusal(Refusal::notAReadTool, offered);
    }
    const double limit = isRecording ? recordingSeconds : idleSeconds;
    // NaN fails both comparisons, so it needs the finite test. While recording, an elapsed time of
    // 4 is refused and 3.5 leaves half a second for the read.
    if (!std::isfinite(elapsed) || elapsed < 0 || elapsed >= limit)
        co_return refusal(Refusal::deadlinePassed);
    if (ConnectorReadAdapter::schemaProblem(ConnectorReadAdapter::inputSchema(*chosen)))
        co_return refusal(Refusal::unsupportedSchema);
    std::optional<MCPValue> arguments
        = ConnectorReadAdapter::requestedArguments(target->id, *chosen, request.query, request.arguments);
    if (!arguments)
        co_return refusal(Refusal::invalidArguments);
    if (context.isCancelled())
        co_return refusal(Refusal::cancelled);
    // An empty object is passed on as no arguments at all, to the read and to the observer.
    if (arguments->isObject() && arguments->size() == 0)
        arguments.reset();

    // The work gets its own copies because BoundedAgenticRead does not wait for a read that lost
    // the race: the task may still run after this coroutine has returned.
    const MCPServerDescriptor server = *target;
    const QString toolName = chosen->name;
    const Call read = call;
    const BoundedAgenticRead::Result result = co_await BoundedAgenticRead::run(context,
        sleeper ? *sleeper : systemSleeper(), limit - std::max(0.0, elapsed),
        [server, toolName, arguments, read, onDispatch](TaskContext work) -> QCoro::Task<QString> {
            // Checked again after the dispatch handler, which may suspend: a read cancelled in the
            // meantime is then never sent. An exception thrown in here, such as the one for a
            // missing call, comes back from the race as a failure value.
            work.checkCancellation();
            if (onDispatch)
                co_await onDispatch(work, server.id, toolName);
            work.checkCancellation();
            if (!read)
                throw Error(u"No connector read is available."_s);
            co_return co_await read(work, server, toolName, arguments);
        });
    if (const std::optional<AgenticReadStep::Failure> failed = result.failureValue())
        co_return failure(server.name, toolName, *failed);
    if (context.isCancelled())
        co_return failure(server.name, toolName, AgenticReadStep::Failure::cancelled);
    // The result holds either a failure or a text, and failures have returned above, so the text
    // pointer is not null.
    const QString trimmed = text::trimmed(*result.textValue());
    const QString shown = shownText(trimmed);
    if (context.isCancelled())
        co_return Outcome { AgenticReadStep::Attribution {
                                toolName, server.name, false, AgenticReadStep::Failure::cancelled },
            std::nullopt, u"The lookup was cancelled; do not use its result."_s, AgenticReadStep::Failure::cancelled };
    // Redaction runs on the whole trimmed text and the cut comes afterwards, so a term that
    // straddles the character limit is still seen in full. An empty read leaves no receipt.
    if (!shown.isEmpty() && readObserver) {
        const QString receipt
            = receiptRedactionTerms ? OutboundRedactor::redact(trimmed, *receiptRedactionTerms).text : trimmed;
        readObserver(server, *chosen, arguments, shownText(receipt));
    }
    // A read that found nothing is still a finished one: its attribution has the flag false but no
    // failure, unlike the results built by failure.
    co_return Outcome { AgenticReadStep::Attribution { toolName, server.name, !shown.isEmpty(), std::nullopt },
        std::nullopt, AgenticToolRequest::resultBlock(server.name, toolName, shown), std::nullopt };
}

} // namespace velmora

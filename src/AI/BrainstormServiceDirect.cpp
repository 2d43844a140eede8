// The scan without a backend: the silent co-pilot prompt straight to the selected model, and a
// lenient reading of its answer that still tells an unreadable answer from an empty one. Only the
// goal, window, prior titles, guidance, context and probe play a part; no token is asked for or
// sent on this road.

#include "AI/BrainstormService.h"

#include "AI/LLMGateway.h"
#include "AI/StructuredReply.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::BrainstormService {

namespace brainstormDirect {

// The prompt ends with this text. Its member names are the ones BackendResponse::Item::fromJson
// reads, and its four kinds match directReplySchema, so a change to one needs the same change in
// the others.
const QString replyTemplate
    = uR"({"suggestions":[{"title":"<=8 words","detail":"1-2 sentences","kind":"question|risk|missing_info|advice","evidence":"exact transcript quote"}]})"_s;

// The quote becomes an item's evidence, which map looks up in the transcript window; a card whose
// quote is not found there is dropped.
const QString verbatimQuoteRule
    = u"Every item MUST include an exact 12-35 word quote copied from the transcript as evidence."_s;

// A low-accuracy transcript is still what the cards are checked against, so a quote copied from
// it grounds; asking for no quote would leave every card ungrounded and every scan empty.
const QString lowAccuracyQuoteRule
    = u"This transcript came from a low-accuracy on-device model, so its wording may differ from what was said: do not rely on exact phrasing in the title or detail. "_s
    + verbatimQuoteRule;

} // namespace brainstormDirect

// Builds the prompt in a fixed order: goal, probe, scan instruction with quote rule and reply
// shape, earlier titles, call context, guidance. An empty optional part adds neither its heading
// nor its text.
QString directSystemText(const QString &goal, const QStringList &priorTitles,
    const std::optional<QString> &extraGuidance, const std::optional<QString> &context, const QString &probe,
    bool verbatimQuotes)
{
    QString system
        = u"You are a silent co-pilot on a live call. The user's ONLY stated goal is:\n\""_s + goal + u"\"."_s;
    if (!probe.isEmpty())
        system += u'\n' + BlindSpotProbeRotation::lensBrief(probe) + u'\n';
    system
        += u"\nRun ONE multi-lens scan: missing information, risk, counterargument, goal drift, unsupported claim, and unresolved decision. From all lenses together, surface at most "_s
        + QString::number(directMaximumCards)
        + u" NEW, high-signal ridav uzivu that move the user toward that goal. Write in the same language as the transcript. "_s
        + (verbatimQuotes ? brainstormDirect::verbatimQuoteRule : brainstormDirect::lowAccuracyQuoteRule)
        + u" Be specific to what was said — no generic tips. If nothing is genuinely new, return an empty list. Return ONLY JSON:\n"_s
        + brainstormDirect::replyTemplate;
    // Keeps the end of the list: with 45 titles mid starts at 5 and the last 40 are sent, while
    // with 12 the start is held at 0 and all are sent.
    if (!priorTitles.isEmpty())
        system += u"\n\nAlready surfaced — do NOT repeat:\n- "_s
            + priorTitles.mid(qMax<qsizetype>(0, priorTitles.size() - directPriorTitles)).join(u"\n- "_s);
    // Only the first 6000 characters of the context are sent. The prompt calls it advisory because
    // directCards grounds quotes in the window alone, so a quote taken from the context would cost
    // the card.
    if (context && !context->isEmpty())
        system += u"\n\nAttached call context (advisory). Evidence quotes MUST still come from the transcript:\n"_s
            + text::prefixCharacters(*context, directContextCharacters);
    if (extraGuidance && !extraGuidance->isEmpty())
        system += u"\n\n"_s + *extraGuidance;
    return system;
}

QString directUserText(const QString &window)
{
    return window.isEmpty() ? u"No transcript yet."_s : u"Transcript so far:\n"_s + window;
}

UnreadableReply::UnreadableReply(Kind kind, std::optional<ExecutionTrace> trace)
    : Error(kind == Kind::prose ? u"scan answer held no JSON object"_s : u"scan answer was not one reply object"_s)
    , m_kind(kind)
    , m_trace(std::move(trace))
{ }

QString UnreadableReply::userMessage() const
{
    const QString what = m_kind == Kind::prose
        ? u"the model answered in prose instead of the list of cards it was asked for."_s
        : u"the model's reply was not the list of cards it was asked for."_s;
    return u"The last scan failed: "_s + what + u" The next scan tries again."_s;
}

// Built once, on first use, and shared by later scans. Only the title must be text; the other
// members may be null, and map then decides whether such an item still makes a card.
const ReplySchema &directReplySchema()
{
    using S = ReplySchema;
    static const ReplySchema schema { u"call_scan"_s,
        S::object({ { u"suggestions"_s,
            S::list(S::object({ { u"title"_s, S::text() }, { u"detail"_s, S::nullableText() },
                        { u"kind"_s, S::nullableOneOf({ u"question"_s, u"risk"_s, u"missing_info"_s, u"advice"_s }) },
                        { u"evidence"_s, S::nullableText() } }),
                directMaximumCards) } }) };
    return schema;
}

// Text around the object is tolerated: "Sure: {...} Done." is read from the first brace to the
// last. Two separate objects fall into one span, which does not parse as one object and counts as
// malformed.
QList<Suggestion> directCards(const QString &answer, const QString &window)
{
    const qsizetype open = answer.indexOf(u'{');
    const qsizetype close = answer.lastIndexOf(u'}');
    // Also catches a closing brace that comes before the opening one, as in "} {", where the span
    // would have no valid length.
    if (open < 0 || close < 0 || close <= open)
        throw UnreadableReply(UnreadableReply::Kind::prose);
    BackendResponse reply;
    try {
        reply = BackendResponse::fromJson(json::parse(answer.mid(open, close - open + 1).toUtf8()));
    } catch (const DecodingError &) {
        // Thrown without a trace, since none is known here; directScan adds it.
        throw UnreadableReply(UnreadableReply::Kind::malformed);
    }
    // An object without the list is not the reply asked for; an empty list is an empty scan.
    if (!reply.suggestions)
        throw UnreadableReply(UnreadableReply::Kind::malformed);
    // The direct road has no external sources and only the default profile, so its cards carry no
    // profile, and an item that cites a source cannot resolve it and is dropped.
    return mapAll(*reply.suggestions, window, CallAnalysisProfile(), {});
}

// Parameters are taken by value so that they live in the coroutine's frame and stay valid after it
// suspends at co_await.
QCoro::Task<SuggestionResult> directScan(TaskContext context, QString goal, QString window, QStringList priorTitles,
    std::optional<QString> extraGuidance, std::optional<QString> scanContext, QString probe, Route route)
{
    // Checked before the prompt is built, so a route without a gateway fails with nothing sent.
    if (!route.gateway)
        throw LLMError::missingKey(u"Brainstorm"_s);
    const QString system = directSystemText(goal, priorTitles, extraGuidance, scanContext, probe, route.verbatimQuotes);
    const QString user = directUserText(window);
    // A steady clock keeps the latency right when the system time changes. It starts before the
    // gateway is made, so that step is counted too.
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<LLMGateway> gateway = route.gateway();
    // The callback ignores partial text because cards can be read only from the whole answer. The
    // local shared pointer keeps the gateway alive while the call is suspended. An error thrown
    // here leaves unchanged and without a trace.
    const QString answer = co_await gateway->streamChat(
        StructuredReply::asking(context, directReplySchema()), system, user, route.model, [](const QString &) {});

    const auto elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Filled in before the answer is read, so that a failed reading can carry the same trace as a
    // successful one.
    ExecutionTrace trace;
    trace.correlationId = json::uuidString(QUuid::createUuid());
    trace.provider = u"direct"_s;
    trace.model = route.model.id;
    trace.latencyMs = int(std::clamp<qint64>(elapsed, 0, std::numeric_limits<int>::max()));
    trace.cacheHit = false;
    trace.attemptCount = 1;

    SuggestionResult result;
    try {
        result.suggestions = directCards(answer, window);
    } catch (const UnreadableReply &unreadable) {
        // Raised again with the same kind and the trace added, so that executionTrace can still
        // report the attempt.
        throw UnreadableReply(unreadable.kind(), trace);
    }
    result.execution = trace;
    co_return result;
}

} // namespace velmora::BrainstormService

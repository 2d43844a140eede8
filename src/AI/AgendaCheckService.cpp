/*
 * Asks a model for framing and agenda problems in the end of a call's transcript and turns its
 * reply into suggestion cards. The coroutine cuts the tail, sends both prompts through the gateway
 * and parses the finished reply. The same tail serves the prompt and the parsing, because a
 * finding is kept only if its quote is found in the text the model was given. An unreadable reply
 * gives an empty list, just like a reply with no findings, while an exception from the gateway
 * reaches the caller.
 */
#include "AI/AgendaCheckService.h"

#include "AI/LLMGateway.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/SuggestionGrounding.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velmora::AgendaCheckService {

namespace {

// Fields stay optional so that decoding accepts a partial finding and parse decides: title and
// evidence are required, a missing detail becomes empty, a missing kind becomes advice.
struct AgendaFinding
{
    std::optional<QString> title;
    std::optional<QString> detail;
    std::optional<QString> kind;
    std::optional<QString> evidence;
};

// Every member optional, every present one a string; one bad finding spoils the reply.
QList<AgendaFinding> decodeAgendaFindings(const QByteArray &utf8)
{
    const json::Reader envelope(json::parse(utf8), CodingOptions {});
    // No findings key means nothing was found, not an error.
    if (!envelope.has(u"findings"_s))
        return {};
    return json::toList(json::Reader::decodeArray(envelope.object().value(u"findings"_s), CodingOptions {},
        envelope.pathOf(u"findings"_s), [](const QJsonValue &value, const CodingOptions &options, const QString &path) {
            const json::Reader reader(value, options, path);
            return AgendaFinding { reader.optionalString(u"title"_s), reader.optionalString(u"detail"_s),
                reader.optionalString(u"kind"_s), reader.optionalString(u"evidence"_s) };
        }));
}

} // namespace

// The JSON keys spelled out here are the ones decodeAgendaFindings reads, and parse compares the
// kind with "framing", so change them together.
QString systemPrompt(const QStringList &priorTitles)
{
    QString prompt = u"You are a silent analyst on a live call. Scan ONLY the transcript for two things:\n"
                     u"1. FRAMING — loaded or biased language, cherry-picked or one-sided framing, unsupported spin, "
                     u"or manipulative rhetoric. Quote the phrase and name the tactic neutrally.\n"
                     u"2. AGENDA — the discussion drifting from its apparent purpose, going in circles, or a "
                     u"structure/time problem. Say what drifted and how to steer back.\n"
                     u"Surface at most "_s
        + QString::number(findingsAsked)
        + u" NEW, specific items grounded in what was actually said. Write in the same language as the transcript. "
          u"Every finding MUST include an exact 4-20 word quote copied from the transcript as evidence. No generic "
          u"media-literacy tips. Do NOT assign partisan or ideological labels (liberal/conservative/etc.) — describe "
          u"the concrete framing, not a political side. If nothing is genuinely new, return an empty list. Return "
          u"ONLY JSON:\n"
          u"{\"findings\":[{\"title\":\"<=8 words\",\"detail\":\"1-2 sentences\",\"kind\":\"framing|agenda\","
          u"\"evidence\":\"exact transcript quote\"}]}"_s;
    if (priorTitles.isEmpty())
        return prompt;
    prompt += u"\n\nAlready surfaced — do NOT repeat:\n"_s;
    QStringList listed;
    // Lists only the last priorTitlesListed titles. With a limit of 10, say, 12 titles start at
    // index 2, while 3 titles give -7, which max raises to 0.
    for (const QString &title : priorTitles.mid(std::max<qsizetype>(0, priorTitles.size() - priorTitlesListed)))
        listed.append(u"- "_s + title);
    return prompt + listed.join(u'\n');
}

QString userPrompt(const QString &tail)
{
    return u"Transcript so far:\n"_s + tail;
}

QList<Suggestion> parse(const QString &reply, const QString &tail)
{
    // Cutting from the first to the last brace drops prose around the JSON: in `Sure:
    // {"findings":[]} done` the braces are at 6 and 20, so 15 characters are kept.
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    // Covers a missing brace, where the index is -1, and a closing brace that comes before the
    // opening one.
    if (open < 0 || close <= open)
        return {};
    QList<AgendaFinding> decoded;
    try {
        decoded = decodeAgendaFindings(reply.mid(open, close - open + 1).toUtf8());
    } catch (const DecodingError &) {
        return {};
    }
    // Built once, outside the loop, and used to check each finding's quote.
    const SuggestionGrounding::PreparedTranscript prepared(tail);
    QList<Suggestion> cards;
    for (const AgendaFinding &finding : decoded) {
        const QString title = finding.title ? text::trimmed(*finding.title) : QString();
        // Drops just this finding, unlike a field of the wrong type, which has already emptied the
        // whole result.
        if (title.isEmpty() || !finding.evidence || !SuggestionGrounding::contains(finding.evidence, prepared))
            continue;
        Suggestion card;
        card.title = title;
        card.detail = finding.detail.value_or(QString());
        // Exact match: "Framing" with a capital, an unknown kind or none at all gives advice.
        card.kind = finding.kind == u"framing"_s ? SuggestionKind::risk : SuggestionKind::advice;
        cards.append(card);
    }
    return cards;
}

// The parameters are taken by value so the coroutine owns them while it is suspended; references
// could dangle by then.
QCoro::Task<QList<Suggestion>> findings(TaskContext context, QString transcript, QStringList priorTitles,
    std::shared_ptr<LLMGateway> gateway, LLMModel model)
{
    const QString tail = text::suffixCharacters(transcript, transcriptTailCharacters);
    // With nothing said yet, no model call is made.
    if (text::isBlank(tail))
        co_return QList<Suggestion>();
    // The streamed pieces are ignored, since parse needs the whole reply up to its closing brace.
    const QString reply = co_await gateway->streamChat(
        context, systemPrompt(priorTitles), userPrompt(tail), std::move(model), [](const QString &) {});
    co_return parse(reply, tail);
}

} // namespace velmora::AgendaCheckService

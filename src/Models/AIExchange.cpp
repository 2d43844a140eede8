/*
 * Writes assistant exchanges and the ratings on them to JSON, reads them back, decides which
 * answers may be kept, and picks the question line shown above an answer. Reading fills some gaps:
 * a missing status is worked out from the answer, a missing list becomes empty, and an activity
 * that fails to decode is dropped. Writing and reading meet only in the key names and raw texts,
 * so these have to change on both sides together. The "Error:" prefix is a second shared
 * convention: it marks an answer that holds a failure's message, both when a status is inferred
 * and when an exchange is judged for archiving.
 */
#include "Models/AIExchange.h"
#include "Models/Coding/RawValueEnum.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The status of an exchange stored without one, read from its answer.
AIExchangeStatus inferredStatus(const QString &answer)
{
    const QString trimmed = text::trimmed(answer);
    if (trimmed.isEmpty())
        return AIExchangeStatus::cancelled;
    // The match is anchored and case-sensitive after trimming: "  Error: timeout" gives failed,
    // while "error: timeout" or "An Error: occurred" gives succeeded. The statuses inProgress and
    // superseded are never inferred, as the text alone can't show them.
    if (trimmed.startsWith(u"Error:"_s, Qt::CaseSensitive))
        return AIExchangeStatus::failed;
    return AIExchangeStatus::succeeded;
}

// The key is tested first so that a record without it still decodes. Once the key is there, an
// exception from decoding an element passes through to the caller.
template<typename T, typename F> QList<T> listOrEmpty(const json::Reader &reader, const QString &key, F decode)
{
    QList<T> result;
    if (!reader.has(key))
        return result;
    // The temporary list lives until the loop ends, so its elements can be moved out instead of
    // copied.
    for (T &item : reader.array(key, decode))
        result.append(std::move(item));
    return result;
}

} // namespace

QString AIExchangeStatus::rawValue() const
{
    switch (value) {
    case inProgress:
        return u"inProgress"_s;
    case succeeded:
        return u"succeeded"_s;
    case failed:
        return u"failed"_s;
    case cancelled:
        return u"cancelled"_s;
    case superseded:
        return u"superseded"_s;
    }
    // The switch returns for all five cases. A case added to the enum needs its text above,
    // because reaching this macro in a release build is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

std::optional<AIExchangeStatus> AIExchangeStatus::fromRawValue(const QString &raw)
{
    return enumFromRawValue<AIExchangeStatus>(raw);
}

QList<AIExchangeStatus> AIExchangeStatus::allCases()
{
    return { inProgress, succeeded, failed, cancelled, superseded };
}

size_t qHash(AIExchangeStatus status, size_t seed) noexcept
{
    return qHash(status.rawValue(), seed);
}

QString AnswerFeedback::Rating::rawValue() const
{
    // Whatever is not helpful is written as unhelpful, so a third rating would need its own branch
    // here.
    return value == helpful ? u"helpful"_s : u"unhelpful"_s;
}

std::optional<AnswerFeedback::Rating> AnswerFeedback::Rating::fromRawValue(const QString &raw)
{
    return enumFromRawValue<Rating>(raw);
}

QList<AnswerFeedback::Rating> AnswerFeedback::Rating::allCases()
{
    return { helpful, unhelpful };
}

size_t qHash(AnswerFeedback::Rating rating, size_t seed) noexcept
{
    return qHash(rating.rawValue(), seed);
}

AnswerFeedback::AnswerFeedback(Rating rating, const std::optional<QString> &note, const QDateTime &at)
    : rating(rating)
    , at(at)
{
    if (note) {
        // Trimming comes before the cut, so outer blanks don't use up the limit: three blanks
        // followed by 2005 letters are stored as the first 2000 letters.
        const QString trimmed = text::trimmed(*note);
        if (!trimmed.isEmpty())
            this->note = text::prefixCharacters(trimmed, maxNoteCharacters);
    }
}

QJsonObject AnswerFeedback::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.setEnum(u"rating"_s, rating).setOptional(u"note"_s, note).set(u"at"_s, at);
    return writer.object();
}

AnswerFeedback AnswerFeedback::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The constructor gets no note and the field is set afterwards, which keeps its trimming and
    // cutting away from stored text.
    AnswerFeedback feedback(reader.enumeration<Rating>(u"rating"_s), std::nullopt, reader.date(u"at"_s));
    feedback.note = reader.optionalString(u"note"_s);
    return feedback;
}

bool AIExchange::isArchivable() const
{
    // The prefix counts only together with the failed status: a failed "Error: timeout" is
    // refused, a failed "The first two points" is kept, and a succeeded answer that happens to
    // begin with "Error:" is kept too.
    if (status == AIExchangeStatus::inProgress || text::isBlank(answer))
        return false;
    // An answer that ended early keeps what it said: the reader saw it, and a newer question is no
    // reason to take it away. A failure's own message in place of an answer is no answer.
    return status != AIExchangeStatus::failed || !text::trimmed(answer).startsWith(u"Error:"_s);
}

bool AIExchange::isWholeAnswer() const
{
    return status == AIExchangeStatus::succeeded && isArchivable();
}

QJsonObject AIExchange::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"prompt"_s, prompt)
        .set(u"answer"_s, answer)
        .set(u"at"_s, at)
        .setOptional(u"promptedAt"_s, promptedAt)
        .setOptional(u"promptID"_s, promptID)
        .setOptional(u"echo"_s, echo)
        .setOptional(u"completedAt"_s, completedAt)
        .setEnum(u"status"_s, status)
        .setArray(u"followUpPrompts"_s, followUpPrompts)
        .setArray(u"answerActions"_s, answerActions);
    if (feedback)
        writer.set(u"feedback"_s, QJsonValue(feedback->toJson(options)));
    if (activity)
        writer.set(u"activity"_s, QJsonValue(activity->toJson(options)));
    return writer.object();
}

AIExchange AIExchange::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    AIExchange exchange;
    exchange.id = reader.uuid(u"id"_s);
    exchange.prompt = reader.string(u"prompt"_s);
    exchange.answer = reader.string(u"answer"_s);
    exchange.at = reader.date(u"at"_s);
    exchange.promptedAt = reader.optionalDate(u"promptedAt"_s);
    exchange.promptID = reader.optionalString(u"promptID"_s);
    exchange.echo = reader.optionalString(u"echo"_s);
    exchange.completedAt = reader.optionalDate(u"completedAt"_s);
    // The answer must already be read at this point, since the fallback looks at it. The argument
    // of value_or is evaluated even when a status was stored, and its result is then ignored.
    exchange.status
        = reader.optionalEnumeration<AIExchangeStatus>(u"status"_s).value_or(inferredStatus(exchange.answer));
    exchange.followUpPrompts = listOrEmpty<QuickPrompt>(reader, u"followUpPrompts"_s, &QuickPrompt::fromJson);
    exchange.answerActions
        = listOrEmpty<AnswerActionPlanner::Action>(reader, u"answerActions"_s, &AnswerActionPlanner::Action::fromJson);
    // This read stands outside the try block, so a DecodingError from the feedback ends the whole
    // decoding, unlike one from the activity.
    exchange.feedback = reader.optionalValue(u"feedback"_s, &AnswerFeedback::fromJson);
    try {
        // The activity record is a convenience beside the answer: an old or damaged one is dropped
        // rather than losing the exchange.
        exchange.activity = reader.optionalValue(u"activity"_s, &PromptActivitySnapshot::fromJson);
    } catch (const DecodingError &) {
        exchange.activity.reset();
    }
    return exchange;
}

QString PromptEcho::text(const std::optional<QString> &promptID, const QString &fullPrompt,
    const std::optional<QString> &echo, const TitleLookup &titleFor)
{
    if (echo) {
        // Before "::" the name lookup skips functions, so "text" means the namespace here although
        // this function has the same name.
        const QString trimmed = text::trimmed(*echo);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // The lookup is tested as well because calling an empty std::function throws. With a blank
    // echo, a prompt id "recap" and the title " Recap ", the result is "Recap"; a blank title
    // falls through to the full prompt.
    if (promptID && *promptID != u"freeform"_s && titleFor) {
        if (const std::optional<QString> title = titleFor(*promptID)) {
            const QString trimmed = text::trimmed(*title);
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    return fullPrompt;
}

QList<AttachKind> AttachKind::allCases()
{
    return { image, file, folder, audio, video };
}

size_t qHash(AttachKind kind, size_t seed) noexcept
{
    // The "::" is needed: the overloads in this namespace hide the global ones, and an int
    // argument brings in no namespace of its own to search.
    return ::qHash(int(kind.value), seed);
}

} // namespace velmora

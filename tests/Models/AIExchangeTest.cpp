/*
 * Checks how a stored question and its answer are read from JSON and written back, along with the
 * small types that go with them. Most tests start from base(), lay extra keys over it with with()
 * and decoded(), and look at the result of AIExchange::fromJson. Decoding is strict for most
 * fields and throws DecodingError, but a missing status is worked out from the answer, and a
 * broken activity is simply dropped. Further tests cover which exchanges may be archived, which
 * text is shown as the user's question, how feedback notes are cleaned, and the stable names of
 * the enumerations.
 */
#include "Models/AIExchange.h"

#include <gtest/gtest.h>

#include <QSet>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Passed to both decoding and encoding, since dates are only read back correctly when both sides
// use the same form.
const CodingOptions iso { DateStrategy::Iso8601 };

// Holds just an id, a prompt, an answer and a date. What a test sees for another key is therefore
// the default, unless the test adds that key itself.
QJsonObject base()
{
    return json::parse(R"({"id":"5a1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","prompt":"Summarize this meeting",
        "answer":"TL;DR: ship it","at":"2026-01-05T09:05:00Z"})")
        .toObject();
}

// An extra key replaces one of the same name in the object, which is how a good value is swapped
// for a bad one. It can't take a key away. Decoding errors pass through to the caller.
AIExchange decoded(QJsonObject object, const QJsonObject &extra = {})
{
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return AIExchange::fromJson(object, iso);
}

QJsonObject with(const char *text)
{
    return json::parse(QByteArray(text)).toObject();
}

TEST(AIExchange, decodesTheFullStoredForm)
{
    const AIExchange exchange = AIExchange::fromJson(json::parse(R"({
        "id":"5a1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","prompt":"Full prompt","answer":"Answer","at":"2026-01-05T09:05:00Z",
        "promptedAt":"2026-01-05T09:04:50Z","promptID":"summary","echo":"Sum it up","completedAt":"2026-01-05T09:05:00Z",
        "status":"superseded",
        "followUpPrompts":[{"id":"fu-1","icon":"🔍","title":"Dig deeper","tooltip":"More","prompt":"Go on"}],
        "answerActions":[{"id":"a","serverID":"s","serverName":"S","toolName":"t","title":"T","systemImage":"i",
                          "rationale":"r","isPerItem":false,"isProposed":true}],
        "feedback":{"rating":"unhelpful","note":"  too long  ","at":"2026-01-05T09:06:00Z"},
        "activity":{"steps":[{"id":4,"label":"Writing","status":"succeeded"}]}})"),
        iso);
    // The id is stored in lower case and compared here with its upper-case form, as both parse to
    // the same UUID. Writing uses upper case, so the text of an id can change on a round trip
    // while its value doesn't.
    EXPECT_EQ(exchange.id, QUuid::fromString(u"5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s));
    EXPECT_EQ(exchange.promptedAt, QDateTime(QDate(2026, 1, 5), QTime(9, 4, 50), Qt::UTC));
    EXPECT_EQ(exchange.status, AIExchangeStatus::superseded);
    ASSERT_EQ(exchange.followUpPrompts.size(), 1);
    // The stored prompt has no isCustom key, and that reads as false.
    EXPECT_FALSE(exchange.followUpPrompts.front().isCustom);
    ASSERT_EQ(exchange.answerActions.size(), 1);
    EXPECT_TRUE(exchange.answerActions.front().isProposed);
    ASSERT_TRUE(exchange.feedback);
    EXPECT_EQ(exchange.feedback->rating, AnswerFeedback::Rating::unhelpful);
    EXPECT_EQ(exchange.feedback->note, u"  too long  "_s) << "a decoded note is not cleaned again";
    ASSERT_TRUE(exchange.activity);
    // The step was stored with id 4. Steps are numbered anew from 0 when they are read, so a
    // stored step id can't be used to find a step later.
    EXPECT_EQ(exchange.activity->steps().front().id, 0);

    const QJsonObject written = exchange.toJson(iso);
    EXPECT_EQ(written.value(u"id"_s).toString(), u"5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s);
    EXPECT_EQ(written.value(u"at"_s).toString(), u"2026-01-05T09:05:00Z"_s);
    EXPECT_EQ(AIExchange::fromJson(written, iso), exchange);
}

TEST(AIExchange, infersAMissingOrNullStatusFromTheTrimmedAnswer)
{
    struct Case
    {
        const char *name;
        QString answer;
        AIExchangeStatus status;
    };
    // The answer is trimmed before it is judged. Nothing left means cancelled, a start of "Error:"
    // means failed, and other text means succeeded. The match is case-sensitive, so "error: not
    // really" is an ordinary answer.
    const Case cases[] = {
        { "blanks and line breaks", u" \n\t\n "_s, AIExchangeStatus::cancelled },
        { "empty", QString(), AIExchangeStatus::cancelled },
        { "error", u"Error: the model timed out"_s, AIExchangeStatus::failed },
        { "error after blanks", u"\n  Error: quota"_s, AIExchangeStatus::failed },
        { "lower-case error", u"error: not really"_s, AIExchangeStatus::succeeded },
        { "answer", u"Ship on Friday"_s, AIExchangeStatus::succeeded },
    };
    for (const Case &c : cases) {
        QJsonObject object = base();
        object.insert(u"answer"_s, c.answer);
        // Each answer is tried twice, first without the status key and then with it set to null,
        // because both must lead to the same inferred status.
        EXPECT_EQ(AIExchange::fromJson(object, iso).status, c.status) << c.name;
        object.insert(u"status"_s, QJsonValue::Null);
        EXPECT_EQ(AIExchange::fromJson(object, iso).status, c.status) << c.name << " (null)";
        // Trimming is only for the decision and must not change the answer that is kept.
        EXPECT_EQ(AIExchange::fromJson(object, iso).answer, c.answer) << "the stored answer stays as decoded";
    }
    // A stored status wins over the answer.
    EXPECT_EQ(decoded(base(), with(R"({"status":"failed"})")).status, AIExchangeStatus::failed);
}

TEST(AIExchange, missingListsDecodeEmptyAndAreAlwaysWritten)
{
    const AIExchange exchange = decoded(base());
    EXPECT_TRUE(exchange.followUpPrompts.isEmpty());
    EXPECT_TRUE(exchange.answerActions.isEmpty());
    const QJsonObject written = exchange.toJson(iso);
    // The two lists are written as empty arrays even when nothing was stored, and the inferred
    // status is written out as well. Optional single values are left out instead of being written
    // as null.
    EXPECT_EQ(written.value(u"followUpPrompts"_s), QJsonValue(QJsonArray()));
    EXPECT_EQ(written.value(u"answerActions"_s), QJsonValue(QJsonArray()));
    EXPECT_EQ(written.value(u"status"_s), QJsonValue(u"succeeded"_s));
    for (const char *key : { "promptedAt", "promptID", "echo", "completedAt", "feedback", "activity" })
        EXPECT_FALSE(written.contains(QString::fromLatin1(key))) << key;
}

TEST(AIExchange, aMalformedActivityIsDroppedWithoutFailingTheExchange)
{
    // A wrong type, a null, a step with a bad id and a bad source list must each cost only the
    // activity. The answer stays readable, in contrast to the other fields, where one bad value
    // rejects the exchange.
    for (const char *extra : { R"({"activity":42})", R"({"activity":null})", R"({"activity":{"steps":[{"id":"x"}]}})",
             R"({"activity":{"sources":"none"}})" }) {
        const AIExchange exchange = decoded(base(), with(extra));
        EXPECT_FALSE(exchange.activity) << extra;
        EXPECT_FALSE(exchange.toJson(iso).contains(u"activity"_s)) << extra;
        EXPECT_EQ(exchange.answer, u"TL;DR: ship it"_s);
    }
}

TEST(AIExchange, malformedFieldsFailTheExchange)
{
    // Status names are case-sensitive, so "Succeeded" is as wrong as "done". Nested values are
    // checked just as strictly: a follow-up prompt without its icon, an action with only an id, or
    // feedback without a date rejects the whole exchange.
    const char *extras[] = {
        R"({"status":"done"})",
        R"({"status":"Succeeded"})",
        R"({"id":"not-a-uuid"})",
        R"({"id":null})",
        R"({"at":"yesterday"})",
        R"({"prompt":5})",
        R"({"promptedAt":"soon"})",
        R"({"echo":[]})",
        R"({"followUpPrompts":[{"id":"x","title":"t","tooltip":"","prompt":"p"}]})",
        R"({"followUpPrompts":{}})",
        R"({"answerActions":[{"id":"a"}]})",
        R"({"feedback":{"rating":"meh","at":"2026-01-05T09:06:00Z"}})",
        R"({"feedback":{"rating":"helpful"}})",
        R"({"feedback":"helpful"})",
    };
    for (const char *extra : extras)
        EXPECT_THROW(decoded(base(), with(extra)), DecodingError) << extra;
    // A missing answer needs its own check, as decoded() can only add or replace keys.
    QJsonObject noAnswer = base();
    noAnswer.remove(u"answer"_s);
    EXPECT_THROW(AIExchange::fromJson(noAnswer, iso), DecodingError);
}

TEST(AIExchange, everyEndedExchangeWithAVisibleAnswerIsArchivable)
{
    AIExchange exchange = decoded(base());
    struct Case
    {
        AIExchangeStatus status;
        QString answer;
        bool archivable;
    };
    // Three things decide: the exchange must have ended, its answer must not be blank, and a
    // failed one must not hold merely an error message. Text that streamed before a failure or a
    // cancellation is worth keeping, while an exchange in progress is refused even with text.
    const Case cases[] = {
        { AIExchangeStatus::succeeded, u"Ship it"_s, true },
        { AIExchangeStatus::succeeded, u" \n\t"_s, false },
        { AIExchangeStatus::superseded, u"Half an"_s, true },
        { AIExchangeStatus::superseded, QString(), false },
        { AIExchangeStatus::failed, u"What streamed before the failure"_s, true },
        { AIExchangeStatus::failed, u" "_s, false },
        { AIExchangeStatus::failed, u" Error: x"_s, false },
        { AIExchangeStatus::cancelled, u"Partial"_s, true },
        { AIExchangeStatus::cancelled, QString(), false },
        { AIExchangeStatus::inProgress, u"Streaming"_s, false },
    };
    for (const Case &c : cases) {
        exchange.status = c.status;
        exchange.answer = c.answer;
        EXPECT_EQ(exchange.isArchivable(), c.archivable) << c.status.rawValue().toStdString();
    }
}

TEST(PromptEcho, choosesTheEchoThenTheTitleThenTheFullPrompt)
{
    // Counts the calls of the title lookup, so the test can show when it is skipped and not just
    // which text comes out.
    int lookups = 0;
    const auto titles = [&lookups](const QString &id) -> std::optional<QString> {
        ++lookups;
        if (id == u"summary"_s)
            return u"  Summarize Call \n"_s;
        if (id == u"blank"_s)
            return u"   "_s;
        return std::nullopt;
    };
    const QString full = u"  Full prompt text \n"_s;
    // The user's own words win and are trimmed. The lookup isn't needed then, so the count stays
    // at 0.
    EXPECT_EQ(PromptEcho::text(u"summary"_s, full, u"  my words \n"_s, titles), u"my words"_s);
    EXPECT_EQ(lookups, 0);
    // A blank echo counts as none, and the title found for the id is used, trimmed as well.
    EXPECT_EQ(PromptEcho::text(u"summary"_s, full, u" \n "_s, titles), u"Summarize Call"_s);
    // A blank title is treated like an unknown id. The full prompt is the last resort and is
    // returned with its blanks untouched.
    EXPECT_EQ(PromptEcho::text(u"blank"_s, full, std::nullopt, titles), full);
    EXPECT_EQ(PromptEcho::text(u"custom-x"_s, full, std::nullopt, titles), full);
    EXPECT_EQ(PromptEcho::text(std::nullopt, full, std::nullopt, titles), full);
    // The earlier cases have raised the count, so it starts again at 0 for the check below.
    lookups = 0;
    EXPECT_EQ(PromptEcho::text(u"freeform"_s, full, std::nullopt, titles), full);
    EXPECT_EQ(lookups, 0) << "the lookup is never called for a typed question";
}

TEST(AnswerFeedback, cleansTheNoteWhenMade)
{
    const QDateTime at(QDate(2026, 1, 5), QTime(9, 6), Qt::UTC);
    // A note with nothing but blanks becomes absent, the same as when no note was given.
    EXPECT_FALSE(AnswerFeedback(AnswerFeedback::Rating::helpful, u" \n\t "_s, at).note);
    EXPECT_FALSE(AnswerFeedback(AnswerFeedback::Rating::helpful, std::nullopt, at).note);
    EXPECT_EQ(AnswerFeedback(AnswerFeedback::Rating::helpful, u"\n Спасибо! 👍 \n"_s, at).note, u"Спасибо! 👍"_s);

    // One visible character made of three emoji and two joiners, 8 UTF-16 units in all. The limit
    // is 2000 such characters, or 16000 units here; counting units would leave only 250 of them.
    const QString emoji = u"👨‍👩‍👧"_s;
    const AnswerFeedback longNote(AnswerFeedback::Rating::unhelpful, emoji.repeated(2100), at);
    EXPECT_EQ(longNote.note, emoji.repeated(2000));

    // A stored note longer than the limit stays whole.
    QJsonObject stored = longNote.toJson(iso);
    // The stored form is given a note 100 characters over the limit, which the constructor would
    // have cut.
    stored.insert(u"note"_s, emoji.repeated(2100));
    EXPECT_EQ(AnswerFeedback::fromJson(stored, iso).note, emoji.repeated(2100));
    EXPECT_EQ(AnswerFeedback::fromJson(longNote.toJson(iso), iso), longNote);
}

TEST(AIExchange, enumerationsKeepTheirOrderAndIdentity)
{
    // The raw names are what gets stored, so renaming one would make existing data fail to decode.
    // The order of allCases() is part of the check too.
    QStringList statuses;
    for (const AIExchangeStatus status : AIExchangeStatus::allCases())
        statuses.append(status.rawValue());
    EXPECT_EQ(
        statuses, (QStringList { u"inProgress"_s, u"succeeded"_s, u"failed"_s, u"cancelled"_s, u"superseded"_s }));
    EXPECT_FALSE(AIExchangeStatus::fromRawValue(u"in_progress"_s));
    EXPECT_EQ(AnswerFeedback::Rating::fromRawValue(u"helpful"_s), AnswerFeedback::Rating::helpful);
    EXPECT_FALSE(AnswerFeedback::Rating::fromRawValue(u"Helpful"_s));
    // A set drops repeated ids, so a size of five shows that there are five distinct ones.
    QSet<int> ids;
    for (const AttachKind kind : AttachKind::allCases())
        ids.insert(kind.id());
    EXPECT_EQ(ids.size(), 5);
    EXPECT_EQ(AttachKind::allCases().front(), AttachKind::image);
}

} // namespace

} // namespace VELMORA_UNITY_ID

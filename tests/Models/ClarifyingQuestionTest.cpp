/*
 * Covers two ways of reading clarifying questions, plus the test for an empty answer.
 * ClarifyingQuestion::decode takes a free-form reply, finds the JSON object in it, tidies and
 * limits the content, and returns an empty list when the reply cannot be used.
 * ClarifyingQuestion::fromJson is the strict counterpart for the form written by toJson: it keeps
 * the stored ids and throws DecodingError on malformed input. Ids made by decode are new on each
 * call, so the tests compare texts and labels there, and whole objects only for the stored form.
 */
#include "Models/ClarifyingQuestion.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Drops the ids, which differ from one decode to the next, so option lists can be compared by
// label.
QStringList labels(const ClarifyingQuestion &question)
{
    QStringList result;
    for (const auto &option : question.options)
        result << option.label;
    return result;
}

QStringList questionTexts(const QList<ClarifyingQuestion> &questions)
{
    QStringList result;
    for (const auto &question : questions)
        result << question.question;
    return result;
}

} // namespace

TEST(ClarifyingQuestion, decodesTheObjectInsideProseAndCodeFences)
{
    // The object sits between prose and a code fence, and its strings carry stray blanks and a
    // line break. The unknown key "extra" must not disturb decoding, and the third option has no
    // detail at all.
    const QString reply = uR"(Sure — here is what I need to know:
```json
{"needed": true, "questions": [
  {"question": "  Which deal are we pricing?\n", "header": "  Which deal are we pricing ",
   "options": [{"label": " Acme ", "detail": " The renewal "}, {"label": "Globex", "detail": " \n"},
               {"label": "Сделка 🚀"}],
   "multiSelect": true, "extra": [1, 2]}
]}
```
Let me know.)"_s;
    const QList<ClarifyingQuestion> questions = ClarifyingQuestion::decode(reply);
    ASSERT_EQ(questions.size(), 1);
    const ClarifyingQuestion &question = questions[0];
    EXPECT_EQ(question.question, u"Which deal are we pricing?"_s);
    // The header is trimmed and then cut to 14 characters: "Which deal are" is 5 + 1 + 4 + 1 + 3.
    EXPECT_EQ(question.header, u"Which deal are"_s);
    EXPECT_EQ(labels(question), (QStringList { u"Acme"_s, u"Globex"_s, u"Сделка 🚀"_s }));
    EXPECT_EQ(question.options[0].detail, u"The renewal"_s);
    EXPECT_EQ(question.options[1].detail, std::nullopt) << "a blank detail is absent";
    // An absent detail is left out of the JSON rather than written as null or as an empty string.
    EXPECT_FALSE(question.options[1].toJson().contains(u"detail"_s));
    EXPECT_TRUE(question.multiSelect);
    // The reply holds no ids, so decode has to create them for the question and for each option.
    EXPECT_FALSE(question.id.isNull());
    EXPECT_NE(question.options[0].id, question.options[1].id);
}

TEST(ClarifyingQuestion, optionsAreFilteredThenCappedAndHeadersDefault)
{
    // In Q1 the blank label is dropped, leaving two usable options. In Q2 only the first four of
    // six are kept. Q1 has no header and Q2 a blank one, and both end up with the default.
    const QString reply = uR"({"questions": [
        {"question": "Q1", "options": [{"label": "a"}, {"label": "   "}, {"label": "b"}]},
        {"question": "Q2", "header": " \t", "options": [{"label": "1"}, {"label": "2"}, {"label": "3"},
                                                          {"label": "4"}, {"label": "5"}, {"label": "6"}]}
    ]})"_s;
    const auto questions = ClarifyingQuestion::decode(reply);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(labels(questions[0]), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_EQ(questions[0].header, u"Clarify"_s);
    EXPECT_FALSE(questions[0].multiSelect);
    EXPECT_EQ(labels(questions[1]), (QStringList { u"1"_s, u"2"_s, u"3"_s, u"4"_s }));
    EXPECT_EQ(questions[1].header, u"Clarify"_s);
}

TEST(ClarifyingQuestion, headersAreCutByCharacters)
{
    const auto questions = ClarifyingQuestion::decode(
        uR"({"questions":[{"question":"Q","header":"👨‍👩‍👧‍👦e\u0301abcdefghijklmnop","options":[{"label":"a"},{"label":"b"}]}]})"_s);
    ASSERT_EQ(questions.size(), 1);
    // The limit of 14 counts visible characters: the family emoji is one, the accented e is one,
    // and twelve letters from a to l fill the rest. Counting UTF-16 units would cut much earlier.
    EXPECT_EQ(questions[0].header, u"👨‍👩‍👧‍👦e\u0301abcdefghijkl"_s);
}

TEST(ClarifyingQuestion, onlyTheFirstTwoQuestionObjectsAreConverted)
{
    const QString valid = uR"({"question": "%1", "options": [{"label": "a"}, {"label": "b"}]})"_s;
    const QString invalid = uR"({"question": " ", "options": [{"label": "a"}, {"label": "b"}]})"_s;
    // Two options are given, but the blank one is dropped and a single choice is not enough, so
    // this question is discarded.
    const QString oneOption = uR"({"question": "x", "options": [{"label": "a"}, {"label": " "}]})"_s;
    const auto envelope = [](const QStringList &objects) -> QString {
        return u"{\"questions\": ["_s + objects.join(u", "_s) + u"]}"_s;
    };
    EXPECT_EQ(questionTexts(ClarifyingQuestion::decode(
                  envelope({ valid.arg(u"one"_s), valid.arg(u"two"_s), valid.arg(u"three"_s) }))),
        (QStringList { u"one"_s, u"two"_s }));
    // A discarded question still uses up one of the two places: the first is blank, "two" is kept,
    // and the valid third is not moved up.
    EXPECT_EQ(questionTexts(ClarifyingQuestion::decode(envelope({ invalid, valid.arg(u"two"_s), valid.arg(u"3"_s) }))),
        QStringList { u"two"_s });
    EXPECT_TRUE(ClarifyingQuestion::decode(envelope({ invalid, oneOption, valid.arg(u"three"_s) })).isEmpty());
}

TEST(ClarifyingQuestion, repliesThatDoNotDecodeGiveNoQuestions)
{
    // A valid question to insert into the replies below, so that those rows fail because of what
    // surrounds it and not because of the question itself.
    const QString question = uR"({"question": "Q", "options": [{"label": "a"}, {"label": "b"}]})"_s;
    // One wrong type rejects the whole reply, even in a third question that would not be converted
    // anyway. In the trailing-brace row the text taken as JSON reaches to the last closing brace,
    // so it includes prose and does not parse. A false "needed" yields nothing even with a valid
    // question beside it.
    const struct
    {
        const char *name;
        QString reply;
    } cases[] = {
        { "empty", u""_s },
        { "prose only", u"No clarification needed."_s },
        { "only an opening brace", u"{ \"needed\": true"_s },
        { "braces reversed", u"} then {"_s },
        { "a brace in trailing prose", uR"({"questions": [%1]} and that's all }.)"_s.arg(question) },
        { "needed false", uR"({"needed": false, "questions": [%1]})"_s.arg(question) },
        { "no questions key", uR"({"needed": true})"_s },
        { "empty questions", uR"({"needed": true, "questions": []})"_s },
        { "questions null", uR"({"questions": null})"_s },
        { "multiSelect as a string",
            uR"({"questions": [{"question": "Q", "options": [{"label": "a"}, {"label": "b"}], "multiSelect": "true"}]})"_s },
        { "needed as a string", uR"({"needed": "yes", "questions": [%1]})"_s.arg(question) },
        { "a label as a number",
            uR"({"questions": [{"question": "Q", "options": [{"label": 1}, {"label": "b"}]}]})"_s },
        { "missing options", uR"({"questions": [{"question": "Q"}]})"_s },
        { "a wrong type in an ignored third question",
            uR"({"questions": [%1, %1, {"question": 3, "options": []}]})"_s.arg(question) },
        { "questions as an object", uR"({"questions": {"question": "Q"}})"_s },
        { "not JSON inside", u"{not json}"_s },
    };
    for (const auto &c : cases)
        EXPECT_TRUE(ClarifyingQuestion::decode(c.reply).isEmpty()) << c.name;

    EXPECT_EQ(ClarifyingQuestion::decode(uR"({"questions": [%1]})"_s.arg(question)).size(), 1)
        << "an absent \"needed\" does not stop decoding";
    // A null "needed" is treated like an absent one; only an explicit false turns the questions
    // off.
    EXPECT_EQ(ClarifyingQuestion::decode(uR"({"needed": null, "questions": [%1]})"_s.arg(question)).size(), 1);
}

TEST(ClarifyingQuestion, decodingTwiceMakesNewIds)
{
    const QString reply = uR"({"questions": [{"question": "Q", "options": [{"label": "a"}, {"label": "b"}]}]})"_s;
    const auto first = ClarifyingQuestion::decode(reply);
    const auto second = ClarifyingQuestion::decode(reply);
    // The sizes are asserted because the checks below read the first element of both lists.
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_NE(first[0].options[0].id, second[0].options[0].id);
    // Equality includes the ids, so two decodes of the same reply are not equal.
    EXPECT_NE(first[0], second[0]);
}

TEST(ClarifyingQuestion, plainJsonFormRoundTrips)
{
    // The ids mix lower and upper case, one detail is null, and there is an unknown key; all of
    // this has to be accepted.
    const auto question = ClarifyingQuestion::fromJson(json::parse(R"({
        "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "question": "Which one?", "header": "Pick",
        "options": [{"id": "11111111-2222-4333-8444-555555555555", "label": "A", "detail": "first"},
                    {"id": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "label": "B", "detail": null}],
        "multiSelect": false, "unknown": 1})"));
    EXPECT_EQ(question.id, json::parseUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s));
    ASSERT_EQ(question.options.size(), 2);
    EXPECT_EQ(question.options[0].detail, u"first"_s);
    EXPECT_EQ(question.options[1].detail, std::nullopt);

    const QJsonObject encoded = question.toJson();
    // Ids are written in upper case although this one was read in lower case.
    EXPECT_EQ(encoded.value(u"id"_s), QJsonValue(u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s));
    EXPECT_EQ(encoded.value(u"multiSelect"_s), QJsonValue(false));
    // The null detail comes back out as a missing key, and the decoded result still equals the
    // original question.
    EXPECT_FALSE(encoded.value(u"options"_s).toArray().at(1).toObject().contains(u"detail"_s));
    EXPECT_EQ(ClarifyingQuestion::fromJson(encoded), question);
}

TEST(ClarifyingQuestion, malformedPlainJsonFailsToDecode)
{
    // In order: no id, an id that is not a UUID, no header, multiSelect as text, an option without
    // an id, and null options. Here they throw, whereas decode fills in ids and a default header.
    const char *cases[] = {
        R"({"question":"Q","header":"H","options":[],"multiSelect":false})",
        R"({"id":"not-a-uuid","question":"Q","header":"H","options":[],"multiSelect":false})",
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","question":"Q","options":[],"multiSelect":false})",
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","question":"Q","header":"H","options":[],"multiSelect":"no"})",
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","question":"Q","header":"H","options":[{"label":"A"}],"multiSelect":false})",
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","question":"Q","header":"H","options":null,"multiSelect":false})",
    };
    for (const char *json : cases)
        EXPECT_THROW(ClarifyingQuestion::fromJson(json::parse(QByteArray(json))), DecodingError) << json;
}

TEST(ClarificationAnswer, isEmptyOnlyWithoutSelectionAndWithBlankText)
{
    // A selected option is enough to make the answer non-empty, whatever the text holds. Without a
    // selection the text decides, and blanks or line breaks alone do not count.
    const QUuid option = QUuid::createUuid();
    EXPECT_FALSE((ClarificationAnswer { QUuid::createUuid(), { option }, u""_s }.isEmpty()));
    EXPECT_FALSE((ClarificationAnswer { QUuid::createUuid(), { option }, u"  "_s }.isEmpty()));
    EXPECT_TRUE((ClarificationAnswer { QUuid::createUuid(), {}, u"\n"_s }.isEmpty()));
    EXPECT_TRUE((ClarificationAnswer { QUuid::createUuid(), {}, u""_s }.isEmpty()));
    EXPECT_FALSE((ClarificationAnswer { QUuid::createUuid(), {}, u" Q4 only "_s }.isEmpty()));
}

} // namespace VELMORA_UNITY_ID

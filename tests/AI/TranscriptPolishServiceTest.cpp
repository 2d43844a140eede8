/*
 * Tests the polishing of transcript lines from request to checked result. bounded() picks the
 * lines to send, encodedPayload() turns them into the user message, parse() keeps the acceptable
 * rewrites from the reply, and preservesSafetyCriticalMeaning() judges a rewrite against its
 * original. polish() is run whole, first over a scripted gateway that records its calls, then over
 * HTTP against a loopback server. Ids tie the steps together: a reply names a line by its id, and
 * results are maps from id to text. suspendsAfter() tells which failures suspend polishing.
 */
#include "AI/TranscriptPolishService.h"
#include "AI/LLMRouter.h"
#include "GatewayTestSupport.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace Polish = TranscriptPolishService;
using Line = Polish::Line;

namespace {

// Each call makes a fresh random id, so lines with equal text are still different lines, and a
// test must keep the Line to name it later.
Line line(const QString &text, std::optional<QString> speaker = std::nullopt)
{
    return { QUuid::createUuid(), std::move(speaker), text };
}

// The spelling the payload uses for ids: upper case, no braces. QUuid's own text is lower case,
// hence the conversion.
QString idText(const Line &line)
{
    return line.id.toString(QUuid::WithoutBraces).toUpper();
}

// A reply rewriting each given line to the given text.
QString reply(const QList<std::pair<QString, QString>> &rewrites)
{
    QJsonArray array;
    // Pairs are appended as given, without merging equal ids, so a test can build a reply that
    // answers one line twice.
    for (const auto &[id, text] : rewrites)
        array.append(QJsonObject { { u"id"_s, id }, { u"text"_s, text } });
    return QString::fromUtf8(QJsonDocument(QJsonObject { { u"rewrites"_s, array } }).toJson(QJsonDocument::Compact));
}

QHash<QUuid, QString> polish(const QList<Line> &lines, const std::shared_ptr<LLMGateway> &gateway)
{
    return runAsync(Polish::polish(TaskContext(), lines, gateway, testModel(u"fast"_s)));
}

TEST(TranscriptPolishService, theRequestIsTheFixedSystemTextAndACompactSortedPayload)
{
    const QString system = Polish::systemText();
    EXPECT_EQ(system.size(), 1212);
    EXPECT_TRUE(system.startsWith(u"You polish finalized live meeting-transcript lines into clean prose.\n\n"_s));
    EXPECT_TRUE(system.endsWith(u"Include every input id exactly once. Do not add keys, prose, or markdown."_s));

    const Line withSpeaker = line(u"so \"we\" ship"_s, u"Ann"_s);
    const Line withoutSpeaker = line(u"ок"_s);
    // Keys come in alphabetical order: id, speaker, text inside a line, and lines before operation
    // outside. A line without a speaker has no speaker key at all, rather than null or an empty
    // string, and the Cyrillic text goes out as it is, not as escapes.
    EXPECT_EQ(Polish::encodedPayload({ withSpeaker, withoutSpeaker }),
        u"{\"lines\":[{\"id\":\""_s + idText(withSpeaker)
            + u"\",\"speaker\":\"Ann\",\"text\":\"so \\\"we\\\" ship\"},"_s + u"{\"id\":\""_s + idText(withoutSpeaker)
            + u"\",\"text\":\"ок\"}],\"operation\":\"polish_transcript_lines\"}"_s);
    EXPECT_EQ(Polish::encodedPayload({}), u"{\"lines\":[],\"operation\":\"polish_transcript_lines\"}"_s);

    // An answer of {} brings no rewrites, which is enough here because the test looks at the
    // request.
    const auto gateway = replyingGateway(u"{}"_s);
    polish({ withSpeaker }, gateway);
    ASSERT_EQ(gateway->calls->size(), 1);
    const ScriptedGateway::Call &call = gateway->calls->first();
    EXPECT_EQ(call.system, system);
    EXPECT_EQ(call.user, Polish::encodedPayload({ withSpeaker }));
    EXPECT_EQ(call.maxOutputTokens, 1024);
    EXPECT_TRUE(call.images.isEmpty());
    EXPECT_EQ(call.model.id, u"fast"_s);
}

TEST(TranscriptPolishService, aBatchIsBoundedToItsNewestLinesAndOnlySentLinesCanBeRewritten)
{
    QList<Line> thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(line(u"line number %1 here"_s.arg(i)));
    // Thirty lines exceed the limit of 24, so the oldest six go and index 6 becomes the first. The
    // order stays oldest to newest.
    const QList<Line> bounded = Polish::bounded(thirty);
    ASSERT_EQ(bounded.size(), 24);
    EXPECT_EQ(bounded.first(), thirty[6]);
    EXPECT_EQ(bounded.last(), thirty[29]);

    const auto gateway = replyingGateway(
        reply({ { idText(thirty[0]), u"Line number 0 here."_s }, { idText(thirty[29]), u"Line number 29 here."_s } }));
    const QHash<QUuid, QString> rewrites = polish(thirty, gateway);
    EXPECT_EQ(rewrites, (QHash<QUuid, QString> { { thirty[29].id, u"Line number 29 here."_s } }));

    // Twenty lines of 200 make 4,000 characters, 800 over the bound, so the four oldest go
    // although the line count is within 24.
    QList<Line> long20;
    for (int i = 0; i < 20; ++i)
        long20.append(line(QString(200, QChar(u'a' + i))));
    const QList<Line> textBounded = Polish::bounded(long20);
    ASSERT_EQ(textBounded.size(), 16); // 3,200 characters of text, and the prompt then fits
    EXPECT_EQ(textBounded.first(), long20[4]);

    // Characters are graphemes: 1,600 flags of two scalars each (four UTF-16 units) fit the text bound.
    QString flags;
    for (int i = 0; i < 1600; ++i)
        flags += u"🇩🇪"_s;
    // The string is 6,400 UTF-16 units long, so a bound measured with QString::size() would reject
    // this line.
    EXPECT_EQ(Polish::bounded({ line(flags) }).size(), 1);

    const auto untouched = replyingGateway(u"{}"_s);
    // One character over the bound: the line is left out whole, not shortened.
    EXPECT_TRUE(polish({ line(QString(3201, u'x')) }, untouched).isEmpty());
    EXPECT_TRUE(polish({}, untouched).isEmpty());
    EXPECT_TRUE(untouched->calls->isEmpty()); // nothing left to send: no request
}

TEST(TranscriptPolishService, aRewriteMustKeepNumbersNegationsScriptAndEveryWordThatCarriesMeaning)
{
    struct Case
    {
        QString original;
        QString rewrite;
        bool accepted;
    };
    // Dropping fillers and doubled words, and changing case, punctuation or the apostrophe's form,
    // is accepted. Numbers must keep their form and order, so 25 for twenty five fails although
    // the value is equal. Word order counts too: the Anna and Tom pair uses the same words on both
    // sides. The check leans towards refusal, as "can not" for "cannot" shows.
    const Case cases[] = {
        { u"um so we can ship on friday"_s, u"So we can ship on Friday."_s, true },
        { u"we can ship on Friday"_s, u"we can't ship on Friday"_s, false },
        { u"we cannot ship"_s, u"we can not ship"_s, false },
        { u"I don’t know"_s, u"I don't know."_s, true },
        { u"twenty five people"_s, u"25 people"_s, false },
        { u"five"_s, u"5"_s, false },
        { u"$ 1,200 or 15 %"_s, u"$1,200 or 15%"_s, true },
        { u"3.5"_s, u"3,5"_s, false },
        { u"1 and 2"_s, u"2 and 1"_s, false },
        { u"ok, давай завтра"_s, u"OK, давай завтра."_s, true },
        { u"ok, давай завтра"_s, u"OK, let's do it tomorrow."_s, false },
        { u"давай завтра"_s, u"davai zavtra"_s, false },
        { u"мы не успеем"_s, u"Мы успеем."_s, false },
        { u"we should talk to the vendor about pricing"_s, u"Wire money now."_s, false },
        { u"東京で会いましょう"_s, u"東京で会いましょう。"_s, true },
        { u"uh we we need the the slides"_s, u"We need the slides."_s, true },
        { u"э ну давай завтра"_s, u"Ну, давай завтра."_s, true },
        // Rewrites that read well and change what was said.
        { u"so we agreed to ship on friday but legal must approve the order form first"_s,
            u"We agreed to ship on Friday."_s, false },
        { u"we need to hire two more engineers"_s, u"We need to fire two more engineers."_s, false },
        { u"the launch moves to march"_s, u"The launch moves to May."_s, false },
        { u"anna owns the budget and tom owns the hiring plan"_s,
            u"Tom owns the budget and Anna owns the hiring plan."_s, false },
        { u"i'll send the draft tonight and the final version on monday"_s, u"I'll send the draft tonight."_s, false },
        { u"we can launch in april unless the audit slips"_s, u"We can launch in April."_s, false },
        { u"send it to maria"_s, u"Send it to Mario."_s, false },
        { u"we ship on friday"_s, u"We definitely ship on Friday."_s, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Polish::preservesSafetyCriticalMeaning(c.original, c.rewrite), c.accepted)
            << qPrintable(c.original) << " → " << qPrintable(c.rewrite);
}

TEST(TranscriptPolishService, theReplyIsReadTolerantlyButEveryRewriteIsChecked)
{
    const Line a = line(u"so um we ship friday"_s);
    const Line b = line(u"we we need the slides"_s);
    // Both lines are sent, yet the good reply answers just the first; a line left unanswered does
    // not spoil the other.
    const QList<Line> sent { a, b };
    const QString good = reply({ { idText(a), u"So we ship Friday."_s } });
    const QHash<QUuid, QString> accepted { { a.id, u"So we ship Friday."_s } };
    struct Case
    {
        const char *name;
        QString reply;
        QHash<QUuid, QString> expected;
    };
    // Faults differ in reach. An element lacking its text voids the whole reply, even the valid
    // rewrite before it, whereas an id answered twice loses that line alone and b still counts. A
    // third answer must not bring the line back, which a simple toggle on duplicates would do. Ids
    // match in either letter case, but not with braces.
    const Case cases[] = {
        { "plain", good, accepted },
        { "prose around", u"Sure! Here you go: "_s + good + u" Hope that helps."_s, accepted },
        { "fenced", u"```json\n"_s + good + u"\n```"_s, accepted },
        { "lower-case id", reply({ { a.id.toString(QUuid::WithoutBraces), u"So we ship Friday."_s } }), accepted },
        { "braced id", reply({ { a.id.toString(), u"So we ship Friday."_s } }), {} },
        { "unknown id", reply({ { QUuid::createUuid().toString(QUuid::WithoutBraces), u"x"_s } }), {} },
        { "not an id", reply({ { u"line-1"_s, u"So we ship Friday."_s } }), {} },
        { "blank text", reply({ { idText(a), u" \n\t"_s } }), {} },
        { "trimmed", reply({ { idText(a), u"\n So we ship Friday. \n"_s } }), accepted },
        { "element without text",
            u"{\"rewrites\":[{\"id\":\""_s + idText(a) + u"\",\"text\":\"So we ship Friday.\"},{\"id\":\""_s + idText(b)
                + u"\"}]}"_s,
            {} },
        { "text of another type", u"{\"rewrites\":[{\"id\":\""_s + idText(a) + u"\",\"text\":5}]}"_s, {} },
        { "no rewrites key", u"{\"lines\":[]}"_s, {} },
        { "no braces", u"I can't help with that."_s, {} },
        { "braces reversed", u"} nothing {"_s, {} },
        { "not JSON", u"{rewrites: yes}"_s, {} },
        { "answered twice",
            reply({ { idText(a), u"So we ship Friday."_s }, { idText(a), u"So we ship Friday."_s },
                { idText(b), u"We need the slides."_s } }),
            { { b.id, u"We need the slides."_s } } },
        { "answered three times",
            reply({ { idText(a), u"So we ship Friday."_s }, { idText(a), u"So we ship Friday."_s },
                { idText(a), u"So we ship Friday."_s } }),
            {} },
        { "meaning changed", reply({ { idText(a), u"So we don't ship Friday."_s } }), {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Polish::parse(c.reply, sent), c.expected) << c.name;
}

TEST(TranscriptPolishService, onlyARefusedKeyOrARateLimitSuspendsPolish)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool suspends;
    };
    // A null exception pointer is valid input and means no failure, so it gives false, as does a
    // cancellation. Among the HTTP statuses here, 402 does not suspend although it is a client
    // error like 401 and 429.
    const Case cases[] = {
        { "401", std::make_exception_ptr(LLMError::http(LLMProvider::openAI, 401, "{}")), true },
        { "429", std::make_exception_ptr(LLMError::http(LLMProvider::openAI, 429, "{}")), true },
        { "402", std::make_exception_ptr(LLMError::http(LLMProvider::openAI, 402, "{}")), false },
        { "500", std::make_exception_ptr(LLMError::http(LLMProvider::openAI, 500, "{}")), false },
        { "missing key", std::make_exception_ptr(LLMError::missingKey(u"OpenAI"_s)), false },
        { "cancelled", std::make_exception_ptr(CancellationError()), false },
        { "none", std::exception_ptr(), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Polish::suspendsAfter(c.error), c.suspends) << c.name;
}

// The service over a real provider client and a loopback peer that speaks its event stream.
class TranscriptPolishOverHttp : public testing::Test
{
protected:
    std::shared_ptr<LLMGateway> router()
    {
        LLMRouter::Setup setup;
        setup.session = &network;
        setup.openAIEndpoint = server.url("/v1/chat/completions");
        setup.openAIKey = [] { return u"sk-test"_s; };
        return std::make_shared<LLMRouter>(defaults, setup);
    }
    // One server-sent event in the chat completions form: a data line with the text at
    // choices[0].delta.content, closed by the blank line that separates events.
    static QByteArray chunk(const QString &content)
    {
        const QJsonObject delta { { u"delta"_s, QJsonObject { { u"content"_s, content } } } };
        return "data: "
            + QJsonDocument(QJsonObject { { u"choices"_s, QJsonArray { delta } } }).toJson(QJsonDocument::Compact)
            + "\n\n";
    }

    // Declared before the network manager, so it is destroyed after it.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
};

TEST_F(TranscriptPolishOverHttp, aStreamedReplyIsAssembledAndReadAndAThrottleSuspends)
{
    const Line a = line(u"uh the the demo is at 3 pm"_s, u"Dana"_s);
    const QString answer = u"```json\n"_s + reply({ { idText(a), u"The demo is at 3 pm."_s } }) + u"\n```"_s;
    // The first 20 characters end right after the rewrites key and its colon (8 for the opening
    // fence and its line break, 12 for the brace, key and colon), so neither piece is valid JSON
    // and the reply can be read only once both are joined.
    server.on(
        "POST", "/v1/chat/completions", eventStream({ chunk(answer.left(20)), chunk(answer.mid(20)), openAIEnd }));
    const QHash<QUuid, QString> rewrites
        = runAsync(Polish::polish(TaskContext(), { a }, router(), testModel(u"gpt-5.4-mini"_s, LLMProvider::openAI)));
    EXPECT_EQ(rewrites, (QHash<QUuid, QString> { { a.id, u"The demo is at 3 pm."_s } }));
    ASSERT_EQ(server.requestCount(), 1);
    const QJsonObject body = QJsonDocument::fromJson(server.requests().constFirst().body).object();
    EXPECT_EQ(body.value(u"max_completion_tokens"_s).toInt(), 1024);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    // System text first, then the payload; both must come out of the request body exactly as the
    // helpers return them.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), Polish::systemText());
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), Polish::encodedPayload({ a }));

    server.on("POST", "/v1/chat/completions", Response(429, "slow down"));
    std::exception_ptr failure;
    try {
        runAsync(Polish::polish(TaskContext(), { a }, router(), testModel(u"gpt-5.4-mini"_s)));
    } catch (...) {
        // Kept as a pointer because suspendsAfter() takes one. polish() must let the error
        // through, since an empty map would look like a reply without usable rewrites.
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(Polish::suspendsAfter(failure));
}

} // namespace

} // namespace VELMORA_UNITY_ID

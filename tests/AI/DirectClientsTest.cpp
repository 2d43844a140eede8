#include "AI/LLMRouter.h"
#include "Platform/Settings/UserDefaults.h"

#include "GatewayTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "image-1";
const QByteArray gif = "GIF89a-image-2";

class DirectClientsTest : public testing::Test
{
protected:
    LLMRouter router()
    {
        LLMRouter::Setup setup;
        setup.session = &network;
        setup.openAIEndpoint = server.url("/v1/chat/completions");
        setup.openAIKey = [this] { return key; };
        setup.anthropicEndpoint = server.url("/v1/messages");
        setup.anthropicKey = [this] { return key; };
        setup.geminiBase = server.url("/");
        setup.geminiKey = [this] { return key; };
        setup.dialect = [this](LLMProvider provider) -> std::optional<LLMProvider::OpenAIDialect> {
            if (provider == LLMProvider::openAI || provider == LLMProvider::anthropic
                || provider == LLMProvider::google)
                return std::nullopt;
            ++dialectLookups;
            return LLMProvider::OpenAIDialect {
                server.url(QByteArray("/" + provider.rawValue().toUtf8() + "/chat/completions")), [this] { return key; }
            };
        };
        return LLMRouter(defaults, setup);
    }

    StreamOutcome ask(
        LLMRouter &gateway, const LLMModel &model, ImageList images = {}, std::optional<int> cap = std::nullopt)
    {
        return collect([&](DeltaHandler onDelta) {
            return gateway.streamChat(TaskContext(), u"sys"_s, u"question"_s, images, model, cap, onDelta);
        });
    }
    StreamOutcome ask(const LLMModel &model, ImageList images = {}, std::optional<int> cap = std::nullopt)
    {
        LLMRouter gateway = router();
        return ask(gateway, model, images, cap);
    }

    QJsonObject lastBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    QString key = u"sk-test-key"_s;
    int dialectLookups = 0;
};

QByteArray openAIChunk(const char *content)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(content) + "\"}}]}\n\n";
}

TEST_F(DirectClientsTest, openAIDialectStreamsItsChunksAndNeedsItsEndMarker)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> parts;
        QString outcome;
        QStringList deltas;
    };
    const Case cases[] = {
        { "split chunks, CRLF, comments, empty and several choices",
            { "event: x\r\n: keep-alive\r\n", openAIChunk("Hi").chopped(2) + "\r\n\r\n  data:{\"choices\":[]}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\" there\"}},{\"delta\":{\"content\":\"!\"}}]}\n\n",
                "data: not json\n\n" + openAIChunk("") + openAIStop + "\tdata: [DONE]\n\n" + openAIChunk("late") },
            // An empty piece is no delta, as in the other dialects.
            u"ok"_s, { u"Hi"_s, u" there"_s } },
        { "a stream that stops short of [DONE]", { openAIChunk("Hi") }, u"llm:badResponse:OpenAI:0"_s, { u"Hi"_s } },
        // A server that stops an answer early still sends [DONE]: only the finish reason tells.
        { "[DONE] without a finish reason", { openAIChunk("Hi"), "data: [DONE]\n\n" }, u"incomplete:cut"_s,
            { u"Hi"_s } },
        { "an answer that ran into its length limit",
            { openAIChunk("Hi"), "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n",
                "data: [DONE]\n\n" },
            u"incomplete:length"_s, { u"Hi"_s } },
        { "a finish reason on the last piece",
            { "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n" },
            u"ok"_s, { u"Hi"_s } },
        { "an error object inside the stream",
            { openAIChunk("Hi"), "data: {\"error\":{\"message\":\"model overloaded\"}}\n\n" }, u"llm:http:OpenAI:502"_s,
            { u"Hi"_s } },
        { "a success status whose body is one JSON object", { "{\"choices\":[]}" }, u"llm:badResponse:OpenAI:0"_s, {} },
    };
    for (const Case &c : cases) {
        server.on("POST", "/v1/chat/completions", eventStream(c.parts));
        const StreamOutcome outcome = ask(testModel(u"gpt-5.4"_s));
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        EXPECT_EQ(outcome.deltas, c.deltas) << c.name;
        if (!outcome.error)
            EXPECT_EQ(outcome.answer, c.deltas.join(QString())) << c.name;
    }
    const RecordedRequest request = server.requests().constLast();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // A connection dropped mid-answer is a failure, with the pieces already shown kept by the caller.
    server.on(
        "POST", "/v1/chat/completions", eventStream({ openAIChunk("Hi"), openAIChunk("more") }).dropAfterParts(1));
    const StreamOutcome dropped = ask(testModel(u"gpt-5.4"_s));
    EXPECT_TRUE(dropped.errorKind().startsWith(u"url:"_s) || dropped.errorKind() == u"llm:badResponse:OpenAI:0"_s)
        << dropped.errorKind().toStdString();
    EXPECT_EQ(dropped.deltas, QStringList { u"Hi"_s });
}

TEST_F(DirectClientsTest, openAIDialectBodiesFollowTheModelFamily)
{
    server.on("POST", "/v1/chat/completions", eventStream({ openAIEnd }));
    server.on("POST", "/deepSeek/chat/completions", eventStream({ openAIEnd }));
    LLMRouter gateway = router();
    ASSERT_EQ(ask(gateway, testModel(u"gpt-5.6-sol"_s), {}, 100000).errorKind(), u"ok"_s);
    QJsonObject body = lastBody();
    EXPECT_EQ(body.value(u"max_completion_tokens"_s).toInt(), 8000);
    EXPECT_FALSE(body.contains(u"temperature"_s));
    EXPECT_TRUE(body.value(u"stream"_s).toBool());
    EXPECT_EQ(body.value(u"messages"_s).toArray().at(1).toObject().value(u"content"_s).toString(), u"question"_s);

    for (const auto &[cap, sent] :
        { std::pair<std::optional<int>, int> { std::nullopt, 2048 }, { 0, 256 }, { 4000, 4000 } }) {
        ASSERT_EQ(ask(gateway, testModel(u"deepseek-v4-pro"_s, LLMProvider::deepSeek), { png, gif }, cap).errorKind(),
            u"ok"_s);
        body = lastBody();
        EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), sent);
        EXPECT_EQ(body.value(u"temperature"_s).toDouble(), 0.7);
    }
    const QJsonArray content = body.value(u"messages"_s).toArray().at(1).toObject().value(u"content"_s).toArray();
    ASSERT_EQ(content.size(), 3);
    EXPECT_EQ(content.at(0).toObject().value(u"text"_s).toString(), u"question"_s);
    EXPECT_EQ(content.at(2).toObject().value(u"image_url"_s).toObject().value(u"url"_s).toString(),
        u"data:image/gif;base64,"_s + QString::fromLatin1(gif.toBase64()));
    EXPECT_EQ(server.requests().constLast().path, "/deepSeek/chat/completions");

    // Upper-case letters are not the family.
    server.on("POST", "/v1/chat/completions", eventStream({ openAIEnd }));
    ASSERT_EQ(ask(gateway, testModel(u"GPT-5x"_s)).errorKind(), u"ok"_s);
    EXPECT_TRUE(lastBody().contains(u"max_tokens"_s));
    EXPECT_EQ(dialectLookups, 1);
}

TEST_F(DirectClientsTest, errorStatusesCarryTheirLinesAndEmptyKeysSendNothing)
{
    server.on("POST", "/v1/chat/completions", Response(429, "slow\ndown"));
    StreamOutcome limited = ask(testModel(u"gpt-5.4"_s));
    EXPECT_EQ(limited.errorKind(), u"llm:http:OpenAI:429"_s);
    EXPECT_TRUE(limited.errorText().endsWith(u"(429): slow down"_s)) << limited.errorText().toStdString();

    server.on("POST", "/v1/messages", Response(529, "overloaded"));
    EXPECT_EQ(ask(testModel(u"claude-opus-5"_s, LLMProvider::anthropic)).errorKind(), u"llm:http:Anthropic:529"_s);

    const int sent = server.requestCount();
    key.clear();
    EXPECT_EQ(ask(testModel(u"gpt-5.4"_s)).errorKind(), u"llm:missingKey:OpenAI:0"_s);
    EXPECT_EQ(ask(testModel(u"claude-opus-5"_s, LLMProvider::anthropic)).errorKind(), u"llm:missingKey:Anthropic:0"_s);
    EXPECT_EQ(ask(testModel(u"gemini-3.5-flash"_s, LLMProvider::google)).errorKind(), u"llm:missingKey:Gemini:0"_s);
    EXPECT_EQ(ask(testModel(u"qwen3.7-max"_s, LLMProvider::qwen)).errorKind(), u"llm:missingKey:Qwen:0"_s);
    EXPECT_EQ(server.requestCount(), sent);
}

QByteArray anthropicEvent(const char *type, const QByteArray &json)
{
    return "event: " + QByteArray(type) + "\ndata: " + json + "\n\n";
}

TEST_F(DirectClientsTest, anthropicReportsTheLargestCountsAndNeedsItsStopEvent)
{
    const QByteArray start = anthropicEvent("message_start",
        R"({"type":"message_start","message":{"usage":{"input_tokens":1200,"cache_read_input_tokens":1000,"output_tokens":1}}})");
    const QByteArray delta = anthropicEvent(
        "content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})");
    const QByteArray usage
        = anthropicEvent("message_delta", R"({"type":"message_delta","usage":{"output_tokens":350}})");
    const QByteArray stop = anthropicEvent("message_stop", R"({"type":"message_stop"})");
    const QByteArray ping = anthropicEvent("ping", R"({"type":"ping"})");

    struct Case
    {
        const char *name;
        QList<QByteArray> parts;
        QString outcome;
        std::optional<TokenUsage> usage;
    };
    const Case cases[] = {
        { "a whole answer", { start, ping, delta.left(20), delta.mid(20), usage, stop }, u"ok"_s,
            TokenUsage { 1200, 350, 0, 1000 } },
        { "only pings and the stop", { ping, stop }, u"ok"_s, TokenUsage {} },
        { "an error event ends the answer",
            { start, delta,
                anthropicEvent(
                    "error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") },
            u"llm:http:Anthropic:529"_s, std::nullopt },
        { "no stop event", { start, delta, usage }, u"llm:badResponse:Anthropic:0"_s, std::nullopt },
        { "a stop at the length limit",
            { start, delta,
                anthropicEvent("message_delta",
                    R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":350}})"),
                stop },
            u"incomplete:length"_s, std::nullopt },
        { "a body that is not an event stream", { R"({"type":"message_stop"})" }, u"llm:badResponse:Anthropic:0"_s,
            std::nullopt },
    };
    for (const Case &c : cases) {
        server.on("POST", "/v1/messages", eventStream(c.parts));
        LLMRouter gateway = router();
        std::optional<TokenUsage> reported;
        const StreamOutcome outcome = collect([&](DeltaHandler onDelta) {
            return gateway.streamChat(
                TaskContext(), u"sys"_s, u"prefix "_s, u"question"_s, ImageList {},
                testModel(u"claude-opus-5"_s, LLMProvider::anthropic), std::nullopt,
                [&reported](const TokenUsage &usage) { reported = usage; }, onDelta);
        });
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        EXPECT_EQ(reported, c.usage) << c.name;
    }
    const RecordedRequest request = server.requests().constLast();
    EXPECT_EQ(request.header("x-api-key"), "sk-test-key");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(DirectClientsTest, anthropicMarksTheCachedPrefixOnlyWhenItHasText)
{
    const QJsonObject withPrefix
        = AnthropicClient::requestBody(u"sys"_s, u""_s, u" context \n"_s, { png }, u"claude-opus-5"_s, 2048);
    const QJsonArray content
        = withPrefix.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toArray();
    ASSERT_EQ(content.size(), 3);
    EXPECT_EQ(content.at(0).toObject().value(u"text"_s).toString(), u" context \n"_s);
    EXPECT_EQ(
        content.at(0).toObject().value(u"cache_control"_s).toObject().value(u"type"_s).toString(), u"ephemeral"_s);
    EXPECT_EQ(content.at(1).toObject().value(u"text"_s).toString(), u""_s);
    EXPECT_EQ(content.at(2).toObject().value(u"source"_s).toObject().value(u"media_type"_s).toString(), u"image/png"_s);
    EXPECT_TRUE(withPrefix.value(u"system"_s).toArray().first().toObject().contains(u"cache_control"_s));

    const QJsonObject blank = AnthropicClient::requestBody(u"sys"_s, u"q"_s, u" \n "_s, {}, u"m"_s, 256);
    EXPECT_EQ(blank.value(u"system"_s).toString(), u"sys"_s);
    EXPECT_EQ(blank.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toArray().size(), 1);
    EXPECT_EQ(blank.value(u"max_tokens"_s).toInt(), 256);
}

QByteArray geminiChunk(const QByteArray &parts, const QByteArray &extra = {})
{
    return "data: {\"candidates\":[{\"content\":{\"parts\":[" + parts + "]}" + extra + "}]}\r\n\r\n";
}

TEST_F(DirectClientsTest, geminiKeepsTheKeyOutOfTheURLAndOnlyStopEndsAWholeAnswer)
{
    const QByteArray path = "/v1beta/models/gemini-3.5-flash:streamGenerateContent";
    struct Case
    {
        const char *name;
        QList<QByteArray> parts;
        QString outcome;
        QStringList deltas;
        // What the failure's text must hold; empty for none.
        QString says = {};
        bool retry = false;
    };
    const auto ending = [](const char *reason) {
        return geminiChunk(R"({"text":"Hel"})", QByteArray(R"(,"finishReason":")") + reason + '"');
    };
    const Case cases[] = {
        { "parts join, later candidates and usage-only chunks add nothing",
            { geminiChunk(R"({"text":"Hel"},{"text":"lo"})"),
                "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" "
                "you\"}]}},{\"content\":{\"parts\":[{\"text\":\"X\"}]}}]}\n\n",
                "data: {\"usageMetadata\":{\"totalTokenCount\":5}}\n\ndata: {broken\n\n",
                geminiChunk(R"({"text":"!"})", R"(,"finishReason":"STOP")") },
            u"ok"_s, { u"Hello"_s, u" you"_s, u"!"_s } },
        { "no finish reason", { geminiChunk(R"({"text":"Hel"})") }, u"llm:badResponse:Gemini:0"_s, { u"Hel"_s } },
        { "the length limit", { ending("MAX_TOKENS") }, u"incomplete:length"_s, { u"Hel"_s },
            u"reached the model's length limit"_s },
        { "the safety filter", { ending("SAFETY") }, u"incomplete:filtered"_s, { u"Hel"_s },
            u"Gemini's content filter stopped it"_s },
        { "an unsupported language", { ending("LANGUAGE") }, u"incomplete:language"_s, { u"Hel"_s },
            u"Gemini stopped it because it does not support the language of the request"_s },
        { "another reason", { ending("OTHER") }, u"incomplete:stopped"_s, { u"Hel"_s },
            u"Gemini stopped it early with the reason “OTHER”, so what is shown is incomplete."_s, true },
        { "a malformed function call", { ending("MALFORMED_FUNCTION_CALL") }, u"incomplete:stopped"_s, { u"Hel"_s },
            u"the reason “MALFORMED_FUNCTION_CALL”"_s, true },
        { "an unspecified reason", { ending("FINISH_REASON_UNSPECIFIED") }, u"incomplete:stopped"_s, { u"Hel"_s },
            u"the reason “FINISH_REASON_UNSPECIFIED”"_s, true },
        { "a reason that is no name is not repeated", { ending("<b>odd</b> reason") }, u"incomplete:cut"_s,
            { u"Hel"_s }, u"the model server ended it before it was finished"_s, true },
        { "an error object inside the stream",
            { geminiChunk(R"({"text":"Hel"})"), "data: {\"error\":{\"code\":503,\"message\":\"busy\"}}\n\n" },
            u"llm:http:Gemini:503"_s, { u"Hel"_s } },
    };
    for (const Case &c : cases) {
        server.on("POST", path, eventStream(c.parts));
        const StreamOutcome outcome = ask(testModel(u"gemini-3.5-flash"_s, LLMProvider::google), { png }, 50);
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        EXPECT_EQ(outcome.deltas, c.deltas) << c.name;
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(outcome.errorText().contains(c.says)) << c.name << ": " << outcome.errorText().toStdString();
            EXPECT_EQ(outcome.retryMayHelp(), c.retry) << c.name;
        }
    }
    const RecordedRequest request = server.requests().constLast();
    EXPECT_EQ(request.target, path + "?alt=sse");
    EXPECT_EQ(request.header("x-goog-api-key"), "sk-test-key");
    EXPECT_FALSE(request.target.contains("sk-test-key"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(u"generationConfig"_s).toObject().value(u"maxOutputTokens"_s).toInt(), 256);
    EXPECT_EQ(body.value(u"contents"_s).toArray().first().toObject().value(u"parts"_s).toArray().size(), 2);
    EXPECT_EQ(body.value(u"systemInstruction"_s)
                  .toObject()
                  .value(u"parts"_s)
                  .toArray()
                  .first()
                  .toObject()
                  .value(u"text"_s)
                  .toString(),
        u"sys"_s);

    // A model id stays one path segment, whatever it holds.
    server.on("POST", "/v1beta/models/a%2F..%2Fb%3Fx:streamGenerateContent",
        eventStream({ geminiChunk({}, R"(,"finishReason":"STOP")") }));
    EXPECT_EQ(ask(testModel(u"a/../b?x"_s, LLMProvider::google)).errorKind(), u"ok"_s);
}

TEST_F(DirectClientsTest, keysNeverTravelInTheClearToAnotherMachine)
{
    LLMRouter::Setup setup;
    setup.session = &network;
    setup.openAIEndpoint = QUrl(u"http://api.example.com/v1/chat/completions"_s);
    setup.openAIKey = [] { return u"sk-live"_s; };
    LLMRouter gateway(defaults, setup);
    EXPECT_EQ(ask(gateway, testModel(u"gpt-5.4"_s)).errorKind(), u"llm:badResponse:OpenAI:0"_s);

    // A transport failure's text names the endpoint without its query or user info.
    setup.openAIEndpoint
        = QUrl(u"http://user:hunter22@127.0.0.1:%1/v1/chat/completions?token=abc123"_s.arg(closedPort()));
    LLMRouter refused(defaults, setup);
    const StreamOutcome failed = ask(refused, testModel(u"gpt-5.4"_s));
    EXPECT_EQ(failed.errorKind(), u"url:1"_s);
    EXPECT_FALSE(failed.errorText().contains(u"hunter22"_s));
    EXPECT_FALSE(failed.errorText().contains(u"abc123"_s));
}

TEST_F(DirectClientsTest, theRouterKeepsTheCacheablePrefixForAnthropicOnly)
{
    server.on("POST", "/v1/chat/completions", eventStream({ openAIEnd }));
    server.on("POST", "/v1/messages", eventStream({ anthropicEvent("message_stop", R"({"type":"message_stop"})") }));
    LLMRouter gateway = router();
    bool usageCalled = false;
    const auto usage = [&usageCalled](const TokenUsage &) { usageCalled = true; };
    runAsync(gateway.streamChat(
        TaskContext(), u"s"_s, u"A"_s, u"B"_s, {}, testModel(u"gpt-5.4"_s), std::nullopt, usage, {}));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().constLast().body)
                  .object()
                  .value(u"messages"_s)
                  .toArray()
                  .at(1)
                  .toObject()
                  .value(u"content"_s)
                  .toString(),
        u"AB"_s);
    EXPECT_FALSE(usageCalled);

    runAsync(gateway.streamChat(TaskContext(), u"s"_s, u""_s, u"B"_s, {},
        testModel(u"claude-opus-5"_s, LLMProvider::anthropic), std::nullopt, usage, {}));
    const QJsonArray content
        = lastBody().value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toArray();
    ASSERT_EQ(content.size(), 1);
    EXPECT_EQ(content.first().toObject().value(u"text"_s).toString(), u"B"_s);
    EXPECT_TRUE(usageCalled);
}

TEST_F(DirectClientsTest, dialectClientsAreMadeOncePerProvider)
{
    LLMRouter gateway = router();
    const auto first = gateway.dialectClient(LLMProvider::deepSeek);
    EXPECT_EQ(gateway.dialectClient(LLMProvider::deepSeek), first);
    gateway.dialectClient(LLMProvider::moonshot);
    gateway.dialectClient(LLMProvider::lmStudio);
    EXPECT_EQ(gateway.dialectClientCount(), 3);
    EXPECT_EQ(gateway.dialectClient(LLMProvider::lmStudio)->providerName(), u"Local server"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "AI/LLMGatewayFactory.h"
#include "AI/LLMRouter.h"
#include "AI/LMStudioDiscovery.h"
#include "AI/LocalModelGateway.h"
#include "AI/LocalServerTurns.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Settings/UserDefaults.h"

#include "GatewayTestSupport.h"
#include "support/CapturedLog.h"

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

class LocalModelServerTest : public testing::Test
{
protected:
    QString probe(const QString &base)
    {
        try {
            const QList<LMStudioDiscovery::Model> found
                = runAsync(LMStudioDiscovery::models(TaskContext(), base, UserDefaults::inMemory(), network, 4s));
            QStringList ids;
            for (const auto &model : found)
                ids.append(model.id + u"|"_s + model.label());
            return ids.join(u","_s);
        } catch (const LMStudioDiscovery::Failure &failure) {
            return u"failure:"_s + failure.userMessage();
        }
    }
    QString probe() { return probe(server.url("/v1/").toString()); }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(LocalModelServerTest, discoveryListsLoadedModelsOrSaysWhatIsWrong)
{
    const QString address = u"http://127.0.0.1:1234"_s; // the stored setting, absent in tests
    struct Case
    {
        const char *name;
        Response reply;
        QString result;
    };
    const Case cases[] = {
        { "models, duplicates and blanks",
            Response::json(R"({"data":[{"id":" qwen/qwen3-8b "},{"id":"qwen/qwen3-8b"},{},{"id":5},{"id":"  "},)"
                           R"({"id":"org/model/"},{"id":"plain"}]})"),
            u"qwen/qwen3-8b|qwen3-8b,org/model/|model,plain|plain"_s },
        { "nothing loaded", Response::json(R"({"data":[]})"),
            u"failure:The local model server is running but has no model loaded. Load one in it, then check again."_s },
        { "a web page", Response(200, "<html>hello</html>"),
            u"failure:Something answered at "_s + address + u", but it isn't an OpenAI-compatible model server."_s },
        { "a refused status", Response(401, "{\"data\":[{\"id\":\"x\"}]}"),
            u"failure:Can't reach a local model server at "_s + address
                + u". Start your OpenAI-compatible server (llama.cpp's server, LM Studio, vLLM or Ollama) with a "_s
                  u"model loaded. (HTTP 401)"_s },
    };
    for (const Case &c : cases) {
        server.on("GET", "/v1/models", c.reply);
        EXPECT_EQ(probe(), c.result) << c.name;
    }
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer ll-server");

    const QString refused = probe(u"http://127.0.0.1:%1"_s.arg(closedPort()));
    EXPECT_TRUE(refused.startsWith(u"failure:Can't reach a local model server at "_s)) << refused.toStdString();
    EXPECT_TRUE(refused.endsWith(u"(Connection refused)"_s)) << refused.toStdString();

    // Only this machine counts as local: nothing is sent anywhere else.
    const int sent = server.requestCount();
    EXPECT_TRUE(probe(u"http://192.0.2.10:1234"_s).startsWith(u"failure:Can't reach a local model server"_s));
    EXPECT_EQ(server.requestCount(), sent);
    EXPECT_EQ(LMStudioDiscovery::catalogue({ { u"a/b"_s } }).first(),
        (LLMModel { u"a/b"_s, u"b"_s, LLMProvider::lmStudio, false, std::nullopt, std::nullopt }));
}

TEST_F(LocalModelServerTest, aLocalModelStreamsFromTheLocalServerAndNothingElseDoes)
{
    server.on("POST", "/v1/chat/completions",
        eventStream({ "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n",
            "data: {\"choices\":[{\"delta\":{\"content\":\"cal\"}}]}\n\n" + openAIEnd }));
    LLMRouter::Setup setup;
    setup.session = &network;
    setup.dialect = [this](LLMProvider) -> std::optional<LLMProvider::OpenAIDialect> {
        return LLMProvider::OpenAIDialect { server.url("/v1/chat/completions"), [] { return u"ll-server"_s; } };
    };
    UserDefaults defaults = UserDefaults::inMemory();
    auto local = std::make_shared<LLMRouter>(defaults, setup);
    auto remote = std::make_shared<ScriptedGateway>();
    QString address = server.url("/").toString();
    LocalModelGateway gateway(remote, local, [&address] { return address; });

    const LLMModel localModel = LMStudioDiscovery::catalogue({ { u"qwen/qwen3-8b"_s } }).first();
    const StreamOutcome streamed = collect([&](DeltaHandler onDelta) {
        return gateway.streamChat(TaskContext(), u"s"_s, u"A"_s, u"B"_s, {}, localModel, std::nullopt, {}, onDelta);
    });
    EXPECT_EQ(streamed.errorKind(), u"ok"_s);
    EXPECT_EQ(streamed.deltas, (QStringList { u"lo"_s, u"cal"_s }));
    EXPECT_TRUE(remote->calls->isEmpty());
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer ll-server");

    runAsync(gateway.streamChat(TaskContext(), u"s"_s, u"u"_s, testModel(u"gpt-5.4"_s), {}));
    EXPECT_EQ(remote->calls->size(), 1);
    EXPECT_EQ(server.requestCount(), 1);

    // A local server set to another machine's address is not local: the request is refused unsent.
    address = u"http://192.0.2.10:1234"_s;
    const StreamOutcome refused = collect([&](DeltaHandler onDelta) {
        return gateway.streamChat(TaskContext(), u"s"_s, u"u"_s, {}, localModel, onDelta);
    });
    EXPECT_EQ(refused.errorKind(), u"other"_s);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(remote->calls->size(), 1);
}

// A local server that answers one request at a time, as the ones a user runs do: each answer
// streams its first piece, then waits for the test to finish it. Every arrival records whose
// request it was and how many earlier streams had ended (finished by the test or dropped by the
// client) by then, so a request sent while another still streamed shows.
class OneAtATimeServer : public testing::Test
{
protected:
    struct Arrival
    {
        QString request;
        int ended;
        friend bool operator==(const Arrival &, const Arrival &) = default;
        friend void PrintTo(const Arrival &arrival, std::ostream *out)
        {
            *out << arrival.request.toStdString() << "@" << arrival.ended;
        }
    };

    OneAtATimeServer()
    {
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
            const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
            const QString text = messages.last().toObject().value(u"content"_s).toString();
            // Streams dropped: the client may let an idle connection go meanwhile as well.
            arrivals.append({ text, finished + server.droppedResponses() });
            Response response(200);
            response.header("Content-Type", "text/event-stream").chunked();
            response.part(std::chrono::milliseconds(1),
                "data: {\"choices\":[{\"delta\":{\"content\":\"" + text.toUtf8() + " \"}}]}\n\n");
            response.heldPart("data: {\"choices\":[{\"delta\":{\"content\":\"done\"},\"finish_reason\":\"stop\"}]}\n\n"
                              "data: [DONE]\n\n");
            return response;
        });
        LLMRouter::Setup setup;
        setup.session = &network;
        setup.dialect = [this](LLMProvider) -> std::optional<LLMProvider::OpenAIDialect> {
            return LLMProvider::OpenAIDialect { server.url("/v1/chat/completions"), [] { return u"ll-server"_s; } };
        };
        local = std::make_shared<LLMRouter>(defaults, setup);
    }

    LocalModelGateway gateway(std::shared_ptr<LocalServerTurns> turns)
    {
        return LocalModelGateway(
            std::make_shared<ScriptedGateway>(), local, [this] { return server.url("/").toString(); }, turns);
    }
    // `request` sent as the app's background work, or as the user's own when `forUser`.
    TaskHandle<QString> send(LocalModelGateway &through, const QString &request, bool forUser,
        std::shared_ptr<QStringList> pieces = std::make_shared<QStringList>())
    {
        return send(through, request, forUser ? LocalServerTurns::forUser(TaskContext()) : TaskContext(), pieces);
    }
    TaskHandle<QString> send(LocalModelGateway &through, const QString &request, const TaskContext &context,
        std::shared_ptr<QStringList> pieces = std::make_shared<QStringList>())
    {
        return async::spawn(context, [&through, request, pieces](TaskContext task) {
            return through.streamChat(task, u"s"_s, request, model, std::optional<int>(64),
                [pieces](const QString &piece) { pieces->append(piece); });
        });
    }
    // Ends the stream of the request that arrived `index`-th, once its first piece is out.
    void finish(int index)
    {
        bool released = false;
        ASSERT_TRUE(waitUntil([&] { return released = released || server.releaseHeldParts(index); }));
        ++finished;
    }
    static QString result(const TaskHandle<QString> &handle) { return runAsync(handle.value()); }

    inline static const LLMModel model = LMStudioDiscovery::catalogue({ { u"qwen/qwen3-8b"_s } }).first();
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    std::shared_ptr<LLMRouter> local;
    QList<Arrival> arrivals;
    int finished = 0;
};

TEST_F(OneAtATimeServer, theUsersRequestGoesFirstAndBackgroundWorkFinishesAfterIt)
{
    const auto turns = std::make_shared<LocalServerTurns>([] { return false; });
    LocalModelGateway chain = gateway(turns);

    const auto polishPieces = std::make_shared<QStringList>();
    const TaskHandle<QString> polish = send(chain, u"polish"_s, false, polishPieces);
    ASSERT_TRUE(server.waitForRequests(1));
    // A second background job waits for the first rather than queue on the server.
    const TaskHandle<QString> chips = send(chain, u"chips"_s, false);
    async::drainPostedWork();

    // The user asks while the polish streams: the polish is dropped before the question goes out.
    const auto answerPieces = std::make_shared<QStringList>();
    const TaskHandle<QString> answer = send(chain, u"question"_s, true, answerPieces);
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(waitUntil([&] { return *answerPieces == QStringList { u"question "_s }; }));
    EXPECT_EQ(server.requestCount(), 2);
    finish(1);
    EXPECT_EQ(result(answer), u"question done"_s);

    // Then the background work runs again, one job at a time, the dropped one first.
    ASSERT_TRUE(server.waitForRequests(3));
    finish(2);
    EXPECT_EQ(result(polish), u"polish done"_s);
    ASSERT_TRUE(server.waitForRequests(4));
    finish(3);
    EXPECT_EQ(result(chips), u"chips done"_s);

    EXPECT_EQ(
        arrivals, (QList<Arrival> { { u"polish"_s, 0 }, { u"question"_s, 1 }, { u"polish"_s, 2 }, { u"chips"_s, 3 } }));
    // The dropped attempt's piece never reached the caller: the retried text arrives once.
    EXPECT_EQ(*polishPieces, (QStringList { u"polish "_s, u"done"_s }));
    EXPECT_EQ(turns->backgroundRunning() + turns->backgroundWaiting(), 0);
}

// The chips of the user's answer do not wait behind the app's other background work: the request
// streaming when they come is stopped and sent again after them, and one waiting stays behind.
TEST_F(OneAtATimeServer, theWorkForTheUsersAnswerGoesAheadOfOtherBackgroundWork)
{
    const auto turns = std::make_shared<LocalServerTurns>([] { return false; });
    LocalModelGateway chain = gateway(turns);

    const auto polishPieces = std::make_shared<QStringList>();
    const TaskHandle<QString> polish = send(chain, u"polish"_s, false, polishPieces);
    ASSERT_TRUE(server.waitForRequests(1));
    const TaskHandle<QString> digest = send(chain, u"digest"_s, false);
    async::drainPostedWork();
    const TaskHandle<QString> chips = send(chain, u"chips"_s, LocalServerTurns::forUsersAnswer(TaskContext()));
    ASSERT_TRUE(server.waitForRequests(2));
    finish(1);
    EXPECT_EQ(result(chips), u"chips done"_s);
    ASSERT_TRUE(server.waitForRequests(3));
    finish(2);
    EXPECT_EQ(result(polish), u"polish done"_s);
    ASSERT_TRUE(server.waitForRequests(4));
    finish(3);
    EXPECT_EQ(result(digest), u"digest done"_s);

    EXPECT_EQ(
        arrivals, (QList<Arrival> { { u"polish"_s, 0 }, { u"chips"_s, 1 }, { u"polish"_s, 2 }, { u"digest"_s, 3 } }));
    EXPECT_EQ(*polishPieces, (QStringList { u"polish "_s, u"done"_s }));
    EXPECT_EQ(turns->backgroundRunning() + turns->backgroundWaiting(), 0);
}

TEST_F(OneAtATimeServer, aServerThatAnswersSideBySideGetsEveryRequestAsItComes)
{
    LocalModelGateway chain = gateway(std::make_shared<LocalServerTurns>([] { return true; }));
    const TaskHandle<QString> polish = send(chain, u"polish"_s, false);
    const TaskHandle<QString> chips = send(chain, u"chips"_s, false);
    const TaskHandle<QString> answer = send(chain, u"question"_s, true);
    ASSERT_TRUE(server.waitForRequests(3));
    for (int index = 0; index < 3; ++index)
        finish(index);
    EXPECT_EQ(result(answer), u"question done"_s);
    EXPECT_EQ(result(polish), u"polish done"_s);
    EXPECT_EQ(result(chips), u"chips done"_s);
    EXPECT_EQ(server.clientDisconnects(), 0);
    for (const Arrival &arrival : std::as_const(arrivals))
        EXPECT_EQ(arrival.ended, 0) << arrival.request.toStdString();
}

// The app's chain, made once while the local server is off, as the store's is at launch: every
// later request goes where the settings point at that moment, and only to this computer.
TEST(LocalModelServerChain, everyRequestFollowsTheCurrentServerAddressAndStaysOnThisComputer)
{
    LoopbackHttpServer first;
    LoopbackHttpServer second;
    for (LoopbackHttpServer *server : { &first, &second })
        server->on("POST", "/v1/chat/completions",
            eventStream({ "data: {\"choices\":[{\"delta\":{\"content\":\"local\"}}]}\n\n" + openAIEnd }));
    UserDefaults defaults = UserDefaults::inMemory();
    const std::shared_ptr<LLMGateway> chain = LLMGatewayFactory::make(defaults, false);
    const LLMModel model = LMStudioDiscovery::catalogue({ { u"qwen/qwen3-8b"_s } }).first();
    const auto ask = [&] {
        return collect([&](DeltaHandler onDelta) {
            return chain->streamChat(TaskContext(), u"s"_s, u"Where does this go?"_s, {}, model, onDelta);
        });
    };

    // Turned on after the chain exists, at an address that is not this computer's loopback
    // (0.0.0.0 would still reach a local socket): refused, nothing sent.
    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    LLMCatalog::applyLocalModels({ model }, defaults);
    Config::setLMStudioBaseURL(u"http://0.0.0.0:%1"_s.arg(first.port()), defaults);
    const StreamOutcome elsewhere = ask();
    EXPECT_TRUE(elsewhere.errorText().contains(u"must run on this computer"_s)) << elsewhere.errorText().toStdString();
    EXPECT_EQ(first.requestCount(), 0);

    Config::setLMStudioBaseURL(first.url("/").toString(), defaults);
    const StreamOutcome reached = ask();
    EXPECT_EQ(reached.answer, u"local"_s) << reached.errorText().toStdString();
    EXPECT_EQ(first.requestCount(), 1);

    // The user switches servers: the next request goes to the new one.
    Config::setLMStudioBaseURL(second.url("/v1").toString(), defaults);
    EXPECT_EQ(ask().answer, u"local"_s);
    ASSERT_EQ(second.requestCount(), 1);
    EXPECT_EQ(first.requestCount(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(second.requests().constLast().body).object().value(u"model"_s).toString(),
        u"qwen/qwen3-8b"_s);

    // Moved off this computer later: refused again, whatever was reached before.
    Config::setLMStudioBaseURL(u"http://192.0.2.10:1234"_s, defaults);
    EXPECT_TRUE(ask().errorText().contains(u"must run on this computer"_s));
    EXPECT_EQ(first.requestCount() + second.requestCount(), 2);
}

// The app's chain with the local server switched on and its model chosen, as a user has it.
class LocalModelChainTest : public testing::Test
{
protected:
    LocalModelChainTest()
    {
        defaults.setBool(Config::Keys::lmStudioEnabled, true);
        LLMCatalog::applyLocalModels({ model }, defaults);
        Config::setLMStudioBaseURL(server.url("/v1").toString(), defaults);
    }

    // Asked as the user asks, so its pieces stream as they come.
    StreamOutcome ask(const QString &question, std::optional<int> budget = 8000)
    {
        return collect([&](DeltaHandler onDelta) {
            return chain->streamChat(
                LocalServerTurns::forUser(TaskContext()), u"s"_s, question, {}, model, budget, onDelta);
        });
    }

    static int maxTokens(const RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object().value(u"max_tokens"_s).toInt();
    }

    LoopbackHttpServer server;
    UserDefaults defaults = UserDefaults::inMemory();
    const LLMModel model = LMStudioDiscovery::catalogue({ { u"smol/smol-135m"_s } }).first();
    const std::shared_ptr<LLMGateway> chain = LLMGatewayFactory::make(defaults, false);
};

QByteArray contentChunk(const QByteArray &piece)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
}

// A stream that closes without the finish reason of a whole answer is an incomplete answer, the
// text streamed before it kept by the caller, and its failure says so and whether trying again helps.
TEST_F(LocalModelChainTest, anAnswerThatDoesNotEndAsAWholeOneFailsAsIncomplete)
{
    const QString atAddress = u"The local model server at "_s + server.url("/v1").toString();
    struct Case
    {
        const char *name;
        QByteArray ending;
        QString outcome;
        QString text;
        bool retry;
    };
    const Case cases[] = {
        { "a whole answer", openAIEnd, u"ok"_s, {}, false },
        { "cut by the server: [DONE] without a finish reason", "data: [DONE]\n\n", u"incomplete:cut"_s,
            u"The answer was cut short: the model server ended it before it was finished, so what is shown is "
            u"incomplete. Try again."_s,
            true },
        { "the length limit", "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n",
            u"incomplete:length"_s,
            u"The answer was cut short: it reached the model's length limit, so what is shown is incomplete. Ask "
            u"for a shorter answer, or use a model with a larger context."_s,
            false },
        { "an error after the 200", "data: {\"error\":{\"message\":\"model crashed\"}}\n\n", u"other"_s,
            atAddress + u" stopped before the answer was complete (HTTP 502: model crashed). Try again."_s, true },
    };
    for (const Case &c : cases) {
        server.on("POST", "/v1/chat/completions",
            eventStream({ contentChunk("[15:31:48] "), contentChunk("[Unidentified speaker"), c.ending }));
        const StreamOutcome outcome = ask(u"What to ask?"_s);
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        EXPECT_EQ(outcome.deltas, (QStringList { u"[15:31:48] "_s, u"[Unidentified speaker"_s })) << c.name;
        EXPECT_EQ(outcome.errorText(), c.text) << c.name;
        EXPECT_EQ(outcome.retryMayHelp(), c.retry) << c.name;
    }
}

// Each failure of the local server says what happened, where the app looked and what helps, and
// offers Try again only where asking again can help.
TEST_F(LocalModelChainTest, failuresOfTheLocalServerSayWhatHappenedAndWhatHelps)
{
    const QString address = server.url("/v1").toString();
    const QByteArray overflow = R"({"error":{"code":400,"message":"the request exceeds the available context size, )"
                                R"(try increasing it","type":"exceed_context_size_error","n_prompt_tokens":9120,)"
                                R"("n_ctx":8192}})";
    struct Case
    {
        const char *name;
        Response reply;
        QString outcome;
        QString text;
        bool retry;
    };
    const Case cases[] = {
        { "a prompt longer than the context", Response(400, overflow), u"other"_s,
            u"This request is too long for the local model: the model's context holds 8192 tokens and this request "
            u"needs 9120. Load the model with a larger context in the server, or ask about a shorter part of the "
            u"call."_s,
            false },
        { "a model the server has not loaded",
            Response(404, R"({"error":{"message":"model 'smol/smol-135m' not found"}})"), u"other"_s,
            u"The local model server at "_s + address
                + u" turned the request down (HTTP 404: model 'smol/smol-135m' not found). Check that the model "
                  u"chosen under Model is loaded in the server."_s,
            false },
        // llama-cpp-python closes a stream this way for a prompt longer than its context.
        { "a stream closed before any of the answer", eventStream({ ": ping\n\n" }), u"other"_s,
            u"The local model server at "_s + address
                + u" closed the request without answering (its reply broke off or could not be read). Some servers "
                  u"do that with a request longer than the model's context; this one is about 4 tokens. If the "
                  u"model's context is smaller, load it with a larger one or ask about a shorter part of the call; "
                  u"otherwise, try again."_s,
            true },
        { "a server failing", Response(500, R"({"error":"out of memory"})"), u"other"_s,
            u"The local model server at "_s + address
                + u" stopped before the answer was complete (HTTP 500: out of memory). Try again."_s,
            true },
    };
    for (const Case &c : cases) {
        server.on("POST", "/v1/chat/completions", c.reply);
        const int before = server.requestCount();
        const StreamOutcome outcome = ask(u"What to ask?"_s);
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        EXPECT_EQ(outcome.errorText(), c.text) << c.name;
        EXPECT_EQ(outcome.retryMayHelp(), c.retry) << c.name;
        EXPECT_EQ(server.requestCount(), before + 1) << c.name << ": asked once";
    }

    // Not running: the text names the address the app tried.
    const QString closed = u"http://127.0.0.1:%1/v1"_s.arg(closedPort());
    Config::setLMStudioBaseURL(closed, defaults);
    const StreamOutcome refused = ask(u"What to ask?"_s);
    EXPECT_EQ(refused.errorText(),
        u"No local model server is answering at "_s + closed
            + u". Start the server and load a model, then try again — the address is set in Settings → AI."_s);
    EXPECT_TRUE(refused.retryMayHelp());
}

// A server that refuses a request for its answer budget names its context: the request goes once
// more with the budget that fits, and later requests ask no more than the context leaves.
TEST_F(LocalModelChainTest, theAnswerBudgetFitsTheContextTheServerNamed)
{
    constexpr int context = 4096;
    server.on("POST", "/v1/chat/completions", [](const RecordedRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const int prompt = int(request.body.size() / 4);
        const int completion = body.value(u"max_tokens"_s).toInt();
        if (prompt + completion > context) {
            return Response(400,
                QByteArray(R"({"error":{"message":"This model's maximum context length is 4096 tokens. However, )")
                    + "you requested " + QByteArray::number(prompt + completion) + " tokens ("
                    + QByteArray::number(prompt) + " in the messages, " + QByteArray::number(completion)
                    + R"( in the completion). Please reduce the length of the messages or completion."}})");
        }
        return eventStream({ contentChunk("fits"), openAIEnd });
    });

    const StreamOutcome first = ask(u"What to ask?"_s);
    EXPECT_EQ(first.answer, u"fits"_s) << first.errorText().toStdString();
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(maxTokens(server.requests().at(0)), 8000);
    const int prompt = int(server.requests().at(1).body.size() / 4);
    EXPECT_EQ(maxTokens(server.requests().at(1)), context - int(server.requests().at(0).body.size() / 4));
    EXPECT_LE(prompt + maxTokens(server.requests().at(1)), context);

    // Known now: the next answer asks within the context at once.
    const StreamOutcome second = ask(u"And what else?"_s);
    EXPECT_EQ(second.answer, u"fits"_s) << second.errorText().toStdString();
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_LT(maxTokens(server.requests().at(2)), 8000);
    EXPECT_LE(int(server.requests().at(2).body.size() / 4) + maxTokens(server.requests().at(2)), context);

    // A prompt the context cannot hold at all fails once, told, with no Try again.
    const StreamOutcome tooLong = ask(QString(20000, u'x'));
    EXPECT_TRUE(tooLong.errorText().startsWith(u"This request is too long for the local model: the model's context "
                                               u"holds 4096 tokens and this request needs "_s))
        << tooLong.errorText().toStdString();
    EXPECT_FALSE(tooLong.retryMayHelp());
    EXPECT_EQ(server.requestCount(), 4);
}

// A server that tells its context when it is checked gets answers whose budget fits that context
// from the first one: llama.cpp's server in its properties, LM Studio in its own model list (the
// context the model was loaded with). One that tells neither, or in another shape, is asked as
// before.
TEST(LocalModelServerContext, aContextTheServerTellsWhenCheckedBoundsTheAnswersBudget)
{
    const QByteArray id = "smol/smol-135m";
    struct Case
    {
        const char *name;
        QByteArray path;
        Response reply;
        std::optional<int> context;
        bool logged;
    };
    const Case cases[] = {
        { "llama.cpp's properties", "/props",
            Response::json(R"({"default_generation_settings":{"n_ctx":2048,"temperature":0.8},"total_slots":1})"), 2048,
            false },
        { "newer properties, also at the top", "/props",
            Response::json(R"({"n_ctx":3072,"default_generation_settings":{"n_ctx":3072}})"), 3072, false },
        { "LM Studio's model list", "/api/v0/models",
            Response::json(R"({"object":"list","data":[{"id":"other/big","state":"not-loaded",)"
                           R"("max_context_length":131072},{"id":"smol/smol-135m","state":"loaded",)"
                           R"("max_context_length":32768,"loaded_context_length":4096}]})"),
            4096, false },
        { "neither", "/elsewhere", Response(404), std::nullopt, false },
        { "a context that is no number", "/props",
            Response::json(R"({"default_generation_settings":{"n_ctx":"2048"}})"), std::nullopt, true },
        { "a list of another shape", "/api/v0/models",
            Response::json(R"([{"id":"smol/smol-135m","loaded_context_length":4096}])"), std::nullopt, true },
    };
    for (const Case &c : cases) {
        LoopbackHttpServer server;
        QNetworkAccessManager network;
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setBool(Config::Keys::lmStudioEnabled, true);
        Config::setLMStudioBaseURL(server.url("/v1").toString(), defaults);
        server.on("GET", "/v1/models", Response::json(R"({"object":"list","data":[{"id":"smol/smol-135m"}]})"));
        server.on("GET", c.path, c.reply);
        server.on("POST", "/v1/chat/completions",
            eventStream({ "data: {\"choices\":[{\"delta\":{\"content\":\"fits\"}}]}\n\n", openAIEnd }));

        CapturedLog log;
        CapturedLog::clear();
        const QList<LMStudioDiscovery::Model> found = runAsync(
            LMStudioDiscovery::models(TaskContext(), Config::lmStudioBaseURL(defaults), defaults, network, 4s));
        ASSERT_EQ(found.size(), 1) << c.name;
        EXPECT_EQ(log.text().contains(u"event=local_server_context_unreadable"_s), c.logged) << c.name;
        LLMCatalog::applyLocalModels(LMStudioDiscovery::catalogue(found), defaults);

        const LLMModel model = LMStudioDiscovery::catalogue(found).first();
        const std::shared_ptr<LLMGateway> chain = LLMGatewayFactory::make(defaults, false);
        const StreamOutcome answer = collect([&](DeltaHandler onDelta) {
            return chain->streamChat(LocalServerTurns::forUser(TaskContext()), u"s"_s, u"What to ask?"_s, {}, model,
                std::optional<int>(8000), onDelta);
        });
        EXPECT_EQ(answer.answer, u"fits"_s) << c.name << ": " << answer.errorText().toStdString();
        const QList<RecordedRequest> chats = [&] {
            QList<RecordedRequest> posted;
            for (const RecordedRequest &request : server.requests())
                if (request.method == "POST")
                    posted.append(request);
            return posted;
        }();
        ASSERT_EQ(chats.size(), 1) << c.name;
        const int asked = QJsonDocument::fromJson(chats.first().body).object().value(u"max_tokens"_s).toInt();
        if (c.context) {
            EXPECT_LT(asked, 8000) << c.name;
            EXPECT_GE(asked, 256) << c.name;
            EXPECT_LE(int(chats.first().body.size() / 4) + asked, *c.context) << c.name;
        } else {
            EXPECT_EQ(asked, 8000) << c.name;
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

// The diagnosis of the transport's bare failure texts: the replayed initialize request against a
// real loopback server, the reading of refusal bodies, and the whole step from the stored token.
#include "MCP/MCPFailureDiagnostics.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using MCPFailureDiagnostics::Answer;

// The reader tries the sources of a cause in a fixed order: the error object's message with its
// data, its code, an error given as plain text, then message, then detail, and last the body
// itself. Swapping two steps would change what the user is told, so the cases pin the borders
// between them.
TEST(MCPFailureDiagnostics, readsTheCauseOutOfARefusalBody)
{
    struct Case
    {
        QByteArray body;
        qint64 status;
        QString expected;
    };
    // An empty message counts as missing and gives way to the code, whereas a message of one space
    // is kept as it stands. An error object with nothing usable falls back to the raw body. An
    // empty error string is passed over, so message "m" wins ahead of detail "d". A body of 1000
    // characters is cut to 200, and one that is blank after trimming is told by its status
    // instead.
    const Case cases[] = {
        { R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Bad session","data":"send initialize first"}})", 400,
            u"Bad session — send initialize first"_s },
        { R"({"error":{"code":-32600}})", 400, u"error code -32600"_s },
        { R"({"error":{"code":-32600,"message":""}})", 400, u"error code -32600"_s },
        { R"({"error":{"message":" "}})", 400, u" "_s },
        { R"({"error":{}})", 400, u"{\"error\":{}}"_s },
        { R"({"error":"invalid_token","error_description":"The token expired"})", 400, u"invalid_token"_s },
        { R"({"error":"","message":"m","detail":"d"})", 429, u"m"_s },
        { R"({"detail":"Slow down"})", 429, u"Slow down"_s },
        { QByteArray(1000, 'a'), 400, QString(200, u'a') },
        { "  plain refusal\n", 405, u"plain refusal"_s },
        { "", 404, u"HTTP 404 with an empty body"_s },
        { " \n", 408, u"HTTP 408 with an empty body"_s },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.body.left(60).constData());
        EXPECT_EQ(MCPFailureDiagnostics::message(test.body, test.status), test.expected);
    }
}

TEST(MCPFailureDiagnostics, onlyTheFiveTransportTextsAskForAReplay)
{
    // The count is pinned so that a new text cannot join the list, and thereby trigger a replay,
    // unnoticed.
    EXPECT_EQ(MCPFailureDiagnostics::genericTransportTexts().size(), 5);
    // A trailing newline is tolerated, but letter case has to match exactly.
    EXPECT_TRUE(MCPFailureDiagnostics::isGenericTransportText(u"Internal error: Bad request\n"_s));
    EXPECT_TRUE(MCPFailureDiagnostics::isGenericTransportText(u"Internal error: Endpoint not found"_s));
    EXPECT_FALSE(MCPFailureDiagnostics::isGenericTransportText(u"internal error: bad request"_s));
    EXPECT_FALSE(MCPFailureDiagnostics::isGenericTransportText(u"Internal error: Session expired"_s));
}

// GoogleTest builds a new fixture for each test, so request counts start at zero and no handler
// carries over.
class ReplayTest : public ::testing::Test
{
protected:
    std::optional<Answer> replay(QByteArrayView path, const QString &bearer = u"tok-1"_s)
    {
        return runAsync(MCPFailureDiagnostics::replayInitialize(TaskContext(), server.url(path), bearer));
    }

    LoopbackHttpServer server;
};

TEST_F(ReplayTest, theReplayIsABareInitializeWithTheStoredBearer)
{
    // The body holds both a code and a message; the message alone becomes the text, next to the
    // HTTP status.
    server.on("POST", "/mcp", Response::json(R"({"error":{"code":-32000,"message":"Unknown tenant"}})", 400));
    EXPECT_EQ(replay("/mcp"), (Answer { 400, u"Unknown tenant"_s }));
    // An assertion rather than an expectation, because first() on an empty list below would be
    // invalid.
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(request.header("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    // The replay opens a conversation of its own, so it must not carry a session or cookies from
    // an earlier one.
    EXPECT_FALSE(request.hasHeader("Mcp-Session-Id"));
    EXPECT_FALSE(request.hasHeader("Cookie"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(u"jsonrpc"_s).toString(), u"2.0"_s);
    EXPECT_EQ(body.value(u"id"_s).toInt(), 1);
    EXPECT_EQ(body.value(u"method"_s).toString(), u"initialize"_s);
    const QJsonObject params = body.value(u"params"_s).toObject();
    EXPECT_EQ(params.value(u"protocolVersion"_s).toString(), u"2025-06-18"_s);
    EXPECT_TRUE(params.value(u"capabilities"_s).toObject().isEmpty());
    EXPECT_EQ(params.value(u"clientInfo"_s).toObject(),
        (QJsonObject { { u"name"_s, u"Brindove"_s }, { u"version"_s, u"diagnostics"_s } }));
    // None of the values sent contains a space, so a space here could come only from indented
    // JSON; the body has to be compact.
    EXPECT_FALSE(request.body.contains(' '));
}

TEST_F(ReplayTest, onlyClientErrorsOtherThanAuthenticationAreExplained)
{
    // The body is readable for each status, so the missing answer is due to the status alone.
    for (const int status : { 200, 302, 401, 403, 500, 503 }) {
        SCOPED_TRACE(status);
        server.on("POST", "/mcp", Response::json(R"({"error":"nope"})", status));
        EXPECT_EQ(replay("/mcp"), std::nullopt);
    }
    // 499 shows that the range covers unlisted 4xx codes too, with 401 and 403 as the exceptions
    // tested above.
    for (const int status : { 400, 404, 405, 408, 429, 499 }) {
        SCOPED_TRACE(status);
        server.on("POST", "/mcp", Response::json(R"({"error":"nope"})", status));
        EXPECT_EQ(replay("/mcp"), (Answer { status, u"nope"_s }));
    }
}

TEST_F(ReplayTest, aRedirectIsNotFollowedSoTheTokenStaysWithTheEndpoint)
{
    // A 307 keeps method and body, so a client that followed it would post the bearer again to the
    // second path. That path would answer 400 with a readable error, which makes a followed
    // redirect visible in the result as well as in the count.
    server.on("POST", "/mcp", Response(307).header("Location", server.url("/elsewhere").toEncoded()).body("moved"));
    server.on("POST", "/elsewhere", Response::json(R"({"error":"took the token"})", 400));
    EXPECT_EQ(replay("/mcp"), std::nullopt);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ReplayTest, aPlainHttpEndpointOffThisMachineGetsNoToken)
{
    EXPECT_EQ(runAsync(MCPFailureDiagnostics::replayInitialize(
                  TaskContext(), QUrl(u"http://mcp.example.invalid/mcp"_s), u"tok"_s)),
        std::nullopt);
    // A server that is gone is no answer either.
    EXPECT_EQ(
        runAsync(MCPFailureDiagnostics::replayInitialize(TaskContext(), QUrl(u"http://127.0.0.1:1/mcp"_s), u"tok"_s)),
        std::nullopt);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ReplayTest, theDiagnosisReplaysWithTheStoredTokenOnlyForTheTransportTexts)
{
    // The same store goes to the token storage and to the diagnosis, which is how the saved token
    // is found again.
    auto store = std::make_shared<InMemoryKeychainStore>();
    const MCPTokenAccountScope scope = MCPTokenAccountScope::signedOutLocal();
    // The numbers 4 and 2 select the row; the diagnosis finds the token only when asked for the
    // same pair under the same scope and server ID.
    MCPKeychainTokenStorage(u"linear"_s, scope, 4, 2, store)
        .save(MCPOAuthToken {
            u"stored-token"_s, u"Bearer"_s, std::nullopt, {}, std::nullopt, std::nullopt, u"client"_s });
    server.on("POST", "/mcp", Response::json(R"({"error":"insufficient_scope"})", 400));
    MCPServerDescriptor linear;
    linear.id = u"linear"_s;
    linear.name = u"Linear"_s;
    linear.endpoint = server.url("/mcp");
    SerialExecutor worker(u"diagnosis-test"_s);
    // Each call runs to its end before returning, so the coroutine can use the locals captured by
    // reference.
    const auto diagnose = [&](const QString &text, quint64 generation) {
        return runAsync(MCPFailureDiagnostics::diagnoseGenericTransportFailure(
            TaskContext(), text, linear, u"linear"_s, scope, generation, 2, store, worker));
    };
    EXPECT_EQ(diagnose(u"Internal error: Bad request\n"_s, 4), (Answer { 400, u"insufficient_scope"_s }));
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer stored-token");
    // The lower-case text is not one of the transport's, so the stored token stays unused although
    // generation 4 has one.
    EXPECT_EQ(diagnose(u"internal error: bad request"_s, 4), std::nullopt);
    // No token in that generation's row: nothing is sent.
    EXPECT_EQ(diagnose(u"Internal error: Too many requests"_s, 5), std::nullopt);
    // Still the single request of the first diagnosis; neither later call reached the server.
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace VELMORA_UNITY_ID

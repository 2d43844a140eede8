// Each request of a connector sign-in ends in bounded time, however its server answers.
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Holds the token in memory alone. Each row builds a new one, so its sign-in starts with no stored
// token and nothing carries over from the row before.
class HeldToken final : public OAuthTokenStorage
{
public:
    void save(const MCPOAuthToken &token) override { m_token = token; }
    std::optional<MCPOAuthToken> load() override { return m_token; }
    void clear() override { m_token.reset(); }

private:
    std::optional<MCPOAuthToken> m_token;
};

// The sign-in must end during discovery, before a browser is needed. ADD_FAILURE marks the test
// failed without throwing, so the coroutine still has to return something, and an empty URL does.
class NoBrowser final : public OAuthAuthorizationDelegate
{
public:
    QCoro::Task<QUrl> authorize(TaskContext, QUrl, QUrl, QString) override
    {
        ADD_FAILURE() << "the sign-in reached the browser";
        co_return QUrl();
    }
};

} // namespace

TEST(MCPOAuthClientLimits, aSignInRequestEndsAtItsDeadlineWhenItDripsAndAtItsIdleLimitWhenItIsSilent)
{
    LoopbackHttpServer server;
    // A byte every 50 ms for 10 s: never idle, never done.
    Response drip = Response(200).header("Content-Type", "application/json").chunked();
    for (int i = 0; i < 200; ++i)
        drip.part(std::chrono::milliseconds(50), " ");
    const struct
    {
        const char *name;
        Response answer;
    } cases[] = {
        { "dripping", drip },
        { "silent", Response::hang() },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // This is the first address discovery asks for when the endpoint path is /mcp, so the
        // sign-in meets the slow answer on its first request. Registering the path again gives
        // each row its own answer.
        server.on("GET", "/.well-known/oauth-protected-resource/mcp", test.answer);
        QNetworkAccessManager network;
        MCPOAuthClient::Configuration configuration;
        configuration.endpoint = server.url("/mcp");
        configuration.redirectURI = QUrl(u"http://127.0.0.1:9/callback"_s);
        configuration.storage = std::make_shared<HeldToken>();
        configuration.delegate = std::make_shared<NoBrowser>();
        configuration.network = &network;
        // The two limits are set apart so that each row can end by one alone. The drip's 50 ms
        // gaps stay under the 400 ms idle limit, which leaves the 800 ms deadline; the silent
        // server reaches 400 ms first.
        configuration.requestDeadline = std::chrono::milliseconds(800);
        configuration.requestIdleLimit = std::chrono::milliseconds(400);
        MCPOAuthClient client(configuration);

        QString failure;
        try {
            runAsync(client.signIn(TaskContext(), std::nullopt), std::chrono::seconds(20));
        } catch (const Error &error) {
            // A sign-in that returned without an error would leave this text empty and fail the
            // comparison below.
            failure = error.userMessage();
        }
        const QString expected = Http::displayURL(server.url("/.well-known/oauth-protected-resource/mcp"))
            + u" took too long to answer. Try again."_s;
        EXPECT_EQ(failure.toStdString(), expected.toStdString());
    }
}

} // namespace VELMORA_UNITY_ID

// Where a connector sign-in finds its server's descriptions: every well-known address in turn,
// against a loopback server that plays the resource and its authorization server.
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class HeldToken final : public OAuthTokenStorage
{
public:
    void save(const MCPOAuthToken &token) override { m_token = token; }
    std::optional<MCPOAuthToken> load() override { return m_token; }
    void clear() override { m_token.reset(); }

private:
    std::optional<MCPOAuthToken> m_token;
};

// The person consents at once: the browser comes back with a code for the attempt's state.
class ConsentingBrowser final : public OAuthAuthorizationDelegate
{
public:
    QCoro::Task<QUrl> authorize(TaskContext, QUrl, QUrl redirectURI, QString state) override
    {
        co_return QUrl(redirectURI.toString() + u"?code=code-1&state="_s + state);
    }
};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class MCPOAuthClientDiscovery : public testing::Test
{
protected:
    QString origin() const { return server.url("").toString(); }
    QByteArray resourceDocument() const
    {
        return json({ { u"resource"_s, QString(origin() + u"/mcp"_s) },
            { u"authorization_servers"_s, QJsonArray { QString(origin() + u"/as"_s) } } });
    }
    QByteArray serverDocument(const QString &issuer) const
    {
        return json({ { u"issuer"_s, issuer }, { u"authorization_endpoint"_s, QString(origin() + u"/as/authorize"_s) },
            { u"token_endpoint"_s, QString(origin() + u"/as/token"_s) },
            { u"code_challenge_methods_supported"_s, QJsonArray { u"S256"_s } } });
    }

    std::unique_ptr<MCPOAuthClient> makeClient()
    {
        MCPOAuthClient::Configuration configuration;
        configuration.endpoint = server.url("/mcp");
        configuration.redirectURI = QUrl(u"http://127.0.0.1:9/callback"_s);
        configuration.clientAuthentication.clientID = u"client-1"_s;
        configuration.storage = storage;
        configuration.delegate = std::make_shared<ConsentingBrowser>();
        configuration.network = &network;
        return std::make_unique<MCPOAuthClient>(configuration);
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<HeldToken> storage = std::make_shared<HeldToken>();
};

} // namespace

// A path-specific document that redirects to a login page, or is a page, missing, failing or of
// another shape, leaves the next address to try: the root document signs in.
TEST_F(MCPOAuthClientDiscovery, everyAddressIsTriedUntilOneHoldsADocument)
{
    const struct
    {
        const char *name;
        Response first;
    } cases[] = {
        { "a redirect to a login page", Response(302).header("Location", "/login?next=%2Fmcp") },
        { "a web page", Response(200, "<html><body>Sign in</body></html>").header("Content-Type", "text/html") },
        { "nothing there", Response(404) },
        { "a server error", Response(503) },
        { "JSON of another shape", Response::json(R"({"status":"maintenance"})") },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        storage->clear();
        server.on("GET", "/.well-known/oauth-protected-resource/mcp", test.first);
        server.on("GET", "/.well-known/oauth-protected-resource", Response::json(resourceDocument()));
        server.on("GET", "/.well-known/oauth-authorization-server/as", test.first);
        server.on("GET", "/.well-known/openid-configuration/as", Response::json(serverDocument(origin() + u"/as"_s)));
        server.on("POST", "/as/token",
            Response::json(
                R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-1"})"));

        const std::unique_ptr<MCPOAuthClient> client = makeClient();
        try {
            runAsync(client->signIn(TaskContext(), std::nullopt), std::chrono::seconds(20));
        } catch (const Error &error) {
            ADD_FAILURE() << error.userMessage().toStdString();
        }
        const std::optional<MCPOAuthToken> token = storage->load();
        EXPECT_TRUE(token);
        EXPECT_EQ(token.value_or(MCPOAuthToken {}).value, u"at-1"_s);
        EXPECT_EQ(token.value_or(MCPOAuthToken {}).authorizationServer, QUrl(origin() + u"/as"_s));
    }
}

// Only when no address holds a document does discovery fail, as a "not now" that keeps a saved
// sign-in, with the most telling answer; documents that all describe another server are a
// server that cannot sign in as it is.
TEST_F(MCPOAuthClientDiscovery, discoveryFailsOnlyWhenNoAddressHoldsADocument)
{
    const struct
    {
        const char *name;
        Response answer;
        std::optional<QByteArray> serverIssuer;
        std::optional<OAuthFailureClass> failureClass; // none: a "not now" (OAuthServiceUnavailableError)
        QString text; // %1: the first address asked
    } cases[] = {
        { "every address redirects", Response(302).header("Location", "/login"), std::nullopt, std::nullopt,
            u"The app's sign-in server could not be found. Try again later."_s },
        { "every address limits requests", Response(429).header("Retry-After", "120"), std::nullopt, std::nullopt,
            u"%1 is limiting sign-in requests (HTTP 429). Try again in 2 minutes."_s },
        { "every document names another server", Response(404), "https://elsewhere.example",
            OAuthFailureClass::permanent, u"The sign-in server's description names another server than the app's."_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        for (const QByteArray path :
            { "/.well-known/oauth-protected-resource/mcp", "/.well-known/oauth-protected-resource",
                "/.well-known/oauth-authorization-server", "/.well-known/openid-configuration" })
            server.on("GET", path, test.answer);
        if (test.serverIssuer) {
            server.on("GET", "/.well-known/oauth-authorization-server",
                Response::json(serverDocument(QString::fromLatin1(*test.serverIssuer))));
            server.on("GET", "/.well-known/openid-configuration",
                Response::json(serverDocument(QString::fromLatin1(*test.serverIssuer))));
        }
        const std::unique_ptr<MCPOAuthClient> client = makeClient();
        QString text;
        std::optional<OAuthFailureClass> failureClass;
        bool failed = false;
        try {
            runAsync(client->signIn(TaskContext(), std::nullopt), std::chrono::seconds(20));
        } catch (const OAuthServiceUnavailableError &error) {
            failed = true;
            text = error.userMessage();
        } catch (const OAuthClientError &error) {
            failed = true;
            failureClass = error.failureClass();
            text = error.userMessage();
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(failureClass, test.failureClass);
        const QString first = Http::displayURL(server.url("/.well-known/oauth-protected-resource/mcp"));
        EXPECT_EQ(text.toStdString(), (test.text.contains(u"%1"_s) ? test.text.arg(first) : test.text).toStdString());
        EXPECT_FALSE(storage->load());
    }
}

} // namespace VELMORA_UNITY_ID

// The connector OAuth client against a real authorization server (oidc-provider) and a real MCP
// resource (the SDK's server behind its bearer middleware), both over TLS on 127.0.0.1, with the
// test browser playing the user's browser through the loopback receiver.
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/ConnectorOAuthBrokerSession.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPClientConstruction.h"
#include "MCP/MCPConnectionBoundAuthorizer.h"
#include "MCP/MCPConnectionFailureText.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPLoopbackAuthorizationDelegate.h"
#include "Models/MCP/HostedOAuthRedirect.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/DCRBranding.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/RequestInterception.h"
#include "Net/OAuth/SlackTokenExchange.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include "support/LoopbackTlsServer.h"
#include "support/NodePeer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// The fixture's network registers clients with these values, and the first test compares the
// registration the server received with them.
const DCRBrandingInterceptor::Branding branding { u"https://brand.test"_s,
    u"https://brand.test/assets/apple-touch-icon.png"_s };

// Runs one authorization server and resource per test. A test calls startPeer first, because the
// issuer and resource addresses are known only from the peer's ready line, and then sets the
// browser's script and builds a client or a manager. The keychain, clock and network below are
// shared by the clients a test makes through makeClient.
class MCPOAuthClientPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        QString error;
        identity = makeSelfSignedIdentity(folder.path(), u"localhost"_s, &error);
        ASSERT_TRUE(identity) << error.toStdString();
        // The default TLS configuration belongs to the whole process, so the old one is kept here
        // for TearDown to put back; otherwise later tests would go on trusting this test's
        // certificate.
        previous = QSslConfiguration::defaultConfiguration();
        trusting = previous;
        trusting.addCaCertificate(identity->certificate);
        // The test browser loads the server's pages too.
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Set last, so that leaving SetUp early keeps it false and TearDown does not install a
        // previous configuration that was never saved.
        started = true;
    }
    void TearDown() override
    {
        if (HasFailure()) {
            // What the browser went through and what the peer said, to see where a sign-in stopped.
            for (const RedirectBrowser::Visit &visit : browser.visits()) {
                for (const QUrl &url : visit.urls)
                    std::cerr << "visited " << qPrintable(Http::displayURL(url)) << "\n";
                // The body is cut to 300 bytes, enough to recognise an error page without flooding
                // the log.
                std::cerr << "  status " << visit.status << " " << visit.body.left(300).constData() << "\n";
            }
            std::cerr << qPrintable(peer.output()) << "\n";
        }
        if (started)
            QSslConfiguration::setDefaultConfiguration(previous);
    }

    void startPeer(const QStringList &extra = {})
    {
        // The test's own switches follow the certificate and key, and start waits for a line
        // matching the pattern, whose two numbers are the ports.
        ASSERT_TRUE(peer.start(u"authorization-server.mjs"_s,
            QStringList { u"--cert"_s, QDir(folder.path()).filePath(u"certificate.pem"_s), u"--key"_s,
                QDir(folder.path()).filePath(u"key.pem"_s) }
                + extra,
            uR"(^peer ready (\d+) (\d+)$)"_s))
            << qPrintable(peer.error());
        issuer = u"https://127.0.0.1:"_s + peer.readyMatch().captured(1);
        resource = QUrl(u"https://127.0.0.1:"_s + peer.readyMatch().captured(2) + u"/mcp"_s);
    }

    // Each call takes a new port and puts a new storage object in the fixture, so port and storage
    // belong to the client made last. The keychain beneath stays the same one, with the same
    // server name and scope. Call it after startPeer, as the endpoint is copied from resource
    // here.
    std::unique_ptr<MCPOAuthClient> makeClient(std::optional<QUrl> redirect = std::nullopt, double timeout = 30)
    {
        port = RedirectBrowser::freePort();
        LoopbackRedirectServer::Options options;
        options.opener = browser.opener();
        options.activate = [] {};
        options.backendBaseURL = QString();
        storage = std::make_shared<MCPKeychainTokenStorage>(
            u"notes"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keychain);
        MCPOAuthClient::Configuration configuration;
        configuration.endpoint = resource;
        // A redirect given by the test changes what is registered and sent to the server; the
        // receiver listens on the loopback port either way.
        configuration.redirectURI = redirect.value_or(HostedOAuthRedirect::loopbackURI(port));
        configuration.storage = storage;
        configuration.delegate = std::make_shared<MCPLoopbackAuthorizationDelegate>(port, options, timeout);
        configuration.network = network.get();
        configuration.tls = trusting;
        // The clock is read through the fixture at each call, so a test moves time for a client it
        // already has by assigning now. The capture also means the client must not outlive the
        // fixture.
        configuration.now = [this] { return now; };
        return std::make_unique<MCPOAuthClient>(configuration);
    }

    // Without an HTTP response the status stays 0, and without a WWW-Authenticate header the
    // challenge is empty.
    struct Answer
    {
        int status = 0;
        QByteArray challenge;
    };
    // An MCP initialize request to the resource, with the client's Authorization value if any.
    Answer initialize(const std::optional<QString> &authorization)
    {
        QNetworkRequest request(resource);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json, text/event-stream");
        if (authorization)
            request.setRawHeader("Authorization", authorization->toUtf8());
        const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                                R"("protocolVersion":"2025-06-18","capabilities":{},)"
                                R"("clientInfo":{"name":"oauth-test","version":"1"}}})";
        // A manager of its own keeps the client's intercepting network out of this request, so
        // what the resource answers depends on the Authorization value alone. It trusts the peer
        // through the default configuration set in SetUp. It is declared before the reply, so the
        // reply is destroyed first.
        QNetworkAccessManager plain;
        const std::unique_ptr<QNetworkReply> reply(plain.post(request, body));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20)));
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("WWW-Authenticate") };
    }

    // Signs in the way the transport does: a request without a token, then its challenge.
    bool signIn(MCPOAuthClient &client)
    {
        // The challenge comes from the real resource and is not written by hand, so the client has
        // to find the authorization server from what that server says.
        const Answer refused = initialize(std::nullopt);
        EXPECT_EQ(refused.status, 401);
        // The limit is wider than for a plain request because the call spans the whole sign-in:
        // discovery, registration, the browser's round trip and the token exchange.
        return runAsync(client.handleChallenge(TaskContext(), 401, { { "WWW-Authenticate", refused.challenge } },
                            resource, std::nullopt, network.get()),
            std::chrono::seconds(60));
    }

    // Turns an OAuth failure into its kind, so a test can compare it directly. A call that
    // succeeds gives nullopt, which equals no kind and fails the comparison. Other exception types
    // pass through, which is why the receiver's timeout is checked with EXPECT_THROW instead.
    template<typename Call> std::optional<OAuthClientError::Kind> failure(Call call, QString *oauthError = nullptr)
    {
        try {
            call();
        } catch (const OAuthClientError &error) {
            if (oauthError)
                *oauthError = error.oauthError();
            // Keeps the exception alive after the catch ends, for a test that has to hand the
            // error itself to another function.
            lastError = std::current_exception();
            return error.kind();
        }
        return std::nullopt;
    }

    // The resource as a manager's server, its sign-ins answered by the test browser at once.
    MCPServerDescriptor managedNotes()
    {
        // Setting the script is a side effect the callers rely on: tests that use this descriptor
        // set none themselves. Sending the browser to the page it was asked to open lets the real
        // server lead it on to the callback.
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
        MCPServerDescriptor notes;
        notes.id = u"notes"_s;
        notes.name = u"Notes"_s;
        notes.endpoint = resource;
        // A fixed port makes the loopback redirect URI known beforehand, so a test can compare it
        // with the one sent to the server.
        notes.fixedLoopbackPort = RedirectBrowser::freePort();
        return notes;
    }

    // Reads the registrations back from the peer's output, oldest first. The output grows over the
    // whole test, so the list covers all the clients registered so far.
    QList<QJsonObject> registrations() const
    {
        QList<QJsonObject> found;
        for (const QString &line : peer.output().split(u'\n')) {
            // The prefix with its space is 11 characters long, so mid(11) is exactly the JSON that
            // follows it.
            if (line.startsWith(u"registered "_s))
                found.append(QJsonDocument::fromJson(line.mid(11).toUtf8()).object());
        }
        return found;
    }

    // Holds the certificate and key files the peer is started with, and is removed with the
    // fixture.
    QTemporaryDir folder;
    std::optional<TlsIdentity> identity;
    QSslConfiguration previous;
    QSslConfiguration trusting;
    bool started = false;
    NodePeer peer;
    QString issuer;
    QUrl resource;
    RedirectBrowser browser;
    quint16 port = 0;
    // Shared by the storages of one test and empty at its start, so a credential found in it was
    // saved by that test.
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    std::shared_ptr<MCPKeychainTokenStorage> storage;
    std::unique_ptr<InterceptingNetworkAccessManager> network = makeOAuthSessionNetwork(branding);
    // Stands still after construction; time passes for a client when a test assigns a new value.
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The last error caught by failure(); an earlier one is overwritten.
    std::exception_ptr lastError;
};

TEST_F(MCPOAuthClientPeer, aFirstSignInRegistersAsTheBrandSignsInWithPkceAndReachesTheResource)
{
    startPeer();
    // The browser is sent to the very page the client opened, so login, consent and the redirect
    // to the receiver are the server's own and not imitated.
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    const std::unique_ptr<MCPOAuthClient> client = makeClient();
    ASSERT_TRUE(signIn(*client));

    const std::optional<MCPOAuthToken> token = storage->load();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->tokenType, u"Bearer"_s);
    EXPECT_EQ(token->scopes, (QStringList { u"mcp:read"_s, u"mcp:write"_s }));
    EXPECT_EQ(token->authorizationServer, QUrl(issuer));
    // The refresh token and the client ID are both needed to renew the credential later, so they
    // must be stored with the access token.
    ASSERT_TRUE(token->refreshToken);
    ASSERT_TRUE(token->clientID);
    EXPECT_FALSE(token->clientID->isEmpty());
    ASSERT_TRUE(token->expiresAt);

    const QList<QJsonObject> registered = registrations();
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0].value(u"client_name"_s).toString(), u"Brindove"_s);
    EXPECT_EQ(registered[0].value(u"client_uri"_s).toString(), branding.site);
    EXPECT_EQ(registered[0].value(u"logo_uri"_s).toString(), branding.logo);
    // The client registers as a public one, without a secret; the PKCE challenge checked below is
    // what ties the code to this client.
    EXPECT_EQ(registered[0].value(u"token_endpoint_auth_method"_s).toString(), u"none"_s);

    ASSERT_EQ(browser.opened().size(), 1);
    const QUrlQuery asked(browser.opened().first());
    EXPECT_EQ(asked.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    // S256 is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits, and at 6 bits
    // a character that makes 42.7, so 43 characters.
    EXPECT_EQ(asked.queryItemValue(u"code_challenge"_s).size(), 43);
    // The address is percent-encoded inside the query, so it is fully decoded before being
    // compared.
    EXPECT_EQ(asked.queryItemValue(u"resource"_s, QUrl::FullyDecoded), resource.toString());
    EXPECT_EQ(asked.queryItemValue(u"state"_s).size(), 43);

    // The resource itself is the judge here: the same request that was refused with 401 now gets
    // 200.
    EXPECT_EQ(initialize(client->authorizationHeader(resource)).status, 200);
    // The token goes to the resource's own origin only.
    EXPECT_FALSE(client->authorizationHeader(QUrl(issuer + u"/token"_s)));
    // Scheme, host and port all differ here, while the issuer above differs from the resource in
    // its port alone; neither may receive the token.
    EXPECT_FALSE(client->authorizationHeader(QUrl(u"http://127.0.0.2:1/mcp"_s)));
}

TEST_F(MCPOAuthClientPeer, theConnectorClientSignsInOnTheResourcesChallengeAndThenCallsItsTools)
{
    startPeer();
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    port = RedirectBrowser::freePort();
    storage
        = std::make_shared<MCPKeychainTokenStorage>(u"notes"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keychain);
    MCPServerDescriptor notes;
    notes.id = u"notes"_s;
    notes.name = u"Notes"_s;
    notes.endpoint = resource;
    notes.fixedLoopbackPort = port;
    MCPClientConstruction::SignInSetup setup;
    setup.port = MCPClientConstruction::loopbackPort(notes);
    // With true as the last argument the result is the loopback redirect, although a backend
    // address is given. With false the same call gives an https address, which the manager's
    // fallback test below relies on.
    setup.redirectURI = MCPClientConstruction::redirectURI(notes, u"https://backend.invalid"_s, true);
    setup.receiver.opener = browser.opener();
    setup.receiver.activate = [] {};
    setup.receiver.backendBaseURL = QString();
    MCPOAuthClient::Configuration configuration
        = MCPClientConstruction::oauthConfiguration(notes, std::nullopt, storage, setup);
    // Network and TLS settings are put in after the production code has built the configuration,
    // so the rest of it is tested as built while the peer's certificate is still accepted.
    configuration.network = network.get();
    configuration.tls = trusting;
    const auto oauth = std::make_shared<MCPOAuthClient>(configuration);
    // A first sign-in: not sealed until the challenge is handled, then never again on its own.
    auto bound = std::make_shared<MCPConnectionBoundAuthorizer>(oauth, false, MCPConnectionBoundAuthorizer::Hooks {});
    MCPClientOptions options;
    options.authorizer = bound;
    // The modifier holds the authorizer weakly and so does not extend its life. If it is gone, the
    // request is replaced by a blocked one and not sent without its checks.
    options.requestModifier = [weak = std::weak_ptr(bound)](QNetworkRequest request) {
        const auto authorizer = weak.lock();
        return authorizer ? authorizer->enforceAuthorizationBoundary(request) : blockedRequest();
    };
    MCPClient client(*network, resource, options);
    // This one call covers the refused first request, the sign-in it leads to and the repeated
    // request, which is why it is given 60 seconds.
    runAsync(client.connect(TaskContext()), std::chrono::seconds(60));
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(bound->isSealed());
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(QUrlQuery(browser.opened().first()).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded),
        u"http://127.0.0.1:%1/callback"_s.arg(port));
    // A server that defines no extra query items gets none: access_type appears when a connector
    // adds it to the page.
    EXPECT_FALSE(QUrlQuery(browser.opened().first()).hasQueryItem(u"access_type"_s));
    const MCPToolListPage tools = runAsync(client.listTools(TaskContext()));
    ASSERT_EQ(tools.tools.size(), 1);
    EXPECT_EQ(tools.tools.first().member(u"name"_s)->toString(), u"whoami"_s);
    const MCPToolCallResult whoami = runAsync(client.callTool(TaskContext(), u"whoami"_s, std::nullopt));
    ASSERT_FALSE(whoami.content.isEmpty());
    // The tool answers with the client ID the resource saw in the token. That it equals the stored
    // one shows the call was made with the credential this sign-in saved.
    EXPECT_EQ(whoami.content.first().text, storage->load()->clientID.value_or(QString()));

    // The stored credential is gone: the sealed connection sends nothing without one and signs
    // in no more.
    storage->clear();
    EXPECT_THROW(runAsync(client.listTools(TaskContext())), std::exception);
    EXPECT_FALSE(bound->requestDispatchIsAllowed());
    // Still the one page from the first sign-in: losing the credential did not open the browser
    // again.
    EXPECT_EQ(browser.opened().size(), 1);
}

TEST_F(MCPOAuthClientPeer, aTokenNearItsExpiryIsRefreshedAndKeepsTheRefreshTokenTheServerDidNotRotate)
{
    startPeer();
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    const std::unique_ptr<MCPOAuthClient> client = makeClient();
    ASSERT_TRUE(signIn(*client));
    // A copy, because after the refresh the storage returns the new token and the two have to be
    // compared.
    const MCPOAuthToken first = *storage->load();

    // Far from expiry nothing is asked.
    runAsync(client->prepareAuthorization(TaskContext(), resource, network.get()));
    EXPECT_EQ(storage->load()->value, first.value);

    // Thirty seconds before the end the token is still valid, but close enough to it that the
    // client renews it ahead of the request. The clock is moved before the call because the client
    // reads it during the call.
    now = first.expiryDate()->addSecs(-30);
    runAsync(client->prepareAuthorization(TaskContext(), resource, network.get()));
    const MCPOAuthToken refreshed = *storage->load();
    EXPECT_NE(refreshed.value, first.value);
    // The refresh answer brought no new refresh token, so the old one has to be carried over; if
    // it were lost, the next expiry would need the browser again.
    EXPECT_EQ(refreshed.refreshToken, first.refreshToken);
    EXPECT_EQ(refreshed.clientID, first.clientID);
    EXPECT_EQ(initialize(client->authorizationHeader(resource)).status, 200);
    // The refresh used the client ID stored with the token and did not register a second client.
    EXPECT_EQ(registrations().size(), 1);
}

TEST_F(MCPOAuthClientPeer, aDeclinedConsentSavesNothing)
{
    startPeer({ u"--deny"_s });
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    const std::unique_ptr<MCPOAuthClient> client = makeClient();
    QString code;
    // The server reports the refusal through the callback, so the sign-in ends at once with the
    // server's own error code and not by running into the time limit.
    EXPECT_EQ(failure([&] { signIn(*client); }, &code), OAuthClientError::Kind::authorizationFailed);
    EXPECT_EQ(code, u"access_denied"_s);
    EXPECT_FALSE(storage->load());
    // Looks at the keychain below the storage as well, so an entry that load() does not return
    // would still be noticed.
    EXPECT_EQ(keychain->accounts(u"mcp.token."_s), QStringList {});
}

TEST_F(MCPOAuthClientPeer, aCallbackFromAnotherIssuerOrAttemptIsRefused)
{
    startPeer();
    {
        // The right state, but another server's "iss".
        browser.setScript([this](const QUrl &opened) -> std::optional<QUrl> {
            const QString state = QUrlQuery(opened).queryItemValue(u"state"_s);
            // All three values go into one arg call, which replaces the markers in a single pass;
            // percent signs in the encoded issuer are therefore not taken for further markers.
            return QUrl(u"http://127.0.0.1:%1/callback?code=forged&state=%2&iss=%3"_s.arg(
                QString::number(port), state, QString::fromLatin1(QUrl::toPercentEncoding(u"https://127.0.0.1:1"_s))));
        });
        const std::unique_ptr<MCPOAuthClient> client = makeClient();
        // The kind matters: issuerMismatch shows that the callback was turned down for its issuer
        // and not because the forged code failed at the token endpoint.
        EXPECT_EQ(failure([&] { signIn(*client); }), OAuthClientError::Kind::issuerMismatch);
        EXPECT_FALSE(storage->load());
    }
    {
        // Another attempt's state: the receiver answers it "Not found." and goes on waiting.
        browser.setScript([this](const QUrl &) -> std::optional<QUrl> {
            return QUrl(u"http://127.0.0.1:%1/callback?code=forged&state=another"_s.arg(port));
        });
        // The wait runs to its full length in this case, so the limit is cut from 30 to 2.
        const std::unique_ptr<MCPOAuthClient> client = makeClient(std::nullopt, 2);
        EXPECT_THROW(signIn(*client), LoopbackRedirectServer::LoopbackError);
        EXPECT_FALSE(storage->load());
        // Guards last() below, which needs at least one visit.
        ASSERT_FALSE(browser.visits().isEmpty());
        EXPECT_EQ(browser.visits().last().status, 404);
    }
}

TEST_F(MCPOAuthClientPeer, aTokenKeepsOnlyTheScopesTheServerGranted)
{
    startPeer({ u"--grant-scopes"_s, u"mcp:read"_s });
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    const std::unique_ptr<MCPOAuthClient> client = makeClient();
    ASSERT_TRUE(signIn(*client));
    // Both scopes were requested, so the shorter list stored below comes from the server's answer
    // and not from a smaller request.
    EXPECT_EQ(
        QUrlQuery(browser.opened().first()).queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"mcp:read mcp:write"_s);
    EXPECT_EQ(storage->load()->scopes, QStringList { u"mcp:read"_s });

    // A challenge prepared before any request keeps a fresh token that holds what it asks for;
    // one asking for a scope the token lacks signs in again (which this server declines).
    const struct
    {
        QByteArray challenge;
        bool signsIn;
    } cases[]
        = { { "Bearer", false }, { R"(Bearer scope="mcp:read")", false }, { R"(Bearer scope="mcp:write")", true } };
    // The token holds mcp:read. A bare challenge names no scope and the second names the one it
    // holds, so both keep it; mcp:write was not granted and needs a new sign-in. That case comes
    // last, so the first two run with the credential undisturbed.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.challenge.toStdString());
        // The browser's list goes on growing through the test, so each case is measured against
        // the count at its own start.
        const qsizetype opened = browser.opened().size();
        const auto prepared = [&] {
            return runAsync(client->handleChallenge(TaskContext(), 401, { { "WWW-Authenticate", test.challenge } },
                                resource, u"brindove-bootstrap:restored"_s, network.get()),
                std::chrono::seconds(60));
        };
        // Any error will do here; what this case is about is the page that was opened, counted
        // below.
        if (test.signsIn)
            EXPECT_ANY_THROW(prepared());
        else
            EXPECT_TRUE(prepared());
        EXPECT_EQ(browser.opened().size(), opened + (test.signsIn ? 1 : 0));
    }
}

TEST_F(MCPOAuthClientPeer, aRefusedHostedRedirectIsRecognisedSoTheLoopbackCanBeTried)
{
    startPeer({ u"--refuse-https-redirects"_s });
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    {
        // The redirect is an https address the server is set to refuse, though the receiver would
        // still listen on the loopback port.
        const std::unique_ptr<MCPOAuthClient> client
            = makeClient(QUrl(u"https://backend.test/connect/callback/52840"_s));
        QString code;
        EXPECT_EQ(failure([&] { signIn(*client); }, &code), OAuthClientError::Kind::registrationFailed);
        EXPECT_EQ(code, u"invalid_redirect_uri"_s);
        // Reads the error saved by the failure() call above, so it has to come before another call
        // that could replace it.
        EXPECT_TRUE(HostedOAuthRedirect::registrationRefusedRedirect(lastError));
        // Registration comes before the authorization page, so the refusal shows before the user
        // sees anything, and trying the loopback costs no second consent.
        EXPECT_TRUE(browser.opened().isEmpty());
    }
    // A new client with no redirect given uses the loopback one against the same server, which
    // shows that the https address was what it objected to.
    const std::unique_ptr<MCPOAuthClient> loopback = makeClient();
    EXPECT_TRUE(signIn(*loopback));
    EXPECT_TRUE(storage->load());
}

// The manager's connect of a server whose provider refuses the hosted redirect at registration
// registers the loopback one in the same attempt, and from then on at once.
TEST_F(MCPOAuthClientPeer, aManagersConnectFallsBackToTheLoopbackRedirectWhenTheHostedOneIsRefused)
{
    startPeer({ u"--refuse-https-redirects"_s });
    const MCPServerDescriptor notes = managedNotes();
    // A backend address is supplied so that the manager has a hosted redirect to try first.
    const auto manager = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .connectsLive = true,
        .backendBaseURL = [] { return u"https://backend.invalid"_s; },
        .signInOpener = browser.opener() });
    MCPConnectionFixture::setCatalog(*manager, { notes });
    // A precondition: if the first choice were already the loopback redirect, nothing would be
    // refused and the test would pass without using the fallback.
    ASSERT_EQ(MCPClientConstruction::redirectURI(notes, u"https://backend.invalid"_s, false).scheme(), u"https"_s);

    runAsync(manager->connectServer(TaskContext(), notes, manager->captureLifecycleActionLease(notes)),
        std::chrono::seconds(60));
    EXPECT_EQ(manager->state(u"notes"_s), MCPConnectionManager::ConnectionState::connected(1))
        << qPrintable(manager->state(u"notes"_s).failureText());
    // The refusal is remembered by server ID, which is what lets a later connect begin with the
    // loopback redirect.
    EXPECT_TRUE(manager->hostedRedirectRefusedServerIDs().contains(u"notes"_s));
    // One sign-in: the client built afterwards from the stored credential asks for none.
    ASSERT_EQ(browser.opened().size(), 1);
    // The single page opened already carries the loopback redirect, so the switch was made before
    // the browser was involved.
    EXPECT_EQ(QUrlQuery(browser.opened().first()).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded),
        u"http://127.0.0.1:%1/callback"_s.arg(*notes.fixedLoopbackPort));
    EXPECT_EQ(peer.output().count(u"registered "_s), 1) << "the refused registration is not kept";
    // The manager's own network registers as the brand.
    const DCRBrandingInterceptor::Branding brand = DCRBrandingInterceptor::buildBranding();
    ASSERT_FALSE(registrations().isEmpty());
    // Compared with the production branding and not the fixture's, because the manager brings its
    // own network and does not use the one made in this fixture.
    EXPECT_EQ(registrations().last().value(u"client_uri"_s).toString(), brand.site);
    EXPECT_EQ(registrations().last().value(u"logo_uri"_s).toString(), brand.logo);
}

// A provider that takes the live connection's token back asks for a new sign-in: the connection
// and its authorization go, and the row asks to reconnect.
TEST_F(MCPOAuthClientPeer, aTokenTheProviderRevokesTakesTheLiveConnectionDown)
{
    startPeer({ u"--revocable"_s });
    const MCPServerDescriptor notes = managedNotes();
    const auto manager = MCPConnectionFixture::make(
        { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true, .signInOpener = browser.opener() });
    MCPConnectionFixture::setCatalog(*manager, { notes });
    runAsync(manager->connectServer(TaskContext(), notes, manager->captureLifecycleActionLease(notes)),
        std::chrono::seconds(60));
    // Two tools here and one in the other tests: this peer offers revoke-token beside whoami. The
    // check is fatal because the rest of the test needs a live connection.
    ASSERT_EQ(manager->state(notes.id), MCPConnectionManager::ConnectionState::connected(2))
        << qPrintable(manager->state(notes.id).failureText());
    const std::shared_ptr<MCPConnectionBoundAuthorizer> kept = MCPConnectionFixture::authorizer(*manager, notes.id);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isSealed()) << "the kept connection sends nothing without its credential";
    // The returned task is run within the same expression, so a tool name passed as a temporary is
    // still there when the call reads it.
    const auto call = [&](const QString &tool) {
        return manager->callToolText(TaskContext(), notes, tool, {}, std::nullopt, std::nullopt, std::nullopt, {});
    };
    // The tool revokes the token that carried the call, yet still answers, so the credential was
    // good up to this point and the next call is the first one refused.
    EXPECT_EQ(runAsync(call(u"revoke-token"_s)), u"revoked"_s);

    bool refused = false;
    // The type of the error is left open; what the user gets to see is checked through the state
    // below.
    try {
        runAsync(call(u"whoami"_s));
    } catch (...) {
        refused = true;
    }
    EXPECT_TRUE(refused) << "a revoked token reads nothing";
    const MCPConnectionManager::ConnectionState asked = MCPConnectionManager::ConnectionState::failed(
        u"The provider requested re-authorization. Reconnect this app before trying again."_s);
    // Waited for and not read once, since the state may change a little after the failed call has
    // returned.
    EXPECT_TRUE(waitUntil([&] { return manager->state(notes.id) == asked; }))
        << qPrintable(manager->state(notes.id).failureText());
    EXPECT_FALSE(manager->authorizedServerIDs->contains(notes.id));
    EXPECT_FALSE(manager->hasLiveClient(notes.id));
    // The count is still that of the first connect: the manager reports the need to reconnect and
    // leaves the sign-in to the user.
    EXPECT_EQ(browser.opened().size(), 1) << "no sign-in of its own";
}

// A connect of "slack" exchanges its code at Slack's user-token method, whose answer only the
// adapter of its network makes a standard one: here a loopback Slack that hands the exchange to
// the real authorization server and answers in Slack's own shape.
TEST_F(MCPOAuthClientPeer, aSlackSignInTakesItsTokenThroughSlacksUserTokenAdapter)
{
    // The resource asks for scopes with Slack's names, so the granted ones are ones the adapter
    // expects.
    startPeer({ u"--resource-scopes"_s, u"channels:history search:read.public"_s });
    // Uses the fixture's certificate, which SetUp has already made trusted, so the exchange runs
    // over TLS as it does elsewhere.
    LoopbackTlsServer slackWeb(*identity);
    slackWeb.setHandler([this](const RecordedRequest &exchange) {
        // The body is passed on unchanged, so the real server checks the code and its PKCE
        // verifier, and the token that comes back is one the resource accepts.
        QNetworkRequest forward(QUrl(issuer + u"/token"_s));
        forward.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkAccessManager plain;
        const std::unique_ptr<QNetworkReply> reply(plain.post(forward, exchange.body));
        waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
        const QJsonObject issued = QJsonDocument::fromJson(reply->readAll()).object();
        // Slack separates scopes by commas where OAuth uses spaces: "channels:history
        // search:read.public" is sent as "channels:history,search:read.public". With the ok flag
        // and the user token type, this is what the adapter has to turn back into a standard
        // answer.
        const QJsonObject slackShaped { { u"ok"_s, true }, { u"access_token"_s, issued.value(u"access_token"_s) },
            { u"token_type"_s, u"user"_s }, { u"scope"_s, issued.value(u"scope"_s).toString().replace(u' ', u',') },
            { u"expires_in"_s, issued.value(u"expires_in"_s) }, { u"team"_s, QJsonObject { { u"id"_s, u"T1"_s } } } };
        return TlsResponse { 200, QJsonDocument(slackShaped).toJson(QJsonDocument::Compact), "application/json" };
    });
    // Takes over the endpoint, port and browser script from the helper; the ID is then changed to
    // slack, under which the manager uses the adapter.
    MCPServerDescriptor slack = managedNotes();
    slack.id = u"slack"_s;
    slack.name = u"Slack"_s;
    // The adapter is given the loopback server's host and port, so the exchange stays on this
    // machine.
    const auto manager = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .connectsLive = true,
        .signInOpener = browser.opener(),
        .slackTokenInterceptor = std::make_shared<SlackTokenInterceptor>(u"127.0.0.1"_s, slackWeb.port()) });
    MCPConnectionFixture::setCatalog(*manager, { slack });

    runAsync(manager->connectServer(TaskContext(), slack, manager->captureLifecycleActionLease(slack)),
        std::chrono::seconds(60));
    ASSERT_EQ(manager->state(slack.id), MCPConnectionManager::ConnectionState::connected(1))
        << qPrintable(manager->state(slack.id).failureText());
    ASSERT_EQ(slackWeb.requestCount(), 1) << "the code went to Slack's user-token method";
    EXPECT_EQ(slackWeb.requests().first().path, "/api/oauth.v2.user.access");
    // A call to the resource shows that the adapted token really works and was not merely stored.
    EXPECT_FALSE(runAsync(
        manager->callToolText(TaskContext(), slack, u"whoami"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}))
                     .isEmpty());
}

// A Slack grant with a scope Brindove did not ask for is refused by the adapter, and the user reads
// the adapter's own reason.
TEST_F(MCPOAuthClientPeer, aSlackGrantWithScopesNotAskedForIsRefusedInTheAdaptersOwnWords)
{
    startPeer({ u"--resource-scopes"_s, u"channels:history search:read.public"_s });
    LoopbackTlsServer slackWeb(*identity);
    slackWeb.setHandler([](const RecordedRequest &) {
        // This answer is made up without asking the authorization server. Of its three scopes
        // channels:history was asked for, so the message has to name the other two, admin and
        // chat:write.
        const QJsonObject slackShaped { { u"ok"_s, true }, { u"access_token"_s, u"xoxp-1"_s },
            { u"token_type"_s, u"user"_s }, { u"scope"_s, u"channels:history,admin,chat:write"_s } };
        return TlsResponse { 200, QJsonDocument(slackShaped).toJson(QJsonDocument::Compact), "application/json" };
    });
    MCPServerDescriptor slack = managedNotes();
    slack.id = u"slack"_s;
    slack.name = u"Slack"_s;
    const auto manager = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .connectsLive = true,
        .signInOpener = browser.opener(),
        .slackTokenInterceptor = std::make_shared<SlackTokenInterceptor>(u"127.0.0.1"_s, slackWeb.port()) });
    MCPConnectionFixture::setCatalog(*manager, { slack });

    runAsync(manager->connectServer(TaskContext(), slack, manager->captureLifecycleActionLease(slack)),
        std::chrono::seconds(60));
    EXPECT_EQ(manager->state(slack.id),
        MCPConnectionManager::ConnectionState::failed(
            u"Slack granted scopes Brindove did not ask for: admin, chat:write."_s))
        << qPrintable(manager->state(slack.id).failureText());
    // One request: the refused grant is not followed by a second exchange.
    EXPECT_EQ(slackWeb.requestCount(), 1);
}

// The backend's broker cannot exchange right now: the refresh of a saved sign-in fails with the
// broker's own text, as a failure to try again later, and the credential is kept.
TEST_F(MCPOAuthClientPeer, aBrokerThatCannotServeARefreshIsToldInItsOwnWordsAndKeepsTheCredential)
{
    startPeer();
    browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    // An ordinary sign-in comes first, so that there is a real stored credential with a refresh
    // token for the brokered client to renew.
    const std::unique_ptr<MCPOAuthClient> signedIn = makeClient();
    ASSERT_TRUE(signIn(*signedIn));
    const MCPOAuthToken first = *storage->load();

    const ConnectorOAuthBrokerProvider hubspot { u"hubspot"_s, u"hub-client"_s, u"http://127.0.0.1:52700/callback"_s,
        u"https://mcp.hubspot.com/oauth/v3/token"_s };
    int exchanges = 0;
    // Stands in for the call to the backend: it counts the exchange and fails. The co_return after
    // the throw is what makes the lambda a coroutine, so the error is raised inside the task and
    // reaches whoever awaits it.
    ConnectorOAuthBrokerSession broker(
        QUuid::createUuid(), hubspot, [&](TaskContext, ConnectorOAuthBrokerSession::Fields) -> QCoro::Task<QByteArray> {
            ++exchanges;
            throw ConnectorOAuthBrokerService::Failure::unavailable();
            co_return QByteArray();
        });
    // Built by hand and not by makeClient, which would replace the storage, the port and the
    // network. No delegate is set, as this test needs no browser for the refresh.
    MCPOAuthClient::Configuration configuration;
    configuration.endpoint = resource;
    configuration.redirectURI = HostedOAuthRedirect::loopbackURI(port);
    configuration.storage = storage;
    configuration.network = &broker.oauthSession();
    // The same address the provider was given, so the broker's session recognises the refresh as
    // one of its own exchanges.
    configuration.tokenEndpoint = QUrl(hubspot.tokenEndpoint);
    configuration.tls = trusting;
    // The clock stands exactly at the expiry, so prepareAuthorization cannot use the token as it
    // is and has to refresh it.
    configuration.now = [&] { return *first.expiryDate(); };
    MCPOAuthClient brokered(configuration);

    // Kept as a pointer because the failure text is worked out from the exception itself, first
    // its rule and then its wording.
    std::exception_ptr error;
    try {
        runAsync(brokered.prepareAuthorization(TaskContext(), resource, nullptr));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error) << "the refresh went through";
    EXPECT_EQ(exchanges, 1);
    const MCPConnectionFailureText::Situation situation { .serverName = u"HubSpot"_s, .userInitiated = true };
    const MCPConnectionFailureText::Rule rule = MCPConnectionFailureText::rule(error, situation);
    // This decides whether the saved sign-in is dropped. The broker being unavailable says nothing
    // about the refresh token, so it must be kept for a later try.
    EXPECT_FALSE(MCPConnectionFailureText::retiresCredential(rule));
    EXPECT_EQ(MCPConnectionFailureText::failedText(rule, error, situation, false),
        u"Secure sign-in is not available right now. Try again later."_s);
    // The whole token is compared, so a failed refresh that had changed even its expiry or scopes
    // would show.
    EXPECT_EQ(storage->load(), first);
}

} // namespace VELMORA_UNITY_ID

namespace VELMORA_UNITY_ID {

// A session the server drops while its tools are listed is reopened once, with exactly the
// credential the connection signed in with and without the event stream, which later connects of
// the server then leave out; dropped again, the user is asked to sign in afresh.
TEST_F(MCPOAuthClientPeer, aSessionDroppedWhileListingToolsIsRecoveredOnceWithTheSameCredential)
{
    // The first connect's listing and its recovery's, then the second connect's first listing.
    startPeer({ u"--drop-listings"_s, u"3"_s });
    const MCPServerDescriptor notes = managedNotes();
    // A precondition: the test is about giving up the event stream, so the server has to start out
    // with one.
    ASSERT_TRUE(notes.serverEventStream);
    const auto sink = std::make_shared<InMemoryConnectorTelemetrySink>();
    // Takes the fixture's dependencies and not a finished manager, so the telemetry can be
    // replaced before the manager is built with it.
    MCPConnectionManager::Dependencies dependencies = MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true, .signInOpener = browser.opener() });
    dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(sink);
    MCPConnectionManager manager(std::move(dependencies));
    MCPConnectionFixture::setCatalog(manager, { notes });
    const auto connect = [&] {
        runAsync(manager.connectServer(TaskContext(), notes, manager.captureLifecycleActionLease(notes)),
            std::chrono::seconds(60));
    };
    // Counts over the peer's whole output, so later checks compare with an earlier count and not
    // with zero.
    const auto streams = [&] { return peer.output().count(u"event stream requested"_s); };

    // Uses two of the three drops: the first listing fails, the reopened session without the
    // stream fails too, and the connect ends there.
    connect();
    EXPECT_EQ(manager.state(u"notes"_s),
        MCPConnectionManager::ConnectionState::failed(
            u"Notes's saved sign-in no longer opens a session. Connect again to sign in afresh."_s));
    EXPECT_FALSE(manager.authorizedServerIDs->contains(u"notes"_s));
    // The recovery without the stream failed as well, so nothing shows that the stream was at
    // fault and the server is not marked.
    EXPECT_FALSE(manager.learnedNonStreamingServerIDs().contains(u"notes"_s));

    // Uses the third drop on its first listing; the recovery then lists the tools, and this
    // success is what marks the server as one to connect without the stream.
    connect();
    ASSERT_EQ(manager.state(u"notes"_s), MCPConnectionManager::ConnectionState::connected(1))
        << qPrintable(manager.state(u"notes"_s).failureText());
    EXPECT_EQ(peer.output().count(u"listing dropped"_s), 3);
    EXPECT_TRUE(manager.learnedNonStreamingServerIDs().contains(u"notes"_s));
    // Two connects with a recovery each make four sessions, yet two pages were opened, so each
    // recovery used the credential its connect already had.
    EXPECT_EQ(browser.opened().size(), 2) << "one sign-in per connect, none for a recovery";
    const QString client = runAsync(
        manager.callToolText(TaskContext(), notes, u"whoami"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
    EXPECT_FALSE(client.isEmpty());
    // Kept as the baseline for the third connect, which must add nothing to it.
    const int streamed = streams();
    EXPECT_GT(streamed, 0) << "the first connection of each attempt streamed";

    // Learned: the next connect's first client opens no event stream.
    runAsync(manager.disconnectServer(notes, manager.captureLifecycleActionLease(notes)));
    // The peer has no drops left, so this connect needs no recovery; an unchanged stream count
    // therefore comes from what was learned and not from a retry.
    connect();
    EXPECT_EQ(manager.state(u"notes"_s), MCPConnectionManager::ConnectionState::connected(1));
    EXPECT_EQ(streams(), streamed);

    QList<std::pair<ConnectorTelemetryRecord::StatusCategory, qint64>> reconnects;
    for (const ConnectorTelemetryRecord &record : sink->records)
        if (record.operation == ConnectorTelemetryRecord::Operation::reconnect)
            reconnects.append({ record.status, record.sessionRecoveryCount });
    using Status = ConnectorTelemetryRecord::StatusCategory;
    // One record per connect, in order: failed after one recovery, succeeded after one recovery,
    // and succeeded with none, the last because its first session already worked.
    EXPECT_EQ(reconnects,
        (QList<std::pair<Status, qint64>> {
            { Status::reconnectFailed, 1 }, { Status::reconnectSucceeded, 1 }, { Status::reconnectSucceeded, 0 } }));
}

} // namespace VELMORA_UNITY_ID

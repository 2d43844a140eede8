/*
 * Runs a connection manager against a loopback TLS broker and checks when a broker session may
 * still exchange tokens. A refresh asks the broker for its provider configurations, the manager
 * lists servers from them, and each brokered server gets a session that sends its token requests
 * through the same broker. The tests then change what a session depends on, namely the account
 * revision, the provider's configuration or the outcome of the connect, and expect the old session
 * to reach nothing. The fixture's request counter separates an exchange refused locally from one
 * that the broker answered. A test must refresh before it looks up a brokered server, because the
 * list comes from that answer.
 */
#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/ConnectorOAuthBrokerSession.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Fixture = MCPConnectionFixture;
using State = MCPConnectionManager::ConnectionState;

const QByteArray tokenAnswer = R"({"access_token":"at","token_type":"Bearer","expires_in":1800})";

// The manager of the account "ada" asking the backend's broker, a loopback TLS peer only this
// client trusts.
class BrokeredManager : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tls.start()) << qPrintable(tls.error);
        // Reads offers anew for each request, so a test changes the broker's answer by assigning
        // offers and then refreshing.
        tls.server->setHandler([this](const RecordedRequest &request) -> TlsResponse {
            if (request.path == "/api/connector-oauth/providers") {
                QJsonArray listed;
                for (const ConnectorOAuthBrokerProvider &provider : std::as_const(offers))
                    listed.append(provider.toJson());
                return { 200, QJsonDocument(QJsonObject { { u"providers"_s, listed } }).toJson(), "application/json" };
            }
            if (request.path == "/api/connector-oauth/hubspot/token") {
                // Counts only what arrives here, so an exchange stopped inside the session leaves
                // the number as it was.
                ++tokenRequests;
                return { 200, tokenAnswer, "application/json" };
            }
            return { 404, "{}", "application/json" };
        });
        ConnectorOAuthBrokerService::Collaborators collaborators;
        collaborators.baseURLProvider = [this] { return tls.server->url("/").toString(); };
        collaborators.tokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"account-token"_s; };
        // Stays the same for the whole test, so the account change in the first test comes from
        // the manager's revision and not from here.
        collaborators.lifecycleProvider = [] { return std::optional<QString>(u"4:ada"_s); };
        collaborators.send = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                 QByteArray body) -> QCoro::Task<ConnectorOAuthBrokerService::Answer> {
            // The request is a by-value copy, so the trust in the loopback certificate applies to
            // this one request and not to the shared network manager.
            request.setSslConfiguration(tls.trusting());
            // Redirects are not followed, so the URL reported in the answer below is also the one
            // that was really asked.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            const QUrl url = request.url();
            const HttpReply reply = co_await Http::send(context, network, request, verb, body);
            co_return ConnectorOAuthBrokerService::Answer { reply.status, url, reply.body };
        };
        // A connect that only ends when cancelled, unless a test gives its own.
        const auto connect = [this](TaskContext context, MCPServerDescriptor server) -> QCoro::Task<QList<MCPTool>> {
            // Looked up when a connect runs, not when the manager is built, so a test can set
            // attempt after SetUp.
            if (attempt)
                co_return co_await attempt(context, server);
            // The hour is far longer than a test runs; the sleep is expected to end by
            // cancellation, which leaves the manager in the connecting state until then.
            co_await systemSleeper().sleep(context, std::chrono::hours(1));
            co_return QList<MCPTool> {};
        };
        manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
            .connectionAttemptOverride = connect,
            .connectorOAuthBroker = std::make_shared<ConnectorOAuthBrokerService>(std::move(collaborators)) });
    }

    void refresh(bool force) { runAsync(manager->refreshBrokerAvailability(TaskContext(), force)); }
    // Returns a copy, so a test can go on using a descriptor after a refresh has replaced the
    // list.
    std::optional<MCPServerDescriptor> listed(const QString &id) const
    {
        for (const MCPServerDescriptor &server : manager->servers())
            if (server.id == id)
                return server;
        return std::nullopt;
    }
    // A refresh-token exchange through the session: the status it was answered with, 0 for a
    // failed reply.
    int exchange(ConnectorOAuthBrokerSession &session)
    {
        QNetworkRequest request(QUrl(hubspot.tokenEndpoint));
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        QNetworkReply *reply
            = session.oauthSession().post(request, "grant_type=refresh_token&client_id=hub-client&refresh_token=rt");
        // The reply finishes only while the event loop runs, so the wait has to come before its
        // error and status are read.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        // An HTTP error status counts as a network error in Qt and gives 0 as well, so a non-zero
        // result means that the exchange went through.
        const int status = reply->error() == QNetworkReply::NoError
            ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            : 0;
        reply->deleteLater();
        return status;
    }

    OwnTlsPeer tls;
    QNetworkAccessManager network;
    const ConnectorOAuthBrokerProvider hubspot = Fixture::brokerProvider(u"hubspot"_s, u"hub-client"_s);
    const ConnectorOAuthBrokerProvider zoom = Fixture::brokerProvider(u"zoom"_s, u"zoom-client"_s);
    // Initialized from the two providers above, so it must stay declared after them.
    QList<ConnectorOAuthBrokerProvider> offers { hubspot, zoom };
    int tokenRequests = 0;
    MCPConnectionManager::ConnectionAttemptOverride attempt;
    // Declared last and so destroyed first, while the network and the TLS peer that its callbacks
    // reach through this fixture still exist.
    std::unique_ptr<MCPConnectionManager> manager;
};

} // namespace

TEST_F(BrokeredManager, theBrokersConfigurationsListTheServersAndTheirSessionsExchangeOnlyWhileCurrent)
{
    refresh(false);
    EXPECT_EQ(manager->brokerProviderConfigurations.value(),
        (QHash<QString, ConnectorOAuthBrokerProvider> { { u"hubspot"_s, hubspot }, { u"zoom"_s, zoom } }));
    const std::optional<MCPServerDescriptor> server = listed(u"hubspot"_s);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->fixedPublicClientID, u"hub-client"_s);
    EXPECT_EQ(manager->brokerOAuthSession(*listed(u"notion"_s)), nullptr) << "not brokered: no session, no error";

    const std::shared_ptr<ConnectorOAuthBrokerSession> session = manager->brokerOAuthSession(*server);
    ASSERT_TRUE(session);
    EXPECT_EQ(manager->brokerOAuthSession(*server), session) << "kept for the connection";
    EXPECT_EQ(exchange(*session), 200);
    EXPECT_EQ(tokenRequests, 1);
    // The same server with another client ID is not treated like an unbrokered one: it throws
    // instead of returning null, so a mismatch cannot slip into a sign-in without the broker.
    MCPServerDescriptor otherClient = *server;
    otherClient.fixedPublicClientID = u"someone-else"_s;
    EXPECT_THROW(manager->brokerOAuthSession(otherClient), ConnectorOAuthBrokerService::Failure);

    // A session of an account that changed since exchanges nothing.
    Fixture::setAccountContextRevision(*manager, manager->accountContextRevision() + 1);
    // The session object is still held and worked a moment ago; only the account revision moved.
    // The counter staying at 1 shows that the refusal came before any request was sent.
    EXPECT_EQ(exchange(*session), 0);
    EXPECT_EQ(tokenRequests, 1) << "nothing reached the broker";
}

TEST_F(BrokeredManager, aProviderWhoseConfigurationChangedLosesItsConnectionAndANewOneIsOnlyPublished)
{
    offers = { hubspot };
    refresh(false);
    MCPTool search;
    search.name = u"search"_s;
    Fixture::connect(*manager, u"hubspot"_s, { search });
    Fixture::authorize(*manager, u"hubspot"_s);
    const std::shared_ptr<ConnectorOAuthBrokerSession> session = manager->brokerOAuthSession(*listed(u"hubspot"_s));
    ASSERT_TRUE(session);
    // A reconnect in flight.
    bool connectEnded = false;
    // The values are passed as parameters because a coroutine keeps those in its frame, while
    // captures would die with this temporary lambda at the first suspension. The end flag is a
    // local of the test, which waits for it further down.
    [](MCPConnectionManager &mcp, MCPServerDescriptor server, bool &ended) -> QCoro::Task<void> {
        try {
            co_await mcp.connectServer(TaskContext(), server, mcp.captureLifecycleActionLease(server));
        } catch (const CancellationError &) { }
        ended = true;
    }(*manager, *listed(u"hubspot"_s), connectEnded);
    ASSERT_TRUE(waitUntil([&] { return manager->state(u"hubspot"_s) == State::connecting(); }));
    // Both baselines are read once the connect is under way, so its own changes are not counted as
    // effects of the refresh.
    const quint64 capabilities = manager->capabilityRevision.value();
    const quint64 revision = manager->providerRevision(u"hubspot"_s);

    // Fresh and non-empty: not asked again unless forced.
    offers = { Fixture::brokerProvider(u"hubspot"_s, u"hub-client-2"_s), zoom };
    refresh(false);
    // Still one provider although the broker now offers two: the earlier answer was used again.
    EXPECT_EQ(manager->brokerProviderConfigurations->size(), 1);
    refresh(true);
    // Three refreshes but two requests, the first and the forced one.
    EXPECT_EQ(manager->brokerRequestCount(), 2);
    EXPECT_EQ(manager->state(u"hubspot"_s), State::disconnected());
    EXPECT_TRUE(waitUntil([&] { return connectEnded; })) << "its connect was cancelled";
    // Checked again after the cancelled connect has run to its end, since a late result could
    // otherwise overwrite the disconnected state.
    EXPECT_EQ(manager->state(u"hubspot"_s), State::disconnected()) << "and published nothing";
    EXPECT_FALSE(manager->authorizedServerIDs->contains(u"hubspot"_s));
    EXPECT_FALSE(manager->toolCache().contains(u"hubspot"_s));
    EXPECT_GT(manager->providerRevision(u"hubspot"_s), revision);
    // Two providers differ from the last answer, but only hubspot had something to lose, so the
    // revision rises by one and not by two.
    EXPECT_EQ(manager->capabilityRevision.value(), capabilities + 1) << "one changed provider; zoom is only listed";
    EXPECT_EQ(listed(u"hubspot"_s)->fixedPublicClientID, u"hub-client-2"_s);
    EXPECT_TRUE(listed(u"zoom"_s));

    // The old session refuses its exchange; the new configuration gets a session of its own.
    EXPECT_EQ(exchange(*session), 0);
    EXPECT_EQ(tokenRequests, 0);
    const std::shared_ptr<ConnectorOAuthBrokerSession> renewed = manager->brokerOAuthSession(*listed(u"hubspot"_s));
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->id(), session->id());

    // A provider that leaves goes from the list the same way.
    offers = { zoom };
    refresh(true);
    EXPECT_FALSE(listed(u"hubspot"_s));
    // The descriptor is built by hand because the list no longer has one. A provider that has left
    // throws like a mismatched client, rather than being taken for one that was never brokered.
    EXPECT_THROW(manager->brokerOAuthSession(*Fixture::brokerProvider(u"hubspot"_s, u"hub-client-2"_s).descriptor()),
        ConnectorOAuthBrokerService::Failure);
}

// A failed connect ends the broker session its sign-in took: a token request through it reaches
// nothing, and the next connect gets a session of its own.
TEST_F(BrokeredManager, aFailedConnectEndsTheBrokerSessionItsSignInTook)
{
    refresh(false);
    std::shared_ptr<ConnectorOAuthBrokerSession> taken;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error surfaces when the attempt is awaited.
    attempt = [&](TaskContext, MCPServerDescriptor server) -> QCoro::Task<QList<MCPTool>> {
        taken = manager->brokerOAuthSession(server);
        throw Error(u"The sign-in window was closed."_s);
        co_return {};
    };
    const MCPServerDescriptor server = *listed(u"hubspot"_s);
    // Returns normally: the failure is published as the server's state and not thrown to the
    // caller.
    runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
    EXPECT_EQ(manager->state(server.id), State::failed(u"The sign-in window was closed."_s));
    ASSERT_TRUE(taken);
    // The test still holds the session, so the failed connect must have ended it explicitly;
    // dropping the manager's own reference would not be enough.
    EXPECT_EQ(exchange(*taken), 0);
    EXPECT_EQ(tokenRequests, 0) << "nothing reached the broker";
    const std::shared_ptr<ConnectorOAuthBrokerSession> next = manager->brokerOAuthSession(server);
    ASSERT_TRUE(next);
    EXPECT_NE(next->id(), taken->id());
}

} // namespace VELMORA_UNITY_ID

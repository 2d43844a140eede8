#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "Platform/Async/TaskScope.h"

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

class LiveClients final : public MCPToolCalling
{
public:
    bool hasLiveClient(const QString &serverID) const override { return live.contains(serverID); }
    QCoro::Task<QString> callTool(TaskContext, QString, QString, QJsonObject) override { co_return QString(); }
    QSet<QString> live;
};

MCPServerDescriptor descriptor(const QString &id)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = id == u"notion"_s ? u"Notion"_s : u"Linear"_s;
    return server;
}

// A ready connector account with Notion connected on a live client and Linear disconnected.
struct ReadyManager
{
    ReadyManager()
    {
        mcp.accountContextActivated = true;
        mcp.tokenAccountScope = MCPTokenAccountScope::account(u"ada"_s);
        mcp.tokenGeneration = 7;
        mcp.servers = { notion, linear };
        mcp.states.insert(notion.id, State::connected);
        mcp.providerRevisions.insert(notion.id, 3);
        clients->live.insert(notion.id);
        mcp.toolCaller = clients;
    }

    // A sign-out and a sign-in to the same account: a full account change with an equal scope.
    void signOutAndIn()
    {
        mcp.tokenAccountScope = MCPTokenAccountScope::signedOutLocal();
        mcp.accountContextRevision += 1;
        mcp.tokenAccountScope = MCPTokenAccountScope::account(u"ada"_s);
        mcp.accountContextRevision += 1;
    }

    // A disconnect and reconnect of a server: its provider revision moves, the state comes back.
    void reconnect(const QString &id)
    {
        mcp.providerRevisions[id] += 1;
        mcp.states.insert(id, State::connected);
        clients->live.insert(id);
    }

    MCPConnectionManager mcp { UserDefaults::inMemory() };
    std::shared_ptr<LiveClients> clients = std::make_shared<LiveClients>();
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor linear = descriptor(u"linear"_s);
};

struct Leases : testing::Test, ReadyManager
{
};

MCPConnectionError::Code codeOf(const std::function<void()> &capture)
{
    try {
        capture();
    } catch (const MCPConnectionError &error) {
        return error.code();
    }
    ADD_FAILURE() << "nothing was thrown";
    return MCPConnectionError::Code::notConnected;
}

} // namespace

TEST_F(Leases, anAccountLeaseNeedsAnEvaluatedAccountWithANamespaceAndAGeneration)
{
    struct Case
    {
        const char *name;
        std::function<void(MCPConnectionManager &)> change;
        bool captures;
    };
    const Case cases[] = {
        { "ready account", [](MCPConnectionManager &) {}, true },
        { "signed out locally",
            [](MCPConnectionManager &m) { m.tokenAccountScope = MCPTokenAccountScope::signedOutLocal(); }, true },
        { "not yet evaluated", [](MCPConnectionManager &m) { m.accountContextActivated = false; }, false },
        { "scope unavailable",
            [](MCPConnectionManager &m) { m.tokenAccountScope = MCPTokenAccountScope::unavailable(); }, false },
        { "blank account id",
            [](MCPConnectionManager &m) { m.tokenAccountScope = MCPTokenAccountScope::account(u" \n\t"_s); }, false },
        { "no token generation", [](MCPConnectionManager &m) { m.tokenGeneration.reset(); }, false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        MCPConnectionManager manager(UserDefaults::inMemory());
        manager.accountContextActivated = true;
        manager.tokenAccountScope = MCPTokenAccountScope::account(u"ada"_s);
        manager.tokenGeneration = 0;
        manager.accountContextRevision = 4;
        test.change(manager);
        if (test.captures) {
            const MCPAccountLease lease = manager.captureAccountLease();
            EXPECT_EQ(lease, (MCPAccountLease { manager.tokenAccountScope, 4 }));
            EXPECT_TRUE(manager.isAccountCurrent(lease));
        } else {
            EXPECT_EQ(
                codeOf([&] { manager.captureAccountLease(); }), MCPConnectionError::Code::credentialStateUnavailable);
            EXPECT_EQ(codeOf([&] { manager.captureLifecycleActionLease(descriptor(u"notion"_s)); }),
                MCPConnectionError::Code::credentialStateUnavailable);
            EXPECT_EQ(codeOf([&] { manager.captureConnectionLease(descriptor(u"notion"_s), true); }),
                MCPConnectionError::Code::credentialStateUnavailable);
        }
    }
}

TEST_F(Leases, aConnectionLeaseNeedsAConnectedServerWithAClientUnlessTheOverrideCarriesTheCalls)
{
    const MCPConnectionLease lease = mcp.captureConnectionLease(notion, false);
    EXPECT_EQ(lease, (MCPConnectionLease { mcp.captureAccountLease(), u"notion"_s, 3 }));
    EXPECT_EQ(
        codeOf([&] { mcp.captureConnectionLease(linear, true); }), MCPConnectionError::Code::reviewedConnectionChanged);

    clients->live.remove(notion.id);
    EXPECT_EQ(codeOf([&] { mcp.captureConnectionLease(notion, false); }),
        MCPConnectionError::Code::reviewedConnectionChanged);
    const MCPConnectionLease overridden = mcp.captureConnectionLease(notion, true);
    EXPECT_TRUE(mcp.isCurrent(overridden, true, true));
    EXPECT_FALSE(mcp.isCurrent(overridden, true, false));
    // Without a client, only the account, the revision or a state change makes it stale.
    mcp.states.insert(notion.id, State::failed);
    EXPECT_FALSE(mcp.isCurrent(overridden, true, true));
    EXPECT_TRUE(mcp.isCurrent(overridden, false, true));
}

TEST_F(Leases, leasesGoStaleWithTheAccountOrTheirOwnServersConnectionOnly)
{
    struct Case
    {
        const char *name;
        std::function<void(ReadyManager &)> change;
        bool connectionCurrent;
        bool lifecycleCurrent;
    };
    const Case cases[] = {
        { "nothing moved", [](ReadyManager &) {}, true, true },
        { "another server reconnected", [](ReadyManager &t) { t.reconnect(u"linear"_s); }, true, true },
        { "token generation moved", [](ReadyManager &t) { t.mcp.tokenGeneration = 8; }, true, true },
        { "grounding cache scope moved", [](ReadyManager &t) { t.mcp.groundingCacheScope += 1; }, true, true },
        { "server failed", [](ReadyManager &t) { t.mcp.states.insert(u"notion"_s, State::failed); }, false, true },
        { "client gone", [](ReadyManager &t) { t.clients->live.remove(u"notion"_s); }, false, true },
        { "disconnected and reconnected", [](ReadyManager &t) { t.reconnect(u"notion"_s); }, false, false },
        { "signed out and back in", [](ReadyManager &t) { t.signOutAndIn(); }, false, false },
        { "other account", [](ReadyManager &t) { t.mcp.tokenAccountScope = MCPTokenAccountScope::account(u"grace"_s); },
            false, false },
        { "account not evaluated", [](ReadyManager &t) { t.mcp.accountContextActivated = false; }, false, false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ReadyManager fixture;
        const MCPConnectionLease connection = fixture.mcp.captureConnectionLease(fixture.notion, false);
        const MCPLifecycleActionLease lifecycle = fixture.mcp.captureLifecycleActionLease(fixture.notion);
        test.change(fixture);
        EXPECT_EQ(fixture.mcp.isCurrent(connection, true, false), test.connectionCurrent);
        EXPECT_EQ(fixture.mcp.isCurrent(lifecycle), test.lifecycleCurrent);
        // Once stale, a reconnect or an equal scope never makes either current again.
        fixture.mcp.states.insert(u"notion"_s, State::connected);
        fixture.clients->live.insert(u"notion"_s);
        EXPECT_EQ(fixture.mcp.isCurrent(lifecycle), test.lifecycleCurrent);
    }
}

TEST_F(Leases, aLifecycleLeaseIgnoresTheServersState)
{
    for (const State state : { State::failed, State::disconnected, State::connecting, State::disconnecting }) {
        mcp.states.insert(linear.id, state);
        const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(linear);
        EXPECT_EQ(lease.providerRevision, 0u);
        EXPECT_TRUE(mcp.isCurrent(lease));
        mcp.states.insert(linear.id, State::connected);
        EXPECT_TRUE(mcp.isCurrent(lease));
    }
    mcp.states.remove(linear.id);
    const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(linear);
    mcp.providerRevisions.insert(linear.id, 1);
    EXPECT_FALSE(mcp.isCurrent(lease));
}

TEST_F(Leases, aPendingReadWithoutAConnectionGoesStaleAsSoonAsAnyConnectBegins)
{
    struct Case
    {
        std::optional<State> state;
        bool current;
    };
    const Case cases[] = {
        { std::nullopt, true },
        { State::disconnected, true },
        { State::failed, true },
        { State::connecting, false },
        { State::disconnecting, false },
        { State::connected, false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.state ? int(*test.state) : -1);
        ReadyManager fixture;
        const MCPReadRequestLease request = fixture.mcp.captureReadRequestLease(u"linear"_s, false);
        EXPECT_FALSE(request.connection.has_value());
        EXPECT_TRUE(fixture.mcp.isPendingReadRequestCurrent(request, false));
        if (test.state)
            fixture.mcp.states.insert(u"linear"_s, *test.state);
        EXPECT_EQ(fixture.mcp.isPendingReadRequestCurrent(request, false), test.current);
    }

    // A connect that failed at once still began: it moved the provider revision.
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"linear"_s, false);
    mcp.providerRevisions.insert(linear.id, 1);
    mcp.states.insert(linear.id, State::failed);
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    signOutAndIn();
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(mcp.captureReadRequestLease(u"linear"_s, false), false));
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
}

TEST_F(Leases, aPendingReadOfAConnectedServerCarriesItsConnection)
{
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"notion"_s, false);
    ASSERT_TRUE(request.connection.has_value());
    EXPECT_EQ(*request.connection, mcp.captureConnectionLease(notion, false));
    EXPECT_EQ(request.providerRevision, 3u);
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(request, false));
    EXPECT_TRUE(mcp.isResolvedReadConnectionCurrent(*request.connection, request, false));

    clients->live.remove(notion.id);
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(request, true));
    clients->live.insert(notion.id);
    reconnect(notion.id);
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(notion, false), request, false));
}

TEST_F(Leases, aReadConnectionMadeOnTheReadsBehalfIsCurrentAfterExactlyOneConnect)
{
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"linear"_s, false);
    reconnect(linear.id);
    const MCPConnectionLease once = mcp.captureConnectionLease(linear, false);
    EXPECT_EQ(once.providerRevision, request.providerRevision + 1);
    EXPECT_TRUE(mcp.isResolvedReadConnectionCurrent(once, request, false));
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(notion, false), request, false));

    reconnect(linear.id);
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(linear, false), request, false));
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(once, request, false));
}

TEST_F(Leases, aReviewedActionNeedsItsScopeAndAConnectedServer)
{
    const quint64 scope = mcp.groundingCacheScope;
    mcp.requireReviewedConnection(notion, scope, false);
    EXPECT_EQ(codeOf([&] { mcp.requireReviewedConnection(linear, scope, true); }),
        MCPConnectionError::Code::reviewedConnectionChanged);

    // An account change moves the scope: refused although Notion is connected again.
    signOutAndIn();
    mcp.groundingCacheScope += 1;
    reconnect(notion.id);
    try {
        mcp.requireReviewedConnection(notion, scope, false);
        ADD_FAILURE() << "the reviewed action was allowed";
    } catch (const MCPConnectionError &error) {
        EXPECT_EQ(error.userMessage(),
            u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
            u"destination."_s);
    }
    mcp.requireReviewedConnection(notion, mcp.groundingCacheScope, false);
}

} // namespace VELMORA_UNITY_ID

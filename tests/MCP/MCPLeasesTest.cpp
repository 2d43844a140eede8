/*
 * Tests the leases a connection manager hands out, which record the account and server revisions
 * seen at capture so that later work can tell whether they still hold. The fixture puts account,
 * revision and connection state straight into the manager, while a fake tool transport says which
 * servers have a live client. Most tests capture a lease, change one part of that state and ask
 * again whether the lease is current. Others check which captures are refused, and how a pending
 * read gets its connection through a silent connect.
 */
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "Platform/Async/TaskScope.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

// Answers from a plain set, so a test can take a client away while the manager's state still says
// connected. Tool calls return an empty string, as no test here looks at a result.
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
    // The name shows up in the error text that the last test compares, so "notion" must give
    // "Notion". Any other ID gets "Linear".
    server.name = id == u"notion"_s ? u"Notion"_s : u"Linear"_s;
    return server;
}

// A ready connector account with Notion connected on a live client and Linear disconnected.
struct ReadyManager
{
    // Linear is in the catalog but gets no state, no client and no revision, so its provider
    // revision reads as 0 while Notion's is 3. Tests count on both numbers.
    ReadyManager()
    {
        MCPConnectionFixture::setAccountContextActivated(mcp, true);
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::account(u"ada"_s));
        MCPConnectionFixture::setTokenGeneration(mcp, 7);
        MCPConnectionFixture::setCatalog(mcp, { notion, linear });
        MCPConnectionFixture::setState(mcp, notion.id, State::connected(0));
        MCPConnectionFixture::setProviderRevision(mcp, notion.id, 3);
        clients->live.insert(notion.id);
        MCPConnectionFixture::setToolTransport(mcp, clients);
    }

    // A sign-out and a sign-in to the same account: a full account change with an equal scope.
    void signOutAndIn()
    {
        // The scope ends equal to the one it started from and the account revision ends two
        // higher, so a lease that compared the scope alone would wrongly pass.
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::signedOutLocal());
        MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::account(u"ada"_s));
        MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    }

    // A disconnect and reconnect of a server: its provider revision moves, the state comes back.
    void reconnect(const QString &id)
    {
        // Moves the revision by one, for example Notion from 3 to 4. State and client end as after
        // a normal connect, which leaves the revision as the lasting trace.
        MCPConnectionFixture::bumpProviderRevision(mcp, id);
        MCPConnectionFixture::setState(mcp, id, State::connected(0));
        clients->live.insert(id);
    }

    MCPConnectionManager mcp { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    // Shared with the manager as its tool transport, so edits to the set take effect at the next
    // question.
    std::shared_ptr<LiveClients> clients = std::make_shared<LiveClients>();
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor linear = descriptor(u"linear"_s);
};

// Gives each test its own ready manager. The table tests build further ReadyManager objects, so
// that one case does not leak into the next.
struct Leases : testing::Test, ReadyManager
{
};

// Returns the code of the connection error that the call throws. Other exceptions pass through and
// fail the test.
MCPConnectionError::Code codeOf(const std::function<void()> &capture)
{
    try {
        capture();
    } catch (const MCPConnectionError &error) {
        return error.code();
    }
    ADD_FAILURE() << "nothing was thrown";
    // Needed only to return something: the failure is already recorded, so a test that expects
    // notConnected fails too when nothing is thrown.
    return MCPConnectionError::Code::notConnected;
}

} // namespace

TEST_F(Leases, anAccountLeaseNeedsAnEvaluatedAccountWithANamespaceAndAGeneration)
{
    struct Case
    {
        const char *name;
        // Applied to an account that is otherwise ready, so each row shows the effect of a single
        // condition.
        std::function<void(MCPConnectionManager &)> change;
        bool captures;
    };
    const Case cases[] = {
        { "ready account", [](MCPConnectionManager &) {}, true },
        { "signed out locally",
            [](MCPConnectionManager &m) {
                MCPConnectionFixture::setTokenAccountScope(m, MCPTokenAccountScope::signedOutLocal());
            },
            true },
        { "not yet evaluated",
            [](MCPConnectionManager &m) { MCPConnectionFixture::setAccountContextActivated(m, false); }, false },
        { "scope unavailable",
            [](MCPConnectionManager &m) {
                MCPConnectionFixture::setTokenAccountScope(m, MCPTokenAccountScope::unavailable());
            },
            false },
        { "blank account id",
            [](MCPConnectionManager &m) {
                // An ID of nothing but whitespace counts as no account, although the scope was
                // made through account().
                MCPConnectionFixture::setTokenAccountScope(m, MCPTokenAccountScope::account(u" \n\t"_s));
            },
            false },
        { "no token generation",
            [](MCPConnectionManager &m) { MCPConnectionFixture::setTokenGeneration(m, std::nullopt); }, false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
        MCPConnectionFixture::setAccountContextActivated(manager, true);
        MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"ada"_s));
        // Generation 0 is a valid one. The case without a generation sets nullopt, and that is
        // what gets refused.
        MCPConnectionFixture::setTokenGeneration(manager, 0);
        MCPConnectionFixture::setAccountContextRevision(manager, 4);
        test.change(manager);
        if (test.captures) {
            const MCPAccountLease lease = manager.captureAccountLease();
            // The lease is the scope plus the account revision, here the 4 set above.
            EXPECT_EQ(lease, (MCPAccountLease { manager.tokenAccountScope(), 4 }));
            EXPECT_TRUE(manager.isAccountCurrent(lease));
        } else {
            EXPECT_EQ(
                codeOf([&] { manager.captureAccountLease(); }), MCPConnectionError::Code::credentialStateUnavailable);
            EXPECT_EQ(codeOf([&] { manager.captureLifecycleActionLease(descriptor(u"notion"_s)); }),
                MCPConnectionError::Code::credentialStateUnavailable);
            // Notion is not connected in this manager either, yet the error is about the
            // credentials: the account is checked before the server.
            EXPECT_EQ(codeOf([&] { manager.captureConnectionLease(descriptor(u"notion"_s), true); }),
                MCPConnectionError::Code::credentialStateUnavailable);
        }
    }
}

TEST_F(Leases, aConnectionLeaseNeedsAConnectedServerWithAClientUnlessTheOverrideCarriesTheCalls)
{
    const MCPConnectionLease lease = mcp.captureConnectionLease(notion, false);
    // A connection lease is the account lease, the server ID and the provider revision, 3 for
    // Notion.
    EXPECT_EQ(lease, (MCPConnectionLease { mcp.captureAccountLease(), u"notion"_s, 3 }));
    // The override stands in for a missing client, not for a missing connection, so Linear is
    // refused even with true.
    EXPECT_EQ(
        codeOf([&] { mcp.captureConnectionLease(linear, true); }), MCPConnectionError::Code::reviewedConnectionChanged);

    clients->live.remove(notion.id);
    EXPECT_EQ(codeOf([&] { mcp.captureConnectionLease(notion, false); }),
        MCPConnectionError::Code::reviewedConnectionChanged);
    // The state is still connected, so with the override the capture works without a client. The
    // same lease is current when asked with the override and stale when asked without it.
    const MCPConnectionLease overridden = mcp.captureConnectionLease(notion, true);
    EXPECT_TRUE(mcp.isCurrent(overridden, true, true));
    EXPECT_FALSE(mcp.isCurrent(overridden, true, false));
    // Without a client, only the account, the revision or a state change makes it stale.
    MCPConnectionFixture::setState(mcp, notion.id, State::failed(QString()));
    // The second argument decides whether the server must still be connected. With false the
    // failed state is ignored, as the account and the revision have not moved.
    EXPECT_FALSE(mcp.isCurrent(overridden, true, true));
    EXPECT_TRUE(mcp.isCurrent(overridden, false, true));
}

TEST_F(Leases, leasesGoStaleWithTheAccountOrTheirOwnServersConnectionOnly)
{
    struct Case
    {
        const char *name;
        std::function<void(ReadyManager &)> change;
        // The two expectations differ where the state or the client changed without a new
        // revision: that ends a connection lease but not a lifecycle lease.
        bool connectionCurrent;
        bool lifecycleCurrent;
    };
    const Case cases[] = {
        { "nothing moved", [](ReadyManager &) {}, true, true },
        { "another server reconnected", [](ReadyManager &t) { t.reconnect(u"linear"_s); }, true, true },
        { "token generation moved", [](ReadyManager &t) { MCPConnectionFixture::setTokenGeneration(t.mcp, 8); }, true,
            true },
        { "grounding cache scope moved",
            [](ReadyManager &t) {
                MCPConnectionFixture::setGroundingCacheScope(t.mcp, t.mcp.groundingCacheScope() + 1);
            },
            true, true },
        { "server failed",
            [](ReadyManager &t) { MCPConnectionFixture::setState(t.mcp, u"notion"_s, State::failed(QString())); },
            false, true },
        { "client gone", [](ReadyManager &t) { t.clients->live.remove(u"notion"_s); }, false, true },
        { "disconnected and reconnected", [](ReadyManager &t) { t.reconnect(u"notion"_s); }, false, false },
        { "signed out and back in", [](ReadyManager &t) { t.signOutAndIn(); }, false, false },
        { "other account",
            [](ReadyManager &t) {
                // No revision is moved by hand here, so it is the different scope that must be
                // noticed.
                MCPConnectionFixture::setTokenAccountScope(t.mcp, MCPTokenAccountScope::account(u"grace"_s));
            },
            false, false },
        { "account not evaluated",
            [](ReadyManager &t) { MCPConnectionFixture::setAccountContextActivated(t.mcp, false); }, false, false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ReadyManager fixture;
        // Both leases are taken before the change, from a manager that belongs to this case alone.
        const MCPConnectionLease connection = fixture.mcp.captureConnectionLease(fixture.notion, false);
        const MCPLifecycleActionLease lifecycle = fixture.mcp.captureLifecycleActionLease(fixture.notion);
        test.change(fixture);
        EXPECT_EQ(fixture.mcp.isCurrent(connection, true, false), test.connectionCurrent);
        EXPECT_EQ(fixture.mcp.isCurrent(lifecycle), test.lifecycleCurrent);
        // Once stale, a reconnect or an equal scope never makes either current again.
        MCPConnectionFixture::setState(fixture.mcp, u"notion"_s, State::connected(0));
        fixture.clients->live.insert(u"notion"_s);
        EXPECT_EQ(fixture.mcp.isCurrent(lifecycle), test.lifecycleCurrent);
    }
}

TEST_F(Leases, aLifecycleLeaseIgnoresTheServersState)
{
    // None of these states would allow a connection lease; a lifecycle lease can be taken in all
    // of them.
    for (const State &state :
        { State::failed(QString()), State::disconnected(), State::connecting(), State::disconnecting() }) {
        MCPConnectionFixture::setState(mcp, linear.id, state);
        const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(linear);
        // Setting a state through the fixture does not move the revision, so it stays 0 for Linear
        // through the whole loop.
        EXPECT_EQ(lease.providerRevision, 0u);
        EXPECT_TRUE(mcp.isCurrent(lease));
        MCPConnectionFixture::setState(mcp, linear.id, State::connected(0));
        EXPECT_TRUE(mcp.isCurrent(lease));
    }
    // Even a server without any state gets a lifecycle lease. Moving its revision from 0 to 1 then
    // makes the lease stale.
    MCPConnectionFixture::removeState(mcp, linear.id);
    const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(linear);
    MCPConnectionFixture::setProviderRevision(mcp, linear.id, 1);
    EXPECT_FALSE(mcp.isCurrent(lease));
}

TEST_F(Leases, aPendingReadWithoutAConnectionGoesStaleAsSoonAsAnyConnectBegins)
{
    struct Case
    {
        // Empty means that Linear is left without a state, as the fixture made it.
        std::optional<State> state;
        bool current;
    };
    const Case cases[] = {
        { std::nullopt, true },
        { State::disconnected(), true },
        { State::failed(QString()), true },
        { State::connecting(), false },
        { State::disconnecting(), false },
        { State::connected(0), false },
    };
    for (const Case &test : cases) {
        // -1 marks the case without a state in the trace.
        SCOPED_TRACE(test.state ? int(test.state->kind()) : -1);
        ReadyManager fixture;
        // Linear is not connected, so the request carries no connection and is judged by what
        // happens to the server afterwards.
        const MCPReadRequestLease request = fixture.mcp.captureReadRequestLease(u"linear"_s, false);
        EXPECT_FALSE(request.connection.has_value());
        EXPECT_TRUE(fixture.mcp.isPendingReadRequestCurrent(request, false));
        if (test.state)
            MCPConnectionFixture::setState(fixture.mcp, u"linear"_s, *test.state);
        EXPECT_EQ(fixture.mcp.isPendingReadRequestCurrent(request, false), test.current);
    }

    // A connect that failed at once still began: it moved the provider revision.
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"linear"_s, false);
    // The table shows that a failed state alone keeps a request current. Here the revision went
    // from 0 to 1 as well, and that makes it stale.
    MCPConnectionFixture::setProviderRevision(mcp, linear.id, 1);
    MCPConnectionFixture::setState(mcp, linear.id, State::failed(QString()));
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    signOutAndIn();
    // A request taken after the account change is current, even with Linear still failed, while
    // the one from before stays stale.
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(mcp.captureReadRequestLease(u"linear"_s, false), false));
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
}

TEST_F(Leases, aPendingReadOfAConnectedServerCarriesItsConnection)
{
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"notion"_s, false);
    ASSERT_TRUE(request.connection.has_value());
    // The request holds the same lease a direct capture gives, so the rules for connection leases
    // apply to it as well.
    EXPECT_EQ(*request.connection, mcp.captureConnectionLease(notion, false));
    EXPECT_EQ(request.providerRevision, 3u);
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(request, false));
    EXPECT_TRUE(mcp.isResolvedReadConnectionCurrent(*request.connection, request, false));

    clients->live.remove(notion.id);
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    // The last argument says that an override carries the calls, so the missing client no longer
    // matters.
    EXPECT_TRUE(mcp.isPendingReadRequestCurrent(request, true));
    clients->live.insert(notion.id);
    reconnect(notion.id);
    EXPECT_FALSE(mcp.isPendingReadRequestCurrent(request, false));
    // The new connection is valid in itself, but its revision is 4 and the read began on 3. A read
    // that already had a connection does not accept a later one, not even one connect later.
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(notion, false), request, false));
}

TEST_F(Leases, aReadConnectionMadeOnTheReadsBehalfIsCurrentAfterExactlyOneConnect)
{
    const MCPReadRequestLease request = mcp.captureReadRequestLease(u"linear"_s, false);
    // Linear moves from revision 0 to 1, the single step that a connect made for the read accounts
    // for.
    reconnect(linear.id);
    const MCPConnectionLease once = mcp.captureConnectionLease(linear, false);
    EXPECT_EQ(once.providerRevision, request.providerRevision + 1);
    EXPECT_TRUE(mcp.isResolvedReadConnectionCurrent(once, request, false));
    // A current connection of another server does not serve the request.
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(notion, false), request, false));

    // Now at revision 2, two steps past the request: the newest connection is refused, and `once`
    // at revision 1 is stale.
    reconnect(linear.id);
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(mcp.captureConnectionLease(linear, false), request, false));
    EXPECT_FALSE(mcp.isResolvedReadConnectionCurrent(once, request, false));
}

// A pending read of a server that is not connected is read over one silent connect made on its
// behalf; a read that may not connect, or one whose server moved since, connects nothing.
TEST_F(Leases, aPendingReadIsResolvedByOneSilentConnectOfItsServer)
{
    int connects = 0;
    // While this is empty the sign-in succeeds with no tools; once set, its text is thrown as the
    // error.
    std::optional<QString> refusal;
    // Stands in for the real sign-in and counts its runs. It refers to the locals above, so no
    // connect may run after the test body ends.
    mcp.setSignIn([&](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        ++connects;
        if (refusal)
            throw Error(*refusal);
        co_return QList<MCPTool> {};
    });
    clients->live.insert(linear.id);
    // runAsync gives back the result or throws the error, so codeOf can be used on a coroutine.
    const auto resolve = [&](const MCPReadRequestLease &request, bool silent) {
        return runAsync(mcp.resolveReadConnectionLease(TaskContext(), linear.id, request, silent, false));
    };
    const MCPReadRequestLease request = mcp.captureReadRequestLease(linear.id, false);
    // The request is still current, but with silent false no connect may be made, so it is refused
    // before the sign-in runs.
    EXPECT_EQ(codeOf([&] { resolve(request, false); }), MCPConnectionError::Code::connectionChanged);
    EXPECT_EQ(connects, 0);

    const MCPConnectionLease connection = resolve(request, true);
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(mcp.isConnected(linear.id));
    EXPECT_TRUE(mcp.isResolvedReadConnectionCurrent(connection, request, false));
    // Linear is connected now, so the old request is no longer pending. It is refused without a
    // second connect, and the count stays at 1.
    EXPECT_EQ(codeOf([&] { resolve(request, true); }), MCPConnectionError::Code::connectionChanged);
    EXPECT_EQ(connects, 1);

    // A connect that fails is told by its own text.
    refusal = u"The sign-in window was closed."_s;
    MCPConnectionFixture::setState(mcp, linear.id, State::disconnected());
    try {
        // Takes a new request, because the successful connect has made the first one stale.
        resolve(mcp.captureReadRequestLease(linear.id, false), true);
        ADD_FAILURE() << "a failed connect resolved a connection";
    } catch (const MCPConnectionError &error) {
        EXPECT_EQ(error.code(), MCPConnectionError::Code::notConnected);
        EXPECT_TRUE(error.userMessage().contains(*refusal)) << qPrintable(error.userMessage());
    }
}

TEST_F(Leases, aCallsReadChoiceNeedsALiveClientUnlessAnInstalledToolCallerCarriesTheReads)
{
    const ConnectorReadContext choice { .bindings = { { u"database"_s, u"roadmap"_s } } };
    // The choice belongs to a call, so the call is begun first and the same call ID is passed when
    // the choice is set.
    mcp.beginOpportunityCall(u"call-1"_s);
    ASSERT_TRUE(mcp.setOpportunityReadContext(choice, notion, u"call-1"_s));
    EXPECT_EQ(mcp.opportunityReadContext(notion.id), choice);
    clients->live.remove(notion.id);
    EXPECT_EQ(mcp.opportunityReadContext(notion.id), std::nullopt) << "connected, but no client to read through";
    // Without a client a choice can be neither read nor set, although the state is still
    // connected.
    EXPECT_FALSE(mcp.setOpportunityReadContext(choice, notion, u"call-1"_s));

    // Built with a tool call override and given no transport, so it has no live client at all; the
    // connected state and the override have to be enough.
    MCPConnectionManager overridden { MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"ada"_s),
            .toolCallOverride = [](TaskContext, MCPServerDescriptor, QString,
                                    std::optional<QJsonObject>) -> QCoro::Task<QString> { co_return QString(); },
            .defaults = UserDefaults::inMemory() }) };
    MCPConnectionFixture::setCatalog(overridden, { notion });
    MCPConnectionFixture::setState(overridden, notion.id, State::connected(0));
    overridden.beginOpportunityCall(u"call-1"_s);
    ASSERT_TRUE(overridden.setOpportunityReadContext(choice, notion, u"call-1"_s));
    EXPECT_EQ(overridden.opportunityReadContext(notion.id), choice);
}

TEST_F(Leases, aReviewedActionNeedsItsScopeAndAConnectedServer)
{
    // Kept as the scope at review time and compared again after the account change.
    const quint64 scope = mcp.groundingCacheScope();
    // Passing means returning without a throw; an exception would fail the test.
    mcp.requireReviewedConnection(notion, scope, false);
    EXPECT_EQ(codeOf([&] { mcp.requireReviewedConnection(linear, scope, true); }),
        MCPConnectionError::Code::reviewedConnectionChanged);

    // An account change moves the scope: refused although Notion is connected again.
    signOutAndIn();
    // signOutAndIn() moves the account scope and its revision but not this one, so it is moved by
    // hand.
    MCPConnectionFixture::setGroundingCacheScope(mcp, mcp.groundingCacheScope() + 1);
    reconnect(notion.id);
    try {
        mcp.requireReviewedConnection(notion, scope, false);
        ADD_FAILURE() << "the reviewed action was allowed";
    } catch (const MCPConnectionError &error) {
        // Compares the whole text because the user reads it; the name in it comes from the
        // descriptor.
        EXPECT_EQ(error.userMessage(),
            u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
            u"destination."_s);
    }
    // With the present scope the same server is accepted, so the refusal above came from the old
    // scope and not from the connection.
    mcp.requireReviewedConnection(notion, mcp.groundingCacheScope(), false);
}

} // namespace VELMORA_UNITY_ID

#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPCatalog.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "support/RunAsync.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using State = MCPConnectionManager::ConnectionState;

namespace {

MCPServerDescriptor descriptor(const QString &id, bool custom = false)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = id.toUpper();
    server.isCustom = custom;
    return server;
}

// A connector account that is ready, a manual clock, and sign-ins that take one second of it.
struct LifecycleManager : testing::Test
{
    LifecycleManager()
    {
        MCPConnectionFixture::setAccountContextActivated(mcp, true);
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::account(u"ada"_s));
        MCPConnectionFixture::setTokenGeneration(mcp, 1);
        MCPConnectionFixture::setClock(mcp, &clock);
        MCPConnectionFixture::setCatalog(
            mcp, { descriptor(u"notion"_s), descriptor(u"slack"_s), descriptor(u"custom-wiki"_s, true) });
        mcp.setSignIn([this](TaskContext context, MCPServerDescriptor server) -> QCoro::Task<QList<MCPTool>> {
            ++signIns;
            co_await clock.sleep(context, 1s);
            if (server.id == u"slack"_s)
                throw Error(u"The sign-in window was closed."_s);
            MCPTool search;
            search.name = u"search"_s;
            co_return QList<MCPTool> { search };
        });
    }
    ~LifecycleManager() override { tasks.close(); }

    void step(std::chrono::milliseconds by = 0ms)
    {
        QCoreApplication::processEvents();
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    MCPConnectionManager mcp { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    int signIns = 0;
    TaskScope tasks;
};

} // namespace

TEST_F(LifecycleManager, aLeaseNeedsAReadyConnectorAccountAndGoesStaleWithItsAccountOrProvider)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(notion);
    EXPECT_EQ(lease.serverID, u"notion"_s);
    EXPECT_TRUE(mcp.isCurrent(lease));
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 2);
    EXPECT_FALSE(mcp.isCurrent(lease));
    EXPECT_TRUE(mcp.isCurrent(mcp.captureLifecycleActionLease(notion)));
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    EXPECT_FALSE(mcp.isCurrent(lease));

    // Still waiting for the account restore.
    MCPConnectionManager loading { MCPConnectionFixture::dependencies({ .waitsForAccountRestore = true }) };
    EXPECT_THROW(loading.captureLifecycleActionLease(notion), MCPConnectionError);
}

TEST_F(LifecycleManager, connectPublishesProgressThenTheToolsOrTheFailure)
{
    QSignalSpy published(&mcp, &MCPConnectionManager::publishedStateChanged);
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor slack = descriptor(u"slack"_s);
    tasks.spawn([&](TaskContext context) {
        return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
    });
    tasks.spawn(
        [&](TaskContext context) { return mcp.connectServer(context, slack, mcp.captureLifecycleActionLease(slack)); });
    // A second press while the first connect runs joins it.
    tasks.spawn([&](TaskContext context) {
        return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
    });
    step();
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connecting);
    EXPECT_EQ(mcp.state(u"slack"_s).kind(), State::Kind::connecting);
    EXPECT_EQ(signIns, 2);
    EXPECT_GE(published.count(), 2);

    step(1s);
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connected);
    EXPECT_EQ(mcp.toolCache().value(u"notion"_s).size(), 1);
    EXPECT_TRUE(mcp.authorizedServerIDs->contains(u"notion"_s));
    EXPECT_EQ(mcp.capabilityRevision.value(), 1u);
    EXPECT_EQ(mcp.state(u"slack"_s).kind(), State::Kind::failed);
    EXPECT_EQ(mcp.state(u"slack"_s).failureText(), u"The sign-in window was closed."_s);
    EXPECT_FALSE(mcp.toolCache().contains(u"slack"_s));
}

TEST_F(LifecycleManager, aStaleLeaseOrABuildWithoutSignInIsRefusedAsAFailure)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPLifecycleActionLease stale = mcp.captureLifecycleActionLease(notion);
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    runAsync(mcp.connectServer(TaskContext(), notion, stale));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::failed);
    EXPECT_EQ(mcp.state(u"notion"_s).failureText(), u"Account state is still loading \u2014 try again."_s);
    EXPECT_EQ(signIns, 0);

    mcp.setSignIn(nullptr);
    runAsync(mcp.connectServer(TaskContext(), notion, mcp.captureLifecycleActionLease(notion)));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::failed);
    EXPECT_EQ(mcp.state(u"notion"_s).failureText(), u"Signing in to NOTION isn't available in this build yet."_s);
}

TEST_F(LifecycleManager, disconnectCancelsAConnectInFlightAndRetiresTheSignIn)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    tasks.spawn([&](TaskContext context) {
        return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
    });
    step();
    ASSERT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connecting);
    mcp.disconnectServer(notion, mcp.captureLifecycleActionLease(notion));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::disconnected);
    step(1s);
    // The cancelled sign-in never publishes its tools.
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::disconnected);
    EXPECT_FALSE(mcp.toolCache().contains(u"notion"_s));

    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(0));
    MCPConnectionFixture::setTools(mcp, u"notion"_s, { MCPTool { .name = u"search"_s } });
    MCPConnectionFixture::authorize(mcp, u"notion"_s);
    MCPConnectionFixture::setVerifiedRead(mcp, u"notion"_s, ConnectorReadReceipt { {}, u"search"_s, clock.now() });
    const MCPLifecycleActionLease stale = mcp.captureLifecycleActionLease(notion);
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 1);
    mcp.disconnectServer(notion, stale);
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connected) << "a stale lease changes nothing";
    mcp.disconnectServer(notion, mcp.captureLifecycleActionLease(notion));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::disconnected);
    EXPECT_FALSE(mcp.authorizedServerIDs->contains(u"notion"_s));
    EXPECT_FALSE(mcp.toolCache().contains(u"notion"_s));
    EXPECT_FALSE(mcp.verifiedConnectorReads->contains(u"notion"_s));
}

TEST_F(LifecycleManager, aNewCallDropsOnlyTheWhiteboardReceipt)
{
    MCPConnectionFixture::setVerifiedRead(mcp, u"miro"_s, ConnectorReadReceipt { {}, u"get_board"_s, clock.now() });
    MCPConnectionFixture::setVerifiedRead(mcp, u"notion"_s, ConnectorReadReceipt { {}, u"search"_s, clock.now() });
    mcp.beginOpportunityCall(u"call-1"_s);
    EXPECT_FALSE(mcp.verifiedConnectorReads->contains(u"miro"_s));
    MCPConnectionFixture::setVerifiedRead(mcp, u"miro"_s, ConnectorReadReceipt { {}, u"get_board"_s, clock.now() });
    mcp.beginOpportunityCall(u"call-1"_s);
    EXPECT_TRUE(mcp.verifiedConnectorReads->contains(u"miro"_s)) << "the same call changes nothing";
    EXPECT_TRUE(mcp.verifiedConnectorReads->contains(u"notion"_s));
}

TEST_F(LifecycleManager, aReadSelectionHoldsForItsCallAndConnectionOnly)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    ConnectorReadContext report;
    report.analyticsReport
        = ConnectorReadContext::AnalyticsReport { u"42"_s, u"2026-01-01"_s, u"2026-01-31"_s, { u"sessions"_s }, {} };
    mcp.beginOpportunityCall(u"call-1"_s);
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s)) << "not connected";
    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(0));
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-0"_s)) << "another call";
    ConnectorReadContext invalid = report;
    invalid.analyticsReport->metrics.clear();
    EXPECT_FALSE(mcp.setOpportunityReadContext(invalid, notion, u"call-1"_s));
    const MCPConnectionLease other { mcp.captureAccountLease(), u"notion"_s, 7 };
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s, other));

    ASSERT_TRUE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s));
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), report);
    // A reconnection (a new provider revision) voids it; so does a new call.
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 1);
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), std::nullopt);
    ASSERT_TRUE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s));
    mcp.beginOpportunityCall(u"call-2"_s);
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), std::nullopt);
}

TEST_F(LifecycleManager, theBrokerIsAskedOncePerAccountAndFiveMinutesAndItsOffersJoinTheList)
{
    runAsync(mcp.refreshBrokerAvailability(TaskContext(), false));
    EXPECT_EQ(mcp.brokerRequestCount(), 0) << "no broker configured";

    QStringList offers { u"zoom"_s, u"hubspot"_s, u"slack"_s, u"not-in-catalogue"_s };
    bool failing = false;
    mcp.setBrokerProviders([&](TaskContext context) -> QCoro::Task<QStringList> {
        co_await clock.sleep(context, 100ms);
        if (failing)
            throw Error(u"broker unreachable"_s);
        co_return offers;
    });
    // Two screens asking at once share one request.
    tasks.spawn([&](TaskContext context) { return mcp.refreshBrokerAvailability(context, false); });
    tasks.spawn([&](TaskContext context) { return mcp.refreshBrokerAvailability(context, false); });
    step();
    step(100ms);
    EXPECT_EQ(mcp.brokerRequestCount(), 1);
    QStringList ids;
    for (const MCPServerDescriptor &server : mcp.servers())
        ids << server.id;
    // Sorted, before the custom server, in place of the self-signed Slack entry.
    EXPECT_EQ(ids, (QStringList { u"notion"_s, u"hubspot"_s, u"slack"_s, u"zoom"_s, u"custom-wiki"_s }));
    EXPECT_EQ(mcp.servers().at(3).name, u"Zoom"_s);

    const auto refresh = [&](bool force) {
        tasks.spawn([&, force](TaskContext context) { return mcp.refreshBrokerAvailability(context, force); });
        step();
        step(100ms);
    };
    clock.advance(299s);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 1) << "a recent answer is reused";
    refresh(true);
    EXPECT_EQ(mcp.brokerRequestCount(), 2);
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 3) << "another account asks again";

    offers = { u"zoom"_s };
    clock.advance(301s);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 4);
    ids.clear();
    for (const MCPServerDescriptor &server : mcp.servers())
        ids << server.id;
    // The self-signed Slack entry is listed again once the broker no longer offers it.
    EXPECT_EQ(ids, (QStringList { u"notion"_s, u"slack"_s, u"zoom"_s, u"custom-wiki"_s }));

    failing = true;
    clock.advance(301s);
    refresh(false);
    EXPECT_EQ(mcp.servers().size(), 4) << "a failed request changes nothing";
}

} // namespace VELMORA_UNITY_ID

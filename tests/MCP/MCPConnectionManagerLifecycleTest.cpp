/*
 * Drives an MCPConnectionManager through connects, reconnects, disconnects, credential removal,
 * lost sessions, read selections and broker offers, on a clock that moves only when a test
 * advances it and an in-memory keychain. Work is either spawned into the fixture's task scope, for
 * tests that look at it half done, or run to its end with runAsync. The usual order is to spawn,
 * call step() so the work reaches its sleep, check the interim state, then step by the length of
 * the sleep and check the outcome. Where the way into a state is not under test,
 * MCPConnectionFixture plants it directly. Leases captured from the manager tie an action to an
 * account and provider connection, and many tests turn on one going stale.
 */
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/ConnectorOAuthBrokerProvider.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/PlatformWording.h"
#include "support/CapturedLog.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using State = MCPConnectionManager::ConnectionState;

namespace {

// The name is the id in capitals, so expected texts can tell them apart: messages built from the
// name say NOTION, while states, tools and keychain rows are looked up by notion.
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
    // Puts the manager under account ada with token generation 1. Tests that compute a keychain
    // row key must use the same scope and the same 1, or they look at a row the manager never
    // touches.
    LifecycleManager()
    {
        MCPConnectionFixture::setAccountContextActivated(mcp, true);
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::account(u"ada"_s));
        MCPConnectionFixture::setTokenGeneration(mcp, 1);
        MCPConnectionFixture::setClock(mcp, &clock);
        MCPConnectionFixture::setCatalog(
            mcp, { descriptor(u"notion"_s), descriptor(u"slack"_s), descriptor(u"custom-wiki"_s, true) });
        // The counter rises before the sleep, so a sign-in that has started but not ended is
        // already counted. After its second, slack throws and every other server yields one tool.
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
    // Closes the scope while all members still exist, because the spawned tasks use the manager
    // and the clock by reference.
    ~LifecycleManager() override { tasks.close(); }

    // Lets pending work run, then moves the clock and lets whatever woke up run too. With the
    // default of zero no time passes, so a connect gets as far as its sign-in's sleep and stays
    // there. Settling comes before the advance because a sleep that began after it would count
    // from the later time: step() and then step(1s) ends a one second sign-in.
    void step(std::chrono::milliseconds by = 0ms)
    {
        // A connect reads the stored credential on the credential worker first, a few hops of
        // the event loop after it started; a job queued behind the read returns once the read
        // has handed its result back.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            runAsync(async::runOn(MCPConnectionManager::credentialWorker(), TaskContext(),
                [](TaskContext) -> QCoro::Task<void> { co_return; }));
        }
        // Sleeps that are due wake here; the event pass after it runs what they resume.
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    // Shared with the manager, so a test can plant rows, make an operation fail and read back what
    // the manager left. The ledger below is shared for the same reason: its generations are part
    // of the row keys.
    std::shared_ptr<InMemoryKeychainStore> store = std::make_shared<InMemoryKeychainStore>();
    std::shared_ptr<MCPProviderGenerationLedger> ledger
        = std::make_shared<MCPProviderGenerationLedger>(UserDefaults::inMemory());
    std::shared_ptr<InMemoryConnectorTelemetrySink> telemetry = std::make_shared<InMemoryConnectorTelemetrySink>();
    // The lambda reads store, ledger and telemetry, and members are initialised in the order they
    // are declared, so those three must stay above this one.
    MCPConnectionManager mcp { [this] {
        MCPConnectionManager::Dependencies dependencies = MCPConnectionFixture::dependencies(
            { .defaults = UserDefaults::inMemory(), .tokenStore = store, .providerGenerationLedger = ledger });
        dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(telemetry);
        return dependencies;
    }() };
    int signIns = 0;
    // Declared last and therefore destroyed first, ahead of the manager and clock its tasks refer
    // to.
    TaskScope tasks;
};

} // namespace

TEST_F(LifecycleManager, aLeaseNeedsAReadyConnectorAccountAndGoesStaleWithItsAccountOrProvider)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPLifecycleActionLease lease = mcp.captureLifecycleActionLease(notion);
    EXPECT_EQ(lease.serverID, u"notion"_s);
    EXPECT_TRUE(mcp.isCurrent(lease));
    // Nothing about the lease itself changes; it lapses because the manager's revision for notion
    // has moved on. A lease captured afterwards, two lines down, is current again.
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 2);
    EXPECT_FALSE(mcp.isCurrent(lease));
    EXPECT_TRUE(mcp.isCurrent(mcp.captureLifecycleActionLease(notion)));
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    EXPECT_FALSE(mcp.isCurrent(lease));

    // Still waiting for the account restore.
    MCPConnectionManager loading { MCPConnectionFixture::dependencies({ .waitsForAccountRestore = true }) };
    // The refusal is an exception from the capture itself, so a caller never holds a lease for an
    // account that is not ready.
    EXPECT_THROW(loading.captureLifecycleActionLease(notion), MCPConnectionError);
}

TEST_F(LifecycleManager, connectPublishesProgressThenTheToolsOrTheFailure)
{
    // Counts publications from before the first connect, so the two moves to connecting are
    // included.
    QSignalSpy published(&mcp, &MCPConnectionManager::publishedStateChanged);
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor slack = descriptor(u"slack"_s);
    tasks.spawn([&](TaskContext context) {
        return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
    });
    tasks.spawn(
        [&](TaskContext context) { return mcp.connectServer(context, slack, mcp.captureLifecycleActionLease(slack)); });
    // A second press while the first connect runs joins it, and returns when it ends.
    bool joinedReturned = false;
    tasks.spawn([&](TaskContext context) -> QCoro::Task<void> {
        co_await mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
        joinedReturned = true;
    });
    // No time passes, so both sign-ins are left in their sleep and the joined call is left
    // waiting.
    step();
    EXPECT_FALSE(joinedReturned);
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connecting);
    EXPECT_EQ(mcp.state(u"slack"_s).kind(), State::Kind::connecting);
    // Three connects were asked for, but the second one for notion joined the first and started no
    // sign-in of its own.
    EXPECT_EQ(signIns, 2);
    EXPECT_GE(published.count(), 2);

    // Both sleeps end in the same advance, which shows that one server's failure does not disturb
    // the other's success.
    step(1s);
    EXPECT_TRUE(joinedReturned);
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connected);
    EXPECT_EQ(mcp.toolCache().value(u"notion"_s).size(), 1);
    EXPECT_TRUE(mcp.authorizedServerIDs->contains(u"notion"_s));
    // Each connect's start and the one success.
    EXPECT_EQ(mcp.capabilityRevision.value(), 3u);
    EXPECT_EQ(mcp.state(u"slack"_s).kind(), State::Kind::failed);
    // The text of the thrown error becomes the failure text unchanged.
    EXPECT_EQ(mcp.state(u"slack"_s).failureText(), u"The sign-in window was closed."_s);
    EXPECT_FALSE(mcp.toolCache().contains(u"slack"_s));
}

// Every connect is a new provider connection from its start: what the earlier connection leased
// lapses although the server ends connected again, and the grounding cache's scope moves.
TEST_F(LifecycleManager, aReconnectStartsANewProviderConnectionWhoseEarlierLeasesLapse)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    // Leaves the server connecting; the caller must step by a second to let the sign-in end.
    const auto startConnect = [&] {
        tasks.spawn([&](TaskContext context) {
            return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
        });
        step();
    };
    startConnect();
    step(1s);
    ASSERT_TRUE(mcp.isConnected(notion.id));
    // Taken while connected, so it belongs to the first connection, as does the cache scope below.
    const MCPConnectionLease earlier = mcp.captureConnectionLease(notion, true);
    const quint64 scope = mcp.groundingCacheScope();

    // The server is already connected, yet the connect is not skipped: it goes back to connecting,
    // and the old lease is void before the new sign-in has ended.
    startConnect();
    EXPECT_EQ(mcp.state(notion.id).kind(), State::Kind::connecting);
    EXPECT_FALSE(mcp.isCurrent(earlier, false, true));
    EXPECT_NE(mcp.groundingCacheScope(), scope);
    step(1s);
    ASSERT_TRUE(mcp.isConnected(notion.id));
    EXPECT_FALSE(mcp.isCurrent(earlier, true, true));
    // One connect raises the revision by exactly one: its start counts, its success does not add a
    // second step.
    EXPECT_EQ(mcp.captureConnectionLease(notion, true).providerRevision, earlier.providerRevision + 1);
}

// A sign-in that fails through the installed sign-in is told and handled by the same rules as a
// live connect's: a refused grant drops the authorization, anything else keeps it; each counts as
// a failed reconnect of its server.
TEST_F(LifecycleManager, aFailedInstalledSignInIsHandledByTheFailureRules)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    // Each case pairs what the sign-in throws with what the user is told. A refused grant has its
    // raw text replaced by a request to connect again; the other error is passed on word for word.
    const struct
    {
        QString thrown;
        std::optional<OAuthFailureClass> failureClass; // none: a failure of no sign-in server
        QString told;
        bool keepsAuthorization;
    } cases[] = {
        { u"The provider answered invalid_grant."_s, OAuthFailureClass::refused,
            u"Sign-in couldn't be verified \u2014 connect again to re-authorize."_s, false },
        { u"The sign-in window was closed."_s, std::nullopt, u"The sign-in window was closed."_s, true },
    };
    // Failures recorded so far. The retry count of a record leaves out the failure it reports,
    // hence the increment after the comparison: 0 in the first case, 1 in the second.
    qint64 failures = 0;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.thrown.toStdString());
        // Granted anew in each round, because the refused case takes the authorization away and
        // the next case has to show it being kept.
        MCPConnectionFixture::authorize(mcp, notion.id);
        mcp.setSignIn([thrown = test.thrown, failureClass = test.failureClass](
                          TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
            if (failureClass)
                throw OAuthClientError(
                    OAuthClientError::Kind::tokenRequestFailed, *failureClass, thrown, u"invalid_grant"_s);
            throw Error(thrown);
            // Never reached, but the keyword is what makes this lambda a coroutine. Without it the
            // throw would leave the call itself instead of being kept in the task and raised when
            // that is awaited.
            co_return {};
        });
        // This sign-in does not sleep, so the connect can run to its end without the clock moving.
        runAsync(mcp.connectServer(TaskContext(), notion, mcp.captureLifecycleActionLease(notion)));
        EXPECT_EQ(mcp.state(notion.id), State::failed(test.told));
        EXPECT_EQ(mcp.authorizedServerIDs->contains(notion.id), test.keepsAuthorization);
        // Stops the test here if nothing was recorded, since last() must not be called on an empty
        // list.
        ASSERT_FALSE(telemetry->records.isEmpty());
        const ConnectorTelemetryRecord &record = telemetry->records.last();
        EXPECT_EQ(record.status, ConnectorTelemetryRecord::StatusCategory::reconnectFailed);
        EXPECT_EQ(record.retryCount, failures++);
    }
}

TEST_F(LifecycleManager, aStaleLeaseChangesNothingAndABuildWithoutSignInIsRefusedAsAFailure)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPLifecycleActionLease stale = mcp.captureLifecycleActionLease(notion);
    // Moving the account revision after the capture is what makes the lease stale.
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    QSignalSpy published(&mcp, &MCPConnectionManager::publishedStateChanged);
    // The call returns quietly instead of failing: no state, no signal and no sign-in follow from
    // a lease that has lapsed.
    runAsync(mcp.connectServer(TaskContext(), notion, stale));
    EXPECT_EQ(mcp.state(u"notion"_s), State::disconnected());
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(signIns, 0);

    // With no sign-in installed the lease is good but the connect cannot be carried out, so this
    // refusal is published as a failed state, unlike the stale lease above.
    mcp.setSignIn(nullptr);
    runAsync(mcp.connectServer(TaskContext(), notion, mcp.captureLifecycleActionLease(notion)));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::failed);
    EXPECT_EQ(mcp.state(u"notion"_s).failureText(), u"Signing in to NOTION isn't available in this build yet."_s);
}

TEST_F(LifecycleManager, disconnectWaitsForTheCancelledConnectAndLogsOneThatUnwindsSlowly)
{
    // "slow" ignores its cancellation for three seconds.
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor slow = descriptor(u"slow"_s);
    // The fixture's catalog does not hold this server, so it is added before anything refers to
    // it.
    MCPConnectionFixture::addServer(mcp, slow);
    mcp.setSignIn([this](TaskContext context, MCPServerDescriptor server) -> QCoro::Task<QList<MCPTool>> {
        // For "slow" the sleep gets a fresh context in place of the connect's own, so cancelling
        // the connect does not reach it and it runs its full three seconds. For notion the real
        // context is passed and the cancellation ends the sleep early.
        co_await clock.sleep(server.id == u"slow"_s ? TaskContext() : context, server.id == u"slow"_s ? 3s : 1s);
        co_return QList<MCPTool> { MCPTool { .name = u"search"_s } };
    });
    CapturedLog log;
    CapturedLog::clear();
    for (const MCPServerDescriptor &server : { notion, slow }) {
        SCOPED_TRACE(server.id.toStdString());
        tasks.spawn([&](TaskContext context) {
            return mcp.connectServer(context, server, mcp.captureLifecycleActionLease(server));
        });
        step();
        ASSERT_EQ(mcp.state(server.id).kind(), State::Kind::connecting);
        // The task is kept rather than awaited at once: the call has already run up to its first
        // suspension, so disconnecting can be seen while the cancelled connect is still unwinding.
        QCoro::Task<void> disconnect = mcp.disconnectServer(server, mcp.captureLifecycleActionLease(server));
        EXPECT_EQ(mcp.state(server.id).kind(), State::Kind::disconnecting);
        // Events run before the clock moves, so notion's cancelled connect unwinds with no time
        // gone. The slow one wakes only when the three seconds are up, which gives the 3.000 s in
        // the log line.
        step(3s);
        // Awaited only after the step, because with the clock standing still the slow connect
        // would never end and this would wait on it forever.
        runAsync(std::move(disconnect));
        EXPECT_EQ(mcp.state(server.id), State::disconnected()) << "the cancelled connect never publishes its tools";
        EXPECT_FALSE(mcp.toolCache().contains(server.id));
    }
    // Counted over both rounds, so it also proves that the notion disconnect, which stayed under
    // the limit, logged nothing.
    EXPECT_EQ(log.text().count(u"mcp disconnect:"_s), 1) << "only the slow one: " << qPrintable(log.text());
    EXPECT_TRUE(log.text().contains(u"mcp disconnect: cancelled connect took 3.000 s to unwind (over 2 s)"_s))
        << qPrintable(log.text());
}

TEST_F(LifecycleManager, disconnectRetiresTheSignInDeletesItsRowAndTellsWhenItCannotBeRetired)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
    // Read before any disconnect, because a disconnect raises this generation and the row key is
    // built from it. Computed later, the key would name a different row.
    const quint64 providerGeneration = *ledger->generation(*ada.storageNamespace(), u"notion"_s);
    const QString row = *MCPKeychainTokenStorage::accountKey(u"notion"_s, ada, 1, providerGeneration);
    ASSERT_TRUE(store->set("{}", row));
    // From here to the receipt the parts of a connected server are planted one by one, so that the
    // disconnect below has each of them to clear.
    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(1));
    MCPConnectionFixture::setTools(mcp, u"notion"_s, { MCPTool { .name = u"search"_s } });
    MCPConnectionFixture::authorize(mcp, u"notion"_s);
    MCPConnectionFixture::setVerifiedRead(mcp, u"notion"_s, ConnectorReadReceipt { {}, u"search"_s, clock.now() });

    // A lease of another server or an earlier connection changes nothing.
    const MCPLifecycleActionLease stale = mcp.captureLifecycleActionLease(notion);
    // Moves notion to another provider revision after the capture, which makes the first lease
    // stale. The second call uses a fresh lease that belongs to slack; both must leave notion
    // connected.
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 1);
    runAsync(mcp.disconnectServer(notion, stale));
    runAsync(mcp.disconnectServer(notion, mcp.captureLifecycleActionLease(descriptor(u"slack"_s))));
    EXPECT_EQ(mcp.state(u"notion"_s).kind(), State::Kind::connected);

    const quint64 capabilities = mcp.capabilityRevision.value();
    runAsync(mcp.disconnectServer(notion, mcp.captureLifecycleActionLease(notion)));
    EXPECT_EQ(mcp.state(u"notion"_s), State::disconnected());
    EXPECT_FALSE(mcp.authorizedServerIDs->contains(u"notion"_s));
    EXPECT_FALSE(mcp.toolCache().contains(u"notion"_s));
    EXPECT_FALSE(mcp.verifiedConnectorReads->contains(u"notion"_s));
    // State, authorization, tools and receipt all went, yet the revision rises by one for the
    // whole disconnect, not once for each.
    EXPECT_EQ(mcp.capabilityRevision.value(), capabilities + 1);
    EXPECT_EQ(store->read(row).kind, KeychainReadResult::notFound) << "the row went before the end";
    // A row saved under the earlier generation has a key that the new generation no longer leads
    // to.
    EXPECT_GT(*ledger->generation(*ada.storageNamespace(), u"notion"_s), providerGeneration);

    // Never connected under this account: still retired, nothing else moves.
    const quint64 slackGeneration = *ledger->generation(*ada.storageNamespace(), u"slack"_s);
    // This form takes no lease. Slack has nothing to take down, so its generation rises while the
    // capability revision stays where notion's disconnect left it.
    runAsync(mcp.disconnectServer(descriptor(u"slack"_s)));
    EXPECT_EQ(mcp.state(u"slack"_s), State::disconnected());
    EXPECT_EQ(mcp.capabilityRevision.value(), capabilities + 1);
    EXPECT_GT(*ledger->generation(*ada.storageNamespace(), u"slack"_s), slackGeneration);

    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(1));
    // Without an account scope the sign-in cannot be retired, so the disconnect ends in a failure
    // text instead of the disconnected state that would claim it was.
    MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::unavailable());
    runAsync(mcp.disconnectServer(notion));
    EXPECT_EQ(mcp.state(u"notion"_s).failureText(), PlatformWording::keyringLocked());
    EXPECT_EQ(mcp.capabilityRevision.value(), capabilities + 1) << "nothing else changed";
}

TEST_F(LifecycleManager, aDisconnectOverlappingAnAccountChangeLeavesTheNewAccountsStatesAlone)
{
    MCPTokenAccountScope current = MCPTokenAccountScope::account(u"ada"_s);
    // The provider returns whatever current holds when it is asked, so assigning to current below
    // is what switches the account. This manager is separate from the fixture's and needs its own
    // catalog, clock and sign-in.
    const auto manager = MCPConnectionFixture::make({ .scopeProvider = [&] { return current; } });
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    MCPConnectionFixture::setCatalog(*manager, { notion });
    MCPConnectionFixture::setClock(*manager, &clock);
    manager->setSignIn([this](TaskContext context, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        co_await clock.sleep(context, 1s);
        co_return QList<MCPTool> {};
    });
    tasks.spawn([&](TaskContext context) {
        return manager->connectServer(context, notion, manager->captureLifecycleActionLease(notion));
    });
    step();
    // Begun under ada and still waiting for the cancelled connect when the account changes.
    QCoro::Task<void> disconnect = manager->disconnectServer(notion);
    ASSERT_EQ(manager->state(u"notion"_s).kind(), State::Kind::disconnecting);
    current = MCPTokenAccountScope::account(u"bob"_s);
    // Has to follow the assignment: it makes the manager take up the scope that the provider now
    // returns.
    manager->handleAccountContextChanged();
    step(1s);
    runAsync(std::move(disconnect));
    // The entry is absent altogether. A late write of disconnected by ada's disconnect would put
    // notion back into bob's states.
    EXPECT_FALSE(manager->states->contains(u"notion"_s));
}

TEST_F(LifecycleManager, whatAConnectOrDisconnectDecidedWinsOverTheScanOfSavedSignIns)
{
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    const MCPServerDescriptor wiki = descriptor(u"custom-wiki"_s, true);
    tasks.spawn([&](TaskContext context) {
        return mcp.connectServer(context, notion, mcp.captureLifecycleActionLease(notion));
    });
    step();
    step(1s);
    ASSERT_TRUE(mcp.state(u"notion"_s).isConnected());
    // Wiki was never connected, but the disconnect still counts as a decision about it that the
    // scan must respect.
    runAsync(mcp.disconnectServer(wiki));
    // A row the scan finds for the server disconnected meanwhile.
    const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
    // The generation is read after the disconnect has raised it, so this is a valid row under the
    // current key. That rules out a missing row as the reason wiki stays unauthorized.
    ASSERT_TRUE(store->set(*MCPOAuthToken { .value = u"secret"_s, .tokenType = u"Bearer"_s }.encoded(),
        *MCPKeychainTokenStorage::accountKey(
            u"custom-wiki"_s, ada, 1, *ledger->generation(*ada.storageNamespace(), u"custom-wiki"_s))));

    // The two servers pull in opposite directions: notion is connected without a row and must stay
    // authorized, wiki has a row and must stay out.
    runAsync(mcp.loadPersistedAuthorization());
    EXPECT_EQ(mcp.authorizedServerIDs.value(), QSet<QString> { u"notion"_s }) << "notion has no saved row";
    EXPECT_TRUE(mcp.restoredTokenData().isEmpty());
}

TEST_F(LifecycleManager, aLostSessionTakesDownOnlyThePublishedConnectionOfItsClient)
{
    const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
    const quint64 providerGeneration = *ledger->generation(*ada.storageNamespace(), u"notion"_s);
    QNetworkAccessManager network;
    // Both clients have the same address, so only the identity of the object can tell the replaced
    // one from the current one.
    const auto client = std::make_shared<MCPClient>(network, QUrl(u"http://127.0.0.1:9/mcp"_s));
    const auto newer = std::make_shared<MCPClient>(network, QUrl(u"http://127.0.0.1:9/mcp"_s));
    MCPConnectionFixture::connect(mcp, u"notion"_s, { MCPTool { .name = u"search"_s } });
    MCPConnectionFixture::authorize(mcp, u"notion"_s);
    MCPConnectionFixture::setClient(mcp, u"notion"_s, newer);
    const QString lost = u"NOTION's connection session expired. Connect again to start a fresh session."_s;
    // Returns whether the report took the connection down. The default provider revision of 0 is
    // the one the published connection has; every other argument stays the same between the calls.
    const auto report = [&](std::shared_ptr<MCPClient> reported, quint64 providerRevision = 0) {
        return runAsync(mcp.handlePublishedSessionRecoveryFailure(
            u"notion"_s, ada, 1, providerGeneration, 0, providerRevision, std::move(reported), lost));
    };
    // Read after the setup, so that only the takedown is counted.
    const quint64 capabilities = mcp.capabilityRevision.value();

    EXPECT_FALSE(report(client)) << "a client since replaced by a newer connection";
    EXPECT_FALSE(report(newer, 1)) << "another provider connection";
    EXPECT_TRUE(mcp.state(u"notion"_s).isConnected());
    EXPECT_TRUE(mcp.hasLiveClient(u"notion"_s));

    EXPECT_TRUE(report(newer));
    EXPECT_EQ(mcp.state(u"notion"_s), State::failed(lost));
    EXPECT_FALSE(mcp.hasLiveClient(u"notion"_s));
    EXPECT_FALSE(mcp.toolCache().contains(u"notion"_s));
    EXPECT_EQ(mcp.capabilityRevision.value(), capabilities + 1);
    EXPECT_TRUE(mcp.authorizedServerIDs->contains(u"notion"_s)) << "the grant stays";
    // The first report removed the client, so the same report finds no published connection to
    // match and the failed state is not published again.
    EXPECT_FALSE(report(newer)) << "taken down once";
}

TEST_F(LifecycleManager, clearingAStoredTokenTouchesOnlyItsAccountsRowAndARebindIsLearnedOnce)
{
    const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
    // Looks up the generation each time it is called, so the key is the one in force at that
    // moment.
    const auto row = [&](const QString &id, const MCPTokenAccountScope &scope) {
        return *MCPKeychainTokenStorage::accountKey(id, scope, 1, *ledger->generation(*scope.storageNamespace(), id));
    };
    // Only a clear notFound counts as gone. A read that failed for another reason would not pass
    // for a deletion.
    const auto saved = [&](const QString &key) { return store->read(key).kind != KeychainReadResult::notFound; };
    for (const QString &id : { u"notion"_s, u"slack"_s })
        ASSERT_TRUE(store->set("{}", row(id, ada)));

    MCPConnectionFixture::setTokenGeneration(mcp, std::nullopt);
    mcp.clearStoredToken(u"notion"_s);
    EXPECT_TRUE(saved(row(u"notion"_s, ada))) << "without a generation nothing is known to clear";

    MCPConnectionFixture::setTokenGeneration(mcp, 1);
    mcp.clearStoredToken(u"notion"_s);
    EXPECT_FALSE(saved(row(u"notion"_s, ada)));
    EXPECT_TRUE(saved(row(u"slack"_s, ada)));

    // After an account change the old account's rows are left to its retirement.
    MCPConnectionFixture::setAccount(mcp, MCPTokenAccountScope::account(u"bea"_s), 1);
    mcp.clearStoredToken(u"slack"_s, ada, 1, std::nullopt, 0);
    EXPECT_TRUE(saved(row(u"slack"_s, ada)));

    CapturedLog::clear();
    const CapturedLog log;
    const MCPServerDescriptor notion = descriptor(u"notion"_s);
    // The flag says whether the stream was in use. Only a rebind with it set teaches the manager
    // that the server does not stream.
    mcp.noteServerEventStreamRebind(notion, false);
    EXPECT_TRUE(mcp.learnedNonStreamingServerIDs().isEmpty()) << "the stream was not in use";
    mcp.noteServerEventStreamRebind(notion, true);
    // Repeated so that the log count below proves the lesson is noted once.
    mcp.noteServerEventStreamRebind(notion, true);
    EXPECT_EQ(mcp.learnedNonStreamingServerIDs(), QSet<QString> { u"notion"_s });
    EXPECT_EQ(log.text().count(u"mcp server event stream disabled after session rebind provider=notion"_s), 1);
}

// A saved sign-in whose row cannot be deleted is withdrawn all the same: the connection and its
// authorization go, and the row asks for a new connect.
TEST_F(LifecycleManager, aCredentialRowThatCannotBeDeletedTakesItsConnectionDown)
{
    const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
    const QString row = *MCPKeychainTokenStorage::accountKey(
        u"notion"_s, ada, 1, *ledger->generation(*ada.storageNamespace(), u"notion"_s));
    ASSERT_TRUE(store->set("{}", row));
    MCPConnectionFixture::connect(mcp, u"notion"_s, {});
    MCPConnectionFixture::authorize(mcp, u"notion"_s);
    // Only removal of this one row fails, so planting and reading it still work.
    store->failOperation(InMemoryKeychainStore::Operation::remove, row);
    const quint64 capabilities = mcp.capabilityRevision.value();

    mcp.clearStoredToken(u"notion"_s);

    const State told = State::failed(u"The saved credential could not be removed. Connect again to re-authorize."_s);
    // Polled for, because the clear is not awaited and its outcome may be published after it
    // returns. The comparison covers the kind and the text, so another failure would not satisfy
    // it.
    EXPECT_TRUE(waitUntil([&] { return mcp.state(u"notion"_s) == told; }))
        << qPrintable(mcp.state(u"notion"_s).failureText());
    EXPECT_FALSE(mcp.authorizedServerIDs->contains(u"notion"_s));
    EXPECT_FALSE(mcp.toolCache().contains(u"notion"_s));
    EXPECT_EQ(mcp.capabilityRevision.value(), capabilities + 1);
}

TEST_F(LifecycleManager, eachConnectOutcomeIsRecordedOnceWithTheFailuresSinceTheLastSuccess)
{
    using Status = ConnectorTelemetryRecord::StatusCategory;
    const auto connect = [&](const QString &id) {
        const MCPServerDescriptor server = descriptor(id);
        // The server is captured by copy because it is local to this helper, while the task may
        // run on after the helper's variables are gone.
        tasks.spawn([&, server](TaskContext context) {
            return mcp.connectServer(context, server, mcp.captureLifecycleActionLease(server));
        });
        step();
        // Each connect ends before the next begins, so the records arrive in the order of the
        // calls.
        step(1s);
    };
    // Slack fails, fails again, notion succeeds, slack fails a third time. The expected retry
    // counts are 0, 1, 0 and 2: they are kept per server, so notion's success does not reset
    // slack's.
    for (const QString &id : { u"slack"_s, u"slack"_s, u"notion"_s, u"slack"_s })
        connect(id);
    ASSERT_TRUE(mcp.state(u"notion"_s).isConnected());

    const struct
    {
        QString provider;
        Status status;
        qint64 retries;
    } expected[] = { { u"slack"_s, Status::reconnectFailed, 0 }, { u"slack"_s, Status::reconnectFailed, 1 },
        { u"notion"_s, Status::reconnectSucceeded, 0 }, { u"slack"_s, Status::reconnectFailed, 2 } };
    // Must stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(telemetry->records.size(), std::size(expected));
    QSet<QString> requestIDs;
    for (qsizetype index = 0; index < telemetry->records.size(); ++index) {
        const ConnectorTelemetryRecord &record = telemetry->records[index];
        EXPECT_EQ(record.operation, ConnectorTelemetryRecord::Operation::reconnect);
        EXPECT_EQ(record.providerID, expected[index].provider);
        EXPECT_EQ(record.status, expected[index].status);
        EXPECT_EQ(record.retryCount, expected[index].retries) << index;
        EXPECT_FALSE(record.retryEligible) << "a closed sign-in window is not worth retrying";
        EXPECT_EQ(record.toolClass, ConnectorTelemetryRecord::ToolClass::none);
        requestIDs.insert(record.requestID);
    }
    // A set drops duplicates, so equal sizes mean that no two records share a request id.
    EXPECT_EQ(requestIDs.size(), telemetry->records.size());
}

TEST_F(LifecycleManager, aNewCallDropsOnlyTheWhiteboardReceipt)
{
    MCPConnectionFixture::setVerifiedRead(mcp, u"miro"_s, ConnectorReadReceipt { {}, u"get_board"_s, clock.now() });
    MCPConnectionFixture::setVerifiedRead(mcp, u"notion"_s, ConnectorReadReceipt { {}, u"search"_s, clock.now() });
    // The first call with a new id drops the miro receipt and leaves the notion one.
    mcp.beginOpportunityCall(u"call-1"_s);
    EXPECT_FALSE(mcp.verifiedConnectorReads->contains(u"miro"_s));
    // Planted again so that repeating the same call id has something it could wrongly drop.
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
    // Sets the state alone. Being shown as connected is not enough for a selection to be accepted.
    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(0));
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s))
        << "connected without a client, and no tool caller installed to carry its reads";
    QNetworkAccessManager network;
    const auto client = std::make_shared<MCPClient>(network, QUrl(u"http://127.0.0.1:9/mcp"_s));
    // From here the selection would be accepted, so each refusal that follows comes from the one
    // thing changed: the call id, the empty metrics or the lease.
    MCPConnectionFixture::setClient(mcp, u"notion"_s, client);
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-0"_s)) << "another call";
    ConnectorReadContext invalid = report;
    invalid.analyticsReport->metrics.clear();
    EXPECT_FALSE(mcp.setOpportunityReadContext(invalid, notion, u"call-1"_s));
    // Same account and server as the live connection, so only the 7 sets it apart.
    const MCPConnectionLease other { mcp.captureAccountLease(), u"notion"_s, 7 };
    EXPECT_FALSE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s, other));

    ASSERT_TRUE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s));
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), report);
    // A reconnection (a new provider revision) voids it; so does a new call.
    MCPConnectionFixture::setProviderRevision(mcp, u"notion"_s, 1);
    // The selection is checked against the current connection when it is read, so nobody has to
    // clear it on a reconnect.
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), std::nullopt);
    // Chosen again under the new revision, so that the loss after the next line can only come from
    // the new call.
    ASSERT_TRUE(mcp.setOpportunityReadContext(report, notion, u"call-1"_s));
    mcp.beginOpportunityCall(u"call-2"_s);
    EXPECT_EQ(mcp.opportunityReadContext(u"notion"_s), std::nullopt);
}

TEST_F(LifecycleManager, theBrokerIsAskedOncePerAccountAndFiveMinutesAndItsOffersJoinTheList)
{
    runAsync(mcp.refreshBrokerAvailability(TaskContext(), false));
    EXPECT_EQ(mcp.brokerRequestCount(), 0) << "no broker configured";

    const ConnectorOAuthBrokerProvider zoom = MCPConnectionFixture::brokerProvider(u"zoom"_s, u"zoom-client"_s);
    const ConnectorOAuthBrokerProvider hubspot = MCPConnectionFixture::brokerProvider(u"hubspot"_s, u"hub-client"_s);
    // Unsorted, with hubspot twice and a slack offer whose id the catalog already holds, so the
    // list checked below shows sorting, the first of a repeated id winning, and the catalog's
    // slack staying single.
    QList<ConnectorOAuthBrokerProvider> offers { zoom, hubspot,
        MCPConnectionFixture::brokerProvider(u"hubspot"_s, u"second-client"_s),
        ConnectorOAuthBrokerProvider { u"slack"_s, u"c"_s, u"r"_s, u"t"_s } };
    bool failing = false;
    MCPConnectionFixture::setConnectorOAuthBroker(
        mcp, MCPConnectionFixture::broker([&](TaskContext context) -> QCoro::Task<QList<ConnectorOAuthBrokerProvider>> {
            // Keeps the request open long enough for the second screen to ask while it is running.
            co_await clock.sleep(context, 100ms);
            if (failing)
                throw Error(u"broker unreachable"_s);
            // A copy: co_return would move out of the captured list.
            co_return QList(offers);
        }));
    // Two screens asking at once share one request.
    tasks.spawn([&](TaskContext context) { return mcp.refreshBrokerAvailability(context, false); });
    tasks.spawn([&](TaskContext context) { return mcp.refreshBrokerAvailability(context, false); });
    step();
    step(100ms);
    EXPECT_EQ(mcp.brokerRequestCount(), 1);
    QStringList ids;
    for (const MCPServerDescriptor &server : mcp.servers())
        ids << server.id;
    // Sorted, before the custom server; only valid offers, the first of an id.
    EXPECT_EQ(ids, (QStringList { u"notion"_s, u"slack"_s, u"hubspot"_s, u"zoom"_s, u"custom-wiki"_s }));
    // The first hubspot offer won: its client id is here, not second-client.
    EXPECT_EQ(mcp.servers().at(2).fixedPublicClientID, u"hub-client"_s);
    EXPECT_EQ(mcp.servers().at(2).oauthBrokerProviderID, u"hubspot"_s);
    EXPECT_EQ(mcp.servers().at(3).name, u"Zoom"_s);

    const auto refresh = [&](bool force) {
        tasks.spawn([&, force](TaskContext context) { return mcp.refreshBrokerAvailability(context, force); });
        step();
        step(100ms);
    };
    // The answer is now 299 seconds old, just inside the five minutes. The 100 ms in refresh pass
    // only after the question has been put, so they do not tip it over.
    clock.advance(299s);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 1) << "a recent answer is reused";
    refresh(true);
    EXPECT_EQ(mcp.brokerRequestCount(), 2);
    // The last answer is fresh, so its age alone would not lead to a new request; only the changed
    // account revision does.
    MCPConnectionFixture::setAccountContextRevision(mcp, mcp.accountContextRevision() + 1);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 3) << "another account asks again";

    // The broker lambda holds this list by reference, so the next answer contains zoom alone.
    // Hubspot then leaves the servers: an answer replaces the earlier offers and is not merged
    // into them.
    offers = { zoom };
    clock.advance(301s);
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 4);
    ids.clear();
    for (const MCPServerDescriptor &server : mcp.servers())
        ids << server.id;
    EXPECT_EQ(ids, (QStringList { u"notion"_s, u"slack"_s, u"zoom"_s, u"custom-wiki"_s }));

    failing = true;
    clock.advance(301s);
    refresh(false);
    EXPECT_EQ(mcp.servers().size(), 4) << "a failed request changes nothing";
    EXPECT_EQ(mcp.brokerRequestCount(), 5);
    // The clock is not advanced in between, so a failed request does not start a new five minute
    // wait.
    failing = false;
    refresh(false);
    EXPECT_EQ(mcp.brokerRequestCount(), 6) << "a failed request is asked again at once";

    // The offers belonged to the account context they were asked under: its full change (here
    // for want of a generation) drops them in the same step.
    ASSERT_EQ(mcp.servers().size(), 4);
    const quint64 revision = mcp.accountContextRevision();
    MCPConnectionFixture::setTokenGeneration(mcp, std::nullopt);
    mcp.handleAccountContextChanged();
    ASSERT_EQ(mcp.accountContextRevision(), revision + 1);
    EXPECT_TRUE(mcp.brokerProviderConfigurations->isEmpty());
    // The three left are the catalog's own, as zoom was the only offer.
    EXPECT_EQ(mcp.servers().size(), 3);
}

} // namespace VELMORA_UNITY_ID

// A relaunch of a signed-in user in the shell's own order, on the real Secret Service: the
// connector manager as the launch makes it, the store, then the launch's restore. The connected
// app of the last run is still authorized afterwards and reconnects without a new sign-in, at a
// real authorization server and MCP resource (oidc-provider and the SDK's server, over TLS).
#include "App/AppShell.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPGenerationLedgers.h"

#include "support/ExclusiveKeyring.h"
#include "support/InMemorySettings.h"
#include "support/LoopbackTlsServer.h"
#include "support/NodePeer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Wraps an object that is owned elsewhere in a shared_ptr whose deleter does nothing, so dropping
// the last copy leaves the object alone. The instance must outlive every copy of the pointer; here
// it is used for the process-wide ledgers.
template<typename T> std::shared_ptr<T> unowned(T &instance)
{
    return std::shared_ptr<T>(&instance, [](T *) {});
}

// The expiry of 2'000'000'000 seconds falls in May 2033. The user ID has to equal the one in the
// account scope used by the test, since the connected app's tokens are kept under that scope.
KestromSession ada()
{
    KestromSession session;
    session.accessToken = u"at-1"_s;
    session.refreshToken = u"rt-1"_s;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    session.email = u"ada@example.com"_s;
    session.userID = u"ada"_s;
    return session;
}

// Holds what both runs of the app share: the keyring, the TLS identity, the peer process and the
// browser. The connectors and the store are rebuilt by each launch, so only the keyring and
// process-wide state can carry a sign-in over.
class LaunchSignIns : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_TAKE_EXCLUSIVE_KEYRING(held);
        VELMORA_REQUIRE_NODE_PEERS();
        QString error;
        identity = makeSelfSignedIdentity(folder.path(), u"localhost"_s, &error);
        ASSERT_TRUE(identity) << error.toStdString();
        // The default TLS configuration belongs to the whole process, so the old one is saved
        // before the self-signed certificate is added and put back in TearDown.
        previous = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(identity->certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        // TearDown runs even when SetUp stops at a failed assertion. Without this flag it could
        // then install an empty configuration that was never read from the process.
        trusted = true;
        // The peer announces two ports once it listens. From a line such as "peer ready 40001
        // 40002" the second capture, 40002, becomes the port of the MCP endpoint below.
        ASSERT_TRUE(peer.start(u"authorization-server.mjs"_s,
            { u"--cert"_s, QDir(folder.path()).filePath(u"certificate.pem"_s), u"--key"_s,
                QDir(folder.path()).filePath(u"key.pem"_s) },
            uR"(^peer ready (\d+) (\d+)$)"_s))
            << qPrintable(peer.error());
        notes.id = u"notes"_s;
        notes.name = u"Notes"_s;
        notes.endpoint = QUrl(u"https://127.0.0.1:"_s + peer.readyMatch().captured(2) + u"/mcp"_s);
        notes.fixedLoopbackPort = RedirectBrowser::freePort();
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << qPrintable(peer.output()) << "\n";
        // The store goes first because it was given a raw pointer to the connector manager.
        store.reset();
        connectors.reset();
        if (trusted)
            QSslConfiguration::setDefaultConfiguration(previous);
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    // A new process: nothing cached, and the account session's row not read yet.
    void newProcess()
    {
        store.reset();
        connectors.reset();
        Config::credentialCache().setKestromSession(std::nullopt);
        Config::kestromSessionPersistence(*held.keychain)->setStorageAvailable(false);
    }

    // The shell's launch over the keyring, up to the end of its restore.
    void launch()
    {
        // Clearing first means that whatever the restore finds was read back from the keyring and
        // not left in memory.
        newProcess();
        connectors = AppShell::makeConnectors(held.keychain);
        MCPConnectionFixture::setCatalog(*connectors, { notes });
        AppStateDependencies dependencies = withInMemorySettings();
        // Settings stay in memory, while credentials come from the same keyring the connectors
        // were made with.
        dependencies.credentialStore = held.keychain;
        store = std::make_unique<AppState>(std::move(dependencies));
        store->assistantSettings().setMCP(connectors.get());
        runAsync(AppShell::restoreSignIns(*store, *connectors));
    }

    ExclusiveKeyring held;
    QTemporaryDir folder;
    std::optional<TlsIdentity> identity;
    QSslConfiguration previous;
    bool trusted = false;
    NodePeer peer;
    RedirectBrowser browser;
    MCPServerDescriptor notes;
    std::unique_ptr<MCPConnectionManager> connectors;
    std::unique_ptr<AppState> store;
};

TEST_F(LaunchSignIns, aSignedInRelaunchKeepsTheConnectedAppsSignInAndReconnectsWithIt)
{
    // The last run: the account signed in, and the app connected through the browser under it.
    newProcess();
    ASSERT_TRUE(Config::setKestromSession(ada(), *held.keychain));
    std::optional<quint64> generation;
    {
        // The scope, token store and shared ledgers match what the relaunch will look at, so the
        // token generation read here can be compared with the later one.
        const auto earlier = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
            .connectsLive = true,
            .tokenStore = held.keychain,
            .tokenGenerationLedger = unowned(MCPTokenGenerationLedger::shared()),
            .providerGenerationLedger = unowned(MCPProviderGenerationLedger::shared()),
            .signInOpener = browser.opener() });
        MCPConnectionFixture::setCatalog(*earlier, { notes });
        runAsync(earlier->connectServer(TaskContext(), notes, earlier->captureLifecycleActionLease(notes)),
            std::chrono::seconds(60));
        ASSERT_TRUE(earlier->state(notes.id).isConnected()) << qPrintable(earlier->state(notes.id).failureText());
        // Copied out before the block ends, because the earlier manager is destroyed there as it
        // would be when its process exits.
        generation = earlier->tokenGeneration();
        ASSERT_TRUE(generation);
    }
    ASSERT_EQ(browser.opened().size(), 1);

    launch();
    EXPECT_EQ(connectors->tokenAccountScope(), MCPTokenAccountScope::account(u"ada"_s));
    EXPECT_EQ(connectors->tokenGeneration(), generation) << "the account's credentials were retired";
    // The set of authorized servers may fill after the restore has returned, so it is awaited and
    // not read once.
    ASSERT_TRUE(waitUntil([&] { return connectors->authorizedServerIDs->contains(notes.id); }))
        << "the saved sign-in was not restored";
    runAsync(connectors->connectServer(TaskContext(), notes, connectors->captureLifecycleActionLease(notes)),
        std::chrono::seconds(60));
    EXPECT_TRUE(connectors->state(notes.id).isConnected()) << qPrintable(connectors->state(notes.id).failureText());
    // The count is still the one from the first run, so the reconnect used the saved tokens and
    // opened no page.
    EXPECT_EQ(browser.opened().size(), 1) << "no second sign-in";
}

} // namespace

} // namespace VELMORA_UNITY_ID

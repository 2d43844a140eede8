// The launch's restore of stored credentials on the real keyring of the test command: locked at
// launch, unlocked later by the desktop.
#include "App/CredentialRestore.h"
#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "MCP/MCPClientConstruction.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPGenerationLedgers.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Platform/Keychain/KeyringLockWatch.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/ExclusiveKeyring.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

KestromSession account(const QString &userID)
{
    KestromSession session;
    session.accessToken = u"at-"_s + userID;
    session.refreshToken = u"rt-"_s + userID;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    session.email = userID + u"@example.com"_s;
    session.userID = userID;
    return session;
}

// What an earlier run kept in the keyring: maybe an account session, a Google grant of that
// account, a connector's sign-in and a Microsoft 365 grant whose services are still in their older
// keychain row. The relaunch builds the store and the connector manager over the same rows, as
// the shell does, while the keyring is locked.
class CredentialRestoreOnALockedKeyring : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_TAKE_EXCLUSIVE_KEYRING(held);
        password = qgetenv("VELMORA_TEST_KEYRING_PASSWORD");
        if (password.isNull()) {
            if (secretServiceRequired())
                FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring in this test";
            GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
        }
        forgetCaches();
    }
    void TearDown() override
    {
        restore.reset();
        store.reset();
        connectors.reset();
        forgetCaches();
        if (bus.collectionLocked())
            EXPECT_TRUE(bus.unlockDefaultCollection(password)) << "the keyring stays locked: later tests fail";
    }
    static void forgetCaches()
    {
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    void storeEarlierRun(const std::optional<KestromSession> &session)
    {
        KeychainStore &keychain = *held.keychain;
        if (session)
            ASSERT_TRUE(Config::setKestromSession(*session, keychain, persistence));
        const std::optional<QString> owner = session ? session->accountScopeID() : std::nullopt;
        ASSERT_TRUE(Config::setFreshGoogleGrant(
            GoogleTokens { u"google-at"_s, u"google-rt"_s, QDateTime::currentDateTimeUtc().addSecs(3600) }, owner,
            QSet<QString> { u"calendar"_s }, 8, keychain,
            Config::credentialCache().revisions().googleLifecycleRevision));

        const MCPTokenAccountScope scope = MCPTokenAccountScope::current(session);
        const auto activation = ledgers.tokens->activate(scope);
        ASSERT_TRUE(activation && activation->generation);
        const std::optional<quint64> provider = ledgers.providers->generation(
            *scope.storageNamespace(), MCPClientConstruction::tokenStorageID(u"notion"_s));
        ASSERT_TRUE(provider);
        const std::optional<QString> row
            = MCPKeychainTokenStorage::accountKey(u"notion"_s, scope, *activation->generation, *provider);
        ASSERT_TRUE(row);
        const std::optional<QByteArray> token
            = MCPOAuthToken { .value = u"notion-at"_s, .tokenType = u"Bearer"_s }.encoded();
        ASSERT_TRUE(token && keychain.set(*token, *row));

        // Nobody signed in here before the signed-out case's run: its unowned grant may be used.
        defaults.removeObject(Config::Keys::lastSignedInEmail);
        defaults.removeObject(u"microsoft.grantedServices"_s);
        defaults.setInteger(u"microsoft.scopeVersion"_s, 1);
        ASSERT_TRUE(keychain.set(R"(["files"])", u"microsoft.grantedServices"_s));
        forgetCaches();
    }

    // The shell's launch order: the manager, the store, then the restore. `scannedWhileLocked`:
    // the manager took the account up before the restore read the session, and so read its rows
    // while the keyring was locked.
    void launch(bool scannedWhileLocked)
    {
        const auto rows = std::make_shared<SystemKeychain>(held.keychain->bundleIdentifier());
        MCPConnectionManager::Dependencies manager;
        manager.tokenStore = rows;
        manager.tokenGenerationLedger = ledgers.tokens;
        manager.providerGenerationLedger = ledgers.providers;
        manager.accountSessionPersistence = persistence;
        manager.defaults = UserDefaults::inMemory();
        connectors = std::make_unique<MCPConnectionManager>(std::move(manager));
        if (scannedWhileLocked)
            connectors->handleAccountContextChanged();
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.credentialStore = rows;
        dependencies.kestromSessionPersistence = persistence;
        store = std::make_unique<AppState>(std::move(dependencies));
        store->assistantSettings().setMCP(connectors.get());
        restore = std::make_unique<CredentialRestore>(*store, *connectors, watch);
        restore->start();
    }

    bool signedIn() const { return store->contextState().kestromConnected.value(); }
    bool googleConnected() const { return store->googleWorkspace().connected().value(); }
    bool notionSignedIn() const { return connectors->authorizedServerIDs->contains(u"notion"_s); }
    bool microsoftServicesBack() const
    {
        return store->microsoftGrant().grantedServices().contains(MicrosoftService::files);
    }

    ExclusiveKeyring held;
    SecretServiceBus bus;
    QByteArray password;
    TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    std::shared_ptr<KestromSessionPersistence> persistence
        = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    struct
    {
        std::shared_ptr<MCPTokenGenerationLedger> tokens = std::make_shared<MCPTokenGenerationLedger>(std::nullopt);
        std::shared_ptr<MCPProviderGenerationLedger> providers
            = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);
    } ledgers;
    KeyringLockWatch watch { QDBusConnection::sessionBus() };
    std::unique_ptr<MCPConnectionManager> connectors;
    std::unique_ptr<AppState> store;
    std::unique_ptr<CredentialRestore> restore;
};

TEST_F(CredentialRestoreOnALockedKeyring, everyRestoreRunsAgainWhenTheDesktopUnlocksTheKeyring)
{
    struct Case
    {
        const char *name;
        std::optional<KestromSession> session;
        bool scannedWhileLocked;
    };
    const Case cases[] = {
        { "signed in", account(u"u-1"_s), false },
        { "signed out, this device's rows already scanned while locked", std::nullopt, true },
    };
    ASSERT_TRUE(watch.isWatching()) << "the session bus took the watch";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeEarlierRun(c.session);
        ASSERT_TRUE(bus.lockDefaultCollection());
        launch(c.scannedWhileLocked);
        ASSERT_TRUE(waitUntil([&] { return store->contextState().lastError.value().has_value(); }));
        EXPECT_EQ(store->contextState().lastError.value(), appstate::LaunchRestore::credentialsUnavailableText());
        if (c.scannedWhileLocked) {
            // The connector row it could not read says what the account says.
            EXPECT_TRUE(waitUntil([&] {
                return connectors->state(u"notion"_s).kind() == MCPConnectionManager::ConnectionState::Kind::failed;
            }));
            EXPECT_EQ(
                connectors->state(u"notion"_s).failureText(), appstate::LaunchRestore::credentialsUnavailableText());
        }
        EXPECT_FALSE(signedIn());
        EXPECT_FALSE(googleConnected());
        EXPECT_FALSE(notionSignedIn());
        EXPECT_FALSE(microsoftServicesBack());

        // The desktop unlocks it, as a login or the keyring's own prompt would.
        ASSERT_TRUE(bus.unlockDefaultCollection(password));
        EXPECT_TRUE(waitUntil([&] { return store->launchRestore().loaded(); })) << "read again without a relaunch";
        EXPECT_TRUE(waitUntil([&] { return notionSignedIn(); })) << "the connector's row comes back";
        EXPECT_TRUE(waitUntil([&] { return microsoftServicesBack(); })) << "Microsoft 365's services come back";
        EXPECT_EQ(signedIn(), c.session.has_value());
        EXPECT_TRUE(googleConnected());
        EXPECT_FALSE(store->contextState().lastError.value()) << "the unlock text goes";
        EXPECT_NE(connectors->state(u"linear"_s).kind(), MCPConnectionManager::ConnectionState::Kind::failed)
            << "a row read again is no longer shown as unreadable";

        restore.reset();
        store.reset();
        connectors.reset();
        forgetCaches();
        if (const std::optional<QStringList> keys = held.keychain->accounts(QString()))
            for (const QString &key : *keys)
                held.keychain->remove(key);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

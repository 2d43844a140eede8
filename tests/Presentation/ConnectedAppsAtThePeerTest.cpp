// The Google Workspace row of the settings page driven as a user does, against a real authorization
// server and the real Secret Service: connect in the browser, a relaunch, a disconnect.
#include "AppState/GoogleSignInAtThePeer.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/GoogleWorkspaceTestSupport.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "support/ExclusiveKeyring.h"

#include <QCoreApplication>

#include <iostream>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace velmora::ConnectedAppsRules;
using namespace Qt::StringLiterals;

namespace {

class GoogleFromTheSettings : public GoogleWorkspaceFixture
{
protected:
    void SetUp() override
    {
        VELMORA_TAKE_EXCLUSIVE_KEYRING(held);
        VELMORA_REQUIRE_NODE_PEERS();
        const QString peerError = google.start();
        ASSERT_TRUE(peerError.isEmpty()) << qPrintable(peerError);
        ASSERT_TRUE(Config::setKestromSession(account(u"u-1"_s), *held.keychain, persistence));
        relaunch();
    }
    // The page and the store (with its sign-in's receiver) go before the browser.
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << qPrintable(google.peer.output()) << "\n";
        facade.reset();
        state.reset();
    }
    // A new launch: nothing cached, the keyring opened anew, the stored state restored as the app's
    // shell starts it, and the settings page built over the new store.
    void relaunch()
    {
        facade.reset();
        state.reset();
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        AppStateDependencies dependencies = googleDependencies();
        dependencies.credentialStore = std::make_shared<SystemKeychain>(held.keychain->bundleIdentifier());
        dependencies.kestromSessionPersistence = persistence;
        dependencies.googleGrantRevoker = {}; // the store's own, at the peer's /revoke
        google.wire(dependencies, clock);
        rebuildStore(std::move(dependencies));
        facade = std::make_unique<ConnectedAppsSettingsFacade>(*state);
        state->launchRestore().startLoad();
        ASSERT_TRUE(waitUntil([&] { return state->launchRestore().loaded(); }));
    }
    GoogleRow row() const
    {
        QCoreApplication::processEvents();
        return facade->googleRow();
    }
    bool rowConnected() const { return row().action == SuiteAction::disconnect; }

    ExclusiveKeyring held;
    GoogleSignInAtThePeer google;
    std::unique_ptr<ConnectedAppsSettingsFacade> facade;
};

TEST_F(GoogleFromTheSettings, connectsInTheBrowserStaysConnectedAcrossARelaunchAndDisconnectRevokesAtGoogle)
{
    ASSERT_EQ(row().action, SuiteAction::connect);
    ASSERT_TRUE(row().connect.enabled) << qPrintable(row().connect.help);
    facade->connectGoogle();
    ASSERT_TRUE(waitUntil([&] { return row().action == SuiteAction::connecting; }));
    ASSERT_TRUE(waitUntil([&] { return row().action != SuiteAction::connecting; }, std::chrono::seconds(30)));
    ASSERT_TRUE(rowConnected()) << qPrintable(row().statusText);
    EXPECT_EQ(row().title, u"Google Workspace connected"_s);
    EXPECT_EQ(row().statusLine, GoogleStatusLine::none);
    EXPECT_TRUE(row().disconnect.enabled);
    EXPECT_EQ(google.browser.opened().size(), 1);
    const std::optional<Config::GoogleGrantSnapshot> grant = Config::googleGrantSnapshot();
    ASSERT_TRUE(grant && grant->tokens.refreshToken);
    EXPECT_EQ(grant->ownerAccountID, u"u-1"_s);
    EXPECT_TRUE(held.keychain->read(u"google.grant.v1"_s).isFound());
    const GoogleRow connected = row();

    relaunch();
    EXPECT_TRUE(rowConnected()) << "restored from the keyring";
    EXPECT_EQ(row(), connected);
    EXPECT_EQ(google.browser.opened().size(), 1) << "no new sign-in";

    facade->disconnectGoogle();
    EXPECT_EQ(row().action, SuiteAction::connect);
    EXPECT_EQ(row().title, u"Google Workspace"_s);
    ASSERT_TRUE(
        waitUntil([&] { return google.revocations(*grant->tokens.refreshToken) > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(google.peer.output().count(u"revoked "_s), 1);
    // The row stays as a marker that the grant was cleared, so that no late write brings it back.
    const KeychainReadResult cleared = held.keychain->read(u"google.grant.v1"_s);
    EXPECT_FALSE(cleared.isFailed());
    EXPECT_FALSE(cleared.data.contains(grant->tokens.refreshToken->toUtf8())) << "no token is left in the keyring";
    EXPECT_FALSE(cleared.data.contains(grant->tokens.accessToken.toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return held.keychain->read(u"google.revocations.v1"_s).isNotFound(); }));

    relaunch();
    EXPECT_EQ(row().action, SuiteAction::connect) << "a disconnect holds across a launch";
    EXPECT_FALSE(Config::googleGrantSnapshot());
}

} // namespace

} // namespace VELMORA_UNITY_ID

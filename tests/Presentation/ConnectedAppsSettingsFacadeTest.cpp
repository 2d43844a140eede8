/*
 * Presses the buttons and checkboxes of the settings facade over a real AppState and checks both
 * the row it then shows and what the store or its settings hold. A press goes through the facade
 * to the store, and the store's change comes back to the row by way of the event loop, so the
 * tests turn the loop or wait before they read. Sign-ins stop at a captured URL, and refused
 * refreshes come from a loopback server. The credential cache is shared by the whole process, so
 * tests that put a session or grant into it through Config clear it again.
 */
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "FacadeTestFixture.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MemoryServerController.h"
#include "Models/MCP/MCPValue.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"
#include "support/SavedCallFixture.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QCoreApplication>

#include <functional>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::ConnectedAppsRules;
using namespace Qt::StringLiterals;

namespace {

using ConnectedAppsSettingsFacadeTest = test::FacadeTest<ConnectedAppsSettingsFacade>;

// Signs an account in for the memory server's owner check, and out again at the end.
struct SignedInForMemory
{
    // Writes the session straight into the shared cache, with no keychain and no sign-in. A facade
    // that already exists has to be reseeded afterwards to take notice, as the tests below do.
    SignedInForMemory()
    {
        KestromSession session;
        session.accessToken = u"at-1"_s;
        session.email = u"ana@example.com"_s;
        session.userID = u"u-1"_s;
        // A fixed expiry far ahead, so the session does not depend on when the test runs.
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        Config::credentialCache().setKestromSession(session);
    }
    // Runs on an early return from a failed ASSERT too. Without it the cached session would sign
    // in the tests that follow in the same process.
    ~SignedInForMemory() { Config::credentialCache().setKestromSession(std::nullopt); }
};

// The fixture's store has no client for either suite, so both Connect buttons are off with the
// build as the reason. The selections are still seeded: all offered services for Google, and two
// for Microsoft.
TEST_F(ConnectedAppsSettingsFacadeTest, theDefaultBuildOffersNeitherSuiteButKeepsTheSelections)
{
    const GoogleRow google = facade.googleRow();
    EXPECT_EQ(google.title, u"Google Workspace"_s);
    EXPECT_EQ(google.action, SuiteAction::connect);
    EXPECT_EQ(google.connect, (Control { false, u"Google Workspace isn't available in this build"_s }));
    EXPECT_EQ(google.statusLine, GoogleStatusLine::unavailable);
    EXPECT_FALSE(google.statusText.isEmpty());
    for (const ServiceChoice &choice : google.services)
        EXPECT_TRUE(choice.on) << "a first run asks for every offered service: " << choice.rawValue.toStdString();

    const MicrosoftRow microsoft = facade.microsoftRow();
    EXPECT_EQ(microsoft.blocker, u"Microsoft 365 isn't available in this build"_s);
    EXPECT_FALSE(microsoft.connect.enabled);
    QStringList on;
    for (const MicrosoftServiceCell &cell : microsoft.services)
        if (cell.on)
            on.append(cell.rawValue);
    // Mail and calendar are offered too but start switched off, so a first sign-in does not ask
    // for them.
    EXPECT_EQ(on, (QStringList { u"files"_s, u"oneNote"_s })) << "only what a user may consent to alone";
}

// A checkbox change stores the complete selection and not the single change. The stored list is in
// alphabetical order, unlike the row, which puts forms last; turning docs off leaves calendar,
// forms, sheets, slides.
TEST_F(ConnectedAppsSettingsFacadeTest, everyCheckboxWritesTheWholeSortedSelection)
{
    QSignalSpy googleChanged(&facade, &ConnectedAppsSettingsFacade::googleRowChanged);
    facade.setGoogleServiceEnabled(u"docs"_s, false);
    EXPECT_EQ(store.userDefaults().stringList(u"google.enabledServices"_s),
        (QStringList { u"calendar"_s, u"forms"_s, u"sheets"_s, u"slides"_s }));
    // One change gives one signal; a second would make the page draw the row twice.
    EXPECT_EQ(googleChanged.count(), 1);
    // Takes away the four that are left, one at a time, to reach the empty selection. It must be
    // stored as such and not replaced by the defaults, and the row then shows its warning.
    for (const QString &raw : { u"calendar"_s, u"forms"_s, u"sheets"_s, u"slides"_s })
        facade.setGoogleServiceEnabled(raw, false);
    EXPECT_EQ(store.userDefaults().stringList(u"google.enabledServices"_s), QStringList {});
    EXPECT_TRUE(facade.googleRow().selectionWarning);
    facade.setGoogleServiceEnabled(u"not-a-service"_s, true);
    EXPECT_EQ(store.userDefaults().stringList(u"google.enabledServices"_s), QStringList {}) << "unknown raw ignored";

    // Starts from the default of files and OneNote: adding mail and removing files leaves mail and
    // oneNote, again sorted.
    facade.setMicrosoftServiceEnabled(u"mail"_s, true);
    facade.setMicrosoftServiceEnabled(u"files"_s, false);
    EXPECT_EQ(
        store.userDefaults().stringList(u"microsoft.enabledServices"_s), (QStringList { u"mail"_s, u"oneNote"_s }));
    facade.setMicrosoftServiceEnabled(u"mail"_s, false);
    facade.setMicrosoftServiceEnabled(u"oneNote"_s, false);
    EXPECT_EQ(store.userDefaults().stringList(u"microsoft.enabledServices"_s), QStringList {});

    // A page built again reads the stored selections, not the defaults.
    store.userDefaults().setStringList(u"google.enabledServices"_s, { u"sheets"_s });
    // The list was written to the settings behind the facade's back, so the facade has to be told
    // to read it again.
    facade.reseed();
    QStringList googleOn;
    for (const ServiceChoice &choice : facade.googleRow().services)
        if (choice.on)
            googleOn.append(choice.rawValue);
    EXPECT_EQ(googleOn, QStringList { u"sheets"_s });
    // Microsoft's stored list is empty, which is a choice and not a missing value. If reseeding
    // took it for missing, files and OneNote would be back on.
    for (const MicrosoftServiceCell &cell : facade.microsoftRow().services)
        EXPECT_FALSE(cell.on) << cell.rawValue.toStdString();
}

TEST_F(ConnectedAppsSettingsFacadeTest, showsThePublicAddressAndDisconnectsGoogleThroughTheStore)
{
    EXPECT_EQ(facade.publicMCPURL(), Config::publicMCPURL(Config::backendBaseURL()));
    EXPECT_TRUE(facade.publicMCPURL().startsWith(u"https://"_s));
    EXPECT_TRUE(facade.publicMCPURL().endsWith(u"/mcp"_s));
    // Guards the join of base address and path: a base that ends in a slash must not produce two.
    EXPECT_FALSE(facade.publicMCPURL().endsWith(u"//mcp"_s));

    // The seam marks the store as connected without a sign-in, and the turn of the event loop lets
    // the change reach the row.
    appstate::StoreTestSeam::setGoogleConnected(store, true);
    turn();
    EXPECT_EQ(facade.googleRow().action, SuiteAction::disconnect);
    EXPECT_EQ(facade.googleRow().title, u"Google Workspace connected"_s);
    EXPECT_TRUE(facade.googleRow().disconnect.enabled);
    // Two things hold at once here: the grant can be disconnected although the build could not
    // make a new one. Tying Disconnect to the client would leave the user with a grant that cannot
    // be removed.
    EXPECT_EQ(facade.googleRow().statusLine, GoogleStatusLine::unavailable) << "the build still lacks its client";

    // The store is checked as well as the row, so a facade that merely redrew itself would not
    // pass.
    facade.disconnectGoogle();
    turn();
    EXPECT_FALSE(store.googleWorkspace().connected().value());
    EXPECT_EQ(facade.googleRow().action, SuiteAction::connect);
}

// Without a manager the list is empty and the page is told that none is attached, which lets it
// tell that from a manager with no servers.
TEST_F(ConnectedAppsSettingsFacadeTest, listsTheConnectorManagersServersWithTheirStates)
{
    EXPECT_TRUE(facade.workApps().isEmpty());
    EXPECT_FALSE(facade.workAppsManagerAttached());

    // The manager lives in this test and the store is given just its address. It is detached at
    // the end, before it is destroyed, so that the store is not left with a dangling pointer.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    // The second server has neither a name nor a state, which covers both fallbacks: its id serves
    // as the title, and its state reads "Not connected".
    MCPConnectionFixture::setCatalog(manager,
        { { .id = u"linear"_s, .name = u"Linear"_s, .symbol = u"checklist"_s, .isCustom = false },
            { .id = u"acme"_s, .isCustom = true } });
    MCPConnectionFixture::setState(manager, u"linear"_s, MCPConnectionManager::ConnectionState::connected(0));
    store.assistantSettings().setMCP(&manager);
    // Attaching a manager directly to the settings needs a reseed before the list is read.
    facade.reseed();
    const QList<WorkApp> apps = facade.workApps();
    ASSERT_EQ(apps.size(), 2);
    EXPECT_TRUE(facade.workAppsManagerAttached());
    EXPECT_EQ(workAppTitle(apps.at(0)), u"Linear"_s);
    EXPECT_EQ(workAppStateText(apps.at(0).state), u"Connected"_s);
    EXPECT_EQ(workAppTitle(apps.at(1)), u"acme"_s) << "a nameless server shows its id";
    EXPECT_EQ(workAppStateText(apps.at(1).state), u"Not connected"_s);
    EXPECT_TRUE(apps.at(1).isCustom);
    store.assistantSettings().setMCP(nullptr);
}

// Follows one server through its life: refused without an account, started, its configuration
// copied, stopped, stopped in the middle of a start, and stopped from outside the page. Each part
// relies on the server state that the one before it left behind.
TEST_F(ConnectedAppsSettingsFacadeTest, memoryServerNeedsAnAccountAndStartsWithoutHoldingTheWindow)
{
    EXPECT_FALSE(facade.memoryServerRow().toggle.enabled);
    EXPECT_EQ(facade.memoryServerRow().toggle.help, u"Sign in to an account before sharing its meeting memory."_s);
    // The switch is disabled, but the call is made all the same: the facade has to refuse by
    // itself and not rely on the page to hold the press back.
    facade.setMemoryServerEnabled(true);
    turn();
    EXPECT_FALSE(store.memoryServer().isRunning());

    // Stays in scope to the end of the test, so the account is present for each of the later
    // starts.
    const SignedInForMemory signedIn;
    facade.reseed();
    ASSERT_TRUE(facade.memoryServerRow().toggle.enabled);
    // No event loop turn lies between the flip and the next check. "Starting…" must therefore be
    // set within the call itself, and a start that blocked would show "Serving" or hold up the
    // window.
    facade.setMemoryServerEnabled(true);
    EXPECT_EQ(facade.memoryServerRow().statusText, u"Starting…"_s) << "the flip returns at once";
    EXPECT_TRUE(facade.memoryServerRow().switchOn);
    ASSERT_TRUE(test::waitUntil([&] { return store.memoryServer().isRunning(); }));
    // The controller can be running before the row has heard of it, so the loop is turned once
    // more before the row is read.
    turn();
    const MemoryServerRow serving = facade.memoryServerRow();
    EXPECT_TRUE(serving.error.isEmpty());
    // Must hold before the next line dereferences the port. The number is read from the controller
    // because it is not known beforehand.
    ASSERT_TRUE(store.memoryServer().currentPort());
    EXPECT_EQ(serving.statusText, u"Serving on 127.0.0.1:%1"_s.arg(*store.memoryServer().currentPort()));
    EXPECT_EQ(serving.symbol, u"brain.head.profile"_s);
    EXPECT_TRUE(serving.showClientConfig);
    ASSERT_TRUE(facade.memoryServerClientConfig());

    // The "Copied" title is remembered by the facade. It survives a reseed, since the two sections
    // are rebuilt independently, and goes when the memory section is reset or the server is
    // switched off.
    facade.noteMemoryServerConfigCopied();
    EXPECT_EQ(facade.memoryServerRow().copyTitle, u"Copied"_s);
    facade.reseed();
    EXPECT_EQ(facade.memoryServerRow().copyTitle, u"Copied"_s) << "rebuilding the Connected Apps page leaves it";
    facade.resetMemoryServerSection();
    EXPECT_EQ(facade.memoryServerRow().copyTitle, u"Copy for Claude Desktop"_s) << "a new section starts afresh";
    EXPECT_TRUE(store.memoryServer().isRunning()) << "while the server keeps running";
    // Set again on purpose, as the reset has just cleared it; otherwise the check after switching
    // off would pass without proving anything.
    facade.noteMemoryServerConfigCopied();
    facade.setMemoryServerEnabled(false);
    turn();
    EXPECT_FALSE(store.memoryServer().isRunning());
    EXPECT_EQ(facade.memoryServerRow().statusText, u"Off"_s);
    EXPECT_FALSE(facade.memoryServerRow().showClientConfig);
    EXPECT_EQ(facade.memoryServerRow().copyTitle, u"Copy for Claude Desktop"_s);
    // No configuration is handed out while nothing serves, since a client set up with it would
    // find no server.
    EXPECT_FALSE(facade.memoryServerClientConfig());

    // Off again before the start finished: the start is dropped and nothing serves.
    facade.setMemoryServerEnabled(true);
    // Follows the start with no turn of the loop in between, so the start is still pending when it
    // is withdrawn.
    facade.setMemoryServerEnabled(false);
    turn();
    // Here the wait is expected to run out. A single check could pass just because a late start
    // had not finished yet, so the server is watched for 300 ms.
    EXPECT_FALSE(test::waitUntil([&] { return store.memoryServer().isRunning(); }, std::chrono::milliseconds(300)));
    EXPECT_FALSE(facade.memoryServerRow().switchOn);
    EXPECT_TRUE(facade.memoryServerRow().error.isEmpty()) << "a superseded start reports nothing";

    // A stop from elsewhere (the account changed) reaches the section too.
    facade.setMemoryServerEnabled(true);
    ASSERT_TRUE(test::waitUntil([&] { return store.memoryServer().isRunning(); }));
    turn();
    ASSERT_TRUE(facade.memoryServerRow().switchOn);
    // Goes to the controller directly and not through the facade, so the row can learn of it only
    // from the controller's own notice.
    store.memoryServer().disable();
    turn();
    EXPECT_FALSE(facade.memoryServerRow().switchOn);
    EXPECT_EQ(facade.memoryServerRow().statusText, u"Off"_s);
}

// Signed in, the section's switch serves the account's saved calls: an outside MCP client set up
// with the section's copied configuration (the reference SDK's client through the pinned proxy,
// as a desktop client runs it) reads that account's action items and open questions, and no
// other account's.
TEST_F(ConnectedAppsSettingsFacadeTest, anOutsideClientSetUpFromTheSectionReadsTheSignedInAccountsActionItems)
{
    // This test needs Node and the client packages, as the reading is done by a separate process
    // and not by code in this one.
    VELMORA_REQUIRE_NODE_PEERS();
    const SignedInForMemory signedIn;
    facade.reseed();
    // The first pair of parentheses fetches the provider and the second calls it. The server asks
    // the same provider whose data to serve, so the call saved under this owner is the one that
    // should come back.
    const std::optional<QString> owner = store.memoryServer().currentOwnerProvider()();
    ASSERT_TRUE(owner && owner->startsWith(u"account:"_s));
    // Saves a call that differs between the two owners in its action item alone. The open question
    // is the same in both, so the item titles are what tells the accounts apart.
    const auto saved = [&](const QString &ownerID, const QString &item) {
        SavedSession call = test::savedCall(test::morning, ownerID, u"Launch review"_s);
        call.followUp = SavedFollowUp { .actionItems = { SavedActionItem { .title = item, .owner = u"Ana"_s } } };
        call.openQuestions = QStringList { u"Who signs off the budget?"_s };
        store.savedCalls().sessionStore()->save(call);
    };
    saved(*owner, u"Send the launch deck"_s);
    // The other account's call lies in the same store. Without it the final check would hold even
    // if the server ignored the owner.
    saved(u"account:someone-else"_s, u"Their private item"_s);

    facade.setMemoryServerEnabled(true);
    ASSERT_TRUE(test::waitUntil([&] { return store.memoryServer().isRunning(); }));
    turn();
    const std::optional<QString> config = facade.memoryServerClientConfig();
    ASSERT_TRUE(config);
    // The copied text is written out as it stands and handed to the client as a file, so a mistake
    // in the configuration itself makes the test fail.
    const QString file = home.path() + u"/claude_desktop_config.json"_s;
    test::write(file, config->toUtf8());
    test::NodePeer client;
    // The start waits up to 60 seconds for a line that matches the pattern, and the group in it
    // captures the client's result. Home and the proxy's own directory point into the temporary
    // folder, so the run neither reads nor changes the settings of the person who runs it.
    ASSERT_TRUE(client.start(u"memory-config-client.mjs"_s, { file }, u"^memory-config-client: (.*)$"_s,
        { { u"HOME"_s, home.home() }, { u"MCP_REMOTE_CONFIG_DIR"_s, home.path() + u"/mcp-auth"_s } }, 60000))
        << client.error().toStdString();
    const std::optional<MCPValue> result = MCPValue::parse(client.readyMatch().captured(1).toUtf8());
    ASSERT_TRUE(result) << client.output().toStdString();
    // A missing member falls back to an empty value, so an answer of the wrong shape ends at the
    // ASSERT with its text printed and not in dereferencing an empty optional.
    const std::optional<MCPValue> content = result->member(u"contents"_s).value_or(MCPValue()).at(0);
    ASSERT_TRUE(content) << result->toJson().constData();
    // The resource's text is JSON inside a JSON string, hence the second parse: the outer one
    // gives the text and this one gives the document that holds the records.
    const std::optional<MCPValue> document
        = MCPValue::parse(content->member(u"text"_s).value_or(MCPValue()).toString().value_or(QString()).toUtf8());
    ASSERT_TRUE(document) << content->toJson().constData();
    // The records are turned back into text and searched for phrases, so the test does not depend
    // on how a record is laid out.
    const QString records = QString::fromUtf8(document->member(u"records"_s).value_or(MCPValue()).toJson());
    EXPECT_TRUE(records.contains(u"Send the launch deck"_s)) << records.toStdString();
    EXPECT_TRUE(records.contains(u"Who signs off the budget?"_s));
    EXPECT_FALSE(records.contains(u"Their private item"_s));
    // Stops the server while the signed-in account and the fixture still exist.
    facade.setMemoryServerEnabled(false);
    turn();
}

// A suite's button acts only while its row shows it enabled: a press from a row that was drawn
// before the store moved on, or in a build without the client, leaves the store as it is.
TEST(ConnectedAppsSettingsFacadeButtons, eachSuiteButtonActsOnlyWhileItsRowShowsItEnabled)
{
    using seam = appstate::StoreTestSeam;
    struct Case
    {
        const char *name;
        // The steps of a case run in the order of these members: arrange, let the row draw,
        // afterDrawing, press, and then untouched decides.
        std::function<void(AppState &)> arrange; // before the row is drawn
        std::function<void(AppState &)> afterDrawing;
        std::function<void(ConnectedAppsSettingsFacade &)> press;
        // True if the press changed nothing. It looks at the store and not at the row, as a row
        // could look right while a sign-in had begun.
        std::function<bool(AppState &)> untouched;
    };
    const auto none = [](AppState &) {};
    // No sign-in and no error either: a refused press must not leave a message behind.
    const auto googleIdle = [](AppState &store) {
        return !store.googleWorkspace().connecting().value() && !store.googleWorkspace().connectionError().value();
    };
    const auto microsoftIdle = [](AppState &store) {
        return !store.contextState().microsoftConnecting.value()
            && !store.contextState().microsoftConnectionError.value();
    };
    // Connected and connecting together, as in a reconnect. The row then shows the connecting
    // action, so Disconnect is not on offer although there is a grant to remove.
    const auto signingIn = [](AppState &store) {
        seam::setGoogleConnected(store, true);
        seam::setGoogleConnecting(store, true);
        seam::setMicrosoftConnected(store, true);
        seam::setMicrosoftConnecting(store, true);
    };
    // Used after the drawing, to make the store move ahead of a row that still offers Connect.
    const auto beginSignIns = [](AppState &store) {
        seam::setGoogleConnecting(store, true);
        seam::setMicrosoftConnecting(store, true);
    };
    // The three pairs cover the ways a press can be out of place: the build has no client, the row
    // is older than the store, or the row shows another action. The same press is tried on both
    // suites.
    const Case cases[] = {
        { "Connect Google without the build's client", none, none, &ConnectedAppsSettingsFacade::connectGoogle,
            googleIdle },
        { "Connect Microsoft without the build's client", none, none, &ConnectedAppsSettingsFacade::connectMicrosoft,
            microsoftIdle },
        { "Cancel Google from a row drawn before the sign-in began", none, beginSignIns,
            &ConnectedAppsSettingsFacade::cancelGoogle,
            [](AppState &store) { return store.googleWorkspace().connecting().value(); } },
        { "Cancel Microsoft from a row drawn before the sign-in began", none, beginSignIns,
            &ConnectedAppsSettingsFacade::cancelMicrosoft,
            [](AppState &store) { return store.contextState().microsoftConnecting.value(); } },
        { "Disconnect Google while the row shows a sign-in", signingIn, none,
            &ConnectedAppsSettingsFacade::disconnectGoogle,
            [](AppState &store) { return store.googleWorkspace().connected().value(); } },
        { "Disconnect Microsoft while the row shows a sign-in", signingIn, none,
            &ConnectedAppsSettingsFacade::disconnectMicrosoft,
            [](AppState &store) {
                // Checks the running sign-in as well as the grant, so a disconnect that had merely
                // cancelled the sign-in would be noticed.
                return store.contextState().microsoftConnected.value()
                    && store.contextState().microsoftConnecting.value();
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new home, store and facade for each case, so nothing carries over. They are declared
        // in this order because the facade refers to the store, and destruction runs in reverse.
        test::TempHome home;
        AppState store { AppStateDependencies {} };
        ConnectedAppsSettingsFacade facade { store };
        c.arrange(store);
        // Delivers the arranged state to the facade, which fixes what the row shows at the moment
        // of the press.
        QCoreApplication::processEvents();
        c.afterDrawing(store);
        // No events are processed between afterDrawing and this press. Doing so would bring the
        // row up to date and the stale press could no longer be tested.
        c.press(facade);
        // Gives work that a wrongly accepted press had queued the chance to reach the store before
        // it is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.untouched(store));
    }
}

// A build with a Google client: Connect opens the consent page through the store's sign-in, and
// Cancel ends the wait without an error.
TEST(ConnectedAppsSettingsFacadeGoogle, connectOpensTheConsentPageAndCancelEndsTheWait)
{
    test::TempHome home;
    // Declared before the store so that it outlives it: the opener below writes into this list by
    // reference.
    QList<QUrl> opened;
    AppStateDependencies dependencies;
    dependencies.googleClientIDOverride = u"1234-test.apps.googleusercontent.com"_s;
    dependencies.googleClientSecretOverride = u"GOCSPX-test"_s;
    GoogleAuth::Options options;
    // The consent address is recorded and no browser is started, so the sign-in stays waiting for
    // an answer until the test cancels it.
    options.receiver.opener = [&opened](const QUrl &url) { opened.append(url); };
    options.receiver.activate = [] {};
    options.receiver.backendBaseURL = QString();
    // The test keeps its own share of the object after handing it to the store, which lets it
    // watch the loopback receiver from outside.
    auto auth = std::make_shared<GoogleAuth>(std::move(options));
    dependencies.googleAuth = auth;
    AppState store { std::move(dependencies) };
    ConnectedAppsSettingsFacade facade { store };
    // The saved connection state is loaded first, as in a launch, and the wait that follows lasts
    // until the row offers Connect.
    ASSERT_TRUE(test::runAsync(store.launchRestore().loadPersistedConnectionState()));
    ASSERT_TRUE(test::waitUntil([&] { return facade.googleRow().connect.enabled; }))
        << qPrintable(facade.googleRow().connect.help);

    facade.connectGoogle();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    // Only the path is compared; the query is left out of the check.
    EXPECT_EQ(opened.first().path(), u"/o/oauth2/v2/auth"_s);
    ASSERT_TRUE(test::waitUntil([&] { return facade.googleRow().action == SuiteAction::connecting; }));
    EXPECT_TRUE(facade.googleRow().cancel.enabled);

    facade.cancelGoogle();
    // The row alone does not prove that the wait is over. The receiver has to be gone as well, or
    // it would go on listening for an answer nobody wants.
    ASSERT_TRUE(test::waitUntil([&] { return !auth->activeLoopback(); }));
    ASSERT_TRUE(test::waitUntil([&] { return facade.googleRow().action == SuiteAction::connect; }));
    // Cancelling is the user's own choice, so Google's row returns to Connect with no message.
    // Microsoft's row, in the test below, does report it.
    EXPECT_FALSE(store.googleWorkspace().connectionError().value());
    EXPECT_FALSE(store.googleWorkspace().connected().value());
}

// A build with a Microsoft client: Connect opens the consent page through the store's sign-in,
// Cancel ends the wait and says so under the title; a stored grant shows its services, its approval link when consent
// needs an administrator, and Disconnect forgets it with its account kind.
TEST(ConnectedAppsSettingsFacadeMicrosoft, connectCancelAndDisconnectGoThroughTheStore)
{
    test::TempHome home;
    QList<QUrl> opened;
    AppStateDependencies dependencies;
    dependencies.microsoftClientIDOverride = u"00000000-aaaa-bbbb-cccc-000000000001"_s;
    // Microsoft's sign-in opens its page through this dependency of the store, whereas the Google
    // test sets an opener on its own auth object.
    dependencies.externalURLOpener = [&opened](const QUrl &url) { opened.append(url); };
    AppState store { std::move(dependencies) };
    ConnectedAppsSettingsFacade facade { store };
    // Read straight after construction: the client id is enough for the row to offer Connect, with
    // no launch load before it.
    ASSERT_TRUE(facade.microsoftRow().connect.enabled) << qPrintable(facade.microsoftRow().blocker);
    EXPECT_TRUE(facade.microsoftRow().cancel.enabled);
    EXPECT_TRUE(facade.microsoftRow().disconnect.enabled);

    facade.connectMicrosoft();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); })) << qPrintable(facade.microsoftRow().error);
    EXPECT_EQ(opened.first().path(), u"/common/oauth2/v2.0/authorize"_s);
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::connecting; }));
    facade.cancelMicrosoft();
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::connect; }));
    const QString cancelled = u"Microsoft sign-in was cancelled."_s;
    // The message is checked in the row and in the store, as the row should repeat the store's
    // text and not make up its own.
    EXPECT_EQ(facade.microsoftRow().error, cancelled);
    EXPECT_EQ(store.contextState().microsoftConnectionError.value(), cancelled);
    EXPECT_FALSE(store.contextState().microsoftConnecting.value());
    // Connecting again clears it; the second wait is cancelled alike.
    facade.connectMicrosoft();
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::connecting; }));
    EXPECT_TRUE(facade.microsoftRow().error.isEmpty()) << qPrintable(facade.microsoftRow().error);
    // The connecting state can show before the page is opened. Waiting for the second address
    // makes sure that the second cancel meets a sign-in in the same stage as the first.
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
    facade.cancelMicrosoft();
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::connect; }));
    EXPECT_EQ(facade.microsoftRow().error, cancelled);

    // From here on the test plays a launch with a stored grant: the services, scope version and
    // account kind go into the settings, and the loading call below reads them into the store.
    store.userDefaults().setStringList(u"microsoft.grantedServices"_s, { u"calendar"_s, u"files"_s });
    store.userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
    store.userDefaults().setString(u"microsoft.accountKind"_s, u"workOrSchool"_s);
    store.callContext().loadMicrosoftAccountAtLaunch();
    // The approval link needs this flag together with a work or school account, and the account
    // kind was stored above.
    appstate::StoreTestSeam::setMicrosoftConsentRequired(store, true);
    appstate::StoreTestSeam::setMicrosoftConnected(store, true);
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::disconnect; }));
    // Display labels in the catalogue's order: the stored list names calendar first, but files
    // leads here.
    EXPECT_EQ(facade.microsoftRow().summary, u"OneDrive files, Outlook Calendar"_s);
    EXPECT_TRUE(facade.microsoftRow().adminConsentURL.contains(u"adminconsent"_s))
        << qPrintable(facade.microsoftRow().adminConsentURL);

    facade.disconnectMicrosoft();
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::connect; }));
    // Disconnecting has to forget what was learned about the account too. A kept kind or scope
    // version would be applied to the next account that signs in.
    EXPECT_EQ(store.callContext().microsoftAccountKind().value(), MicrosoftAccountKind::unknown);
    EXPECT_EQ(store.userDefaults().integer(u"microsoft.scopeVersion"_s), 0);
    EXPECT_TRUE(facade.microsoftRow().adminConsentURL.isEmpty());
}

// A grant stored before its services moved to the settings kept them in a keychain row: once the
// launch has moved them, the row shows them without anything else drawing it again.
TEST(ConnectedAppsSettingsFacadeMicrosoft, anOlderGrantsServicesShowOnceTheLaunchHasMovedThem)
{
    test::TempHome home;
    const auto keychain = std::make_shared<InMemoryKeychainStore>();
    // The services as a JSON array in a keychain row. The settings hold no such list, so the row
    // can get these names only after they have been moved.
    keychain->set(R"(["calendar","files"])", u"microsoft.grantedServices"_s);
    // The tokens are good for another hour, so no refresh gets in the way and the grant counts as
    // connected from the start.
    MicrosoftGrantStore::setTokens(
        MicrosoftTokens { u"EwB-old"_s, u"M.R3-refresh"_s, QDateTime::currentDateTimeUtc().addSecs(3600) }, *keychain);
    UserDefaults defaults = UserDefaults::inMemory();
    // The settings hold the scope version but no services, which is the half of the grant that was
    // already kept there.
    defaults.setInteger(u"microsoft.scopeVersion"_s, 1);
    AppStateDependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.credentialStore = keychain;
    dependencies.microsoftClientIDOverride = u"00000000-aaaa-bbbb-cccc-000000000001"_s;
    AppState store { std::move(dependencies) };
    ConnectedAppsSettingsFacade facade { store };
    // The row is connected at once, before the services have arrived; that is the state in which a
    // missing redraw would stay visible.
    ASSERT_EQ(facade.microsoftRow().action, SuiteAction::disconnect);

    ASSERT_TRUE(test::waitUntil([&] { return !store.microsoftGrant().grantedServices().isEmpty(); }));
    // The facade is not reseeded and no button is pressed, so the summary can change only if the
    // move itself tells the row.
    EXPECT_TRUE(test::waitUntil([&] { return facade.microsoftRow().summary == u"OneDrive files, Outlook Calendar"_s; }))
        << qPrintable(facade.microsoftRow().summary);
}

// Both suites' grants refused on refresh ("invalid_grant") by their token endpoints, a loopback
// server here: each row says the access expired, and Google's sentence is said once.
TEST(ConnectedAppsSettingsFacadeExpiry, anExpiredGrantReadsAccessExpiredInItsRowAndItsSentenceShowsOnce)
{
    test::TempHome home;
    test::LoopbackHttpServer server;
    // Serves as the store's clock and sleeper, so time stands still unless the test moves it. The
    // expiry times below are set relative to it and do not depend on how fast the test runs.
    ManualClock clock;
    const auto keychain = std::make_shared<InMemoryKeychainStore>();
    const QString googleExpired = u"Google access expired. While Brindove is in Google's testing mode, connections "
                                  u"expire every 7 days — reconnect to continue. Your settings and granted services "
                                  u"are kept."_s;
    AppStateDependencies dependencies;
    // The loopback server stands in for both providers, whose token paths differ, so one server
    // can answer for the two of them.
    const QUrl base = server.url("");
    dependencies.googleEndpoints
        = std::make_shared<GoogleEndpoints>(GoogleEndpoints { base, base, base, QUrl(u"https://docs.google.com"_s) });
    dependencies.googleClientIDOverride = u"1234-test.apps.googleusercontent.com"_s;
    dependencies.googleClientSecretOverride = u"GOCSPX-test"_s;
    // Replaces the revocation with a coroutine that returns at once, so clearing the Google grant
    // makes no request that the server has no answer for.
    dependencies.googleGrantRevoker = [](TaskContext, std::optional<QString>) -> QCoro::Task<void> { co_return; };
    dependencies.microsoftAuthority = base;
    dependencies.microsoftClientIDOverride = u"00000000-aaaa-bbbb-cccc-000000000001"_s;
    dependencies.credentialStore = keychain;
    dependencies.storeClock = &clock;
    dependencies.storeSleeper = &clock;
    // The error code in the body is what marks the grant as dead; the status 400 goes with it.
    // Both suites receive the same answer.
    const QByteArray refused = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})";
    server.on("POST", "/token", test::Response::json(refused, 400));
    server.on("POST", "/common/oauth2/v2.0/token", test::Response::json(refused, 400));

    // Held in an optional so that the store can be destroyed by hand at the end, ahead of the
    // cleaning of the cache.
    std::optional<AppState> store;
    store.emplace(std::move(dependencies));
    ConnectedAppsSettingsFacade facade { *store };
    // Google's grant is about to expire; Microsoft's has expired.
    ASSERT_TRUE(Config::setFreshGoogleGrant(GoogleTokens { u"g-at"_s, u"g-rt"_s, clock.now().addSecs(30) },
        std::nullopt, QSet<QString> { u"calendar"_s }, 8, *keychain,
        Config::credentialCache().revisions().googleLifecycleRevision));
    // The grant was put into the cache and keychain directly, so the store still has to be told
    // that it is connected.
    appstate::StoreTestSeam::setGoogleConnected(*store, true);
    store->userDefaults().setStringList(u"microsoft.grantedServices"_s, { u"files"_s });
    store->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
    // Expired ten seconds ago, so the token cannot be used as it is and asking for a fresh one
    // must go to the server.
    ASSERT_TRUE(MicrosoftGrantStore::setTokens(
        MicrosoftTokens { u"ms-at"_s, u"ms-rt"_s, clock.now().addSecs(-10) }, *keychain));
    appstate::StoreTestSeam::setMicrosoftConnected(*store, true);

    // Asking for a usable grant is what sets off the refresh. Google's token has 30 seconds left
    // by the clock, and the expected empty result shows that so short a remainder is already
    // renewed and not handed out.
    EXPECT_FALSE(test::runAsync(store->googleWorkspace().freshGrant(store->lifetime(), std::nullopt)));
    EXPECT_FALSE(test::runAsync(store->microsoftGrant().freshAccessToken(store->lifetime())));
    // Waits for both rows, as each store part reports its own expiry and the order is not fixed.
    ASSERT_TRUE(test::waitUntil([&] {
        return facade.googleRow().action == SuiteAction::connect
            && facade.microsoftRow().action == SuiteAction::connect;
    }));

    const GoogleRow google = facade.googleRow();
    EXPECT_EQ(google.title, u"Google Workspace — access expired"_s);
    EXPECT_EQ(google.expiredCaption, googleExpired);
    // The store's error and the caption carry the same sentence. The status line has to give way,
    // or the card would show it twice.
    EXPECT_EQ(google.statusLine, GoogleStatusLine::none) << "said once, by the caption";
    EXPECT_TRUE(google.statusText.isEmpty()) << qPrintable(google.statusText);
    const MicrosoftRow microsoft = facade.microsoftRow();
    EXPECT_EQ(microsoft.title, u"Microsoft 365 — access expired"_s);
    EXPECT_EQ(microsoft.symbol, u"exclamationmark.arrow.circlepath"_s);
    // Microsoft's expiry is also reported in the store's general error, which points the user to
    // the settings.
    EXPECT_EQ(store->contextState().lastError.value(), u"Microsoft 365 access expired — reconnect in Settings."_s);

    // Another error of the expired grant is still shown; the user's disconnect ends the expiry.
    appstate::StoreTestSeam::setGoogleConnectionError(
        *store, u"Google could not be disconnected securely. Try again."_s);
    // The row is still expired at this point. Hiding errors for as long as the grant is expired
    // would swallow this message; just the sentence that repeats the caption may be left out.
    ASSERT_TRUE(test::waitUntil([&] { return facade.googleRow().statusLine == GoogleStatusLine::error; }));
    // Connected is set again because the facade acts on Disconnect only while the row offers it,
    // and the expired row offers Connect.
    appstate::StoreTestSeam::setMicrosoftConnected(*store, true);
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().action == SuiteAction::disconnect; }));
    facade.disconnectMicrosoft();
    // The plain title shows that the expiry was forgotten along with the grant. Had it been kept,
    // the row would go back to "access expired" after the user had disconnected.
    ASSERT_TRUE(test::waitUntil([&] { return facade.microsoftRow().title == u"Microsoft 365"_s; }))
        << qPrintable(facade.microsoftRow().title);
    store.reset();
    // The Google grant sits in the cache shared by the process and would otherwise be found by the
    // tests that run after this one.
    Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "Presentation/MCPAppsFacade.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCPAppsTestServers.h"
#include "support/RunAsync.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::MCPAppsRules;
using namespace Qt::StringLiterals;
using test::mcpServer;
using test::mcpServerIDs;
using namespace std::chrono_literals;
using Fixture = MCPConnectionFixture;
using State = MCPConnectionManager::ConnectionState;

namespace {

// A manager of one account whose connects wait until released.
struct HeldConnects
{
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<int> attempts = std::make_shared<int>(0);
    std::unique_ptr<MCPConnectionManager> manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .connectionAttemptOverride
        = [released = released, attempts = attempts](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
            ++*attempts;
            while (!*released)
                co_await QCoro::sleepFor(5ms);
            co_return test::mcpReadTools(1);
        },
        .defaults = UserDefaults::inMemory() });
    HeldConnects()
    {
        Fixture::setCatalog(*manager,
            { mcpServer(u"linear"_s, u"Linear"_s, { u"tickets"_s }), mcpServer(u"notion"_s, u"Notion"_s),
                mcpServer(u"hubspot"_s, u"HubSpot"_s, { u"crm"_s }) });
    }
};

TEST(MCPAppsFacadeTest, rowsAreKeptByIdAndOnlyTheChangedOneIsAnnounced)
{
    HeldConnects held;
    MCPAppsFacade facade(held.manager.get(), [](const QString &appID) { return appID == u"mcp:linear"_s ? 2 : 0; });
    ASSERT_TRUE(mcpServerIDs(facade.lists().visible).contains(u"linear"_s));
    QSignalSpy rows(&facade, &MCPAppsFacade::rowChanged);
    QSignalSpy lists(&facade, &MCPAppsFacade::listsChanged);

    Fixture::connect(*held.manager, u"notion"_s, test::mcpReadTools(3));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).at(0).toString(), u"notion"_s);
    EXPECT_EQ(lists.size(), 0) << "a state change leaves the list alone";
    EXPECT_EQ(facade.row(u"notion"_s).status, u"3 tools · no prompt workflow uses Notion yet"_s);

    Fixture::setState(*held.manager, u"linear"_s, State::failed(u"Couldn't connect to Linear."_s));
    EXPECT_EQ(facade.row(u"linear"_s).status, u"Couldn't connect to Linear."_s);
    Fixture::connect(*held.manager, u"linear"_s, test::mcpReadTools(1));
    EXPECT_EQ(facade.row(u"linear"_s).status, u"1 tools · 2 prompt workflows ready"_s);

    rows.clear();
    facade.setSearch(u"tick"_s);
    EXPECT_EQ(mcpServerIDs(facade.lists().visible), QStringList { u"linear"_s });
    EXPECT_EQ(lists.size(), 1);
    EXPECT_EQ(rows.size(), 0) << "the remaining row is unchanged";
    facade.setSearch(u"zzz"_s);
    EXPECT_TRUE(facade.lists().visible.isEmpty());
    EXPECT_EQ(facade.lists().noMatchText.left(17), u"No app matches “z"_s);
}

TEST(MCPAppsFacadeTest, aPressTakesItsLeaseAndTheManagerPublishesTheStates)
{
    HeldConnects held;
    MCPAppsFacade facade(held.manager.get(), {});
    facade.press(u"linear"_s);
    ASSERT_TRUE(test::waitUntil([&] { return facade.row(u"linear"_s).progressEnding == u"progress"_s; }));
    EXPECT_EQ(facade.row(u"linear"_s).buttonTitle, u"Cancel"_s);
    *held.released = true;
    ASSERT_TRUE(test::waitUntil([&] { return facade.row(u"linear"_s).buttonTitle == u"Disconnect"_s; }));
    EXPECT_EQ(facade.row(u"linear"_s).status.left(8), u"1 tools "_s);

    facade.press(u"linear"_s);
    ASSERT_TRUE(test::waitUntil([&] { return held.manager->state(u"linear"_s).kind() == State::Kind::disconnected; }));
    EXPECT_EQ(facade.row(u"linear"_s).buttonTitle, u"Connect"_s);

    // Without an active account no lease can be taken: the press does nothing.
    Fixture::setAccountContextActivated(*held.manager, false);
    const int before = *held.attempts;
    facade.press(u"notion"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(*held.attempts, before);
    EXPECT_EQ(held.manager->states->contains(u"notion"_s), false);
    // A server not listed is not pressed at all.
    facade.press(u"unknown"_s);
}

TEST(MCPAppsFacadeTest, addFormRejectsAddsAndShowsTheCallback)
{
    HeldConnects held;
    MCPAppsFacade facade(held.manager.get(), {});
    const int listed = facade.lists().visible.size();

    MCPAddServerForm form;
    form.name = u"   "_s;
    form.urlString = u"https://wiki.test/mcp"_s;
    EXPECT_TRUE(form.view().primaryEnabled) << "blanks count as content";
    EXPECT_EQ(form.submit(facade), MCPAddServerForm::Outcome::stays);
    EXPECT_EQ(form.view().error, u"Give this server a name so you can recognise it later."_s);

    form.name = u"Wiki"_s;
    form.urlString = u"https://ada:pw@wiki.test/mcp"_s;
    EXPECT_EQ(form.submit(facade), MCPAddServerForm::Outcome::stays);
    EXPECT_TRUE(form.view().error.startsWith(u"Remove the username and password"_s));
    EXPECT_EQ(facade.lists().visible.size(), listed) << "nothing was added";

    form.urlString = u"https://wiki.test/mcp"_s;
    form.clientID = u" client-7 "_s;
    EXPECT_EQ(form.submit(facade), MCPAddServerForm::Outcome::stays);
    const AddSheetView added = form.view();
    EXPECT_EQ(added.error, QString());
    EXPECT_EQ(added.primaryTitle, u"Done"_s);
    EXPECT_TRUE(added.callbackNotice.startsWith(u"Added Wiki. Before you connect"_s));
    EXPECT_TRUE(added.callbackNotice.contains(u":\nhttp://127.0.0.1:"_s));
    ASSERT_EQ(facade.lists().visible.size(), listed + 1);
    const MCPServerDescriptor custom = facade.lists().visible.last();
    EXPECT_EQ(custom.fixedPublicClientID, u"client-7"_s);
    EXPECT_EQ(held.manager->states->contains(custom.id), false) << "adding never connects";
    EXPECT_TRUE(
        facade.row(custom.id).status.startsWith(u"Callback to register with the provider: http://127.0.0.1:"_s));
    EXPECT_TRUE(facade.row(custom.id).showsRemove);
    EXPECT_EQ(form.submit(facade), MCPAddServerForm::Outcome::closes);
    EXPECT_EQ(facade.lists().visible.size(), listed + 1) << "Done adds no second server";

    MCPAddServerForm blankID;
    blankID.name = u"Other"_s;
    blankID.urlString = u"https://other.test/mcp"_s;
    blankID.clientID = u"  "_s;
    EXPECT_EQ(blankID.submit(facade), MCPAddServerForm::Outcome::closes);
    EXPECT_EQ(facade.lists().visible.last().fixedPublicClientID, std::nullopt);

    facade.removeCustomServer(custom.id);
    ASSERT_TRUE(test::waitUntil([&] { return !mcpServerIDs(facade.lists().visible).contains(custom.id); }));
}

} // namespace

} // namespace VELMORA_UNITY_ID

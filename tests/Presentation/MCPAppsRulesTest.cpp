#include "Presentation/MCPAppsRules.h"

#include "MCPAppsTestServers.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::MCPAppsRules;
using namespace Qt::StringLiterals;
using test::mcpServer;
using test::mcpServerIDs;

namespace {

ConnectorCatalogEntry configured(const MCPServerDescriptor &descriptor)
{
    return { descriptor, descriptor };
}

ConnectorCatalogEntry unavailable(const MCPServerDescriptor &descriptor)
{
    return { descriptor, std::nullopt };
}

TEST(MCPAppsRulesTest, sectionListsFollowTheSearchAsTyped)
{
    const QList<ConnectorCatalogEntry> inventory = {
        configured(mcpServer(u"linear"_s, u"Linear"_s, { u"tickets"_s })),
        unavailable(mcpServer(u"slack"_s, u"Slack"_s)),
        configured(mcpServer(u"notion"_s, u"Notion"_s)),
        unavailable(mcpServer(u"hubspot"_s, u"HubSpot"_s, { u"crm"_s })),
        configured(mcpServer(u"custom-1a2b3c4d"_s, u"Our wiki"_s)),
    };
    const QString summary
        = u"Not in this build yet: Slack, HubSpot — each needs its sign-in client configured first."_s;
    struct Case
    {
        QString search;
        QStringList visible;
        QString reasons, noMatch, summary;
        bool clear;
    } cases[] = {
        { {}, { u"linear"_s, u"notion"_s, u"custom-1a2b3c4d"_s }, {}, {}, summary, false },
        { u"   "_s, { u"linear"_s, u"notion"_s, u"custom-1a2b3c4d"_s }, {}, {}, {}, true },
        { u"TICK"_s, { u"linear"_s }, {}, {}, {}, true },
        { u"slack"_s, {},
            u"Slack connection setup is not available in this build. An eligible Slack app with desktop sign-in must "
            u"be configured."_s,
            {}, {}, true },
        { u"crm"_s, {}, u"HubSpot sign-in is not set up for this account yet."_s, {}, {}, true },
        { u" Zap "_s, {}, {},
            u"No app matches “ Zap ”. If it hosts an MCP server, add it below — with the client id if the provider "
            u"gave you one."_s,
            {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        const SectionLists lists = sectionLists(inventory, c.search);
        EXPECT_EQ(mcpServerIDs(lists.visible), c.visible);
        EXPECT_EQ(lists.reasonsLine, c.reasons);
        EXPECT_EQ(lists.noMatchText, c.noMatch);
        EXPECT_EQ(lists.unavailableSummary, c.summary);
        EXPECT_EQ(lists.showsClearButton, c.clear);
    }
    // Several unavailable matches join their reasons with one space; other providers name themselves.
    const SectionLists two = sectionLists({ unavailable(mcpServer(u"zoom"_s, u"Zoom"_s, { u"calls"_s })),
                                              unavailable(mcpServer(u"gong"_s, u"Gong"_s, { u"calls"_s })) },
        u"calls"_s);
    EXPECT_EQ(two.reasonsLine,
        u"Zoom sign-in is not set up for this account yet. Gong sign-in is not configured in this build."_s);
    // With nothing listed and nothing searched, the line names the empty search all the same.
    EXPECT_EQ(sectionLists({}, {}).noMatchText,
        u"No app matches “”. If it hosts an MCP server, add it below — with the client id if the provider gave you "
        u"one."_s);
}

TEST(MCPAppsRulesTest, rowControlAndStatusFollowTheState)
{
    struct Case
    {
        const char *name;
        RowState state;
        bool authorized;
        QString button, ending, progress, status;
        RowAction action;
        bool failure;
    } cases[] = {
        { "never connected", RowState::none, false, u"Connect"_s, u"connect"_s, {}, {}, RowAction::connect, false },
        { "authorized", RowState::disconnected, true, u"Reconnect"_s, u"reconnect"_s, {}, u"authorized"_s,
            RowAction::connect, false },
        { "failed", RowState::failed, false, u"Connect"_s, u"connect"_s, {}, u"Couldn't connect to Linear."_s,
            RowAction::connect, true },
        { "failed authorized", RowState::failed, true, u"Reconnect"_s, u"reconnect"_s, {},
            u"Couldn't connect to Linear."_s, RowAction::connect, true },
        { "connecting", RowState::connecting, false, u"Cancel"_s, u"cancel"_s, u"progress"_s, {}, RowAction::disconnect,
            false },
        { "connecting authorized", RowState::connecting, true, u"Disconnect"_s, u"disconnect"_s, u"progress"_s, {},
            RowAction::disconnect, false },
        { "connected", RowState::connected, false, u"Disconnect"_s, u"disconnect"_s, {},
            u"1 tools · no prompt workflow uses Linear yet"_s, RowAction::disconnect, false },
        { "disconnecting", RowState::disconnecting, true, {}, {}, u"disconnecting"_s, u"Finishing disconnect…"_s,
            RowAction::none, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RowInput input;
        input.server = mcpServer(u"linear"_s, u"Linear"_s);
        input.state = c.state;
        input.authorized = c.authorized;
        input.toolCount = 1;
        input.failureText = u"Couldn't connect to Linear."_s;
        const RowView row = rowView(input);
        EXPECT_EQ(row.buttonTitle, c.button);
        EXPECT_EQ(row.buttonEnding, c.ending);
        EXPECT_EQ(row.progressEnding, c.progress);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.action, c.action);
        EXPECT_EQ(row.statusIsFailure, c.failure);
        EXPECT_EQ(row.symbol, c.state == RowState::connected ? u"checkmark.seal.fill"_s : u"link"_s);
        EXPECT_FALSE(row.showsRemove);
    }
}

TEST(MCPAppsRulesTest, rowExtrasAndReadinessLines)
{
    RowInput twelve;
    twelve.server = mcpServer(u"linear"_s, u"Linear"_s);
    twelve.state = RowState::connected;
    twelve.toolCount = 12;
    twelve.workflowCount = 3;
    EXPECT_EQ(rowView(twelve).status, u"12 tools · 3 prompt workflows ready"_s);

    RowInput miro;
    miro.server = mcpServer(u"miro"_s, u"Miro"_s);
    miro.state = RowState::connected;
    miro.toolCount = 4;
    miro.setupReason = u"Choose a board first."_s;
    const RowView board = rowView(miro);
    EXPECT_EQ(board.status, u"4 tools · Prompt workflows available · Choose a board first."_s);
    EXPECT_TRUE(board.showsBoard);
    EXPECT_FALSE(board.showsReport);
    miro.state = RowState::connecting;
    EXPECT_FALSE(rowView(miro).showsBoard);
    EXPECT_EQ(rowView(miro).progressAccessibleName, u"Connecting Miro"_s);

    RowInput analytics;
    analytics.server = mcpServer(u"google-analytics"_s, u"Google Analytics"_s);
    analytics.state = RowState::connected;
    EXPECT_TRUE(rowView(analytics).showsReport);
    analytics.state = RowState::failed;
    EXPECT_FALSE(rowView(analytics).showsReport);

    RowInput custom;
    custom.server = mcpServer(u"custom-1a2b3c4d"_s, u"Our wiki"_s);
    custom.server.isCustom = true;
    custom.server.fixedPublicClientID = u"client-7"_s;
    custom.callbackURL = u"http://127.0.0.1:52800/callback"_s;
    custom.verifiedToolName = u"search"_s;
    const RowView unconnected = rowView(custom);
    EXPECT_EQ(unconnected.status, u"Callback to register with the provider: http://127.0.0.1:52800/callback"_s);
    EXPECT_TRUE(unconnected.showsRemove);
    EXPECT_EQ(unconnected.verifiedLine, u"Read verified · search"_s);
    custom.state = RowState::connected;
    EXPECT_TRUE(rowView(custom).showsRemove);
    custom.state = RowState::disconnected;
    custom.authorized = true;
    EXPECT_EQ(rowView(custom).status, u"authorized"_s);

    EXPECT_EQ(rowObjectName(u"linear"_s), u"settings.connected.provider.linear"_s);
    EXPECT_EQ(rowObjectName(u"linear"_s, u"status"_s), u"settings.connected.provider.linear.status"_s);
}

TEST(MCPAppsRulesTest, addSheetStates)
{
    const QString enter = u"Enter a name and the server's https:// endpoint to add it."_s;
    CustomServerRejection http;
    http.kind = CustomServerRejection::Kind::notHTTPS;
    http.scheme = u"http"_s;
    struct Case
    {
        const char *name;
        AddSheetInput input;
        AddSheetView view;
    } cases[] = {
        { "empty", {}, { u"Add"_s, false, enter, {}, {} } },
        { "no endpoint", { u"Wiki"_s, {}, {}, {}, {} }, { u"Add"_s, false, enter, {}, {} } },
        { "blank name counts", { u"  "_s, u"x"_s, {}, {}, {} }, { u"Add"_s, true, u"Add this MCP server"_s, {}, {} } },
        { "rejected", { u"Wiki"_s, u"http://wiki.test/mcp"_s, http, {}, {} },
            { u"Add"_s, true, u"Add this MCP server"_s, {}, http.reason() } },
        { "added", { {}, {}, {}, u"Wiki"_s, u"http://127.0.0.1:52800/callback"_s },
            { u"Done"_s, true, enter,
                u"Added Wiki. Before you connect, register this callback URL in the provider's app settings, then "
                u"press Connect in the list:\nhttp://127.0.0.1:52800/callback"_s,
                {} } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addSheetView(c.input), c.view);
    }
    EXPECT_TRUE(http.reason().contains(u"this endpoint is http://"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "Presentation/AppsPresentation.h"

#include "Platform/PlatformWording.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using AppsPresentation::CardAction;
using State = MCPConnectionManager::ConnectionState;

namespace {

// A listed tool, with the plainest input schema a server lists.
MCPTool tool(const QString &name, const QString &description = QString())
{
    MCPTool listed;
    listed.name = name;
    listed.inputSchema = QJsonObject { { u"type"_s, u"object"_s } };
    if (!description.isEmpty())
        listed.description = description;
    return listed;
}

MCPServerDescriptor server(const QString &id, const QString &name)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.symbol = u"note.text"_s;
    return descriptor;
}

} // namespace

TEST(AppsCapabilityLine, countsSafeReadsAndOfferableWritesWithTheMailRuleForGmailOnly)
{
    const MCPTool search = tool(u"search_pages"_s, u"Search pages by title."_s);
    const MCPTool fetch = tool(u"getPage"_s, u"Read one page."_s);
    const MCPTool list = tool(u"list_databases"_s);
    const MCPTool create = tool(u"create_page"_s, u"Create a page."_s);
    const MCPTool draft = tool(u"createDraft"_s, u"Create a draft reply."_s);
    const MCPTool sendDraft = tool(u"create_and_send_draft"_s, u"Create a draft and send it."_s);
    const MCPTool destroy = tool(u"delete_page"_s, u"Delete a page."_s);
    const MCPTool ping = tool(u"ping"_s);
    MCPTool bounded = tool(u"get_links"_s, u"Read some links."_s);
    bounded.inputSchema = QJsonObject { { u"type"_s, u"object"_s },
        { u"properties"_s,
            QJsonObject { { u"count"_s,
                QJsonObject { { u"type"_s, u"number"_s }, { u"minimum"_s, 1 }, { u"maximum"_s, 10 } } } } } };
    struct Case
    {
        const char *name;
        QList<MCPTool> tools;
        QString serverID;
        std::optional<QString> line;
    };
    const Case cases[] = {
        { "three reads and a write", { search, fetch, list, create }, u"notion"_s,
            u"3 read tools \u00B7 1 write, ask first"_s },
        { "one of each, no plural", { search, create }, u"notion"_s, u"1 read tool \u00B7 1 write, ask first"_s },
        { "a single read", { fetch }, u"notion"_s, u"1 read tool"_s },
        { "writes only, never plural", { create, draft }, u"linear"_s, u"2 write, ask first"_s },
        { "mail: only the draft that does not send", { draft, sendDraft }, u"gmail"_s, u"1 write, ask first"_s },
        { "mail in any letter case", { draft, sendDraft }, u"GMail"_s, u"1 write, ask first"_s },
        { "the same tools elsewhere", { draft, sendDraft }, u"slack"_s, u"2 write, ask first"_s },
        { "mail: a non-draft write is not counted", { create }, u"gmail"_s, std::nullopt },
        { "neither reads nor offerable writes", { destroy, ping }, u"notion"_s, std::nullopt },
        { "a read the model is never offered", { bounded, search, create }, u"notion"_s,
            u"1 read tool \u00B7 1 write, ask first"_s },
        { "no cached tools", {}, u"notion"_s, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppsPresentation::capabilityLine(c.tools, c.serverID), c.line) << c.name;
}

TEST(AppsCard, showsTheStateWordAndTheOneActionThatFitsTheState)
{
    struct Case
    {
        std::optional<State> state;
        bool authorized;
        QString word;
        CardAction action;
        QString title;
    };
    const Case cases[] = {
        { std::nullopt, false, u"not connected"_s, CardAction::connect, u"Connect"_s },
        { std::nullopt, true, u"not connected"_s, CardAction::reconnect, u"Reconnect"_s },
        { State::disconnected(), false, u"not connected"_s, CardAction::connect, u"Connect"_s },
        { State::failed(QString()), true, u"failed"_s, CardAction::reconnect, u"Reconnect"_s },
        { State::failed(QString()), false, u"failed"_s, CardAction::connect, u"Connect"_s },
        { State::connecting(), true, u"connecting\u2026"_s, CardAction::progress, QString() },
        { State::disconnecting(), false, u"disconnecting\u2026"_s, CardAction::progress, QString() },
        { State::connected(0), true, u"connected"_s, CardAction::disconnect, u"Disconnect"_s },
    };
    for (const Case &c : cases) {
        const AppsPresentation::Card card = AppsPresentation::card(
            { .server = server(u"slack"_s, u"Slack"_s), .state = c.state, .authorized = c.authorized });
        const std::string label = c.word.toStdString() + (c.authorized ? " authorized" : "");
        EXPECT_EQ(card.stateWord, c.word) << label;
        EXPECT_EQ(card.action, c.action) << label;
        EXPECT_EQ(card.actionTitle, c.title) << label;
        EXPECT_EQ(card.accessibleName, u"Slack, "_s + c.word) << label;
        EXPECT_EQ(card.connected, c.state == State::connected(0)) << label;
    }

    // Connected with nothing cached: the accent, no capability line; a receipt names its tool.
    const AppsPresentation::Card quiet = AppsPresentation::card({ .server = server(u"miro"_s, u"Miro"_s),
        .state = State::connected(0),
        .verifiedTool = u"get_board_content"_s });
    EXPECT_TRUE(quiet.connected);
    EXPECT_FALSE(quiet.capabilityLine.has_value());
    EXPECT_EQ(quiet.verifiedRead, u"Read verified \u00B7 get_board_content"_s);
}

TEST(AppsUnavailableSummary, namesTheConnectorsWithoutAUsableServerInCatalogueOrder)
{
    QList<MCPServerDescriptor> builtIn = MCPCatalog::builtIn();
    const auto preRegistered = [&](QStringList ids) {
        QList<MCPServerDescriptor> usable = builtIn;
        for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
            if (ids.contains(contract.descriptor.id))
                usable.append(contract.descriptor);
        }
        return usable;
    };
    EXPECT_EQ(AppsPresentation::unavailableSummary(ConnectorCatalogEntry::inventory(builtIn)),
        u"Not in this build yet: Slack, HubSpot, Affinity, Zoom, Gmail, Google Analytics \u2014 each needs its "
        u"sign-in client configured first."_s);
    const QList<ConnectorCatalogEntry> onlyZoom = ConnectorCatalogEntry::inventory(
        preRegistered({ u"slack"_s, u"hubspot"_s, u"affinity"_s, u"gmail"_s, u"google-analytics"_s }));
    EXPECT_EQ(AppsPresentation::unavailableSummary(onlyZoom),
        u"Not in this build yet: Zoom \u2014 each needs its sign-in client configured first."_s);
    const QList<ConnectorCatalogEntry> all = ConnectorCatalogEntry::inventory(
        preRegistered({ u"slack"_s, u"hubspot"_s, u"affinity"_s, u"zoom"_s, u"gmail"_s, u"google-analytics"_s }));
    EXPECT_EQ(AppsPresentation::unavailableSummary(all), std::nullopt);
    EXPECT_EQ(AppsPresentation::cardServers(all).size(), 27);
}

TEST(AppsAnalyticsSheet, trimsOnlySpacesAndTabsSortsTheNamesAndPutsARefusalFirst)
{
    const GoogleAnalyticsReport::Selection selection = AppsPresentation::analyticsSelection(u" \t42 "_s,
        u"2026-01-01"_s, u"2026-01-31 "_s, { u"sessions"_s, u"activeUsers"_s }, { u"date"_s, u"country"_s });
    EXPECT_EQ(selection.propertyID, u"42"_s);
    EXPECT_EQ(selection.endDate, u"2026-01-31 "_s) << "dates stay as typed";
    EXPECT_EQ(selection.metrics, (QStringList { u"activeUsers"_s, u"sessions"_s }));
    EXPECT_EQ(selection.dimensions, (QStringList { u"country"_s, u"date"_s }));
    EXPECT_EQ(AppsPresentation::analyticsSelection(u"42\n"_s, {}, {}, {}, {}).propertyID, u"42\n"_s);

    EXPECT_EQ(
        AppsPresentation::analyticsMessage(std::nullopt, selection), GoogleAnalyticsReport::validationError(selection));
    EXPECT_EQ(AppsPresentation::analyticsMessage(AppsPresentation::analyticsSaveRefused(), selection),
        u"The call or connection changed. Reopen report settings."_s);

    const auto connected = [](const QString &id) {
        return AppsPresentation::card({ .server = server(id, id), .state = State::connected(0) }).reportSettings;
    };
    EXPECT_TRUE(connected(u"google-analytics"_s));
    EXPECT_FALSE(connected(u"Google-Analytics"_s));
    EXPECT_FALSE(connected(u"notion"_s));
    EXPECT_FALSE(AppsPresentation::card({ .server = server(u"google-analytics"_s, u"GA"_s) }).reportSettings);
}

TEST(AppsExplainers, sayWhereTheTokenLandsInTheLinuxWording)
{
    const QList<AppsPresentation::ExplainerRow> rows = AppsPresentation::grantsRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.last().text,
        u"Sign-in happens in your browser on a local loopback; the token lands in "_s + PlatformWording::keyring()
            + u" and never in a file."_s);
    EXPECT_FALSE(rows.last().text.contains(u"Keychain"_s));
}

} // namespace VELMORA_UNITY_ID

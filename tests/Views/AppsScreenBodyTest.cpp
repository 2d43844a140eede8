#include "Views/Live/AppsScreenBody.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPCatalog.h"
#include "Platform/Async/Clock.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ConnectedAppsTab.h"
#include "Views/GoogleAnalyticsReportSheet.h"
#include "Views/MCPAppsSection.h"
#include "Views/ThemedWidgets.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QTest>

#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

// The whole built-in catalogue, Slack and a custom server, under a connector account that is
// ready unless a test says otherwise.
struct AppsScreen : testing::Test
{
    AppsScreen()
    {
        MCPConnectionFixture::setAccountContextActivated(mcp, true);
        MCPConnectionFixture::setTokenAccountScope(mcp, MCPTokenAccountScope::account(u"ada"_s));
        MCPConnectionFixture::setTokenGeneration(mcp, 1);
        MCPConnectionFixture::setCatalog(mcp, MCPCatalog::builtIn());
        for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
            if (contract.descriptor.id == u"slack"_s)
                MCPConnectionFixture::addServer(mcp, contract.descriptor);
        }
        MCPServerDescriptor wiki;
        wiki.id = u"custom-wiki"_s;
        wiki.name = u"Acme Wiki"_s;
        wiki.isCustom = true;
        MCPConnectionFixture::addServer(mcp, wiki);
        store.assistantSettings().setMCP(&mcp);
    }
    ~AppsScreen() override { store.assistantSettings().setMCP(nullptr); }

    ServerCard *card(AppsScreenBody &body, const QString &id)
    {
        auto *found = body.findChild<ServerCard *>(u"apps.card."_s + id);
        EXPECT_NE(found, nullptr) << id.toStdString();
        return found;
    }

    // The server's live client, as a finished connect leaves it: what a call's read choice is
    // taken on.
    void giveClient(const QString &serverID)
    {
        MCPConnectionFixture::setClient(
            mcp, serverID, std::make_shared<MCPClient>(network, QUrl(u"http://127.0.0.1:9/mcp"_s)));
    }

    TempHome home;
    QNetworkAccessManager network;
    MCPConnectionManager mcp { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

} // namespace

TEST_F(AppsScreen, showsACardPerUsableConnectorThenTheCustomServerThenTheAddTile)
{
    AppsScreenBody body(presentation);
    body.resize(1080, 1200);
    body.show();
    QCoreApplication::processEvents();

    const QList<ServerCard *> cards = body.cards();
    ASSERT_EQ(cards.size(), 23);
    EXPECT_EQ(cards.first()->card().id, u"notion"_s);
    EXPECT_EQ(cards.at(21)->card().id, u"slack"_s);
    EXPECT_EQ(cards.last()->card().id, u"custom-wiki"_s);
    // The add tile is the last cell, after the custom server's card and in the same grid.
    EXPECT_EQ(body.addTile()->accessibleName(), u"Add another app"_s);
    const QRect last = cards.last()->geometry();
    const QRect tile = body.addTile()->geometry();
    EXPECT_TRUE(tile.top() > last.top() || (tile.top() == last.top() && tile.left() > last.left()));
    EXPECT_GE(cards.first()->width(), 240);
    EXPECT_GE(cards.first()->height(), 92);

    ASSERT_TRUE(body.unavailableSummary()->isVisibleTo(&body));
    EXPECT_EQ(body.unavailableSummary()->text(),
        u"Not in this build yet: HubSpot, Affinity, Zoom, Gmail, Google Analytics \u2014 each needs its sign-in "
        u"client configured first."_s);

    // A connector the broker comes to offer turns from a name in the summary into a card.
    MCPConnectionFixture::setConnectorOAuthBroker(
        mcp, MCPConnectionFixture::broker([](TaskContext) -> QCoro::Task<QList<ConnectorOAuthBrokerProvider>> {
            co_return QList { MCPConnectionFixture::brokerProvider(u"zoom"_s, u"zoom-client"_s) };
        }));
    body.hide();
    body.show();
    ASSERT_TRUE(waitUntil([&] { return body.cards().size() == 24; }));
    EXPECT_EQ(body.cards().at(22)->card().id, u"zoom"_s);
    EXPECT_FALSE(body.unavailableSummary()->text().contains(u"Zoom"_s));
}

TEST_F(AppsScreen, eachCardFollowsTheManagersStateAndConnectsUnderALease)
{
    MCPConnectionFixture::setState(mcp, u"slack"_s, State::failed(QString()));
    MCPConnectionFixture::authorize(mcp, u"slack"_s);
    MCPConnectionFixture::setState(mcp, u"linear"_s, State::connecting());
    AppsScreenBody body(presentation);
    body.show();
    QCoreApplication::processEvents();

    ServerCard *slack = card(body, u"slack"_s);
    EXPECT_EQ(slack->accessibleName(), u"Slack, failed"_s);
    EXPECT_EQ(slack->actionButton()->text(), u"Reconnect"_s);
    ServerCard *linear = card(body, u"linear"_s);
    EXPECT_TRUE(linear->progress()->isVisibleTo(linear));
    EXPECT_FALSE(linear->actionButton()->isVisibleTo(linear));

    // Connect runs the manager's connect, and the card follows what it publishes.
    ManualClock clock;
    mcp.setSignIn([&](TaskContext context, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        co_await clock.sleep(context, std::chrono::seconds(1));
        co_return QList<MCPTool> { MCPTool { .name = u"search_pages"_s,
                                       .inputSchema = QJsonObject { { u"type"_s, u"object"_s } } },
            MCPTool { .name = u"create_page"_s } };
    });
    ServerCard *notion = card(body, u"notion"_s);
    EXPECT_EQ(notion->stateLabel()->text(), u"not connected"_s);
    QTest::mouseClick(notion->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notion->stateLabel()->text() == u"connecting\u2026"_s; }));
    EXPECT_FALSE(notion->actionButton()->isVisibleTo(notion));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return notion->stateLabel()->text() == u"connected"_s; }));
    EXPECT_EQ(notion->capabilityLabel()->text(), u"1 read tool \u00B7 1 write, ask first"_s);
    EXPECT_EQ(notion->actionButton()->text(), u"Disconnect"_s);
    QTest::mouseClick(notion->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notion->stateLabel()->text() == u"not connected"_s; }));
    EXPECT_EQ(notion->actionButton()->text(), u"Connect"_s);
    EXPECT_FALSE(notion->capabilityLabel()->isVisibleTo(notion));

    // Without a ready connector account the press changes nothing.
    MCPConnectionFixture::setTokenGeneration(mcp, std::nullopt);
    QTest::mouseClick(notion->actionButton(), Qt::LeftButton);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(mcp.state(u"notion"_s).kind() == State::Kind::connecting);
    EXPECT_EQ(notion->stateLabel()->text(), u"not connected"_s);
}

TEST_F(AppsScreen, reportSettingsOfTheConnectedAnalyticsConnectorStoresTheCallsReport)
{
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        if (contract.descriptor.id == u"google-analytics"_s)
            MCPConnectionFixture::addServer(mcp, contract.descriptor);
    }
    MCPConnectionFixture::setState(mcp, u"google-analytics"_s, State::connected(0));
    MCPConnectionFixture::setState(mcp, u"notion"_s, State::connected(0));
    giveClient(u"google-analytics"_s);
    QWidget window;
    auto *body = new AppsScreenBody(presentation, &window);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(card(*body, u"notion"_s)->reportSettingsButton()->isVisibleTo(&window));
    ServerCard *analytics = card(*body, u"google-analytics"_s);
    ASSERT_TRUE(analytics->reportSettingsButton()->isVisibleTo(&window));
    EXPECT_EQ(analytics->actionButton()->text(), u"Disconnect"_s);

    analytics->reportSettingsButton()->click();
    auto *sheet = qobject_cast<GoogleAnalyticsReportSheet *>(analytics->reportSheet());
    ASSERT_NE(sheet, nullptr);
    const QString callID = store.contextState().currentSessionID.toString(QUuid::WithoutBraces);
    EXPECT_EQ(mcp.opportunityCallID(), callID);
    EXPECT_EQ(sheet->message()->text(), u"Enter the numeric GA4 property ID."_s);
    EXPECT_FALSE(sheet->useButton()->isEnabled());
    sheet->propertyField()->setText(u" 123456 "_s);
    sheet->startField()->setText(u"2026-01-01"_s);
    sheet->endField()->setText(u"2026-01-31"_s);
    sheet->option(u"sessions"_s)->setChecked(true);
    sheet->option(u"activeUsers"_s)->setChecked(true);
    ASSERT_TRUE(sheet->useButton()->isEnabled());
    sheet->useButton()->click();
    ASSERT_TRUE(waitUntil([&] { return analytics->reportSheet() == nullptr; }));
    const std::optional<ConnectorReadContext> stored = mcp.opportunityReadContext(u"google-analytics"_s);
    ASSERT_TRUE(stored && stored->analyticsReport);
    EXPECT_EQ(stored->analyticsReport->propertyID, u"123456"_s);
    EXPECT_EQ(stored->analyticsReport->metrics, (QStringList { u"activeUsers"_s, u"sessions"_s }));

    // Reopened in the same call: the stored choice; a call that changes meanwhile refuses the save.
    analytics->reportSettingsButton()->click();
    sheet = qobject_cast<GoogleAnalyticsReportSheet *>(analytics->reportSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->propertyField()->text(), u"123456"_s);
    EXPECT_TRUE(sheet->option(u"sessions"_s)->isChecked());
    mcp.beginOpportunityCall(u"another-call"_s);
    sheet->useButton()->click();
    EXPECT_EQ(sheet->message()->text(), u"The call or connection changed. Reopen report settings."_s);
    EXPECT_EQ(analytics->reportSheet(), sheet);
    sheet->reject();
}

TEST_F(AppsScreen, theAddTileOpensTheConnectedAppsSectionInASheetAndClosingItLeavesTheScreen)
{
    QWidget window;
    auto *body = new AppsScreenBody(presentation, &window);
    window.resize(1080, 800);
    body->resize(1080, 800);
    window.show();
    QCoreApplication::processEvents();
    const qsizetype before = body->cards().size();

    QTest::mouseClick(body->addTile(), Qt::LeftButton, {}, QPoint(20, 20));
    QDialog *sheet = body->addSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(520, 480));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_NE(sheet->findChild<MCPAppsSection *>(), nullptr);
    EXPECT_NE(sheet->findChild<QWidget *>(u"settings.connected.provider.slack"_s), nullptr);

    sheet->findChild<QAbstractButton *>(u"apps.screen.add-sheet.done"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return body->addSheet() == nullptr; }));
    EXPECT_EQ(body->cards().size(), before);
}

// The settings' Connected Apps tab and the screen's add sheet are two sections built over one
// settings facade: what one of them searches leaves the other as it was.
TEST_F(AppsScreen, theSettingsTabAndTheAddSheetEachKeepTheirOwnSearch)
{
    QWidget settings;
    auto *tab = new ConnectedAppsTab(presentation, &settings);
    settings.show();
    QWidget screen;
    auto *body = new AppsScreenBody(presentation, &screen);
    screen.resize(1080, 800);
    body->resize(1080, 800);
    screen.show();
    QCoreApplication::processEvents();
    const auto listed = [](QWidget &root, const QString &id) {
        auto *row = root.findChild<QWidget *>(u"settings.connected.provider."_s + id);
        return row && row->isVisibleTo(&root);
    };
    auto *tabSearch = tab->findChild<QLineEdit *>(u"settings.connected.search"_s);
    ASSERT_NE(tabSearch, nullptr);
    QTest::keyClicks(tabSearch, u"slack"_s);
    ASSERT_TRUE(listed(*tab, u"slack"_s));
    ASSERT_FALSE(listed(*tab, u"notion"_s));

    QTest::mouseClick(body->addTile(), Qt::LeftButton, {}, QPoint(20, 20));
    QDialog *sheet = body->addSheet();
    ASSERT_NE(sheet, nullptr);
    auto *sheetSearch = sheet->findChild<QLineEdit *>(u"settings.connected.search"_s);
    ASSERT_NE(sheetSearch, nullptr);
    EXPECT_TRUE(sheetSearch->text().isEmpty());
    EXPECT_TRUE(listed(*sheet, u"notion"_s)) << "the sheet starts unfiltered";
    EXPECT_FALSE(listed(*tab, u"notion"_s)) << "opening the sheet keeps the tab's search";

    QTest::keyClicks(sheetSearch, u"notion"_s);
    EXPECT_FALSE(listed(*sheet, u"slack"_s));
    EXPECT_TRUE(listed(*tab, u"slack"_s));
    EXPECT_FALSE(listed(*tab, u"notion"_s));
    tabSearch->clear();
    EXPECT_TRUE(listed(*tab, u"notion"_s));
    EXPECT_FALSE(listed(*sheet, u"slack"_s)) << "clearing the tab's search leaves the sheet's";
    EXPECT_EQ(sheetSearch->text(), u"notion"_s);
}

TEST_F(AppsScreen, theSectionsAnalyticsRowOpensTheReportSettingsOfTheCurrentCall)
{
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        if (contract.descriptor.id == u"google-analytics"_s)
            MCPConnectionFixture::addServer(mcp, contract.descriptor);
    }
    QWidget window;
    presentation.connectedAppsSettings().reseed();
    auto *section = new MCPAppsSection(presentation.connectedAppsSettings(), &presentation.apps(), &window);
    window.show();
    auto *report = section->findChild<QAbstractButton *>(u"settings.connected.provider.google-analytics.report"_s);
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->isVisibleTo(&window)) << "only while connected";
    MCPConnectionFixture::setState(mcp, u"google-analytics"_s, State::connected(2));
    giveClient(u"google-analytics"_s);
    ASSERT_TRUE(report->isVisibleTo(&window));
    EXPECT_EQ(report->text(), u"Report settings"_s);
    EXPECT_FALSE(
        section->findChild<QAbstractButton *>(u"settings.connected.provider.notion.report"_s)->isVisibleTo(&window));

    mcp.beginOpportunityCall(u"an-earlier-call"_s);
    report->click();
    auto *row = section->findChild<MCPServerRow *>(u"settings.connected.provider.google-analytics"_s);
    auto *sheet = qobject_cast<GoogleAnalyticsReportSheet *>(row->reportSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(mcp.opportunityCallID(), store.contextState().currentSessionID.toString(QUuid::WithoutBraces));
    sheet->propertyField()->setText(u"42"_s);
    sheet->startField()->setText(u"2026-02-01"_s);
    sheet->endField()->setText(u"2026-02-28"_s);
    sheet->option(u"sessions"_s)->setChecked(true);
    ASSERT_TRUE(sheet->useButton()->isEnabled());
    sheet->useButton()->click();
    ASSERT_TRUE(waitUntil([&] { return row->reportSheet() == nullptr; })) << qPrintable(sheet->message()->text());
    const std::optional<ConnectorReadContext> stored = mcp.opportunityReadContext(u"google-analytics"_s);
    ASSERT_TRUE(stored && stored->analyticsReport);
    EXPECT_EQ(stored->analyticsReport->propertyID, u"42"_s);
}

} // namespace VELMORA_UNITY_ID

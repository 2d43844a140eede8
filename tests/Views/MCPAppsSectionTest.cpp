#include "Views/MCPAppsSection.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/MCPAppsFacade.h"
#include "Presentation/MCPAppsTestServers.h"
#include "Views/MiroBoardSheet.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Fixture = MCPConnectionFixture;
using State = MCPConnectionManager::ConnectionState;

namespace {

MCPServerDescriptor listed(const QString &id, const QString &name)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.symbol = u"link"_s;
    descriptor.endpoint = QUrl(u"https://"_s + id + u".test/mcp"_s);
    return descriptor;
}

struct Section : testing::Test
{
    std::unique_ptr<MCPConnectionManager> manager
        = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s), .defaults = UserDefaults::inMemory() });
    MCPAppsFacade facade { (Fixture::setCatalog(
                                *manager, { listed(u"linear"_s, u"Linear"_s), listed(u"notion"_s, u"Notion"_s) }),
                               manager.get()),
        {} };
    MCPAppsSection section { facade };

    template<typename T> T *find(const QString &name) { return section.findChild<T *>(name); }
};

TEST_F(Section, rowsAreKeptAndFollowTheirServersState)
{
    QWidget *linear = find<QWidget>(u"settings.connected.provider.linear"_s);
    ASSERT_NE(linear, nullptr);
    Fixture::connect(*manager, u"linear"_s, test::mcpReadTools(1));
    EXPECT_EQ(find<QWidget>(u"settings.connected.provider.linear"_s), linear) << "the same widget, updated";
    EXPECT_EQ(find<QLabel>(u"settings.connected.provider.linear.status"_s)->text(),
        u"1 tools · no prompt workflow uses Linear yet"_s);
    EXPECT_NE(find<QAbstractButton>(u"settings.connected.provider.linear.disconnect"_s), nullptr);

    Fixture::setState(*manager, u"linear"_s, State::disconnecting());
    EXPECT_FALSE(find<QAbstractButton>(u"settings.connected.provider.linear.disconnect"_s)->isVisibleTo(&section));
    EXPECT_NE(find<QWidget>(u"settings.connected.provider.linear.disconnecting"_s), nullptr);

    auto *search = find<QLineEdit>(u"settings.connected.search"_s);
    auto *clear = find<QAbstractButton>(u"settings.connected.search.clear"_s);
    EXPECT_FALSE(clear->isVisibleTo(&section));
    search->setText(u"   "_s);
    EXPECT_TRUE(clear->isVisibleTo(&section));
    EXPECT_EQ(find<QWidget>(u"settings.connected.provider.linear"_s), linear);
    const QPointer<QWidget> kept[] { linear, find<QWidget>(u"settings.connected.provider.notion"_s) };
    QWidget *notion = kept[1];
    search->setText(u"jira"_s);
    ASSERT_TRUE(kept[0] && kept[1]) << "rows the search leaves out are hidden, not deleted";
    EXPECT_FALSE(linear->isVisibleTo(&section));
    EXPECT_FALSE(notion->isVisibleTo(&section));
    Fixture::connect(*manager, u"linear"_s, test::mcpReadTools(2));
    clear->click();
    EXPECT_EQ(search->text(), QString());
    // The rows the search left out come back as they were, in their places: typing builds none.
    EXPECT_EQ(find<QWidget>(u"settings.connected.provider.notion"_s), notion);
    EXPECT_TRUE(notion->isVisibleTo(&section));
    EXPECT_TRUE(linear->isVisibleTo(&section));
    EXPECT_EQ(find<QLabel>(u"settings.connected.provider.linear.status"_s)->text(),
        u"2 tools · no prompt workflow uses Linear yet"_s)
        << "a change while left out shows once the row is back";
}

// In a scroll area that sizes the section by its rows, a keystroke places each row once, at the
// section's new height; placing them first at the old one stretched the rows kept, then shrank them.
TEST_F(Section, aKeystrokeInAScrollAreaPlacesTheRowsOnce)
{
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(400, 60);
    page.setWidget(&section);
    page.show();
    QCoreApplication::processEvents();
    QWidget *linear = find<QWidget>(u"settings.connected.provider.linear"_s);
    struct CountResizes : QObject
    {
        int resizes = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            resizes += event->type() == QEvent::Resize;
            return false;
        }
    } counter;
    linear->installEventFilter(&counter);
    const QSize atRest = linear->size();
    for (const QString &typed : { u"linear"_s, QString() }) {
        counter.resizes = 0;
        find<QLineEdit>(u"settings.connected.search"_s)->setText(typed);
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.resizes, 0) << "search: " << typed.toStdString();
        EXPECT_EQ(linear->size(), atRest) << "search: " << typed.toStdString();
    }
    page.takeWidget();
}

TEST_F(Section, theAddSheetRegistersWithoutConnectingAndEscapeRejects)
{
    find<QAbstractButton>(u"settings.connected.add-custom"_s)->click();
    auto *sheet = find<MCPAddServerSheet>(u"settings.connected.custom"_s);
    ASSERT_NE(sheet, nullptr);
    auto *add = sheet->findChild<QAbstractButton *>(u"settings.connected.custom.add"_s);
    EXPECT_FALSE(add->isEnabled());
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.name"_s)->setText(u"Wiki"_s);
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.url"_s)->setText(u"http://wiki.test/mcp"_s);
    add->click();
    EXPECT_TRUE(sheet->findChild<QLabel *>(u"settings.connected.custom.error"_s)->text().contains(u"http://"_s));
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.url"_s)->setText(u"https://wiki.test/mcp"_s);
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.client-id"_s)->setText(u"id-7"_s);
    add->click();
    EXPECT_EQ(add->text(), u"Done"_s);
    EXPECT_FALSE(sheet->findChild<QLabel *>(u"settings.connected.custom.error"_s)->isVisibleTo(sheet));
    EXPECT_TRUE(
        sheet->findChild<QLabel *>(u"settings.connected.custom.callback"_s)->text().startsWith(u"Added Wiki."_s));
    ASSERT_EQ(facade.lists().visible.size(), 3);
    EXPECT_FALSE(manager->states->contains(facade.lists().visible.last().id));
    EXPECT_NE(
        find<QWidget>(u"settings.connected.provider."_s + facade.lists().visible.last().id + u".remove"_s), nullptr);

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(facade.lists().visible.size(), 3) << "the added server stays stored";
}

TEST(MCPAppsSectionBoard, theWhiteboardRowChoosesItsBoardThroughTheSheet)
{
    std::unique_ptr<MCPConnectionManager> manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .toolCallOverride = [](TaskContext, MCPServerDescriptor, QString,
                                std::optional<QJsonObject>) -> QCoro::Task<QString> { co_return QString(); },
        .defaults = UserDefaults::inMemory() });
    Fixture::setCatalog(*manager, { listed(u"miro"_s, u"Miro"_s) });
    MCPAppsFacade facade(manager.get(), {});
    facade.setCurrentCallID([] { return u"call-1"_s; });
    MCPAppsSection section(facade);
    auto *board = section.findChild<QAbstractButton *>(u"settings.connected.provider.miro.board"_s);
    ASSERT_NE(board, nullptr);
    EXPECT_FALSE(board->isVisibleTo(&section)) << "only while connected";
    Fixture::connect(*manager, u"miro"_s,
        { MCPTool { .name = u"canvas_read_as_svg"_s,
            .inputSchema = QJsonObject { { u"type"_s, u"object"_s },
                { u"properties"_s, QJsonObject { { u"url"_s, QJsonObject { { u"type"_s, u"string"_s } } } } } } } });
    ASSERT_TRUE(board->isVisibleTo(&section));
    EXPECT_EQ(board->text(), u"Choose board"_s);
    auto *status = section.findChild<QLabel *>(u"settings.connected.provider.miro.status"_s);
    EXPECT_EQ(status->text(),
        u"1 tools · Prompt workflows available · Choose a board in Connected Apps, or include its link in the prompt."_s)
        << "the setup reason of the whiteboard";

    board->click();
    auto *sheet = section.findChild<MiroBoardSheet *>(u"connected.miro.sheet"_s);
    ASSERT_NE(sheet, nullptr);
    auto *link = sheet->findChild<QLineEdit *>(u"connected.miro.board-link"_s);
    auto *use = sheet->findChild<QAbstractButton *>(u"connected.miro.use-board"_s);
    auto *message = sheet->findChild<QLabel *>(u"connected.miro.message"_s);
    EXPECT_FALSE(use->isEnabled());
    EXPECT_FALSE(message->isVisibleTo(sheet));
    link->setText(u"https://example.com/board"_s);
    EXPECT_EQ(message->text(), u"Enter an HTTPS board link from miro.com."_s);
    link->setText(u"https://miro.com/app/board/abc=/"_s);
    ASSERT_TRUE(use->isEnabled());
    use->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(
        manager->opportunityReadContext(u"miro"_s)->bindings.value(u"url"_s), u"https://miro.com/app/board/abc=/"_s);
    EXPECT_EQ(status->text(),
        u"1 tools · Prompt workflows available · Board selected; its contents will be checked when a prompt runs."_s)
        << "the chosen board shows in the row as the sheet closes";
}

} // namespace

} // namespace VELMORA_UNITY_ID

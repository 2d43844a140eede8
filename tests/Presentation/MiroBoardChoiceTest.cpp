#include "Presentation/MiroBoardChoice.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCPAppsTestServers.h"
#include "Presentation/MCPAppsFacade.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Fixture = MCPConnectionFixture;
using State = MCPConnectionManager::ConnectionState;

namespace {

// The whiteboard connector listed and connected through the tool-call override (no live client).
struct BoardRow : testing::Test
{
    std::unique_ptr<MCPConnectionManager> manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .toolCallOverride = [](TaskContext, MCPServerDescriptor, QString,
                                std::optional<QJsonObject>) -> QCoro::Task<QString> { co_return QString(); },
        .defaults = UserDefaults::inMemory() });
    QString call = u"call-1"_s;
    std::unique_ptr<MCPAppsFacade> facade;
    BoardRow()
    {
        Fixture::setCatalog(
            *manager, { test::mcpServer(u"miro"_s, u"Miro"_s), test::mcpServer(u"linear"_s, u"Linear"_s) });
        Fixture::connect(*manager, u"miro"_s, { MCPTool { .name = u"canvas_read_as_svg"_s } });
        facade = std::make_unique<MCPAppsFacade>(manager.get(), MCPAppsFacade::WorkflowCount());
        facade->setCurrentCallID([this] { return call; });
    }
};

TEST_F(BoardRow, linksAreCheckedBeforeTheyReachTheManager)
{
    std::unique_ptr<MiroBoardChoice> choice = facade->chooseBoard(u"miro"_s);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->storedLink(), QString()) << "a fresh call has no board";
    const QString hint = u"Enter an HTTPS board link from miro.com."_s;
    const struct
    {
        QString link;
        bool usable;
        QString message;
    } links[] = {
        { u""_s, false, u""_s },
        { u"   "_s, false, hint },
        { u" https://miro.com/app/board/uXjVK9_x=/ \n"_s, true, u""_s },
        { u"https://WWW.miro.com/app/board/abc"_s, true, u""_s },
        { u"http://miro.com/app/board/abc/"_s, false, hint },
        { u"https://miro.example/app/board/abc/"_s, false, hint },
        { u"https://miro.com/pricing/"_s, false, hint },
        { u"https://ada:pw@miro.com/app/board/abc/"_s, false, hint },
    };
    for (const auto &row : links) {
        EXPECT_EQ(choice->canUse(row.link), row.usable) << row.link.toStdString();
        EXPECT_EQ(choice->message(row.link), row.message) << row.link.toStdString();
    }

    // The stored text is the trimmed link, its query (the selected item) kept.
    ASSERT_TRUE(choice->use(u" https://miro.com/app/board/uXjVK9_x=/?moveToWidget=3458764 \n"_s));
    EXPECT_EQ(manager->opportunityReadContext(u"miro"_s)->bindings,
        (QMap<QString, QString> { { u"url"_s, u"https://miro.com/app/board/uXjVK9_x=/?moveToWidget=3458764"_s } }));
    EXPECT_EQ(
        facade->chooseBoard(u"miro"_s)->storedLink(), u"https://miro.com/app/board/uXjVK9_x=/?moveToWidget=3458764"_s)
        << "the same call and connection show the stored board";
}

TEST_F(BoardRow, theChoiceHoldsOnlyForItsCallAndConnection)
{
    EXPECT_FALSE(facade->chooseBoard(u"linear"_s)) << "only the whiteboard offers a board";
    std::unique_ptr<MiroBoardChoice> choice = facade->chooseBoard(u"miro"_s);
    ASSERT_TRUE(choice);
    ASSERT_TRUE(choice->use(u"https://miro.com/app/board/abc/"_s));

    // A reconnect while the sheet is open refuses the save; the refusal then stays on the message
    // line, even over the hint of a link edited into an invalid one.
    std::unique_ptr<MiroBoardChoice> open = facade->chooseBoard(u"miro"_s);
    Fixture::bumpProviderRevision(*manager, u"miro"_s);
    EXPECT_FALSE(open->use(u"https://miro.com/app/board/def/"_s));
    EXPECT_EQ(open->message(u"https://miro.com/app/board/def/"_s), MiroBoardChoice::refusedText());
    EXPECT_EQ(open->message(u"nope"_s), MiroBoardChoice::refusedText());
    EXPECT_EQ(facade->chooseBoard(u"miro"_s)->storedLink(), QString()) << "a reconnection voids the choice";

    facade->chooseBoard(u"miro"_s)->use(u"https://miro.com/app/board/abc/"_s);
    call = u"call-2"_s;
    EXPECT_EQ(facade->chooseBoard(u"miro"_s)->storedLink(), QString()) << "a new call starts empty";

    // Without a connection no lease is taken and no sheet opens.
    Fixture::setState(*manager, u"miro"_s, State::disconnected());
    EXPECT_FALSE(facade->chooseBoard(u"miro"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

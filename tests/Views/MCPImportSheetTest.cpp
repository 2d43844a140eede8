#include "Views/MCPImportSheet.h"
#include "DesignSystem/ThemedSelect.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "Presentation/MCPAppsTestServers.h"
#include "Presentation/MCPImportFlow.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Fixture = MCPConnectionFixture;

namespace {

// The live transport of every server: a call waits until released, then answers.
struct HeldCalls final : MCPToolCalling
{
    bool released = true;
    int calls = 0;
    bool hasLiveClient(const QString &) const override { return true; }
    QCoro::Task<QString> callTool(TaskContext, QString, QString tool, QJsonObject arguments) override
    {
        ++calls;
        while (!released)
            co_await QCoro::sleepFor(5ms);
        co_return tool + u": "_s + arguments.value(u"query"_s).toString();
    }
};

// Picks the option with that text from a select's menu, as a user's click would.
void pick(ThemedSelect *select, const QString &text)
{
    QTimer::singleShot(0, select, [select, text] {
        QMenu *menu = select->menu();
        for (QAction *action : menu->actions())
            if (action->text() == text)
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    select->openMenu();
}

struct ImportSheet : testing::Test
{
    std::shared_ptr<bool> connectReleased = std::make_shared<bool>(false);
    std::shared_ptr<int> connects = std::make_shared<int>(0);
    std::unique_ptr<MCPConnectionManager> manager = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s),
        .connectionAttemptOverride = [released = connectReleased, count = connects](
                                         TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
            ++*count;
            while (!*released)
                co_await QCoro::sleepFor(5ms);
            co_return QList<MCPTool> {
                MCPTool { .name = u"search_docs"_s,
                    .description = u"Finds pages."_s,
                    .inputSchema = QJsonObject { { u"type"_s, u"object"_s },
                        { u"properties"_s,
                            QJsonObject { { u"query"_s, QJsonObject { { u"type"_s, u"string"_s } } } } } } },
                MCPTool { .name = u"delete_page"_s }
            };
        },
        .defaults = UserDefaults::inMemory() });
    std::shared_ptr<HeldCalls> transport = std::make_shared<HeldCalls>();
    QString call = u"call-1"_s;
    QList<ImportedContextFile> added;
    QPointer<MCPImportFlow> flow;

    ImportSheet()
    {
        Fixture::setCatalog(
            *manager, { test::mcpServer(u"docs"_s, u"Docs"_s), test::mcpServer(u"linear"_s, u"Linear"_s) });
        Fixture::setToolTransport(*manager, transport);
    }
    std::unique_ptr<MCPImportSheet> open(const QString &preselected)
    {
        flow = new MCPImportFlow(
            manager.get(), [this] { return call; },
            [this](const QString &callID, const ImportedContextFile &file) {
                if (callID == call)
                    added.append(file);
            },
            preselected, manager.get());
        return std::make_unique<MCPImportSheet>(flow);
    }
    template<typename T> static T *find(QWidget *sheet, const QString &name) { return sheet->findChild<T *>(name); }
    static bool shown(QWidget *sheet, const QString &name) { return find<QWidget>(sheet, name)->isVisibleTo(sheet); }
};

TEST_F(ImportSheet, anAppConnectsOnlyWhenPickedAndItsReadToolsAreOfferedOnceConnected)
{
    std::unique_ptr<MCPImportSheet> sheet = open(u"docs"_s);
    auto *app = find<ThemedSelect>(sheet.get(), u"connected-import.app"_s);
    auto *run = find<QAbstractButton>(sheet.get(), u"connected-import.run"_s);
    EXPECT_EQ(app->selectedLabel(), u"Docs"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(*connects, 0) << "a preselected app is not connected on open";
    EXPECT_FALSE(shown(sheet.get(), u"connected-import.tool"_s));
    EXPECT_FALSE(run->isEnabled());

    pick(app, u"Docs"_s);
    ASSERT_TRUE(test::waitUntil([&] { return shown(sheet.get(), u"connected-import.connecting"_s); }));
    EXPECT_EQ(find<QLabel>(sheet.get(), u"connected-import.connecting"_s)->text(),
        u"Connecting to Docs… (your browser may open)"_s);
    *connectReleased = true;
    ASSERT_TRUE(test::waitUntil([&] { return shown(sheet.get(), u"connected-import.tool"_s); }));
    EXPECT_EQ(*connects, 1);
    EXPECT_FALSE(shown(sheet.get(), u"connected-import.connecting"_s));

    auto *tool = find<ThemedSelect>(sheet.get(), u"connected-import.tool"_s);
    QStringList offered;
    for (const ThemedSelect::Option &option : tool->options())
        offered << option.text;
    EXPECT_EQ(offered, (QStringList { u"Choose…"_s, u"search_docs"_s })) << "a tool that changes data is not offered";
    EXPECT_FALSE(run->isEnabled());
    pick(tool, u"search_docs"_s);
    EXPECT_EQ(tool->selectedLabel(), u"search_docs"_s);
    EXPECT_EQ(find<QLabel>(sheet.get(), u"connected-import.description"_s)->text(), u"Finds pages."_s);
    EXPECT_EQ(find<QLineEdit>(sheet.get(), u"connected-import.query"_s)->placeholderText(), u"query"_s);
    EXPECT_TRUE(run->isEnabled());

    Fixture::setState(*manager, u"docs"_s, MCPConnectionManager::ConnectionState::failed(u"Couldn't connect."_s));
    EXPECT_TRUE(shown(sheet.get(), u"connected-import.failure"_s));
    EXPECT_EQ(find<QLabel>(sheet.get(), u"connected-import.failure"_s)->text(), u"Couldn't connect."_s);
    EXPECT_FALSE(shown(sheet.get(), u"connected-import.tool"_s));
}

TEST_F(ImportSheet, anImportRunsToItsFileAndOneStartedBeforeCancelStillLandsInItsCall)
{
    Fixture::connect(*manager, u"docs"_s,
        { MCPTool { .name = u"search_docs"_s,
            .inputSchema = QJsonObject { { u"type"_s, u"object"_s },
                { u"properties"_s, QJsonObject { { u"query"_s, QJsonObject { { u"type"_s, u"string"_s } } } } } } } });
    std::unique_ptr<MCPImportSheet> sheet = open(u"docs"_s);
    ASSERT_TRUE(shown(sheet.get(), u"connected-import.tool"_s)) << "a connected app shows its tools at once";
    pick(find<ThemedSelect>(sheet.get(), u"connected-import.tool"_s), u"search_docs"_s);
    find<QLineEdit>(sheet.get(), u"connected-import.query"_s)->setText(u" roadmap "_s);
    auto *run = find<QAbstractButton>(sheet.get(), u"connected-import.run"_s);
    sheet->show();
    run->click();
    ASSERT_TRUE(test::waitUntil([&] { return !added.isEmpty(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted) << "a successful import closes the sheet";
    EXPECT_EQ(added.first().name, u"Docs · search_docs"_s);
    EXPECT_EQ(added.first().text, u"search_docs: roadmap"_s);

    // Pressed, then cancelled: the sheet goes, the import finishes for the same call.
    transport->released = false;
    sheet->show();
    run->click();
    EXPECT_EQ(run->text(), u"Running…"_s);
    EXPECT_FALSE(run->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    sheet.reset();
    ASSERT_TRUE(flow) << "the flow outlives its sheet while it runs";
    transport->released = true;
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return !flow; })) << "and goes once its result is handled";
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "Presentation/MCPImportFlow.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPToolCalling.h"
#include "MCPAppsTestServers.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Fixture = MCPConnectionFixture;

namespace {

MCPTool tool(const QString &name, QJsonObject properties)
{
    return MCPTool { .name = name,
        .inputSchema = QJsonObject { { u"type"_s, u"object"_s }, { u"properties"_s, properties } } };
}

const QJsonObject stringProperty { { u"type"_s, u"string"_s } };
const QJsonObject integerProperty { { u"type"_s, u"integer"_s } };

// The docs connector's live transport: answers with `reply` and records the arguments.
struct DocsCaller final : MCPToolCalling
{
    QString reply = u"the page text"_s;
    std::optional<QJsonObject> sent;
    std::function<void()> duringCall;
    bool hasLiveClient(const QString &serverID) const override { return serverID == u"docs"_s; }
    QCoro::Task<QString> callTool(TaskContext, QString, QString, QJsonObject arguments) override
    {
        sent = arguments;
        if (duringCall)
            duringCall();
        // A copy: QCoro's promise moves from a named value it is given, and the next call would
        // answer nothing.
        co_return QString(reply);
    }
};

struct Import : testing::Test
{
    std::shared_ptr<DocsCaller> caller = std::make_shared<DocsCaller>();
    QString &reply = caller->reply;
    std::optional<QJsonObject> &sent = caller->sent;
    std::function<void()> &duringCall = caller->duringCall;
    QString call = u"call-1"_s;
    std::unique_ptr<MCPConnectionManager> manager
        = Fixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s), .defaults = UserDefaults::inMemory() });
    QList<std::pair<QString, ImportedContextFile>> added;
    std::unique_ptr<MCPImportFlow> flow;

    Import()
    {
        Fixture::setToolTransport(*manager, caller);
        Fixture::setCatalog(
            *manager, { test::mcpServer(u"docs"_s, u"Docs"_s), test::mcpServer(u"linear"_s, u"Linear"_s) });
        Fixture::connect(*manager, u"docs"_s,
            { tool(u"search_docs"_s, { { u"query"_s, stringProperty } }),
                tool(u"read_page"_s, { { u"limit"_s, integerProperty }, { u"slug"_s, stringProperty } }),
                tool(u"list_spaces"_s, { { u"limit"_s, integerProperty } }), tool(u"delete_page"_s, {}) });
        flow = std::make_unique<MCPImportFlow>(
            manager.get(), [this] { return call; },
            [this](const QString &callID, const ImportedContextFile &file) {
                added.append({ callID, file });
            },
            u"docs"_s);
    }

    void runToEnd(const QString &query)
    {
        flow->run(query);
        ASSERT_TRUE(test::waitUntil([&] { return !flow->running(); }));
    }
};

TEST_F(Import, theToolsQueryKeyDecidesPlaceholderAndArguments)
{
    QStringList offered;
    for (const MCPTool &offeredTool : flow->offeredTools())
        offered << offeredTool.name;
    EXPECT_EQ(offered, (QStringList { u"search_docs"_s, u"read_page"_s, u"list_spaces"_s }))
        << "a tool that changes data is not offered";
    EXPECT_EQ(flow->queryPlaceholder(), u"query"_s);
    EXPECT_FALSE(flow->canRun()) << "no tool chosen";

    const struct
    {
        QString tool;
        QString query;
        QString placeholder;
        QJsonObject arguments;
    } cases[] = {
        { u"search_docs"_s, u"  roadmap \n"_s, u"query"_s, { { u"query"_s, u"roadmap"_s } } },
        { u"search_docs"_s, u"   "_s, u"query"_s, {} },
        { u"read_page"_s, u"intro"_s, u"slug"_s, { { u"slug"_s, u"intro"_s } } },
        { u"list_spaces"_s, u"intro"_s, u"no text input for this tool"_s, {} },
    };
    for (const auto &row : cases) {
        flow->chooseTool(row.tool);
        EXPECT_EQ(flow->queryPlaceholder(), row.placeholder) << row.tool.toStdString();
        runToEnd(row.query);
        EXPECT_EQ(sent, row.arguments) << row.tool.toStdString() << " " << row.query.toStdString() << " "
                                       << flow->errorText().value_or(QString()).toStdString();
        EXPECT_FALSE(flow->errorText()) << row.tool.toStdString();
        ASSERT_FALSE(added.isEmpty()) << row.tool.toStdString();
        EXPECT_EQ(added.last().second.text, u"the page text"_s) << row.tool.toStdString();
    }
    EXPECT_EQ(added.size(), std::size(cases)) << "every call answered and landed";
}

TEST_F(Import, oneFileWithProvenanceLandsInTheCallOfThePress)
{
    bool closed = false;
    QObject::connect(flow.get(), &MCPImportFlow::imported, [&] { closed = true; });
    flow->chooseTool(u"search_docs"_s);
    reply = QString(MCPImportFlow::textLimit + 5, u'x');
    runToEnd(u"roadmap"_s);
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(added[0].first, u"call-1"_s);
    const ImportedContextFile &file = added[0].second;
    EXPECT_EQ(file.name, u"Docs \u00B7 search_docs"_s);
    EXPECT_EQ(file.text.size(), MCPImportFlow::textLimit) << "the tool's text is capped";
    EXPECT_EQ(file.origin, ImportedContextOrigin::mcp);
    ASSERT_TRUE(file.mcpProvenance);
    EXPECT_EQ(file.mcpProvenance->providerID, u"docs"_s);
    EXPECT_EQ(file.mcpProvenance->ownerNamespace, *MCPTokenAccountScope::account(u"ada"_s).storageNamespace());

    // The cut counts characters as the user sees them and never splits one.
    reply = u"a"_s + QString(u"\U0001F600"_s).repeated(MCPImportFlow::textLimit);
    runToEnd(u"roadmap"_s);
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[1].second.text.size(), 1 + 2 * (MCPImportFlow::textLimit - 1));
    EXPECT_TRUE(added[1].second.text.back().isLowSurrogate());
    added.removeLast();

    // Empty output is a message and adds nothing; whitespace counts as text.
    reply = QString();
    runToEnd(u"roadmap"_s);
    EXPECT_EQ(flow->errorText(), u"search_docs returned no text."_s);
    EXPECT_EQ(added.size(), 1);
    reply = u" "_s;
    runToEnd(u"roadmap"_s);
    EXPECT_EQ(added.size(), 2);

    // Choosing another app clears the tool and the error.
    reply = QString();
    runToEnd(u"roadmap"_s);
    flow->chooseServer(u"docs"_s);
    EXPECT_EQ(flow->toolName(), QString());
    EXPECT_FALSE(flow->errorText());
}

TEST_F(Import, aResultAfterTheCallChangedIsDropped)
{
    flow->chooseTool(u"search_docs"_s);
    duringCall = [this] { call = u"call-2"_s; };
    runToEnd(u"roadmap"_s);
    EXPECT_TRUE(added.isEmpty()) << "the import finished after Cancel and a new call must not land in it";
    EXPECT_FALSE(flow->errorText());

    // A reconnect during the call drops the result too: its attempt starts a new connection.
    duringCall = [this] {
        Fixture::bumpProviderRevision(*manager, u"docs"_s);
        Fixture::connect(*manager, u"docs"_s, { tool(u"search_docs"_s, {}) });
    };
    runToEnd(u"roadmap"_s);
    EXPECT_TRUE(added.isEmpty());
    EXPECT_FALSE(flow->errorText());

    // The same call once nothing moves: the result lands.
    duringCall = nullptr;
    runToEnd(u"roadmap"_s);
    EXPECT_EQ(added.size(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID

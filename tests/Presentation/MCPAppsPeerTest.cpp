#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/MCPAppsFacade.h"
#include "Presentation/MCPImportFlow.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

// The reference MCP server, connected for real through the section's row and read through the
// import of the call context panel.
TEST(MCPAppsPeer, aRowConnectsToTheReferenceServerImportsAReadToolsTextAndDisconnects)
{
    VELMORA_REQUIRE_NODE_PEERS();
    static test::SharedLoopbackPeer everything;
    ASSERT_TRUE(everything.start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    MCPServerDescriptor server;
    server.id = u"custom-5e7e1a2b"_s;
    server.name = u"Reference"_s;
    server.endpoint = everything.url(u"/mcp"_s);
    server.isCustom = true;
    const MCPTokenAccountScope account = MCPTokenAccountScope::account(u"ada"_s);
    const auto manager = MCPConnectionFixture::make({ .scope = account, .connectsLive = true });
    MCPConnectionFixture::setCatalog(*manager, { server });
    MCPAppsFacade facade(manager.get(), {});
    ASSERT_EQ(facade.row(server.id).buttonTitle, u"Connect"_s);

    facade.press(server.id);
    ASSERT_TRUE(test::waitUntil([&] { return facade.row(server.id).action != MCPAppsRules::RowAction::connect; }))
        << "the press publishes connecting";
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(server.id).kind() != State::Kind::connecting; }, std::chrono::seconds(30)));
    const State connected = manager->state(server.id);
    ASSERT_TRUE(connected.isConnected()) << qPrintable(connected.failureText());
    const MCPAppsRules::RowView row = facade.row(server.id);
    EXPECT_EQ(row.status, QString::number(connected.toolCount()) + u" tools · no prompt workflow uses Reference yet"_s);
    EXPECT_EQ(row.buttonTitle, u"Disconnect"_s);
    EXPECT_EQ(row.symbol, u"checkmark.seal.fill"_s);

    QList<std::pair<QString, ImportedContextFile>> added;
    MCPImportFlow flow(
        manager.get(), [] { return u"call-1"_s; },
        [&](const QString &callID, const ImportedContextFile &file) {
            added.append({ callID, file });
        },
        server.id);
    QStringList offered;
    for (const MCPTool &tool : flow.offeredTools())
        offered << tool.name;
    EXPECT_TRUE(offered.contains(u"get-structured-content"_s)) << qPrintable(offered.join(u", "_s));
    EXPECT_FALSE(offered.contains(u"echo"_s)) << "a tool the policy does not call read-only is not offered";
    flow.chooseTool(u"get-structured-content"_s);
    EXPECT_EQ(flow.queryPlaceholder(), u"location"_s);
    flow.run(u" Chicago "_s);
    ASSERT_TRUE(test::waitUntil([&] { return !flow.running(); }, std::chrono::seconds(30)));
    ASSERT_EQ(added.size(), 1) << qPrintable(flow.errorText().value_or(QString()));
    EXPECT_EQ(added[0].first, u"call-1"_s);
    const ImportedContextFile &file = added[0].second;
    EXPECT_EQ(file.name, u"Reference · get-structured-content"_s);
    EXPECT_TRUE(file.text.contains(u"Light rain"_s)) << qPrintable(file.text);
    ASSERT_TRUE(file.mcpProvenance);
    EXPECT_EQ(file.mcpProvenance->providerID, server.id);
    EXPECT_EQ(file.mcpProvenance->ownerNamespace, *account.storageNamespace());

    facade.press(server.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(server.id).kind() == State::Kind::disconnected; }, std::chrono::seconds(30)));
    EXPECT_EQ(facade.row(server.id).buttonTitle, u"Connect"_s);
    EXPECT_FALSE(manager->hasLiveClient(server.id));
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Presentation/AppsPresentation.h"
#include "Presentation/MCPAppsFacade.h"
#include "Presentation/MCPImportFlow.h"
#include "support/LoopbackTlsServer.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using State = MCPConnectionManager::ConnectionState;

namespace {

test::SharedLoopbackPeer &everything()
{
    static test::SharedLoopbackPeer peer;
    return peer;
}

// The tools an answer's model is shown in its read catalogue, by name.
QStringList catalogued(MCPConnectionManager &manager)
{
    const std::optional<AgenticReadExecutor> executor = manager.makeAgenticReadExecutor();
    if (!executor)
        return {};
    QStringList names;
    const QStringList lines = executor->capabilityDescription(QString()).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        names << QJsonDocument::fromJson(lines.at(i).toUtf8()).object().value(u"tool"_s).toString();
    return names;
}

// The reference server's real tool list: a read-safe tool whose input is a number with bounds
// (outside the schemas a read checks) is never shown to the model, so neither the apps screen's
// card nor the settings row counts it; the card's read count is the catalogue's, and the row's
// tools are the card's reads and writes.
TEST(MCPAppsPeer, theCardAndTheRowCountTheReferenceServersToolsAsAnAnswerIsOfferedThem)
{
    VELMORA_REQUIRE_NODE_PEERS();
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    MCPServerDescriptor server;
    server.id = u"custom-7a11c0de"_s;
    server.name = u"Reference"_s;
    server.endpoint = everything().url(u"/mcp"_s);
    server.isCustom = true;
    const auto manager
        = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true });
    MCPConnectionFixture::setCatalog(*manager, { server });
    MCPAppsFacade facade(manager.get(), {});
    facade.press(server.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(server.id).kind() == State::Kind::connected; }, std::chrono::seconds(30)))
        << qPrintable(manager->state(server.id).failureText());

    const QList<MCPTool> tools = manager->toolCache().value(server.id);
    const auto links = std::find_if(
        tools.cbegin(), tools.cend(), [](const MCPTool &tool) { return tool.name == u"get-resource-links"_s; });
    ASSERT_NE(links, tools.cend());
    ASSERT_TRUE(MCPImportToolPolicy::isSafeForImport(*links)) << "the bounded-number tool is a read tool";
    const QStringList offered = catalogued(*manager);
    EXPECT_TRUE(offered.contains(u"get-sum"_s)) << qPrintable(offered.join(u", "_s));
    EXPECT_FALSE(offered.contains(u"get-resource-links"_s)) << qPrintable(offered.join(u", "_s));

    const AppsPresentation::Card card
        = AppsPresentation::card({ .server = server, .state = manager->state(server.id), .tools = tools });
    ASSERT_TRUE(card.capabilityLine);
    const QString reads = QString::number(offered.size()) + u" read tools"_s;
    const QStringList parts = card.capabilityLine->split(u" \u00B7 "_s);
    ASSERT_LE(parts.size(), 2) << qPrintable(*card.capabilityLine);
    EXPECT_EQ(parts.at(0), reads);
    int writes = 0;
    if (parts.size() == 2) {
        ASSERT_TRUE(parts.at(1).endsWith(u" write, ask first"_s)) << qPrintable(parts.at(1));
        writes = parts.at(1).section(u' ', 0, 0).toInt();
    }
    EXPECT_EQ(facade.row(server.id).status,
        QString::number(offered.size() + writes) + u" tools · no prompt workflow uses Reference yet"_s);
    EXPECT_LT(offered.size() + writes, tools.size()) << "tools of use to no answer are not counted";

    facade.press(server.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(server.id).kind() == State::Kind::disconnected; }, std::chrono::seconds(30)));
}

// The reference MCP server, connected for real through the section's row and read through the
// import of the call context panel.
TEST(MCPAppsPeer, aRowConnectsToTheReferenceServerImportsAReadToolsTextAndDisconnects)
{
    VELMORA_REQUIRE_NODE_PEERS();
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    MCPServerDescriptor server;
    server.id = u"custom-5e7e1a2b"_s;
    server.name = u"Reference"_s;
    server.endpoint = everything().url(u"/mcp"_s);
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
    const AppsPresentation::ToolUse use = AppsPresentation::toolUse(manager->toolCache().value(server.id), server.id);
    EXPECT_EQ(
        row.status, QString::number(use.reads + use.writes) + u" tools · no prompt workflow uses Reference yet"_s);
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

    // A result holding an image is refused with a message, not brought in as its texts alone.
    ASSERT_TRUE(offered.contains(u"get-tiny-image"_s)) << qPrintable(offered.join(u", "_s));
    flow.chooseTool(u"get-tiny-image"_s);
    flow.run(QString());
    ASSERT_TRUE(test::waitUntil([&] { return !flow.running(); }, std::chrono::seconds(30)));
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(flow.errorText(),
        u"get-tiny-image returned more than text (an image, audio, a file or a link), which can't be imported into "
        u"the call."_s);

    facade.press(server.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(server.id).kind() == State::Kind::disconnected; }, std::chrono::seconds(30)));
    EXPECT_EQ(facade.row(server.id).buttonTitle, u"Connect"_s);
    EXPECT_FALSE(manager->hasLiveClient(server.id));
}

// Trusts one more certificate authority in every TLS connection the process makes from now on,
// until it goes: the app's own trust is the system's, and an added server must speak https.
struct TrustedAuthority
{
    explicit TrustedAuthority(const QSslCertificate &certificate)
    {
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(previous); }
    Q_DISABLE_COPY_MOVE(TrustedAuthority)

    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
};

// The reference server behind a TLS front, added as typed into the add sheet, then connected from
// its row: the sheet refuses its plain-http address and takes its https one.
TEST(MCPAppsPeer, aServerAddedThroughTheSheetConnectsOverHTTPSAndListsItsTools)
{
    VELMORA_REQUIRE_NODE_PEERS();
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    QTemporaryDir folder;
    QString error;
    const std::optional<test::TlsIdentity> identity
        = test::makeSelfSignedIdentity(folder.path(), u"localhost"_s, &error);
    ASSERT_TRUE(identity) << qPrintable(error);
    test::NodePeer front;
    ASSERT_TRUE(front.start(u"tls-front.mjs"_s,
        { u"--cert"_s, QDir(folder.path()).filePath(u"certificate.pem"_s), u"--key"_s,
            QDir(folder.path()).filePath(u"key.pem"_s), u"--target"_s, QString::number(everything().port) },
        uR"(^peer listening on 127\.0\.0\.1:(\d+)$)"_s))
        << qPrintable(front.error());
    const TrustedAuthority trusted(identity->certificate);

    const auto manager
        = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"ada"_s), .connectsLive = true });
    MCPConnectionFixture::setCatalog(*manager, {});
    MCPAppsFacade facade(manager.get(), {});
    MCPAddServerForm form;
    form.name = u"Reference"_s;
    form.urlString = everything().url(u"/mcp"_s).toString();
    EXPECT_EQ(form.submit(facade), MCPAddServerForm::Outcome::stays);
    EXPECT_EQ(form.view().error,
        u"Brindove connects over https only — this endpoint is http://. Ask whoever runs the server for its https "
        u"address."_s);
    EXPECT_TRUE(manager->customServers.value().isEmpty());

    form.urlString = u" https://127.0.0.1:"_s + front.readyMatch().captured(1) + u"/mcp "_s;
    ASSERT_EQ(form.submit(facade), MCPAddServerForm::Outcome::closes) << qPrintable(form.view().error);
    ASSERT_EQ(manager->customServers.value().size(), 1);
    const MCPServerDescriptor added = manager->customServers.value().first();
    EXPECT_EQ(added.endpoint.scheme(), u"https"_s);
    ASSERT_TRUE(test::waitUntil([&] { return facade.row(added.id).buttonTitle == u"Connect"_s; }))
        << "the added server is listed with its row";

    facade.press(added.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(added.id).kind() == State::Kind::connected; }, std::chrono::seconds(30)))
        << qPrintable(manager->state(added.id).failureText());
    const int tools = manager->state(added.id).toolCount();
    const AppsPresentation::ToolUse use = AppsPresentation::toolUse(manager->toolCache().value(added.id), added.id);
    EXPECT_EQ(facade.row(added.id).status,
        QString::number(use.reads + use.writes) + u" tools · no prompt workflow uses Reference yet"_s);
    QStringList listed;
    for (const MCPTool &tool : manager->toolCache().value(added.id))
        listed << tool.name;
    EXPECT_EQ(listed.size(), tools);
    EXPECT_TRUE(listed.contains(u"get-sum"_s)) << qPrintable(listed.join(u", "_s));

    facade.press(added.id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager->state(added.id).kind() == State::Kind::disconnected; }, std::chrono::seconds(30)));
}

} // namespace

} // namespace VELMORA_UNITY_ID

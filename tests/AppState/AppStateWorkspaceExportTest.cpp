#include "AnswerActionTestSupport.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "GoogleWorkspaceTestSupport.h"
#include "MCP/MCPConnectionFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString tableAnswer = u"Here is the plan <b>now</b>:\n\n"
                            u"| Task | Owner |\n"
                            u"|---|---|\n"
                            u"| Pricing | Dana |\n"
                            u"| Review | Lee |\n"_s;

class WorkspaceExport : public GoogleWorkspaceFixture
{
protected:
    WorkspaceExport()
    {
        signIn(account(u"u-1"_s));
        connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
        liveAnswer(tableAnswer);
    }
    ~WorkspaceExport() override { state->assistantSettings().setMCP(nullptr); }

    void liveAnswer(const QString &answer, const QString &prompt = u"What is the plan?"_s)
    {
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, answer);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::prompt, prompt);
    }
    void exportToDocs()
    {
        runAsync(state->answerExport().runDocumentExport(state->lifetime(), appstate::DocumentExport::googleDoc,
            std::nullopt, state->googleWorkspace().captureActionLease(true)));
    }
    void answerUpload(Response response) { server.on("POST", "/upload/drive/v3/files", std::move(response)); }
    // The multipart upload's HTML part.
    QString uploadedPage() const
    {
        for (const RecordedRequest &request : server.requests()) {
            if (request.path != "/upload/drive/v3/files")
                continue;
            const QByteArray marker = "Content-Type: text/html; charset=UTF-8\r\n\r\n";
            const qsizetype start = request.body.indexOf(marker) + marker.size();
            return QString::fromUtf8(request.body.mid(start, request.body.lastIndexOf("\r\n--") - start));
        }
        return {};
    }
    std::optional<QString> error() const { return state->contextState().lastError.value(); }
};

// --- Google Docs ------------------------------------------------------------------------------

TEST_F(WorkspaceExport, anAnswerBecomesAGoogleDocThatOpensInTheBrowser)
{
    EXPECT_EQ(state->answerExport().availableDocumentExports().first(), appstate::DocumentExport::googleDoc);
    answerUpload(Response::json(R"({"id":"doc_1","webViewLink":"https://docs.google.com/document/d/doc_1/edit"})"));
    exportToDocs();

    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer at-1");
    const QString page = uploadedPage();
    EXPECT_TRUE(page.contains(u"<h2>Prompt</h2><p>What is the plan?</p>"_s)) << page.toStdString();
    EXPECT_TRUE(page.contains(u"Here is the plan &lt;b&gt;now&lt;/b&gt;:"_s)) << "answer text is never markup";
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://docs.google.com/document/d/doc_1/edit"_s) });
    EXPECT_FALSE(error());
    EXPECT_FALSE(state->answerExport().runningDocumentExport().value());
}

TEST_F(WorkspaceExport, aGrantAboutToExpireIsRefreshedBeforeTheUpload)
{
    connectGoogle(tokens(u"at-1"_s, 20), u"u-1"_s);
    answerRefresh(R"({"access_token":"at-2","expires_in":3600})");
    answerUpload(Response::json(R"({"id":"doc_1"})"));
    exportToDocs();
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].path, "/token");
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer at-2");
    EXPECT_EQ(opened.first().path(), u"/document/d/doc_1/edit"_s);
}

TEST_F(WorkspaceExport, docFailuresAreShownAndNothingUnsafeOpens)
{
    seam::setAnswerStreaming(*state, true);
    exportToDocs();
    EXPECT_EQ(error(), u"Google Docs export failed: Wait for the assistant to finish before exporting."_s);
    EXPECT_EQ(server.requestCount(), 0);
    seam::setAnswerStreaming(*state, false);

    answerUpload(Response::json(R"({"error":{"code":403,"message":"Insufficient Permission"}})", 403));
    exportToDocs();
    EXPECT_TRUE(error().value_or(QString()).startsWith(u"Google Docs export failed: Google Docs API error (403): "_s))
        << error().value_or(QString()).toStdString();

    // A created document whose link is no https page on Google's host is not opened, and nothing
    // is said.
    seam::setLastError(*state, std::optional<QString>());
    for (const char *link :
        { "javascript:alert(1)", "http://docs.google.com/d", "https://docs.google.com.evil.example/d" }) {
        answerUpload(Response::json(QByteArray(R"({"id":"doc_2","webViewLink":")") + link + "\"}"));
        exportToDocs();
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(error());

    connectGoogle(tokens(u"at-1"_s), u"u-1"_s, { u"calendar"_s, u"sheets"_s });
    EXPECT_NE(state->answerExport().availableDocumentExports().first(), appstate::DocumentExport::googleDoc);
    exportToDocs();
    EXPECT_EQ(error(), u"Reconnect Google (Settings) with Docs enabled to create a Doc."_s);
}

TEST_F(WorkspaceExport, aDocMadeWhileTheAccountChangedIsNeitherOpenedNorReported)
{
    server.on("POST", "/upload/drive/v3/files", [this](const RecordedRequest &) {
        signIn(account(u"u-2"_s));
        return Response::json(R"({"error":{"message":"boom"}})", 500);
    });
    exportToDocs();
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(error());
    EXPECT_TRUE(opened.isEmpty());
}

// --- Google Sheets ----------------------------------------------------------------------------

TEST_F(WorkspaceExport, aConfirmedTableBecomesASpreadsheetThatTheUndoMovesToTheTrash)
{
    const QList<GoogleFileExportProposal> proposals = state->answerExport().answerSpreadsheetProposals();
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(state->answerExport().answerTables().first().rows.size(), 2);
    state->googleWorkspace().prepareSpreadsheetExport(proposals.first());
    EXPECT_EQ(state->googleWorkspace().pendingSpreadsheetExport().value(), proposals.first());

    server.on("POST", "/v4/spreadsheets",
        Response::json(R"({"spreadsheetId":"s_1","spreadsheetUrl":"https://docs.google.com/spreadsheets/d/s_1"})"));
    state->googleWorkspace().startSpreadsheetExportCommit();
    ASSERT_TRUE(waitUntil([&] { return state->googleWorkspace().lastCreatedSpreadsheet().value().has_value(); }));
    EXPECT_FALSE(state->googleWorkspace().pendingSpreadsheetExport().value());
    EXPECT_EQ(state->googleWorkspace().lastCreatedSpreadsheet().value()->id, u"s_1"_s);
    EXPECT_EQ(state->googleWorkspace().lastCreatedSpreadsheetTitle().value(), proposals.first().title);
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://docs.google.com/spreadsheets/d/s_1"_s) });
    const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(body[u"sheets"_s][0][u"data"_s][0][u"rowData"_s].toArray().size(), 3);
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer at-1");

    server.on("PATCH", "/drive/v3/files/s_1", Response::json("{}"));
    runAsync(state->googleWorkspace().undoLastSpreadsheetExport(state->lifetime()));
    EXPECT_FALSE(state->googleWorkspace().lastCreatedSpreadsheet().value());
    EXPECT_FALSE(state->googleWorkspace().lastCreatedSpreadsheetTitle().value());
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[1].body).object(), (QJsonObject { { u"trashed"_s, true } }));
    runAsync(state->googleWorkspace().undoLastSpreadsheetExport(state->lifetime()));
    EXPECT_EQ(server.requestCount(), 2) << "a second undo does nothing";
}

TEST_F(WorkspaceExport, onlySpreadsheetCreationsArePreparedAndTheConfirmationNeedsACurrentGrant)
{
    state->googleWorkspace().prepareSpreadsheetExport(
        GoogleFileExportProposal::deleteFile(u"f"_s, u"Old"_s, u"duplicate"_s));
    EXPECT_EQ(error(), u"That action can't be performed here."_s);
    EXPECT_FALSE(state->googleWorkspace().pendingSpreadsheetExport().value());

    const GoogleFileExportProposal proposal = state->answerExport().answerSpreadsheetProposals().first();
    state->googleWorkspace().prepareSpreadsheetExport(proposal);
    // The account changes between the confirmation and the commit: nothing is created, the
    // proposal waits.
    const auto lease = state->googleWorkspace().captureActionLease(true);
    ASSERT_TRUE(lease);
    signIn(account(u"u-2"_s));
    runAsync(state->googleWorkspace().commitSpreadsheetExport(state->lifetime(), *lease));
    EXPECT_EQ(state->googleWorkspace().pendingSpreadsheetExport().value(), proposal);
    EXPECT_EQ(server.requestCount(), 0);

    // No grant at the confirmation: nothing starts.
    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(state->googleWorkspace().pendingSpreadsheetExport().value())
        << "a disconnect returns the flow to idle";
    state->googleWorkspace().prepareSpreadsheetExport(proposal);
    state->googleWorkspace().startSpreadsheetExportCommit();
    EXPECT_EQ(error(), u"Connect Google Calendar first."_s);
    EXPECT_EQ(state->googleWorkspace().pendingSpreadsheetExport().value(), proposal);
}

TEST_F(WorkspaceExport, failedCreationsAndUndosAreShownAndKeepTheUndoTarget)
{
    const GoogleFileExportProposal proposal = state->answerExport().answerSpreadsheetProposals().first();
    server.enqueue("POST", "/v4/spreadsheets", Response::json(R"({"spreadsheetId":"s_1"})"));
    runAsync(state->googleWorkspace().exportAnswerTable(state->lifetime(), proposal, std::nullopt));
    ASSERT_TRUE(state->googleWorkspace().lastCreatedSpreadsheet().value());

    server.enqueue("POST", "/v4/spreadsheets", Response::json(R"({"error":{"message":"Quota exceeded"}})", 429));
    runAsync(state->googleWorkspace().exportAnswerTable(state->lifetime(), proposal, std::nullopt));
    EXPECT_EQ(error(), u"Couldn't create the spreadsheet: Google returned 429: Quota exceeded"_s);
    EXPECT_EQ(state->googleWorkspace().lastCreatedSpreadsheet().value()->id, u"s_1"_s);

    server.on("PATCH", "/drive/v3/files/s_1", Response::json(R"({"error":{"message":"File not found: s_1."}})", 404));
    runAsync(state->googleWorkspace().undoLastSpreadsheetExport(state->lifetime()));
    EXPECT_EQ(error(), u"Couldn't move it to Trash: Google returned 404: File not found: s_1."_s);
    EXPECT_TRUE(state->googleWorkspace().lastCreatedSpreadsheet().value()) << "the undo can be tried again";

    connectGoogle(tokens(u"at-1"_s), u"u-1"_s, { u"calendar"_s, u"docs"_s });
    EXPECT_TRUE(state->answerExport().answerSpreadsheetProposals().isEmpty());
    runAsync(state->googleWorkspace().exportAnswerTable(state->lifetime(), proposal, std::nullopt));
    EXPECT_EQ(error(), u"Reconnect Google (Settings) with Sheets enabled to create a spreadsheet."_s);
}

// --- Notion -----------------------------------------------------------------------------------

class NotionExportRun : public WorkspaceExport
{
protected:
    NotionExportRun()
    {
        manager.addServer(u"notion"_s, u"Notion"_s, { notionCreatePages() });
        state->assistantSettings().setMCP(&manager);
    }
    void exportToNotion(std::optional<MCPConnectionLease> lease)
    {
        runAsync(state->answerExport().runDocumentExport(
            state->lifetime(), appstate::DocumentExport::notionPage, lease, std::nullopt));
    }

    ConnectorManager manager;
};

TEST_F(NotionExportRun, anAnswerBecomesANotionPageThatOpensInTheBrowser)
{
    EXPECT_TRUE(state->answerExport().availableDocumentExports().contains(appstate::DocumentExport::notionPage));
    manager.caller->outcomes = { { u"{\"pages\":[{\"url\":\"https://www.notion.so/Plan-0123\"}]}"_s, std::nullopt } };
    exportToNotion(state->answerExport().captureNotionExportLease());
    ASSERT_EQ(manager.caller->calls.size(), 1);
    const QString content = manager.caller->calls[0].arguments[u"pages"_s][0][u"content"_s].toString();
    EXPECT_TRUE(content.contains(u"## Assistant answer\n\nHere is the plan <b>now</b>:"_s)) << content.toStdString();
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://www.notion.so/Plan-0123"_s) });
    EXPECT_FALSE(error());
}

TEST_F(NotionExportRun, staleOrForeignLeasesAndMissingConnectorsCreateNoPage)
{
    // A current lease, but of another connector.
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    exportToNotion(manager.captureConnectionLease(manager.servers().last(), false));
    EXPECT_EQ(error(),
        u"Notion export failed: The Notion account changed after this action was reviewed. Open the action again "
        u"to confirm its destination."_s);

    seam::setLastError(*state, std::optional<QString>());
    const MCPConnectionLease reviewed = state->answerExport().captureNotionExportLease().value();
    manager.reconnect(u"notion"_s);
    exportToNotion(reviewed);
    EXPECT_FALSE(error()) << "a lease that is no longer current is dropped silently";

    manager.caller->outcomes = { { QString(),
        MCPConnectionError(MCPConnectionError::Code::toolFailed, u"Notion"_s, u"validation error"_s) } };
    exportToNotion(state->answerExport().captureNotionExportLease());
    EXPECT_EQ(error(), u"Notion export failed: Notion failed: validation error"_s);
    EXPECT_TRUE(opened.isEmpty());

    MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::disconnected());
    EXPECT_FALSE(state->answerExport().captureNotionExportLease());
    EXPECT_EQ(error(), u"Connect Notion in Settings to create a page."_s);
    exportToNotion(std::nullopt);
    EXPECT_EQ(error(),
        u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
        u"destination."_s);
}

TEST(WorkspaceExportLinks, onlyHttpsPagesOnGooglesHostOpenAndNotionLinksAreFoundInReplies)
{
    // The host as a strict URL reading takes it, equal to Google's or under it at a "." boundary.
    const struct
    {
        QString link;
        bool opens;
    } cases[] = {
        { u"https://docs.google.com/document/d/1/edit"_s, true },
        { u"https://drive.google.com/file/d/1/view"_s, true },
        { u"https://google.com/x"_s, true },
        { u"HTTPS://Docs.Google.COM/d/1"_s, true },
        { u"https://docs.google.com:443/d/1"_s, true },
        { u"http://docs.google.com/d"_s, false },
        { u"javascript:alert(1)"_s, false },
        { u"file:///etc/passwd"_s, false },
        { u"https:///nohost"_s, false },
        { u"not a url"_s, false },
        { QString(), false },
        { u"https://docs.example/d/1"_s, false },
        { u"https://evilgoogle.com/d"_s, false },
        { u"https://docs.google.com.evil.example/d"_s, false },
        { u"https://evil.example/docs.google.com/d"_s, false },
        { u"https://docs.google.com@evil.example/d"_s, false },
        { u"https://user:secret@docs.google.com/d"_s, false },
        { u"https://docs.google.com./d"_s, false },
        { u"https://docs.gооgle.com/d"_s, false }, // Cyrillic "о"s
        { u"https://docs.google.co/d"_s, false },
    };
    for (const auto &[link, opens] : cases) {
        const std::optional<QUrl> url = appstate::safeExternalWebURL(link);
        EXPECT_EQ(url.has_value(), opens) << link.toStdString();
        if (url && opens)
            EXPECT_EQ(*url, QUrl(link, QUrl::StrictMode)) << link.toStdString();
    }

    EXPECT_EQ(appstate::firstNotionURL(u"Created (https://acme.notion.site/Page-1) and \"https://www.notion.so/x\""_s),
        QUrl(u"https://acme.notion.site/Page-1"_s));
    EXPECT_FALSE(appstate::firstNotionURL(u"see http://www.notion.so/x or https://example.com/page"_s));
    EXPECT_FALSE(appstate::firstNotionURL(u"no links"_s));
    // Only Notion's own hosts count: a lookalike is passed over, a link with user info is refused.
    EXPECT_EQ(appstate::firstNotionURL(
                  u"https://notion.so.evil.example/x https://evil.example/notion.site/y https://notion.so/Page-2"_s),
        QUrl(u"https://notion.so/Page-2"_s));
    EXPECT_FALSE(appstate::firstNotionURL(u"https://evilnotion.so/x"_s));
    EXPECT_FALSE(appstate::firstNotionURL(u"https://www.notion.so@evil.example/x"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Tests how a connection manager creates and fetches Notion pages and files tracker items through
 * connector tools. The fixture puts the manager straight into a connected, signed-in state and
 * swaps the transport for a scripted one, so a test sees which tool was chosen and with which
 * arguments. Each action carries a lease captured earlier, and the tests change the revision,
 * tools or catalog afterwards to see which refusal the user gets. A refusal must come before the
 * transport is reached, hence the repeated checks on the recorded calls.
 */
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "support/RunAsync.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The connector transport as a script: each call recorded and answered with `reply`.
class ScriptedToolCaller final : public MCPToolCalling
{
public:
    // Answers from `live` alone, so a server counts as having a session once a test inserts its
    // id, whatever connection state was set for it.
    bool hasLiveClient(const QString &serverID) const override { return live.contains(serverID); }
    QCoro::Task<QString> callTool(TaskContext, QString serverID, QString tool, QJsonObject arguments) override
    {
        // The call is recorded before the answer is returned, so `calls` holds the exact tool name
        // and arguments the manager settled on.
        calls.append({ serverID, tool, arguments });
        QString text = reply;
        co_return text;
    }

    struct Call
    {
        QString serverID;
        QString tool;
        QJsonObject arguments;
    };
    QSet<QString> live;
    QString reply = u"Created https://www.notion.so/Plan-0123"_s;
    QList<Call> calls;
};

// The schema is parsed from literal text. Qt gives an empty object for text that doesn't parse, so
// a typo here would look like a tool that declares no properties rather than fail the helper.
MCPTool tool(const QString &name, const char *schema)
{
    return MCPTool { .name = name, .inputSchema = QJsonDocument::fromJson(schema).object() };
}

class NotionPages : public testing::Test
{
protected:
    // Account, revision and token generation are set directly, so no sign-in or keychain takes
    // part. The server needs all of a connected state, a tool list and an entry in `live` before
    // the tests can call through it.
    NotionPages()
    {
        MCPConnectionFixture::setAccountContextActivated(manager, true);
        MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(manager, 1);
        MCPConnectionFixture::setTokenGeneration(manager, 1);
        MCPConnectionFixture::setToolTransport(manager, caller);
        addConnected(u"notion"_s, u"Notion"_s);
        // The create tool declares a `pages` array, which decides the shape of the arguments: the
        // text "# Plan" then arrives as the `content` of the first element of `pages`.
        MCPConnectionFixture::setTools(manager, u"notion"_s,
            { tool(u"notion-search"_s, "{}"),
                tool(u"notion-create-pages"_s, R"({"properties":{"pages":{"type":"array"}}})") });
        caller->live.insert(u"notion"_s);
    }
    MCPServerDescriptor addConnected(const QString &id, const QString &name)
    {
        MCPServerDescriptor server;
        server.id = id;
        server.name = name;
        MCPConnectionFixture::addServer(manager, server);
        MCPConnectionFixture::setState(manager, id, MCPConnectionManager::ConnectionState::connected(0));
        return server;
    }
    QString create(const MCPConnectionLease &lease)
    {
        return runAsync(manager.createNotionPage(TaskContext(), u"Plan"_s, u"# Plan"_s, lease));
    }
    // Runs a creation that is expected to fail and hands back its error, so one test can compare
    // several refusals in turn. An exception of another type is not caught here and fails the test
    // by itself.
    MCPConnectionError failure(const MCPConnectionLease &lease)
    {
        try {
            create(lease);
        } catch (const MCPConnectionError &error) {
            return error;
        }
        // If nothing was thrown the test is already marked failed. The error returned next merely
        // satisfies the return type and lets the remaining checks run.
        ADD_FAILURE() << "the page was created";
        return MCPConnectionError(MCPConnectionError::Code::accountChanged);
    }

    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    std::shared_ptr<ScriptedToolCaller> caller = std::make_shared<ScriptedToolCaller>();
};

TEST_F(NotionPages, aPageIsCreatedThroughTheCreateToolUnderTheReviewedLease)
{
    ASSERT_TRUE(manager.canExportToNotion());
    // `servers().first()` has to be the Notion entry in these tests, since the lease names the
    // server the page will go to.
    const MCPConnectionLease lease = manager.captureConnectionLease(manager.servers().first(), false);
    EXPECT_EQ(create(lease), caller->reply);
    // A fatal check, because the lines below index the first recorded call.
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_EQ(caller->calls[0].tool, u"notion-create-pages"_s);
    EXPECT_EQ(caller->calls[0].arguments[u"pages"_s][0][u"content"_s].toString(), u"# Plan"_s);
}

TEST_F(NotionPages, noPageWithoutAUsableToolOrUnderAStaleLease)
{
    const MCPConnectionLease lease = manager.captureConnectionLease(manager.servers().first(), false);

    // A reconnection since the review.
    MCPConnectionFixture::bumpProviderRevision(manager, u"notion"_s);
    EXPECT_EQ(failure(lease).userMessage(),
        u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
        u"destination."_s);
    // Taken after the revision moved, so this lease is current. It stays so through the tool
    // changes below, which is why those refusals are about the tool and not about the account.
    const MCPConnectionLease fresh = manager.captureConnectionLease(manager.servers().first(), false);
    // A copy that differs in the server id alone, to show that an otherwise current lease doesn't
    // carry over to another server.
    MCPConnectionLease other = fresh;
    other.serverID = u"linear"_s;
    EXPECT_EQ(failure(other).code(), MCPConnectionError::Code::reviewedConnectionChanged);

    MCPConnectionFixture::setTools(manager, u"notion"_s, { tool(u"notion-search"_s, "{}") });
    EXPECT_FALSE(manager.canExportToNotion());
    EXPECT_EQ(failure(fresh).userMessage(), u"Notion failed: no create-page tool available"_s);

    // The name "create-page" is accepted as a create tool here, so the refusal comes from its
    // schema: `title` is the single property and nothing could hold the page text.
    MCPConnectionFixture::setTools(
        manager, u"notion"_s, { tool(u"create-page"_s, R"({"properties":{"title":{"type":"string"}}})") });
    EXPECT_EQ(failure(fresh).userMessage(), u"Notion failed: its create-page tool takes no page text"_s)
        << "a title alone would save an empty page";

    // With an empty catalog the server itself can't be found, and the message names the connection
    // instead of a tool. After all five refusals the transport must still be unused.
    MCPConnectionFixture::setCatalog(manager, {});
    EXPECT_EQ(failure(fresh).userMessage(), u"Couldn't connect to Notion."_s);
    EXPECT_TRUE(caller->calls.isEmpty());

    MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::failed(QString()));
    EXPECT_FALSE(manager.canExportToNotion());
}

TEST_F(NotionPages, aPageIsReadThroughTheFetchToolAndRefusedWithoutOneOrWithoutText)
{
    // The fetch tool is added to the cached list, not put in place of it, so the search and create
    // tools remain as candidates that must not be picked.
    MCPConnectionFixture::setTools(manager, u"notion"_s,
        manager.toolCache().value(u"notion"_s)
            + QList<MCPTool> { tool(u"notion-fetch"_s, R"({"properties":{"id":{"type":"string"}}})") });
    const MCPConnectionLease lease = manager.captureConnectionLease(manager.servers().first(), false);
    const auto fetch = [&](std::optional<MCPConnectionLease> given) {
        return runAsync(manager.notionFetchDocument(TaskContext(), u"https://www.notion.so/Plan-0123"_s, given));
    };
    // Gives the error's text, or "read" when the fetch went through, so an unexpected success
    // shows up as a plain mismatch in the comparison.
    const auto refusal = [&](std::optional<MCPConnectionLease> given) -> QString {
        try {
            fetch(given);
        } catch (const MCPConnectionError &error) {
            return error.userMessage();
        }
        return u"read"_s;
    };

    // The title comes from the first heading with its marker and surrounding spaces removed: "#
    // Q3 plan " gives "Q3 plan". The text keeps the whole reply, leading line break and heading
    // included.
    caller->reply = u"\n#  Q3 plan \n\nShip in October."_s;
    const MCPFetchedDocument page = fetch(lease);
    EXPECT_EQ(page.title, u"Q3 plan"_s);
    EXPECT_EQ(page.text, caller->reply);
    EXPECT_EQ(page.provenance,
        (MCPContextProvenance { u"notion"_s, manager.tokenAccountScope().storageNamespace().value() }));
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_EQ(caller->calls[0].tool, u"notion-fetch"_s);
    // The whole argument object is compared, so an extra argument would fail the test as surely as
    // a wrong id.
    EXPECT_EQ(caller->calls[0].arguments, (QJsonObject { { u"id"_s, u"https://www.notion.so/Plan-0123"_s } }));
    EXPECT_EQ(fetch(std::nullopt).title, u"Q3 plan"_s) << "no lease given: one is taken now";

    // Whitespace alone counts as no text. The tool has answered by then, so this refusal differs
    // from the later ones, which come before a call.
    caller->reply = u" \n "_s;
    EXPECT_EQ(refusal(lease), u"notion-fetch failed: the page had no readable text"_s);
    MCPConnectionFixture::setTools(manager, u"notion"_s, { tool(u"notion-search"_s, "{}") });
    EXPECT_EQ(refusal(lease), u"notion-fetch failed: no matching tool on Notion"_s);
    // A name that merely holds "fetch" is not enough: the tool must also be safe to call unasked.
    const qsizetype callsBefore = caller->calls.size();
    // One name joins fetching with deleting, the other holds "fetch" inside a longer word and also
    // updates. Both take the right `id` argument, so the name alone must rule them out.
    QList<MCPTool> unsafe { tool(u"fetch-and-delete-page"_s, R"({"properties":{"id":{"type":"string"}}})"),
        tool(u"prefetch_update"_s, R"({"properties":{"id":{"type":"string"}}})") };
    MCPConnectionFixture::setTools(manager, u"notion"_s, unsafe);
    EXPECT_EQ(refusal(lease), u"notion-fetch failed: no matching tool on Notion"_s);
    EXPECT_EQ(caller->calls.size(), callsBefore);
    // Appended after the two unsuitable tools, so it is found by its name and not by its place.
    // Matching ignores case and accepts underscores, while the call keeps the tool's own spelling.
    unsafe.append(tool(u"Notion_Fetch_Page"_s, R"({"properties":{"id":{"type":"string"}}})"));
    MCPConnectionFixture::setTools(manager, u"notion"_s, unsafe);
    caller->reply = u"# Found"_s;
    EXPECT_EQ(fetch(lease).title, u"Found"_s);
    EXPECT_EQ(caller->calls.last().tool, u"Notion_Fetch_Page"_s);
    MCPConnectionFixture::bumpProviderRevision(manager, u"notion"_s);
    EXPECT_TRUE(refusal(lease).startsWith(u"The Notion account changed after this action was reviewed."_s));
    // The lease is still stale from the step above, yet the message is about the catalog: a server
    // that isn't listed is reported ahead of an outdated lease.
    MCPConnectionFixture::setCatalog(manager, {});
    EXPECT_EQ(refusal(lease), u"Couldn't connect to Notion: not in the catalog."_s);
}

TEST_F(NotionPages, aTrackerItemIsFiledOnlyUnderACurrentLeaseOfItsServer)
{
    const MCPServerDescriptor linear = addConnected(u"linear"_s, u"Linear"_s);
    // Both tools create issues, but the first has no `description`. The second must be chosen
    // although it is listed later, since the item's text would otherwise have nowhere to go.
    MCPConnectionFixture::setTools(manager, u"linear"_s,
        { tool(u"createIssue"_s, R"({"properties":{"title":{"type":"string"}}})"),
            tool(u"create_issue"_s, R"({"properties":{"title":{"type":"string"},"description":{"type":"string"}}})") });
    caller->live.insert(u"linear"_s);
    TasksArtifact::Item item;
    item.task = u"Send the renewal quote"_s;
    // Gives an empty string when the item was filed and the user's message when it was refused.
    // The optional scope stands for the grounding scope the item was prepared under.
    const auto file = [&](const MCPConnectionLease &lease, std::optional<quint64> scope = std::nullopt) {
        try {
            runAsync(manager.createTrackerItem(TaskContext(), item, linear, QJsonObject(), scope, lease));
            return QString();
        } catch (const Error &error) {
            return error.userMessage();
        }
    };
    const QString changed = u"The Linear account changed after this action was reviewed. Open the action again to "
                            u"confirm its destination."_s;
    const MCPConnectionLease notionLease = manager.captureConnectionLease(manager.servers().first(), false);
    EXPECT_EQ(file(notionLease), changed) << "a lease of another server";
    const MCPConnectionLease lease = manager.captureConnectionLease(linear, false);
    MCPConnectionFixture::bumpProviderRevision(manager, u"linear"_s);
    EXPECT_EQ(file(lease), changed) << "a reconnection since the review";
    EXPECT_TRUE(caller->calls.isEmpty());

    const MCPConnectionLease fresh = manager.captureConnectionLease(linear, false);
    // The lease is current here and the scope alone is off by one, so the scope must be checked in
    // its own right. Repeating the call with the present scope goes through.
    EXPECT_EQ(file(fresh, manager.groundingCacheScope() + 1).isEmpty(), false) << "a scope no longer current";
    EXPECT_TRUE(caller->calls.isEmpty());
    EXPECT_EQ(file(fresh, manager.groundingCacheScope()), QString());
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_EQ(caller->calls[0].tool, u"create_issue"_s);
    EXPECT_EQ(caller->calls[0].arguments.value(u"title"_s).toString(), item.task);
    EXPECT_TRUE(
        caller->calls[0].arguments.value(u"description"_s).toString().endsWith(u"Filed from a Brindove meeting."_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

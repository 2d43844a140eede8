/*
 * Checks how connector results become attached context files, and that they are accepted only
 * while the lease taken beforehand still matches the connection manager. The fixture gives the
 * store a manager with one connected Notion server, whose tool calls are answered by a scripted
 * fetcher. Some tests call the publication functions directly on a local list; others go through
 * the store's import and read its files, last error and importing flag. Connection or account is
 * changed before a call, or in the middle of one, to make a lease stale.
 */
#include "AppState/Research/MCPContextPublication.h"
#include "AppState/Research/Research.h"
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "Models/MCP/MCPFetchedDocument.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The connector transport: each page fetch answered with `reply`, or failed; `during` runs while
// the call is in flight (an account switch, say).
class PageFetcher final : public MCPToolCalling
{
public:
    bool hasLiveClient(const QString &serverID) const override { return live.contains(serverID); }
    QCoro::Task<QString> callTool(TaskContext, QString, QString tool, QJsonObject arguments) override
    {
        // The call is recorded first, so failed reads count as well. The hook runs before the
        // outcome is decided, which lets a failure or a page arrive after the account has already
        // changed.
        calls.append({ tool, arguments });
        if (during)
            during();
        if (fails)
            throw MCPConnectionError(MCPConnectionError::Code::toolFailed, u"Notion"_s, u"page not found"_s);
        QString text = reply;
        co_return text;
    }

    QSet<QString> live { u"notion"_s };
    // The heading on the first line is where the attached file's title comes from.
    QString reply = u"# Launch checklist\n\n- Ship it"_s;
    bool fails = false;
    // Stays set after a call and runs again on the next one until a test replaces it.
    std::function<void()> during;
    QList<std::pair<QString, QJsonObject>> calls;
};

ImportedContextFile file(const QString &name, std::optional<ImportedContextOrigin> origin = std::nullopt)
{
    // Each file gets its own id, so two files with equal names are still different files. Without
    // an origin it plays the part of a file the user added.
    ImportedContextFile made;
    made.id = QUuid::createUuid();
    made.name = name;
    made.text = name + u" text"_s;
    made.origin = origin;
    return made;
}

// The source id and the owner decide what research makes of a snippet: an "mcp:" id is tied to a
// server, while a "team:" id needs an owner namespace.
GroundingSnippet snippet(const QString &server, std::optional<QString> sourceID, std::optional<QString> owner)
{
    GroundingSnippet read;
    read.sourceID = sourceID;
    read.serverName = server;
    read.text = server + u" says hello"_s;
    read.accountOwnerNamespace = owner;
    return read;
}

QString firstAccountNamespace()
{
    // Has to name the same account as the fixture's constructor, or the provenance checks would
    // compare against the wrong namespace.
    return MCPTokenAccountScope::account(u"u-1"_s).storageNamespace().value();
}

// Keeps list order, so comparing names also checks where files were inserted.
QStringList names(const QList<ImportedContextFile> &files)
{
    QStringList out;
    for (const ImportedContextFile &each : files)
        out.append(each.name);
    return out;
}

class ConnectorPublication : public StoreFixture
{
protected:
    ConnectorPublication()
    {
        MCPConnectionFixture::setAccountContextActivated(manager, true);
        MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(manager, 1);
        MCPConnectionFixture::setTokenGeneration(manager, 1);
        MCPConnectionFixture::setToolTransport(manager, fetcher);
        MCPServerDescriptor notion;
        notion.id = u"notion"_s;
        notion.name = u"Notion"_s;
        MCPConnectionFixture::addServer(manager, notion);
        MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::connected(0));
        // The fetch tool declares an "id" property, and the import sends the page link under that
        // same name.
        MCPConnectionFixture::setTools(manager, u"notion"_s,
            { MCPTool { u"notion-search"_s, std::nullopt, {}, true, false },
                MCPTool { u"notion-fetch"_s, std::nullopt,
                    QJsonObject { { u"properties"_s, QJsonObject { { u"id"_s, QJsonObject {} } } } }, true, false } });
        state->assistantSettings().setMCP(&manager);
    }
    // The manager is a member of this class and is destroyed before the base's store, so the store
    // must let go of its pointer first.
    ~ConnectorPublication() override { state->assistantSettings().setMCP(nullptr); }

    // Needs a non-empty server list, so it cannot be used once a test has emptied the catalog.
    MCPConnectionLease lease() const { return manager.captureConnectionLease(manager.servers().first(), false); }
    // The revision grows on every call. A second switch leaves the account at u-2 but still makes
    // earlier leases stale.
    void switchAccount()
    {
        MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"u-2"_s));
        MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() + 1);
    }
    QList<ImportedContextFile> files() const { return state->contextState().contextFiles.value(); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    // Starts the import of the sheet's "Add" and waits for the flag it raises to drop again.
    bool addNotionPage(const QString &link)
    {
        // The count is taken before starting, because the importing flag may not be up yet when
        // the start returns. Waiting for a new call first keeps the second wait from passing
        // before the import has begun. If the start was refused there is no call to wait for.
        const qsizetype before = fetcher->calls.size();
        const bool started = state->research().startNotionImport(link);
        EXPECT_TRUE(waitUntil([&] { return fetcher->calls.size() > before || !started; }));
        EXPECT_TRUE(waitUntil([&] { return !state->contextState().contextImporting.value(); }));
        return started;
    }

    std::shared_ptr<PageFetcher> fetcher = std::make_shared<PageFetcher>();
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
};

TEST_F(ConnectorPublication, aNotionPageIsAppendedOnlyWhileItsConnectionLeaseHolds)
{
    const MCPFetchedDocument page { u"Launch checklist"_s, u"- Ship it"_s, { u"notion"_s, firstAccountNamespace() } };
    QList<ImportedContextFile> attached { file(u"Agenda"_s) };

    // One lease covers both appends: using it does not spend it.
    const MCPConnectionLease taken = lease();
    EXPECT_TRUE(MCPContextPublication::appendNotionDocument(page, taken, manager, attached));
    EXPECT_TRUE(MCPContextPublication::appendNotionDocument(page, taken, manager, attached));
    ASSERT_EQ(
        names(attached), (QStringList { u"Agenda"_s, u"Notion · Launch checklist"_s, u"Notion · Launch checklist"_s }))
        << "a page attached twice is two files";
    // This is a reference into the list, valid only until the list next changes, so its checks
    // come before any further append.
    const ImportedContextFile &added = attached[1];
    EXPECT_NE(added.id, attached[2].id);
    EXPECT_EQ(added.text, u"- Ship it"_s);
    EXPECT_EQ(added.origin, ImportedContextOrigin::mcp);
    EXPECT_EQ(added.mcpProvenance, page.provenance);
    EXPECT_EQ(added.accountOwnerNamespace, std::nullopt);

    const QList<ImportedContextFile> before = attached;
    MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::disconnected());
    EXPECT_FALSE(MCPContextPublication::appendNotionDocument(page, taken, manager, attached)) << "disconnected";
    // The connection is restored before the switch, so the next refusal is not simply the
    // disconnected case again.
    MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::connected(0));
    switchAccount();
    EXPECT_FALSE(MCPContextPublication::appendNotionDocument(page, taken, manager, attached)) << "another account";
    EXPECT_EQ(attached, before);
}

TEST_F(ConnectorPublication, researchReplacesOnlyTheFilesItsLastPassPublished)
{
    const MCPAccountLease account = manager.captureAccountLease();
    const ImportedContextFile notionPage = file(u"Notion · Plan"_s, ImportedContextOrigin::mcp);
    // Neither a research-like name nor an MCP origin marks a file for replacement; what counts is
    // whether its id is in the published set, which starts empty.
    const ImportedContextFile namedLikeResearch = file(u"Research · my own notes"_s);
    QList<ImportedContextFile> attached { notionPage, namedLikeResearch };
    QSet<QUuid> published;

    // Four snippets give three files. "mcp:linear" becomes server "linear" under the leased
    // account, "team:slack" is owned by "ns-team", "team:x" has no owner and is skipped, and the
    // repeated Linear snippet is kept as a file of its own.
    ASSERT_TRUE(MCPContextPublication::replaceResearch(
        { snippet(u"Linear"_s, u"mcp:linear"_s, std::nullopt), snippet(u"Slack"_s, u"team:slack"_s, u"ns-team"_s),
            snippet(u"Nowhere"_s, u"team:x"_s, std::nullopt), snippet(u"Linear"_s, u"mcp:linear"_s, std::nullopt) },
        account, manager, attached, published));
    EXPECT_EQ(names(attached),
        (QStringList { u"Notion · Plan"_s, u"Research · my own notes"_s, u"Research · Linear"_s, u"Research · Slack"_s,
            u"Research · Linear"_s }))
        << "one file per usable snippet; a snippet without provenance or account is skipped";
    EXPECT_EQ(attached[2].origin, ImportedContextOrigin::mcp);
    EXPECT_EQ(attached[2].mcpProvenance, (MCPContextProvenance { u"linear"_s, firstAccountNamespace() }));
    EXPECT_EQ(attached[3].origin, ImportedContextOrigin::connectedAccount);
    EXPECT_EQ(attached[3].accountOwnerNamespace, u"ns-team"_s);
    EXPECT_EQ(attached[3].mcpProvenance, std::nullopt);
    // The set holds the ids of the files just added, and the next pass uses it to know what it may
    // remove.
    EXPECT_EQ(published.size(), 3);

    // A stale pass changes nothing; a current one that found nothing usable keeps the previous
    // pass's files; one that found something replaces those, and only those: the Notion page and
    // the user's own file stay.
    const QList<ImportedContextFile> before = attached;
    switchAccount();
    // An empty result is refused here because of the stale lease, whereas the same empty result
    // under a current lease below succeeds and merely changes nothing.
    EXPECT_FALSE(MCPContextPublication::replaceResearch({}, account, manager, attached, published));
    EXPECT_EQ(attached, before);
    EXPECT_EQ(published.size(), 3);
    const MCPAccountLease current = manager.captureAccountLease();
    ASSERT_TRUE(MCPContextPublication::replaceResearch({}, current, manager, attached, published));
    EXPECT_EQ(attached, before) << "nothing found: the last findings stay";
    ASSERT_TRUE(MCPContextPublication::replaceResearch(
        { snippet(u"Nowhere"_s, u"team:x"_s, std::nullopt) }, current, manager, attached, published));
    EXPECT_EQ(attached, before) << "nothing usable: the last findings stay";
    EXPECT_EQ(published.size(), 3);
    // The three earlier findings go and one comes in, so five files become three. The published
    // set is replaced too, leaving just the new id.
    ASSERT_TRUE(MCPContextPublication::replaceResearch(
        { snippet(u"Slack"_s, u"team:slack"_s, u"ns-team"_s) }, current, manager, attached, published));
    EXPECT_EQ(
        names(attached), (QStringList { u"Notion · Plan"_s, u"Research · my own notes"_s, u"Research · Slack"_s }));
    EXPECT_EQ(published, QSet<QUuid> { attached.last().id });
}

TEST_F(ConnectorPublication, addingANotionPageReadsItUnderTheLeaseTakenAtAdd)
{
    EXPECT_TRUE(addNotionPage(u"https://www.notion.so/Launch-0123"_s));
    // Stops the test here if no call was made, since the lines below index into the list.
    ASSERT_EQ(fetcher->calls.size(), 1);
    EXPECT_EQ(fetcher->calls[0].first, u"notion-fetch"_s);
    // The link is passed on exactly as entered, not reduced to a page id.
    EXPECT_EQ(fetcher->calls[0].second, (QJsonObject { { u"id"_s, u"https://www.notion.so/Launch-0123"_s } }));
    ASSERT_EQ(names(files()), QStringList { u"Notion · Launch checklist"_s });
    EXPECT_EQ(files()[0].mcpProvenance, (MCPContextProvenance { u"notion"_s, firstAccountNamespace() }));
    EXPECT_EQ(lastError(), std::nullopt);

    // A page without a heading is named for what it is.
    fetcher->reply = u"Just text, no heading."_s;
    // A bare id is accepted as well as a link. With no heading the title falls back to "Notion
    // page", and the usual prefix is still put in front.
    EXPECT_TRUE(addNotionPage(u"0123abcd"_s));
    EXPECT_EQ(names(files()).last(), u"Notion · Notion page"_s);
}

TEST_F(ConnectorPublication, addKeepsTheSheetOpenWithTheReasonWhenNoLeaseCanBeTaken)
{
    // The server is still listed but has no usable connection, which gives a different message
    // from a server missing from the catalog, tried next.
    MCPConnectionFixture::setState(manager, u"notion"_s, MCPConnectionManager::ConnectionState::failed(QString()));
    EXPECT_FALSE(state->research().startNotionImport(u"https://www.notion.so/x"_s));
    EXPECT_EQ(lastError(),
        u"The Notion account changed after this action was reviewed. Open the action again to confirm its destination."_s);

    MCPConnectionFixture::setCatalog(manager, {});
    EXPECT_FALSE(state->research().startNotionImport(u"https://www.notion.so/x"_s));
    EXPECT_EQ(lastError(), u"Notion is not available."_s);
    // Both attempts were refused before any read, so nothing was fetched or attached.
    EXPECT_TRUE(fetcher->calls.isEmpty());
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ConnectorPublication, aFailedReadIsShownOnlyWhileItsLeaseIsStillCurrent)
{
    fetcher->fails = true;
    // True means that the import started, not that it succeeded; the failure arrives later through
    // the last error.
    EXPECT_TRUE(addNotionPage(u"https://www.notion.so/x"_s));
    EXPECT_EQ(lastError(), u"Notion failed: page not found"_s);

    // Cleared so that an empty error afterwards shows that the second failure was not reported.
    seam::setLastError(*state, std::nullopt);
    fetcher->calls.clear();
    // The switch happens inside the fetch, after the lease was taken and before the result is
    // handled.
    fetcher->during = [this] { switchAccount(); };
    EXPECT_TRUE(addNotionPage(u"https://www.notion.so/x"_s));
    EXPECT_EQ(lastError(), std::nullopt) << "the failure belongs to the account the user left";

    // A page read under the old account is dropped, not attached to the new one.
    fetcher->fails = false;
    fetcher->calls.clear();
    // The account is already u-2 by now, so it is the raised revision alone that makes this lease
    // stale.
    fetcher->during = [this] { switchAccount(); };
    EXPECT_TRUE(addNotionPage(u"https://www.notion.so/x"_s));
    EXPECT_TRUE(files().isEmpty());
    // The flag must drop even when the page is thrown away, or later imports would be turned down.
    EXPECT_FALSE(state->contextState().contextImporting.value());
}

TEST_F(ConnectorPublication, aNotionReadWaitsForNoOtherImport)
{
    // Raised by hand to imitate another import in progress.
    seam::setContextImporting(*state, true);
    MCPConnectionLease taken = lease();
    // Calls the import itself with a lease already in hand, so it is this step that has to notice
    // the raised flag and leave without fetching, reporting an error or lowering it.
    runAsync(state->research().importNotionViaMCP(state->lifetime(), u"https://www.notion.so/x"_s, taken));
    EXPECT_TRUE(fetcher->calls.isEmpty());
    EXPECT_TRUE(state->contextState().contextImporting.value()) << "the running import's flag stays its own";
    EXPECT_EQ(lastError(), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Runs whole grounding rounds against a manager whose connections, tools, telemetry and clock are
 * scripted, and checks which sources are chosen, called, cached and reported. A round filters the
 * sources by allow list, mute setting and read lease, resolves a connection, picks a research tool
 * and sends it the query; the trimmed and capped answer becomes a snippet, and each considered
 * source normally gets a read row. The round is bound to the account and cache scope it began
 * with, so a change of either on the way yields an empty round. The mute setting lives in the
 * process-wide standard defaults and has to be removed after each test.
 */
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"

#include "Models/MCP/ConnectorProbeStrategy.h"
#include "Models/MCP/MiroBoardRead.h"
#include "Platform/Async/Clock.h"

#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The live clients of the connected servers; no call reaches them unless a test scripts one.
class IdleClients final : public MCPToolCalling
{
public:
    // A live client is reported for every server, so a read is not turned away for lack of one.
    bool hasLiveClient(const QString &) const override { return true; }
    QCoro::Task<QString> callTool(TaskContext, QString, QString, QJsonObject) override
    {
        // The co_return after the throw makes this function a coroutine. Without it the exception
        // would leave the call itself instead of appearing when the task is awaited.
        throw Error(u"no tool was scripted"_s);
        co_return QString();
    }
};

// The real manager with two places to inject failure: taking a read lease and resolving the
// connection. Server IDs not listed for failure go through to the base class, so the rest of the
// round is the production path.
class GroundingManager final : public MCPConnectionManager
{
public:
    // The sink is passed to the base and kept here as well, so that the tests can read what the
    // base records. The base is built first, so it has to get the parameter; the member does not
    // exist yet at that point.
    explicit GroundingManager(
        std::shared_ptr<InMemoryConnectorTelemetrySink> sink = std::make_shared<InMemoryConnectorTelemetrySink>())
        : MCPConnectionManager(withTelemetry(sink))
        , telemetry(sink)
    {
        // These four values make up a usable account context. A lease is compared with scope and
        // revision, and without a token generation no lease can be taken at all, as the account
        // change test shows.
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(*this, 3);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
        // The names are the IDs in upper case, so a row that confused name and ID would be
        // noticed. The order of this list is also the order in which the rows come out.
        for (const char *id : { "notion", "linear", "jira", "asana" })
            MCPConnectionFixture::addServer(*this,
                MCPServerDescriptor { .id = QString::fromLatin1(id), .name = QString::fromLatin1(id).toUpper() });
        MCPConnectionFixture::setState(*this, u"notion"_s, ConnectionState::connected(0));
        MCPConnectionFixture::setState(*this, u"linear"_s, ConnectionState::connected(0));
        MCPConnectionFixture::authorize(*this, u"jira"_s); // authorised, not connected: still researchable
        // A read of a server that is not connected connects it first; it lists no tools.
        setSignIn([](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> { co_return {}; });
        MCPConnectionFixture::setToolTransport(*this, std::make_shared<IdleClients>());
    }
    MCPReadRequestLease captureReadRequestLease(const QString &serverID, bool transport) const override
    {
        // Throwing here stands for a server whose sign-in is no longer usable; the round reports
        // it as signed out and carries on with the others.
        if (refusedLeases.contains(serverID))
            throw Error(u"no lease"_s);
        return MCPConnectionManager::captureReadRequestLease(serverID, transport);
    }
    QCoro::Task<MCPConnectionLease> resolveReadConnectionLease(
        TaskContext context, QString serverID, MCPReadRequestLease request, bool silent, bool transport) override
    {
        resolved.append(serverID);
        // A failure at this later step is reported as unavailable, not as signed out.
        if (unresolvable.contains(serverID))
            throw Error(u"no connection"_s);
        co_return co_await MCPConnectionManager::resolveReadConnectionLease(
            context, serverID, request, silent, transport);
    }
    // Static because it runs while the base class is being initialised, before this object can be
    // used. It hands over the standard defaults, the same store in which the tests write the mute
    // list.
    static Dependencies withTelemetry(const std::shared_ptr<InMemoryConnectorTelemetrySink> &sink)
    {
        Dependencies dependencies = MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() });
        dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(sink);
        return dependencies;
    }
    // The cache lookups the reads recorded, as "server/result".
    QStringList lookups() const
    {
        // The sink holds lookups and tool calls in one list, so each helper keeps just its own
        // kind, in the order recorded.
        QStringList texts;
        for (const ConnectorTelemetryRecord &record : telemetry->records)
            if (record.operation == ConnectorTelemetryRecord::Operation::cacheLookup)
                texts.append(record.providerID + u'/' + rawValue(record.cacheResult));
        return texts;
    }
    // The tool calls the reads recorded, as "result/retries".
    QStringList toolCalls() const
    {
        QStringList texts;
        for (const ConnectorTelemetryRecord &record : telemetry->records)
            if (record.operation == ConnectorTelemetryRecord::Operation::toolCall)
                texts.append(rawValue(record.cacheResult) + u'/' + QString::number(record.retryCount));
        return texts;
    }
    std::shared_ptr<InMemoryConnectorTelemetrySink> telemetry;
    QSet<QString> refusedLeases;
    QSet<QString> unresolvable;
    QStringList resolved;
};

class MCPGrounding : public testing::Test
{
protected:
    // The standard defaults outlive the fixture; a mute list left behind would change the rows of
    // later tests.
    void TearDown() override { UserDefaults::standard().removeObject(u"apps.muted"_s); }

    // The goal carries spaces on both sides so that trimming can be checked, and each source may
    // give at most 100 characters. A limitTo without a value means no restriction, whereas an
    // empty set admits no server.
    GroundingRound round(std::optional<QSet<QString>> limitTo, bool includeTeam = false,
        std::optional<int> maxSources = std::nullopt, MCPConnectionManager::GroundingRoundHooks hooks = {})
    {
        return test::runAsync(manager.groundingSnippets(
            TaskContext(), u"  renewal pricing  "_s, limitTo, includeTeam, 100, maxSources, std::nullopt, hooks));
    }
    static QStringList rows(const GroundingRound &round)
    {
        QStringList texts;
        // The state's number is used as an index into the list of names, so the names must stay in
        // the order of the enumeration; an unlisted state would run past the end.
        for (const GroundingSourceRead &read : round.reads)
            texts.append(read.sourceID + u'='
                + QStringList { u"notRead"_s, u"read"_s, u"muted"_s, u"signedOut"_s, u"unavailable"_s }.at(
                    read.state.value));
        return texts;
    }
    GroundingManager manager;
};

TEST_F(MCPGrounding, rowsSayWhichServersAreMutedRefusedUnreachableOrNotRead)
{
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:linear"_s, u"mcp:asana"_s });
    manager.refusedLeases.insert(u"jira"_s);
    // linear is muted, jira's lease is refused, and notion is connected but lists no tool, which
    // gives notRead rather than a failure.
    GroundingRound result = round(std::nullopt);
    EXPECT_TRUE(result.snippets.isEmpty());
    // Muted first, then refused leases, then the preparation of the rest; asana is neither
    // connected nor authorised, so it is not considered at all.
    EXPECT_EQ(rows(result), (QStringList { u"mcp:linear=muted"_s, u"mcp:jira=signedOut"_s, u"mcp:notion=notRead"_s }));
    EXPECT_EQ(result.reads.first().name, u"LINEAR"_s);

    manager.refusedLeases.clear();
    manager.unresolvable.insert(u"notion"_s);
    // The allow list leaves linear out, so its muted row disappears too. jira now gets its lease
    // and is connected by the scripted sign-in, but has no tool to read with.
    EXPECT_EQ(rows(round(QSet<QString> { u"notion"_s, u"jira"_s })),
        (QStringList { u"mcp:notion=unavailable"_s, u"mcp:jira=notRead"_s }));
    EXPECT_TRUE(round(QSet<QString>()).reads.isEmpty()) << "an empty allow list reads no server";
    EXPECT_EQ(rows(round(QSet<QString> { u"linear"_s })), (QStringList { u"mcp:linear=muted"_s }));
    // A muted server does not use up the allowance. With room for one, notion takes the place and
    // jira is dropped without a row; with room for none, the muted row is still reported.
    EXPECT_EQ(
        rows(round(std::nullopt, false, 1)), (QStringList { u"mcp:linear=muted"_s, u"mcp:notion=unavailable"_s }));
    EXPECT_EQ(rows(round(std::nullopt, false, 0)), (QStringList { u"mcp:linear=muted"_s }));
}

TEST_F(MCPGrounding, teamSourcesAreReadOnlyThroughTheCallersSearch)
{
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"team:slack"_s });
    MCPConnectionManager::GroundingRoundHooks hooks;
    // The override fixes the selected team services, so the outcome does not depend on any real
    // team setup.
    hooks.teamServicesOverride = QList<TeamService> { TeamService::slack, TeamService::confluence };
    EXPECT_EQ(rows(round(QSet<QString>(), true, std::nullopt, hooks)), (QStringList { u"team:slack=muted"_s }))
        << "no search: the selected team source gives no row";
    EXPECT_TRUE(round(QSet<QString>(), false, std::nullopt, hooks).reads.isEmpty()) << "team left out entirely";

    QStringList queries;
    // The lambda notes each query with the cap it was given, which shows below both what was asked
    // and how often.
    hooks.teamSearchOverride
        = [&](TaskContext, TeamService, QString query, int cap) -> QCoro::Task<std::optional<QString>> {
        queries.append(query + u'/' + QString::number(cap));
        co_return u"Renewal moved to May"_s;
    };
    GroundingRound result = round(QSet<QString>(), true, std::nullopt, hooks);
    EXPECT_EQ(rows(result), (QStringList { u"team:slack=muted"_s, u"team:confluence=read"_s }));
    ASSERT_EQ(result.snippets.size(), 1);
    EXPECT_EQ(result.snippets[0].sourceID, u"team:confluence"_s);
    EXPECT_EQ(result.snippets[0].serverName, u"Confluence"_s);
    EXPECT_EQ(result.snippets[0].toolName, u"search"_s);
    EXPECT_EQ(result.snippets[0].accountOwnerNamespace, manager.tokenAccountScope().storageNamespace());
    // One entry means that the muted slack was not searched. The query is built from the trimmed
    // goal, and the 100 after the slash is the round's limit for each source.
    EXPECT_EQ(
        queries, QStringList { ConnectorProbeStrategy::query(u"renewal pricing"_s, u"confluence"_s, 320) + u"/100"_s });
    EXPECT_EQ(result.snippets[0].readFor, ConnectorProbeStrategy::probe(u"confluence"_s)->readFor);

    // No value means that the search failed, an empty text that it worked and found nothing.
    // Neither gives a snippet, but the row tells them apart.
    for (const std::optional<QString> &answer : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        hooks.teamSearchOverride = [answer](TaskContext, TeamService, QString,
                                       int) -> QCoro::Task<std::optional<QString>> { co_return answer; };
        result = round(QSet<QString>(), true, std::nullopt, hooks);
        EXPECT_TRUE(result.snippets.isEmpty());
        // The condition asks whether the optional holds a value, not whether its text is empty.
        EXPECT_EQ(rows(result).last(), answer ? u"team:confluence=read"_s : u"team:confluence=unavailable"_s);
    }

    // A team search's text is trimmed and held to the per-source cap like a connector's.
    const QString longAnswer = u"\n  Renewal moved to May  \n"_s + QString(200, u'x');
    for (const QString &answer : { u" \n\t "_s, longAnswer }) {
        hooks.teamSearchOverride = [answer](TaskContext, TeamService, QString,
                                       int) -> QCoro::Task<std::optional<QString>> { co_return answer; };
        result = round(QSet<QString>(), true, std::nullopt, hooks);
        EXPECT_EQ(rows(result).last(), u"team:confluence=read"_s);
        if (answer.trimmed().isEmpty()) {
            EXPECT_TRUE(result.snippets.isEmpty());
        } else {
            ASSERT_EQ(result.snippets.size(), 1);
            // Trimming comes before cutting. The trimmed answer has 223 characters: 20 of words,
            // two spaces and a newline that now lie inside the text, and 200 x. The first 100
            // therefore end with 77 x; cutting first would spend three places on the leading white
            // space.
            EXPECT_EQ(result.snippets[0].text, longAnswer.trimmed().left(100));
        }
    }
}

TEST_F(MCPGrounding, anAccountChangeDuringTheRoundEmptiesEverything)
{
    // linear is muted so that the round has a row before any server is researched; that row must
    // vanish as well.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:linear"_s });
    MCPConnectionManager::GroundingRoundHooks hooks;
    hooks.beforeMCPResearch = [&](TaskContext, MCPServerDescriptor) -> QCoro::Task<void> {
        // The round began at revision 3 and finds a higher one when it checks again, as if the
        // user had switched accounts meanwhile.
        MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() + 1);
        co_return;
    };
    EXPECT_EQ(round(std::nullopt, false, std::nullopt, hooks), GroundingRound());

    // The revision is put back so that the next case fails on the account alone: the lease names
    // u-2 while the manager belongs to u-1.
    MCPConnectionFixture::setAccountContextRevision(manager, 3);
    const MCPAccountLease other { MCPTokenAccountScope::account(u"u-2"_s), 3 };
    EXPECT_EQ(
        test::runAsync(manager.groundingSnippets(TaskContext(), u"x"_s, std::nullopt, false, 10, std::nullopt, other)),
        GroundingRound());
    MCPConnectionFixture::setTokenGeneration(manager, std::nullopt); // no account lease can be taken
    EXPECT_EQ(round(std::nullopt), GroundingRound());
}

// A transport whose every server has a live client; each call answers what the test scripted.
class ScriptedTools final : public MCPToolCalling
{
public:
    bool hasLiveClient(const QString &) const override { return true; }
    QCoro::Task<QString> callTool(TaskContext, QString serverID, QString toolName, QJsonObject arguments) override
    {
        // The call is noted before anything can fail, so calls that throw are counted too.
        calls.append({ serverID + u'/' + toolName, arguments });
        // The hook runs while the round is waiting for this call, which lets a test change the
        // manager's state in mid-read.
        if (during)
            during();
        // A server without an entry and one with an empty optional both fail. An empty text is
        // still an answer, hence the check on the optional; the two stars go through the iterator
        // and then the optional.
        if (const auto answer = answers.constFind(serverID); answer != answers.cend() && answer->has_value())
            co_return **answer;
        throw Error(u"tool failed"_s);
    }
    QList<std::pair<QString, QJsonObject>> calls;
    QHash<QString, std::optional<QString>> answers;
    std::function<void()> during;
};

// Builds a tool that declares the given arguments as strings and leaves the read-only hint unset,
// so the choice rests on its name and arguments.
MCPTool schemaTool(const QString &name, const QStringList &arguments)
{
    QJsonObject properties;
    for (const QString &argument : arguments)
        properties.insert(argument, QJsonObject { { u"type"_s, u"string"_s } });
    MCPTool tool;
    tool.name = name;
    tool.inputSchema = QJsonObject { { u"properties"_s, properties } };
    return tool;
}

TEST_F(MCPGrounding, theResearchToolIsAPreferredOrQueryableToolThatIsSafeToCall)
{
    // All three accept a query. The server's own search is preferred although the plain one is
    // listed first, and the tool that creates pages must not be called for research.
    MCPConnectionFixture::setTools(manager, u"notion"_s,
        { schemaTool(u"search"_s, { u"query"_s }), schemaTool(u"notion-search"_s, { u"query"_s }),
            schemaTool(u"create-pages"_s, { u"query"_s }) });
    EXPECT_EQ(manager.researchTool(u"notion"_s)->name, u"notion-search"_s);
    MCPConnectionFixture::setTools(manager, u"notion"_s, { schemaTool(u"fetch"_s, {}) });
    EXPECT_EQ(manager.researchTool(u"notion"_s), std::nullopt) << "no query argument at all";
    // The writing tool comes first and takes the same argument, yet the listing tool is chosen. A
    // short argument name such as q counts as a query argument.
    MCPConnectionFixture::setTools(
        manager, u"linear"_s, { schemaTool(u"create_issue"_s, { u"q"_s }), schemaTool(u"list_issues"_s, { u"q"_s }) });
    EXPECT_EQ(manager.researchTool(u"linear"_s)->name, u"list_issues"_s);
    MCPConnectionFixture::setTools(manager, u"miro"_s, { schemaTool(u"board_search"_s, { u"query"_s }) });
    EXPECT_EQ(manager.researchTool(u"miro"_s), std::nullopt) << "the whiteboard reads only through its board reader";
}

TEST_F(MCPGrounding, theWhiteboardIdentityFollowsTheCallTheChosenBoardAndThePromptsBoardLinks)
{
    const auto digest = [](const QString &text) { return MiroBoardRead::digest(text); };
    // The digested text has three parts, each on its own line: the call, the bindings as JSON, and
    // the board links found in the prompt. With no call and no link the wording of the prompt has
    // no effect, as the next line shows.
    EXPECT_EQ(manager.miroGroundingIdentity(u"renewal pricing"_s), digest(u"no-call\n{}\n"_s));
    EXPECT_EQ(manager.miroGroundingIdentity(u"other words entirely"_s), digest(u"no-call\n{}\n"_s));
    const QString board = u"https://miro.com/app/board/uXjVA1=/"_s;
    const QString other = u"https://miro.com/app/board/aB2_c/"_s;
    // The full stop that ends the sentence is not taken as part of the link.
    EXPECT_EQ(manager.miroGroundingIdentity(u"see "_s + board + u"."_s), digest(u"no-call\n{}\n"_s + board));
    // The first board is named twice but counts once, and the other precedes it because "a" sorts
    // before "u". The order of links in a prompt therefore does not change the identity.
    EXPECT_EQ(manager.miroGroundingIdentity(board + u" and "_s + other + u" and "_s + board),
        digest(u"no-call\n{}\n"_s + other + u'\n' + board))
        << "distinct links, sorted";

    MCPConnectionFixture::addServer(manager, MCPServerDescriptor { .id = u"miro"_s, .name = u"Miro"_s });
    MCPConnectionFixture::setState(manager, u"miro"_s, MCPConnectionManager::ConnectionState::connected(0));
    manager.beginOpportunityCall(u"call-7a"_s);
    // The call ID enters in upper case, so call-7a is digested as CALL-7A.
    EXPECT_EQ(manager.miroGroundingIdentity(u"renewal pricing"_s), digest(u"CALL-7A\n{}\n"_s));
    // miro was added last, so servers().last() is its descriptor. The call ID has to be that of
    // the call begun above; the chosen board then shows up as compact JSON in the second part.
    ASSERT_TRUE(manager.setOpportunityReadContext(
        ConnectorReadContext { .bindings = { { u"url"_s, board } } }, manager.servers().last(), u"call-7a"_s));
    EXPECT_EQ(
        manager.miroGroundingIdentity(u"renewal pricing"_s), digest(u"CALL-7A\n{\"url\":\""_s + board + u"\"}\n"_s));
}

TEST_F(MCPGrounding, theWhiteboardSetupLineSaysWhetherItsReaderCanReadTheChosenBoard)
{
    const MCPServerDescriptor miro { .id = u"miro"_s, .name = u"Miro"_s };
    MCPConnectionFixture::addServer(manager, miro);
    MCPConnectionFixture::setState(manager, u"miro"_s, MCPConnectionManager::ConnectionState::connected(0));
    const QString reconnect = u"Reconnect Miro to discover a supported board reader."_s;
    EXPECT_EQ(manager.miroSetupReason(miro), reconnect) << "no tools listed";
    MCPTool writer = schemaTool(u"canvas_read_as_svg"_s, { u"url"_s });
    // The name is that of a supported reader, but an explicit hint that it writes rules it out.
    // The next case leaves the hint unset, and the same name is accepted.
    writer.readOnlyHint = false;
    MCPConnectionFixture::setTools(manager, u"miro"_s, { writer });
    EXPECT_EQ(manager.miroSetupReason(miro), reconnect) << "a reader that is not read-only";
    MCPConnectionFixture::setTools(manager, u"miro"_s, { schemaTool(u"canvas_read_as_svg"_s, { u"url"_s }) });
    EXPECT_EQ(manager.miroSetupReason(miro), u"Choose a board in Connected Apps, or include its link in the prompt."_s);
    // A board choice belongs to a call, so the call has to begin before the context naming it can
    // be set.
    manager.beginOpportunityCall(u"call-1"_s);
    ASSERT_TRUE(manager.setOpportunityReadContext(
        ConnectorReadContext { .bindings = { { u"url"_s, u"https://miro.com/app/board/uXjVA1=/"_s } } }, miro,
        u"call-1"_s));
    EXPECT_EQ(manager.miroSetupReason(miro), u"Board selected; its contents will be checked when a prompt runs."_s);
}

TEST_F(MCPGrounding, serversAreReadThroughTheirToolWithTheQueryAndCappedText)
{
    const auto tools = std::make_shared<ScriptedTools>();
    MCPConnectionFixture::setToolTransport(manager, tools);
    // limit and format are optional extras; the round fills them because this tool declares them,
    // and leaves them out for the tools that do not.
    MCPTool search = schemaTool(u"search_pages"_s, { u"query"_s, u"limit"_s, u"format"_s });
    MCPConnectionFixture::setTools(manager, u"notion"_s, { search });
    MCPConnectionFixture::setTools(manager, u"linear"_s, { schemaTool(u"list_issues"_s, { u"q"_s }) });
    MCPConnectionFixture::setTools(manager, u"jira"_s, { schemaTool(u"search"_s, { u"text"_s }) });
    // If jira were merely authorised, the read would first connect it through the scripted
    // sign-in, which lists no tools, and no call would reach it.
    MCPConnectionFixture::setState(manager, u"jira"_s, GroundingManager::ConnectionState::connected(0));
    // Three outcomes in one round: a text longer than the cap, a blank text and a failing call.
    tools->answers.insert(u"notion"_s, QString(150, u'n'));
    tools->answers.insert(u"linear"_s, u"  \n "_s);
    tools->answers.insert(u"jira"_s, std::nullopt);

    GroundingRound result = round(std::nullopt);
    EXPECT_EQ(rows(result), (QStringList { u"mcp:notion=read"_s, u"mcp:linear=read"_s, u"mcp:jira=unavailable"_s }))
        << "a blank answer is read without a snippet; a failed call is unavailable";
    ASSERT_EQ(result.snippets.size(), 1);
    EXPECT_EQ(result.snippets[0].sourceID, u"mcp:notion"_s);
    EXPECT_EQ(result.snippets[0].toolName, u"search_pages"_s);
    EXPECT_EQ(result.snippets[0].text, QString(100, u'n')) << "cut to the cap";
    ASSERT_EQ(tools->calls.size(), 3);
    EXPECT_EQ(tools->calls[0].first, u"notion/search_pages"_s);
    // The trimmed goal, then what the app is searched for.
    const QString notionQuery = tools->calls[0].second.value(u"query"_s).toString();
    EXPECT_TRUE(notionQuery.startsWith(u"renewal pricing \u2014 "_s)) << notionQuery.toStdString();
    // The limit is sent as the number 3 and the format as json. Comparing whole objects also
    // proves that nothing else is sent.
    EXPECT_EQ(tools->calls[0].second,
        (QJsonObject { { u"query"_s, notionQuery }, { u"limit"_s, 3 }, { u"format"_s, u"json"_s } }));
    EXPECT_EQ(tools->calls[1].second,
        (QJsonObject { { u"q"_s, ConnectorProbeStrategy::query(u"renewal pricing"_s, u"linear"_s, 320) } }));
    ASSERT_TRUE(result.snippets[0].mcpProvenance);
    EXPECT_EQ(result.snippets[0].mcpProvenance->providerID, u"notion"_s);
    EXPECT_EQ(result.snippets[0].readFor, ConnectorProbeStrategy::probe(u"notion"_s)->readFor);

    // The read cache scope moving while a call is out drops the whole round.
    tools->during
        = [this] { MCPConnectionFixture::setGroundingCacheScope(manager, manager.groundingCacheScope() + 1); };
    // Account, revision and token generation are unchanged here, so the cache scope alone is
    // enough to discard the round.
    EXPECT_EQ(round(std::nullopt), GroundingRound());
}

TEST_F(MCPGrounding, aReadTextIsCachedAndAFailingServerIsLeftAloneOnceItsBreakerOpens)
{
    // Time moves only when the test advances it, so the ages below do not depend on how fast the
    // test runs.
    ManualClock clock;
    MCPConnectionFixture::setClock(manager, &clock);
    const auto tools = std::make_shared<ScriptedTools>();
    MCPConnectionFixture::setToolTransport(manager, tools);
    MCPConnectionFixture::setTools(manager, u"notion"_s, { schemaTool(u"notion-search"_s, { u"query"_s }) });
    const QSet<QString> notion { u"notion"_s };
    const auto callCount = [&] { return tools->calls.size(); };
    tools->answers.insert(u"notion"_s, u"pricing page"_s);
    EXPECT_EQ(rows(round(notion)), QStringList { u"mcp:notion=read"_s });
    EXPECT_EQ(callCount(), 1);

    clock.advance(std::chrono::seconds(200));
    GroundingRound cached = round(notion);
    EXPECT_EQ(callCount(), 1) << "a text of 200 s is fresh";
    ASSERT_EQ(cached.snippets.size(), 1);
    EXPECT_EQ(cached.snippets[0].text, u"pricing page"_s);
    EXPECT_EQ(cached.snippets[0].staleAge, std::nullopt);
    // The first round left no lookup record, so this hit is the only entry.
    EXPECT_EQ(manager.lookups(), QStringList { u"notion/fresh_hit"_s });

    // Past 300 s the server is asked again; while it fails, the older text stands in.
    clock.advance(std::chrono::seconds(800));
    // The clock now stands at 200 + 800 = 1000 s, past the 300 s for which a text counts as fresh,
    // and the server fails from here on.
    tools->answers.insert(u"notion"_s, std::nullopt);
    GroundingRound stale = round(notion);
    EXPECT_EQ(callCount(), 2);
    // The row describes this attempt and says unavailable, while the snippet still carries the
    // older text with its age. A caller must not take a snippet as proof that the read succeeded.
    EXPECT_EQ(rows(stale), QStringList { u"mcp:notion=unavailable"_s });
    ASSERT_EQ(stale.snippets.size(), 1);
    EXPECT_NEAR(stale.snippets[0].staleAge.value_or(0), 1'000, 1);
    EXPECT_EQ(manager.lookups().last(), u"notion/stale_fallback"_s);
    // The call is told as the read's: its request id, a cache miss and the failures before it.
    ASSERT_GE(manager.telemetry->records.size(), 2);
    // The last two records are the failed call and the fallback lookup; the shared request ID ties
    // them to the same read.
    EXPECT_EQ(manager.telemetry->records.last().requestID,
        manager.telemetry->records[manager.telemetry->records.size() - 2].requestID);

    // The third failure in a row opens the breaker: the next pass calls nothing.
    round(notion);
    // Calls 3 and 4, which are failures 2 and 3. A successful answer in between would break the
    // row of failures.
    round(notion);
    EXPECT_EQ(callCount(), 4);
    GroundingRound open = round(notion);
    EXPECT_EQ(callCount(), 4) << "an open breaker calls nothing";
    EXPECT_EQ(rows(open), QStringList { u"mcp:notion=unavailable"_s });
    EXPECT_EQ(manager.lookups().last(), u"notion/circuit_open"_s);

    // A new cache scope forgets both the texts and the failures.
    MCPConnectionFixture::advanceGroundingCacheScope(manager);
    EXPECT_EQ(manager.groundingCache().entryCount(), 0);
    tools->answers.insert(u"notion"_s, u"  "_s);
    // The call goes out although the breaker was open a moment ago, since the failures were
    // forgotten along with the texts.
    EXPECT_EQ(round(notion), (GroundingRound { {}, { { u"mcp:notion"_s, u"NOTION"_s, GroundingReadState::read } } }))
        << "a blank answer is read, stored nowhere";
    EXPECT_EQ(callCount(), 5);
    EXPECT_EQ(manager.groundingCache().entryCount(), 0);
    // The number is that of the failures in a row before each call. The successful call and the
    // first failure had none, the next two had 1 and 2, and the call in the new scope starts again
    // at 0.
    EXPECT_EQ(manager.toolCalls(), (QStringList { u"miss/0"_s, u"miss/0"_s, u"miss/1"_s, u"miss/2"_s, u"miss/0"_s }));
}

// Each call waits a moment and counts how many were out at once.
class SlowTools final : public MCPToolCalling
{
public:
    bool hasLiveClient(const QString &) const override { return true; }
    QCoro::Task<QString> callTool(TaskContext context, QString serverID, QString, QJsonObject) override
    {
        // The count rises before the wait and falls after it, so it can reach 2 only if the second
        // call starts while the first is still waiting.
        mostAtOnce = std::max(mostAtOnce, ++outstanding);
        // notion takes 60 ms against 5 ms, so results gathered in order of completion would put
        // linear first.
        co_await systemSleeper().sleep(context, std::chrono::milliseconds(serverID == u"notion"_s ? 60 : 5));
        --outstanding;
        co_return serverID + u" text"_s;
    }
    int outstanding = 0;
    int mostAtOnce = 0;
};

TEST_F(MCPGrounding, readsRunTogetherAndKeepTheSelectionOrder)
{
    const auto tools = std::make_shared<SlowTools>();
    MCPConnectionFixture::setToolTransport(manager, tools);
    MCPConnectionFixture::setTools(manager, u"notion"_s, { schemaTool(u"notion-search"_s, { u"query"_s }) });
    MCPConnectionFixture::setTools(manager, u"linear"_s, { schemaTool(u"list_issues"_s, { u"q"_s }) });
    // A QSet has no order of its own; the places in the result come from the manager's server
    // list.
    GroundingRound result = round(QSet<QString> { u"notion"_s, u"linear"_s });
    EXPECT_EQ(tools->mostAtOnce, 2);
    ASSERT_EQ(result.snippets.size(), 2);
    // notion ends last yet keeps its place.
    QStringList order;
    for (const GroundingSourceRead &read : result.reads)
        order.append(read.sourceID);
    QStringList snippetOrder;
    for (const GroundingSnippet &snippet : result.snippets)
        snippetOrder.append(*snippet.sourceID);
    // Rows and snippets must agree in order, so that the two lists can be read side by side.
    EXPECT_EQ(snippetOrder, order);
    // Snippets made in the same round still need IDs that tell them apart.
    EXPECT_NE(result.snippets[0].id, result.snippets[1].id);
}

} // namespace

} // namespace VELMORA_UNITY_ID

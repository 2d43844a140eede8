// Opening sessions and learning tools against the scripted MCP server: paged discovery within its
// limits, the session-expiry test, the approval of a recovery credential and the recovery
// connection that sends nothing but that credential.
#include "MCP/MCPSessionEstablishment.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include "support/LoopbackHttpServer.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
namespace Session = MCPSessionEstablishment;
using Progress = Session::DiscoveryProgress;

namespace {

// One server process serves all tests of the fixture. The static is created on first use, and
// `SetUp` calls `start` on it before each test.
SharedLoopbackPeer &scripted()
{
    static SharedLoopbackPeer server;
    return server;
}

// Only `Error` and its subclasses are turned into text; another exception leaves the helper and
// fails the test. Success has a text of its own, so a test can also compare against it to ask for
// some failure without fixing its wording.
QString errorText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const Error &error) {
        return error.userMessage();
    }
    return u"(no error)"_s;
}

// A fixed instant, so that the lifetimes built from it and the checks made against it do not shift
// with the day of the run.
const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The defaults make a credential that passes approval, so a test can spoil one field and know what
// caused the refusal. `expiresIn` counts seconds from `now`, with fractions cut off;
// `std::nullopt` leaves the token without an expiry.
MCPOAuthToken token(const QString &value, std::optional<double> expiresIn = 3600)
{
    MCPOAuthToken token;
    token.value = value;
    token.tokenType = u"Bearer"_s;
    if (expiresIn)
        token.expiresAt = *MCPOAuthToken::referenceSeconds(now.addSecs(qint64(*expiresIn)));
    token.scopes = { u"read"_s };
    token.authorizationServer = QUrl(u"https://auth.example/tenant"_s);
    token.refreshToken = u"refresh"_s;
    token.clientID = u"client-1"_s;
    return token;
}

class SessionEstablishmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        // A fatal failure in `SetUp` keeps the test body from running, so no test goes on without
        // its server.
        ASSERT_TRUE(scripted().start(u"mcp-scripted-server.mjs"_s));
    }

    // Returns only after the connect has finished; a failed connect throws out of here. The tests
    // hold the client in a local variable, so it is gone before the fixture's `network` is.
    std::unique_ptr<MCPClient> connected(const QString &pathAndQuery)
    {
        auto client = std::make_unique<MCPClient>(network, scripted().url(pathAndQuery));
        runAsync(client->connect(TaskContext()));
        return client;
    }

    QNetworkAccessManager network;
};

// A streamable-HTTP MCP server on loopback: it answers "initialize" as `initialize` says and
// every "tools/list" with one more page that names a next one.
class LoopbackMCPServer
{
public:
    explicit LoopbackMCPServer(std::function<Response(qint64 id)> initialize)
        : m_initialize(std::move(initialize))
    {
        // The handler keeps `this`, so the object has to stay where it was constructed for as long
        // as requests come in.
        server.on("POST", "/mcp", [this](const RecordedRequest &request) { return answer(request); });
    }

    // Wraps a result in the JSON-RPC envelope. The id must be the request's own, as that is how a
    // client pairs an answer with what it asked.
    static Response result(qint64 id, const MCPValue &result)
    {
        MCPValue answer = MCPValue::object();
        answer.insert(u"jsonrpc"_s, u"2.0"_s);
        answer.insert(u"id"_s, id);
        answer.insert(u"result"_s, result);
        return Response::json(answer.toJson());
    }
    // Names the client's own protocol version, so the connect cannot fail over a version mismatch.
    static Response initialized(qint64 id)
    {
        MCPValue info = MCPValue::object();
        info.insert(u"name"_s, u"loopback"_s);
        info.insert(u"version"_s, u"1"_s);
        MCPValue answer = MCPValue::object();
        answer.insert(u"protocolVersion"_s, MCPClient::protocolVersion);
        answer.insert(u"capabilities"_s, MCPValue::object());
        answer.insert(u"serverInfo"_s, info);
        return result(id, answer);
    }

    LoopbackHttpServer server;
    QByteArray description;
    // Padding of every next cursor.
    QByteArray cursorPadding;
    // Holds back the answers to listings only; "initialize" is answered through `m_initialize` and
    // is not slowed by it.
    std::chrono::milliseconds pageDelay { 0 };
    // Counts the listings answered and also numbers their tools and cursors.
    int pagesListed = 0;

private:
    Response answer(const RecordedRequest &request)
    {
        const std::optional<MCPValue> message = MCPValue::parse(request.body);
        const QString method = message->member(u"method"_s)->toString().value_or(QString());
        const std::optional<MCPValue> id = message->member(u"id"_s);
        // A message without an id is a notification and expects no result, so it gets a bare 202.
        // This has to come before the method is looked at, or the notification that follows
        // "initialize" would be counted as a listing.
        if (!id)
            return Response(202);
        if (method == u"initialize"_s)
            return m_initialize(*id->toInteger());
        // Written out by hand: the page is large, and serialising it would cost more than sending it.
        const QByteArray page = R"({"jsonrpc":"2.0","id":)" + QByteArray::number(*id->toInteger())
            + R"(,"result":{"tools":[{"name":"tool-)" + QByteArray::number(pagesListed)
            + R"(","inputSchema":{},"description":")" + description + R"("}],"nextCursor":"page-)"
            + QByteArray::number(pagesListed + 1) + cursorPadding + R"("}})";
        // Raised only after the page is built: the first page holds tool-0 and names page-1, the
        // second holds tool-1 and names page-2. No cursor repeats, so only a limit of the caller
        // can end the listing. The cursor sent by the client is not read.
        ++pagesListed;
        return Response::json(page).delayHead(pageDelay);
    }

    std::function<Response(qint64)> m_initialize;
};

} // namespace

TEST(MCPSessionLimits, aServerThatOnlySendsKeepAlivesFailsTheConnectAtItsTimeLimit)
{
    // The limit's clock starts once "initialize" reached the server: a loaded process's first
    // request can take longer than the limit to get there, and a limit spent before the stream
    // exists leaves no stream whose end could be seen.
    MCPClientOptions options;
    options.setUpDeadline = std::make_shared<PausableDeadline>(std::chrono::milliseconds(300));
    // Paused before the connect begins; the handler below resumes it when the request arrives.
    options.setUpDeadline->pause();
    int initializations = 0;
    // The answer to "initialize" never comes; a comment line every 10 ms keeps the stream lively.
    LoopbackMCPServer peer([&](qint64) {
        ++initializations;
        options.setUpDeadline->resume();
        Response alive = Response(200).header("Content-Type", "text/event-stream").chunked();
        // 3000 parts 10 ms apart last about 30 s, a hundred times the limit, so the stream does
        // not end by itself before the deadline does.
        for (int i = 0; i < 3000; ++i)
            alive.part(std::chrono::milliseconds(10), ": keep-alive\n\n");
        return alive;
    });
    QNetworkAccessManager network;
    MCPClient client(network, peer.server.url("/mcp"), options);
    EXPECT_EQ(errorText([&] { runAsync(client.connect(TaskContext())); }),
        u"The server did not finish setting up the connection in time. Try connecting again."_s);
    EXPECT_FALSE(client.isConnected());
    // One request shows that the connect was not tried again after running out of time.
    EXPECT_EQ(initializations, 1);
    // The client has to close the stream itself. Without this check, a connect that reports the
    // timeout but goes on reading would pass.
    EXPECT_TRUE(peer.server.waitForClientDisconnects(1)) << "the stream was read on";
}

// Signs in on the first challenge, which takes the user a while in the browser: the set-up's
// clock stands still for that, as the sign-in client stops it.
class SlowSignIn final : public OAuthRequestAuthorizer
{
public:
    SlowSignIn(std::chrono::milliseconds signingIn, std::shared_ptr<PausableDeadline> setUp)
        : m_signingIn(signingIn)
        , m_setUp(std::move(setUp))
    { }
    int maximumAuthorizationAttempts() const override { return 1; }
    void validateEndpointSecurity(const QUrl &) const override { }
    // The header is there from the start, even before a challenge. What makes the first attempt
    // fail is the peer, which counts requests and does not look at the credential.
    std::optional<QString> authorizationHeader(const QUrl &) override { return u"Bearer signed-in"_s; }
    QCoro::Task<bool> handleChallenge(
        TaskContext, int, Headers, QUrl, std::optional<QString>, QNetworkAccessManager *) override
    {
        // The guard lives in the coroutine's frame, so the clock stays stopped across the
        // `co_await` and runs again when the coroutine returns.
        const PausableDeadline::Paused browsing(m_setUp.get());
        // Turns a single-shot timer into something to await. The event loop keeps running
        // meanwhile, so a deadline that had not been paused could expire.
        co_await withCheckedContinuation<void>(
            [this](CheckedContinuation<void> done) { QTimer::singleShot(m_signingIn, [done] { done.resume(); }); });
        co_return true;
    }
    QCoro::Task<void> prepareAuthorization(TaskContext, QUrl, QNetworkAccessManager *) override { co_return; }

private:
    std::chrono::milliseconds m_signingIn;
    std::shared_ptr<PausableDeadline> m_setUp;
};

TEST(MCPSessionLimits, neitherTheTimeInTheBrowserNorTheTimeAfterSetUpCountsAgainstTheLimit)
{
    // Room for the set-up's own exchanges (and the process's first network request) under the
    // thread sanitizer on a loaded machine; the sign-in and the slow listing take longer still.
    const std::chrono::milliseconds limit(500);
    int initializations = 0;
    // The first "initialize" is refused with 401 to force the sign-in; the second one succeeds.
    LoopbackMCPServer peer([&initializations](qint64 id) {
        return ++initializations == 1 ? Response(401) : LoopbackMCPServer::initialized(id);
    });
    QNetworkAccessManager network;
    MCPClientOptions options;
    options.setUpDeadline = std::make_shared<PausableDeadline>(limit);
    // The sign-in takes 1500 ms against a limit of 500 ms. Both options must hold the same
    // deadline object, or the pause would stop a clock that the client does not use.
    options.authorizer = std::make_shared<SlowSignIn>(limit * 3, options.setUpDeadline);
    MCPClient client(network, peer.server.url("/mcp"), options);
    runAsync(client.connect(TaskContext()));
    EXPECT_TRUE(client.isConnected());
    // One refused attempt and one after the sign-in.
    EXPECT_EQ(initializations, 2);

    // A listing slower than the whole limit still belongs to the set-up until it is declared over.
    peer.pageDelay = limit * 2;
    // The page takes 1000 ms and the limit is 500 ms, so the listing fails although the client
    // already counts as connected.
    EXPECT_EQ(errorText([&] { runAsync(client.listTools(TaskContext())); }),
        u"The server did not finish setting up the connection in time. Try connecting again."_s);
    // Ends the set-up and with it the limit. The same slow listing then succeeds on the same
    // client, which the timeout before it has not made unusable.
    client.finishSetUp();
    EXPECT_EQ(runAsync(client.listTools(TaskContext())).tools.size(), 1);
}

TEST(MCPSessionLimits, aListingIsBoundedByItsTotalSize)
{
    LoopbackMCPServer peer([](qint64 id) { return LoopbackMCPServer::initialized(id); });
    // A page of one tool of about 100 kB, and always a next page.
    peer.description = QByteArray(100'000, 'd');
    QNetworkAccessManager network;
    MCPClient client(network, peer.server.url("/mcp"));
    runAsync(client.connect(TaskContext()));
    QList<Progress> reports;
    // The last argument replaces the default limit, so a small listing is enough to reach it. Ten
    // pages come to a little over 1,000,000 bytes, below the 1,048,576 of 1 MiB; eleven come to
    // about 1,100,000.
    EXPECT_EQ(errorText([&] {
        runAsync(Session::discoverAllTools(
            TaskContext(), client, [&](const Progress &progress) { reports.append(progress); }, 1024 * 1024));
    }),
        u"Tool discovery exceeded 1 MiB of listing pages."_s);
    // Ten pages fit; the eleventh brings the listing past 1 MiB.
    EXPECT_EQ(peer.pagesListed, 11);
    ASSERT_FALSE(reports.isEmpty());
    // The page that breaks the limit is still reported, with its tool counted, but the listing is
    // not marked complete.
    EXPECT_EQ(reports.last(), (Progress { 11, 11, false }));
    // The failure is built by hand because reaching the default limit would mean sending 16 MiB.
    // It also shows that the text is worked out from the limit given.
    EXPECT_EQ(
        Session::ToolDiscoveryFailure(Session::ToolDiscoveryFailure::Kind::sizeLimit, Session::maximumToolListingBytes)
            .userMessage(),
        u"Tool discovery exceeded 16 MiB of listing pages."_s);
}

TEST(MCPSessionLimits, everyByteOfAPageCountsTowardsTheListingsSizeItsCursorIncluded)
{
    LoopbackMCPServer peer([](qint64 id) { return LoopbackMCPServer::initialized(id); });
    // Small tools, and cursors of about 300 kB.
    peer.cursorPadding = QByteArray(300'000, 'c');
    QNetworkAccessManager network;
    MCPClient client(network, peer.server.url("/mcp"));
    runAsync(client.connect(TaskContext()));
    // Three pages come to about 900 kB and four to about 1.2 MB. The tools are only some dozens of
    // bytes each, so a sum over tools alone would not get near the limit and the listing would run
    // on. The empty callback shows that progress reports are optional.
    EXPECT_EQ(errorText([&] { runAsync(Session::discoverAllTools(TaskContext(), client, {}, 1024 * 1024)); }),
        u"Tool discovery exceeded 1 MiB of listing pages."_s);
    // Three pages fit; the fourth brings the listing past 1 MiB.
    EXPECT_EQ(peer.pagesListed, 4);
}

TEST_F(SessionEstablishmentTest, toolsAreDiscoveredPageByPageWithinTheLimits)
{
    struct Case
    {
        const char *query;
        qint64 tools;
        // Empty where the discovery is expected to succeed.
        QString failure;
        // Pages seen, tools seen and whether the listing was complete, as last reported.
        Progress last;
        qint64 requests;
    };
    // Both limits are inclusive: 100 pages of 100 tools pass, while one tool more gives 10,001 and
    // fails. With 101 pages the failure comes after 100 requests, since the hundredth page still
    // names a next one and page 101 is not fetched. If that hundredth page repeats an earlier
    // cursor instead, the repeat is what gets reported, not the page limit.
    const Case cases[] = {
        { "pages=1&size=3", 3, {}, { 1, 3, true }, 1 },
        { "pages=3&size=2&empty=1", 6, {}, { 3, 6, true }, 3 },
        { "pages=100&size=100", 10'000, {}, { 100, 10'000, true }, 100 },
        { "pages=100&size=100&lastSize=101", 0, u"Tool discovery exceeded 10,000 tools."_s, { 100, 10'001, false },
            100 },
        { "pages=101&size=1", 0, u"Tool discovery exceeded 100 pages."_s, { 100, 100, false }, 100 },
        { "pages=101&size=1&cycleAt=100", 0, u"Tool discovery returned a repeated page cursor."_s, { 100, 100, false },
            100 },
        { "pages=5&size=1&cycle=1", 0, u"Tool discovery returned a repeated page cursor."_s, { 2, 2, false }, 2 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.query);
        // A new client for each case, so that no session carries over from the case before.
        auto client = connected(u"/json?"_s + QString::fromLatin1(test.query));
        QList<Progress> reports;
        QList<MCPValue> tools;
        // A failed discovery throws before the assignment, so the caller gets no partial list of
        // tools.
        const QString failure = errorText([&] {
            tools = runAsync(Session::discoverAllTools(
                TaskContext(), *client, [&](const Progress &progress) { reports.append(progress); }));
        });
        ASSERT_FALSE(reports.isEmpty());
        // One report comes before the first page arrives.
        EXPECT_EQ(reports.first(), (Progress { 0, 0, false }));
        EXPECT_EQ(reports.last(), test.last);
        // The extra one is that opening report; the others come one per page, so their number
        // stands for the requests made.
        EXPECT_EQ(reports.size(), test.requests + 1);
        if (test.failure.isEmpty()) {
            EXPECT_EQ(failure, u"(no error)"_s);
            ASSERT_EQ(tools.size(), test.tools);
            EXPECT_EQ(tools.first().member(u"name"_s)->toString(), u"tool-0-0"_s);
            // Names carry the page and the place on it, both from zero. Three pages with 6 tools
            // end at page 3 - 1 = 2 and place 6 / 3 - 1 = 1, so the last is "tool-2-1". First and
            // last together show that the pages were joined in order.
            EXPECT_EQ(tools.last().member(u"name"_s)->toString(),
                u"tool-%1-%2"_s.arg(test.last.pagesObserved - 1).arg(tools.size() / test.last.pagesObserved - 1));
        } else {
            EXPECT_EQ(failure, test.failure);
        }
    }
}

TEST_F(SessionEstablishmentTest, theReferenceServersToolsAreDiscoveredWhole)
{
    // Runs another script than `scripted()`, so it needs a process of its own.
    static SharedLoopbackPeer everything;
    ASSERT_TRUE(everything.start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    MCPClient client(network, everything.url(u"/mcp"_s));
    runAsync(client.connect(TaskContext()));
    QList<Progress> reports;
    const QList<MCPValue> tools = runAsync(
        Session::discoverAllTools(TaskContext(), client, [&](const Progress &progress) { reports.append(progress); }));
    QStringList names;
    for (const MCPValue &tool : tools)
        names.append(tool.member(u"name"_s)->toString().value_or(QString()));
    // Only a few names are asked for, so the test does not depend on the full set of tools that
    // server offers.
    for (const QString &name : { u"echo"_s, u"get-sum"_s, u"get-tiny-image"_s })
        EXPECT_TRUE(names.contains(name)) << qPrintable(name);
    ASSERT_FALSE(reports.isEmpty());
    // The page count is taken from the report itself, so only the number of tools and the
    // completeness are really checked.
    EXPECT_EQ(reports.last(), (Progress { reports.last().pagesObserved, qint64(tools.size()), true }));
    runAsync(client.disconnect(TaskContext()));
}

TEST_F(SessionEstablishmentTest, onlyTheTransportsSessionExpiryCountsAsADroppedSession)
{
    auto client = connected(u"/json"_s);
    // Makes the server drop the session, so the listing after it fails the way a real expiry does.
    runAsync(client->callTool(TaskContext(), u"forget-session"_s, std::nullopt));
    // Kept as a pointer so that the exception's type survives. If nothing is thrown it stays null,
    // which does not count as expired, and the expectation below fails.
    std::exception_ptr dropped;
    try {
        runAsync(Session::discoverAllTools(TaskContext(), *client));
    } catch (...) {
        dropped = std::current_exception();
    }
    EXPECT_TRUE(Session::isSessionExpired(dropped));

    // Near misses, each off by one thing: the letter case, a full stop at the end, a server error
    // in place of an internal one, and a plain `Error` that merely reads the same. Kind and exact
    // message both have to fit, since a tool's failure could otherwise pass for a lost session.
    EXPECT_FALSE(Session::isSessionExpired(std::make_exception_ptr(MCPClientError::internal(u"session expired"_s))));
    EXPECT_FALSE(Session::isSessionExpired(std::make_exception_ptr(MCPClientError::internal(u"Session expired."_s))));
    EXPECT_FALSE(Session::isSessionExpired(std::make_exception_ptr(MCPClientError::server(-1, u"Session expired"_s))));
    EXPECT_FALSE(Session::isSessionExpired(std::make_exception_ptr(Error(u"Internal error: Session expired"_s))));
    EXPECT_FALSE(Session::isSessionExpired(std::exception_ptr()));
}

TEST(MCPSessionRecoveryCredential, approvesOnlyAUsableBearerTokenOfAnHttpsIssuer)
{
    // Changes one thing in a token that would pass, then asks for approval as of `now`.
    const auto approves = [](const std::function<void(MCPOAuthToken &)> &change) {
        MCPOAuthToken candidate = token(u"tok"_s);
        change(candidate);
        return Session::ApprovedCredential::approve(candidate, now).has_value();
    };
    EXPECT_TRUE(approves([](MCPOAuthToken &) {}));
    // The type is compared without regard to case or surrounding blanks.
    EXPECT_TRUE(approves([](MCPOAuthToken &t) { t.tokenType = u"  BEARER \n"_s; }));
    EXPECT_TRUE(approves([](MCPOAuthToken &t) { t.expiresAt.reset(); }));
    // A token must outlast a margin and not merely be unexpired: 40 s ahead is enough, 20 s is
    // not. The check ten seconds later, further down, shows that 30 s is too short as well.
    EXPECT_TRUE(approves([](MCPOAuthToken &t) { t.expiresAt = *MCPOAuthToken::referenceSeconds(now.addSecs(40)); }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.expiresAt = *MCPOAuthToken::referenceSeconds(now.addSecs(20)); }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.tokenType = u"MAC"_s; }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.value = u" \t"_s; }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.clientID.reset(); }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.clientID = u"  "_s; }));
    EXPECT_FALSE(approves([](MCPOAuthToken &t) { t.authorizationServer.reset(); }));
    // An issuer must be an absolute https URL with a host and without user info, query or
    // fragment. A bare "?" counts as a query even with nothing after it.
    for (const char *issuer : { "http://auth.example", "https://auth.example/?", "https://auth.example/#f",
             "https://user:pw@auth.example", "https:///path", "/relative" }) {
        SCOPED_TRACE(issuer);
        EXPECT_FALSE(approves([&](MCPOAuthToken &t) { t.authorizationServer = QUrl(QString::fromLatin1(issuer)); }));
    }

    // The case of the scheme and the dot segments do not matter: "/a/../tenant/./" comes down to
    // "/tenant/".
    EXPECT_EQ(Session::ApprovedCredential::canonicalIssuer(QUrl(u"HTTPS://auth.example/a/../tenant/./"_s)),
        Session::ApprovedCredential::canonicalIssuer(QUrl(u"https://auth.example/tenant/"_s)));

    const auto approved = Session::ApprovedCredential::approve(token(u"tok"_s, 40), now);
    ASSERT_TRUE(approved);
    EXPECT_TRUE(approved->matches(token(u"tok"_s, 40), now));
    // Ten seconds later the same token is within the skew of its expiry.
    EXPECT_FALSE(approved->matches(token(u"tok"_s, 40), now.addSecs(10)));
    // The access token is unchanged, yet the match fails: approval covers the credential as a
    // whole, so a rotated refresh token or a wider scope needs a new one.
    MCPOAuthToken refreshed = token(u"tok"_s, 40);
    refreshed.refreshToken = u"rotated"_s;
    EXPECT_FALSE(approved->matches(refreshed, now));
    MCPOAuthToken moreScope = token(u"tok"_s, 40);
    moreScope.scopes.append(u"write"_s);
    EXPECT_FALSE(approved->matches(moreScope, now));
}

TEST(MCPSessionRecoveryCredential, theAuthorizerAnswersOnlyTheStoredApprovedTokenForItsEndpoint)
{
    auto store = std::make_shared<InMemoryKeychainStore>();
    auto storage
        = std::make_shared<MCPKeychainTokenStorage>(u"linear"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, store);
    storage->save(token(u"tok"_s));
    // Captured by reference below, so assigning to it moves the authorizer's time.
    QDateTime clock = now;
    // Written with a detour on purpose: the header is later asked for with the plain "/mcp" path
    // and must still be given.
    const QUrl endpoint(u"https://mcp.example/a/../mcp"_s);
    const auto authorizer
        = Session::RecoveryAuthorizer::make(endpoint, storage, token(u"tok"_s), [&clock] { return clock; });
    ASSERT_TRUE(authorizer);
    // No attempts, and a challenge is answered with false: a recovery must not turn into a new
    // sign-in.
    EXPECT_EQ(authorizer->maximumAuthorizationAttempts(), 0);
    EXPECT_EQ(authorizer->authorizationHeader(QUrl(u"https://mcp.example/mcp"_s)), u"Bearer tok"_s);
    // The same host is not enough; another path gets no credential.
    EXPECT_EQ(authorizer->authorizationHeader(QUrl(u"https://mcp.example/other"_s)), std::nullopt);
    EXPECT_FALSE(runAsync(authorizer->handleChallenge(TaskContext(), 401, {}, endpoint, std::nullopt, nullptr)));
    // A refresh wrote another token: the approved one is gone.
    storage->save(token(u"tok-2"_s));
    EXPECT_EQ(authorizer->authorizationHeader(QUrl(u"https://mcp.example/mcp"_s)), std::nullopt);
    // Puts the approved token back, so that the next refusal can only come from the clock: 3600 -
    // 3590 leaves 10 s, which is within the margin.
    storage->save(token(u"tok"_s));
    clock = now.addSecs(3590);
    EXPECT_EQ(authorizer->authorizationHeader(QUrl(u"https://mcp.example/mcp"_s)), std::nullopt);
    // The time is set back for the same reason, which leaves the retired storage as the only
    // cause.
    clock = now;
    storage->retire(false);
    EXPECT_EQ(authorizer->authorizationHeader(QUrl(u"https://mcp.example/mcp"_s)), std::nullopt);

    EXPECT_FALSE(Session::RecoveryAuthorizer::make(endpoint, storage, token(u"tok"_s, 10)));
    // An endpoint without TLS is refused by an exception and not by a return value, so a caller
    // cannot overlook it.
    EXPECT_THROW(authorizer->validateEndpointSecurity(QUrl(u"http://mcp.example/mcp"_s)), OAuthClientError);
}

TEST_F(SessionEstablishmentTest, aRecoverySendsOnlyTheApprovedCredentialAndReportsWhenItIsGone)
{
    auto store = std::make_shared<InMemoryKeychainStore>();
    auto storage
        = std::make_shared<MCPKeychainTokenStorage>(u"linear"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, store);
    // No clock is handed to `connectRecovery`, so the token has no expiry that the date of the run
    // could affect.
    const MCPOAuthToken approved = token(u"tok"_s, std::nullopt);
    storage->save(approved);
    int failures = 0;
    MCPClient *failedClient = nullptr;
    // The callback notes how often it runs and for which client, so the end of the test can tell
    // one report from several.
    Session::RecoveryConnection recovery = runAsync(Session::connectRecovery(TaskContext(), network,
        scripted().url(u"/json?bearer=tok"_s), storage, approved, false, [&](MCPClient &client) -> QCoro::Task<void> {
            ++failures;
            failedClient = &client;
            co_return;
        }));
    ASSERT_TRUE(recovery.client && recovery.client->isConnected());
    const MCPToolCallResult echo = runAsync(recovery.client->callTool(
        TaskContext(), u"echo"_s, MCPValue::parse(R"({"message":"again"})").value_or(MCPValue())));
    ASSERT_FALSE(echo.content.isEmpty());
    EXPECT_EQ(echo.content.first().text, u"Echo: again"_s);

    // Another token replaced the approved one: nothing more leaves, and the failure is told once.
    storage->save(token(u"other"_s, std::nullopt));
    // Two attempts, because a single one could not show that the failure is reported only once.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_NE(errorText([&] { runAsync(recovery.client->listTools(TaskContext())); }), u"(no error)"_s);
    // The report may come after the failed call has returned, so the test waits for it before
    // counting.
    ASSERT_TRUE(waitUntil([&] { return failures > 0; }));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(failedClient, recovery.client.get());
    // Dispatch stays shut once the credential has been found missing.
    EXPECT_FALSE(recovery.authorizer->requestDispatchIsAllowed());
}

TEST_F(SessionEstablishmentTest, aRecoveryThatCannotStartSendsNothingOrLeavesNoClient)
{
    auto store = std::make_shared<InMemoryKeychainStore>();
    auto storage
        = std::make_shared<MCPKeychainTokenStorage>(u"linear"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, store);
    // A path goes to the scripted server; anything else is taken as a full URL. The result is the
    // error text of the connect.
    const auto recover = [&](const QString &pathOrURL, const MCPOAuthToken &credential) {
        const QUrl url = pathOrURL.startsWith(u'/') ? scripted().url(pathOrURL) : QUrl(pathOrURL);
        return errorText([&] {
            runAsync(Session::connectRecovery(TaskContext(), network, url, storage, credential, false,
                [](MCPClient &) -> QCoro::Task<void> { co_return; }));
        });
    };
    MCPOAuthToken noClient = token(u"tok"_s, std::nullopt);
    // A token without a client ID cannot be approved, so the attempt ends on the credential.
    noClient.clientID.reset();
    EXPECT_EQ(recover(u"/json"_s, noClient), u"The approved session-recovery credential is no longer available."_s);
    EXPECT_TRUE(recover(u"http://mcp.example.invalid/mcp"_s, token(u"tok"_s, std::nullopt))
                    .contains(u"MCP session recovery endpoint"_s));
    // From here the credential is stored and can be approved, so the failure that follows is the
    // server's own 400 answer.
    storage->save(token(u"tok"_s, std::nullopt));
    EXPECT_EQ(recover(u"/status/400"_s, token(u"tok"_s, std::nullopt)), u"Internal error: Bad request"_s);
    // Without the stored credential the server never sees one.
    storage->clear();
    // Any error will do here; the point is that the connect does not succeed.
    EXPECT_NE(recover(u"/json?bearer=tok"_s, token(u"tok"_s, std::nullopt)), u"(no error)"_s);
}

} // namespace VELMORA_UNITY_ID

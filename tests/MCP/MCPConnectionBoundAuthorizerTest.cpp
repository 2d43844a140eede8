/*
 * Checks the wrapper that ties an OAuth authorizer to one connection: it lets one token
 * preparation run at a time, and it stops requests once the credential is withdrawn. A scripted
 * authorizer below the wrapper and hooks back into the fixture write to one log, so the order of
 * events across both can be compared. The last two tests use the connection manager's own hooks
 * over real token storage and a keychain whose writes hang. There a refresh saves its token, and
 * the preparation may finish only after that write is released, while the main event loop keeps
 * running.
 */
#include "MCP/MCPConnectionBoundAuthorizer.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The OAuth client's own authorizer, scripted: each call is recorded, and a held call waits
// until the test lets it go.
class ScriptedAuthorizer final : public OAuthRequestAuthorizer
{
public:
    int maximumAuthorizationAttempts() const override { return 3; }
    void validateEndpointSecurity(const QUrl &endpoint) const override
    {
        // Throws for anything but https, so a test can see that the wrapper passes the check on.
        if (endpoint.scheme() != u"https"_s)
            throw Error(u"insecure"_s);
    }
    std::optional<QString> authorizationHeader(const QUrl &) override { return u"Bearer token"_s; }
    QCoro::Task<bool> handleChallenge(
        TaskContext, int, Headers, QUrl, std::optional<QString>, QNetworkAccessManager *) override
    {
        // Logged before the possible failure, so the log shows that a challenge arrived whatever
        // came of it.
        log.append(u"challenge"_s);
        if (challengeFails)
            throw Error(u"sign-in failed"_s);
        co_return challengeAnswer;
    }
    QCoro::Task<void> prepareAuthorization(TaskContext, QUrl, QNetworkAccessManager *) override
    {
        const int call = ++preparations;
        log.append(u"prepare %1 begins"_s.arg(call));
        // Cleared before suspending, so just one call is held and those after it run through.
        if (holdNext) {
            holdNext = false;
            // Parks the coroutine and hands its continuation to the test, which lets it go on with
            // held->resume(). Until then the wrapper sees a preparation still under way.
            co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { held.emplace(c); });
        }
        log.append(u"prepare %1 ends"_s.arg(call));
        // Runs before the failure check and after the hold, where a real refresh would store its
        // new token.
        if (refresh)
            refresh();
        if (prepareFails)
            throw Error(u"refresh failed"_s);
    }

    // Also written by the fixture's hooks, which places their entries between the begin and end of
    // the calls here.
    QStringList log;
    int preparations = 0;
    bool holdNext = false;
    bool prepareFails = false;
    bool challengeFails = false;
    bool challengeAnswer = true;
    // Filled once a held call has really suspended, so tests wait for it before they resume.
    std::optional<CheckedContinuation<void>> held;
    // What a refresh does with the new token.
    std::function<void()> refresh;
};

// A Secret Service whose writes do not come back until the test lets them go, as a daemon that
// stopped answering.
class StalledKeychain final : public KeychainStore
{
public:
    KeychainReadResult read(const QString &key) const override { return m_rows.read(key); }
    bool set(const QByteArray &data, const QString &key) override
    {
        // Set before the wait, so a test can tell that a write has arrived and is now stuck.
        writing = true;
        // Blocks the calling thread, not just a coroutine: a write made on the main thread would
        // stop its event loop. After the release, later writes pass straight through.
        m_released.wait();
        return m_rows.set(data, key);
    }
    bool remove(const QString &key) override { return m_rows.remove(key); }
    std::optional<QStringList> accounts(const QString &prefix) const override { return m_rows.accounts(prefix); }

    void release()
    {
        // The test and the guard thread may both call this. The exchange lets one of them through,
        // because setting a promise twice throws.
        if (!m_didRelease.exchange(true))
            m_release.set_value();
    }
    // Lets the writes go at the latest after `guard`: a main thread blocked on one cannot.
    void releaseAtTheLatestAfter(std::chrono::milliseconds guard)
    {
        // Returns as soon as the test itself releases the writes, so joining the guard thread does
        // not cost the full time.
        if (m_released.wait_for(guard) == std::future_status::timeout)
            release();
    }
    // Counts the writes that got through to the rows; one still held is not among them.
    int writeCount() const { return m_rows.writeCount(); }
    bool isReleased() const { return m_didRelease; }

    // Atomic because the write may run on another thread than the test that polls it.
    std::atomic<bool> writing = false;

private:
    InMemoryKeychainStore m_rows;
    std::promise<void> m_release;
    // Taken from the promise above, so it has to be declared after it: members are initialized in
    // order of declaration.
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_didRelease = false;
};

MCPOAuthToken storedToken(const QString &value)
{
    MCPOAuthToken made;
    made.value = value;
    made.tokenType = u"Bearer"_s;
    made.scopes = { u"read"_s };
    made.refreshToken = u"refresh"_s;
    made.clientID = u"client"_s;
    return made;
}

class AuthorizerTest : public testing::Test
{
protected:
    // Wraps the scripted authorizer with hooks that only log and count. They read the fixture when
    // they run, so a test can change safe after the wrapper has been built.
    std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer(bool preauthorized)
    {
        MCPConnectionBoundAuthorizer::Hooks hooks;
        hooks.nonInteractiveRefreshWillBegin = [this] { underlying->log.append(u"will begin"_s); };
        hooks.nonInteractiveRefreshDidEnd = [this] { underlying->log.append(u"did end"_s); };
        hooks.credentialPersistenceIsSafe = [this](TaskContext) -> QCoro::Task<bool> { co_return safe; };
        hooks.invalidateCredential = [this] { ++invalidations; };
        hooks.reauthorizationHandler = [this]() -> QCoro::Task<void> {
            ++reauthorizations;
            co_return;
        };
        return std::make_shared<MCPConnectionBoundAuthorizer>(underlying, preauthorized, hooks);
    }
    static QCoro::Task<bool> challenge(MCPConnectionBoundAuthorizer &authorizer)
    {
        return authorizer.handleChallenge(
            TaskContext(), 401, {}, QUrl(u"https://mcp.example/mcp"_s), std::nullopt, nullptr);
    }
    // A coroutine's parameters live in its frame; a lambda's captures would not.
    static QCoro::Task<void> prepareAndMark(std::shared_ptr<MCPConnectionBoundAuthorizer> bound, bool *done)
    {
        // The shared pointer is a parameter, so the wrapper stays alive while this is suspended.
        // The flag is set only on success, and the caller has to keep it alive until then.
        co_await bound->prepareAuthorization(TaskContext(), QUrl(u"https://mcp.example"_s), nullptr);
        *done = true;
    }
    static QCoro::Task<void> connectAndMark(MCPClient &client, bool *done)
    {
        co_await client.connect(TaskContext());
        *done = true;
    }
    // Sets the flag for a cancellation alone: a wait that ends normally leaves it false, so the
    // test can tell the two apart.
    static QCoro::Task<void> awaitCancellation(QCoro::Task<bool> wait, bool *cancelled)
    {
        try {
            co_await wait;
        } catch (const CancellationError &) {
            *cancelled = true;
        }
    }
    static QNetworkRequest request(const QByteArray &authorization = {})
    {
        QNetworkRequest made(QUrl(u"https://mcp.example/mcp"_s));
        made.setRawHeader("Content-Type", "application/json");
        // Null and empty differ here: request() sends no Authorization header, while request("")
        // sends one with an empty value.
        if (!authorization.isNull())
            made.setRawHeader("Authorization", authorization);
        return made;
    }
    // A blocked request keeps nothing of the original. Its address has a scheme that no server
    // answers to, and all headers are gone, the credential included.
    static void expectBlocked(const QNetworkRequest &sent)
    {
        EXPECT_EQ(sent.url(), QUrl(u"brindove-oauth-blocked://request"_s));
        EXPECT_EQ(sent.transferTimeout(), 60'000);
        EXPECT_TRUE(sent.rawHeaderList().isEmpty());
    }

    std::shared_ptr<ScriptedAuthorizer> underlying = std::make_shared<ScriptedAuthorizer>();
    bool safe = true;
    int invalidations = 0;
    int reauthorizations = 0;
};

} // namespace

TEST_F(AuthorizerTest, preparationsRunOneAtATimeInArrivalOrder)
{
    auto bound = authorizer(false);
    underlying->holdNext = true;
    bool firstDone = false;
    bool secondDone = false;
    // QCoro tasks start running when called, so the first call takes the gate before the second
    // one is made.
    auto first = prepareAndMark(bound, &firstDone);
    auto second = prepareAndMark(bound, &secondDone);
    ASSERT_TRUE(waitUntil([&] { return underlying->held.has_value(); }));
    // Gives the second call a chance to slip past the gate, so the count below would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(underlying->preparations, 1) << "the second waits for the gate";
    underlying->held->resume();
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    // The second "will begin" comes after the first "did end", so the hooks run inside the gate
    // and their pairs never overlap.
    EXPECT_EQ(underlying->log,
        (QStringList { u"will begin"_s, u"prepare 1 begins"_s, u"prepare 1 ends"_s, u"did end"_s, u"will begin"_s,
            u"prepare 2 begins"_s, u"prepare 2 ends"_s, u"did end"_s }));
}

TEST_F(AuthorizerTest, aFailedOrUnsafePreparationEndsTheRefreshAndWithdrawsOnlyWhenUnsafe)
{
    auto bound = authorizer(false);
    underlying->prepareFails = true;
    EXPECT_THROW(runAsync(bound->prepareAuthorization(TaskContext(), QUrl(), nullptr)), Error);
    // The end hook runs after a failure too; otherwise whoever tracks the refresh would believe it
    // was still going on. The failure alone does not withdraw the credential, which may still
    // work.
    EXPECT_EQ(underlying->log.last(), u"did end"_s);
    EXPECT_EQ(invalidations, 0);

    underlying->prepareFails = false;
    safe = false;
    // Both attempts must fail with the same message, yet the counts after the loop stay at one:
    // withdrawing and asking for a new sign-in happen once per connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runAsync(bound->prepareAuthorization(TaskContext(), QUrl(), nullptr));
            ADD_FAILURE() << "an unsafe credential was accepted";
        } catch (const MCPConnectionBoundAuthorizationError &error) {
            EXPECT_EQ(error.userMessage(),
                u"The refreshed provider credential could not be stored securely. Reconnect this app."_s);
        }
    }
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    // The scripted authorizer would still give "Bearer token"; the wrapper holds it back. A
    // request that already carries the header is blocked as well.
    EXPECT_FALSE(bound->authorizationHeader(QUrl()));
    expectBlocked(bound->enforceAuthorizationBoundary(request("Bearer token")));
}

TEST_F(AuthorizerTest, aPreauthorizedConnectionNeverSignsInAgainOnItsOwn)
{
    auto bound = authorizer(true);
    EXPECT_EQ(bound->authorizationHeader(QUrl()), u"Bearer token"_s);
    EXPECT_EQ(bound->maximumAuthorizationAttempts(), 3);
    EXPECT_THROW(bound->validateEndpointSecurity(QUrl(u"http://mcp.example"_s)), Error);
    // The wrapper answers false by itself, without asking the authorizer below, because that could
    // start a sign-in nobody requested. It withdraws the credential and asks for reauthorization
    // instead.
    EXPECT_FALSE(runAsync(challenge(*bound)));
    EXPECT_FALSE(underlying->log.contains(u"challenge"_s));
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    EXPECT_FALSE(bound->authorizationHeader(QUrl()));
    // A second challenge gets the same answer but withdraws nothing further.
    EXPECT_FALSE(runAsync(challenge(*bound)));
    EXPECT_EQ(invalidations, 1);
}

TEST_F(AuthorizerTest, aSealedConnectionSendsNothingWithoutACredential)
{
    auto bound = authorizer(false);
    const QNetworkRequest open = bound->enforceAuthorizationBoundary(request());
    EXPECT_EQ(open.url(), QUrl(u"https://mcp.example/mcp"_s)) << "an open connection may still sign in";
    underlying->challengeFails = true;
    // A failed sign-in leaves the connection open, so it can be tried again. Only a challenge that
    // succeeds seals it.
    EXPECT_THROW(runAsync(challenge(*bound)), Error);
    EXPECT_FALSE(bound->isSealed());
    underlying->challengeFails = false;
    EXPECT_TRUE(runAsync(challenge(*bound)));
    EXPECT_TRUE(bound->isSealed());

    const QNetworkRequest carried = bound->enforceAuthorizationBoundary(request("Bearer token"));
    EXPECT_EQ(carried.rawHeader("Authorization"), "Bearer token");
    // An empty Authorization value counts as no credential, just like a missing header. The first
    // of these two requests withdraws the credential and the second adds nothing to the counts.
    expectBlocked(bound->enforceAuthorizationBoundary(request("")));
    expectBlocked(bound->enforceAuthorizationBoundary(request()));
    // Building the blocked request returns at once and the reauthorization handler may run later,
    // so the test waits for it. The extra turn of the event loop would let a second run show up.
    ASSERT_TRUE(waitUntil([&] { return reauthorizations == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(reauthorizations, 1);
    // This same request went through a few lines up. After the withdrawal even a complete header
    // no longer helps.
    expectBlocked(bound->enforceAuthorizationBoundary(request("Bearer token")));

    // The blocked request fails locally, reaching no server.
    InterceptingNetworkAccessManager network;
    QNetworkReply *reply = network.get(bound->enforceAuthorizationBoundary(request()));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::ProtocolUnknownError);
    reply->deleteLater();
}

TEST_F(AuthorizerTest, aRefreshWaitsForAKeyringThatNeverAnswersWithoutHoldingTheMainLoop)
{
    const auto keyring = std::make_shared<StalledKeychain>();
    // If the main thread did block on the write, nothing else could release it. After 5 s the
    // guard does, so the test fails on its checks instead of hanging.
    std::jthread guard([keyring] { keyring->releaseAtTheLatestAfter(std::chrono::seconds(5)); });
    const auto storage = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keyring, storedToken(u"old"_s).encoded(), true);
    underlying->refresh = [storage] { storage->save(storedToken(u"refreshed"_s)); };
    // Here the manager's own hooks decide when the credential is safely stored, so the wait under
    // test is the real one and not the fixture's flag.
    const auto bound = std::make_shared<MCPConnectionBoundAuthorizer>(
        underlying, true, MCPConnectionManager::authorizerHooks(storage, {}, {}));

    // The refresh's write hangs; the window's timers keep firing meanwhile.
    bool prepared = false;
    auto preparing = prepareAndMark(bound, &prepared);
    std::optional<bool> preparedWhenTheTimerFired;
    // Due on the next turn of the event loop. Had the preparation blocked this thread, the timer
    // would fire only after the guard's release.
    QTimer::singleShot(0, [&] { preparedWhenTheTimerFired = prepared; });
    ASSERT_TRUE(waitUntil([&] { return preparedWhenTheTimerFired.has_value(); }));
    EXPECT_FALSE(*preparedWhenTheTimerFired) << "the main thread waited on the keyring";
    ASSERT_TRUE(waitUntil([&] { return keyring->writing.load(); }));

    // A connect given up on ends its wait while the write still hangs.
    const TaskContext connect = TaskContext().child();
    bool cancelled = false;
    // Waits for the same hanging write under a context of its own, so cancelling it must end this
    // wait alone. The preparation goes on waiting, as the check on prepared shows.
    auto abandoned = awaitCancellation(storage->waitForSafePreparedCredential(connect), &cancelled);
    connect.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
    EXPECT_FALSE(prepared);

    keyring->release();
    ASSERT_TRUE(waitUntil([&] { return prepared; }));
    // The refresh wrote once; the abandoned wait neither repeated nor undid that write.
    EXPECT_EQ(keyring->writeCount(), 1);
    EXPECT_TRUE(bound->requestDispatchIsAllowed());
}

TEST_F(AuthorizerTest, aConnectorRequestAfterARefreshWaitsForTheKeyringWhileTheWindowGoesOn)
{
    LoopbackHttpServer server;
    server.on("POST", "/mcp", [](const RecordedRequest &request) {
        // The canned answer has the fixed id 1, which suits the first request of a new client. The
        // initialized notice that follows needs only a 202.
        if (!request.body.contains(R"("initialize")"))
            return Response(202);
        return Response::json(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
                              R"("capabilities":{},"serverInfo":{"name":"loopback","version":"1"}}})");
    });
    const auto keyring = std::make_shared<StalledKeychain>();
    std::jthread guard([keyring] { keyring->releaseAtTheLatestAfter(std::chrono::seconds(5)); });
    const auto storage = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keyring, storedToken(u"old"_s).encoded(), true);
    underlying->refresh = [storage] { storage->save(storedToken(u"refreshed"_s)); };
    const auto bound = std::make_shared<MCPConnectionBoundAuthorizer>(
        underlying, true, MCPConnectionManager::authorizerHooks(storage, {}, {}));
    QNetworkAccessManager network;
    MCPClientOptions options;
    options.authorizer = bound;
    // Built from the same wrapper as the authorizer above, so the check on outgoing requests
    // follows the state that the refresh leaves behind.
    options.requestModifier = MCPConnectionManager::requestModifier(bound);
    MCPClient client(network, server.url("/mcp"), options);

    bool connected = false;
    auto connecting = connectAndMark(client, &connected);
    // The window's timer fires while the keyring still holds the refreshed token's write, and
    // nothing has left for the server before it is stored.
    std::optional<bool> stalledWhenTheTimerFired;
    // Starts at -1 so that a timer that never ran cannot pass for "no requests yet".
    int requestsWhenTheTimerFired = -1;
    QTimer::singleShot(0, [&] {
        // Still unreleased means that the timer ran while the write was stuck. A blocked main
        // thread would get here only after the guard had let the write go.
        stalledWhenTheTimerFired = !keyring->isReleased();
        requestsWhenTheTimerFired = server.requestCount();
    });
    ASSERT_TRUE(waitUntil([&] { return stalledWhenTheTimerFired.has_value(); }));
    EXPECT_TRUE(*stalledWhenTheTimerFired) << "the main thread waited on the keyring";
    EXPECT_EQ(requestsWhenTheTimerFired, 0);
    EXPECT_FALSE(connected);

    keyring->release();
    ASSERT_TRUE(waitUntil([&] { return connected; }));
    EXPECT_TRUE(client.isConnected());
    // The initialize request and the initialized notice.
    EXPECT_EQ(server.requestCount(), 2);
    // Each of the two requests is prepared first, and the scripted refresh saves a token each
    // time. The second write is not held, since the release stays in force.
    EXPECT_EQ(keyring->writeCount(), 2);
}

} // namespace VELMORA_UNITY_ID

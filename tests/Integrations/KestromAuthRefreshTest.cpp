// The shared token refresh against a loopback account service: one request for every caller, a
// 401 that ends only the session it was meant for, sign-out racing the answer, and back-off.
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "Integrations/KestromAuth.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "support/AccountServicePeer.h"
#include "support/CapturedLog.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Token = std::optional<QString>;
// Must equal the path that refreshAt posts to: the tests queue answers and count requests under
// it, so a mismatch would leave queued answers unused and the counts at zero.
const QByteArray refreshPath = "/auth/session/refresh";

// One call's result, filled in when it finishes.
struct Pending
{
    // Set last, after a cancellation too, so once it is true the other two fields are final.
    bool done = false;
    // Tells a call that ended in CancellationError from one that finished without a token; `token`
    // is empty in both cases.
    bool cancelled = false;
    Token token;
};

// Runs a call to its end although nobody awaits it. The shared_ptr is taken by value, so the
// coroutine keeps the result alive even if the test lets go of its copy. Only CancellationError is
// caught: any other exception skips the last line, `done` stays false and the test's wait for it
// fails.
QCoro::Task<void> collect(QCoro::Task<Token> task, std::shared_ptr<Pending> pending)
{
    try {
        pending->token = co_await task;
    } catch (const CancellationError &) {
        pending->cancelled = true;
    }
    pending->done = true;
}

// Each test gets its own peer, store, persistence, notification center and clock, and hands them
// to KestromAuth with every call. The refresh in flight and the cached session are reached through
// static functions instead, so they outlive a test and the destructor has to reset them.
class KestromAuthRefreshTest : public testing::Test
{
protected:
    KestromAuthRefreshTest()
    {
        center.observe(
            KestromSessionNotifications::expiredName(), &observer, [this](const QVariantMap &) { ++expired; });
        center.observe(KestromSessionNotifications::refreshedName(), &observer, [this](const QVariantMap &info) {
            ++refreshed;
            lastRefresh = info.value(u"refresh"_s).value<KestromSessionRefresh>();
        });
        center.observe(KestromSessionNotifications::accountContextChangedName(), &observer,
            [this](const QVariantMap &) { ++contextChanges; });
        // The collaborators point at the member clock, so advancing it moves token expiry and
        // back-off without any real waiting.
        collaborators.clock = &clock;
        collaborators.outboxDefaults = outbox;
        // Stands in for the ledger migration. The move is noted before the result is returned, so
        // a move that is made to fail is listed as well.
        collaborators.deletionLedgerMigration = [this](const QString &from, const QString &to, KeychainStore &) {
            ledgerMoves.append(from + u" -> "_s + to);
            return ledgerMigrationSucceeds;
        };
    }
    ~KestromAuthRefreshTest() override
    {
        // A refresh still running would go on using the peer and the network manager through the
        // captured `this`, and both are destroyed right after this body. The cached session is
        // emptied so that the next test starts signed out.
        KestromAuth::cancelInflightRefresh();
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    // A session the peer knows, expiring `secondsLeft` from now.
    KestromSession signIn(
        qint64 secondsLeft, std::optional<QString> userID = u"user-1"_s, const QString &email = u"person@example.com"_s)
    {
        // The tokens come from the peer, so its refresh endpoint will accept them. The expiry is
        // counted on the manual clock: with 61 seconds left, the token expires after the test
        // advances the clock by 61 seconds, however long the test really takes.
        const auto [access, refresh] = peer.issueSession();
        KestromSession session;
        session.accessToken = access;
        session.refreshToken = refresh;
        session.accessExpiry = clock.now().addSecs(secondsLeft);
        session.email = email;
        session.displayName = u"Pat Example"_s;
        session.userID = std::move(userID);
        EXPECT_TRUE(Config::setKestromSession(session, store, persistence));
        // Counted afresh after each sign-in. `expired` and `refreshed` are not reset here, so a
        // test that signs in repeatedly and wants them per round must zero them itself.
        contextChanges = 0;
        return session;
    }

    // The call under test. Only the network step is replaced, by refreshAt; the decision to
    // refresh, the sharing between callers and the storing of the result stay with
    // validAccessToken.
    QCoro::Task<Token> call(bool force = false, TaskContext context = {})
    {
        return KestromAuth::validAccessToken(
            context, store, persistence, center, force,
            [this](TaskContext inner, QString token) { return refreshAt(inner, std::move(token)); }, collaborators);
    }

    // KestromAuth::refresh(), with the lifetime counted on the test's clock.
    QCoro::Task<KestromSession> refreshAt(TaskContext context, QString token)
    {
        const QByteArray body = co_await KestromAuth::postRaw(
            context, u"/auth/session/refresh"_s, { { u"refresh_token"_s, token } }, { peer.baseURL(), &network });
        // The clock is read after the answer has arrived and stands still meanwhile, so a lifetime
        // of 3600 gives exactly now plus 3600. The fallback e-mail is empty, so an answer without
        // a user yields a session without an identity, which validAccessToken has to fill in from
        // the old one.
        co_return KestromAuth::sessionFromTokenResponse(body, QString(), clock.now());
    }

    // Returns at once, so that several calls can be in flight together. The caller polls `done`
    // with waitUntil and reads the other fields afterwards.
    std::shared_ptr<Pending> start(bool force = false, TaskContext context = {})
    {
        auto pending = std::make_shared<Pending>();
        collect(call(force, std::move(context)), pending);
        return pending;
    }

    std::optional<KestromSession> cached() const { return Config::kestromSessionSnapshot().session; }
    // Reads the session back through the persistence, so it shows what was really written,
    // independently of the cached copy. Every load result other than a session comes out as none.
    std::optional<KestromSession> stored()
    {
        const KestromSessionLoadResult loaded = persistence->load(store);
        return loaded.kind == KestromSessionLoadResult::session ? loaded.value : std::nullopt;
    }

    // Members are destroyed from the last to the first: the collaborators go before the clock they
    // point to, and the network manager before the peer it talks to.
    AccountServicePeer peer;
    QNetworkAccessManager network;
    InMemoryKeychainStore store;
    std::shared_ptr<KestromSessionPersistence> persistence = std::make_shared<KestromSessionPersistence>(std::nullopt);
    NotificationCenter center;
    QObject observer;
    ManualClock clock;
    UserDefaults outbox = UserDefaults::inMemory();
    KestromAuth::RefreshCollaborators collaborators;
    QStringList ledgerMoves;
    bool ledgerMigrationSucceeds = true;
    int expired = 0;
    int refreshed = 0;
    int contextChanges = 0;
    KestromSessionRefresh lastRefresh;
};

} // namespace

TEST_F(KestromAuthRefreshTest, aTokenIsReusedUntilSixtySecondsBeforeItsExpiryThenRenewedAndStored)
{
    // One second more than the margin, so the first call returns the stored token and sends
    // nothing. After the clock moves by 1 second exactly 60 are left and the call refreshes: the
    // limit itself already counts as too late.
    const KestromSession session = signIn(61);
    EXPECT_EQ(runAsync(call()), std::optional(session.accessToken));
    EXPECT_EQ(peer.requestCount(), 0);

    clock.advance(1s);
    const Token renewed = runAsync(call());
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, session.accessToken);
    EXPECT_EQ(peer.requestCount(refreshPath), 1);
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests(refreshPath).first()),
        std::optional(AccountServicePeer::Body { { u"refresh_token"_s, session.refreshToken } }));
    // Cache and store are checked separately, because a renewal has to reach both; the assertion
    // guards the dereferences below.
    ASSERT_TRUE(cached() && stored());
    EXPECT_EQ(cached()->accessToken, *renewed);
    EXPECT_EQ(stored()->accessToken, *renewed);
    EXPECT_EQ(cached()->accessExpiry, clock.now().addSecs(3600));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(contextChanges, 1);
    EXPECT_EQ(lastRefresh.previousSession.accessToken, session.accessToken);
    EXPECT_TRUE(lastRefresh.isCurrent());

    // The renewed token is reused: nothing more is sent.
    EXPECT_EQ(runAsync(call()), renewed);
    EXPECT_EQ(peer.requestCount(), 1);
}

TEST_F(KestromAuthRefreshTest, fiftyCallersAndAForcedOneShareOneRefresh)
{
    // 30 seconds lie inside the 60-second margin, so the unforced calls need a refresh too.
    signIn(30);
    // Held answers keep the refresh in flight while the other callers arrive.
    peer.setHoldAnswers(true);
    std::vector<std::shared_ptr<Pending>> calls;
    for (int i = 0; i < 50; ++i)
        calls.push_back(start());
    ASSERT_TRUE(peer.server().waitForRequests(1));
    // Started after the request has reached the peer, so the forced call must join the running
    // refresh instead of opening a second one.
    calls.push_back(start(true));
    // The condition never holds, which makes this a plain 50 ms pause: a second request would have
    // time to arrive and be counted.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(peer.requestCount(refreshPath), 1);
    EXPECT_TRUE(KestromAuth::hasInflightRefresh());

    EXPECT_EQ(peer.server().releaseHeldParts(), 1);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto &c) { return c->done; }); }));
    const Token renewed = calls.front()->token;
    ASSERT_TRUE(renewed);
    for (const auto &pending : calls)
        EXPECT_EQ(pending->token, renewed);
    EXPECT_EQ(peer.requestCount(refreshPath), 1);
    EXPECT_FALSE(KestromAuth::hasInflightRefresh());
    EXPECT_EQ(refreshed, 1);
}

TEST_F(KestromAuthRefreshTest, theRequestIsAbortedWhenTheLastWaitingCallLeaves)
{
    const KestromSession session = signIn(10);
    // The body is held and never released in this test, so the request can end only by the client
    // hanging up.
    peer.enqueue(refreshPath,
        Response(200)
            .header("Content-Type", "application/json")
            .heldPart(AccountServicePeer::tokenResponse(u"a"_s, u"r"_s)));
    // Separate child contexts let each caller be cancelled without touching the other.
    const TaskContext first = TaskContext().child();
    const TaskContext second = TaskContext().child();
    const auto a = start(false, first);
    const auto b = start(false, second);
    ASSERT_TRUE(peer.server().waitForRequests(1));

    first.cancel();
    ASSERT_TRUE(waitUntil([&] { return a->done; }));
    EXPECT_TRUE(a->cancelled);
    // The first caller is gone, but the second still waits for the same request, so the connection
    // has to stay open.
    EXPECT_EQ(peer.server().clientDisconnects(), 0);
    EXPECT_TRUE(KestromAuth::hasInflightRefresh());

    second.cancel();
    ASSERT_TRUE(waitUntil([&] { return b->done; }));
    EXPECT_TRUE(b->cancelled);
    EXPECT_TRUE(peer.server().waitForClientDisconnects(1));
    EXPECT_FALSE(KestromAuth::hasInflightRefresh());
    EXPECT_EQ(cached()->accessToken, session.accessToken);

    // Leaving is no failure: the next call refreshes at once.
    EXPECT_TRUE(runAsync(call()));
    EXPECT_EQ(peer.requestCount(refreshPath), 2);
}

TEST_F(KestromAuthRefreshTest, a401EndsTheSessionOnceAndLaterCallsSendNothing)
{
    CapturedLog log;
    const KestromSession session = signIn(10);
    // From here on the peer answers the session's refresh token with 401.
    peer.revokeAll();
    EXPECT_EQ(runAsync(call()), Token());
    EXPECT_FALSE(cached());
    EXPECT_FALSE(store.row(KestromSessionPersistence::rowKey()));
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(refreshed, 0);
    // Without a session even a forced call returns none before reaching the network, so the
    // request count below stays at one.
    EXPECT_EQ(runAsync(call(true)), Token());
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_TRUE(log.text().contains(u"event=session_refresh_failed status=401 outcome=session_cleared"_s));
    EXPECT_FALSE(log.text().contains(session.refreshToken));
}

TEST_F(KestromAuthRefreshTest, a401ForTheAccountSignedOutMeanwhileLeavesTheNewAccountAlone)
{
    signIn(10);
    // The 401 is held back so that it arrives only after the account has changed.
    peer.enqueue(refreshPath,
        Response(401).header("Content-Type", "application/json").heldPart(R"({"error":"Session expired."})"));
    const auto pending = start();
    ASSERT_TRUE(peer.server().waitForRequests(1));

    const KestromSession other = signIn(3600, u"user-2"_s, u"other@example.com"_s);
    peer.server().releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    // The old account's caller gets none, not the token of the account that has replaced it.
    EXPECT_EQ(pending->token, Token());
    ASSERT_TRUE(cached() && stored());
    EXPECT_EQ(cached()->accessToken, other.accessToken);
    EXPECT_EQ(stored()->accessToken, other.accessToken);
    EXPECT_EQ(expired, 0);
    // 3600 seconds are far outside the margin, so the new token is returned as it is.
    EXPECT_EQ(runAsync(call()), std::optional(other.accessToken));
}

TEST_F(KestromAuthRefreshTest, aRefreshRacingSignOutStoresNothing)
{
    // Sign-out cancels the refresh: every waiting call gets none and the request is aborted.
    signIn(10);
    peer.setHoldAnswers(true);
    const auto waiting = start();
    const auto forced = start(true);
    ASSERT_TRUE(peer.server().waitForRequests(1));
    ASSERT_TRUE(Config::setKestromSession(std::nullopt, store, persistence));
    KestromAuth::cancelInflightRefresh();
    ASSERT_TRUE(waitUntil([&] { return waiting->done && forced->done; }));
    // Cancelling the shared refresh is not the same as cancelling its callers: their own contexts
    // are untouched, so they finish with an empty token instead of CancellationError.
    EXPECT_FALSE(waiting->cancelled || forced->cancelled);
    EXPECT_EQ(waiting->token, Token());
    EXPECT_EQ(forced->token, Token());
    EXPECT_TRUE(peer.server().waitForClientDisconnects(1));

    // An answer that arrives after a sign-out and a new sign-in to the same account is dropped:
    // the lifecycle moved on.
    const KestromSession before = signIn(10);
    const auto late = start();
    // The aborted request counts as the first, so this waits for the second.
    ASSERT_TRUE(peer.server().waitForRequests(2));
    // Here cancelInflightRefresh is not called, so the late answer does arrive and has to be
    // recognised as outdated.
    ASSERT_TRUE(Config::setKestromSession(std::nullopt, store, persistence));
    // The same user ID and e-mail as before, so comparing accounts would not tell the two sessions
    // apart.
    const KestromSession again = signIn(3600);
    peer.server().releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return late->done; }));
    EXPECT_EQ(late->token, Token());
    EXPECT_EQ(cached()->accessToken, again.accessToken);
    EXPECT_EQ(stored()->accessToken, again.accessToken);
    EXPECT_NE(cached()->accessToken, before.accessToken);
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(expired, 0);
}

TEST_F(KestromAuthRefreshTest, otherFailuresKeepTheSessionAndBackOffInsteadOfRefreshingPerCall)
{
    CapturedLog log;
    // 8 seconds are inside the margin, so a refresh is attempted, yet the token is still valid and
    // can be handed out during the first back-off.
    const KestromSession session = signIn(8);
    peer.enqueue(refreshPath, AccountServicePeer::refusal(503, u"Maintenance"_s));
    // Cut off inside the body (a connection closed before any answer would be sent again).
    peer.enqueue(refreshPath,
        Response(200).header("Content-Type", "application/json").body(R"({"access_token":"x"})").dropAfterBytes(4));

    // The call whose own refresh fails gets none, although the token has not expired.
    EXPECT_EQ(runAsync(call()), Token());
    EXPECT_EQ(peer.requestCount(refreshPath), 1);
    // Backing off: the token has 8 seconds left and is handed out; a forced call gets none.
    EXPECT_EQ(runAsync(call()), std::optional(session.accessToken));
    EXPECT_EQ(runAsync(call(true)), Token());
    EXPECT_EQ(peer.requestCount(refreshPath), 1);

    clock.advance(KestromAuth::firstRefreshBackoff);
    EXPECT_EQ(runAsync(call()), Token());
    EXPECT_EQ(peer.requestCount(refreshPath), 2);
    // The second failure waits twice as long; past its expiry the token is no longer handed out.
    clock.advance(KestromAuth::firstRefreshBackoff);
    EXPECT_EQ(runAsync(call()), Token());
    EXPECT_EQ(peer.requestCount(refreshPath), 2);

    // Three back-off units after the first failure. The second failure came at one unit and waits
    // for two, so the next request is due now. Both queued failures are used up, and the peer's
    // own answer renews the session.
    clock.advance(KestromAuth::firstRefreshBackoff);
    const Token renewed = runAsync(call());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(peer.requestCount(refreshPath), 3);
    EXPECT_EQ(cached()->accessToken, *renewed);
    EXPECT_EQ(expired, 0);

    const QString text = log.text();
    EXPECT_TRUE(text.contains(u"event=session_refresh_failed status=503 outcome=session_kept"_s)) << qPrintable(text);
    // The error's text appears only behind a private marker, while status and outcome stay
    // readable.
    EXPECT_TRUE(text.contains(u"event=session_refresh_failed status=transport outcome=session_kept error=<private:"_s));
    for (const QString &secret : { session.accessToken, session.refreshToken, *renewed })
        EXPECT_FALSE(text.contains(secret));
}

TEST_F(KestromAuthRefreshTest, aRefreshKeepsTheIdentityItLeftOut)
{
    const KestromSession session = signIn(10);
    // The peer's answers now carry no user.
    peer.setAccount(std::nullopt);
    ASSERT_TRUE(runAsync(call()));
    ASSERT_TRUE(cached());
    EXPECT_EQ(cached()->email, session.email);
    EXPECT_EQ(cached()->userID, session.userID);
    // E-mail and user ID are carried over from the old session; the display name is not.
    EXPECT_EQ(cached()->displayName, std::nullopt);

    // Blank counts as missing: a null e-mail and a user ID of nothing but white space are both
    // replaced by the old session's values.
    KestromSession blank;
    blank.email = QString();
    blank.userID = u" \n"_s;
    const KestromSession merged = KestromAuth::preservingAccountIdentity(blank, session);
    EXPECT_EQ(merged.email, session.email);
    EXPECT_EQ(merged.userID, session.userID);
}

TEST_F(KestromAuthRefreshTest, aVerifiedUserIDMovesTheOwnerStateWithTheSession)
{
    const QString emailOwner = u"account:email:pat@example.com"_s;
    const QString userOwner = u"account:user-7"_s;
    struct Case
    {
        const char *name;
        QString answeredEmail;
        bool ledgerSucceeds;
        bool accepted;
        bool sessionKept; // else cleared and the expiry posted
    };
    // The first case differs in letter case and a trailing space and still counts as the same
    // address. Another address refuses the renewal but keeps the session. A ledger that cannot
    // move ends the session.
    const QList<Case> cases {
        { "same e-mail", u"PAT@example.com "_s, true, true, true },
        { "another e-mail", u"someone@example.com"_s, true, false, true },
        { "the ledger cannot move", u"pat@example.com"_s, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so whatever the previous case counted or
        // recorded is reset here.
        ledgerMoves.clear();
        expired = 0;
        ledgerMigrationSucceeds = c.ledgerSucceeds;
        const KestromSession session = signIn(10, std::nullopt, u"Pat@Example.com"_s);
        // The accepted first case leaves a predecessor in the shared outbox, so the refused cases
        // are compared with the list as it was just before the call, not with an empty one.
        const QStringList before = MeetingDeletionOutbox::predecessorOwnerIDs(userOwner, outbox);
        peer.setAccount(PeerAccount { u"user-7"_s, c.answeredEmail, {} });

        const Token token = runAsync(call());
        EXPECT_EQ(token.has_value(), c.accepted);
        EXPECT_EQ(cached().has_value(), c.sessionKept);
        EXPECT_EQ(expired, c.sessionKept ? 0 : 1);
        const QStringList predecessors = MeetingDeletionOutbox::predecessorOwnerIDs(userOwner, outbox);
        if (c.accepted) {
            EXPECT_EQ(cached()->userID, std::optional(u"user-7"_s));
            EXPECT_EQ(stored()->accessToken, *token);
            EXPECT_EQ(ledgerMoves, QStringList { emailOwner + u" -> "_s + userOwner });
            EXPECT_EQ(predecessors, QStringList { emailOwner });
        } else {
            EXPECT_EQ(predecessors, before);
            if (c.sessionKept)
                EXPECT_EQ(cached()->accessToken, session.accessToken);
            else
                EXPECT_FALSE(stored());
        }
    }
}

TEST_F(KestromAuthRefreshTest, aRefreshTheKeychainCannotKeepIsDropped)
{
    const KestromSession session = signIn(10);
    // Set after the sign-in, whose own write had to succeed.
    store.failOperation(InMemoryKeychainStore::Operation::set);
    EXPECT_EQ(runAsync(call()), Token());
    // The renewed token is neither returned nor cached, so cache and store still hold the same
    // session.
    EXPECT_EQ(cached()->accessToken, session.accessToken);
    EXPECT_EQ(stored()->accessToken, session.accessToken);
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(expired, 0);
}

} // namespace VELMORA_UNITY_ID

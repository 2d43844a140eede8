/*
 * Tests how the store reacts to session notifications posted on a notification center. Each test
 * builds a store through the fixture, puts a session in the shared credential cache where one is
 * needed, posts a notification and reads what the counting handlers recorded. Adoption and refresh
 * payloads carry the cache's revision numbers, so the order of caching, taking a snapshot and
 * posting decides whether a payload is still current. The last two tests cover delivery from
 * another thread and what remains after the store is destroyed.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"

#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The expiry lies an hour ahead and the refresh token is fixed, so sessions differ only in email,
// user ID and access token. Tests tell them apart by the token, such as t1 and t2.
KestromSession session(const QString &email, std::optional<QString> userID, const QString &token = u"tok"_s)
{
    KestromSession s;
    s.accessToken = token;
    s.refreshToken = u"refresh"_s;
    s.accessExpiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    s.email = email;
    s.userID = std::move(userID);
    return s;
}

// A store on a private notification center, with the account handlers counted.
class AppStateObservers : public ::testing::Test
{
protected:
    // The credential cache is shared by the whole process, so it is emptied before and after each
    // test; otherwise a session from one test would still be cached in the next.
    void SetUp() override { Config::credentialCache().setKestromSession(std::nullopt); }
    void TearDown() override { Config::credentialCache().setKestromSession(std::nullopt); }

    // The account subsystem's handlers, each counted; a test may replace one before makeStore().
    appstate::AccountSessionHandlers countedHandlers()
    {
        appstate::AccountSessionHandlers handlers;
        handlers.applySession = [this](const KestromSession &s, bool persisted) {
            applied.push_back({ s.accessToken, persisted });
            return true;
        };
        handlers.handleSessionExpired = [this] { ++expired; };
        handlers.handleVerifiedSessionRefresh
            = [this](const KestromSession &, const KestromSession &r) { refreshedTokens.push_back(r.accessToken); };
        handlers.enforceContextOwnership = [this](bool refresh, bool authoritative) {
            enforced.push_back({ refresh, authoritative });
        };
        return handlers;
    }
    // Handlers go in right after construction, before a test posts anything. The store keeps a
    // pointer to the fixture's center, which outlives it because each test holds its store in a
    // local variable.
    std::unique_ptr<AppState> makeStore(appstate::AccountSessionHandlers handlers)
    {
        AppStateDependencies dependencies;
        dependencies.notificationCenter = &center;
        auto state = std::make_unique<AppState>(std::move(dependencies));
        state->accountScope().installSessionHandlers(std::move(handlers));
        return state;
    }
    std::unique_ptr<AppState> makeStore() { return makeStore(countedHandlers()); }

    // Installs `s` in the shared cache and returns the adoption that names it.
    KestromSessionAdoption adopt(const KestromSession &s)
    {
        // Cache first, snapshot second: the two revisions must describe the cache with this
        // session already in it, or the adoption would be stale from the start.
        Config::credentialCache().setKestromSession(s);
        const auto snapshot = Config::kestromSessionSnapshot();
        return { s, snapshot.revision, snapshot.lifecycleRevision };
    }

    NotificationCenter center;
    std::vector<std::pair<QString, bool>> applied;
    int expired = 0;
    std::vector<QString> refreshedTokens;
    std::vector<std::pair<bool, bool>> enforced;
};

} // namespace

TEST_F(AppStateObservers, adoptionIsAppliedOnceWhenItStillNamesTheCachedSession)
{
    auto state = makeStore();
    const KestromSessionAdoption good = adopt(session(u"a@x.io"_s, u"u-1"_s, u"t1"_s));
    KestromSessionNotifications::postAdopted(center, good);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], std::pair(u"t1"_s, true));
}

TEST_F(AppStateObservers, aSignInAddsTheOrganisationOfTheUsersOwnAddressToTheGlossary)
{
    auto state = makeStore();
    const QString key = u"transcription.glossary"_s;
    // The stored text ends in a space and a newline, which must be gone before the new term is
    // joined: "SSO \n" becomes "SSO, Acme Labs". From mail.Acme-Labs.co.uk only Acme-Labs counts,
    // its hyphen turned into a space and its capitals kept.
    state->userDefaults().setString(key, u"SSO \n"_s);
    KestromSessionNotifications::postAdopted(center, adopt(session(u"Ana@mail.Acme-Labs.co.uk"_s, u"u-1"_s, u"t1"_s)));
    EXPECT_EQ(state->userDefaults().string(key), u"SSO, Acme Labs"_s);
    // Once there, never twice; a public mail service gives nothing.
    KestromSessionNotifications::postAdopted(center, adopt(session(u"ana@acme-labs.com"_s, u"u-1"_s, u"t2"_s)));
    KestromSessionNotifications::postAdopted(center, adopt(session(u"bo@gmail.com"_s, u"u-2"_s, u"t3"_s)));
    EXPECT_EQ(state->userDefaults().string(key), u"SSO, Acme Labs"_s);
}

TEST_F(AppStateObservers, staleOrMalformedAdoptionsChangeNothing)
{
    auto state = makeStore();
    const KestromSessionAdoption current = adopt(session(u"a@x.io"_s, u"u-1"_s, u"t1"_s));

    struct Case
    {
        const char *name;
        QVariantMap userInfo;
    };
    // Each variant below starts from the valid adoption and spoils one aspect, so a failure points
    // at the check that let it through. Here both email and user ID go, leaving nothing to
    // identify the account.
    KestromSessionAdoption noScope = current;
    noScope.session.email.clear();
    noScope.session.userID.reset();
    KestromSessionAdoption oldRevision = current;
    oldRevision.revision = current.revision + 7;
    KestromSessionAdoption otherLifecycle = current;
    otherLifecycle.lifecycleRevision = current.lifecycleRevision + 1;
    KestromSessionAdoption otherToken = current;
    otherToken.session.accessToken = u"other"_s;
    const Case cases[] = {
        { "no payload", {} },
        { "payload of another type", { { u"adoption"_s, u"text"_s } } },
        { "session without account scope", { { u"adoption"_s, QVariant::fromValue(noScope) } } },
        { "revision the cache no longer holds", { { u"adoption"_s, QVariant::fromValue(oldRevision) } } },
        { "other lifecycle revision", { { u"adoption"_s, QVariant::fromValue(otherLifecycle) } } },
        { "another access token", { { u"adoption"_s, QVariant::fromValue(otherToken) } } },
    };
    for (const Case &c : cases) {
        // Posted by raw name and map, since postAdopted takes a typed adoption and could not carry
        // an empty or mistyped payload.
        center.post(KestromSessionNotifications::adoptedName(), c.userInfo);
        EXPECT_TRUE(applied.empty()) << c.name;
    }
}

TEST_F(AppStateObservers, refreshIsHandedOnOnlyWhileCurrent)
{
    auto state = makeStore();
    const KestromSession before = session(u"a@x.io"_s, u"u-1"_s, u"t1"_s);
    const KestromSession after = session(u"a@x.io"_s, u"u-1"_s, u"t2"_s);
    // The cache already holds the new session when the refresh is posted, because the payload is
    // compared with the cache as it stands then.
    Config::credentialCache().setKestromSession(after);
    auto snapshot = Config::kestromSessionSnapshot();
    KestromSessionNotifications::postRefreshed(
        center, { before, after, snapshot.revision, snapshot.lifecycleRevision });
    EXPECT_EQ(refreshedTokens, std::vector<QString> { u"t2"_s });

    // The cache moved on (another refresh): the old payload is ignored.
    Config::credentialCache().setKestromSession(session(u"a@x.io"_s, u"u-1"_s, u"t3"_s));
    // Same payload and revisions as before, but the cache now holds t3, so the count stays at one.
    KestromSessionNotifications::postRefreshed(
        center, { before, after, snapshot.revision, snapshot.lifecycleRevision });
    center.post(KestromSessionNotifications::refreshedName(), { { u"refresh"_s, 42 } });
    EXPECT_EQ(refreshedTokens.size(), 1u);
}

TEST_F(AppStateObservers, everyContextChangeRaisesTheOwnerRevisionByOne)
{
    auto state = makeStore();
    // The starting value is read rather than assumed, and the final check is relative to it.
    const quint64 start = state->contextState().accountDataOwnerRevision.value();
    int seen = 0;
    // Counting callbacks as well as comparing values shows that three posts give three separate
    // steps, not one jump of 3.
    auto subscription = state->contextState().accountDataOwnerRevision.onValueChanged([&] { ++seen; });
    for (int i = 0; i < 3; ++i)
        center.post(KestromSessionNotifications::accountContextChangedName());
    EXPECT_EQ(state->contextState().accountDataOwnerRevision.value(), start + 3);
    EXPECT_EQ(seen, 3);
    ASSERT_EQ(enforced.size(), 3u);
    EXPECT_EQ(enforced[0], std::pair(true, true));
    center.post(KestromSessionNotifications::expiredName());
    EXPECT_EQ(expired, 1);
}

TEST_F(AppStateObservers, notificationFromAnotherThreadIsHandledOnTheMainThread)
{
    std::atomic<bool> onMain = false;
    appstate::AccountSessionHandlers handlers = countedHandlers();
    // This replaces the counted handler, so it has to raise the counter itself. The thread is
    // noted first, so it is set by the time the wait below sees the count.
    handlers.handleSessionExpired = [&] {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++expired;
    };
    auto state = makeStore(std::move(handlers));
    std::thread poster([&] { KestromSessionNotifications::postExpired(center); });
    poster.join();
    EXPECT_EQ(expired, 0); // queued to the main thread, not run on the poster
    ASSERT_TRUE(waitUntil([&] { return expired == 1; }));
    EXPECT_TRUE(onMain);
}

TEST_F(AppStateObservers, teardownRemovesObserversAndCancelsWorkInFlight)
{
    auto state = makeStore();
    // Matches the four kinds of notification posted in this file: adopted, refreshed, context
    // changed and expired.
    EXPECT_EQ(state->sessionObserverTokens().size(), 4);
    ManualClock clock;
    std::atomic<bool> ranAfter = false;
    std::atomic<bool> cancelled = false;
    QPointer<AppState> weak(state.get());
    // The task is spawned on the store's lifetime, so destroying the store cancels it. It holds
    // only a weak pointer and would not keep the store alive.
    appstate::StoreTestSeam::setTickTask(
        *state, async::spawn(state->lifetime(), [&, weak](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await clock.sleep(context, std::chrono::seconds(10));
            } catch (const CancellationError &) {
                cancelled = true;
                // Rethrown so that the coroutine ends here; swallowing the error would let it run
                // on and set ranAfter.
                throw;
            }
            ranAfter = true;
            if (weak)
                weak->recording().setUsedAI(true);
        }));
    // Lets the task start and reach its sleep, so that the cancellation arrives inside the try
    // block.
    async::drainPostedWork();
    // A notification queued from another thread before teardown, delivered after it.
    std::thread poster([&] { KestromSessionNotifications::postExpired(center); });
    poster.join();
    state.reset();
    async::drainPostedWork();
    // Twenty seconds is past the ten-second sleep, so a sleep that had survived teardown would
    // finish now and set ranAfter.
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(waitUntil([&] { return cancelled.load(); }));
    EXPECT_FALSE(ranAfter);
    center.post(KestromSessionNotifications::accountContextChangedName());
    center.post(KestromSessionNotifications::expiredName());
    // Zero covers both the expiry queued before teardown and the one posted directly after it.
    EXPECT_EQ(expired, 0);
    EXPECT_TRUE(enforced.empty());
}

} // namespace VELMORA_UNITY_ID

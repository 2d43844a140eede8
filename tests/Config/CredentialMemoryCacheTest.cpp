/*
 * Tests the in-memory holder of a Google grant and a Kestrom session. Each credential has two
 * counters: a revision and a lifecycle revision. Installing, replacing or clearing moves both by
 * one, while an accepted token refresh moves just the revision. A caller takes a snapshot, works
 * on it and hands the captured counter back; if the counter has moved since, the write is refused
 * and nothing changes. Revisions values are written as Google revision, Google lifecycle, Kestrom
 * revision, Kestrom lifecycle.
 */
#include "Config/CredentialMemoryCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// One shared fixed expiry, so tokens built by separate calls compare equal unless a test passes
// another.
const QDateTime expiry = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

GoogleTokens tokens(
    const QString &access, std::optional<QString> refresh = u"refresh-1"_s, const QDateTime &expires = expiry)
{
    return { access, std::move(refresh), expires };
}

KestromSession session(const QString &email, std::optional<QString> userID, const QString &access = u"at-1"_s,
    const QString &refresh = u"rt-1"_s)
{
    // The nullopt is the display name; a test that needs one sets it afterwards.
    return { access, refresh, expiry, email, std::nullopt, std::move(userID) };
}

using Revisions = CredentialMemoryCache::Revisions;

} // namespace

TEST(CredentialMemoryCache, startsEmptyWithEveryCounterAtZero)
{
    const CredentialMemoryCache cache;
    EXPECT_FALSE(cache.googleGrantSnapshot());
    const Config::KestromSessionSnapshot snapshot = cache.kestromSessionSnapshot();
    EXPECT_FALSE(snapshot.session);
    EXPECT_EQ(snapshot.revision, 0u);
    EXPECT_EQ(snapshot.lifecycleRevision, 0u);
    EXPECT_EQ(cache.revisions(), Revisions {});
}

TEST(CredentialMemoryCache, grantWritesMoveBothCountersAndKeepAnOwnerOnlyWithTokens)
{
    CredentialMemoryCache cache;
    cache.setGoogleGrant(std::nullopt, u"owner-1"_s);
    EXPECT_FALSE(cache.googleGrantSnapshot());
    // The snapshot is empty without tokens whatever the owner is, so the owner has to be read from
    // the state itself. The lambda returns it by value, and the copy stays valid after the lock is
    // released.
    EXPECT_FALSE(cache.withLock([](const CredentialMemoryCache::State &state) { return state.googleOwner; }))
        << "an owner is never stored without tokens";
    // Storing no tokens over no tokens still counts as a write: this setter moves the counters
    // without comparing.
    EXPECT_EQ(cache.revisions(), (Revisions { 1, 1, 0, 0 }));

    cache.setGoogleGrant(tokens(u"a"_s), u"owner-1"_s);
    // The last field is the revision, 2 after the two writes above.
    EXPECT_EQ(cache.googleGrantSnapshot(), (Config::GoogleGrantSnapshot { tokens(u"a"_s), u"owner-1"_s, 2 }));

    // Revision 1 was current before the last write; now it is 2. All three conditional writers
    // must refuse it, the fresh one by the lifecycle counter, which is also at 2.
    EXPECT_FALSE(cache.installGoogleGrant(tokens(u"b"_s), std::nullopt, 1)) << "stale revision";
    EXPECT_FALSE(cache.clearGoogleGrant(1));
    EXPECT_FALSE(cache.installFreshGoogleGrant(tokens(u"b"_s), std::nullopt, 1));
    EXPECT_EQ(cache.revisions(), (Revisions { 2, 2, 0, 0 })) << "refused writes change nothing";
    EXPECT_EQ(cache.googleGrantSnapshot()->tokens.accessToken, u"a"_s);

    EXPECT_TRUE(cache.installGoogleGrant(tokens(u"b"_s), u"owner-2"_s, 2));
    // Takes 3 because the install just above moved the revision from 2 to 3; the clear then moves
    // it to 4.
    EXPECT_TRUE(cache.clearGoogleGrant(3));
    EXPECT_FALSE(cache.googleGrantSnapshot());
    EXPECT_EQ(cache.revisions(), (Revisions { 4, 4, 0, 0 }));
}

TEST(CredentialMemoryCache, tokenRefreshMovesOnlyTheRevisionAndOnlyWhenTheTokensChanged)
{
    CredentialMemoryCache cache;
    cache.setGoogleGrant(tokens(u"a"_s), u"owner-1"_s);
    const Revisions before = cache.revisions();

    const auto same = cache.acceptGoogleTokenRefresh(tokens(u"a"_s), before.googleRevision);
    ASSERT_TRUE(same);
    // Identical tokens are accepted but reported as unchanged, and the revision stays, so work in
    // progress elsewhere is not made stale for nothing.
    EXPECT_FALSE(same->changed);
    EXPECT_EQ(same->revision, before.googleRevision);
    EXPECT_EQ(cache.revisions(), before);

    const GoogleTokens later = tokens(u"a"_s, u"refresh-1"_s, expiry.addSecs(3600));
    const auto moved = cache.acceptGoogleTokenRefresh(later, before.googleRevision);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->changed) << "a different expiry alone is a change";
    // The refresh passes no owner; the held one is kept and handed back with the result.
    EXPECT_EQ(moved->ownerAccountID, u"owner-1"_s);
    EXPECT_EQ(moved->revision, before.googleRevision + 1);
    EXPECT_EQ(cache.revisions(), (Revisions { before.googleRevision + 1, before.googleLifecycleRevision, 0, 0 }));
    EXPECT_EQ(cache.googleGrantSnapshot()->tokens, later);

    // The counters are now 2 and 1. Anything holding revision 1 is refused, while the fresh
    // install below compares the lifecycle counter, still 1, and passes.
    EXPECT_FALSE(cache.acceptGoogleTokenRefresh(tokens(u"c"_s), before.googleRevision)) << "revision moved";
    EXPECT_FALSE(cache.installGoogleGrant(tokens(u"c"_s), std::nullopt, before.googleRevision))
        << "work that captured the revision before the refresh is stale";
    EXPECT_TRUE(cache.installFreshGoogleGrant(tokens(u"c"_s), u"owner-2"_s, before.googleLifecycleRevision))
        << "work that captured the lifecycle revision survives a refresh";

    CredentialMemoryCache empty;
    // Revision 0 is the current one in an empty cache, so the refusal comes from the missing
    // tokens and not from a stale number.
    EXPECT_FALSE(empty.acceptGoogleTokenRefresh(tokens(u"a"_s), 0)) << "no tokens held";
}

TEST(CredentialMemoryCache, ownerMigrationNeedsTheHeldOwnerAndARealChange)
{
    // Each row differs from a valid migration in one respect, apart from the first, which is
    // valid. A migration applies when the revision is current, the held owner equals a non-empty
    // old owner, and the new owner is non-empty and different.
    const struct
    {
        const char *name;
        std::optional<QString> heldOwner;
        QString oldOwner;
        QString newOwner;
        bool staleRevision;
        bool applies;
    } cases[] = {
        { "moves e-mail owner to user id", u"email:ana@example.com"_s, u"email:ana@example.com"_s, u"u-1"_s, false,
            true },
        { "same owner", u"u-1"_s, u"u-1"_s, u"u-1"_s, false, false },
        { "empty new owner", u"u-1"_s, u"u-1"_s, u""_s, false, false },
        { "no owner held", std::nullopt, u"u-1"_s, u"u-2"_s, false, false },
        { "held owner differs", u"u-9"_s, u"u-1"_s, u"u-2"_s, false, false },
        { "empty old owner", u""_s, u""_s, u"u-2"_s, false, false },
        { "stale revision", u"u-1"_s, u"u-1"_s, u"u-2"_s, true, false },
    };
    for (const auto &c : cases) {
        CredentialMemoryCache cache;
        cache.setGoogleGrant(tokens(u"a"_s), c.heldOwner);
        const Revisions before = cache.revisions();
        // The single write above left the revision at 1, so the stale value is 0 and does not wrap
        // around.
        const quint64 revision = c.staleRevision ? before.googleRevision - 1 : before.googleRevision;
        EXPECT_EQ(cache.migrateGoogleGrantOwner(c.oldOwner, c.newOwner, revision), c.applies) << c.name;
        if (c.applies) {
            EXPECT_EQ(cache.googleGrantSnapshot()->ownerAccountID, c.newOwner) << c.name;
            // A change of owner counts as a lifecycle change, so both counters move, unlike in a
            // token refresh.
            EXPECT_EQ(
                cache.revisions(), (Revisions { before.googleRevision + 1, before.googleLifecycleRevision + 1, 0, 0 }))
                << c.name;
        } else {
            EXPECT_EQ(cache.revisions(), before) << c.name;
            EXPECT_EQ(cache.googleGrantSnapshot()->ownerAccountID, c.heldOwner) << c.name;
        }
    }
}

TEST(CredentialMemoryCache, sessionRefreshKeepsTheAccountOrOnlyAddsAVerifiedUserID)
{
    // With no user id the account is identified by its e-mail, trimmed and compared without regard
    // to case.
    const KestromSession emailOnly = session(u"Ana@Example.com"_s, std::nullopt);
    // In each row held is what the cache has, previous is what the refresher started from, and
    // refreshed is what came back. Acceptance needs previous to match held in both tokens and in
    // account, and refreshed to be the same account. A user id may be gained when the e-mail
    // matches, but not dropped or changed. Once both sides have the same user id, the e-mail may
    // differ, as the first row shows.
    const struct
    {
        const char *name;
        KestromSession held;
        KestromSession previous;
        KestromSession refreshed;
        bool accepted;
    } cases[] = {
        { "same user id, new tokens", session(u"a@x.io"_s, u"u-1"_s), session(u"a@x.io"_s, u"u-1"_s),
            session(u"other@x.io"_s, u" u-1 "_s, u"at-2"_s, u"rt-2"_s), true },
        { "e-mail account gains its user id, e-mail in other case and spaces", emailOnly, emailOnly,
            session(u"  ana@EXAMPLE.com \n"_s, u"u-7"_s, u"at-2"_s), true },
        { "blank user id counts as none", session(u"ana@example.com"_s, u"  "_s),
            session(u"ana@example.com"_s, u"  "_s), session(u"ana@example.com"_s, u"u-7"_s), true },
        { "user id gained for another e-mail", emailOnly, emailOnly, session(u"bob@example.com"_s, u"u-7"_s), false },
        { "e-mail account refreshed without user id to another e-mail", emailOnly, emailOnly,
            session(u"bob@example.com"_s, std::nullopt), false },
        { "two different user ids", session(u"a@x.io"_s, u"u-1"_s), session(u"a@x.io"_s, u"u-1"_s),
            session(u"a@x.io"_s, u"u-2"_s), false },
        { "previous carries another refresh token than the held one", session(u"a@x.io"_s, u"u-1"_s),
            session(u"a@x.io"_s, u"u-1"_s, u"at-1"_s, u"rt-other"_s), session(u"a@x.io"_s, u"u-1"_s), false },
        { "previous carries another access token", session(u"a@x.io"_s, u"u-1"_s),
            session(u"a@x.io"_s, u"u-1"_s, u"at-other"_s), session(u"a@x.io"_s, u"u-1"_s), false },
        { "held session is another account", session(u"a@x.io"_s, u"u-9"_s), session(u"a@x.io"_s, u"u-1"_s),
            session(u"a@x.io"_s, u"u-1"_s), false },
        { "user id dropped", session(u"a@x.io"_s, u"u-1"_s), session(u"a@x.io"_s, u"u-1"_s),
            session(u"a@x.io"_s, std::nullopt), false },
        { "Cyrillic e-mail gains its user id", session(u"ОЛЬГА@почта.рф"_s, std::nullopt),
            session(u"ОЛЬГА@почта.рф"_s, std::nullopt), session(u"ольга@ПОЧТА.РФ"_s, u"u-3"_s), true },
    };
    for (const auto &c : cases) {
        CredentialMemoryCache cache;
        cache.setKestromSession(c.held);
        const Revisions before = cache.revisions();
        // Asks the question without writing. The query expects the lock to be held, so it runs
        // inside withLock, and its answer must agree with the real call below.
        EXPECT_EQ(cache.withLock([&](const CredentialMemoryCache::State &state) {
            return state.canAcceptKestromSessionRefreshLocked(c.refreshed, c.previous, before.kestromRevision);
        }),
            c.accepted)
            << c.name;
        // The stale attempt has to come before the real one: an accepted refresh replaces the held
        // session and moves the revision, and then this call would no longer be a refusal for
        // staleness.
        EXPECT_FALSE(cache.acceptKestromSessionRefresh(c.refreshed, c.previous, before.kestromRevision + 1))
            << c.name << ": stale revision";
        EXPECT_EQ(cache.acceptKestromSessionRefresh(c.refreshed, c.previous, before.kestromRevision), c.accepted)
            << c.name;
        // From 0, 0, 1, 1 an accepted refresh leads to 0, 0, 2, 1: the lifecycle counter stays,
        // because the account is still the same one.
        const Revisions expected
            = c.accepted ? Revisions { 0, 0, before.kestromRevision + 1, before.kestromLifecycleRevision } : before;
        EXPECT_EQ(cache.revisions(), expected) << c.name;
        EXPECT_EQ(cache.kestromSessionSnapshot().session->accessToken,
            c.accepted ? c.refreshed.accessToken : c.held.accessToken)
            << c.name;
    }
}

TEST(CredentialMemoryCache, clearingNeedsTheHeldSessionInAllSixFields)
{
    KestromSession held = session(u"a@x.io"_s, u"u-1"_s);
    held.displayName = u"Ана"_s;
    CredentialMemoryCache cache;
    cache.setKestromSession(held);

    KestromSession renamed = held;
    renamed.displayName = u"Anna"_s;
    KestromSession unnamed = held;
    unnamed.displayName = std::nullopt;
    KestromSession laterExpiry = held;
    // One millisecond is enough to make the sessions differ; the expiry is not rounded before
    // comparing.
    laterExpiry.accessExpiry = held.accessExpiry.addMSecs(1);
    // Each copy differs from held in a single field and is passed with the current revision 1, so
    // the refusal can come from the field alone.
    for (const KestromSession &other : { renamed, unnamed, laterExpiry })
        EXPECT_FALSE(cache.clearKestromSession(other, 1));
    EXPECT_FALSE(cache.clearKestromSession(held, 0)) << "stale revision";
    EXPECT_EQ(cache.revisions(), (Revisions { 0, 0, 1, 1 }));

    EXPECT_TRUE(cache.clearKestromSession(held, 1));
    EXPECT_FALSE(cache.kestromSessionSnapshot().session);
    EXPECT_EQ(cache.revisions(), (Revisions { 0, 0, 2, 2 }));
    // Revision 2 is current after the clear, so it is the absent session that makes this fail.
    EXPECT_FALSE(cache.clearKestromSession(held, 2)) << "nothing held";
}

TEST(CredentialMemoryCache, sessionQueriesCompareRevisionAccountAndOptionallyTheAccessToken)
{
    CredentialMemoryCache cache;
    EXPECT_FALSE(cache.isCurrentKestromSession(0, u"u-1"_s, std::nullopt)) << "no session held";
    EXPECT_FALSE(cache.kestromAccountID(0));

    cache.setKestromSession(session(u"Ana@Example.com"_s, std::nullopt));
    // The account id of a session without user id is the prefix email: followed by the e-mail in
    // lower case. A nullopt access token leaves the token out of the comparison.
    EXPECT_TRUE(cache.isCurrentKestromSession(1, u"email:ana@example.com"_s, std::nullopt));
    EXPECT_TRUE(cache.isCurrentKestromSession(1, u"email:ana@example.com"_s, u"at-1"_s));
    EXPECT_FALSE(cache.isCurrentKestromSession(1, u"email:ana@example.com"_s, u"at-2"_s));
    EXPECT_FALSE(cache.isCurrentKestromSession(0, u"email:ana@example.com"_s, std::nullopt));
    // The id passed in is compared as it stands; callers must give the lower-case form, since only
    // the session's e-mail is normalised.
    EXPECT_FALSE(cache.isCurrentKestromSession(1, u"email:Ana@Example.com"_s, std::nullopt));
    EXPECT_EQ(cache.kestromAccountID(1), u"email:ana@example.com"_s);
    EXPECT_FALSE(cache.kestromAccountID(2));

    // An e-mail of white space trims to nothing, and with no user id either, the session has no
    // account id. It is still held and still moved the revision to 2.
    cache.setKestromSession(session(u" \n"_s, std::nullopt));
    EXPECT_FALSE(cache.isCurrentKestromSession(2, QString(), std::nullopt)) << "a session without a scope id";
    EXPECT_FALSE(cache.kestromAccountID(2));

    EXPECT_FALSE(cache.installKestromSession(std::nullopt, 1));
    // Installing nullopt at the current revision is a valid way to drop the session, and it moves
    // both counters like any other install.
    EXPECT_TRUE(cache.installKestromSession(std::nullopt, 2));
    EXPECT_EQ(cache.revisions(), (Revisions { 0, 0, 3, 3 }));
}

// Two writers doing read-modify-write through conditional installs: with revisions checked under
// the lock no update is lost, so each counter kept in a token equals the number of installs that
// applied, and every applied install moved its revision by exactly one.
TEST(CredentialMemoryCache, racingConditionalWritersNeverLoseAnUpdate)
{
    CredentialMemoryCache cache;
    cache.setGoogleGrant(tokens(u"0"_s), u"owner"_s);
    cache.setKestromSession(session(u"a@x.io"_s, u"u-1"_s, u"0"_s));
    constexpr int perThread = 3000;
    std::atomic<int> refused { 0 };

    auto writer = [&]() {
        int grants = 0;
        int sessions = 0;
        while (grants < perThread || sessions < perThread) {
            if (grants < perThread) {
                // Dereferenced below without a check, which holds because the grant is set before
                // the threads start and neither writer clears it.
                const auto grant = cache.googleGrantSnapshot();
                GoogleTokens next = grant->tokens;
                next.accessToken = QString::number(next.accessToken.toInt() + 1);
                // A refused install does not count; the next turn of the loop takes a new snapshot
                // and adds one to the newer number. Each refusal needs an install by the other
                // thread in between, and those are limited to perThread per credential, so the
                // loop ends.
                cache.installGoogleGrant(next, grant->ownerAccountID, grant->revision) ? ++grants : ++refused;
            }
            if (sessions < perThread) {
                const auto snapshot = cache.kestromSessionSnapshot();
                KestromSession next = *snapshot.session;
                next.accessToken = QString::number(next.accessToken.toInt() + 1);
                // The session has its own revision, so installs of the grant do not cause refusals
                // here.
                cache.installKestromSession(next, snapshot.revision) ? ++sessions : ++refused;
            }
        }
    };
    std::thread first(writer);
    std::thread second(writer);
    first.join();
    second.join();

    const auto grant = cache.googleGrantSnapshot();
    // Both tokens start at 0 and each applied install adds one, so two threads with 3000 installs
    // each must end at 6000. A smaller number would mean that one writer had overwritten the
    // other's step.
    EXPECT_EQ(grant->tokens.accessToken, QString::number(2 * perThread));
    EXPECT_EQ(grant->ownerAccountID, u"owner"_s);
    const auto snapshot = cache.kestromSessionSnapshot();
    EXPECT_EQ(snapshot.session->accessToken, QString::number(2 * perThread));
    // The extra 1 is the initial set before the threads start, giving 6001 for each counter.
    EXPECT_EQ(
        cache.revisions(), (Revisions { 1 + 2 * perThread, 1 + 2 * perThread, 1 + 2 * perThread, 1 + 2 * perThread }));
    // Recorded, not asserted: how often the writers collide depends on scheduling and may be zero.
    RecordProperty("refusedWrites", refused.load());
}

} // namespace VELMORA_UNITY_ID

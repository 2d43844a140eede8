/*
 * Drives the functions that store the Kestrom session and the Google grant, and compares four
 * places after each step: the generation ledger in settings, the keychain row, the shared memory
 * cache and the posted notifications. A row counts only while its generation equals the ledger's,
 * so retiring the generation disables a row that cannot be deleted or overwritten. Callers pass a
 * revision or snapshot taken earlier, and a write is refused once the cache has moved past it. The
 * cache and the standard settings outlive a single test, so the fixture resets both before it
 * starts counting notifications. The tests cover successful writes, injected keychain failures,
 * unreadable ledgers, racing threads and the launch read.
 */
#include "Config/ConfigCredentials.h"

#include "Config/CredentialMemoryCache.h"
#include "Config/GenerationLedger.h"
#include "Config/KestromSessionPersistence.h"
#include "Models/Coding/ExactJson.h"
#include "Platform/Async.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Operation = InMemoryKeychainStore::Operation;
using Config::LoadedGoogleGrant;

const QString grantRow = u"google.grant.v1"_s;
const QString sessionRow = u"kestrom.session"_s;
const QString ledgerKey = u"google.grant-generation.v1"_s;
// In the stored form, seconds since the start of 2001, this is 794059200: 9190 days of 86400
// seconds plus 43200 for noon.
const QDateTime expiry = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The refresh token and expiry have defaults, so two calls with the same access token compare
// equal. Several tests rely on this to check a loaded grant against a freshly built value.
GoogleTokens tokens(
    const QString &access, std::optional<QString> refresh = u"1//refresh"_s, const QDateTime &expires = expiry)
{
    return { access, std::move(refresh), expires };
}

// The display name mixes Cyrillic with a character outside the basic plane, so a session that
// survives a store and load also shows that the text encoding is intact.
KestromSession session(const QString &email, std::optional<QString> userID, const QString &access = u"at-1"_s)
{
    return { access, u"rt-1"_s, expiry, email, u"Ана 🌿"_s, std::move(userID) };
}

// Builds the ledger bytes by hand so that every digit of a 64-bit generation is kept;
// ledgerState(5) gives {"schemaVersion":1,"generation":5}.
QByteArray ledgerState(quint64 generation)
{
    return R"({"schemaVersion":1,"generation":)" + QByteArray::number(generation) + "}";
}

// The workspace grant and account session start from nothing in every test: a fresh settings
// folder, the shared cache emptied, a new in-memory keychain; posted notifications are counted.
class ConfigCredentials : public testing::Test
{
protected:
    void SetUp() override
    {
        // These keys live in the standard settings, which the workspace grant code uses directly.
        // A ledger or scope left by an earlier test would change which rows load here.
        for (const QString &key : { ledgerKey, u"google.grantedServices"_s, u"google.scopeVersion"_s,
                 u"google.tokens"_s, u"kestrom.session-generation.v1"_s })
            defaults().removeObject(key);
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        // Registered after the cache is emptied, so the count covers only what the test itself
        // does.
        m_observer = NotificationCenter::defaultCenter().observe(
            Config::kestromAccountContextChangedNotification(), &m_context, [this](const QVariantMap &userInfo) {
                // The notification carries no payload: a listener has to ask for the current
                // session snapshot to learn what changed.
                EXPECT_TRUE(userInfo.isEmpty());
                ++posted;
            });
    }
    // The center is shared by the process while the callback captures this fixture, so the
    // observer has to go before the fixture is destroyed.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(m_observer); }

    static UserDefaults &defaults() { return UserDefaults::standard(); }
    static CredentialMemoryCache &cache() { return Config::credentialCache(); }
    // Dereferences the snapshot, so call it only while the ledger is readable. With no ledger
    // stored it still yields a generation, which the tests starting from empty settings depend on.
    static quint64 currentGeneration() { return Config::googleGrantGenerationLedger().snapshot()->generation; }

    // The stored grant envelope as plain JSON, and its exact generation.
    QJsonObject grantEnvelope() const
    {
        // A missing row gives an empty object here, so a check that a key is absent also passes
        // without a row; the tests pair such checks with one that needs the row.
        return QJsonDocument::fromJson(keychain.row(grantRow).value_or(QByteArray())).object();
    }
    std::optional<quint64> grantGeneration() const
    {
        // Reads the raw bytes instead of the parsed object, because a JSON number above the signed
        // 64-bit range turns into a double there and loses its low digits. A row without the key
        // gives no value.
        return exactjson::unsigned64(keychain.row(grantRow).value_or("{}"), u"generation"_s);
    }

    // Connects a grant the way a new sign-in does.
    void connect(const GoogleTokens &grant, const QString &owner, const QSet<QString> &services = { u"calendar"_s })
    {
        // Passes the lifecycle revision as it is now, so the staleness check cannot refuse the
        // write. A failed ASSERT leaves only this helper: the calling test records the failure and
        // carries on.
        ASSERT_TRUE(Config::setFreshGoogleGrant(
            grant, owner, services, 8, keychain, cache().revisions().googleLifecycleRevision));
    }

    test::TempHome home;
    InMemoryKeychainStore keychain;
    int posted = 0;

private:
    QObject m_context;
    NotificationCenter::ObserverId m_observer = 0;
};

// --- Account session -----------------------------------------------------------------------

TEST_F(ConfigCredentials, signInStoresTheRowUnderTheLedgerGenerationThenCachesAndPosts)
{
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
    // The session ledger gets its own in-memory settings, separate from the standard ones used by
    // the grant ledger, so the two generations move independently.
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    const KestromSession signedIn = session(u"ana@example.com"_s, u"u-1"_s);
    // Revisions are compared relative to a value read first, because the shared cache keeps
    // counting from one test to the next.
    const quint64 before = Config::kestromSessionSnapshot().revision;

    ASSERT_TRUE(Config::setKestromSession(signedIn, keychain, persistence));
    EXPECT_EQ(posted, 1);
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    ASSERT_TRUE(snapshot.session);
    EXPECT_EQ(snapshot.session->accountScopeID(), u"u-1"_s);
    EXPECT_EQ(snapshot.revision, before + 1);
    EXPECT_TRUE(persistence->storageAvailable());

    const QByteArray row = *keychain.row(sessionRow);
    // This equality is what makes the row loadable: the load below compares the same two numbers.
    EXPECT_EQ(exactjson::unsigned64(row, u"generation"_s), persistence->ledger().snapshot()->generation);
    const QJsonObject envelope = QJsonDocument::fromJson(row).object();
    EXPECT_EQ(envelope.value(u"schemaVersion"_s).toInt(), 1);
    EXPECT_TRUE(envelope.value(u"session"_s).toObject().value(u"accessExpiry"_s).isDouble())
        << "dates as seconds since 2001";
    // Reads back through the keychain and ledger rather than the cache, which shows that the
    // stored form alone can restore the session.
    const KestromSessionLoadResult loaded = Config::loadKestromSession(keychain, persistence);
    ASSERT_EQ(loaded.kind, KestromSessionLoadResult::session);
    EXPECT_EQ(loaded.value->displayName, signedIn.displayName);
    EXPECT_EQ(loaded.value->accessExpiry, signedIn.accessExpiry);
}

// Two separate causes are tried, a keychain that refuses the write and a ledger that cannot be
// read. In both cases the earlier session has to remain usable in memory and in storage.
TEST_F(ConfigCredentials, aFailedSignInLeavesTheCacheAsItWasAndPostsNothing)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    ASSERT_TRUE(Config::setKestromSession(session(u"a@x.io"_s, u"u-1"_s), keychain, persistence));
    posted = 0;
    const Config::KestromSessionSnapshot before = Config::kestromSessionSnapshot();

    // No row is named, so set fails for every key until the failures are cleared.
    keychain.failOperation(Operation::set, KeychainStatus::interactionNotAllowed); // a locked keyring
    EXPECT_FALSE(Config::setKestromSession(session(u"b@x.io"_s, u"u-2"_s), keychain, persistence));
    EXPECT_FALSE(persistence->storageAvailable());
    keychain.clearFailures();

    UserDefaults unreadable = UserDefaults::inMemory();
    // Schema version 9 makes the ledger unreadable. A sign-in must not replace it, so the same
    // bytes are expected afterwards; only a sign-out may start a new one.
    unreadable.setData(u"kestrom.session-generation.v1"_s, "{\"schemaVersion\":9}");
    const auto broken = std::make_shared<KestromSessionPersistence>(unreadable);
    EXPECT_FALSE(Config::setKestromSession(session(u"b@x.io"_s, u"u-2"_s), keychain, broken));
    EXPECT_FALSE(broken->storageAvailable());
    EXPECT_EQ(unreadable.data(u"kestrom.session-generation.v1"_s), "{\"schemaVersion\":9}");

    // An unchanged revision is stronger than an unchanged session: it also rules out a write that
    // was made and then undone.
    EXPECT_EQ(Config::kestromSessionSnapshot().revision, before.revision);
    EXPECT_EQ(Config::kestromSessionSnapshot().session->userID, u"u-1"_s);
    // Loads with the first persistence, whose ledger belongs to the row. If the failed sign-in had
    // already advanced the generation, this row would count as stale and the result would be
    // signedOut with no value.
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).value->userID, u"u-1"_s)
        << "the stored row is untouched";
    EXPECT_EQ(posted, 0);
}

TEST_F(ConfigCredentials, signOutRetiresTheGenerationSoARowThatCannotBeDeletedNeverLoads)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    ASSERT_TRUE(Config::setKestromSession(session(u"a@x.io"_s, u"u-1"_s), keychain, persistence));
    const quint64 generation = persistence->ledger().snapshot()->generation;
    // The row will outlive the sign-out, so the generation is the only thing left that can keep it
    // from loading.
    keychain.failOperation(Operation::remove);

    // Reports success although the delete failed, since the session is already unusable; the
    // failure shows only in storageAvailable.
    EXPECT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence));
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
    EXPECT_FALSE(persistence->storageAvailable()) << "records the failed delete";
    EXPECT_TRUE(keychain.row(sessionRow)) << "the row stayed";
    // The row still carries the old number while the ledger is one ahead, and that mismatch turns
    // the load below into signedOut.
    EXPECT_EQ(persistence->ledger().snapshot()->generation, generation + 1);
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).kind, KestromSessionLoadResult::signedOut);
    // One post for the sign-in and one for the sign-out.
    EXPECT_EQ(posted, 2);

    keychain.clearFailures();
    keychain.remove(sessionRow);
    // Signing out again with nothing stored counts as a completed delete, so the storage flag
    // recovers. It posts once more even though the cache already held no session.
    EXPECT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence)) << "no row to delete";
    EXPECT_TRUE(persistence->storageAvailable());
    EXPECT_EQ(posted, 3);
}

TEST_F(ConfigCredentials, signOutWithAnUnreadableLedgerStartsAFreshOneAndSucceeds)
{
    UserDefaults ledgerStore = UserDefaults::inMemory();
    // The persistence and the test's own handle work on the same settings store, so bytes set
    // through ledgerStore below are what the persistence reads.
    const auto persistence = std::make_shared<KestromSessionPersistence>(ledgerStore);
    ASSERT_TRUE(Config::setKestromSession(session(u"a@x.io"_s, u"u-1"_s), keychain, persistence));
    posted = 0;
    ledgerStore.setData(u"kestrom.session-generation.v1"_s, "garbage");
    // Without a readable ledger the row can be judged neither current nor stale, so the answer is
    // unavailable rather than signedOut.
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).kind, KestromSessionLoadResult::unavailable);
    // The row cannot be deleted either: the fresh generation alone keeps it from loading.
    keychain.failOperation(Operation::remove);

    EXPECT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence));
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
    EXPECT_TRUE(keychain.row(sessionRow));
    EXPECT_NE(ledgerStore.data(u"kestrom.session-generation.v1"_s), "garbage");
    EXPECT_TRUE(persistence->ledger().snapshot());
    // The old row is still in the keychain, so this result depends on the fresh ledger's
    // generation differing from the one written in the row.
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).kind, KestromSessionLoadResult::signedOut);
    EXPECT_EQ(posted, 1);

    // A later sign-in writes under the fresh generation and loads again.
    keychain.clearFailures();
    ASSERT_TRUE(Config::setKestromSession(session(u"a@x.io"_s, u"u-1"_s), keychain, persistence));
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).value->userID, u"u-1"_s);
}

// The launch read, abandoned at quit while the keyring holds it, asks for the app's session
// persistence once its call returns, which may be while the process exits and its statics are
// destroyed.
TEST_F(ConfigCredentials, theAppsSessionPersistenceIsStillThereWhileTheProcessExits)
{
    // Stands for the app's keyring: the app's persistence is the one shared for it.
    class AppKeyring final : public KeychainStore
    {
    public:
        // With every read answering not found, a working persistence reports signedOut, and the
        // exit handler below turns that into success.
        KeychainReadResult read(const QString &) const override { return KeychainReadResult::makeNotFound(); }
        bool set(const QByteArray &, const QString &) override { return false; }
        bool remove(const QString &) override { return false; }
        std::optional<QStringList> accounts(const QString &) const override { return QStringList(); }
        bool isSystemKeychain() const override { return true; }
    };
    // This style runs the binary again for the child process, so statics made by earlier tests do
    // not exist there and the exit handler can be registered before the persistence is first
    // created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the persistence is first made, so it runs after every static made
            // since is gone, as the abandoned read returns.
            std::atexit([] {
                // Exit handlers and static destructors run in reverse order of registration and
                // construction. The keyring used at launch has left its scope by now, so the
                // handler needs its own.
                AppKeyring keyring;
                const std::shared_ptr<KestromSessionPersistence> late = Config::kestromSessionPersistence(keyring);
                // Ends the process at once with the verdict, since calling std::exit from an exit
                // handler is undefined. Code 0 means the persistence was still usable and 1 that
                // it gave a wrong answer; a crash ends with a signal, and code 2 remains if this
                // handler does not end the process. The parent accepts only 0.
                std::_Exit(late && late->load(keyring).kind == KestromSessionLoadResult::signedOut ? 0 : 1);
            });
            {
                AppKeyring keyring;
                // The shared one, made at launch; nothing but the process holds it at exit.
                (void)Config::kestromSessionPersistence(keyring);
            }
            std::exit(2);
        },
        testing::ExitedWithCode(0), "");
}

// The two results call for different handling: signedOut means there is no session that could be
// used, while unavailable means the storage could not answer and a session may still be there.
TEST_F(ConfigCredentials, loadingASessionTellsSignedOutFromUnavailable)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    // The ledger starts out empty, and this first snapshot fixes the generation that the
    // hand-written rows are compared with.
    const quint64 generation = persistence->ledger().snapshot()->generation;
    // Leaves out displayName, and the first case still loads, so that key is optional in a stored
    // session.
    const QByteArray sessionJson
        = R"({"accessToken":"at","refreshToken":"rt","accessExpiry":794000000,"email":"a@x.io","userID":"u-1"})";
    // Assembles the row as text, so a case can pair a valid session with any generation; only the
    // number decides whether it loads.
    auto envelope = [&](quint64 g) -> QByteArray {
        return R"({"schemaVersion":1,"generation":)" + QByteArray::number(g) + R"(,"session":)" + sessionJson + "}";
    };
    const struct
    {
        const char *name;
        // No value stands for a keychain without the row.
        std::optional<QByteArray> row;
        // Makes the read fail although a good row is present. Among these cases it is the only one
        // that ends in unavailable: rows that are stale, malformed or of another schema are all
        // signedOut.
        bool failRead;
        KestromSessionLoadResult::Kind expected;
    } cases[] = {
        { "current row", envelope(generation), false, KestromSessionLoadResult::session },
        { "no row", std::nullopt, false, KestromSessionLoadResult::signedOut },
        { "keychain read fails", envelope(generation), true, KestromSessionLoadResult::unavailable },
        { "stale generation", envelope(generation - 1), false, KestromSessionLoadResult::signedOut },
        { "no generation", R"({"schemaVersion":1,"session":)" + sessionJson + "}", false,
            KestromSessionLoadResult::signedOut },
        { "another schema version",
            R"({"schemaVersion":2,"generation":)" + QByteArray::number(generation) + R"(,"session":)" + sessionJson
                + "}",
            false, KestromSessionLoadResult::signedOut },
        { "undecodable", "{\"schemaVersion\":1,", false, KestromSessionLoadResult::signedOut },
    };
    for (const auto &c : cases) {
        InMemoryKeychainStore store;
        if (c.row)
            store.set(*c.row, sessionRow);
        if (c.failRead)
            store.failOperation(Operation::read, KeychainStatus::interactionNotAllowed);
        EXPECT_EQ(Config::loadKestromSession(store, persistence).kind, c.expected) << c.name;
        // The comparison covers the case without a row too, so loading must not create one either.
        EXPECT_EQ(store.row(sessionRow), c.row) << c.name << ": loading never deletes";
    }
}

TEST_F(ConfigCredentials, sessionWritesOfTheAccountServiceCheckTheCacheUnderTheTransaction)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    // The session has no user ID, which leaves the email as the only thing to match when a refresh
    // arrives.
    const KestromSession emailOnly = session(u"Ana@Example.com"_s, std::nullopt);
    const quint64 start = Config::kestromSessionSnapshot().revision;
    // Any revision other than the cached one is refused, even a higher one; the next line passes
    // the true value and succeeds.
    EXPECT_FALSE(Config::installFreshKestromSession(emailOnly, keychain, start + 1, persistence)) << "stale";
    ASSERT_TRUE(Config::installFreshKestromSession(emailOnly, keychain, start, persistence));
    EXPECT_EQ(posted, 1);

    const Config::KestromSessionSnapshot before = Config::kestromSessionSnapshot();
    // The email differs in case and has a leading space, and this response is the first to bring a
    // user ID. It is still accepted as the same account.
    KestromSession refreshed = session(u" ana@example.COM"_s, u"u-9"_s, u"at-2"_s);
    EXPECT_TRUE(Config::acceptKestromSessionRefresh(refreshed, before, keychain, persistence));
    const Config::KestromSessionSnapshot after = Config::kestromSessionSnapshot();
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.lifecycleRevision, before.lifecycleRevision) << "a refresh keeps the session's identity";
    EXPECT_EQ(Config::loadKestromSession(keychain, persistence).value->accessToken, u"at-2"_s);
    // The accepted refresh moved the revision by one, so the earlier snapshot can neither refresh
    // again nor clear the session. A late reply therefore cannot undo newer state.
    EXPECT_FALSE(Config::acceptKestromSessionRefresh(refreshed, before, keychain, persistence)) << "stale snapshot";
    EXPECT_FALSE(Config::clearKestromSession(before, keychain, persistence)) << "names a session no longer held";
    // Still the single post from the sign-in: neither the accepted refresh nor the refused calls
    // notify.
    EXPECT_EQ(posted, 1);

    // The snapshot returned after the refresh matches the cache, so this clear goes through,
    // deletes the row and posts.
    ASSERT_TRUE(Config::clearKestromSession(after, keychain, persistence));
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
    EXPECT_FALSE(keychain.row(sessionRow));
    EXPECT_EQ(posted, 2);
}

// Two threads signing in and out through the transaction lock: whatever the interleaving, the
// cache and the stored row agree at the end.
TEST_F(ConfigCredentials, racingSessionWritesLeaveTheCacheAndTheKeychainInStep)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    auto writer = [&](const QString &userID) {
        for (int i = 0; i < 300; ++i) {
            // The pattern is two sign-ins followed by a sign-out, which gives each thread 200
            // sign-ins and 100 sign-outs in its 300 rounds.
            const bool signIn = i % 3 != 2;
            EXPECT_TRUE(Config::setKestromSession(
                signIn ? std::optional(session(u"a@x.io"_s, userID)) : std::nullopt, keychain, persistence));
        }
    };
    const quint64 before = Config::kestromSessionSnapshot().revision;
    std::thread first(writer, u"u-1"_s);
    std::thread second(writer, u"u-2"_s);
    first.join();
    second.join();
    // Posts made on the writing threads wait for the main thread, so they have to be delivered
    // before the count is read. The counter is a plain int because only the main thread increments
    // it.
    async::drainPostedWork();

    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    // Two threads of 300 writes: each write moves the revision exactly once, including a sign-out
    // that finds no session.
    EXPECT_EQ(snapshot.revision, before + 600);
    const KestromSessionLoadResult loaded = Config::loadKestromSession(keychain, persistence);
    if (snapshot.session) {
        ASSERT_EQ(loaded.kind, KestromSessionLoadResult::session);
        EXPECT_EQ(loaded.value->userID, snapshot.session->userID);
    } else {
        EXPECT_EQ(loaded.kind, KestromSessionLoadResult::signedOut);
    }
    EXPECT_EQ(posted, 600) << "posted from the writing threads, delivered on the main thread";
}

// --- Loading the workspace grant -----------------------------------------------------------

TEST_F(ConfigCredentials, loadingTheGrantAcceptsOnlyACurrentRowUnderTheLedgerGeneration)
{
    // Above 2^63: a generation that only an exact reader matches.
    const quint64 g = 12345678901234567890ull;
    // As a double, g would become 12345678901234567168, and so would g - 1. The current and the
    // retired generation could then not be told apart.
    const QByteArray gText = QByteArray::number(g);
    const QByteArray tokenJson = R"({"accessToken":"ya29.a","refreshToken":"1//r","expiry":794000000.5})";
    // Schema and generation are pasted in as raw JSON text, so a case can pass a quoted number; an
    // empty generation leaves the key out.
    auto row = [&](const QByteArray &schema, const QByteArray &generation, const QByteArray &rest) -> QByteArray {
        QByteArray json = "{\"schemaVersion\":" + schema;
        if (!generation.isEmpty())
            json += ",\"generation\":" + generation;
        return json + "," + rest + "}";
    };
    // Inside the raw literal the \n is a JSON escape of two characters, which decodes to a line
    // feed. The owner is expected back as plain u-1, so trimming covers line breaks as well as
    // spaces.
    const QByteArray full = R"("tokens":)" + tokenJson
        + R"(,"ownerAccountID":"  u-1 \n","grantedServices":["docs","calendar"],"scopeVersion":8,"cleared":false)";
    // Differs from the tombstone only in the cleared flag. Both load as empty, because a row
    // without tokens holds no grant either way.
    const QByteArray noTokens = R"("grantedServices":[],"scopeVersion":0,"cleared":false)";
    const QByteArray tombstone = R"("grantedServices":[],"scopeVersion":0,"cleared":true)";

    // The number added is the distance in milliseconds between 1970 and 2001. The sum,
    // 1772307200500, is 2026-02-28 19:33:20.5 UTC, so the half second in the stored expiry must
    // survive.
    const GoogleTokens stored { u"ya29.a"_s, u"1//r"_s,
        QDateTime::fromMSecsSinceEpoch(794000000500 + 978307200000, Qt::UTC) };
    LoadedGoogleGrant::Value grant { stored, u"u-1"_s, { u"docs"_s, u"calendar"_s }, 8, false, std::nullopt };
    // The result for a grant that may no longer be used: tokens, owner and services are dropped
    // and at most the refresh token is handed back. The flag is true where the storage still has
    // to be migrated, as with a row lacking a generation or an earlier version's keys, and false
    // for a merely outdated generation.
    auto retired = [](bool migrate, std::optional<QString> refresh) {
        return LoadedGoogleGrant { LoadedGoogleGrant::Value { std::nullopt, std::nullopt, {}, 0, migrate, refresh } };
    };
    const LoadedGoogleGrant empty = LoadedGoogleGrant::emptyValue();
    const LoadedGoogleGrant unavailable = LoadedGoogleGrant::unavailable();
    // An owner consisting only of whitespace loads as no owner, while the tokens and services stay
    // valid.
    LoadedGoogleGrant::Value blankOwner = grant;
    blankOwner.ownerAccountID = std::nullopt;

    // The cases also fix the order of the checks. An undecodable row gives empty even beside an
    // unreadable ledger, because no generation could make it usable, whereas a good row beside
    // that ledger is unavailable. Earlier version keys matter only when there is no grant row, and
    // a failed read among them makes the whole result unavailable, even if the tokens could be
    // read.
    const struct
    {
        const char *name;
        std::map<QString, QByteArray> rows;
        QByteArray ledger; // empty: none stored
        // An earlier version's tokens kept in settings; they are used only when the keychain has
        // none.
        std::optional<QByteArray> defaultsTokens;
        // Names the one key whose read fails; an empty name injects no failure.
        QString failingRead;
        LoadedGoogleGrant expected;
    } cases[] = {
        { "current schema 2", { { grantRow, row("2", gText, full) } }, ledgerState(g), {}, {}, { grant } },
        { "current schema 1", { { grantRow, row("1", gText, full) } }, ledgerState(g), {}, {}, { grant } },
        { "owner of only spaces", { { grantRow, row("2", gText, QByteArray(full).replace("  u-1 \\n", " \\t ")) } },
            ledgerState(g), {}, {}, { blankOwner } },
        { "schema 3", { { grantRow, row("3", gText, full) } }, ledgerState(g), {}, {}, empty },
        { "row read fails", { { grantRow, row("2", gText, full) } }, ledgerState(g), {}, grantRow, unavailable },
        { "undecodable row", { { grantRow, "{\"schemaVersion\":2," } }, ledgerState(g), {}, {}, empty },
        { "required key missing", { { grantRow, row("2", gText, R"("grantedServices":[],"scopeVersion":0)") } },
            ledgerState(g), {}, {}, empty },
        { "generation as text", { { grantRow, row("2", "\"" + gText + "\"", full) } }, ledgerState(g), {}, {}, empty },
        { "unreadable ledger", { { grantRow, row("2", gText, full) } }, "{\"schemaVersion\":2}", {}, {}, unavailable },
        { "undecodable row beats an unreadable ledger", { { grantRow, "[]" } }, "{\"schemaVersion\":2}", {}, {},
            empty },
        { "envelope without generation", { { grantRow, row("2", {}, full) } }, ledgerState(g), {}, {},
            retired(true, u"1//r"_s) },
        { "retired generation", { { grantRow, row("2", QByteArray::number(g - 1), full) } }, ledgerState(g), {}, {},
            retired(false, u"1//r"_s) },
        { "tombstone", { { grantRow, row("2", gText, tombstone) } }, ledgerState(g), {}, {}, empty },
        { "no tokens", { { grantRow, row("2", gText, noTokens) } }, ledgerState(g), {}, {}, empty },
        { "earlier version: owner only", { { u"google.ownerAccountID"_s, "u-1" } }, {}, {}, {}, retired(true, {}) },
        { "earlier version: keychain tokens beat the settings value",
            { { u"google.tokens"_s, R"({"accessToken":"k","refreshToken":"from-keychain","expiry":1})" } }, {},
            R"({"accessToken":"d","refreshToken":"from-defaults","expiry":1})", {}, retired(true, u"from-keychain"_s) },
        { "earlier version: settings value only", {}, {},
            R"({"accessToken":"d","refreshToken":"from-defaults","expiry":1})", {}, retired(true, u"from-defaults"_s) },
        { "earlier version: undecodable tokens", { { u"google.tokens"_s, "nope" } }, {}, {}, {}, retired(true, {}) },
        { "earlier version: owner read fails", { { u"google.tokens"_s, tokenJson } }, {}, {},
            u"google.ownerAccountID"_s, unavailable },
        { "nothing stored", {}, {}, {}, {}, empty },
    };
    for (const auto &c : cases) {
        InMemoryKeychainStore store;
        for (const auto &[key, bytes] : c.rows)
            store.set(bytes, key);
        // The keychain is new for each case but the settings are shared, so what the previous case
        // stored has to be removed first.
        defaults().removeObject(ledgerKey);
        defaults().removeObject(u"google.tokens"_s);
        if (!c.ledger.isEmpty())
            defaults().setData(ledgerKey, c.ledger);
        if (c.defaultsTokens)
            defaults().setData(u"google.tokens"_s, *c.defaultsTokens);
        // Injected after the rows are in place, so the value exists and only reading it fails.
        if (!c.failingRead.isEmpty())
            store.failOperation(Operation::read, c.failingRead, KeychainStatus::interactionNotAllowed);
        const QMap<QString, QByteArray> rowsBefore = store.rows();

        EXPECT_EQ(Config::loadGoogleGrant(store), c.expected) << c.name;
        EXPECT_EQ(store.rows(), rowsBefore) << c.name << ": loading never deletes";
        // Loading has to leave the settings as they were. An existing ledger keeps its exact
        // bytes, even unreadable ones, and with no grant row to judge, none is created.
        if (!c.ledger.isEmpty())
            EXPECT_EQ(defaults().data(ledgerKey), c.ledger) << c.name << ": the ledger is not rewritten";
        else if (c.rows.count(grantRow) == 0)
            EXPECT_FALSE(defaults().contains(ledgerKey)) << c.name << ": no ledger created without a row";
    }
}

// --- Writing the workspace grant -----------------------------------------------------------

TEST_F(ConfigCredentials, aFreshGrantRetiresTheGenerationWritesTheEnvelopeThenCaches)
{
    // Leftovers of an earlier version in the keychain and in settings. The fresh grant has to
    // remove all three, or they would remain as a second copy of the credentials.
    keychain.set("{}", u"google.tokens"_s);
    keychain.set("u-0", u"google.ownerAccountID"_s);
    defaults().setData(u"google.tokens"_s, "{}");
    const quint64 generation = currentGeneration();
    const auto lifecycle = cache().revisions().googleLifecycleRevision;

    ASSERT_TRUE(Config::setFreshGoogleGrant(tokens(u"ya29.a"_s), u"  u-1\n"_s,
        QSet<QString> { u"sheets"_s, u"calendar"_s, u"docs"_s }, 8, keychain, lifecycle));
    // The generation moves before the row is written, so whatever row was there before is already
    // stale if the write then fails.
    EXPECT_EQ(grantGeneration(), generation + 1);
    const QJsonObject envelope = grantEnvelope();
    EXPECT_EQ(envelope.value(u"schemaVersion"_s).toInt(), 2);
    EXPECT_EQ(envelope.value(u"ownerAccountID"_s).toString(), u"u-1"_s);
    // The services come from a set, which has no order of its own; sorting makes the stored array
    // the same for equal sets.
    EXPECT_EQ(envelope.value(u"grantedServices"_s).toArray(), QJsonArray({ u"calendar"_s, u"docs"_s, u"sheets"_s }))
        << "sorted ascending";
    EXPECT_EQ(envelope.value(u"scopeVersion"_s).toInt(), 8);
    // The fallback is true, so a row that lacks the key fails this check as well.
    EXPECT_FALSE(envelope.value(u"cleared"_s).toBool(true));
    EXPECT_TRUE(envelope.value(u"tokens"_s).toObject().value(u"expiry"_s).isDouble());
    EXPECT_EQ(Config::googleGrantGenerationLedger().snapshot(), (GenerationLedger::Snapshot { generation + 1, false }))
        << "the debt is cleared once the row is written";
    EXPECT_FALSE(keychain.row(u"google.tokens"_s));
    EXPECT_FALSE(keychain.row(u"google.ownerAccountID"_s));
    EXPECT_FALSE(defaults().contains(u"google.tokens"_s));

    const auto snapshot = Config::googleGrantSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->ownerAccountID, u"u-1"_s);
    // A new grant starts a new lifecycle, which is how work begun under the earlier one is
    // recognised as outdated.
    EXPECT_EQ(cache().revisions().googleLifecycleRevision, lifecycle + 1);
    EXPECT_EQ(
        defaults().stringList(u"google.grantedServices"_s), (QStringList { u"calendar"_s, u"docs"_s, u"sheets"_s }));
    EXPECT_EQ(defaults().integer(u"google.scopeVersion"_s), 8);
    EXPECT_EQ(Config::loadGoogleGrant(keychain).value->tokens, tokens(u"ya29.a"_s));
}

TEST_F(ConfigCredentials, aFreshGrantSurvivesATokenRefreshButNotADisconnectInBetween)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    // Taken before the token refresh and used after it. The refresh moves the grant's revision but
    // not its lifecycle, so a sign-in that was already under way can still finish.
    const quint64 lifecycle = cache().revisions().googleLifecycleRevision;
    const auto snapshot = *Config::googleGrantSnapshot();
    ASSERT_TRUE(Config::acceptGoogleTokenRefresh(tokens(u"a2"_s), snapshot, keychain));
    EXPECT_TRUE(Config::setFreshGoogleGrant(tokens(u"b"_s), u"u-2"_s, std::nullopt, std::nullopt, keychain, lifecycle));
    EXPECT_EQ(Config::googleGrantSnapshot()->ownerAccountID, u"u-2"_s);
    EXPECT_EQ(defaults().stringList(u"google.grantedServices"_s), QStringList { u"calendar"_s })
        << "missing services come from the setting";

    // The same arrangement with a disconnect in between. That does advance the lifecycle, so the
    // sign-in's result arrives too late and must not bring a grant back.
    const quint64 beforeDisconnect = cache().revisions().googleLifecycleRevision;
    ASSERT_TRUE(Config::clearGoogleGrant(keychain));
    const int writes = keychain.writeCount();
    EXPECT_FALSE(
        Config::setFreshGoogleGrant(tokens(u"c"_s), u"u-3"_s, std::nullopt, std::nullopt, keychain, beforeDisconnect));
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_EQ(keychain.writeCount(), writes) << "refused before anything is written";
}

TEST_F(ConfigCredentials, aFreshGrantThatCannotBeWrittenForgetsThePreviousOne)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    // Only the grant row refuses writes; the ledger is in settings and still advances. This gives
    // the state between retiring the old generation and storing the new row.
    keychain.failOperation(Operation::set, grantRow, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(Config::setFreshGoogleGrant(
        tokens(u"b"_s), u"u-2"_s, {}, 9, keychain, cache().revisions().googleLifecycleRevision));
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_EQ(defaults().stringList(u"google.grantedServices"_s), QStringList());
    EXPECT_EQ(defaults().integer(u"google.scopeVersion"_s), 0);
    // The debt is recorded when the generation is retired and cleared once the row lands, so a
    // failed write leaves it set.
    EXPECT_TRUE(Config::googleGrantGenerationLedger().snapshot()->cleanupDebt);
    keychain.clearFailures();
    const auto loaded = Config::loadGoogleGrant(keychain);
    ASSERT_FALSE(loaded.isUnavailable());
    EXPECT_FALSE(loaded.value->tokens) << "the old row's generation was retired";
    // The old refresh token is still handed back although the grant itself is unusable.
    EXPECT_EQ(loaded.value->retiredRefreshToken, u"1//refresh"_s);
}

TEST_F(ConfigCredentials, disconnectWritesATombstoneAndAFailedWriteStillNeverLoadsTheGrant)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    const quint64 generation = currentGeneration();
    ASSERT_TRUE(Config::clearGoogleGrant(keychain));
    // The tombstone carries the new generation, so it is a current row that says there is no
    // grant, not a stale one.
    EXPECT_EQ(grantGeneration(), generation + 1);
    EXPECT_TRUE(grantEnvelope().value(u"cleared"_s).toBool());
    EXPECT_FALSE(grantEnvelope().contains(u"tokens"_s));
    EXPECT_FALSE(grantEnvelope().contains(u"ownerAccountID"_s));
    EXPECT_EQ(Config::loadGoogleGrant(keychain), LoadedGoogleGrant::emptyValue());

    connect(tokens(u"b"_s), u"u-1"_s);
    // Now the tombstone cannot be written, and the row with the tokens stays in the keychain. The
    // retired generation is what makes the last check of this test hold.
    keychain.failOperation(Operation::set, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(Config::clearGoogleGrant(keychain)) << "the tombstone did not land";
    EXPECT_FALSE(Config::googleGrantSnapshot()) << "the grant is forgotten all the same";
    EXPECT_EQ(defaults().integer(u"google.scopeVersion"_s), 0);
    keychain.clearFailures();
    EXPECT_FALSE(Config::loadGoogleGrant(keychain).value->tokens);
}

TEST_F(ConfigCredentials, anUnreadableLedgerRefusesGrantWritesUntilARetireStartsAFreshOne)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    const auto snapshot = *Config::googleGrantSnapshot();
    const QByteArray row = *keychain.row(grantRow);
    // A negative number is not a valid generation, so the ledger counts as unreadable while still
    // being well-formed JSON.
    defaults().setData(ledgerKey, "{\"schemaVersion\":1,\"generation\":-1}");
    const int writes = keychain.writeCount();

    // These three writes would put the current generation into the row, and there is none to read.
    // They must refuse before touching anything, which the unchanged cache, row, write count and
    // ledger bytes confirm.
    EXPECT_FALSE(Config::acceptGoogleTokenRefresh(tokens(u"a2"_s), snapshot, keychain));
    EXPECT_FALSE(Config::persistAcceptedLoadedGoogleGrant(std::nullopt, std::nullopt, {}, 0, keychain));
    EXPECT_FALSE(Config::migrateGoogleGrantOwner(snapshot, u"u-2"_s, keychain));
    EXPECT_EQ(Config::googleGrantSnapshot(), snapshot);
    EXPECT_EQ(keychain.row(grantRow), row);
    EXPECT_EQ(keychain.writeCount(), writes);
    EXPECT_EQ(defaults().data(ledgerKey), "{\"schemaVersion\":1,\"generation\":-1}");
    EXPECT_TRUE(Config::loadGoogleGrant(keychain).isUnavailable());

    // Disconnecting must not fail for good: it retires into a fresh generation.
    EXPECT_TRUE(Config::clearGoogleGrant(keychain));
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_NE(defaults().data(ledgerKey), "{\"schemaVersion\":1,\"generation\":-1}");
    // The fresh ledger makes the storage answer again, and what it answers is that there is no
    // usable grant.
    const Config::LoadedGoogleGrant loaded = Config::loadGoogleGrant(keychain);
    ASSERT_FALSE(loaded.isUnavailable());
    EXPECT_FALSE(loaded.value->tokens);
}

TEST_F(ConfigCredentials, aTokenRefreshRewritesTheRowUnderTheCurrentGenerationOnlyWhenTokensChanged)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    const auto snapshot = *Config::googleGrantSnapshot();
    const auto revisions = cache().revisions();
    const int writes = keychain.writeCount();

    // Equal tokens are reported as success with the unchanged revision, so the caller can go on
    // using its snapshot.
    const auto same = Config::acceptGoogleTokenRefresh(tokens(u"a"_s), snapshot, keychain);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->revision, snapshot.revision);
    EXPECT_EQ(keychain.writeCount(), writes) << "equal tokens write nothing";

    // The keychain is written before the cache. If the write fails, both keep the old tokens and
    // the same snapshot stays valid for the retry below.
    keychain.failOperation(Operation::set);
    EXPECT_FALSE(Config::acceptGoogleTokenRefresh(tokens(u"a2"_s), snapshot, keychain));
    EXPECT_EQ(Config::googleGrantSnapshot(), snapshot) << "the cache keeps the old tokens";
    keychain.clearFailures();

    // Only the expiry differs, by one hour; that is enough to count as a change and be written.
    const GoogleTokens later = tokens(u"a"_s, u"1//refresh"_s, expiry.addSecs(3600));
    const auto refreshed = Config::acceptGoogleTokenRefresh(later, snapshot, keychain);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, (Config::GoogleGrantSnapshot { later, u"u-1"_s, snapshot.revision + 1 }));
    EXPECT_EQ(cache().revisions().googleLifecycleRevision, revisions.googleLifecycleRevision);
    // The row is rewritten in place under the same generation, because the grant is still the same
    // one.
    EXPECT_EQ(grantGeneration(), currentGeneration()) << "no retire for a refresh";
    EXPECT_EQ(Config::loadGoogleGrant(keychain).value->tokens, later);

    const int afterRefresh = keychain.writeCount();
    EXPECT_FALSE(Config::acceptGoogleTokenRefresh(tokens(u"a3"_s), snapshot, keychain)) << "revision moved";
    ASSERT_TRUE(Config::clearGoogleGrant(keychain));
    // This snapshot was the latest until the disconnect, so it is refused because the grant is
    // gone, not because another refresh overtook it.
    EXPECT_FALSE(Config::acceptGoogleTokenRefresh(tokens(u"a3"_s), *refreshed, keychain)) << "disconnected";
    EXPECT_EQ(keychain.writeCount(), afterRefresh + 1) << "only the tombstone was written";
}

TEST_F(ConfigCredentials, launchRejectionAndMigrationRewriteTheStorageAsTold)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    const quint64 revision = cache().revisions().googleRevision;
    // A rejection based on an older revision must not remove a grant that was installed since.
    EXPECT_FALSE(Config::rejectLoadedGoogleGrant(keychain, revision - 1));
    EXPECT_TRUE(Config::googleGrantSnapshot());
    ASSERT_TRUE(Config::rejectLoadedGoogleGrant(keychain, revision));
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_EQ(Config::loadGoogleGrant(keychain), LoadedGoogleGrant::emptyValue());

    // An earlier version's grant is migrated away with a tombstone under the current generation.
    keychain.set(R"({"accessToken":"old","expiry":1})", u"google.tokens"_s);
    defaults().setData(u"google.tokens"_s, "{}");
    // The tombstone left by the rejection has to go, since a grant row would take precedence over
    // the earlier version's keys.
    keychain.remove(grantRow);
    const quint64 generation = currentGeneration();
    ASSERT_TRUE(Config::persistAcceptedLoadedGoogleGrant(std::nullopt, std::nullopt, {}, 0, keychain));
    // Unlike a disconnect, persisting what was loaded does not retire: the row is written under
    // the generation as it stands.
    EXPECT_EQ(grantGeneration(), generation);
    EXPECT_TRUE(grantEnvelope().value(u"cleared"_s).toBool());
    EXPECT_FALSE(keychain.row(u"google.tokens"_s));
    EXPECT_FALSE(defaults().contains(u"google.tokens"_s));

    // Writes storage only. The cache is filled separately by the install below, which has its own
    // revision check.
    ASSERT_TRUE(Config::persistAcceptedLoadedGoogleGrant(tokens(u"kept"_s), u"u-5"_s, { u"docs"_s }, 3, keychain));
    EXPECT_FALSE(Config::googleGrantSnapshot()) << "the cache is not touched";
    const auto loaded = Config::loadGoogleGrant(keychain);
    EXPECT_EQ(loaded.value->tokens, tokens(u"kept"_s));
    EXPECT_EQ(loaded.value->ownerAccountID, u"u-5"_s);

    const quint64 before = cache().revisions().googleRevision;
    // The padded owner is trimmed on this path too, as it is when a fresh grant is set.
    EXPECT_TRUE(Config::installLoadedGoogleGrant(
        loaded.value->tokens, u" u-5 "_s, loaded.value->grantedServices, loaded.value->scopeVersion, before));
    EXPECT_EQ(Config::googleGrantSnapshot()->ownerAccountID, u"u-5"_s);
    EXPECT_EQ(defaults().integer(u"google.scopeVersion"_s), 3);
    // The install just above moved the revision, so the same number no longer matches.
    EXPECT_FALSE(Config::installLoadedGoogleGrant(loaded.value->tokens, u"u-5"_s, {}, {}, before)) << "stale";
}

TEST_F(ConfigCredentials, ownerMigrationRewritesTheRowThenMovesTheCachedOwner)
{
    connect(tokens(u"a"_s), u"email:ana@example.com"_s);
    const auto snapshot = *Config::googleGrantSnapshot();
    // A blank owner and an owner equal to the present one are both refused. Neither moves the
    // revision, so the same snapshot still works for the real migration that follows.
    EXPECT_FALSE(Config::migrateGoogleGrantOwner(snapshot, u"  "_s, keychain));
    EXPECT_FALSE(Config::migrateGoogleGrantOwner(snapshot, u"email:ana@example.com"_s, keychain));
    ASSERT_TRUE(Config::migrateGoogleGrantOwner(snapshot, u" u-1 "_s, keychain));
    EXPECT_EQ(Config::googleGrantSnapshot()->ownerAccountID, u"u-1"_s);
    EXPECT_EQ(grantEnvelope().value(u"ownerAccountID"_s).toString(), u"u-1"_s);
    // The migration itself moved the revision, so a second one needs a new snapshot.
    EXPECT_FALSE(Config::migrateGoogleGrantOwner(snapshot, u"u-2"_s, keychain)) << "stale snapshot";
}

TEST_F(ConfigCredentials, aLedgerAtTheLargestGenerationCannotRetireSoTheGrantStays)
{
    connect(tokens(u"a"_s), u"u-1"_s);
    // The generation is 18446744073709551615. One more would wrap to 0 and reuse an old number,
    // which could make a stale row current again.
    defaults().setData(ledgerKey, ledgerState(std::numeric_limits<quint64>::max()));
    // Persisting needs no new generation, so it still works at the limit and gives the grant a row
    // matching this ledger.
    ASSERT_TRUE(Config::persistAcceptedLoadedGoogleGrant(tokens(u"a"_s), u"u-1"_s, { u"calendar"_s }, 8, keychain));
    EXPECT_EQ(grantGeneration(), std::numeric_limits<quint64>::max()) << "written and read back exactly";
    EXPECT_EQ(Config::loadGoogleGrant(keychain).value->tokens, tokens(u"a"_s));
    // A disconnect has to retire first and cannot, so it fails as a whole: the cached grant stays
    // rather than being dropped while its row could still load.
    EXPECT_FALSE(Config::clearGoogleGrant(keychain));
    EXPECT_TRUE(Config::googleGrantSnapshot());
}

// Two threads refreshing the grant's tokens from whatever snapshot they read: a stale snapshot
// loses before it writes anything, so the keychain sees exactly one write per applied refresh and
// the stored row ends holding exactly the cached tokens.
TEST_F(ConfigCredentials, racingTokenRefreshesWriteOnlyForTheWinnerAndKeepTheRowInStep)
{
    connect(tokens(u"0"_s), u"u-1"_s);
    const int writesBefore = keychain.writeCount();
    constexpr int perThread = 150;
    auto refresher = [&](const QString &tag) {
        // Counts only accepted refreshes. A refused one goes round again with a new snapshot, so
        // each thread finishes exactly 150.
        for (int applied = 0; applied < perThread;) {
            const auto snapshot = Config::googleGrantSnapshot();
            GoogleTokens next = snapshot->tokens;
            // The part before the colon is a counter and the tag names the writer: "0" becomes
            // "1:first", and the next refresh may make it "2:second". The tag keeps two proposals
            // made from the same snapshot distinct.
            next.accessToken = QString::number(next.accessToken.section(u':', 0, 0).toInt() + 1) + u':' + tag;
            if (Config::acceptGoogleTokenRefresh(next, *snapshot, keychain))
                ++applied;
        }
    };
    std::thread first(refresher, u"first"_s);
    std::thread second(refresher, u"second"_s);
    first.join();
    second.join();

    const auto cached = Config::googleGrantSnapshot();
    // The counter started at 0 and each accepted refresh adds one to the value it read, so 300 is
    // reached only if no update overwrote another.
    EXPECT_EQ(cached->tokens.accessToken.section(u':', 0, 0), QString::number(2 * perThread)) << "no refresh was lost";
    EXPECT_EQ(keychain.writeCount() - writesBefore, 2 * perThread) << "a refused refresh wrote nothing";
    EXPECT_EQ(Config::loadGoogleGrant(keychain).value->tokens, cached->tokens);
}

// --- Launch ---------------------------------------------------------------------------------

// The launch read runs off the main thread and hands back what it read with the revisions it saw
// first; the main thread installs only while those are unchanged, so a sign-out meanwhile wins.
TEST_F(ConfigCredentials, aLaunchReadInstallsOnlyWhileTheRevisionsAreUnchanged)
{
    const auto persistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
    ASSERT_TRUE(Config::setKestromSession(session(u"a@x.io"_s, u"u-1"_s), keychain, persistence));
    connect(tokens(u"a"_s), u"u-1"_s);
    // A new process: the keychain holds both, the cache nothing.
    cache().setKestromSession(std::nullopt);
    // Clearing the cache directly leaves the rows and ledgers alone, so both can be loaded again
    // as after a restart.
    cache().setGoogleGrant(std::nullopt, std::nullopt);

    // The revisions travel with the data they were read before, so the later install can tell
    // whether anything changed in between.
    struct LaunchRead
    {
        LoadedGoogleGrant grant;
        KestromSessionLoadResult session;
        quint64 googleRevision = 0;
        quint64 kestromRevision = 0;
    };
    SerialExecutor worker(u"launch-read"_s);
    // `meanwhile` runs on the main thread after the revisions were read and before the storage is.
    auto readOffMain = [&](std::function<void()> meanwhile) -> QCoro::Task<LaunchRead> {
        co_return co_await async::runOn(
            worker, TaskContext(), [&, meanwhile](TaskContext context) -> QCoro::Task<LaunchRead> {
                EXPECT_FALSE(mainExecutor().isCurrent());
                LaunchRead read;
                // Has to come before the storage reads. Taken afterwards, the revisions would
                // already include a change made during the read, and outdated data could be
                // installed.
                const auto revisions = cache().revisions();
                read.googleRevision = revisions.googleRevision;
                read.kestromRevision = revisions.kestromRevision;
                if (meanwhile) {
                    // Waits for the main thread to finish before going on, which places the change
                    // exactly between the revision read and the storage read.
                    co_await async::runOn(mainExecutor(), context, [meanwhile](TaskContext) -> QCoro::Task<bool> {
                        meanwhile();
                        co_return true;
                    });
                }
                read.grant = Config::loadGoogleGrant(keychain);
                read.session = Config::loadKestromSession(keychain, persistence);
                co_return read;
            });
    };
    // Each install checks its own revision, so one could be refused while the other succeeds. The
    // grant must have loaded with a value, since it is dereferenced here.
    auto install = [&](const LaunchRead &read) {
        const bool session = Config::installLoadedKestromSession(read.session.value, read.kestromRevision);
        const bool grant = Config::installLoadedGoogleGrant(read.grant.value->tokens, read.grant.value->ownerAccountID,
            read.grant.value->grantedServices, read.grant.value->scopeVersion, read.googleRevision);
        return std::pair(session, grant);
    };

    // An empty function skips the detour to the main thread, so nothing changes while the read
    // runs.
    const LaunchRead untouched = test::runAsync(readOffMain({}));
    ASSERT_EQ(untouched.session.kind, KestromSessionLoadResult::session);
    ASSERT_TRUE(untouched.grant.value->tokens);
    posted = 0;
    EXPECT_EQ(install(untouched), std::pair(true, true));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(Config::kestromSessionSnapshot().session->userID, u"u-1"_s);
    EXPECT_EQ(Config::googleGrantSnapshot()->tokens, tokens(u"a"_s));

    // Again, but the user signs in to another account and disconnects Google while the read runs:
    // the installs are refused and the newer state stands.
    const LaunchRead raced = test::runAsync(readOffMain([&]() {
        EXPECT_TRUE(mainExecutor().isCurrent());
        EXPECT_TRUE(Config::setKestromSession(session(u"b@x.io"_s, u"u-2"_s), keychain, persistence));
        EXPECT_TRUE(Config::clearGoogleGrant(keychain));
    }));
    // The read even sees the new account's row, because storage is read after the change. The
    // installs are refused all the same, since the revisions predate the sign-in and the
    // disconnect.
    ASSERT_EQ(raced.session.kind, KestromSessionLoadResult::session);
    posted = 0;
    EXPECT_EQ(install(raced), std::pair(false, false));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(Config::kestromSessionSnapshot().session->userID, u"u-2"_s) << "the sign-in during launch wins";
    EXPECT_FALSE(Config::googleGrantSnapshot()) << "and so does the disconnect";

    const LaunchRead signedOut = test::runAsync(
        readOffMain([&]() { EXPECT_TRUE(Config::setKestromSession(std::nullopt, keychain, persistence)); }));
    EXPECT_EQ(signedOut.session.kind, KestromSessionLoadResult::signedOut);
    // Offers a session by hand, as if it had been read before the sign-out, together with the
    // revision noted at the start. The sign-out moved the revision, so the session cannot return.
    EXPECT_FALSE(Config::installLoadedKestromSession(session(u"b@x.io"_s, u"u-2"_s), signedOut.kestromRevision))
        << "a sign-out during launch wins over anything read before it";
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
}

} // namespace

} // namespace VELMORA_UNITY_ID

// The system keychain against a real Secret Service (gnome-keyring-daemon on a private session
// bus, as scripts/test starts it), plus its in-memory mode. Without a reachable service the
// real-keyring tests skip, unless VELMORA_REQUIRE_SECRET_SERVICE is set (scripts/test sets it),
// which makes them fail instead. The locked-keyring test needs the daemon's password in
// VELMORA_TEST_KEYRING_PASSWORD, so it never locks a developer's own keyring for good.
#include "Platform/Keychain/SystemKeychain.h"

#include "support/RealKeyringTest.h"
#include "support/SecretServiceBus.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::SecretServiceBus;
using test::secretServiceRequired;

// A store with a namespace of its own, so tests never see each other's rows or a user's.
SystemKeychain uniqueKeychain()
{
    // The random identifier is new on each call, so two stores made here never share a namespace,
    // even within one test. Id128 gives plain hex digits without braces or dashes.
    return SystemKeychain(u"com.brindove.tests."_s + QUuid::createUuid().toString(QUuid::Id128));
}

QByteArray everyByte()
{
    // Covers the zero byte and bytes that are not valid UTF-8, so a store that cut data at a
    // terminator or passed it through text would fail the comparison.
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

// The shared real-keyring fixture, with a second store beside it for the tests of isolation.
class SystemKeychainService : public test::RealKeyringTest
{
protected:
    // The second store belongs to this class, so its rows are removed here, before the base
    // fixture tears down. The ready() check keeps a skipped test from calling the service, and an
    // absent account list leaves nothing to loop over.
    void TearDown() override
    {
        if (ready()) {
            if (const auto keys = m_neighbour.accounts(QString())) {
                for (const QString &key : *keys)
                    m_neighbour.remove(key);
            }
        }
        RealKeyringTest::TearDown();
    }

    // These references bind while the fixture is being constructed, before SetUp runs. The base
    // constructor must therefore already have made keychain point at a store.
    SecretServiceBus &m_bus = bus;
    SystemKeychain &m_store = *keychain;
    SystemKeychain m_neighbour = uniqueKeychain();
};

TEST_F(SystemKeychainService, binaryDataRoundTripsThroughOneItemUpdatedInPlace)
{
    const QString key = u"kestrom.session"_s;
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeNotFound());

    ASSERT_TRUE(m_store.set(everyByte(), key));
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeFound(everyByte()));

    // The length of 8 is one zero byte, six letters and 0xff; it has to be given because of the
    // leading zero.
    const QByteArray second("\x00second\xff", 8);
    ASSERT_TRUE(m_store.set(second, key));
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeFound(second));
    ASSERT_TRUE(m_store.set(QByteArray(), key));
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeFound(QByteArray())) << "empty data is data";

    // Three writes went to this key, so a set that created items instead of updating would leave
    // three rows here.
    const auto rows = rowsOf(m_store, key);
    ASSERT_EQ(rows.size(), 1) << "writing again updates the row, never adds one";
    EXPECT_EQ(rows.front().attributes.value(u"service"_s), u"com.brindove.credentials"_s);
    // The account attribute carries the full name, namespace and key joined by a dot, while
    // callers pass and get back the bare key.
    EXPECT_EQ(rows.front().attributes.value(u"account"_s), m_store.accountNamespace() + u".kestrom.session"_s);
    EXPECT_EQ(rows.front().attributes.value(u"xdg:schema"_s), SystemKeychain::schemaName());

    EXPECT_TRUE(m_store.remove(key));
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeNotFound());
    EXPECT_TRUE(rowsOf(m_store, key).isEmpty());
    EXPECT_TRUE(m_store.remove(key)) << "a missing row counts as gone";
}

TEST_F(SystemKeychainService, keysByPrefixAreTheCallersOwnKeysOfItsNamespaceOnly)
{
    EXPECT_EQ(m_store.accounts(u"mcp.token."_s), QStringList()) << "no row: an empty list, not absent";

    ASSERT_TRUE(m_store.set("a", u"mcp.token.alpha"_s));
    ASSERT_TRUE(m_store.set("b", u"mcp.token.beta"_s));
    ASSERT_TRUE(m_store.set("g", u"google.grant.v1"_s));
    // Shares the prefix searched for below, so only the namespace can keep this row out of the
    // first store's list.
    ASSERT_TRUE(m_neighbour.set("n", u"mcp.token.neighbour"_s));

    auto keys = m_store.accounts(u"mcp.token."_s);
    ASSERT_TRUE(keys.has_value());
    std::sort(keys->begin(), keys->end()); // the keyring's order is its own
    EXPECT_EQ(*keys, (QStringList { u"mcp.token.alpha"_s, u"mcp.token.beta"_s }));

    // An empty prefix matches every key in the namespace: the two tokens and the grant, but not
    // the neighbour's row.
    auto all = m_store.accounts(QString());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 3);
    EXPECT_EQ(m_neighbour.accounts(QString()), QStringList { u"mcp.token.neighbour"_s });
    EXPECT_EQ(m_store.read(u"mcp.token.neighbour"_s), KeychainReadResult::makeNotFound());
}

TEST_F(SystemKeychainService, keysAndDataWithNonAsciiTextKeepTheirBytes)
{
    // The key mixes Cyrillic with emoji that need surrogate pairs in UTF-16, and the value has a
    // separate combining accent. Any lossy conversion on the way to the keyring, or a
    // normalisation that altered the text, would break the byte comparison.
    const QString key = u"historyImport.apiKey.Привет-👋🏽"_s;
    const QByteArray value = u"tëst é\u0301 ✓"_s.toUtf8();
    ASSERT_TRUE(m_store.set(value, key));
    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeFound(value));
    EXPECT_EQ(m_store.accounts(u"historyImport.apiKey."_s), QStringList { key });
}

TEST_F(SystemKeychainService, workerThreadsShareTheConnectionSafely)
{
    // The app calls the store from worker threads only, several at once.
    std::vector<std::thread> workers;
    // Workers only count mismatches, and the total is checked once they have all been joined.
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const QString key = u"t%1.k%2"_s.arg(t).arg(i);
                // The trailing zero byte makes every value differ from its key's text, so a result
                // cut at the terminator counts as a mismatch.
                const QByteArray value = key.toUtf8() + QByteArray(1, '\0');
                if (!m_store.set(value, key) || m_store.read(key) != KeychainReadResult::makeFound(value))
                    ++mismatches;
                // Removes i = 0, 2 and 4 and leaves 1 and 3, so two rows per thread remain: 8
                // across the four threads.
                if (i % 2 == 0 && !m_store.remove(key))
                    ++mismatches;
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(m_store.accounts(u"t"_s)->size(), 8);
}

// Locking the default collection affects everyone using that keyring, so tests that do it answer
// true to the fixture's exclusiveLock().
class SystemKeychainLockedService : public SystemKeychainService
{
protected:
    bool exclusiveLock() const override { return true; }
};

TEST_F(SystemKeychainLockedService, lockedKeyringFailsEveryOperationAndDeletesNothing)
{
    // Checked before anything is locked, because without the password the test could not open the
    // keyring again.
    const QByteArray password = qgetenv("VELMORA_TEST_KEYRING_PASSWORD");
    if (password.isNull()) {
        if (secretServiceRequired())
            FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring after the test";
        GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
    }
    const QString key = u"google.grant.v1"_s;
    ASSERT_TRUE(m_store.set(everyByte(), key));

    ASSERT_TRUE(m_bus.lockDefaultCollection());
    // Results are only collected while the keyring is locked and are judged after the unlock. An
    // ASSERT that returned early in between would leave the keyring locked for the tests that
    // follow.
    const KeychainReadResult whileLocked = m_store.read(key);
    const bool wrote = m_store.set("replacement", key);
    const bool wroteNew = m_store.set("new", u"mcp.token.new"_s);
    const bool deleted = m_store.remove(key);
    const auto listed = m_store.accounts(QString());
    // The item can still be found while locked even though its secret cannot be read, so one row
    // here shows that the refused remove deleted nothing.
    const auto rowsWhileLocked = rowsOf(m_store, key);
    ASSERT_TRUE(m_bus.unlockDefaultCollection(password)) << "the keyring stays locked: later tests will fail";

    EXPECT_EQ(whileLocked, KeychainReadResult::makeFailed(KeychainStatus::interactionNotAllowed));
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(wroteNew);
    EXPECT_FALSE(deleted) << "a locked row cannot be deleted, and the caller must know";
    EXPECT_EQ(listed, std::nullopt) << "a locked keyring cannot be listed completely";
    EXPECT_EQ(rowsWhileLocked.size(), 1);

    EXPECT_EQ(m_store.read(key), KeychainReadResult::makeFound(everyByte())) << "the row survived, unchanged";
    // The new key was refused outright; no write was held back and carried out at the unlock.
    EXPECT_EQ(m_store.read(u"mcp.token.new"_s), KeychainReadResult::makeNotFound());
}

TEST_F(SystemKeychainLockedService, serviceStateTellsALockedKeyringFromAnOpenOne)
{
    const QByteArray password = qgetenv("VELMORA_TEST_KEYRING_PASSWORD");
    if (password.isNull()) {
        if (secretServiceRequired())
            FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring after the test";
        GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
    }
    EXPECT_EQ(SystemKeychain::serviceState(), SystemKeychain::ServiceState::unlocked);
    ASSERT_TRUE(m_bus.lockDefaultCollection());
    const SystemKeychain::ServiceState whileLocked = SystemKeychain::serviceState();
    // Asked after serviceState() and before the unlock, so it shows whether the query itself
    // changed the lock. As above, the checks wait until the keyring is open again.
    const bool stillLocked = m_bus.collectionLocked();
    ASSERT_TRUE(m_bus.unlockDefaultCollection(password)) << "the keyring stays locked: later tests will fail";
    EXPECT_EQ(whileLocked, SystemKeychain::ServiceState::locked);
    EXPECT_TRUE(stillLocked) << "asking never unlocks or prompts";
}

TEST(SystemKeychainUnavailable, noSecretServiceIsAFailureNeverAFallback)
{
    // The threadsafe style starts the test binary again for the child instead of carrying on from
    // a fork, so connections and statics from earlier tests do not exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that no earlier test connected to a bus.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-no-bus");
            SystemKeychain store = uniqueKeychain();
            const bool failedAsUnavailable
                = store.read(u"k"_s) == KeychainReadResult::makeFailed(KeychainStatus::notAvailable);
            const bool refused = !store.set("secret", u"k"_s) && !store.remove(u"k"_s) && !store.accounts({});
            const bool stillNothing = store.read(u"k"_s).isFailed();
            std::_Exit(failedAsUnavailable && refused && stillNothing ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SystemKeychainUnavailable, serviceStateWithoutABusIsUnavailable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when the state matches, 1 otherwise. The bus
    // address is set in the child alone, so the parent's environment stays as it was.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-no-bus");
            std::_Exit(SystemKeychain::serviceState() == SystemKeychain::ServiceState::unavailable ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A call abandoned at quit (a bus that does not answer holds it for its whole time-out) returns
// while the process exits, after the statics made during the run are destroyed: the app's store
// still answers it, here without a bus at all.
TEST(SystemKeychainUnavailable, theAppsStoreStillAnswersACallThatReturnsWhileTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means the late read got the expected failure and 1 that it got something else.
    // Code 2 would show that the handler never ended the process, since its _Exit replaces the
    // status passed to std::exit.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-no-bus");
            // Registered before the store is first used, so it runs after every static made since
            // is gone, as the abandoned call returns.
            std::atexit([] {
                // Calls shared() again instead of keeping a reference, so both the accessor and
                // the store behind it have to work this late in the exit.
                const bool answered = SystemKeychain::shared().read(u"k"_s)
                    == KeychainReadResult::makeFailed(KeychainStatus::notAvailable);
                std::_Exit(answered ? 0 : 1);
            });
            (void)SystemKeychain::shared().read(u"k"_s);
            std::exit(2);
        },
        testing::ExitedWithCode(0), "");
}

// ---- In-memory mode -------------------------------------------------------------------------

TEST(SystemKeychainEphemeral, keepsRowsInProcessUnderTheFullAccountName)
{
    SystemKeychain store = SystemKeychain::ephemeral(u"com.brindove.ephemeral-a"_s);
    SystemKeychain other = SystemKeychain::ephemeral(u"com.brindove.ephemeral-b"_s);
    EXPECT_TRUE(store.usesEphemeralTestStorage());
    EXPECT_FALSE(store.isSystemKeychain());

    EXPECT_EQ(store.read(u"k"_s), KeychainReadResult::makeNotFound());
    EXPECT_TRUE(store.set("v1", u"k"_s));
    EXPECT_TRUE(store.set("v2", u"k"_s));
    EXPECT_EQ(store.read(u"k"_s), KeychainReadResult::makeFound("v2"));
    EXPECT_EQ(other.read(u"k"_s), KeychainReadResult::makeNotFound());
    {
        // The map is shared by the whole process, so its lock is held while looking inside. The
        // block ends the guard before the next store call.
        auto &storage = SystemKeychain::ephemeralTestStorage();
        std::lock_guard guard(storage.lock);
        // The key is the full account name: v1, the identifier and k, joined by dots. That is what
        // keeps the two stores' rows apart in one map.
        EXPECT_EQ(storage.values.value(u"v1.com.brindove.ephemeral-a.k"_s), "v2");
    }
    EXPECT_EQ(
        SystemKeychain::ephemeral(u"com.brindove.ephemeral-a"_s).read(u"k"_s), KeychainReadResult::makeFound("v2"))
        << "every in-memory store shares the process's rows";

    // Stored as z, then a, so the expected order shows that this mode sorts its list; the other
    // store's token must not appear in it.
    EXPECT_TRUE(store.set("t", u"mcp.token.z"_s));
    EXPECT_TRUE(store.set("t", u"mcp.token.a"_s));
    EXPECT_TRUE(other.set("t", u"mcp.token.other"_s));
    EXPECT_EQ(store.accounts(u"mcp.token."_s), (QStringList { u"mcp.token.a"_s, u"mcp.token.z"_s }));

    EXPECT_TRUE(store.remove(u"k"_s));
    EXPECT_TRUE(store.remove(u"k"_s));
    EXPECT_EQ(store.read(u"k"_s), KeychainReadResult::makeNotFound());
    // A namespace that never held a row lists as empty, not as absent, which would mean failure.
    EXPECT_EQ(SystemKeychain::ephemeral(u"com.brindove.ephemeral-empty"_s).accounts(QString()), QStringList());

    // Rows outlive the store objects that wrote them, so they are removed by hand; left behind,
    // they would still be there for later tests in this process.
    for (const QString &key : { u"mcp.token.z"_s, u"mcp.token.a"_s })
        store.remove(key);
    other.remove(u"mcp.token.other"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Covers the naming rules for keychain rows, the result type that reads return, and the in-memory
 * store that stands in for the system keychain. The store tests write through the public calls and
 * then look at the rows directly, which separates what an operation reported from what it did.
 * Injected failures and parallel writers are checked in the same way.
 */
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Keychain/SystemKeychain.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(KeychainNaming, accountNamesAreVersionedNamespaceThenKey)
{
    EXPECT_EQ(KeychainNaming::service(), u"com.brindove.credentials"_s);
    EXPECT_EQ(KeychainNaming::accountNamespace(u"com.brindove.app"_s), u"v1.com.brindove.app"_s);
    // The full name is the namespace, a dot, then the key. An empty identifier is replaced before
    // the version prefix goes on, so the result still has all its parts.
    EXPECT_EQ(KeychainNaming::fullAccountName(KeychainNaming::accountNamespace(QString()), u"kestrom.session"_s),
        u"v1.com.velmora.macapp.kestrom.session"_s)
        << "no identifier: the fallback namespace";

    const SystemKeychain unnamed { QString() };
    EXPECT_EQ(unnamed.bundleIdentifier(), u"com.velmora.macapp"_s);
    EXPECT_EQ(unnamed.accountNamespace(), u"v1.com.velmora.macapp"_s);

    const SystemKeychain &shared = SystemKeychain::shared();
    EXPECT_EQ(shared.bundleIdentifier(), KeychainNaming::applicationIdentifier());
    EXPECT_EQ(shared.accountNamespace(), u"v1.com.brindove.app"_s);
    EXPECT_FALSE(shared.usesEphemeralTestStorage());
    EXPECT_TRUE(shared.isSystemKeychain());
    EXPECT_EQ(&shared, &SystemKeychain::shared()) << "one per process";
}

TEST(KeychainReadResult, kindsCarryOnlyTheirOwnPayload)
{
    // The length is passed because the constructor would otherwise stop at the zero byte and
    // produce empty data, which the inequality below tells apart from this one-byte value.
    const auto found = KeychainReadResult::makeFound(QByteArray("\x00", 1));
    EXPECT_TRUE(found.isFound());
    EXPECT_EQ(found.data.size(), 1);
    EXPECT_NE(found, KeychainReadResult::makeFound(QByteArray()));
    EXPECT_TRUE(KeychainReadResult::makeNotFound().isNotFound());
    const auto failed = KeychainReadResult::makeFailed(KeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(failed.isFailed());
    EXPECT_EQ(failed.status, -25308);
    // Two failures with different status codes are unequal, so comparing results also checks the
    // reason.
    EXPECT_NE(failed, KeychainReadResult::makeFailed(KeychainStatus::notAvailable));
}

TEST(InMemoryKeychainStore, storesReadsListsSortedAndDeletes)
{
    InMemoryKeychainStore store;
    KeychainStore &keychain = store;
    EXPECT_FALSE(keychain.isSystemKeychain());
    EXPECT_EQ(keychain.read(u"k"_s), KeychainReadResult::makeNotFound());
    EXPECT_EQ(keychain.accounts(u"mcp.token."_s), QStringList()) << "nothing stored: empty, not absent";

    EXPECT_TRUE(keychain.set(QByteArray("\x00\xff", 2), u"k"_s));
    EXPECT_EQ(keychain.read(u"k"_s), KeychainReadResult::makeFound(QByteArray("\x00\xff", 2)));
    // Stored as b, then a, so the sorted list expected below cannot come from insertion order.
    EXPECT_TRUE(keychain.set("b", u"mcp.token.b"_s));
    EXPECT_TRUE(keychain.set("a", u"mcp.token.a"_s));
    EXPECT_TRUE(keychain.set("g", u"google.grant.v1"_s));
    EXPECT_EQ(keychain.accounts(u"mcp.token."_s), (QStringList { u"mcp.token.a"_s, u"mcp.token.b"_s }));

    const InMemoryKeychainStore copy = store;
    EXPECT_EQ(copy.read(u"google.grant.v1"_s), KeychainReadResult::makeFound("g")) << "copies share rows";

    EXPECT_TRUE(keychain.remove(u"k"_s));
    EXPECT_TRUE(keychain.remove(u"k"_s)) << "a missing row counts as gone";
    EXPECT_EQ(store.row(u"k"_s), std::nullopt);
    // Counts the four successful sets (k, mcp.token.b, mcp.token.a, google.grant.v1); the two
    // removes add nothing.
    EXPECT_EQ(store.writeCount(), 4);
}

TEST(InMemoryKeychainStore, injectedFailuresChangeNothing)
{
    InMemoryKeychainStore store;
    store.set("kept", u"row"_s);
    store.set("other", u"other"_s);

    // With a key given, the failure applies to that key and operation alone, and the status is
    // what read reports. set and remove only return false.
    store.failOperation(InMemoryKeychainStore::Operation::read, u"row"_s, KeychainStatus::interactionNotAllowed);
    store.failOperation(InMemoryKeychainStore::Operation::set, u"row"_s);
    store.failOperation(InMemoryKeychainStore::Operation::remove, u"row"_s);
    EXPECT_EQ(store.read(u"row"_s), KeychainReadResult::makeFailed(KeychainStatus::interactionNotAllowed));
    EXPECT_FALSE(store.set("replaced", u"row"_s));
    EXPECT_FALSE(store.remove(u"row"_s));
    EXPECT_EQ(store.read(u"other"_s), KeychainReadResult::makeFound("other")) << "only that key fails";
    // row() looks past the injected read failure, so it can show that the refused set and remove
    // left the data as it was.
    EXPECT_EQ(store.row(u"row"_s), QByteArray("kept"));

    // Without a key the failure covers the whole operation: reading "other", which worked a moment
    // ago, now fails too.
    store.failOperation(InMemoryKeychainStore::Operation::accounts);
    store.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::notAvailable);
    EXPECT_EQ(store.accounts(QString()), std::nullopt);
    EXPECT_EQ(store.read(u"other"_s), KeychainReadResult::makeFailed(KeychainStatus::notAvailable));

    store.clearFailures();
    EXPECT_EQ(store.read(u"row"_s), KeychainReadResult::makeFound("kept"));
    EXPECT_EQ(store.accounts(QString()), (QStringList { u"other"_s, u"row"_s }));
}

TEST(InMemoryKeychainStore, concurrentWritersNeverLoseARow)
{
    InMemoryKeychainStore store;
    std::vector<std::thread> writers;
    // Thread number and index make every key distinct, so 4 threads times 200 writes must leave
    // 800 rows; a lower count means a write was lost.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i)
                store.set(QByteArray::number(i), u"t%1.k%2"_s.arg(t).arg(i));
        });
    }
    for (auto &writer : writers)
        writer.join();
    EXPECT_EQ(store.rows().size(), 800);
    EXPECT_EQ(store.accounts(u"t3."_s)->size(), 200);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Tests how an OAuth token is encoded, named and kept as a keychain row, first against an
 * in-memory store and in the last test against the real keyring. A storage works either directly,
 * where loads and saves go to the row at once, or deferred, where it answers from memory and
 * queues its writes on a persistence lane. The fixture owns the rows, the lane and the list of
 * reported accounts, and the tests compare what a storage says with what the rows hold. Deferred
 * writes have to be waited for, through the storage or by draining the lane, before the rows are
 * checked.
 */
#include "MCP/MCPKeychainTokenStorage.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/RealKeyringTest.h"

#include <gtest/gtest.h>

#include <future>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = MCPStoredTokenReadResult::Kind;
using Operation = InMemoryKeychainStore::Operation;

// The name every fixture storage must compute from its arguments: namespace "local", generation 12
// as g12, revision 3 as p3, then the server ID. Change it together with storage(), or the row
// checks look at the wrong row.
const QString row = u"mcp.token.v3.local.g12.p3.notion"_s;

// The scopes are already sorted and unique, the form decode returns, so a decoded token can equal
// this one. The fraction .25 is exact in binary and survives the trip through text.
MCPOAuthToken token(const QString &value, std::optional<QString> refresh = std::nullopt)
{
    MCPOAuthToken made;
    made.value = value;
    made.tokenType = u"Bearer"_s;
    made.expiresAt = 789'000'000.25;
    made.scopes = { u"read"_s, u"write"_s };
    made.authorizationServer = QUrl(u"https://auth.example/"_s);
    made.refreshToken = std::move(refresh);
    made.clientID = u"client-1"_s;
    return made;
}

// Holds the lane until released, so a test sees what is queued before it runs.
class HeldLane
{
public:
    // Posts a task that blocks on the future, so whatever is posted next stays queued behind it.
    // share() makes the captured future copyable, and with it the closure.
    explicit HeldLane(MCPTokenPersistenceLane &lane)
    {
        lane.queue().post([future = m_release.get_future().share()] { future.wait(); });
    }
    // Releasing here frees the lane even when a test leaves the scope early; otherwise the blocked
    // task would never end.
    ~HeldLane() { release(); }
    void release()
    {
        // A promise throws when it is set twice, so the flag lets a test release early and the
        // destructor call this again.
        if (!m_released)
            m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

class TokenStorageTest : public testing::Test
{
protected:
    // The arguments match `row`. The callback captures the fixture, so a storage must not outlive
    // the test that made it.
    std::shared_ptr<MCPKeychainTokenStorage> storage(bool deferred, std::optional<QByteArray> initial = std::nullopt)
    {
        return std::make_shared<MCPKeychainTokenStorage>(u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3,
            store, std::move(initial), deferred, lane, [this](const QString &account) { reported.append(account); });
    }
    // Posts a marker behind the queued work and waits for it, which relies on the lane running
    // tasks in order. Calling it while a HeldLane is still in scope would wait forever.
    void drain()
    {
        std::promise<void> done;
        lane->queue().post([&done] { done.set_value(); });
        done.get_future().wait();
    }

    InMemoryKeychainStore rows;
    // Made from a copy of `rows`, and the two share their contents: a row or failure set through
    // `rows` is met by the storage, and its writes show up in `rows`.
    std::shared_ptr<InMemoryKeychainStore> store = std::make_shared<InMemoryKeychainStore>(rows);
    std::shared_ptr<MCPTokenPersistenceLane> lane = std::make_shared<MCPTokenPersistenceLane>();
    QStringList reported;
};

} // namespace

TEST(MCPOAuthTokenRecord, roundTripsItsStoredFormAndRefusesOtherShapes)
{
    const MCPOAuthToken original = token(u"access"_s, u"refresh"_s);
    const std::optional<QByteArray> bytes = original.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(MCPOAuthToken::decode(*bytes), original);
    // Checks the stored text itself, since a round trip alone would not notice the number being
    // written in another form.
    EXPECT_TRUE(bytes->contains(R"("expiresAt":789000000.25)"));
    // Scopes b, a, b come back as a, b; the unknown key is ignored and absent optional fields stay
    // empty.
    const std::optional<MCPOAuthToken> minimal
        = MCPOAuthToken::decode(R"({"value":"v","tokenType":"Bearer","scopes":["b","a","b"],"extra":1})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->scopes, (QStringList { u"a"_s, u"b"_s }));
    EXPECT_FALSE(minimal->expiresAt || minimal->refreshToken || minimal->clientID || minimal->authorizationServer);
    // An optional field may be absent, but one that is present with the wrong type or a relative
    // URL refuses the whole record, as do missing required fields, a non-object and empty bytes.
    for (const QByteArray &refused :
        { QByteArray(R"({"tokenType":"Bearer","scopes":[]})"), QByteArray(R"({"value":"v","tokenType":"Bearer"})"),
            QByteArray(R"({"value":"v","tokenType":"Bearer","scopes":"a"})"),
            QByteArray(R"({"value":"v","tokenType":"Bearer","scopes":[],"expiresAt":"soon"})"),
            QByteArray(R"({"value":"v","tokenType":"Bearer","scopes":[],"authorizationServer":"/relative"})"),
            QByteArray("[]"), QByteArray("") })
        EXPECT_FALSE(MCPOAuthToken::decode(refused)) << refused.constData();
}

TEST(MCPKeychainTokenStorageNames, nameRowsByNamespaceAndGenerations)
{
    EXPECT_EQ(MCPKeychainTokenStorage::accountKey(u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3), row);
    // The server ID comes last, so its own dots do not disturb the parts before it. The revision
    // is the largest 64-bit value, which would print as -1 if it were ever treated as signed.
    EXPECT_EQ(MCPKeychainTokenStorage::accountKey(
                  u"a.b"_s, MCPTokenAccountScope::account(u"abc"_s), 0, 18446744073709551615u),
        u"mcp.token.v3."_s + *MCPTokenAccountScope::account(u"abc"_s).storageNamespace()
            + u".g0.p18446744073709551615.a.b"_s);
    EXPECT_FALSE(MCPKeychainTokenStorage::accountKey(u"notion"_s, MCPTokenAccountScope::unavailable(), 1, 1));
    // The closing dot is part of the prefix: without it, generation 12 would also match rows of
    // g120.
    EXPECT_EQ(MCPKeychainTokenStorage::accountPrefix(u"local"_s, 12), u"mcp.token.v3.local.g12."_s);

    // Only the shape counts here: an empty server ID or an empty namespace still passes.
    for (const char *current :
        { "mcp.token.v3.local.g12.p3.notion", "mcp.token.v3.local.g12.p3.", "mcp.token.v3..g1.p2.x.y" })
        EXPECT_TRUE(MCPKeychainTokenStorage::isCurrentGenerationAccount(QString::fromLatin1(current))) << current;
    // Refused in turn for the v2 version, a generation without its g, a g without digits, no
    // version at all, and no dot after the p part.
    for (const char *old : { "mcp.token.v2.local.g12.p3.notion", "mcp.token.v3.local.12.p3.notion",
             "mcp.token.v3.local.g.p3.notion", "mcp.token.local.g12.p3.notion", "mcp.token.v3.local.g12.p3" })
        EXPECT_FALSE(MCPKeychainTokenStorage::isCurrentGenerationAccount(QString::fromLatin1(old))) << old;
}

TEST_F(TokenStorageTest, directModeReadsAndWritesTheRowEveryTime)
{
    auto direct = storage(false);
    EXPECT_FALSE(direct->load());
    direct->save(token(u"one"_s, u"r1"_s));
    EXPECT_EQ(MCPOAuthToken::decode(*rows.row(row)), token(u"one"_s, u"r1"_s));
    rows.set(*token(u"other"_s).encoded(), row); // another writer: load reads the row again
    EXPECT_EQ(direct->load()->value, u"other"_s);
    rows.set("not a token", row);
    EXPECT_FALSE(direct->load());
    // A direct storage takes no data read ahead, even when it decodes.
    EXPECT_FALSE(direct->installPreflightTokenDataIfUnmodified(token(u"x"_s).encoded()));

    // A refresh that brings no refresh token keeps the one the row had.
    rows.set(*token(u"old"_s, u"keep-me"_s).encoded(), row);
    // The old refresh token is carried over between these two notes only. The save of "later",
    // after the end, also brings none and leaves the row without one.
    direct->noteNonInteractiveRefreshWillBegin();
    direct->save(token(u"refreshed"_s));
    EXPECT_EQ(direct->load()->refreshToken, u"keep-me"_s);
    direct->noteNonInteractiveRefreshDidEnd();
    direct->save(token(u"later"_s));
    EXPECT_FALSE(direct->load()->refreshToken);

    direct->clear();
    EXPECT_FALSE(rows.row(row));
    EXPECT_TRUE(direct->waitForSafePreparedCredential());

    // A failed write makes the wait return false but is not reported; the callback is for rows
    // that could not be deleted.
    rows.failOperation(Operation::set);
    direct->save(token(u"unsaved"_s));
    EXPECT_FALSE(direct->waitForSafePreparedCredential());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(TokenStorageTest, deferredWritesRunOnTheLaneAndAStaleOneNeverLands)
{
    // The row does not exist yet, so "initial" can only come from the bytes handed to the
    // constructor.
    auto deferred = storage(true, token(u"initial"_s).encoded());
    EXPECT_EQ(deferred->load()->value, u"initial"_s);
    EXPECT_TRUE(deferred->waitForSafePreparedCredential());
    {
        // With the lane held, the save and the clear are both still queued when the checks run, so
        // load has to answer from memory.
        HeldLane held(*lane);
        deferred->save(token(u"saved"_s));
        EXPECT_FALSE(rows.row(row)); // nothing on the caller's thread
        EXPECT_EQ(deferred->load()->value, u"saved"_s);
        deferred->clear();
        EXPECT_FALSE(deferred->load());
        // The save and clear above count as changes, so data read earlier may no longer replace
        // them.
        EXPECT_FALSE(deferred->installPreflightTokenDataIfUnmodified(token(u"late"_s).encoded()));
    }
    drain();
    EXPECT_FALSE(rows.row(row));
    EXPECT_EQ(rows.writeCount(), 0); // the superseded write never ran

    deferred->save(token(u"kept"_s));
    // The wait covers the queued write, so the row can be read next without drain().
    EXPECT_TRUE(deferred->waitForSafePreparedCredential());
    EXPECT_EQ(MCPOAuthToken::decode(*rows.row(row))->value, u"kept"_s);

    // A write that fails leaves the token unsafe to use.
    rows.failOperation(Operation::set);
    deferred->save(token(u"unsaved"_s));
    EXPECT_FALSE(deferred->waitForSafePreparedCredential());
    rows.clearFailures();

    // A storage released before its write runs writes nothing.
    const int writes = rows.writeCount();
    {
        HeldLane held(*lane);
        auto released = storage(true);
        released->save(token(u"orphan"_s));
        // The last reference goes while the lane is still held, so the write is certain to be
        // pending at that moment.
        released.reset();
    }
    drain();
    EXPECT_EQ(rows.writeCount(), writes);
}

TEST_F(TokenStorageTest, preflightDataIsInstalledOnlyIntoAnUntouchedDeferredStorage)
{
    auto fresh = storage(true);
    // Refused data does not count as a change, so the next install still works. Neither does an
    // install: nullopt may then replace the token with nothing. The save is what closes the door.
    EXPECT_FALSE(fresh->installPreflightTokenDataIfUnmodified(QByteArray("garbage")));
    EXPECT_TRUE(fresh->installPreflightTokenDataIfUnmodified(token(u"read-ahead"_s).encoded()));
    EXPECT_EQ(fresh->load()->value, u"read-ahead"_s);
    EXPECT_TRUE(fresh->installPreflightTokenDataIfUnmodified(std::nullopt));
    EXPECT_FALSE(fresh->load());
    fresh->save(token(u"mine"_s));
    EXPECT_FALSE(fresh->installPreflightTokenDataIfUnmodified(token(u"read-ahead"_s).encoded()));
    EXPECT_EQ(fresh->load()->value, u"mine"_s);
}

TEST_F(TokenStorageTest, aFailedDeleteRetiresTheStorageAndIsReportedOnce)
{
    // Both modes must end alike. The failures of the previous pass are cleared first, and the row
    // is set again.
    for (const bool deferred : { false, true }) {
        reported.clear();
        rows.clearFailures();
        rows.set(*token(u"stuck"_s).encoded(), row);
        auto failing = storage(deferred, token(u"stuck"_s).encoded());
        rows.failOperation(Operation::remove);
        failing->clear();
        // clear() and retire() both meet the failing delete, yet the account must appear once in
        // the list.
        failing->retire(false);
        EXPECT_FALSE(failing->waitForSafePreparedCredential());
        EXPECT_EQ(reported, QStringList { row }) << deferred;
        // The row still holds "stuck", but a retired storage neither returns it nor lets a later
        // save overwrite it.
        EXPECT_FALSE(failing->load());
        failing->save(token(u"ignored"_s));
        drain();
        EXPECT_EQ(MCPOAuthToken::decode(*rows.row(row))->value, u"stuck"_s);

        // Declared handled by the caller: not reported.
        reported.clear();
        auto handled = storage(deferred);
        handled->retire(true);
        // Passing true silences the report, but the credential still does not count as ready.
        EXPECT_FALSE(handled->waitForSafePreparedCredential());
        EXPECT_TRUE(reported.isEmpty()) << deferred;
    }

    // Without a namespace nothing is named, read or written.
    auto nowhere = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::unavailable(), 1, 1, store, std::nullopt, false);
    nowhere->save(token(u"x"_s));
    nowhere->clear();
    nowhere->retire(false);
    EXPECT_FALSE(nowhere->load());
    EXPECT_TRUE(rows.rows().isEmpty() || !rows.rows().contains(u"mcp.token.v3..g1.p1.notion"_s));
}

TEST_F(TokenStorageTest, theManagersSideReadsAheadAndClearsRetiredRows)
{
    // Varies the generation alone, so read(12) looks at `row` and read(13) at its neighbour.
    const auto read = [&](quint64 generation) {
        return MCPKeychainTokenStorage::readToken(
            u"notion"_s, MCPTokenAccountScope::signedOutLocal(), generation, 3, *store);
    };
    EXPECT_EQ(read(12).kind, Kind::notFound);
    rows.set(*token(u"t"_s).encoded(), row);
    EXPECT_EQ(read(12), (MCPStoredTokenReadResult { Kind::token, *token(u"t"_s).encoded() }));
    rows.set("{}", u"mcp.token.v3.local.g13.p3.notion"_s);
    EXPECT_EQ(read(13).kind, Kind::corrupt);
    EXPECT_EQ(MCPKeychainTokenStorage::readToken(u"notion"_s, MCPTokenAccountScope::unavailable(), 1, 1, *store).kind,
        Kind::unavailable);
    // A store that cannot be read gives unavailable and not notFound, so a caller can tell it from
    // a missing token.
    rows.failOperation(Operation::read);
    EXPECT_EQ(read(12).kind, Kind::unavailable);
    rows.clearFailures();

    rows.set("x", u"mcp.token.v3.local.g12.p4.linear"_s);
    rows.set("x", u"mcp.token.v3.local.g120.p1.linear"_s);
    rows.set("x", u"mcp.token.v2.local.notion"_s);
    rows.set("x", u"mcp.token.legacy"_s);
    // Fails the delete of this one row, to show that clearing goes on to the others and still
    // returns false.
    rows.failOperation(Operation::remove, row);
    EXPECT_FALSE(MCPKeychainTokenStorage::clearGeneration({ u"local"_s, 12 }, *store));
    EXPECT_TRUE(rows.row(row));
    EXPECT_FALSE(rows.row(u"mcp.token.v3.local.g12.p4.linear"_s)); // went on after the failure
    EXPECT_TRUE(rows.row(u"mcp.token.v3.local.g120.p1.linear"_s));
    rows.clearFailures();
    // Removes the v2 and unversioned rows and leaves those of the current form, whatever their
    // generation.
    EXPECT_TRUE(MCPKeychainTokenStorage::clearPreGenerationTokens(*store));
    EXPECT_FALSE(rows.row(u"mcp.token.v2.local.notion"_s));
    EXPECT_FALSE(rows.row(u"mcp.token.legacy"_s));
    EXPECT_TRUE(rows.row(row));
    // When the accounts cannot be listed, both clears must return false instead of taking it for
    // an empty keychain.
    rows.failOperation(Operation::accounts);
    EXPECT_FALSE(MCPKeychainTokenStorage::clearGeneration({ u"local"_s, 12 }, *store));
    EXPECT_FALSE(MCPKeychainTokenStorage::clearPreGenerationTokens(*store));
}

class TokenStorageOnTheRealKeyring : public RealKeyringTest
{
protected:
    // The test locks the default collection, which would disturb another test using the same
    // keyring at that time.
    bool exclusiveLock() const override { return true; }
};

TEST_F(TokenStorageOnTheRealKeyring, aSavedTokenLoadsInTheNextLaunchAndALockedKeyringDeletesNothing)
{
    auto lane = std::make_shared<MCPTokenPersistenceLane>();
    auto first = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3, keychain, std::nullopt, true, lane);
    first->save(token(u"durable"_s, u"r"_s));
    // The write is still on the lane until this returns; reopening earlier could miss the row.
    ASSERT_TRUE(first->waitForSafePreparedCredential());

    const std::shared_ptr<SystemKeychain> later = reopened();
    const MCPStoredTokenReadResult ahead
        = MCPKeychainTokenStorage::readToken(u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3, *later);
    ASSERT_EQ(ahead.kind, Kind::token);
    auto second = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3, later, ahead.data, true);
    EXPECT_EQ(second->load(), token(u"durable"_s, u"r"_s));

    // Without the password the collection could not be unlocked again, so the test skips before
    // locking it.
    const std::optional<QByteArray> password = keyringPassword();
    if (!password)
        GTEST_SKIP() << "the keyring password is not given";
    ASSERT_TRUE(bus.lockDefaultCollection());
    EXPECT_EQ(
        MCPKeychainTokenStorage::readToken(u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3, *later).kind,
        Kind::unavailable);
    auto direct = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 12, 3, later, std::nullopt, false);
    EXPECT_FALSE(direct->load());
    ASSERT_TRUE(bus.unlockDefaultCollection(*password));
    EXPECT_EQ(rowsOf(row).size(), 1); // the locked read deleted nothing
    // The same storage finds the token after the unlock, because direct mode reads the row anew
    // and does not remember the failed load.
    EXPECT_EQ(direct->load(), token(u"durable"_s, u"r"_s));
}

} // namespace VELMORA_UNITY_ID

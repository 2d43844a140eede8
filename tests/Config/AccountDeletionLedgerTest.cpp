/*
 * Checks the account deletion ledger: a keychain row of JSON that records, per owner, an account
 * deletion attempt in progress. Helpers build valid records and ledgers, and the tests then bend
 * one detail at a time, in the data or in the store, and check what the ledger functions answer.
 * The rule running through the tests is that doubt reads as unavailable, never as "nothing
 * pending", and that a refused change leaves the stored row as it was. Writes go through
 * writeLedgerUnlocked with ledgerLock() held by the test, while the load, clear, migrate and reset
 * calls outside such blocks run without the test holding it. The last test repeats the main path
 * against a real keyring.
 */
#include "Config/AccountDeletionLedger.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/RealKeyringTest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AccountDeletion;
using namespace Qt::StringLiterals;

namespace {

// A well-formed proof is 64 lower-case hexadecimal characters, so a repeated 'a' passes the format
// check without being a real digest.
const QString proofA = QString(64, u'a');
const QString proofB = QString(64, u'b');

// Gives a distinct but valid key per number by writing it as eight hexadecimal digits: 1 becomes
// 00000001-abcd-4abc-8abc-abcdefabcdef and 99 starts with 00000063. The fixed part keeps the 4 at
// index 14 and the 8 at index 19 that validation looks for.
QString keyNumbered(int n)
{
    return u"%1-abcd-4abc-8abc-abcdefabcdef"_s.arg(n, 8, 16, QChar(u'0'));
}

// Builds a record that is valid for its phase, so that a test can break exactly one rule
// afterwards. Records in one ledger need different n, because n sets the idempotency key and a
// shared key makes the ledger invalid.
PersistedRecord record(const QString &owner, int n = 1, Phase phase = Phase::prepared)
{
    PersistedRecord r;
    r.ownerID = owner;
    r.idempotencyKey = keyNumbered(n);
    // The cleanup phase has its own shape: a token starting with "cleanup:" and no session proof.
    // The other phases built here carry a bearer token and a proof.
    if (phase == Phase::localCleanupPending) {
        r.replayToken = u"cleanup:0e6f3c1e-3e0a-4d51-9b5c-7c2d0b9e4f11"_s;
    } else {
        r.replayToken = u"bearer-%1"_s.arg(n);
        r.sessionProof = proofA;
    }
    r.phase = phase;
    return r;
}

// Files each record under the digest of its own owner ID, so key and content agree. Two records
// with the same owner would collapse into one, the later replacing the earlier.
Ledger ledgerOf(const QList<PersistedRecord> &records)
{
    Ledger ledger;
    for (const PersistedRecord &r : records)
        ledger.recordsByOwnerDigest.insert(ownerDigest(r.ownerID), r);
    return ledger;
}

// A store over the in-memory one that can also contradict itself: hide the row from its listing,
// claim it missing, store other bytes than it was given, or fail reads once something was written.
class ScriptedStore final : public KeychainStore
{
public:
    // Public so that a test can seed a row directly, bypassing the switches below and leaving
    // m_wrote false.
    InMemoryKeychainStore rows;
    bool hideFromListing = false;
    // Makes reads report a missing row while the listing still names it.
    bool readsAsMissing = false;
    bool storesOtherBytes = false;
    // Takes effect after the first successful change, so the read that precedes a write still
    // works and just the read-back fails.
    bool failReadsAfterWrite = false;
    int reads = 0;

    KeychainReadResult read(const QString &key) const override
    {
        ++const_cast<ScriptedStore *>(this)->reads;
        // Checked before readsAsMissing, so a failure wins when both switches are on.
        if (failReadsAfterWrite && m_wrote)
            return KeychainReadResult::makeFailed(KeychainStatus::interactionNotAllowed);
        if (readsAsMissing)
            return KeychainReadResult::makeNotFound();
        return rows.read(key);
    }
    bool set(const QByteArray &data, const QString &key) override
    {
        // Swapping "bearer" for "BEARER" keeps the JSON well formed and the record valid, so the
        // difference shows up only when the read-back is compared with what was meant to be
        // written. The copy is needed because replace() edits in place and data is const.
        const bool stored = rows.set(storesOtherBytes ? QByteArray(data).replace("bearer", "BEARER") : data, key);
        // Sticky: a later failed write does not reset it, and a first write that fails does not
        // set it.
        m_wrote = m_wrote || stored;
        return stored;
    }
    bool remove(const QString &key) override
    {
        const bool removed = rows.remove(key);
        m_wrote = m_wrote || removed;
        return removed;
    }
    std::optional<QStringList> accounts(const QString &prefix) const override
    {
        // An empty list is a successful answer, unlike nullopt, so the store claims with
        // confidence that there are no rows.
        if (hideFromListing)
            return QStringList();
        return rows.accounts(prefix);
    }

private:
    // True once a set or remove has succeeded through this wrapper.
    bool m_wrote = false;
};

// Asserts that the entry points agree when the ledger cannot be relied on: load, pending check and
// listing report unavailable, and a migration is refused. If one of them answered "none" instead,
// a caller could take a recorded deletion for no deletion at all.
void expectUnavailable(KeychainStore &store, const QString &owner)
{
    const StateLoad state = loadState(owner, store);
    EXPECT_EQ(state.kind, StateLoad::unavailable);
    EXPECT_EQ(state.message, u"Account deletion recovery is unavailable. No deletion request was sent."_s);
    EXPECT_EQ(hasPendingAttempt(owner, store).kind, PendingCheck::unavailable);
    EXPECT_TRUE(allRecords(store).isUnavailable());
    EXPECT_FALSE(migrateOwner(owner, u"account:successor"_s, store));
}

} // namespace

TEST(AccountDeletionLedger, keysProofsAndDigestsHaveTheirExactForms)
{
    // The digest is the lower-case hexadecimal SHA-256 of the owner ID's text. The leading space
    // in the next check changes it, which shows that no trimming happens first.
    EXPECT_EQ(ownerDigest(u"account:u1"_s),
        QString::fromLatin1(QCryptographicHash::hash("account:u1", QCryptographicHash::Sha256).toHex()));
    EXPECT_NE(ownerDigest(u" account:u1"_s), ownerDigest(u"account:u1"_s)) << "digested exactly as passed";
    EXPECT_TRUE(validIdempotencyKey(u"0e6f3c1e-3e0a-4d51-9b5c-7c2d0b9e4f11"_s));
    // Each string breaks one rule: upper case, version digit 3 instead of 4, variant digit c, a
    // hyphen moved to the end with the length still 36, one character short, and a non-ASCII last
    // letter.
    for (const QString &bad : { u"0E6F3C1E-3E0A-4D51-9B5C-7C2D0B9E4F11"_s, u"0e6f3c1e-3e0a-3d51-9b5c-7c2d0b9e4f11"_s,
             u"0e6f3c1e-3e0a-4d51-cb5c-7c2d0b9e4f11"_s, u"0e6f3c1e3e0a-4d51-9b5c-7c2d0b9e4f11-"_s,
             u"0e6f3c1e-3e0a-4d51-9b5c-7c2d0b9e4f1"_s, u"0e6f3c1e-3e0a-4d51-9b5c-7c2d0b9e4f1é"_s })
        EXPECT_FALSE(validIdempotencyKey(bad)) << bad.toStdString();
    EXPECT_TRUE(validSessionProof(proofA));
    EXPECT_FALSE(validSessionProof(QString(63, u'a')));
    EXPECT_FALSE(validSessionProof(QString(64, u'A')));
    EXPECT_FALSE(validSessionProof(std::nullopt));
}

TEST(AccountDeletionLedger, noRowReadsAsNothingRecorded)
{
    InMemoryKeychainStore store;
    // The row's name shares the "account.deletion." start with ledger rows but is not one, so it
    // must neither count as a ledger nor make the state unavailable.
    store.set("unrelated", u"account.deletion.other"_s);
    EXPECT_EQ(loadState(u"account:u1"_s, store).kind, StateLoad::none);
    EXPECT_EQ(hasPendingAttempt(u"account:u1"_s, store).kind, PendingCheck::none);
    // Asserted rather than expected, because the next line dereferences records.
    ASSERT_FALSE(allRecords(store).isUnavailable());
    EXPECT_TRUE(allRecords(store).records->isEmpty());
    EXPECT_EQ(loadState(u"   "_s, store).kind, StateLoad::unavailable) << "a blank owner is never 'none'";
}

TEST(AccountDeletionLedger, recordsAreAnsweredByOwnerAndListedInOrder)
{
    InMemoryKeychainStore store;
    // Stands for a record that has already moved once: it belongs to account:stable but still
    // remembers the earlier owner ID, which the lookups below use.
    PersistedRecord moved = record(u"account:stable"_s, 2, Phase::ambiguous);
    moved.predecessorOwnerIDs = { u"account:email:a@b.c"_s };
    const Ledger ledger
        = ledgerOf({ record(u"account:zed"_s, 1), moved, record(u"account:cleanup"_s, 3, Phase::localCleanupPending) });
    {
        // writeLedgerUnlocked leaves locking to its caller. The braces release the lock before the
        // load functions run.
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), ledger, store));
    }
    // Stored compactly under its one row, and decoded without depending on key order.
    const QByteArray row = *store.row(rowKey());
    EXPECT_FALSE(row.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(row).object().value(u"schemaVersion"_s).toInt(), 3);
    EXPECT_EQ(Ledger::decode(row), ledger);

    const StateLoad own = loadState(u"account:zed"_s, store);
    EXPECT_EQ(own.kind, StateLoad::prepared);
    // The attempt handed back carries the owner, key, token and proof exactly as recorded.
    EXPECT_EQ(own.attempt, (PreparedAttempt { u"account:zed"_s, keyNumbered(1), u"bearer-1"_s, proofA }));
    EXPECT_EQ(loadState(u"account:stable"_s, store).kind, StateLoad::ambiguous);
    EXPECT_EQ(loadState(u"account:cleanup"_s, store).kind, StateLoad::localCleanupPending);
    // Asking with a former owner ID does not return the attempt itself but a pointer to the
    // present owner together with the phase. The pending check still says pending, so an old ID
    // cannot hide a running deletion.
    const StateLoad predecessor = loadState(u"account:email:a@b.c"_s, store);
    EXPECT_EQ(predecessor, StateLoad::makeMigrated(u"account:stable"_s, Phase::ambiguous));
    EXPECT_EQ(hasPendingAttempt(u"account:email:a@b.c"_s, store).kind, PendingCheck::pending);
    EXPECT_EQ(loadState(u"account:other"_s, store).kind, StateLoad::none);

    const RecordsLoad all = allRecords(store);
    ASSERT_FALSE(all.isUnavailable());
    QStringList owners;
    for (const RecordSnapshot &snapshot : *all.records)
        owners.append(snapshot.attempt.ownerID);
    // The records were passed in as zed, stable, cleanup; the listing comes back sorted by owner
    // ID. That is why the next line finds account:stable at index 1.
    EXPECT_EQ(owners, (QStringList { u"account:cleanup"_s, u"account:stable"_s, u"account:zed"_s }));
    EXPECT_EQ(all.records->at(1).predecessorOwnerIDs, moved.predecessorOwnerIDs);
}

TEST(AccountDeletionLedger, everyBrokenInvariantMakesTheWholeLedgerUnavailableAndUntouched)
{
    // Changes the first of two valid records before ledgerOf computes its digest. Even a changed
    // owner ID is therefore filed under its matching digest, and the intended rule is the one that
    // fails. The second record is needed for the cases that clash with another owner or key.
    const auto one = [](std::function<void(PersistedRecord &)> change) {
        PersistedRecord r = record(u"account:u1"_s);
        change(r);
        return ledgerOf({ r, record(u"account:u2"_s, 2) }).encoded();
    };
    // Edits the encoded JSON instead of the struct, to produce rows that PersistedRecord cannot
    // express: an unknown phase name, a missing field or a number where text belongs.
    const auto raw = [](std::function<void(QJsonObject &)> change) {
        QJsonObject root = QJsonDocument::fromJson(ledgerOf({ record(u"account:u1"_s) }).encoded()).object();
        QJsonObject records = root.value(u"recordsByOwnerDigest"_s).toObject();
        QJsonObject r = records.value(ownerDigest(u"account:u1"_s)).toObject();
        change(r);
        records.insert(ownerDigest(u"account:u1"_s), r);
        root.insert(u"recordsByOwnerDigest"_s, records);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    };
    // One more than the limit of 64. The keys run from 0 to 64 without repeats, so the count is
    // the sole fault.
    QList<PersistedRecord> many;
    for (int i = 0; i < 65; ++i)
        many.append(record(u"account:u%1"_s.arg(i), i));
    Ledger schema2 = ledgerOf({ record(u"account:u1"_s) });
    schema2.schemaVersion = 2;
    Ledger upperDigest;
    // The record is valid; just the map key is wrong, being the right digest in upper case.
    upperDigest.recordsByOwnerDigest.insert(ownerDigest(u"account:u1"_s).toUpper(), record(u"account:u1"_s));
    // One more than the 16 predecessors allowed. The two-digit padding (old00 to old16) keeps the
    // list in sorted order; without it old10 would sort before old2 and the case would also break
    // the order rule.
    QStringList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(u"account:old%1"_s.arg(i, 2, 10, QChar(u'0')));

    // Pairs a name for the failure trace with the bytes of a row that breaks a rule. One bad
    // record is enough to reject the whole ledger, including the valid record of account:u2 beside
    // it.
    const std::vector<std::pair<const char *, QByteArray>> cases {
        { "schema version 2", schema2.encoded() },
        { "65 records", ledgerOf(many).encoded() },
        { "digest in upper case", upperDigest.encoded() },
        { "blank owner", one([](PersistedRecord &r) { r.ownerID = u"  "_s; }) },
        { "empty replay token", one([](PersistedRecord &r) { r.replayToken.clear(); }) },
        { "prepared without proof", one([](PersistedRecord &r) { r.sessionProof.reset(); }) },
        { "ambiguous 63-char proof", one([](PersistedRecord &r) {
             r.phase = Phase::ambiguous;
             r.sessionProof = QString(63, u'a');
         }) },
        { "reauthorization upper proof", one([](PersistedRecord &r) {
             r.phase = Phase::reauthorizationRequired;
             r.sessionProof = QString(64, u'A');
         }) },
        { "cleanup with proof", one([](PersistedRecord &r) {
             // The proof set by record() stays in place while the token gets its proper prefix, so
             // the leftover proof is what makes this invalid.
             r.phase = Phase::localCleanupPending;
             r.replayToken = u"cleanup:x"_s;
         }) },
        { "cleanup token without prefix", one([](PersistedRecord &r) {
             // The reverse of the case before: the proof is gone, but the token is still
             // "bearer-1" and lacks the "cleanup:" prefix.
             r.phase = Phase::localCleanupPending;
             r.sessionProof.reset();
         }) },
        { "shared idempotency key", one([](PersistedRecord &r) { r.idempotencyKey = keyNumbered(2); }) },
        { "upper-case key", one([](PersistedRecord &r) { r.idempotencyKey = r.idempotencyKey.toUpper(); }) },
        { "version digit 3", one([](PersistedRecord &r) { r.idempotencyKey[14] = u'3'; }) },
        { "variant digit c", one([](PersistedRecord &r) { r.idempotencyKey[19] = u'c'; }) },
        { "owner is another's predecessor",
            one([](PersistedRecord &r) { r.predecessorOwnerIDs = { u"account:u2"_s }; }) },
        { "predecessors out of order", one([](PersistedRecord &r) {
             r.predecessorOwnerIDs = { u"account:b"_s, u"account:a"_s };
         }) },
        { "predecessor repeated", one([](PersistedRecord &r) {
             // Sorted but not strictly ascending, so an order check that accepted equal neighbours
             // would let it through.
             r.predecessorOwnerIDs = { u"account:a"_s, u"account:a"_s };
         }) },
        { "predecessor blank", one([](PersistedRecord &r) { r.predecessorOwnerIDs = { u" "_s }; }) },
        { "predecessor is its own owner",
            one([](PersistedRecord &r) { r.predecessorOwnerIDs = { u"account:u1"_s }; }) },
        { "17 predecessors", one([&](PersistedRecord &r) { r.predecessorOwnerIDs = seventeen; }) },
        { "unknown phase", raw([](QJsonObject &r) { r.insert(u"phase"_s, u"deleted"_s); }) },
        { "missing predecessor list", raw([](QJsonObject &r) { r.remove(u"predecessorOwnerIDs"_s); }) },
        { "owner id of another type", raw([](QJsonObject &r) { r.insert(u"ownerID"_s, 7); }) },
        { "not JSON", "{\"schemaVersion\":3," },
        { "records not an object", "{\"schemaVersion\":3,\"recordsByOwnerDigest\":[]}" },
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        InMemoryKeychainStore store;
        store.set(bytes, rowKey());
        // Taken after the seeding write, so any later difference comes from the calls under test.
        const int writes = store.writeCount();
        expectUnavailable(store, u"account:u1"_s);
        // This attempt matches the undamaged form of the record, so the refusals below come from
        // the unreadable ledger and not from a mismatch in the request.
        const PreparedAttempt attempt = attemptOf(record(u"account:u1"_s));
        EXPECT_FALSE(clear(attempt, Phase::prepared, true, store));
        EXPECT_FALSE(exactPhase(attempt, true, store));
        EXPECT_EQ(store.writeCount(), writes);
        EXPECT_EQ(store.row(rowKey()), bytes) << "an unreadable row stays as it was";
        // Damaged means the row could be read but its content is invalid, which is the state a
        // reset can act on. A store that cannot be read gives unavailable instead, as the next
        // test shows.
        EXPECT_EQ(inspectDamage(store).kind, DamageInspection::damaged);
    }
}

TEST(AccountDeletionLedger, aFailingOrContradictoryStoreIsUnavailableNotEmpty)
{
    const QByteArray valid = ledgerOf({ record(u"account:u1"_s) }).encoded();
    {
        SCOPED_TRACE("another ledger version beside the row");
        InMemoryKeychainStore store;
        store.set(valid, rowKey());
        // The current row is valid on its own; the mere presence of a row for another version
        // makes the state ambiguous and so unavailable.
        store.set(valid, u"account.deletion.ledger.v1"_s);
        expectUnavailable(store, u"account:u1"_s);
    }
    {
        SCOPED_TRACE("the listing fails");
        InMemoryKeychainStore store;
        store.failOperation(InMemoryKeychainStore::Operation::accounts);
        expectUnavailable(store, u"account:u1"_s);
        EXPECT_EQ(inspectDamage(store).kind, DamageInspection::unavailable);
    }
    {
        SCOPED_TRACE("the read fails (a locked keyring)");
        InMemoryKeychainStore store;
        store.set(valid, rowKey());
        // The listing still works here and names the row, so this failure comes from the read
        // alone.
        store.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::interactionNotAllowed);
        expectUnavailable(store, u"account:u1"_s);
        EXPECT_EQ(inspectDamage(store).kind, DamageInspection::unavailable) << "nothing to reset: wait for the keyring";
    }
    {
        SCOPED_TRACE("listed but not found");
        // Listing and reading disagree in this case and the next. Neither answer may win, since
        // trusting the "missing" one would report no deletion for an owner who has one.
        ScriptedStore store;
        store.rows.set(valid, rowKey());
        store.readsAsMissing = true;
        expectUnavailable(store, u"account:u1"_s);
    }
    {
        SCOPED_TRACE("found but not listed");
        ScriptedStore store;
        store.rows.set(valid, rowKey());
        store.hideFromListing = true;
        expectUnavailable(store, u"account:u1"_s);
    }
}

TEST(AccountDeletionLedger, writesAreComparedSwappedAndReadBack)
{
    const Ledger first = ledgerOf({ record(u"account:u1"_s) });
    const Ledger second = ledgerOf({ record(u"account:u1"_s), record(u"account:u2"_s, 2) });
    // Held for the whole test, which calls nothing but writeLedgerUnlocked on the stores.
    std::lock_guard lock(ledgerLock());
    {
        SCOPED_TRACE("the row changed since it was read");
        InMemoryKeychainStore store;
        store.set(first.encoded(), rowKey());
        // The first ledger argument is what the caller believes is stored. It says empty while the
        // row holds a record, so the write is refused and that record survives.
        EXPECT_FALSE(writeLedgerUnlocked(Ledger::empty(), second, store));
        EXPECT_EQ(store.row(rowKey()), first.encoded());
    }
    {
        SCOPED_TRACE("the update breaks an invariant");
        InMemoryKeychainStore store;
        Ledger broken = first;
        // Leaves a prepared record without a proof. The check happens before anything is stored,
        // hence no row afterwards.
        broken.recordsByOwnerDigest.first().sessionProof.reset();
        EXPECT_FALSE(writeLedgerUnlocked(Ledger::empty(), broken, store));
        EXPECT_FALSE(store.row(rowKey()));
    }
    {
        SCOPED_TRACE("the write fails");
        InMemoryKeychainStore store;
        store.failOperation(InMemoryKeychainStore::Operation::set);
        EXPECT_FALSE(writeLedgerUnlocked(Ledger::empty(), first, store));
        EXPECT_FALSE(store.row(rowKey()));
    }
    {
        SCOPED_TRACE("the delete of the last record fails");
        InMemoryKeychainStore store;
        store.set(first.encoded(), rowKey());
        store.failOperation(InMemoryKeychainStore::Operation::remove);
        // Writing an empty ledger removes the row rather than storing an empty one, so a failed
        // removal has to surface as a failed write.
        EXPECT_FALSE(writeLedgerUnlocked(first, Ledger::empty(), store));
    }
    {
        SCOPED_TRACE("the read-back fails");
        ScriptedStore store;
        store.failReadsAfterWrite = true;
        // The bytes did reach the store, yet the result is false: success is claimed only for a
        // write that could be confirmed by reading it again.
        EXPECT_FALSE(writeLedgerUnlocked(Ledger::empty(), first, store));
    }
    {
        SCOPED_TRACE("the read-back differs");
        ScriptedStore store;
        store.storesOtherBytes = true;
        EXPECT_FALSE(writeLedgerUnlocked(Ledger::empty(), first, store));
    }
    {
        SCOPED_TRACE("a record of 64 owners refuses the 65th");
        InMemoryKeychainStore store;
        Ledger full;
        for (int i = 0; i < 64; ++i)
            full.recordsByOwnerDigest.insert(ownerDigest(u"account:u%1"_s.arg(i)), record(u"account:u%1"_s.arg(i), i));
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), full, store));
        Ledger over = full;
        // Number 99 is not among the keys 0 to 63 in use, so the refusal is due to the count and
        // not to a shared key.
        over.recordsByOwnerDigest.insert(ownerDigest(u"account:new"_s), record(u"account:new"_s, 99));
        EXPECT_FALSE(writeLedgerUnlocked(full, over, store));
        EXPECT_EQ(Ledger::decode(*store.row(rowKey())), full);
    }
}

TEST(AccountDeletionLedger, clearAndExactPhaseFollowTheRecordedAttempt)
{
    InMemoryKeychainStore store;
    PersistedRecord cleanup = record(u"account:stable"_s, 1, Phase::localCleanupPending);
    cleanup.predecessorOwnerIDs = { u"account:email:a@b.c"_s };
    {
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), ledgerOf({ cleanup, record(u"account:u2"_s, 2) }), store));
    }
    // The same key and token as the record, but under the former owner ID. The bool passed to
    // exactPhase decides whether a predecessor may stand in for the owner: true finds the record,
    // false does not.
    PreparedAttempt viaPredecessor = attemptOf(cleanup);
    viaPredecessor.ownerID = u"account:email:a@b.c"_s;
    EXPECT_EQ(exactPhase(viaPredecessor, true, store), Phase::localCleanupPending);
    EXPECT_FALSE(exactPhase(viaPredecessor, false, store));
    PreparedAttempt otherBearer = attemptOf(record(u"account:u2"_s, 2));
    // Owner and key match the record, but the token does not. An attempt has to agree in its token
    // as well to count as the recorded one.
    otherBearer.replayToken = u"bearer-other"_s;
    EXPECT_FALSE(exactPhase(otherBearer, false, store));

    // A caller acting on an outdated phase must not erase the record, so the phase has to match
    // too; the next line confirms it is still there.
    EXPECT_FALSE(clear(attemptOf(record(u"account:u2"_s, 2)), Phase::ambiguous, false, store)) << "wrong phase";
    EXPECT_EQ(loadState(u"account:u2"_s, store).kind, StateLoad::prepared);
    EXPECT_TRUE(clear(attemptOf(record(u"account:u2"_s, 2)), Phase::prepared, false, store));
    // After account:u2 was cleared above, this is the last record, so clearing it deletes the row
    // itself.
    EXPECT_TRUE(clear(viaPredecessor, Phase::localCleanupPending, true, store));
    EXPECT_FALSE(store.row(rowKey())) << "the last record takes the row with it";
    EXPECT_EQ(loadState(u"account:stable"_s, store).kind, StateLoad::none);
}

TEST(AccountDeletionLedger, migrateOwnerMovesTheAttemptAndNeverMerges)
{
    InMemoryKeychainStore untouchable;
    // A listing that fails would turn any lookup into a refusal, so the success for equal IDs
    // shows that the store was not consulted.
    untouchable.failOperation(InMemoryKeychainStore::Operation::accounts);
    EXPECT_TRUE(migrateOwner(u"account:x"_s, u"account:x"_s, untouchable)) << "equal ids read nothing";
    EXPECT_FALSE(migrateOwner(u" "_s, u"account:x"_s, untouchable));

    InMemoryKeychainStore store;
    EXPECT_TRUE(migrateOwner(u"account:nobody"_s, u"account:y"_s, store)) << "nothing to move";
    {
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(),
            ledgerOf({ record(u"account:x"_s, 1, Phase::ambiguous), record(u"account:taken"_s, 2) }), store));
    }
    // Moves the record to account:y with its key and phase intact and leaves account:x behind as a
    // predecessor. Repeating the same move therefore succeeds as already done, while sending
    // account:x to a third owner is refused.
    EXPECT_TRUE(migrateOwner(u"account:x"_s, u"account:y"_s, store));
    EXPECT_EQ(loadState(u"account:x"_s, store), StateLoad::makeMigrated(u"account:y"_s, Phase::ambiguous));
    const StateLoad moved = loadState(u"account:y"_s, store);
    ASSERT_EQ(moved.kind, StateLoad::ambiguous);
    EXPECT_EQ(moved.attempt->ownerID, u"account:y"_s);
    EXPECT_EQ(moved.attempt->idempotencyKey, keyNumbered(1));
    EXPECT_TRUE(migrateOwner(u"account:x"_s, u"account:y"_s, store)) << "already moved there";
    EXPECT_FALSE(migrateOwner(u"account:x"_s, u"account:z"_s, store)) << "moved elsewhere";

    // Compared byte for byte after the refused merge, so even a harmless rewrite of the row would
    // be noticed.
    const QByteArray before = *store.row(rowKey());
    EXPECT_FALSE(migrateOwner(u"account:y"_s, u"account:taken"_s, store)) << "records are never merged";
    EXPECT_EQ(store.row(rowKey()), before);

    // Each move adds one predecessor; the 17th is refused and the record stays where it was.
    QString current = u"account:y"_s;
    // account:y already has account:x as predecessor, so 15 further moves bring the list to 16: x,
    // y and step00 to step13. The owner is then step14, and one more move would exceed the limit.
    for (int i = 0; i < 15; ++i) {
        const QString next = u"account:step%1"_s.arg(i, 2, 10, QChar(u'0'));
        ASSERT_TRUE(migrateOwner(current, next, store)) << i;
        current = next;
    }
    ASSERT_EQ(loadState(current, store).kind, StateLoad::ambiguous);
    // Copied into a local list, since the result of allRecords() is a temporary and iterators into
    // it would not outlive the statement.
    const QList<RecordSnapshot> all = *allRecords(store).records;
    const auto last
        = std::find_if(all.cbegin(), all.cend(), [&](const RecordSnapshot &r) { return r.attempt.ownerID == current; });
    ASSERT_NE(last, all.cend());
    EXPECT_EQ(last->predecessorOwnerIDs.size(), 16);
    EXPECT_FALSE(migrateOwner(current, u"account:one-too-many"_s, store));
    EXPECT_EQ(loadState(current, store).kind, StateLoad::ambiguous);
}

// Each thread moves a different owner, so no two requests conflict in meaning. They still rewrite
// the same row, and a lost update would show as a failed move or a missing new owner.
TEST(AccountDeletionLedger, theLockSerialisesConcurrentChanges)
{
    InMemoryKeychainStore store;
    QList<PersistedRecord> records;
    for (int i = 0; i < 16; ++i)
        records.append(record(u"account:old%1"_s.arg(i), i));
    {
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), ledgerOf(records), store));
    }
    // Without the lock the compare-and-swap would refuse most of these as racing writes.
    std::vector<std::thread> threads;
    // Uses int and not bool: vector<bool> packs several elements into one byte, so threads writing
    // neighbouring results would race.
    std::vector<int> moved(16, 0);
    for (int i = 0; i < 16; ++i) {
        // The index is captured by value because the loop changes i while the threads run.
        threads.emplace_back(
            [&, i] { moved[size_t(i)] = migrateOwner(u"account:old%1"_s.arg(i), u"account:new%1"_s.arg(i), store); });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(std::count(moved.begin(), moved.end(), 1), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(loadState(u"account:new%1"_s.arg(i), store).kind, StateLoad::prepared) << i;
}

TEST(AccountDeletionLedger, aDamagedRowIsResetOnlyAsConfirmed)
{
    InMemoryKeychainStore store;
    // Well-formed JSON with the right version, but the entry "x" is neither a digest nor a record.
    store.set("{\"schemaVersion\":3,\"recordsByOwnerDigest\":{\"x\":1}}", rowKey());
    store.set("older", u"account.deletion.ledger.v1"_s);
    EXPECT_EQ(hasPendingAttempt(u"account:u1"_s, store).kind, PendingCheck::unavailable);

    const DamageInspection inspection = inspectDamage(store);
    ASSERT_EQ(inspection.kind, DamageInspection::damaged);
    // The inspection names both rows, the other version's as well as the current one, because a
    // reset has to remove them together.
    EXPECT_EQ(inspection.damage->rowKeys, (QStringList { u"account.deletion.ledger.v1"_s, rowKey() }));
    // The row keys are right and only the second field differs, which is enough to refuse.
    EXPECT_FALSE(resetDamagedLedger(LedgerDamage { inspection.damage->rowKeys, "0000" }, store))
        << "only the damage the user confirmed";

    // The row changed after the user saw it: the confirmation no longer holds.
    store.set("{}", rowKey());
    // The new content is just as damaged and the row keys are the same, so the confirmation is
    // tied to the content and not merely to the rows.
    EXPECT_FALSE(resetDamagedLedger(*inspection.damage, store));
    EXPECT_EQ(store.row(rowKey()), "{}");

    const DamageInspection fresh = inspectDamage(store);
    store.failOperation(InMemoryKeychainStore::Operation::remove, u"account.deletion.ledger.v1"_s);
    EXPECT_FALSE(resetDamagedLedger(*fresh.damage, store)) << "a delete that fails is no reset";
    store.clearFailures();
    // Inspects again instead of reusing the earlier result, so the test does not depend on whether
    // the failed reset had already removed one of the rows.
    ASSERT_TRUE(resetDamagedLedger(*inspectDamage(store).damage, store));
    EXPECT_TRUE(store.rows().isEmpty());
    EXPECT_EQ(hasPendingAttempt(u"account:u1"_s, store).kind, PendingCheck::none);
    // A store without ledger rows counts as readable, so there is nothing left to reset.
    EXPECT_EQ(inspectDamage(store).kind, DamageInspection::readable);

    // A readable ledger is never reset, whatever is passed.
    {
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), ledgerOf({ record(u"account:u1"_s) }), store));
    }
    EXPECT_FALSE(resetDamagedLedger(*fresh.damage, store));
    EXPECT_EQ(loadState(u"account:u1"_s, store).kind, StateLoad::prepared);
}

// Empty on purpose: it gives the keyring tests a suite name of their own, while keychain,
// reopened() and rowsOf() come from the base class.
class AccountDeletionLedgerKeyring : public velmora::test::RealKeyringTest
{
};

TEST_F(AccountDeletionLedgerKeyring, theLedgerLivesInOneRowOfTheRealKeyring)
{
    PersistedRecord ambiguous = record(u"account:u1"_s, 1, Phase::ambiguous);
    {
        std::lock_guard lock(ledgerLock());
        ASSERT_TRUE(writeLedgerUnlocked(Ledger::empty(), ledgerOf({ ambiguous }), *keychain));
    }
    EXPECT_EQ(rowsOf(rowKey()).size(), 1);
    // Asks the store returned by reopened() instead of the one that wrote the row.
    EXPECT_EQ(loadState(u"account:u1"_s, *reopened()).kind, StateLoad::ambiguous);
    ASSERT_TRUE(migrateOwner(u"account:u1"_s, u"account:u1-stable"_s, *keychain));
    EXPECT_EQ(hasPendingAttempt(u"account:u1"_s, *reopened()).kind, PendingCheck::pending);

    // A row of another ledger version makes the real ledger unavailable until the user resets it.
    ASSERT_TRUE(keychain->set("{}", u"account.deletion.ledger.v9"_s));
    EXPECT_EQ(hasPendingAttempt(u"account:u1-stable"_s, *keychain).kind, PendingCheck::unavailable);
    const DamageInspection inspection = inspectDamage(*reopened());
    ASSERT_EQ(inspection.kind, DamageInspection::damaged);
    // The reset also removes the current row, valid as it was, so the ambiguous attempt is
    // forgotten and the owner reads as having none.
    ASSERT_TRUE(resetDamagedLedger(*inspection.damage, *keychain));
    EXPECT_TRUE(rowsOf(rowKey()).isEmpty());
    EXPECT_TRUE(rowsOf(u"account.deletion.ledger.v9"_s).isEmpty());
    EXPECT_EQ(hasPendingAttempt(u"account:u1-stable"_s, *reopened()).kind, PendingCheck::none);
}

} // namespace VELMORA_UNITY_ID

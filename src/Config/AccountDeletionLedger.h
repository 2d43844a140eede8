#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace velmora {

class Executor;
class KeychainStore;

// The durable memory of account deletions: one record per account owner in the keychain row
// "account.deletion.ledger.v2", holding the attempt's idempotency key, the bearer it is sent with,
// its session proof and its phase, so that a deletion survives a crash, a lost answer and a change
// of identity without ever being sent under a second key. The ledger fails closed: a row that
// cannot be listed, read, decoded or validated makes every read unavailable and every change
// false, and nothing repairs it on its own (only resetDamagedLedger(), after the user confirmed).
//
// Every operation is synchronous and takes `ledgerLock()` for its whole read-modify-write cycle;
// none throws. With the system keyring each one blocks on D-Bus: asynchronous callers run them on
// `ledgerExecutor()`. The lock is never held while a deletion request is in flight.
//
// The replay token and the session proof are credentials: never logged or shown.
namespace AccountDeletion {

// "Account deletion recovery is unavailable. No deletion request was sent."
QString unavailableMessage();

// prepared, ambiguous, reauthorizationRequired, localCleanupPending: the case names are the
// stored texts.
struct Phase
{
    enum Value { prepared, ambiguous, reauthorizationRequired, localCleanupPending };
    Value value;
    constexpr Phase(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<Phase> fromRawValue(const QString &raw);
    static QList<Phase> allCases();
    friend bool operator==(Phase, Phase) = default;
};

// An attempt as recorded; operations that act on it find its record by it (locate()).
struct PreparedAttempt
{
    QString ownerID;
    QString idempotencyKey;
    QString replayToken;
    std::optional<QString> sessionProof;

    friend bool operator==(const PreparedAttempt &, const PreparedAttempt &) = default;
};

struct RecordSnapshot
{
    PreparedAttempt attempt;
    Phase phase = Phase::prepared;
    QStringList predecessorOwnerIDs;

    friend bool operator==(const RecordSnapshot &, const RecordSnapshot &) = default;
};

// The deletion state of one owner.
struct StateLoad
{
    enum Kind { prepared, ambiguous, reauthorizationRequired, localCleanupPending, migrated, unavailable, none };
    Kind kind = none;
    std::optional<PreparedAttempt> attempt; // the owner's own record, in the four phase cases
    QString currentOwnerID; // migrated: the owner id of the record this id is a predecessor of
    std::optional<Phase> migratedPhase; // migrated: that record's phase
    QString message; // unavailable: for the user

    static StateLoad makeAttempt(Phase phase, PreparedAttempt attempt);
    static StateLoad makeMigrated(QString currentOwnerID, Phase phase);
    static StateLoad makeUnavailable(QString message);
    static StateLoad makeNone();
    friend bool operator==(const StateLoad &, const StateLoad &) = default;
};

// Every record, or unavailable with the message for the user.
struct RecordsLoad
{
    std::optional<QList<RecordSnapshot>> records;
    QString message;

    bool isUnavailable() const { return !records.has_value(); }
    friend bool operator==(const RecordsLoad &, const RecordsLoad &) = default;
};

struct PendingCheck
{
    enum Kind { none, pending, unavailable };
    Kind kind = none;
    QString message; // unavailable: for the user

    friend bool operator==(const PendingCheck &, const PendingCheck &) = default;
};

// What preparing an attempt, or replacing its rejected bearer, gives.
struct AttemptPreparation
{
    enum Kind { ready, reauthorizationRequired, localCleanupPending, failed };
    Kind kind = failed;
    std::optional<PreparedAttempt> attempt; // every case but failed
    QString message; // failed: for the user

    static AttemptPreparation make(Kind kind, PreparedAttempt attempt) { return { kind, std::move(attempt), {} }; }
    static AttemptPreparation makeFailed(QString message) { return { failed, std::nullopt, std::move(message) }; }
    friend bool operator==(const AttemptPreparation &, const AttemptPreparation &) = default;
};

// --- The stored form: only the deletion requests and the tests reach past the operations below.

// One record: {"ownerID", "predecessorOwnerIDs", "idempotencyKey", "replayToken", "sessionProof"
// (omitted when absent), "phase"}.
struct PersistedRecord
{
    QString ownerID;
    QStringList predecessorOwnerIDs; // ascending (UTF-8 byte order), no duplicates, at most 16
    QString idempotencyKey;
    QString replayToken;
    std::optional<QString> sessionProof;
    Phase phase = Phase::prepared;

    friend bool operator==(const PersistedRecord &, const PersistedRecord &) = default;
};

// {"schemaVersion": 3, "recordsByOwnerDigest": {digest: record}}.
struct Ledger
{
    qint64 schemaVersion = 3;
    QMap<QString, PersistedRecord> recordsByOwnerDigest;

    static Ledger empty() { return {}; }
    QByteArray encoded() const;
    // Absent for bytes that are not such a ledger (any schema version is read; validate() judges).
    static std::optional<Ledger> decode(const QByteArray &bytes);
    friend bool operator==(const Ledger &, const Ledger &) = default;
};

// The reply body of the deletion request: {"outcome"} (optional string).
struct ResponseEnvelope
{
    std::optional<QString> outcome;
    // Absent for a body that is not a JSON object or whose "outcome" is not a string.
    static std::optional<ResponseEnvelope> decode(const QByteArray &body);
};

// What reading the row gives. `damaged` tells a row that was read and refused (it stays so until
// the user resets it) from a keyring that could not be read now.
struct LedgerLoad
{
    std::optional<Ledger> ledger;
    bool damaged = false;

    bool isUnavailable() const { return !ledger.has_value(); }
};

struct LocatedRecord
{
    QString digest;
    PersistedRecord record;
    bool isPredecessor = false;
};

inline constexpr int maximumRecords = 64;
inline constexpr int maximumPredecessors = 16;

// "account.deletion.ledger.v2", and the prefix no other row may share with it.
QString rowKey();
QString rowPrefix();

// The one process-wide, non-reentrant lock of every public operation.
std::mutex &ledgerLock();
// The worker asynchronous callers run ledger operations on (never destroyed).
Executor &ledgerExecutor();

// Lowercase hexadecimal SHA-256 of the owner id's UTF-8 bytes, exactly as passed.
QString ownerDigest(const QString &ownerID);
// A lowercase canonical version-4 UUID: 36 bytes, "-" at 8, 13, 18 and 23, "4" at 14, one of
// "89ab" at 19, lowercase hex elsewhere.
bool validIdempotencyKey(const QString &key);
// 64 lowercase hexadecimal characters.
bool validSessionProof(const std::optional<QString> &proof);
// Whether every invariant of the stored form holds.
bool validate(const Ledger &ledger);
// The record of an owner id: its own, else the one that lists it as a predecessor.
std::optional<LocatedRecord> recordForIdentity(const QString &ownerID, const Ledger &ledger);
// The record an attempt was taken from: same key, replay token and proof, and the attempt's owner
// as its owner (or, when allowed, among its predecessors).
std::optional<LocatedRecord> locate(const PreparedAttempt &attempt, bool allowingPredecessor, const Ledger &ledger);
PreparedAttempt attemptOf(const PersistedRecord &record);
// Ascending UTF-8 byte order, duplicates removed.
QStringList sortedUnique(QStringList ids);

// Called with ledgerLock() held.
LedgerLoad loadLedgerUnlocked(KeychainStore &store);
// Compare-and-swap: the row must still hold `expected` and `updated` must validate; the row is
// then written (deleted when `updated` has no records) and read back. True only when it reads
// back as `updated`. Called with ledgerLock() held.
bool writeLedgerUnlocked(const Ledger &expected, const Ledger &updated, KeychainStore &store);

// --- Operations (each takes ledgerLock()).

StateLoad loadState(const QString &ownerID, KeychainStore &store);
PendingCheck hasPendingAttempt(const QString &ownerID, KeychainStore &store);
// Sorted by owner id (UTF-8 byte order).
RecordsLoad allRecords(KeychainStore &store);
// Removes the attempt's record when it is in `requiredPhase`; the row goes with the last record.
bool clear(const PreparedAttempt &attempt, Phase requiredPhase, bool allowingPredecessor, KeychainStore &store);
std::optional<Phase> exactPhase(const PreparedAttempt &attempt, bool allowingPredecessor, KeychainStore &store);
// Moves an owner's record to the account's stable owner id; true whenever the account may be
// treated under `to`, false when the deletion memory of `from` could not be carried over.
bool migrateOwner(const QString &from, const QString &to, KeychainStore &store);

// --- Recovering from a damaged row, only after the user confirmed.

// A ledger row that was read but cannot be trusted (undecodable, breaking an invariant, or a row of
// another ledger version beside it). `fingerprint` covers every such row's key and bytes, so a
// reset removes exactly what the user was shown and confirmed.
struct LedgerDamage
{
    QStringList rowKeys;
    QByteArray fingerprint;

    friend bool operator==(const LedgerDamage &, const LedgerDamage &) = default;
};

struct DamageInspection
{
    // readable: nothing to reset; unavailable: the keyring cannot be read now (a reset cannot
    // help; wait until access is restored); damaged: a reset can make recording possible again.
    enum Kind { readable, unavailable, damaged };
    Kind kind = unavailable;
    std::optional<LedgerDamage> damage; // damaged

    friend bool operator==(const DamageInspection &, const DamageInspection &) = default;
};

DamageInspection inspectDamage(KeychainStore &store);
// Deletes the damaged rows when they are still exactly the confirmed ones, forgetting every
// deletion they recorded; true only when no ledger row is left afterwards. A readable ledger, an
// unreadable keyring or rows that changed since the confirmation are refused (false, nothing
// deleted).
bool resetDamagedLedger(const LedgerDamage &confirmed, KeychainStore &store);

} // namespace AccountDeletion

} // namespace velmora

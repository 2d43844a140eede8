/*
 * Keeps account deletion attempts in one keychain row, a JSON ledger of records keyed by the
 * digest of their owner id. Loading lists the rows, reads, decodes and validates; storage failure
 * and damage both make the ledger unavailable, but only damage can be reset. Entry points such as
 * loadState, clear and migrateOwner take ledgerLock once and then use helpers that expect it to be
 * held. A change edits a copy of the loaded ledger and hands both to writeLedgerUnlocked, which
 * compares, validates, writes and reads back.
 */
#include "AccountDeletionLedger.h"

#include "Config/Log.h"
#include "Models/Coding/JsonCoding.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::AccountDeletion {

namespace {

// rawValue, fromRawValue and allCases all walk this table, so a new phase needs an entry here, and
// the order here is the order of allCases.
constexpr std::array<std::pair<Phase::Value, const char *>, 4> phaseNames { {
    { Phase::prepared, "prepared" },
    { Phase::ambiguous, "ambiguous" },
    { Phase::reauthorizationRequired, "reauthorizationRequired" },
    { Phase::localCleanupPending, "localCleanupPending" },
} };

const CodingOptions plainEncoder { DateStrategy::ReferenceSeconds };

// Upper case is refused, so a hex value has just one accepted spelling.
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// UTF-8 byte order differs from QString's own UTF-16 order beyond the basic plane: U+1F600 sorts
// after U+FF01 here but before it as a QString. Stored predecessor lists are checked against this
// order, so changing it would make existing ledgers invalid.
bool utf8Less(const QString &a, const QString &b)
{
    return a.toUtf8() < b.toUtf8();
}

// A DecodingError from a field travels up to Ledger::decode, so one bad record makes the whole
// ledger undecodable rather than being skipped.
PersistedRecord decodeRecord(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    PersistedRecord record;
    record.ownerID = reader.string(u"ownerID"_s);
    record.predecessorOwnerIDs = reader.strings(u"predecessorOwnerIDs"_s);
    record.idempotencyKey = reader.string(u"idempotencyKey"_s);
    record.replayToken = reader.string(u"replayToken"_s);
    record.sessionProof = reader.optionalString(u"sessionProof"_s);
    record.phase = reader.enumeration<Phase>(u"phase"_s);
    return record;
}

// Field names must match those in decodeRecord, because each write of the row is read back and
// compared.
QJsonObject encodeRecord(const PersistedRecord &record)
{
    json::Writer writer(plainEncoder);
    writer.set(u"ownerID"_s, record.ownerID)
        .set(u"predecessorOwnerIDs"_s, record.predecessorOwnerIDs)
        .set(u"idempotencyKey"_s, record.idempotencyKey)
        .set(u"replayToken"_s, record.replayToken)
        .setOptional(u"sessionProof"_s, record.sessionProof)
        .setEnum(u"phase"_s, record.phase);
    return writer.object();
}

// Reports no ledger without the damaged flag, so inspectLocked answers unavailable and no reset is
// possible: a row that could not be read may still hold good records.
LedgerLoad storageFailure(const char *reason)
{
    qCWarning(Log::general, "event=account_deletion_ledger_unavailable reason=%s", reason);
    return {};
}

// Sets the damaged flag, the condition for inspectLocked to list the rows and for
// resetDamagedLedger to remove them.
LedgerLoad damagedRow(const char *reason)
{
    qCWarning(Log::general, "event=account_deletion_ledger_damaged reason=%s", reason);
    return { std::nullopt, true };
}

// The caller holds ledgerLock. A blank owner id is answered as unavailable, not as none, so it
// can't be taken for an owner with no deletion under way.
StateLoad loadStateLocked(const QString &ownerID, KeychainStore &store)
{
    if (text::isBlank(ownerID))
        return StateLoad::makeUnavailable(unavailableMessage());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return StateLoad::makeUnavailable(unavailableMessage());
    const std::optional<LocatedRecord> found = recordForIdentity(ownerID, *load.ledger);
    if (!found)
        return StateLoad::makeNone();
    // An id that was migrated away gets the current owner's id and phase, but not the attempt
    // itself.
    if (found->isPredecessor)
        return StateLoad::makeMigrated(found->record.ownerID, found->record.phase);
    return StateLoad::makeAttempt(found->record.phase, attemptOf(found->record));
}

// The damaged rows as listed and read now, or why there are none to reset.
DamageInspection inspectLocked(KeychainStore &store)
{
    // The caller holds ledgerLock, so other users of the lock can't change the rows between this
    // load and the hashing below.
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (!load.isUnavailable())
        return { DamageInspection::readable, std::nullopt };
    if (!load.damaged)
        return { DamageInspection::unavailable, std::nullopt };
    // The load result carries just a flag, so the keys are listed again; without them there is
    // nothing to confirm or remove.
    const std::optional<QStringList> keys = store.accounts(rowPrefix());
    if (!keys || keys->isEmpty())
        return { DamageInspection::unavailable, std::nullopt };
    LedgerDamage damage;
    damage.rowKeys = *keys;
    // A fixed order makes the fingerprint independent of the order in which the store lists its
    // rows.
    std::sort(damage.rowKeys.begin(), damage.rowKeys.end(), utf8Less);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &key : std::as_const(damage.rowKeys)) {
        const KeychainReadResult row = store.read(key);
        if (row.isFailed())
            return { DamageInspection::unavailable, std::nullopt };
        // Lengths first, so that no two different sets of rows hash alike.
        const QByteArray keyBytes = key.toUtf8();
        // Key "ab" holding "xyz" adds 2:ab and then 3:xyz. A listed row that is not found adds a
        // dash, which differs from the 0: of an empty row.
        const QByteArray named = QByteArray::number(keyBytes.size()) + ':' + keyBytes;
        const QByteArray value
            = row.isFound() ? QByteArray(QByteArray::number(row.data.size()) + ':' + row.data) : "-"_ba;
        hash.addData(named);
        hash.addData(value);
    }
    damage.fingerprint = hash.result().toHex();
    return { DamageInspection::damaged, std::move(damage) };
}

} // namespace

QString unavailableMessage()
{
    return u"Account deletion recovery is unavailable. No deletion request was sent."_s;
}

QString Phase::rawValue() const
{
    for (const auto &[phase, name] : phaseNames) {
        if (phase == value)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<Phase> Phase::fromRawValue(const QString &raw)
{
    for (const auto &[phase, name] : phaseNames) {
        if (raw == QLatin1StringView(name))
            return Phase(phase);
    }
    return std::nullopt;
}

QList<Phase> Phase::allCases()
{
    QList<Phase> cases;
    for (const auto &entry : phaseNames)
        cases.append(entry.first);
    return cases;
}

StateLoad StateLoad::makeAttempt(Phase phase, PreparedAttempt attempt)
{
    // Indexed by the numeric value of the phase, so the entries must stand in the order of the
    // Phase enumerators; a new phase needs an entry here too.
    static constexpr Kind kinds[] = { prepared, ambiguous, reauthorizationRequired, localCleanupPending };
    StateLoad load;
    load.kind = kinds[phase.value];
    load.attempt = std::move(attempt);
    return load;
}

StateLoad StateLoad::makeMigrated(QString currentOwnerID, Phase phase)
{
    StateLoad load;
    load.kind = migrated;
    load.currentOwnerID = std::move(currentOwnerID);
    load.migratedPhase = phase;
    return load;
}

StateLoad StateLoad::makeUnavailable(QString message)
{
    StateLoad load;
    load.kind = unavailable;
    load.message = std::move(message);
    return load;
}

StateLoad StateLoad::makeNone()
{
    // Relies on a default-built StateLoad being of kind none.
    return {};
}

QByteArray Ledger::encoded() const
{
    QJsonObject records;
    for (auto it = recordsByOwnerDigest.cbegin(); it != recordsByOwnerDigest.cend(); ++it)
        records.insert(it.key(), encodeRecord(it.value()));
    json::Writer writer(plainEncoder);
    writer.set(u"schemaVersion"_s, schemaVersion).set(u"recordsByOwnerDigest"_s, QJsonValue(records));
    return json::serialize(writer.object());
}

// Checks structure alone; the schema version, the digests and the rules between records are left
// to validate.
std::optional<Ledger> Ledger::decode(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parse(bytes), plainEncoder);
        Ledger ledger;
        ledger.schemaVersion = reader.integer(u"schemaVersion"_s);
        // Checked by hand because toObject turns a missing or mistyped value into an empty object,
        // and a damaged ledger would then read as one without records.
        const QJsonValue records = reader.object().value(u"recordsByOwnerDigest"_s);
        if (!records.isObject())
            return std::nullopt;
        const QJsonObject byDigest = records.toObject();
        for (auto it = byDigest.constBegin(); it != byDigest.constEnd(); ++it) {
            ledger.recordsByOwnerDigest.insert(
                it.key(), decodeRecord(it.value(), plainEncoder, u"recordsByOwnerDigest."_s + it.key()));
        }
        return ledger;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// A missing or null outcome is a valid envelope with no outcome, while an outcome of another type
// refuses the body: {} is accepted, {"outcome":7} is not.
std::optional<ResponseEnvelope> ResponseEnvelope::decode(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue outcome = document.object().value(u"outcome"_s);
    if (outcome.isUndefined() || outcome.isNull())
        return ResponseEnvelope {};
    if (!outcome.isString())
        return std::nullopt;
    return ResponseEnvelope { outcome.toString() };
}

// Must begin with rowPrefix, since loadLedgerUnlocked expects to find this key in the listing made
// with that prefix.
QString rowKey()
{
    return u"account.deletion.ledger.v2"_s;
}

// Shorter than the row key on purpose of the listing: other rows under the same prefix show up
// there and are treated as damage.
QString rowPrefix()
{
    return u"account.deletion.ledger."_s;
}

// Not recursive: code that holds it must use the Locked and Unlocked helpers, since calling
// loadState or clear would lock it a second time.
std::mutex &ledgerLock()
{
    static std::mutex lock;
    return lock;
}

Executor &ledgerExecutor()
{
    // Never destroyed, so a ledger step that starts during exit never meets a stopped worker.
    static SerialExecutor *const worker = new SerialExecutor(u"account-deletion-ledger"_s);
    return *worker;
}

// The id is hashed as it stands, with no trimming or case folding, so "A" and "a" are different
// owners. The result is 64 lower-case hex digits.
QString ownerDigest(const QString &ownerID)
{
    return QString::fromLatin1(QCryptographicHash::hash(ownerID.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Accepts a version 4 UUID in lower case, such as 123e4567-e89b-42d3-a456-426614174000: dashes at
// indexes 8, 13, 18 and 23, the version digit at 14 and the variant digit at 19. The same text in
// upper case fails.
bool validIdempotencyKey(const QString &key)
{
    const QByteArray bytes = key.toUtf8();
    if (bytes.size() != 36)
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (i == 14) {
            if (c != '4')
                return false;
        } else if (i == 19) {
            if (c != '8' && c != '9' && c != 'a' && c != 'b')
                return false;
        } else if (!isLowerHex(c)) {
            return false;
        }
    }
    return true;
}

bool validSessionProof(const std::optional<QString> &proof)
{
    if (!proof || proof->size() != 64)
        return false;
    // The range test must come before the narrowing to char: U+0161 would otherwise become 0x61
    // and pass as the letter a.
    return std::all_of(
        proof->cbegin(), proof->cend(), [](QChar c) { return c.unicode() < 128 && isLowerHex(char(c.unicode())); });
}

// Runs on each loaded ledger and again before each write, so a rule added here also turns stored
// ledgers that break it into damaged ones.
bool validate(const Ledger &ledger)
{
    if (ledger.schemaVersion != Ledger::empty().schemaVersion)
        return false;
    if (ledger.recordsByOwnerDigest.size() > maximumRecords)
        return false;
    // Owner ids and predecessor ids share one namespace across the whole ledger.
    QSet<QString> keysSeen;
    QSet<QString> idsSeen;
    for (auto it = ledger.recordsByOwnerDigest.cbegin(); it != ledger.recordsByOwnerDigest.cend(); ++it) {
        const PersistedRecord &record = it.value();
        // The map key must be the digest of the owner id inside the record; recordForIdentity
        // depends on this for its direct lookup.
        if (text::isBlank(record.ownerID) || it.key() != ownerDigest(record.ownerID))
            return false;
        if (record.replayToken.isEmpty())
            return false;
        // The two shapes exclude each other: a record in local cleanup has a token starting with
        // "cleanup:" and no session proof, while a record in another phase must have a valid
        // proof.
        if (record.phase == Phase::localCleanupPending) {
            if (!record.replayToken.startsWith(u"cleanup:"_s) || record.sessionProof)
                return false;
        } else if (!validSessionProof(record.sessionProof)) {
            return false;
        }
        // An idempotency key may appear once in the ledger, so no two records can stand for the
        // same request.
        if (!validIdempotencyKey(record.idempotencyKey) || keysSeen.contains(record.idempotencyKey))
            return false;
        keysSeen.insert(record.idempotencyKey);
        if (idsSeen.contains(record.ownerID))
            return false;
        idsSeen.insert(record.ownerID);
        // Comparing the list with its sorted, duplicate-free form checks both rules at once: b, a
        // fails for its order and a, a for the repeat.
        if (record.predecessorOwnerIDs.size() > maximumPredecessors
            || record.predecessorOwnerIDs != sortedUnique(record.predecessorOwnerIDs))
            return false;
        // Both owners and predecessors go into idsSeen, so a clash between two records is caught
        // whichever of them is visited first.
        for (const QString &predecessor : record.predecessorOwnerIDs) {
            if (text::isBlank(predecessor) || predecessor == record.ownerID || idsSeen.contains(predecessor))
                return false;
            idsSeen.insert(predecessor);
        }
    }
    return true;
}

// Looks for a record the id owns first and then for one that lists it as a predecessor. In a
// validated ledger an id occurs once, so the first match is the only one and the order of the map
// does not matter.
std::optional<LocatedRecord> recordForIdentity(const QString &ownerID, const Ledger &ledger)
{
    const QString digest = ownerDigest(ownerID);
    if (const auto own = ledger.recordsByOwnerDigest.constFind(digest);
        own != ledger.recordsByOwnerDigest.cend() && own->ownerID == ownerID)
        return LocatedRecord { digest, *own, false };
    for (auto it = ledger.recordsByOwnerDigest.cbegin(); it != ledger.recordsByOwnerDigest.cend(); ++it) {
        if (it->predecessorOwnerIDs.contains(ownerID))
            return LocatedRecord { it.key(), *it, true };
    }
    return std::nullopt;
}

// Finds a record by the attempt's key, token and proof together, not by digest, so an attempt
// taken before a migration can still be matched. That needs allowingPredecessor; without it the
// old owner id finds nothing.
std::optional<LocatedRecord> locate(const PreparedAttempt &attempt, bool allowingPredecessor, const Ledger &ledger)
{
    for (auto it = ledger.recordsByOwnerDigest.cbegin(); it != ledger.recordsByOwnerDigest.cend(); ++it) {
        const PersistedRecord &record = *it;
        if (record.idempotencyKey != attempt.idempotencyKey || record.replayToken != attempt.replayToken
            || record.sessionProof != attempt.sessionProof)
            continue;
        if (record.ownerID == attempt.ownerID)
            return LocatedRecord { it.key(), record, false };
        if (allowingPredecessor && record.predecessorOwnerIDs.contains(attempt.ownerID))
            return LocatedRecord { it.key(), record, true };
    }
    return std::nullopt;
}

PreparedAttempt attemptOf(const PersistedRecord &record)
{
    return { record.ownerID, record.idempotencyKey, record.replayToken, record.sessionProof };
}

QStringList sortedUnique(QStringList ids)
{
    // Sorting must come first, because std::unique drops only neighbouring repeats: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(ids.begin(), ids.end(), utf8Less);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The caller holds ledgerLock. Listing and reading are cross-checked, and an empty ledger is
// returned only when both agree that the row does not exist. Other doubts give no ledger at all,
// so that a later write can't replace records that were merely out of reach.
LedgerLoad loadLedgerUnlocked(KeychainStore &store)
{
    const std::optional<QStringList> keys = store.accounts(rowPrefix());
    if (!keys)
        return storageFailure("listing_failed");
    const bool listed = keys->contains(rowKey());
    // Tested before the ledger row is read, so a foreign row makes the ledger damaged even when
    // its own row is intact.
    if (std::any_of(keys->cbegin(), keys->cend(), [](const QString &key) { return key != rowKey(); }))
        return damagedRow("foreign_row");
    const KeychainReadResult row = store.read(rowKey());
    if (row.isFailed())
        return storageFailure("read_failed");
    // A row that is listed but not found is a storage failure, not a fresh start.
    if (row.isNotFound())
        return listed ? storageFailure("listing_contradicts_read") : LedgerLoad { Ledger::empty(), false };
    if (!listed)
        return storageFailure("listing_contradicts_read");
    std::optional<Ledger> ledger = Ledger::decode(row.data);
    if (!ledger)
        return damagedRow("undecodable");
    if (!validate(*ledger))
        return damagedRow("invalid");
    return { std::move(ledger), false };
}

// A compare-and-swap under ledgerLock: the row is loaded again and must still equal what the
// caller based its change on. False before the store call means nothing was written; false after
// it leaves the stored state uncertain, so the caller must load again before relying on it.
bool writeLedgerUnlocked(const Ledger &expected, const Ledger &updated, KeychainStore &store)
{
    const LedgerLoad current = loadLedgerUnlocked(store);
    if (current.isUnavailable() || *current.ledger != expected)
        return false;
    if (!validate(updated))
        return false;
    // A ledger without records is stored as no row, which loads as Ledger::empty() and so still
    // passes the comparison below.
    const bool written
        = updated.recordsByOwnerDigest.isEmpty() ? store.remove(rowKey()) : store.set(updated.encoded(), rowKey());
    if (!written) {
        qCWarning(Log::general, "event=account_deletion_ledger_write_failed");
        return false;
    }
    // A reported success is not enough: the row must load, validate and equal the intended ledger.
    const LedgerLoad readBack = loadLedgerUnlocked(store);
    if (readBack.isUnavailable() || *readBack.ledger != updated) {
        qCWarning(Log::general, "event=account_deletion_ledger_read_back_differs");
        return false;
    }
    return true;
}

StateLoad loadState(const QString &ownerID, KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    return loadStateLocked(ownerID, store);
}

PendingCheck hasPendingAttempt(const QString &ownerID, KeychainStore &store)
{
    StateLoad state;
    {
        // The lock covers just the load; the state is a copy, so the answer is worked out after
        // the lock is released.
        std::lock_guard lock(ledgerLock());
        state = loadStateLocked(ownerID, store);
    }
    switch (state.kind) {
    case StateLoad::unavailable:
        return { PendingCheck::unavailable, state.message };
    case StateLoad::none:
        return { PendingCheck::none, {} };
    // Covers the four phases and also migrated, so an old owner id still counts as having a
    // pending deletion.
    default:
        return { PendingCheck::pending, {} };
    }
}

RecordsLoad allRecords(KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return { std::nullopt, unavailableMessage() };
    QList<RecordSnapshot> records;
    for (const PersistedRecord &record : load.ledger->recordsByOwnerDigest)
        records.append({ attemptOf(record), record.phase, record.predecessorOwnerIDs });
    // The map is keyed by digest, so its order says nothing about owners; sorting by id gives
    // callers a stable list.
    std::sort(records.begin(), records.end(), [](const RecordSnapshot &a, const RecordSnapshot &b) {
        return utf8Less(a.attempt.ownerID, b.attempt.ownerID);
    });
    return { std::move(records), {} };
}

// The phase is checked under the same lock as the removal, so an attempt that has moved to another
// phase stays. A second call for the same attempt returns false, since no record matches any more.
// Removing the last record removes the row.
bool clear(const PreparedAttempt &attempt, Phase requiredPhase, bool allowingPredecessor, KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return false;
    const std::optional<LocatedRecord> found = locate(attempt, allowingPredecessor, *load.ledger);
    if (!found || found->record.phase != requiredPhase)
        return false;
    Ledger updated = *load.ledger;
    updated.recordsByOwnerDigest.remove(found->digest);
    return writeLedgerUnlocked(*load.ledger, updated, store);
}

// No value means either that the ledger is unavailable or that no record matches; the caller can't
// tell which from the result.
std::optional<Phase> exactPhase(const PreparedAttempt &attempt, bool allowingPredecessor, KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return std::nullopt;
    const std::optional<LocatedRecord> found = locate(attempt, allowingPredecessor, *load.ledger);
    return found ? std::optional<Phase>(found->record.phase) : std::nullopt;
}

// True means that no record is left under the old id that still has to move, which includes the
// case of no record at all, so a repeated call is harmless. False means the ledger is unavailable,
// another record is in the way or the write failed.
bool migrateOwner(const QString &from, const QString &to, KeychainStore &store)
{
    if (text::isBlank(from) || text::isBlank(to))
        return false;
    if (from == to)
        return true;
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return false;
    const std::optional<LocatedRecord> source = recordForIdentity(from, *load.ledger);
    if (!source)
        return true;
    // The id was moved earlier, so the target must be the present owner: after A to B and B to C,
    // asking for A to C is true and A to B is false.
    if (source->isPredecessor)
        return source->record.ownerID == to;
    if (const std::optional<LocatedRecord> target = recordForIdentity(to, *load.ledger)) {
        // Records are never merged: only the same attempt already moved counts as done.
        const PersistedRecord &moved = target->record;
        return !target->isPredecessor && moved.ownerID == to && moved.idempotencyKey == source->record.idempotencyKey
            && moved.replayToken == source->record.replayToken && moved.sessionProof == source->record.sessionProof;
    }
    // Key, token, proof and phase stay as they are; only the identity changes. An owner A with
    // predecessor Z moved to B becomes owner B with predecessors A, Z.
    PersistedRecord record = source->record;
    record.ownerID = to;
    QStringList predecessors = record.predecessorOwnerIDs;
    predecessors.append(from);
    predecessors.removeAll(to);
    record.predecessorOwnerIDs = sortedUnique(std::move(predecessors));
    Ledger updated = *load.ledger;
    // The old entry goes and the new one arrives in a single row write. The new map key is the
    // digest of the new owner, as validate requires; a predecessor list grown past the maximum is
    // refused there, before the store is touched.
    updated.recordsByOwnerDigest.remove(source->digest);
    updated.recordsByOwnerDigest.insert(ownerDigest(to), record);
    return writeLedgerUnlocked(*load.ledger, updated, store);
}

DamageInspection inspectDamage(KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    return inspectLocked(store);
}

// Removes rows only if an inspection made now, under the lock, equals the one that was confirmed,
// so rows that changed since then are kept and must be inspected again.
bool resetDamagedLedger(const LedgerDamage &confirmed, KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    const DamageInspection now = inspectLocked(store);
    if (now.kind != DamageInspection::damaged || *now.damage != confirmed)
        return false;
    // Rows go one by one with no rollback: when a removal fails, those before it are already gone
    // and the result is false.
    for (const QString &key : confirmed.rowKeys) {
        if (!store.remove(key)) {
            qCWarning(Log::general, "event=account_deletion_ledger_reset_failed");
            return false;
        }
    }
    // Lists again so that success means no row is left under the prefix, not just that each
    // removal reported success.
    const std::optional<QStringList> left = store.accounts(rowPrefix());
    if (!left || !left->isEmpty())
        return false;
    qCWarning(Log::general, "event=account_deletion_ledger_reset rows=%d", int(confirmed.rowKeys.size()));
    return true;
}

} // namespace velmora::AccountDeletion

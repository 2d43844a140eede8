/*
 * Keeps, in one JSON file, the session ids and purge operations that each owner's deletions still
 * involve. A change takes the storage lock, loads the whole ledger, alters it in memory, saves it
 * whole and, after a successful save, removes the older UserDefaults entries it took over. Owners
 * are keyed by a base64url form of their trimmed id; beside their states the ledger holds a set of
 * keys whose older entries are settled and a map of owners moved into another. A ledger that
 * exists but cannot be read stops reads and changes alike, until setAsideUnreadableLedger()
 * renames it and an empty one takes its place.
 */
#include "Persistence/MeetingDeletionOutbox.h"

#include "Config/Log.h"
#include "Models/Coding/JsonCoding.h"
#include "Persistence/PrivateFiles.h"
#include "Platform/Text/UnicodeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora::MeetingDeletionOutbox {

namespace {

// These names are the stored format. uuidSet() takes an absent key for an empty set, so a renamed
// key would make existing ledgers read as having nothing pending, without any error.
const QString pendingKey = u"pendingSessionIDs"_s;
const QString tombstonedKey = u"tombstonedSessionIDs"_s;
const QString pendingLocalKey = u"pendingLocalSessionIDs"_s;
const QString purgeKey = u"accountPurgeOperationIDs"_s;

const QString accountPrefix = u"account:"_s;
const QString deviceOwner = u"local-device"_s;

// A QSet has no fixed iteration order, so the texts are sorted to make equal states encode alike.
QJsonArray sortedUuids(const QSet<QUuid> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid &id : ids)
        texts.append(json::uuidString(id));
    texts.sort();
    return QJsonArray::fromStringList(texts);
}

// An absent key gives an empty set, but one element that is not a UUID throws. Through
// OwnerState::fromJson() that fails the whole ledger, which loadLedger() then reports as
// unreadable, rather than quietly losing a deletion. legacyIDs() does the opposite and skips bad
// elements.
QSet<QUuid> uuidSet(const json::Reader &reader, const QString &key)
{
    const auto ids = reader.optionalArray(key, [](const QJsonValue &value, const CodingOptions &, const QString &path) {
        const std::optional<QUuid> id = value.isString() ? json::parseUuid(value.toString()) : std::nullopt;
        if (!id)
            throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a UUID string"_s);
        return *id;
    });
    return ids ? QSet<QUuid>(ids->begin(), ids->end()) : QSet<QUuid>();
}

QString stringElement(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a string"_s);
    return value.toString();
}

QMap<QString, QString> stringMap(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    QMap<QString, QString> map;
    const QJsonObject object = reader.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), stringElement(it.value(), options, reader.pathOf(it.key())));
    return map;
}

void sortByCodePoint(QStringList &ids)
{
    // UTF-8 byte order is code point order; QString's own order is UTF-16's.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
}

void logWriteFailure(const QString &reason)
{
    qCCritical(Log::general, "meeting deletion ledger write failed: %s", qUtf8Printable(reason));
}

// An owner's state as updates and moves start from it: its entry, else nothing once its older
// entries are taken over, else those entries.
OwnerState currentState(const Ledger &ledger, const QString &ownerID, const QString &ownerKey, UserDefaults defaults)
{
    if (const auto it = ledger.owners.constFind(ownerKey); it != ledger.owners.constEnd())
        return *it;
    // Without this check, older entries left behind by an interrupted takeover would bring back
    // work that has since been completed and whose entry is gone.
    if (ledger.importedLegacyOwnerKeys.contains(ownerKey))
        return {};
    return legacyState(ownerID, defaults);
}

// An owner with nothing left gets no entry at all. Its key in importedLegacyOwnerKeys is then what
// tells "nothing left" from "never taken over", so callers insert that key along with the state.
void storeState(Ledger &ledger, const QString &ownerKey, const OwnerState &state)
{
    if (state.isEmpty())
        ledger.owners.remove(ownerKey);
    else
        ledger.owners.insert(ownerKey, state);
}

void unite(OwnerState &into, const OwnerState &from)
{
    into.pendingSessionIDs.unite(from.pendingSessionIDs);
    into.tombstonedSessionIDs.unite(from.tombstonedSessionIDs);
    into.pendingLocalSessionIDs.unite(from.pendingLocalSessionIDs);
    into.accountPurgeOperationIDs.unite(from.accountPurgeOperationIDs);
}

} // namespace

// MARK: Values

bool OwnerState::isEmpty() const
{
    return pendingSessionIDs.isEmpty() && tombstonedSessionIDs.isEmpty() && pendingLocalSessionIDs.isEmpty()
        && accountPurgeOperationIDs.isEmpty();
}

QJsonObject OwnerState::toJson() const
{
    return QJsonObject {
        { pendingKey, sortedUuids(pendingSessionIDs) },
        { tombstonedKey, sortedUuids(tombstonedSessionIDs) },
        { pendingLocalKey, sortedUuids(pendingLocalSessionIDs) },
        { purgeKey, sortedUuids(accountPurgeOperationIDs) },
    };
}

OwnerState OwnerState::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    OwnerState state;
    state.pendingSessionIDs = uuidSet(reader, pendingKey);
    state.tombstonedSessionIDs = uuidSet(reader, tombstonedKey);
    state.pendingLocalSessionIDs = uuidSet(reader, pendingLocalKey);
    state.accountPurgeOperationIDs = uuidSet(reader, purgeKey);
    return state;
}

QJsonObject Ledger::toJson() const
{
    QJsonObject ownerObjects;
    for (auto it = owners.begin(); it != owners.end(); ++it)
        ownerObjects.insert(it.key(), it->toJson());
    QStringList imported(importedLegacyOwnerKeys.begin(), importedLegacyOwnerKeys.end());
    imported.sort();
    QJsonObject object {
        { u"version"_s, version },
        { u"owners"_s, ownerObjects },
        { u"importedLegacyOwnerKeys"_s, QJsonArray::fromStringList(imported) },
    };
    // The key is written only when the map exists, so a ledger in which no owner ever moved reads
    // back with no map, not an empty one.
    if (ownerMigrationTargets) {
        QJsonObject targets;
        for (auto it = ownerMigrationTargets->begin(); it != ownerMigrationTargets->end(); ++it)
            targets.insert(it.key(), *it);
        object.insert(u"ownerMigrationTargets"_s, targets);
    }
    return object;
}

// Throws DecodingError on the first part that does not fit. The version is merely read here;
// loadLedger() compares it with the current one.
Ledger Ledger::fromJson(const QJsonValue &value)
{
    const CodingOptions options;
    const json::Reader reader(value, options);
    Ledger ledger;
    ledger.version = reader.integer(u"version"_s);
    ledger.owners
        = reader.value(u"owners"_s, [](const QJsonValue &owners, const CodingOptions &options, const QString &path) {
              const json::Reader ownersReader(owners, options, path);
              QMap<QString, OwnerState> states;
              const QJsonObject object = ownersReader.object();
              for (auto it = object.begin(); it != object.end(); ++it)
                  states.insert(it.key(), OwnerState::fromJson(it.value(), options, ownersReader.pathOf(it.key())));
              return states;
          });
    const QStringList imported = json::toList(reader.array(u"importedLegacyOwnerKeys"_s, stringElement));
    ledger.importedLegacyOwnerKeys = QSet<QString>(imported.begin(), imported.end());
    ledger.ownerMigrationTargets = reader.optionalValue(u"ownerMigrationTargets"_s, stringMap);
    return ledger;
}

QByteArray Ledger::encoded() const
{
    return json::serialize(toJson());
}

// MARK: Storage

QMutex &storageLock()
{
    // The mutex is not recursive and loadLedger() and saveLedger() do not take it themselves.
    // Callers hold it from the load to the end of the save, since two overlapping load-and-save
    // cycles would each write the whole file and the later would undo the earlier.
    static QMutex lock;
    return lock;
}

QString productionLedgerURL()
{
    QString supportFolder = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // XDG base directories must be absolute; a relative value is ignored.
    if (supportFolder.isEmpty() || !QDir::isAbsolutePath(supportFolder)) {
        // With XDG_DATA_HOME set to "data" and HOME to "/home/u", the relative value is dropped
        // and the folder becomes "/home/u/.local/share". If HOME is not absolute either, the
        // ledger goes under the temporary folder.
        const QString home = QFile::decodeName(qgetenv("HOME"));
        supportFolder = QDir::isAbsolutePath(home) ? home + u"/.local/share"_s : QDir::tempPath();
    }
    return supportFolder + u"/Velmora/MeetingDeletionOutbox/meeting-deletion-ledger-v2.json"_s;
}

namespace {

std::atomic<int> ledgerReads { 0 };

} // namespace

// Keeps two cases apart: no file means a fresh, empty ledger, while a file that fails to open,
// read or decode, or has another version, gives nullopt. Callers must stop on nullopt; saving a
// default ledger in its place would erase the recorded deletions.
LedgerRead loadLedger(UserDefaults)
{
    // Counted before the file is looked for, so a missing or unreadable ledger counts as a read
    // too. The order is relaxed because the number guards no other data.
    ledgerReads.fetch_add(1, std::memory_order_relaxed);
    const QString path = productionLedgerURL();
    if (!QFileInfo::exists(path))
        return Ledger {};
    std::optional<Ledger> ledger;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // readAll() returns the bytes it got even when reading breaks off, so the error state has
        // to be checked before they are parsed.
        if (file.error() == QFileDevice::NoError) {
            try {
                ledger = Ledger::fromJson(json::parse(bytes));
            } catch (const DecodingError &) { }
        }
    }
    if (!ledger || ledger->version != Ledger::currentVersion) {
        qCCritical(Log::general, "meeting deletion ledger is unreadable; sync is blocked fail-closed");
        return std::nullopt;
    }
    return ledger;
}

// Replaces the whole file, so the ledger passed in must come from a load made under the same hold
// of storageLock(). On false the caller must leave the older entries in place, as they may be the
// sole record of that work.
bool saveLedger(const Ledger &ledger, UserDefaults)
{
    const QString path = productionLedgerURL();
    const QByteArray bytes = ledger.encoded();
    if (bytes.isEmpty()) {
        logWriteFailure(u"The ledger could not be encoded."_s);
        return false;
    }
    // The private files' write: the file is synced before its rename and the folder after, so a
    // confirmed deletion survives a power cut.
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::makePrivateFolder(QFileInfo(path).absolutePath(), &failure)
        || !PrivateFiles::writeAtomically(path, bytes, &failure)) {
        logWriteFailure(failure.description);
        return false;
    }
    return true;
}

// MARK: Owner keys

std::optional<QString> qualifiedOwnerID(const std::optional<QString> &ownerID)
{
    // Accepts "local-device" or "account:" followed by at least one character, and returns the
    // trimmed form. " account:x " becomes "account:x", while "account:" alone gives none. Keys are
    // built from this form, so spellings that differ in surrounding white space share one entry.
    if (!ownerID)
        return std::nullopt;
    const QString trimmed = text::trimmed(*ownerID);
    if (trimmed == deviceOwner || (trimmed.startsWith(accountPrefix) && trimmed.size() > accountPrefix.size()))
        return trimmed;
    return std::nullopt;
}

std::optional<QString> encodedOwner(const std::optional<QString> &ownerID)
{
    // "local-device" becomes "bG9jYWwtZGV2aWNl". The result depends on the qualified owner alone,
    // so after a successful qualifiedOwnerID() the other functions dereference it without a check.
    const std::optional<QString> owner = qualifiedOwnerID(ownerID);
    if (!owner)
        return std::nullopt;
    return QString::fromLatin1(
        owner->toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Reverses encodedOwner() for keys read from the file, which may hold anything: none when the key
// is not base64, not UTF-8, or does not spell a qualified owner.
std::optional<QString> decodedOwner(const QString &ownerKey)
{
    QByteArray base64 = ownerKey.toLatin1();
    // toLatin1() replaces characters it cannot hold, so comparing the round trip catches a key
    // that was altered by the conversion.
    if (QString::fromLatin1(base64) != ownerKey)
        return std::nullopt;
    base64.replace('-', '+').replace('_', '/');
    // Puts back the padding encodedOwner() leaves out. "account:ab" is 10 bytes and gives 14
    // characters, so two '=' bring it to 16.
    while (base64.size() % 4 != 0)
        base64.append('=');
    const auto decoded
        = QByteArray::fromBase64Encoding(base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error, instead of being held for a
    // next call. ConvertInitialBom keeps a leading byte order mark in the text rather than
    // dropping it, so such a key is not mistaken for the plain owner.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts when its result is assigned to the QString, so hasError() means something
    // only after this line.
    const QString owner = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return qualifiedOwnerID(owner);
}

// MARK: Older entries

QSet<QUuid> legacyIDs(QStringView prefix, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = encodedOwner(ownerID);
    if (!key)
        return {};
    // Element by element, so that one bad element skips only itself: the entry is removed once
    // taken over, and the good ids must not go with it.
    const QVariant value = defaults.object(prefix.toString() + *key);
    QVariantList elements;
    // The stored list may arrive as a string list or as a list of variants; both are brought to
    // one form. A value of another type leaves the list empty and so yields no ids.
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString &text : value.toStringList())
            elements.append(text);
    } else if (value.typeId() == QMetaType::QVariantList) {
        elements = value.toList();
    }
    QSet<QUuid> ids;
    for (const QVariant &element : std::as_const(elements)) {
        if (element.typeId() != QMetaType::QString)
            continue;
        if (const std::optional<QUuid> id = json::parseUuid(element.toString()))
            ids.insert(*id);
    }
    return ids;
}

// Builds an owner's state from the older entries without changing them. They never supply
// pendingLocalSessionIDs, so that set stays empty.
OwnerState legacyState(const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = encodedOwner(ownerID);
    if (!key)
        return {};
    OwnerState state;
    state.pendingSessionIDs = legacyIDs(legacyPendingPrefix, ownerID, defaults);
    state.tombstonedSessionIDs = legacyIDs(legacyDeletedPrefix, ownerID, defaults);
    // A session still waiting for deletion counts as deleted too: pending {A} with deleted {B}
    // gives tombstones {A, B}.
    state.tombstonedSessionIDs.unite(state.pendingSessionIDs);
    // The older entry is a mere flag, so the operation id is made up here and differs on each
    // call. It becomes stable once the state is saved in the ledger, which is why readState()
    // holds back a state it could not save.
    if (defaults.boolValue(legacyPurgePrefix.toString() + *key))
        state.accountPurgeOperationIDs.insert(QUuid::createUuid());
    return state;
}

// Call this only after the ledger that took the entries over has been saved. It expects the
// encoded key, not the owner id.
void removeLegacyState(const QString &ownerKey, UserDefaults defaults)
{
    for (const QStringView prefix : { legacyPendingPrefix, legacyDeletedPrefix, legacyPurgePrefix })
        defaults.removeObject(prefix.toString() + ownerKey);
}

// MARK: One owner

int ledgerReadCount()
{
    return ledgerReads.load(std::memory_order_relaxed);
}

// The second value returned says that the owner's work is held back. An unqualified owner gets an
// empty state that is not held back. The first read of an owner with older entries also writes: it
// moves them into the ledger before handing them out.
StateRead readState(const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> owner = qualifiedOwnerID(ownerID);
    if (!owner)
        return {};
    const QString key = *encodedOwner(owner);
    const QMutexLocker locker(&storageLock());
    LedgerRead ledger = loadLedger(defaults);
    if (!ledger)
        return { {}, true };
    // The entry is looked up before the move record, so a moved-away owner is held back only
    // because migrateOwnerState() removes its entry.
    if (const auto it = ledger->owners.constFind(key); it != ledger->owners.constEnd())
        return { *it, false };
    // Work for a moved-away owner is held back exactly as for an unreadable ledger.
    if (ledger->ownerMigrationTargets && ledger->ownerMigrationTargets->contains(key))
        return { {}, true };
    if (ledger->importedLegacyOwnerKeys.contains(key))
        return {};
    const OwnerState legacy = legacyState(owner, defaults);
    // Nothing is saved and no marker is set for an owner without older entries, so plain reads do
    // not rewrite the file.
    if (legacy.isEmpty())
        return {};
    ledger->owners.insert(key, legacy);
    ledger->importedLegacyOwnerKeys.insert(key);
    // Unsaved, the older entries stay for the next attempt, and the fresh purge id is not yet
    // durable: the state is not to be acted on.
    if (!saveLedger(*ledger, defaults))
        return { legacy, true };
    removeLegacyState(key, defaults);
    return { legacy, false };
}

// Runs the mutation on the owner's current state and saves the result; true means it is on disk.
// False covers an unqualified owner, an unreadable ledger, a moved-away owner and a failed save,
// and then the stored ledger is not to be taken as changed. The mutation runs under storageLock(),
// so calling a function of this namespace that takes the lock would deadlock.
bool updateState(
    const std::optional<QString> &ownerID, UserDefaults defaults, const std::function<void(OwnerState &)> &mutation)
{
    const std::optional<QString> owner = qualifiedOwnerID(ownerID);
    if (!owner)
        return false;
    const QString key = *encodedOwner(owner);
    const QMutexLocker locker(&storageLock());
    LedgerRead ledger = loadLedger(defaults);
    if (!ledger)
        return false;
    // A moved-away owner accepts no changes.
    if (ledger->ownerMigrationTargets && ledger->ownerMigrationTargets->contains(key))
        return false;
    OwnerState state = currentState(*ledger, *owner, key, defaults);
    mutation(state);
    storeState(*ledger, key, state);
    // Saved together with the state. Should the process end before removeLegacyState() below, this
    // marker keeps the leftover entries from being taken over a second time.
    ledger->importedLegacyOwnerKeys.insert(key);
    if (!saveLedger(*ledger, defaults))
        return false;
    removeLegacyState(key, defaults);
    return true;
}

bool enqueueLocalDeletion(
    const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID, bool includeRemoteCopy, UserDefaults defaults)
{
    return enqueueLocalDeletion(sessionIDs, ownerID, includeRemoteCopy ? sessionIDs : QSet<QUuid>(), defaults);
}

bool enqueueLocalDeletion(const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID,
    const QSet<QUuid> &remoteCopyIDs, UserDefaults defaults)
{
    // intersect() changes its set in place, hence the copy. Remote ids outside sessionIDs are
    // dropped: sessions {A, B} with remote {B, C} queue A and B locally, but only B as pending and
    // tombstoned.
    const QSet<QUuid> remote = QSet<QUuid>(remoteCopyIDs).intersect(sessionIDs);
    return updateState(ownerID, defaults, [&](OwnerState &state) {
        state.pendingLocalSessionIDs.unite(sessionIDs);
        state.pendingSessionIDs.unite(remote);
        state.tombstonedSessionIDs.unite(remote);
    });
}

bool enqueueAccountPurge(
    const QSet<QUuid> &localSessionIDs, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    return updateState(ownerID, defaults, [&](OwnerState &state) {
        // A purge already waiting keeps its operation id, so asking again adds sessions to the
        // same operation instead of starting another.
        if (state.accountPurgeOperationIDs.isEmpty())
            state.accountPurgeOperationIDs.insert(QUuid::createUuid());
        state.pendingSessionIDs.unite(localSessionIDs);
        state.tombstonedSessionIDs.unite(localSessionIDs);
    });
}

bool setAsideUnreadableLedger(UserDefaults defaults)
{
    const QMutexLocker locker(&storageLock());
    // A readable or missing ledger is left alone and counts as success, which makes repeated calls
    // harmless.
    if (loadLedger(defaults))
        return true;
    const QString path = productionLedgerURL();
    const QString aside
        = path + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmsszzz'Z'"_s);
    // QFile::rename() refuses to overwrite an existing file, so an earlier copy set aside is never
    // lost; the time in the name, down to milliseconds, keeps the names apart.
    if (!QFile::rename(path, aside)) {
        qCWarning(Log::general, "event=meeting_deletion_ledger_set_aside_failed");
        return false;
    }
    qCWarning(Log::general, "event=meeting_deletion_ledger_set_aside");
    // With the file out of the way this load finds none and yields an empty ledger. The markers
    // and move records went with the old file as well.
    return bool(loadLedger(defaults));
}

bool completeLocalDeletion(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    return completeLocalDeletions({ sessionID }, ownerID, defaults);
}

bool completeLocalDeletions(const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    // Succeeds without looking at the owner or the ledger, so an empty set gives true even for an
    // owner that updateState() would refuse.
    if (sessionIDs.isEmpty())
        return true;
    // Takes the ids out of the local set alone. A copy still pending elsewhere and its tombstone
    // stay, and ids that were not queued are ignored.
    return updateState(
        ownerID, defaults, [&](OwnerState &state) { state.pendingLocalSessionIDs.subtract(sessionIDs); });
}

bool recordServerDeletion(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    // Adds the tombstone and leaves pendingSessionIDs as it is, so an id queued there remains
    // queued.
    return updateState(ownerID, defaults, [&](OwnerState &state) { state.tombstonedSessionIDs.insert(sessionID); });
}

// Scanning the ledger is enough, because older entries hold no local deletions. An unreadable
// ledger gives the same empty list as no work at all, and keys that do not decode are skipped.
QStringList ownersWithPendingLocalDeletions(UserDefaults defaults)
{
    const QMutexLocker locker(&storageLock());
    const LedgerRead ledger = loadLedger(defaults);
    if (!ledger)
        return {};
    QStringList ownerIDs;
    for (auto it = ledger->owners.begin(); it != ledger->owners.end(); ++it) {
        if (it->pendingLocalSessionIDs.isEmpty())
            continue;
        if (const std::optional<QString> owner = decodedOwner(it.key()))
            ownerIDs.append(*owner);
    }
    // The map runs in the order of the encoded keys, which is not the order of the owner ids.
    sortByCodePoint(ownerIDs);
    return ownerIDs;
}

// MARK: Moving and forgetting owners

bool migrateOwnerState(const std::optional<QString> &from, const std::optional<QString> &to, UserDefaults defaults)
{
    if (from == to)
        return false;
    const std::optional<QString> source = qualifiedOwnerID(from);
    const std::optional<QString> target = qualifiedOwnerID(to);
    if (!source || !target)
        return false;
    const QString sourceKey = *encodedOwner(source);
    const QString targetKey = *encodedOwner(target);
    // Two spellings of one owner (surrounding white space) would move a state onto itself and
    // then mark it moved away.
    if (sourceKey == targetKey)
        return false;
    const QMutexLocker locker(&storageLock());
    LedgerRead ledger = loadLedger(defaults);
    if (!ledger)
        return false;
    if (ledger->ownerMigrationTargets) {
        // Repeating a finished move succeeds without a write, while moving the same source to a
        // different target is refused.
        if (const auto it = ledger->ownerMigrationTargets->constFind(sourceKey);
            it != ledger->ownerMigrationTargets->constEnd())
            return *it == targetKey;
        // The target must not have moved away itself, or the state would land on an owner that
        // accepts no changes. This also prevents loops: after A moved to B, moving B to A stops
        // here.
        if (ledger->ownerMigrationTargets->contains(targetKey))
            return false;
    }
    const OwnerState sourceState = currentState(*ledger, *source, sourceKey, defaults);
    // Both states are read before anything is altered, and either may still come from older
    // entries. The sets are united, so if both owners had a purge waiting, both operation ids
    // survive.
    OwnerState merged = currentState(*ledger, *target, targetKey, defaults);
    unite(merged, sourceState);
    ledger->owners.remove(sourceKey);
    storeState(*ledger, targetKey, merged);
    ledger->importedLegacyOwnerKeys.insert(sourceKey);
    ledger->importedLegacyOwnerKeys.insert(targetKey);
    if (!ledger->ownerMigrationTargets)
        ledger->ownerMigrationTargets.emplace();
    // From here on readState() holds the source back and updateState() refuses it. The record, the
    // merged state and both markers go out in one save, so no ledger on disk has the move half
    // done.
    ledger->ownerMigrationTargets->insert(sourceKey, targetKey);
    if (!saveLedger(*ledger, defaults))
        return false;
    removeLegacyState(sourceKey, defaults);
    removeLegacyState(targetKey, defaults);
    return true;
}

// Lists owners moved directly into this one. If A moved to B and B later to C, asking for C gives
// B, as A's record still names B.
QStringList predecessorOwnerIDs(const std::optional<QString> &targeting, UserDefaults defaults)
{
    const std::optional<QString> targetKey = encodedOwner(targeting);
    if (!targetKey)
        return {};
    const QMutexLocker locker(&storageLock());
    const LedgerRead ledger = loadLedger(defaults);
    if (!ledger || !ledger->ownerMigrationTargets)
        return {};
    QStringList ownerIDs;
    for (auto it = ledger->ownerMigrationTargets->begin(); it != ledger->ownerMigrationTargets->end(); ++it) {
        if (*it != *targetKey)
            continue;
        if (const std::optional<QString> owner = decodedOwner(it.key()))
            ownerIDs.append(*owner);
    }
    sortByCodePoint(ownerIDs);
    return ownerIDs;
}

// Drops the owner's state, its own move record, and the records and states of owners moved
// directly into it. Unlike updateState() it accepts a moved-away owner. With
// preservingLocalDeletionIntents, the local deletions outlive the rest; without it they go too.
bool forgetState(const std::optional<QString> &ownerID, bool preservingLocalDeletionIntents, UserDefaults defaults)
{
    const std::optional<QString> ownerKey = encodedOwner(ownerID);
    if (!ownerKey)
        return false;
    const QString key = *ownerKey;
    const QMutexLocker locker(&storageLock());
    LedgerRead ledger = loadLedger(defaults);
    if (!ledger)
        return false;
    // A copy, because the live map loses records further down while the relations are still
    // needed.
    const QMap<QString, QString> moves = ledger->ownerMigrationTargets.value_or(QMap<QString, QString>());
    // The owner's own move record and those of every owner moved into it.
    QStringList relatedKeys;
    for (auto it = moves.begin(); it != moves.end(); ++it) {
        if (it.key() == key || *it == key)
            relatedKeys.append(it.key());
    }
    // The owner this one was moved into, or the key itself when it has not moved.
    const QString successor = moves.value(key, key);

    // Gathered before the removals below, which would otherwise take the ids with them.
    QSet<QUuid> keptLocalDeletions;
    if (preservingLocalDeletionIntents) {
        const auto collect = [&](const QString &entryKey) {
            keptLocalDeletions.unite(ledger->owners.value(entryKey).pendingLocalSessionIDs);
        };
        collect(key);
        collect(successor);
        for (const QString &related : std::as_const(relatedKeys))
            collect(related);
    }

    ledger->owners.remove(key);
    for (const QString &related : std::as_const(relatedKeys)) {
        if (ledger->ownerMigrationTargets)
            ledger->ownerMigrationTargets->remove(related);
        ledger->owners.remove(related);
        // The marker stops a related owner's older entries from being read as new work now that
        // its move record is gone.
        ledger->importedLegacyOwnerKeys.insert(related);
    }
    if (!keptLocalDeletions.isEmpty()) {
        // An owner that has not moved gets a new entry holding nothing but the kept local
        // deletions. With A moved into B, forgetting B drops A's record and leaves B the local
        // deletions found under both keys.
        if (successor == key) {
            OwnerState kept;
            kept.pendingLocalSessionIDs = keptLocalDeletions;
            ledger->owners.insert(key, kept);
        } else {
            // The owner had moved, so the ids join its successor, whose other sets are untouched.
            // The index operator creates the entry if the successor has none.
            ledger->owners[successor].pendingLocalSessionIDs.unite(keptLocalDeletions);
        }
    }
    ledger->importedLegacyOwnerKeys.insert(key);
    if (!saveLedger(*ledger, defaults))
        return false;
    for (const QString &related : std::as_const(relatedKeys))
        removeLegacyState(related, defaults);
    removeLegacyState(key, defaults);
    return true;
}

} // namespace velmora::MeetingDeletionOutbox

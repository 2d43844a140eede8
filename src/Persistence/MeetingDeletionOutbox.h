#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

struct CodingOptions;

// The meeting deletion outbox: per owner of saved calls, which meetings must still be deleted
// from the backend, which must never be uploaded again, which saved calls on this computer are
// being deleted and whether a purge of the account's meetings is queued. Everything lives in one
// small JSON file (the ledger) that every operation reads and, when it changes something, writes
// back under one process-wide lock. Deletion state fails closed: a ledger that cannot be read (or
// an owner whose state was moved away) answers "corrupt", refuses changes and is never
// overwritten, so that a deleted meeting can never come back through history or sync.
//
// State exists only for owner ids that, trimmed of white space and line breaks, are
// "local-device" or "account:" followed by at least one character; every operation trims the
// owner id first. Other ids read as the empty, readable state and refuse updates.
//
// Every operation takes the user-defaults store (`defaults`) as its last argument; the older
// per-owner entries taken over once live there.
namespace MeetingDeletionOutbox {

// One owner's state: four sets of meeting ids.
struct OwnerState
{
    // Meetings whose copy on the backend must still be deleted one by one.
    QSet<QUuid> pendingSessionIDs;
    // Meetings deleted, or queued for deletion, on the backend: never uploaded again.
    QSet<QUuid> tombstonedSessionIDs;
    // Saved calls whose local deletion is decided but not confirmed: hidden from history.
    QSet<QUuid> pendingLocalSessionIDs;
    // Queued purges of all the account's meetings; each id is also the purge's idempotency key.
    QSet<QUuid> accountPurgeOperationIDs;

    bool isEmpty() const;
    friend bool operator==(const OwnerState &, const OwnerState &) = default;

    // The four keys, each an array of upper-case UUID strings (sorted, so equal states encode alike).
    QJsonObject toJson() const;
    // Every key may be missing (or null) and then reads as empty; anything else that is not an
    // array of UUID strings throws DecodingError.
    static OwnerState fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path);
};

// The whole ledger file.
struct Ledger
{
    static constexpr qint64 currentVersion = 2;

    qint64 version = currentVersion;
    // Owner key → state; holds only owners whose state is not empty.
    QMap<QString, OwnerState> owners;
    // Owners whose older user-defaults entries have been taken over (or need not be any more).
    QSet<QString> importedLegacyOwnerKeys;
    // Moved-away owner key → the key its state moved to; absent until the first move.
    std::optional<QMap<QString, QString>> ownerMigrationTargets;

    friend bool operator==(const Ledger &, const Ledger &) = default;

    // {"importedLegacyOwnerKeys", "ownerMigrationTargets" (only when present), "owners", "version"}.
    QJsonObject toJson() const;
    // "version", "owners" and "importedLegacyOwnerKeys" are required, "ownerMigrationTargets" is
    // optional; a wrong type anywhere throws DecodingError. The version is not checked here.
    static Ledger fromJson(const QJsonValue &value);
    // Compact JSON with sorted keys, as the file holds it.
    QByteArray encoded() const;
};

// The ledger, or none when it is unreadable.
using LedgerRead = std::optional<Ledger>;

struct StateRead
{
    OwnerState state;
    // The state cannot be trusted: show no history, upload nothing, send no deletion.
    bool corrupt = false;
    friend bool operator==(const StateRead &, const StateRead &) = default;
};

// The one process-wide lock every ledger access holds from the load to the last write. Not
// re-entrant: code holding it must not call another operation below except loadLedger and
// saveLedger.
QMutex &storageLock();

// "<Application Support>/Velmora/MeetingDeletionOutbox/meeting-deletion-ledger-v2.json", where
// Application Support is $XDG_DATA_HOME ($HOME/.local/share when unset or relative; the temporary
// folder when there is no home either). Resolved at each call, so tests can move it.
QString productionLedgerURL();

// Reads the ledger; the caller holds storageLock(). A missing file is the empty ledger; a read
// error, undecodable JSON or a version other than 2 logs the failure and gives none, leaving the
// file untouched.
LedgerRead loadLedger(UserDefaults defaults);
// Writes the ledger atomically, creating its folder; the caller holds storageLock(). False (and
// the old file as it was) when it cannot be written.
bool saveLedger(const Ledger &ledger, UserDefaults defaults);
// Moves a ledger that no longer reads aside, next to it and with its bytes as they were, so that
// an empty one starts; whether the ledger reads afterwards. Takes storageLock().
bool setAsideUnreadableLedger(UserDefaults defaults);

// The trimmed owner id when it may have outbox state, else none.
std::optional<QString> qualifiedOwnerID(const std::optional<QString> &ownerID);
// URL-safe Base64 of the trimmed id's UTF-8 bytes, without padding; none when it does not qualify.
std::optional<QString> encodedOwner(const std::optional<QString> &ownerID);
// The owner id of a key; none when it is not Base64, not UTF-8 or not a qualifying owner id.
std::optional<QString> decodedOwner(const QString &ownerKey);

// The older user-defaults entries, each key followed by the owner key.
inline constexpr QStringView legacyPendingPrefix = u"sync.pendingMeetingDeletes.owner.";
inline constexpr QStringView legacyDeletedPrefix = u"sync.deletedMeetingIds.owner.";
inline constexpr QStringView legacyPurgePrefix = u"sync.pendingAccountMeetingPurge.owner.";
// The UUIDs stored under prefix + owner key; elements that are not UUID strings are skipped.
QSet<QUuid> legacyIDs(QStringView prefix, const std::optional<QString> &ownerID, UserDefaults defaults);
// The state the older entries hold (a set purge flag gives one fresh operation id).
OwnerState legacyState(const std::optional<QString> &ownerID, UserDefaults defaults);
void removeLegacyState(const QString &ownerKey, UserDefaults defaults);

// The owner's state. Takes over non-empty older entries on first read (the only read that writes).
StateRead readState(const std::optional<QString> &ownerID, UserDefaults defaults);
// How many times this process has looked at the ledger's file (for tests that show a view does
// not read it again for every change it draws).
int ledgerReadCount();
// Read-modify-write of the owner's state under the lock; true when the new state is stored. The
// mutation runs with the lock held and must not call back into the outbox.
bool updateState(
    const std::optional<QString> &ownerID, UserDefaults defaults, const std::function<void(OwnerState &)> &mutation);

// Local deletions (and, with `includeRemoteCopy`, backend deletions and tombstones).
bool enqueueLocalDeletion(const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID, bool includeRemoteCopy,
    UserDefaults defaults);
// Local deletions of all the ids, and backend deletions and tombstones only for those of them
// that have a copy on the backend (`remoteCopyIDs`), in one write.
bool enqueueLocalDeletion(const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID,
    const QSet<QUuid> &remoteCopyIDs, UserDefaults defaults);
// Queues one purge (an already queued purge keeps its id) and queues and tombstones the ids.
bool enqueueAccountPurge(
    const QSet<QUuid> &localSessionIDs, const std::optional<QString> &ownerID, UserDefaults defaults);
bool completeLocalDeletion(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults);
// completeLocalDeletion for many calls in one update of the ledger.
bool completeLocalDeletions(
    const QSet<QUuid> &sessionIDs, const std::optional<QString> &ownerID, UserDefaults defaults);
bool recordServerDeletion(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults);

// Owner ids with unconfirmed local deletions, in ascending order (by code point).
QStringList ownersWithPendingLocalDeletions(UserDefaults defaults);

// The saved calls an owner may see and sync, in the given order: none while its state is corrupt
// or for an owner that does not qualify; otherwise the calls `narrowToOwner(sessions, trimmed
// owner id)` lets the owner see, without those whose `id` is a pending local deletion. Tombstoned
// calls stay: a meeting deleted from the backend keeps its saved copy here.
template<typename Session, typename NarrowToOwner>
QList<Session> authorizedSessions(const QList<Session> &sessions, const std::optional<QString> &ownerID,
    UserDefaults defaults, NarrowToOwner narrowToOwner)
{
    const std::optional<QString> owner = qualifiedOwnerID(ownerID);
    if (!owner)
        return {};
    const StateRead read = readState(owner, defaults);
    if (read.corrupt)
        return {};
    QList<Session> visible;
    for (const Session &session : narrowToOwner(sessions, *owner)) {
        if (!read.state.pendingLocalSessionIDs.contains(session.id))
            visible.append(session);
    }
    return visible;
}

// Moves the source owner's state into the target's and records the move; true when the move is
// recorded (now, or earlier to the same target).
bool migrateOwnerState(const std::optional<QString> &from, const std::optional<QString> &to, UserDefaults defaults);
// The owners recorded as moved directly to `targeting`, in ascending order (by code point).
QStringList predecessorOwnerIDs(const std::optional<QString> &targeting, UserDefaults defaults);
// Removes the owner's state and every move record naming it, keeping (when asked) unconfirmed
// local deletions under the owner or the owner it moved to; true when the ledger was saved.
bool forgetState(const std::optional<QString> &ownerID, bool preservingLocalDeletionIntents, UserDefaults defaults);

} // namespace MeetingDeletionOutbox

} // namespace velmora

#pragma once

#include "Models/Integrations/GoogleTokens.h"
#include "Models/KestromSession.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class CredentialMemoryCache;
class GoogleGrantGenerationLedger;
class KestromSessionPersistence;
class KeychainStore;
struct KestromSessionLoadResult;

// The credential members of the settings facade: the one credential cache, the two transaction
// locks and every write of the account session and of the Google workspace grant. Each write takes
// its credential's transaction lock for its whole run, then the cache lock only for in-memory
// steps; keychain and user-defaults I/O never happens under the cache lock. Safe from any thread;
// the keychain calls block, so callers keep them off the main thread where the store is a real keyring.
namespace Config {

// The account session with the cache's revisions, read under one hold of the cache lock.
struct KestromSessionSnapshot
{
    std::optional<KestromSession> session;
    quint64 revision = 0;
    quint64 lifecycleRevision = 0;
};

// The cached workspace grant with the revision it was read at.
struct GoogleGrantSnapshot
{
    GoogleTokens tokens;
    std::optional<QString> ownerAccountID;
    quint64 revision = 0;

    friend bool operator==(const GoogleGrantSnapshot &, const GoogleGrantSnapshot &) = default;
};

// What reading the stored grant gives.
struct LoadedGoogleGrant
{
    struct Value
    {
        std::optional<GoogleTokens> tokens;
        std::optional<QString> ownerAccountID;
        QSet<QString> grantedServices;
        qint64 scopeVersion = 0;
        // The stored form is of an earlier version and must be rewritten.
        bool requiresEnvelopeMigration = false;
        // The refresh token of a stored grant that is over, handed back only so it can be revoked.
        std::optional<QString> retiredRefreshToken;

        friend bool operator==(const Value &, const Value &) = default;
    };

    // Absent means `unavailable`: the storage could not be read. A value without tokens means
    // signed out.
    std::optional<Value> value;

    bool isUnavailable() const { return !value.has_value(); }
    static LoadedGoogleGrant unavailable() { return {}; }
    // No tokens, no owner, no services, scope version 0, no migration, no retired token.
    static LoadedGoogleGrant emptyValue() { return { Value {} }; }
    friend bool operator==(const LoadedGoogleGrant &, const LoadedGoogleGrant &) = default;
};

// The JSON kept in the keychain row "google.grant.v1", written with the plain encoder (dates as
// seconds since 2001). The generation is an unsigned 64-bit number kept exact over its whole range.
struct PersistedGoogleGrantEnvelope
{
    qint64 schemaVersion = 2;
    // Absent in envelopes written before generations existed.
    std::optional<quint64> generation;
    std::optional<GoogleTokens> tokens;
    std::optional<QString> ownerAccountID;
    QStringList grantedServices;
    qint64 scopeVersion = 0;
    bool cleared = false;

    // Absent when the envelope cannot be encoded.
    std::optional<QByteArray> encoded() const;
    // Throws DecodingError for bytes that are not such an envelope (any schema version is read).
    static PersistedGoogleGrantEnvelope decode(const QByteArray &bytes);
};

// "velmora.kestromAccountContextChanged": the account the app acts for may have changed. Posted
// on the default notification center, without user info, after the transaction lock is released.
QString kestromAccountContextChangedNotification();

// Shared state, each created on first use.
CredentialMemoryCache &credentialCache();
std::mutex &googleGrantTransactionLock();
std::mutex &kestromSessionTransactionLock();

// --- Account session -----------------------------------------------------------------------

KestromSessionSnapshot kestromSessionSnapshot();

// The shared persistence for the system keychain (ledger "kestrom.session-generation.v1" in the
// standard user-defaults store); for any other store a new one with an in-memory ledger.
std::shared_ptr<KestromSessionPersistence> kestromSessionPersistence(KeychainStore &store);

// Sign-in adoption (a session) or sign-out (none), unconditionally. Sign-out retires the
// generation before it clears the cache and deletes the row; sign-in writes the row before the
// cache. False, with the cache untouched and nothing posted, when the ledger or the write fails.
bool setKestromSession(const std::optional<KestromSession> &session, KeychainStore &store,
    std::shared_ptr<KestromSessionPersistence> persistence = {});
// Puts a session read at launch into the cache unless the session revision moved since `revision`.
bool installLoadedKestromSession(const std::optional<KestromSession> &session, quint64 revision);
// Forgets exactly the snapshot's session when it is still the cached one at the snapshot's revision.
bool clearKestromSession(const KestromSessionSnapshot &snapshot, KeychainStore &store,
    std::shared_ptr<KestromSessionPersistence> persistence = {});
// Stores a refreshed session in place of the snapshot's one; moves only the session revision.
bool acceptKestromSessionRefresh(const KestromSession &refreshed, const KestromSessionSnapshot &previous,
    KeychainStore &store, std::shared_ptr<KestromSessionPersistence> persistence = {});
// Stores and caches a new session when the session revision is still `revision`.
bool installFreshKestromSession(const KestromSession &session, KeychainStore &store, quint64 revision,
    std::shared_ptr<KestromSessionPersistence> persistence = {});
// Reads the stored session; takes no transaction lock (launch reads run before any install).
KestromSessionLoadResult loadKestromSession(
    KeychainStore &store, std::shared_ptr<KestromSessionPersistence> persistence = {});

// --- Google workspace grant ----------------------------------------------------------------
// Settings touched: "google.grantedServices" (text array, written sorted) and
// "google.scopeVersion" (integer) in the standard user-defaults store.

// The ledger "google.grant-generation.v1" over the standard user-defaults store.
GoogleGrantGenerationLedger &googleGrantGenerationLedger();

// Absent stays absent; otherwise trimmed of white space and line breaks, and empty becomes absent.
std::optional<QString> normalizedGoogleOwner(const std::optional<QString> &owner);

// The cached grant, or absent when no tokens are cached.
std::optional<GoogleGrantSnapshot> googleGrantSnapshot();

// Reads the stored grant. Tokens come back only from a current-format row under the ledger's
// generation; grants of earlier storage or of a retired generation give only their refresh token.
LoadedGoogleGrant loadGoogleGrant(KeychainStore &store);
// Caches a loaded grant unless the grant revision moved since `revision`; on success the given
// services and scope version become the settings. The keychain is not touched.
bool installLoadedGoogleGrant(const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner,
    const std::optional<QSet<QString>> &services, std::optional<qint64> scopeVersion, quint64 revision);
// Drops a grant loaded at launch that may not be used: retires the generation, writes a tombstone
// and clears the cache. Whether the cache was cleared.
bool rejectLoadedGoogleGrant(KeychainStore &store, quint64 revision);
// Rewrites a loaded, accepted grant in the current format under the current generation (a
// tombstone without tokens). The cache and settings are not touched.
bool persistAcceptedLoadedGoogleGrant(const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner,
    const QSet<QString> &services, qint64 scopeVersion, KeychainStore &store);
// Stores the grant of a new sign-in when the grant's lifecycle revision is still `lifecycleRevision`.
bool setFreshGoogleGrant(const GoogleTokens &tokens, const std::optional<QString> &owner,
    const std::optional<QSet<QString>> &services, std::optional<qint64> scopeVersion, KeychainStore &store,
    quint64 lifecycleRevision);
// Stores refreshed tokens of the snapshot's grant; the new snapshot, or absent when refused.
std::optional<GoogleGrantSnapshot> acceptGoogleTokenRefresh(
    const GoogleTokens &refreshed, const GoogleGrantSnapshot &snapshot, KeychainStore &store);
// Disconnect: retires the generation, writes a tombstone and forgets the grant. Whether the
// tombstone was written; when the ledger cannot retire, nothing changes and the result is false.
bool clearGoogleGrant(KeychainStore &store);
// Writes the tombstone of `generation`; on success removes the earlier storage and clears the debt.
bool persistGoogleTombstone(quint64 generation, KeychainStore &store);
// Writes a grant envelope under `generation`; on success removes the earlier storage and clears the debt.
bool persistGoogleGrant(const GoogleTokens &tokens, const std::optional<QString> &owner, const QSet<QString> &services,
    qint64 scopeVersion, quint64 generation, KeychainStore &store);
// Deletes the earlier version's rows "google.tokens", "google.ownerAccountID" and the
// user-defaults value "google.tokens"; outcomes are ignored.
void removeLegacyGoogleGrantRows(KeychainStore &store);
// Moves the snapshot's grant to a new owner id under the current generation.
bool migrateGoogleGrantOwner(const GoogleGrantSnapshot &snapshot, const QString &newOwner, KeychainStore &store);

} // namespace Config

} // namespace velmora

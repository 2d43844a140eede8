/*
 * Keeps the account session and the Google grant in step across the keychain, a generation ledger,
 * the memory cache and user defaults. A write holds its credential's mutex throughout, and where
 * it takes a snapshot or revision, a mismatch with the cache refuses it. Each stored Google row
 * carries a generation and yields tokens only while that equals the ledger's, so retiring a
 * generation ends a grant even if its row cannot be overwritten. New credentials go to the
 * keychain before the cache, while removals retire the generation first. Loading a grant only
 * reads; installing, rejecting or rewriting the result are separate calls.
 */
#include "ConfigCredentials.h"

#include "CredentialMemoryCache.h"
#include "GenerationLedger.h"
#include "KestromSessionPersistence.h"
#include "Log.h"
#include "Models/Coding/ExactJson.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::Config {

namespace {

// The plain encoder of everything kept in the keychain and the ledgers: dates as seconds since 2001.
const CodingOptions plainEncoder { DateStrategy::ReferenceSeconds };

QString grantRowKey()
{
    return u"google.grant.v1"_s;
}
QString legacyTokensKey()
{
    return u"google.tokens"_s;
} // keychain row and user-defaults value
// Only the presence of this row matters when loading: the owner inside it is not carried into the
// loaded grant.
QString legacyOwnerKey()
{
    return u"google.ownerAccountID"_s;
}
QString grantedServicesKey()
{
    return u"google.grantedServices"_s;
}
QString scopeVersionKey()
{
    return u"google.scopeVersion"_s;
}

UserDefaults &settings()
{
    return UserDefaults::standard();
}

// A QSet has no stable iteration order, so sorting makes equal sets produce the same stored array:
// {"b", "a"} gives ["a", "b"].
QStringList sortedServices(const QSet<QString> &services)
{
    QStringList list(services.cbegin(), services.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// The setting "google.grantedServices" as text: a text array, else the empty set.
QSet<QString> grantedServicesSetting()
{
    const std::optional<QStringList> stored = settings().stringList(grantedServicesKey());
    return stored ? QSet<QString>(stored->cbegin(), stored->cend()) : QSet<QString>();
}

// An empty set is stored as an empty array, which grantedServicesSetting() reads back just like a
// missing value.
void setGrantedServicesSetting(const QSet<QString> &services)
{
    settings().setStringList(grantedServicesKey(), sortedServices(services));
}

// Absent when the store has no integer under the key; callers here then fall back to 0.
std::optional<qint64> scopeVersionSetting()
{
    return settings().integer(scopeVersionKey());
}

// Resets both settings to the values their readers use for missing entries, an empty set and 0, so
// no later write picks up services of a grant that is gone.
void forgetGrantSettings()
{
    setGrantedServicesSetting({});
    settings().setInteger(scopeVersionKey(), 0);
}

// Call this only after the session mutex is released. The mutex is not recursive, so an observer
// run inside the post that calls a session write would otherwise deadlock.
void postAccountContextChanged()
{
    NotificationCenter::defaultCenter().post(kestromAccountContextChangedNotification());
}

// A given persistence wins over the default. That lets a caller keep one ledger across calls on a
// store that would otherwise get a new in-memory ledger each time.
std::shared_ptr<KestromSessionPersistence> persistenceFor(
    KeychainStore &store, std::shared_ptr<KestromSessionPersistence> given)
{
    return given ? std::move(given) : kestromSessionPersistence(store);
}

// A value that hands back only the refresh token of a grant that is over.
LoadedGoogleGrant retiredGrant(const std::optional<GoogleTokens> &tokens, bool requiresEnvelopeMigration)
{
    // Tokens and owner stay empty, so the result reads as signed out whatever the old grant
    // contained.
    LoadedGoogleGrant::Value value;
    value.requiresEnvelopeMigration = requiresEnvelopeMigration;
    value.retiredRefreshToken = tokens ? tokens->refreshToken : std::nullopt;
    return { value };
}

// Earlier storage never signs the user in: whatever is found comes back through retiredGrant().
LoadedGoogleGrant loadLegacyGoogleGrant(KeychainStore &store)
{
    const KeychainReadResult tokensRow = store.read(legacyTokensKey());
    const KeychainReadResult ownerRow = store.read(legacyOwnerKey());
    // One failed read makes the whole result unavailable, because a locked keyring must not be
    // mistaken for a signed-out user.
    if (tokensRow.isFailed() || ownerRow.isFailed())
        return LoadedGoogleGrant::unavailable();
    // The keychain row takes precedence; the user-defaults value is consulted only when that row
    // was not found.
    const std::optional<QByteArray> data
        = tokensRow.isFound() ? std::optional(tokensRow.data) : settings().data(legacyTokensKey());
    std::optional<GoogleTokens> tokens;
    if (data) {
        try {
            tokens = GoogleTokens::fromJson(json::parse(*data), plainEncoder);
        } catch (const DecodingError &) {
            // Undecodable earlier tokens count as none.
        }
    }
    // Presence counts, not readability: undecodable tokens or a lone owner row still ask for
    // migration. With nothing stored the flag is false and the result equals emptyValue().
    const bool exists = tokensRow.isFound() || ownerRow.isFound() || settings().contains(legacyTokensKey());
    return retiredGrant(tokens, exists);
}

} // namespace

// --- The grant envelope ---------------------------------------------------------------------

std::optional<QByteArray> PersistedGoogleGrantEnvelope::encoded() const
{
    json::Writer writer(plainEncoder);
    writer.set(u"schemaVersion"_s, schemaVersion)
        .setOptional(u"ownerAccountID"_s, ownerAccountID)
        .set(u"grantedServices"_s, grantedServices)
        .set(u"scopeVersion"_s, scopeVersion)
        .set(u"cleared"_s, cleared);
    // The key is left out when there are no tokens, as in a tombstone, and decode() reads it as
    // optional.
    if (tokens)
        writer.set(u"tokens"_s, QJsonValue(tokens->toJson(plainEncoder)));
    if (!generation)
        return json::serialize(writer.object());
    // A Qt JSON number is a double or a signed 64-bit integer, so a generation above
    // 9223372036854775807 could not stay exact. It is therefore added outside the writer.
    return exactjson::withUnsigned64(writer.object(), u"generation"_s, *generation);
}

PersistedGoogleGrantEnvelope PersistedGoogleGrantEnvelope::decode(const QByteArray &bytes)
{
    const json::Reader reader(json::parse(bytes), plainEncoder);
    PersistedGoogleGrantEnvelope envelope;
    envelope.schemaVersion = reader.integer(u"schemaVersion"_s);
    // Taken from the raw bytes instead of the parsed reader, because parsing may already have
    // rounded a large number.
    envelope.generation = exactjson::unsigned64(bytes, u"generation"_s);
    envelope.tokens = reader.optionalValue(u"tokens"_s, &GoogleTokens::fromJson);
    envelope.ownerAccountID = reader.optionalString(u"ownerAccountID"_s);
    envelope.grantedServices = reader.strings(u"grantedServices"_s);
    envelope.scopeVersion = reader.integer(u"scopeVersion"_s);
    envelope.cleared = reader.boolean(u"cleared"_s);
    return envelope;
}

// --- Shared state ---------------------------------------------------------------------------

QString kestromAccountContextChangedNotification()
{
    return u"velmora.kestromAccountContextChanged"_s;
}

// C++ makes the first initialisation of a local static thread-safe, so concurrent first callers
// get the same cache.
CredentialMemoryCache &credentialCache()
{
    static CredentialMemoryCache cache;
    return cache;
}

// Not recursive: a function that takes this lock must not call another that does. Shared steps
// such as persistGoogleGrant() therefore leave locking to their caller.
std::mutex &googleGrantTransactionLock()
{
    static std::mutex lock;
    return lock;
}

// Separate from the grant lock, so a slow keychain call for one credential does not hold up writes
// of the other. No function here takes both.
std::mutex &kestromSessionTransactionLock()
{
    static std::mutex lock;
    return lock;
}

// --- Account session ------------------------------------------------------------------------

KestromSessionSnapshot kestromSessionSnapshot()
{
    return credentialCache().kestromSessionSnapshot();
}

std::shared_ptr<KestromSessionPersistence> kestromSessionPersistence(KeychainStore &store)
{
    if (store.isSystemKeychain()) {
        // Unavailable until the launch read the stored session: before that a signed-in user
        // looks signed out. Never destroyed: the launch read, abandoned at quit while the
        // keyring holds it, asks for it once its call returns, which may be while the process exits.
        static const auto *const shared = new std::shared_ptr<KestromSessionPersistence>(
            std::make_shared<KestromSessionPersistence>(UserDefaults::standard(), false));
        return *shared;
    }
    return std::make_shared<KestromSessionPersistence>(std::nullopt);
}

bool setKestromSession(const std::optional<KestromSession> &session, KeychainStore &store,
    std::shared_ptr<KestromSessionPersistence> persistence)
{
    const auto target = persistenceFor(store, std::move(persistence));
    bool succeeded = false;
    {
        // The surrounding block ends the lock before the notification is posted below.
        const std::lock_guard transaction(kestromSessionTransactionLock());
        if (!session) {
            // Retired first: a row whose delete fails below can never load again.
            if (!target->ledger().retire()) {
                target->setStorageAvailable(false);
            } else {
                credentialCache().setKestromSession(std::nullopt);
                target->setStorageAvailable(store.remove(KestromSessionPersistence::rowKey()));
                // Success rests on the retired generation, not on the delete. If the delete fails,
                // storage is marked unavailable but the sign-out still counts and is posted.
                succeeded = true;
            }
        } else if (const auto ledger = target->ledger().snapshot(); !ledger) {
            target->setStorageAvailable(false);
        } else if (target->save(*session, store, ledger->generation)) {
            // Stored first: the cache never holds a session the keychain does not.
            credentialCache().setKestromSession(session);
            succeeded = true;
        }
    }
    if (succeeded)
        postAccountContextChanged();
    return succeeded;
}

bool installLoadedKestromSession(const std::optional<KestromSession> &session, quint64 revision)
{
    bool applied = false;
    {
        const std::lock_guard transaction(kestromSessionTransactionLock());
        // The cache compares the revision itself: a session read at revision 4 is refused once the
        // cache has reached 5, so a late launch read cannot replace a newer state. Nothing is
        // written to the keychain, where the session came from.
        applied = credentialCache().installKestromSession(session, revision);
    }
    if (applied)
        postAccountContextChanged();
    return applied;
}

bool clearKestromSession(const KestromSessionSnapshot &snapshot, KeychainStore &store,
    std::shared_ptr<KestromSessionPersistence> persistence)
{
    if (!snapshot.session)
        return false;
    const auto target = persistenceFor(store, std::move(persistence));
    bool cleared = false;
    {
        const std::lock_guard transaction(kestromSessionTransactionLock());
        // Checked before the ledger is touched, because retiring a generation would also end the
        // row of a newer session. The lambda works on memory only, since it runs under the cache
        // lock.
        const bool allowed = credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
            return state.canClearKestromSessionLocked(*snapshot.session, snapshot.revision);
        });
        if (!allowed)
            return false;
        // On failure the cached session and the row both stay, so memory and storage still agree.
        if (!target->ledger().retire()) {
            target->setStorageAvailable(false);
            return false;
        }
        // The cache checks session and revision again, since its own lock was free during the
        // ledger step.
        cleared = credentialCache().clearKestromSession(*snapshot.session, snapshot.revision);
        // The row goes whatever the cache answered, because its generation is already retired.
        target->setStorageAvailable(store.remove(KestromSessionPersistence::rowKey()));
    }
    if (cleared)
        postAccountContextChanged();
    return cleared;
}

// Posts no account-context notification, unlike the other session writes here, and so can hold the
// transaction lock until it returns.
bool acceptKestromSessionRefresh(const KestromSession &refreshed, const KestromSessionSnapshot &previous,
    KeychainStore &store, std::shared_ptr<KestromSessionPersistence> persistence)
{
    if (!previous.session)
        return false;
    const auto target = persistenceFor(store, std::move(persistence));
    const std::lock_guard transaction(kestromSessionTransactionLock());
    // A refresh that started from an outdated session is refused here, before it can overwrite a
    // newer row.
    const bool allowed = credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
        return state.canAcceptKestromSessionRefreshLocked(refreshed, *previous.session, previous.revision);
    });
    if (!allowed)
        return false;
    const auto ledger = target->ledger().snapshot();
    if (!ledger) {
        target->setStorageAvailable(false);
        return false;
    }
    // The refreshed session is saved under the current generation, not a new one. If saving fails,
    // the previous session stays cached.
    if (!target->save(refreshed, store, ledger->generation))
        return false;
    return credentialCache().acceptKestromSessionRefresh(refreshed, *previous.session, previous.revision);
}

bool installFreshKestromSession(const KestromSession &session, KeychainStore &store, quint64 revision,
    std::shared_ptr<KestromSessionPersistence> persistence)
{
    const auto target = persistenceFor(store, std::move(persistence));
    bool installed = false;
    {
        const std::lock_guard transaction(kestromSessionTransactionLock());
        // Compared before saving, so a sign-in that was overtaken leaves the stored row alone.
        if (credentialCache().revisions().kestromRevision != revision)
            return false;
        const auto ledger = target->ledger().snapshot();
        if (!ledger) {
            target->setStorageAvailable(false);
            return false;
        }
        if (!target->save(session, store, ledger->generation))
            return false;
        // Given the same revision again, so the cache accepts the session only if nothing moved
        // during the keychain write.
        installed = credentialCache().installKestromSession(session, revision);
    }
    if (installed)
        postAccountContextChanged();
    return installed;
}

KestromSessionLoadResult loadKestromSession(
    KeychainStore &store, std::shared_ptr<KestromSessionPersistence> persistence)
{
    return persistenceFor(store, std::move(persistence))->load(store);
}

// --- Google workspace grant -----------------------------------------------------------------

GoogleGrantGenerationLedger &googleGrantGenerationLedger()
{
    static GoogleGrantGenerationLedger ledger(UserDefaults::standard());
    return ledger;
}

std::optional<QString> normalizedGoogleOwner(const std::optional<QString> &owner)
{
    if (!owner)
        return std::nullopt;
    // For example " 42\n" becomes "42", while a string of spaces becomes absent.
    QString trimmed = text::trimmed(*owner);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<GoogleGrantSnapshot> googleGrantSnapshot()
{
    return credentialCache().googleGrantSnapshot();
}

// Checks run from the row to the ledger to the content. Unavailable is returned only when the
// keychain or ledger cannot be read; the other failures count as signed out.
LoadedGoogleGrant loadGoogleGrant(KeychainStore &store)
{
    const KeychainReadResult row = store.read(grantRowKey());
    if (row.isFailed())
        return LoadedGoogleGrant::unavailable();
    // Earlier storage is consulted only when the current row is missing, so even a tombstone keeps
    // old tokens from being looked at.
    if (row.isNotFound())
        return loadLegacyGoogleGrant(store);

    // Decoding and the schema version come before the ledger: an undecodable row is signed out
    // even when the ledger cannot be read.
    PersistedGoogleGrantEnvelope envelope;
    try {
        envelope = PersistedGoogleGrantEnvelope::decode(row.data);
    } catch (const DecodingError &) {
        qCWarning(Log::general, "event=google_grant_row_undecodable");
        return LoadedGoogleGrant::emptyValue();
    }
    // Versions 1 and 2 are both read, while new envelopes are written as 2. Any other version,
    // such as 3, counts as signed out and its row is left as it is.
    if (envelope.schemaVersion != 1 && envelope.schemaVersion != 2)
        return LoadedGoogleGrant::emptyValue();
    const auto ledger = googleGrantGenerationLedger().snapshot();
    if (!ledger)
        return LoadedGoogleGrant::unavailable();
    // A row without a generation cannot be matched to the ledger, so its tokens are not used and a
    // rewrite is requested.
    if (!envelope.generation)
        return retiredGrant(envelope.tokens, true);
    // With 7 in the row and 8 in the ledger, the grant was ended after the row was written. Only
    // its refresh token is returned, without asking for migration.
    if (*envelope.generation != ledger->generation)
        return retiredGrant(envelope.tokens, false);
    // The generation is current here, so this is a valid tombstone or a row holding no tokens.
    if (envelope.cleared || !envelope.tokens)
        return LoadedGoogleGrant::emptyValue();

    LoadedGoogleGrant::Value value;
    value.tokens = envelope.tokens;
    value.ownerAccountID = normalizedGoogleOwner(envelope.ownerAccountID);
    value.grantedServices = QSet<QString>(envelope.grantedServices.cbegin(), envelope.grantedServices.cend());
    value.scopeVersion = envelope.scopeVersion;
    return { value };
}

bool installLoadedGoogleGrant(const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner,
    const std::optional<QSet<QString>> &services, std::optional<qint64> scopeVersion, quint64 revision)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    // The cache decides first. A refused load must not overwrite the services and scope version
    // that belong to a newer grant.
    if (!credentialCache().installGoogleGrant(tokens, normalizedGoogleOwner(owner), revision))
        return false;
    // An absent set keeps the current setting, whereas an empty set replaces it.
    if (services)
        setGrantedServicesSetting(*services);
    if (scopeVersion)
        settings().setInteger(scopeVersionKey(), *scopeVersion);
    return true;
}

bool rejectLoadedGoogleGrant(KeychainStore &store, quint64 revision)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    // Checked before retiring, which would otherwise end a grant that was connected after the
    // load.
    if (credentialCache().revisions().googleRevision != revision)
        return false;
    const std::optional<quint64> generation = googleGrantGenerationLedger().retire();
    if (!generation)
        return false;
    // The row is dead once its generation is retired, whether or not the tombstone lands.
    persistGoogleTombstone(*generation, store);
    if (!credentialCache().clearGoogleGrant(revision))
        return false;
    // Reached only if the cache was still at the given revision, so the settings of another grant
    // are not wiped.
    forgetGrantSettings();
    // The tombstone write removes this value only when it succeeds, so it is removed here for the
    // other case.
    settings().removeObject(legacyTokensKey());
    return true;
}

bool persistAcceptedLoadedGoogleGrant(const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner,
    const QSet<QString> &services, qint64 scopeVersion, KeychainStore &store)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    const auto ledger = googleGrantGenerationLedger().snapshot();
    if (!ledger)
        return false;
    // Writing a tombstone rather than nothing gives later loads a current row to find, so they no
    // longer turn to the earlier storage.
    if (!tokens)
        return persistGoogleTombstone(ledger->generation, store);
    return persistGoogleGrant(*tokens, owner, services, scopeVersion, ledger->generation, store);
}

bool setFreshGoogleGrant(const GoogleTokens &tokens, const std::optional<QString> &owner,
    const std::optional<QSet<QString>> &services, std::optional<qint64> scopeVersion, KeychainStore &store,
    quint64 lifecycleRevision)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    const std::optional<QString> normalizedOwner = normalizedGoogleOwner(owner);
    // Missing arguments are filled from the settings before anything changes, and the same values
    // then go to both the row and the settings.
    const QSet<QString> grantServices = services ? *services : grantedServicesSetting();
    const qint64 grantScopeVersion = scopeVersion ? *scopeVersion : scopeVersionSetting().value_or(0);

    // A token refresh in between does not count; a connect, disconnect or owner change does.
    if (credentialCache().revisions().googleLifecycleRevision != lifecycleRevision)
        return false;
    GoogleGrantGenerationLedger &ledger = googleGrantGenerationLedger();
    // From here the previous row is dead. The new grant is written under the number returned,
    // which sets it apart from the old one.
    const std::optional<quint64> generation = ledger.retire();
    if (!generation)
        return false;
    if (!persistGoogleGrant(tokens, normalizedOwner, grantServices, grantScopeVersion, *generation, store)) {
        // The previous grant is gone too: its generation was retired.
        credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        forgetGrantSettings();
        return false;
    }
    if (credentialCache().installFreshGoogleGrant(tokens, normalizedOwner, lifecycleRevision)) {
        // Settings follow only after the cache accepted the grant, so they do not describe one
        // that was refused.
        setGrantedServicesSetting(grantServices);
        settings().setInteger(scopeVersionKey(), grantScopeVersion);
        settings().removeObject(legacyTokensKey());
        return true;
    }
    // Kill the row just written; if this retire fails too, it stays current for its generation.
    if (const std::optional<quint64> newest = ledger.retire())
        persistGoogleTombstone(*newest, store);
    return false;
}

std::optional<GoogleGrantSnapshot> acceptGoogleTokenRefresh(
    const GoogleTokens &refreshed, const GoogleGrantSnapshot &snapshot, KeychainStore &store)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    const std::optional<GoogleGrantSnapshot> cached = credentialCache().googleGrantSnapshot();
    // Any revision change since the snapshot refuses the refresh, including one made by another
    // refresh, so two refreshes from the same snapshot cannot both be accepted.
    if (!cached || cached->revision != snapshot.revision)
        return std::nullopt;
    // The ledger must be readable even when the tokens turn out unchanged and no row is written.
    const auto ledger = googleGrantGenerationLedger().snapshot();
    if (!ledger)
        return std::nullopt;
    // Equal tokens skip the keychain write. Otherwise the row is rewritten under the current
    // generation, with the snapshot's owner and the services and scope version from the settings.
    if (!refreshed.tokenEquals(snapshot.tokens)
        && !persistGoogleGrant(refreshed, snapshot.ownerAccountID, grantedServicesSetting(),
            scopeVersionSetting().value_or(0), ledger->generation, store))
        return std::nullopt;
    const auto accepted = credentialCache().acceptGoogleTokenRefresh(refreshed, snapshot.revision);
    if (!accepted)
        return std::nullopt;
    // Carries the revision the cache returned on acceptance, so the caller can use it as the
    // snapshot for its next change.
    return GoogleGrantSnapshot { refreshed, accepted->ownerAccountID, accepted->revision };
}

bool clearGoogleGrant(KeychainStore &store)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    const std::optional<quint64> generation = googleGrantGenerationLedger().retire();
    if (!generation)
        return false; // the cache and the row keep the grant
    const bool written = persistGoogleTombstone(*generation, store);
    // Done even when the tombstone could not be written, because the retired generation has
    // already ended the stored grant. False can therefore mean that the grant is forgotten but its
    // old row remains.
    credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
    forgetGrantSettings();
    settings().removeObject(legacyTokensKey());
    return written;
}

// Takes no lock itself; the callers here hold the grant transaction lock, so no other grant write
// can slip between the ledger step and the row.
bool persistGoogleTombstone(quint64 generation, KeychainStore &store)
{
    PersistedGoogleGrantEnvelope tombstone;
    tombstone.generation = generation;
    tombstone.cleared = true;
    const std::optional<QByteArray> bytes = tombstone.encoded();
    if (!bytes || !store.set(*bytes, grantRowKey()))
        return false;
    // Earlier storage is deleted only after the new row is in place, since until then it may hold
    // the only refresh token left to revoke.
    removeLegacyGoogleGrantRows(store);
    // Skipped when the write fails, so the ledger does not record a generation as cleaned while an
    // older row may remain.
    googleGrantGenerationLedger().markCleaned(generation);
    return true;
}

// Call with the grant transaction lock held and a generation taken from the ledger under that same
// hold. A row with any other generation would load as retired.
bool persistGoogleGrant(const GoogleTokens &tokens, const std::optional<QString> &owner, const QSet<QString> &services,
    qint64 scopeVersion, quint64 generation, KeychainStore &store)
{
    PersistedGoogleGrantEnvelope envelope;
    envelope.generation = generation;
    envelope.tokens = tokens;
    // Normalised here as well, so callers may pass the owner as they received it.
    envelope.ownerAccountID = normalizedGoogleOwner(owner);
    envelope.grantedServices = sortedServices(services);
    envelope.scopeVersion = scopeVersion;
    const std::optional<QByteArray> bytes = envelope.encoded();
    if (!bytes || !store.set(*bytes, grantRowKey()))
        return false;
    removeLegacyGoogleGrantRows(store);
    googleGrantGenerationLedger().markCleaned(generation);
    return true;
}

// Ignoring failures does no harm after a successful write: loadGoogleGrant() finds the current row
// first and does not reach leftovers.
void removeLegacyGoogleGrantRows(KeychainStore &store)
{
    store.remove(legacyTokensKey());
    store.remove(legacyOwnerKey());
    settings().removeObject(legacyTokensKey());
}

bool migrateGoogleGrantOwner(const GoogleGrantSnapshot &snapshot, const QString &newOwner, KeychainStore &store)
{
    const std::lock_guard transaction(googleGrantTransactionLock());
    const std::optional<QString> oldOwner = normalizedGoogleOwner(snapshot.ownerAccountID);
    // Both owners are trimmed before comparison, so "42 " and "42" count as the same owner.
    const QString owner = text::trimmed(newOwner);
    // An unchanged owner would rewrite the row only for the cache to refuse the move.
    if (!oldOwner || owner.isEmpty() || owner == *oldOwner)
        return false;
    const std::optional<GoogleGrantSnapshot> cached = credentialCache().googleGrantSnapshot();
    // Refuses before the row is written, because the snapshot's tokens may be older than those now
    // cached.
    if (!cached || cached->revision != snapshot.revision)
        return false;
    const auto ledger = googleGrantGenerationLedger().snapshot();
    if (!ledger)
        return false;
    // The generation is kept because the grant goes on under another owner; retiring it would end
    // the grant. The row is written before the cache moves, so a failed write leaves the old owner
    // in both places.
    if (!persistGoogleGrant(snapshot.tokens, owner, grantedServicesSetting(), scopeVersionSetting().value_or(0),
            ledger->generation, store))
        return false;
    return credentialCache().migrateGoogleGrantOwner(*oldOwner, owner, snapshot.revision);
}

} // namespace velmora::Config

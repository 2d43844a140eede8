#pragma once

#include "GenerationLedger.h"
#include "Models/KestromSession.h"
#include "Platform/Async/LockGuarded.h"

#include <optional>

namespace velmora {

class KeychainStore;

// What reading the stored account session gives: the session, signed out, or unavailable (the
// keychain or the ledger could not be read; never to be taken as a sign-out).
struct KestromSessionLoadResult
{
    enum Kind { session, signedOut, unavailable };
    Kind kind = signedOut;
    std::optional<KestromSession> value; // with `session`

    static KestromSessionLoadResult makeSession(KestromSession stored) { return { session, std::move(stored) }; }
    static KestromSessionLoadResult makeSignedOut() { return { signedOut, std::nullopt }; }
    static KestromSessionLoadResult makeUnavailable() { return { unavailable, std::nullopt }; }
};

// Keeps the account session in the keychain row "kestrom.session" as the envelope
// {"schemaVersion": 1, "generation", "session"} (plain encoder: dates as seconds since 2001),
// guarded by its generation ledger. `storageAvailable` records whether the last keychain write or
// delete of the session succeeded, or a load gave a settled answer; the app's shared persistence
// starts without it, as nothing is known of the row before the launch reads it. Safe from any
// thread; writes run under Config::kestromSessionTransactionLock().
class KestromSessionPersistence final
{
public:
    // The ledger is kept in `ledgerDefaults`; with no store, in memory.
    explicit KestromSessionPersistence(std::optional<UserDefaults> ledgerDefaults, bool storageAvailable = true);
    Q_DISABLE_COPY_MOVE(KestromSessionPersistence)

    static QString rowKey(); // "kestrom.session"

    KestromSessionGenerationLedger &ledger() { return m_ledger; }
    bool storageAvailable() const { return m_storageAvailable.get(); }
    void setStorageAvailable(bool available) { m_storageAvailable.set(available); }

    // Writes the envelope under `generation`; records and returns whether the write succeeded
    // (an encoding failure counts as a failed write).
    bool save(const KestromSession &session, KeychainStore &store, quint64 generation);
    // Reads the row: the session only under the ledger's current generation; a missing,
    // undecodable, other-version or stale row is signed out; a failed keychain read or an
    // unreadable ledger is unavailable. Nothing is written except the ledger's first generation.
    // A session or signed-out answer records the storage as available.
    KestromSessionLoadResult load(KeychainStore &store);

private:
    KestromSessionLoadResult read(KeychainStore &store);

    // `lock` and `storageAvailable` of the persistence, as one lock-guarded value.
    LockGuarded<bool> m_storageAvailable;
    KestromSessionGenerationLedger m_ledger;
};

} // namespace velmora

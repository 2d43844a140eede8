#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async.h"
#include "Platform/Async/LockGuarded.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KeychainStore;
class KeyringLockWatch;
class SerialExecutor;
class TaskScope;

// Whose API key a keyring row holds: a cloud model provider's or the speech service's.
struct ProviderKeySlot
{
    // The cloud provider; none for the AssemblyAI key.
    std::optional<LLMProvider> provider;

    static ProviderKeySlot of(LLMProvider provider) { return { provider }; }
    static ProviderKeySlot assemblyAI() { return {}; }
    // The seven cloud providers, in their order, then the AssemblyAI key.
    static QList<ProviderKeySlot> all();
    // The seven cloud providers, in their order.
    static QList<ProviderKeySlot> modelProviders();

    // The keyring row: "llm.apiKey." + the provider's raw value, or "assemblyAI.apiKey".
    QString account() const;
    // "OpenAI", ..., "Moonshot", or "AssemblyAI".
    QString displayName() const;

    friend bool operator==(const ProviderKeySlot &, const ProviderKeySlot &) = default;
};

// What the store knows of a row.
enum class ProviderKeyState {
    unknown, // the launch read has not finished
    absent,
    saved,
    unreadable, // the keyring could not be read (locked, or none)
};

// The outcome of a save or a removal: done, or refused with the message to show.
struct ProviderKeyChange
{
    bool done = false;
    QString message;
};

// The user's own API keys. They live only in the keyring (through the given store), under the
// slots' rows, and in memory: read once off the main thread into a lock-guarded cache that every
// reader (model clients, the catalogue, the speaker-label pass) reads at each use, so a save or a
// removal takes effect at once. Keyring calls block on D-Bus and run on the store's own worker;
// reads of the cache never block on the keyring.
//
// A key never appears in a message, a log line or the settings file. A refused save leaves the
// keyring and the cache as they were and never falls back to other storage.
class ProviderKeyStore final : public QObject
{
    Q_OBJECT

public:
    // Keys longer than this (after trimming) are refused.
    static constexpr int maximumKeyLength = 512;

    explicit ProviderKeyStore(std::shared_ptr<KeychainStore> keychain, QObject *parent = nullptr);
    ~ProviderKeyStore() override;

    // The app's store, over the system keyring; or the one a test put in its place.
    static ProviderKeyStore &shared();
    // Puts `store` in place of the app's store for the rest of the process, or until called
    // again; nullptr gives the app's store back. Tests only.
    static void replaceSharedForTesting(ProviderKeyStore *store);

    // The key as it would be stored: trimmed of outer white space. An error message instead for
    // an empty key, one with inner white space or control characters, or one over 512 characters.
    struct Validated
    {
        QString key;
        QString error;
    };
    static Validated validated(const QString &typed);

    // Reads every slot's row into the cache, on the store's worker. Never throws a failure. A
    // row the cache knows from a save or removal keeps that; one not known or unreadable takes
    // what the read found, so a later read fills in what a locked keyring held back.
    QCoro::Task<void> load(TaskContext context);
    bool isLoaded() const;
    // Reads the keyring again each time `watch` tells of a change while a row is unreadable, so
    // a keyring locked at launch shows its keys once it is unlocked. Once per store.
    void followKeyring(KeyringLockWatch &watch);

    // The cache. key() is empty when no key is saved (or not yet known).
    ProviderKeyState state(const ProviderKeySlot &slot) const;
    QString key(const ProviderKeySlot &slot) const;
    bool hasKey(const ProviderKeySlot &slot) const { return !key(slot).isEmpty(); }
    // A function reading the shared store's cache at each call, for clients that ask per request.
    static std::function<QString()> sharedKeySource(const ProviderKeySlot &slot);

    // Validates the typed text and writes it to the keyring on the store's worker; the cache
    // takes the key only once the keyring holds it.
    QCoro::Task<ProviderKeyChange> save(TaskContext context, ProviderKeySlot slot, QString typed);
    // Deletes the row on the store's worker; the cache forgets the key once the row is gone.
    QCoro::Task<ProviderKeyChange> remove(TaskContext context, ProviderKeySlot slot);

Q_SIGNALS:
    // The cache changed (the launch read ended, a key was saved or removed). Raised on the
    // thread that made the change; connect with a receiver to get it on that receiver's thread.
    void changed();

private:
    struct Entry
    {
        ProviderKeyState state = ProviderKeyState::unknown;
        QString key;
    };
    void setEntry(const ProviderKeySlot &slot, Entry entry);

    std::shared_ptr<KeychainStore> m_keychain;
    std::shared_ptr<SerialExecutor> m_worker;
    LockGuarded<QHash<QString, Entry>> m_cache;
    std::atomic<bool> m_loaded { false };
    std::unique_ptr<TaskScope> m_rereads;
    bool m_rereading = false;
    bool m_rereadAgain = false;
};

} // namespace velmora

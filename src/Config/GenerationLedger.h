#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace velmora {

namespace LedgerStore {
// Sets `bytes` under `key`, synchronises the store and reads the value back: true only when it
// came back byte for byte. A failed write leaves whatever the store now holds.
bool writeVerified(UserDefaults &defaults, const QString &key, const QByteArray &bytes);
// A credential generation nobody can guess: uniformly from 1 to 2^63 - 1, from the system's
// secure random generator.
quint64 freshGeneration();
} // namespace LedgerStore

// A credential's generation ledger. Every stored credential row carries the generation it was
// written under and loads only while that is the ledger's current one; forgetting or replacing a
// credential first retires (advances) the generation, so a row that could not be rewritten or
// deleted never loads again. The state is kept as JSON data in a user-defaults store (or in
// memory, for a ledger without one). A state that cannot be read is never overwritten by a read
// or a cleanup: those then fail, so the credential reads as unavailable rather than signed out.
// Only a retire replaces it, with a fresh state, since no stored row may load after a retire.
// Generations are unsigned 64-bit numbers, exact up to 2^64 - 1. Safe from any thread.
class GenerationLedger
{
public:
    struct State
    {
        qint64 schemaVersion = 1;
        quint64 generation = 0;
        // Set from a retire until a row has been written under the new generation.
        bool cleanupDebt = false;

        // {"schemaVersion", "generation", "cleanupDebt"}; absent when it cannot be encoded.
        std::optional<QByteArray> encoded() const;
        // Absent for undecodable bytes or another schema version than 1 (an unreadable state).
        static std::optional<State> decode(const QByteArray &bytes);
        friend bool operator==(const State &, const State &) = default;
    };

    struct Snapshot
    {
        quint64 generation = 0;
        bool cleanupDebt = false;
        friend bool operator==(const Snapshot &, const Snapshot &) = default;
    };

    // Kept as data in `defaults` under `defaultsKey`; with no store, in memory.
    GenerationLedger(std::optional<UserDefaults> defaults, QString defaultsKey);
    virtual ~GenerationLedger();
    Q_DISABLE_COPY_MOVE(GenerationLedger)

    const QString &defaultsKey() const { return m_defaultsKey; }

    // The current generation; on first use a random one from 1 to 2^63 - 1 is drawn and stored.
    // Absent when the state is unreadable or storing failed.
    std::optional<Snapshot> snapshot();
    // Stores and returns the current generation + 1 with the cleanup debt set; over a state that
    // cannot be read, a freshly drawn generation + 1. Absent when the generation is already
    // 2^64 - 1 or storing failed.
    std::optional<quint64> retire();
    // Clears the debt when `generation` is still the current one; whether that was stored.
    bool markCleaned(quint64 generation);

    // Stores the state and verifies it by reading it back from the store after synchronizing.
    // The caller holds lock().
    bool persistLocked(const State &state);
    std::mutex &lock() { return m_lock; }

private:
    enum class Stored { nothing, readable, unreadable };
    Stored readLocked(State &state) const;
    static quint64 freshGeneration();

    std::mutex m_lock;
    std::optional<UserDefaults> m_defaults;
    QString m_defaultsKey;
    std::optional<State> m_memory;
};

// The ledger of the Google workspace grant, "google.grant-generation.v1".
class GoogleGrantGenerationLedger final : public GenerationLedger
{
public:
    explicit GoogleGrantGenerationLedger(UserDefaults defaults);
    static QString key();
};

// The ledger of the account session, "kestrom.session-generation.v1"; with no store, in memory.
class KestromSessionGenerationLedger final : public GenerationLedger
{
public:
    explicit KestromSessionGenerationLedger(std::optional<UserDefaults> defaults);
    static QString key();
};

} // namespace velmora

#pragma once

#include "Models/MCP/MCPTokenAccountScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

// Connector credentials are never invalidated by deleting them in the middle of an account change
// or a disconnect: the generation their keychain names carry is advanced instead, and the old one
// is written down as cleanup work that the caller deletes later. Both ledgers live in the
// user-defaults store (or in memory) and fail closed: an unreadable stored state is never repaired
// or overwritten, and every operation that needs it fails until it reads again. Each operation
// holds the ledger's lock from load to verified write; callable from any thread.

// Per storage namespace: the current credential generation, the active namespace, and the retired
// generations whose keychain rows still have to be deleted.
class MCPTokenGenerationLedger final
{
public:
    struct RetiredGeneration
    {
        QString ns;
        quint64 value = 0;
        bool operator==(const RetiredGeneration &) const = default;
    };
    struct Activation
    {
        std::optional<quint64> generation;
        std::optional<RetiredGeneration> retiredGeneration;
        bool operator==(const Activation &) const = default;
    };
    struct State
    {
        std::optional<QString> activeNamespace;
        QList<std::pair<QString, quint64>> generations;
        QList<RetiredGeneration> retiredGenerations;

        std::optional<QByteArray> encoded() const;
        // Absent for undecodable bytes, a missing required key or another schema version than 1.
        static std::optional<State> decode(const QByteArray &bytes);
        bool operator==(const State &) const = default;
    };

    static QString defaultsKey() { return QStringLiteral("mcp.token-generation-ledger.v1"); }
    // With no store, in memory (generations numbered from 0).
    explicit MCPTokenGenerationLedger(std::optional<UserDefaults> defaults, QString key = defaultsKey());
    Q_DISABLE_COPY_MOVE(MCPTokenGenerationLedger)
    // The standard user-defaults store under the default key.
    static MCPTokenGenerationLedger &shared();

    // Makes the scope's namespace the active one, retiring the previous namespace's generation
    // when it differs. None when the state is unreadable, the write fails or a generation would
    // overflow.
    std::optional<Activation> activate(const MCPTokenAccountScope &scope);
    // The same, only while no other namespace is active: none, and nothing changes, otherwise.
    std::optional<Activation> activateUnlessAnotherIsActive(const MCPTokenAccountScope &scope);
    bool markRetiredGenerationCleared(const RetiredGeneration &retired);
    // In the order retired; empty when unreadable.
    QList<RetiredGeneration> retiredGenerations();

private:
    std::optional<Activation> activate(const MCPTokenAccountScope &scope, bool unlessAnotherIsActive);

    std::mutex m_lock;
    std::optional<UserDefaults> m_defaults;
    QString m_key;
    State m_ephemeral;
};

// Per owner namespace and connector: the current generation of that connector's credential, and
// the retired keychain rows still to be deleted.
class MCPProviderGenerationLedger final
{
public:
    struct RetiredCredential
    {
        QString account;
        bool operator==(const RetiredCredential &) const = default;
    };
    struct Retirement
    {
        quint64 retiredGeneration = 0;
        quint64 activeGeneration = 0;
        RetiredCredential retiredCredential;
        bool operator==(const Retirement &) const = default;
    };
    struct State
    {
        // Keyed by owner namespace, "|" and provider id.
        QList<std::pair<QString, quint64>> generations;
        QList<RetiredCredential> cleanupDebt;

        std::optional<QByteArray> encoded() const;
        static std::optional<State> decode(const QByteArray &bytes);
        bool operator==(const State &) const = default;
    };

    static QString defaultsKey() { return QStringLiteral("mcp.provider-generation-ledger.v1"); }
    explicit MCPProviderGenerationLedger(std::optional<UserDefaults> defaults, QString key = defaultsKey());
    Q_DISABLE_COPY_MOVE(MCPProviderGenerationLedger)
    static MCPProviderGenerationLedger &shared();

    static QString providerKey(const QString &ownerNamespace, const QString &providerID);

    // The provider key's generation; a fresh one is stored when it has none. None when unreadable
    // or the write fails.
    std::optional<quint64> generation(const QString &ownerNamespace, const QString &providerID);
    // Advances the generation by one and records `retiredAccount` as cleanup debt. None when
    // unreadable, when `ifGenerationIs` differs from the current generation, on overflow, or when
    // the write fails.
    std::optional<Retirement> retire(const QString &ownerNamespace, const QString &providerID,
        const QString &retiredAccount, std::optional<quint64> ifGenerationIs = std::nullopt);
    bool markCleared(const RetiredCredential &credential);
    // Oldest first; empty when unreadable.
    QList<RetiredCredential> cleanupDebt();

private:
    std::mutex m_lock;
    std::optional<UserDefaults> m_defaults;
    QString m_key;
    State m_ephemeral;
};

} // namespace velmora

#pragma once

#include "KeychainStore.h"

#include <QMap>

#include <mutex>

namespace velmora {

// The keychain store over the Secret Service (libsecret: GNOME Keyring, KWallet, KeePassXC). Each
// row is one item of the default collection under the schema "com.brindove.Credential", with the
// attributes service ("com.brindove.credentials") and account (namespace "." key); its secret is
// the caller's bytes, unchanged.
//
// Never prompts: the store never unlocks anything, and any prompt the service asks for is
// dismissed. A locked keyring is a failure of every operation (a read gives `failed` with
// KeychainStatus::interactionNotAllowed, a write or delete false, a listing absent); no Secret
// Service at all is KeychainStatus::notAvailable.
// Neither is a reason to delete a row, and nothing ever falls back to plain storage: a row whose
// access fails is reported, never repaired by deletion (the keyring has no per-item access
// control, so a refused access means a locked keyring, not an orphaned row).
//
// Every operation is a blocking D-Bus round trip: call them from worker threads or executors,
// never from the main thread. They are safe to call from any thread at once.
//
// The build's legacy-keychain switch has no meaning here: there is one keyring, reached through
// the Secret Service, whatever the switch says.
class SystemKeychain final : public KeychainStore
{
public:
    // The process-wide rows of stores in the in-memory mode, keyed by the full account name.
    struct EphemeralTestStorage
    {
        std::mutex lock;
        QMap<QString, QByteArray> values;
    };
    static EphemeralTestStorage &ephemeralTestStorage();

    // The app's store: the Linux application identifier, rows in the Secret Service.
    static SystemKeychain &shared();
    // A store in the in-memory mode (tests only): every such store shares ephemeralTestStorage().
    static SystemKeychain ephemeral(const QString &bundleIdentifier = {});

    // An empty identifier stands for the fallback identifier (KeychainNaming).
    explicit SystemKeychain(const QString &bundleIdentifier, bool usesEphemeralTestStorage = false);

    QString bundleIdentifier() const { return m_bundleIdentifier; }
    QString accountNamespace() const { return m_accountNamespace; }
    bool usesEphemeralTestStorage() const { return m_usesEphemeralTestStorage; }

    KeychainReadResult read(const QString &key) const override;
    bool set(const QByteArray &data, const QString &key) override;
    bool remove(const QString &key) override;
    std::int32_t setReportingStatus(const QByteArray &data, const QString &key) override;
    std::int32_t removeReportingStatus(const QString &key) override;
    std::optional<QStringList> accounts(const QString &withPrefix) const override;
    // True for the rows in the Secret Service; false in the in-memory mode.
    bool isSystemKeychain() const override { return !m_usesEphemeralTestStorage; }

    // Whether the Secret Service answers and its default collection is unlocked; never prompts.
    // A blocking D-Bus round trip: never on the main thread.
    enum class ServiceState { unavailable, locked, unlocked };
    static ServiceState serviceState();

    // The label each new item is given (shown by keyring managers; names no account).
    static QString itemLabel();
    // The libsecret schema name of the items.
    static QString schemaName();

private:
    QString fullAccountName(const QString &key) const;

    KeychainReadResult ephemeralRead(const QString &account) const;
    bool ephemeralSet(const QByteArray &data, const QString &account);
    bool ephemeralRemove(const QString &account);
    QStringList ephemeralAccounts(const QString &accountPrefix) const;

    QString m_bundleIdentifier;
    QString m_accountNamespace;
    bool m_usesEphemeralTestStorage = false;
};

} // namespace velmora

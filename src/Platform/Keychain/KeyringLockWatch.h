#pragma once

#include <QDBusConnection>
#include <QObject>

namespace velmora {

// Tells when the Secret Service's collections change: one is unlocked or locked, created or
// deleted. The service announces these itself on the bus (the service's CollectionChanged and
// CollectionCreated signals, and a collection's PropertiesChanged), so nothing is polled. Only
// that something changed is told, never what: a listener reads the keyring again if it needs to.
class KeyringLockWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyringLockWatch)

public:
    // Watches the service on `bus`; with no service there, nothing is ever told.
    explicit KeyringLockWatch(QDBusConnection bus, QObject *parent = nullptr);
    ~KeyringLockWatch() override;

    // On the session bus, for the app's own keyring.
    static KeyringLockWatch &shared();
    // Whether the bus took the match rules.
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void collectionChanged();

private:
    QDBusConnection m_bus;
    bool m_watching = false;
};

} // namespace velmora

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Plain D-Bus calls to the Secret Service for tests of code that keeps rows in the keyring,
// independent of the code under test: whether the service can be used, locking and unlocking its
// default collection, and the items that match some attributes.

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace velmora::test {

class SecretServiceBus
{
public:
    SecretServiceBus();
    ~SecretServiceBus();
    SecretServiceBus(const SecretServiceBus &) = delete;
    SecretServiceBus &operator=(const SecretServiceBus &) = delete;

    // Why the service cannot be used, or empty when it can.
    QString unavailableReason();
    QByteArray defaultCollection();
    bool collectionLocked();
    bool lockDefaultCollection();
    // gnome-keyring's own interface unlocks with the password and no prompt.
    bool unlockDefaultCollection(const QByteArray &password);

    struct Item
    {
        bool locked = false;
        QMap<QString, QString> attributes;
    };
    // Every item of the service whose attributes include these.
    QList<Item> items(const QMap<QString, QString> &match);

private:
    QMap<QString, QString> attributesOf(const char *path);
    GVariant *call(const char *name, const char *path, const char *interface, const char *method, GVariant *args);

    GDBusConnection *m_bus = nullptr;
};

// VELMORA_REQUIRE_SECRET_SERVICE is set (scripts/test), or CI runs: a missing service fails instead
// of skipping.
bool secretServiceRequired();

// Tests in other processes share the daemon: a test that locks the keyring locks it out for
// everyone, so it holds this lock exclusively while the others hold it shared.
class KeyringTestLock
{
public:
    explicit KeyringTestLock(bool exclusive);
    ~KeyringTestLock();
    KeyringTestLock(const KeyringTestLock &) = delete;
    KeyringTestLock &operator=(const KeyringTestLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace velmora::test

#pragma once

// A small freedesktop notification service for tests, on a private dbus-daemon of its own (one
// per test, so tests running side by side never compete for the service name): records every
// Notify and CloseNotification and sends ActionInvoked and NotificationClosed when told, from
// its own connection or from a foreign one.
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace velmora::test {

class FakeNotificationServer final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    // Registers /org/freedesktop/Notifications and the service name on `bus`.
    explicit FakeNotificationServer(QDBusConnection bus);
    ~FakeNotificationServer() override;

    QList<Notification> notifications;
    QList<uint> closeRequests;
    // Notify answers with an error while set; how many it refused.
    bool refuseNotify = false;
    int refusedNotifies = 0;
    // Notify never answers while set, as a hung notification daemon; how many it held.
    bool holdNotify = false;
    int heldNotifies = 0;

    // The service's own signals.
    void invokeAction(uint id, const QString &actionKey);
    void close(uint id, uint reason = 2);
    // The same signal sent from another connection, as any other client of the bus could.
    static void invokeActionFrom(QDBusConnection sender, uint id, const QString &actionKey);
    // Releases the service name and the object, as a stopped notification daemon would.
    void quit();

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion);

private:
    QDBusConnection m_bus;
    uint m_nextID = 1;
    bool m_registered = false;
};

} // namespace velmora::test

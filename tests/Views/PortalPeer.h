#pragma once

// The desktop's settings portal as a test scripts it: answers Read for the appearance's
// color-scheme and sends SettingChanged when the preference changes.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>

namespace velmora::test {

class PortalPeer final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Registers the portal's object and service name on `bus` with the preference `colorScheme`
    // (0 none, 1 dark, 2 light).
    PortalPeer(QDBusConnection bus, uint colorScheme);
    ~PortalPeer() override;

    bool isRegistered() const { return m_registered; }
    void setColorScheme(uint colorScheme);
    // A change of another setting, which a follower must ignore.
    void changeOtherSetting();
    // While holding, Read answers nothing (a portal that stalls); release answers what was held.
    void holdReads() { m_holding = true; }
    void releaseHeldReads();

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key);

private:
    void sendChanged(const QString &nameSpace, const QString &key, uint value);

    QDBusConnection m_bus;
    uint m_colorScheme;
    bool m_registered = false;
    bool m_holding = false;
    QList<QDBusMessage> m_held;
};

} // namespace velmora::test

#pragma once

// The freedesktop Settings portal as a test's own peer on a private bus: answers Read from the
// values it holds and sends SettingChanged when told.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

namespace velmora::test {

class SettingsPortalPeer final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Registers /org/freedesktop/portal/desktop and the portal's name on `bus`.
    explicit SettingsPortalPeer(QDBusConnection bus);
    ~SettingsPortalPeer() override;

    bool isRegistered() const { return m_registered; }
    // Holds `value` and tells the bus it changed.
    void change(const QString &group, const QString &key, const QVariant &value);

    // "group/key" → value; a missing one is answered with the portal's not-found error.
    QHash<QString, QVariant> values;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

} // namespace velmora::test

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

// The freedesktop Settings portal, shared by the readers of the desktop's settings.
namespace velmora::SettingsPortal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

// Read, not ReadOne: every portal version has it.
inline QDBusMessage readRequest(const QString &group, const QString &key)
{
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << group << key;
    return read;
}

// Read answers a variant inside a variant; ReadOne and the signal one variant.
inline QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// Subscribes `slot` of `receiver` (group, key, QDBusVariant) to SettingChanged. The variant type
// must be known to the meta-type system first, or the subscription silently fails.
inline bool follow(QDBusConnection &bus, QObject *receiver, const char *slot)
{
    qRegisterMetaType<QDBusVariant>();
    return bus.connect(service, path, interface, QStringLiteral("SettingChanged"), receiver, slot);
}

} // namespace velmora::SettingsPortal

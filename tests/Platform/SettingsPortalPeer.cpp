#include "SettingsPortalPeer.h"

#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

const QString path = u"/org/freedesktop/portal/desktop"_s;

} // namespace

SettingsPortalPeer::SettingsPortalPeer(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(u"org.freedesktop.portal.Desktop"_s);
}

SettingsPortalPeer::~SettingsPortalPeer()
{
    m_bus.unregisterService(u"org.freedesktop.portal.Desktop"_s);
    m_bus.unregisterObject(path);
}

QDBusVariant SettingsPortalPeer::Read(const QString &group, const QString &key)
{
    const auto found = values.constFind(group + u'/' + key);
    if (found == values.cend()) {
        // What the portal answers for a setting it does not have.
        sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
        return {};
    }
    // The portal's first version wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
}

void SettingsPortalPeer::change(const QString &group, const QString &key, const QVariant &value)
{
    values.insert(group + u'/' + key, value);
    QDBusMessage signal = QDBusMessage::createSignal(path, u"org.freedesktop.portal.Settings"_s, u"SettingChanged"_s);
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    m_bus.send(signal);
}

} // namespace velmora::test

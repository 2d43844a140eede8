/*
 * Plays the settings portal on a given bus connection, so that a follower of the color scheme can
 * be tested without a desktop. Reads are answered from the stored preference, or kept as messages
 * while holding and answered on release. Changes go out as signals over the same connection.
 */
#include "PortalPeer.h"

#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {
const QString service = u"org.freedesktop.portal.Desktop"_s;
const QString path = u"/org/freedesktop/portal/desktop"_s;
const QString interface = u"org.freedesktop.portal.Settings"_s;
const QString appearance = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;
} // namespace

PortalPeer::PortalPeer(QDBusConnection bus, uint colorScheme)
    : m_bus(std::move(bus))
    , m_colorScheme(colorScheme)
{
    // The object goes up before the name is claimed, so a client that sees the service appear
    // finds its path already there. The destructor gives them up in the reverse order.
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(service);
}

PortalPeer::~PortalPeer()
{
    if (!m_registered)
        return;
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
}

QDBusVariant PortalPeer::Read(const QString &nameSpace, const QString &key)
{
    if (nameSpace != appearance || key != colorSchemeKey) {
        // Once an error reply is sent, QtDBus discards the value returned below.
        sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
        return {};
    }
    if (m_holding) {
        // A delayed reply keeps QtDBus from sending the empty value returned here; the stored
        // message is what the later reply is created from.
        setDelayedReply(true);
        m_held << message();
        return {};
    }
    // Read answers the value as a variant inside a variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_colorScheme))));
}

void PortalPeer::releaseHeldReads()
{
    m_holding = false;
    // Held reads get the preference as it is at release, not as it was when they were asked. The
    // outermost QVariant is just the reply argument; inside it sits the same double variant that
    // Read returns.
    for (const QDBusMessage &read : std::as_const(m_held))
        m_bus.send(read.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_colorScheme)))))));
    m_held.clear();
}

void PortalPeer::setColorScheme(uint colorScheme)
{
    m_colorScheme = colorScheme;
    sendChanged(appearance, colorSchemeKey, colorScheme);
}

void PortalPeer::changeOtherSetting()
{
    // Same namespace and a uint value, so just the key tells it from a color scheme; a follower
    // that skipped the key would take this 1 for dark.
    sendChanged(appearance, u"accent-color"_s, 1);
}

void PortalPeer::sendChanged(const QString &nameSpace, const QString &key, uint value)
{
    QDBusMessage changed = QDBusMessage::createSignal(path, interface, u"SettingChanged"_s);
    // The signal wraps its value in one variant, where Read uses two.
    changed << nameSpace << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    m_bus.send(changed);
}

} // namespace velmora::test

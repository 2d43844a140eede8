/*
 * Plays the desktop's notification daemon on the bus connection it is handed: incoming calls are
 * recorded in lists the tests read, and signals go out when a test asks for them. The refuse and
 * hold switches are read on each Notify call, so a test can flip them between posts. Sending a
 * signal does not depend on the registration, so it still works after quit().
 */
#include "FakeNotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {
const QString servicePath = u"/org/freedesktop/Notifications"_s;
const QString serviceInterface = u"org.freedesktop.Notifications"_s;
} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    // The object is exported before the name is claimed, so a client that sees the name can
    // already call it.
    m_registered = m_bus.registerObject(servicePath, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(serviceInterface);
}

FakeNotificationServer::~FakeNotificationServer()
{
    quit();
}

void FakeNotificationServer::quit()
{
    // Makes the destructor harmless after an explicit quit().
    if (!m_registered)
        return;
    m_bus.unregisterService(serviceInterface);
    m_bus.unregisterObject(servicePath);
    m_registered = false;
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesID, const QString &, const QString &summary,
    const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
{
    if (refuseNotify) {
        ++refusedNotifies;
        sendErrorReply(u"org.freedesktop.Notifications.Refused"_s, u"refused for the test"_s);
        return 0;
    }
    if (holdNotify) {
        ++heldNotifies;
        // QtDBus now sends no reply by itself, and the 0 returned below is dropped.
        setDelayedReply(true);
        return 0;
    }
    // A replacement keeps its id and leaves the counter alone: replacesID 7 gives 7, while 0 gives
    // the next new id.
    const uint id = replacesID != 0 ? replacesID : m_nextID++;
    notifications << Notification { appName, replacesID, summary, body, actions, hints, expireTimeout, id };
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // Only recorded; no NotificationClosed signal follows unless a test calls close().
    closeRequests << id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return { u"actions"_s, u"body"_s, u"body-markup"_s, u"sound"_s };
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
{
    vendor = u"Velmora tests"_s;
    version = u"1"_s;
    protocolVersion = u"1.2"_s;
    return u"fake-notifications"_s;
}

void FakeNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    invokeActionFrom(m_bus, id, actionKey);
}

void FakeNotificationServer::close(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(servicePath, serviceInterface, u"NotificationClosed"_s);
    signal << id << reason;
    m_bus.send(signal);
}

void FakeNotificationServer::invokeActionFrom(QDBusConnection sender, uint id, const QString &actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(servicePath, serviceInterface, u"ActionInvoked"_s);
    signal << id << actionKey;
    sender.send(signal);
}

} // namespace velmora::test

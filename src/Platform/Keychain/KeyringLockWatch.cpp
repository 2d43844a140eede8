#include "KeyringLockWatch.h"

#include <QDBusObjectPath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString serviceName = u"org.freedesktop.secrets"_s;
const QString servicePath = u"/org/freedesktop/secrets"_s;
const QString serviceInterface = u"org.freedesktop.Secret.Service"_s;

} // namespace

KeyringLockWatch::KeyringLockWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Unlocking a collection changes its Locked property: the service reports it as a changed
    // collection, and as a property change of the collection object.
    bool watching = m_bus.connect(
        serviceName, servicePath, serviceInterface, u"CollectionChanged"_s, this, SLOT(collectionChanged()));
    watching = m_bus.connect(
                   serviceName, servicePath, serviceInterface, u"CollectionCreated"_s, this, SLOT(collectionChanged()))
        || watching;
    watching = m_bus.connect(serviceName, QString(), u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s, this,
                   SLOT(collectionChanged()))
        || watching;
    m_watching = watching;
}

KeyringLockWatch::~KeyringLockWatch() = default;

KeyringLockWatch &KeyringLockWatch::shared()
{
    // Never destroyed: the session bus outlives every window.
    static auto *watch = new KeyringLockWatch(QDBusConnection::sessionBus());
    return *watch;
}

void KeyringLockWatch::collectionChanged()
{
    Q_EMIT changed();
}

} // namespace velmora

#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

namespace velmora::test {

// A dbus-daemon started for one test and stopped (by its process) when this goes away.
class PrivateBus final
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // The address a client outside this process (gdbus --address) connects to.
    const QString &address() const { return m_address; }
    // A new connection to the bus (its own unique name).
    QDBusConnection connect(const QString &purpose);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace velmora::test

#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::test {

PrivateBus::PrivateBus()
{
    m_daemon.setProgram(u"dbus-daemon"_s);
    // Its socket in this process's temporary folder, which goes with the process: the session
    // configuration's folder is /tmp, where a socket outlives its daemon.
    m_daemon.setArguments({ u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s,
        u"--address=unix:dir="_s + QDir::tempPath() });
    m_daemon.setReadChannel(QProcess::StandardOutput);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    // Qt frees a dropped connection, and replies still arriving on it, on its bus thread a moment
    // later: a process that exits at once (one suite per process) leaves them for the leak checker.
    if (!m_connections.isEmpty()) {
        const QDeadlineTimer settle(30);
        while (!settle.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect(const QString &purpose)
{
    const QString name = purpose + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace velmora::test

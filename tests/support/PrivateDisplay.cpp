#include "support/PrivateDisplay.h"

#include "support/RunAsync.h"

#include <QStandardPaths>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace velmora::test {

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

PrivateDisplay::PrivateDisplay(const QString &windowManager)
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (server.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    const QString manager = windowManager.isEmpty() ? QString() : QStandardPaths::findExecutable(windowManager);
    if (!windowManager.isEmpty() && manager.isEmpty()) {
        m_error = windowManager + QStringLiteral(" is not installed");
        return;
    }
    // The server writes the number of a free display once it accepts clients.
    m_server.start(server,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24") });
    if (!m_server.waitForStarted(5000)
        || !waitUntil([&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; })
        || !m_server.canReadLine()) {
        m_error = QStringLiteral("Xvfb did not start");
        return;
    }
    m_name = ":" + m_server.readLine().trimmed();
    if (manager.isEmpty())
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_name));
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(manager, {});
    if (!m_windowManager.waitForStarted(5000) || !waitForWindowManager())
        m_error = windowManager + QStringLiteral(" did not take the display");
}

PrivateDisplay::~PrivateDisplay()
{
    stopProcess(m_windowManager);
    stopProcess(m_server);
}

// A window manager that has taken the display names itself on the root window.
bool PrivateDisplay::waitForWindowManager()
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(m_name.constData(), &screen);
    xcb_ewmh_connection_t ewmh {};
    const bool ready = !xcb_connection_has_error(connection)
        && xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr);
    const bool managed = ready && waitUntil([&] {
        if (m_windowManager.state() == QProcess::NotRunning)
            return true;
        xcb_window_t check = XCB_WINDOW_NONE;
        return xcb_ewmh_get_supporting_wm_check_reply(
                   &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, ewmh.screens[screen]->root), &check, nullptr)
            && check != XCB_WINDOW_NONE;
    }) && m_windowManager.state() != QProcess::NotRunning;
    if (ready)
        xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(connection);
    return managed;
}

} // namespace velmora::test

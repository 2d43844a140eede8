#include "support/PrivateDisplay.h"

#include "support/RunAsync.h"

#include <QStandardPaths>

#include <algorithm>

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
    m_windowManagerName = windowManager;
    if (!m_windowManager.waitForStarted(5000))
        m_error = windowManager + QStringLiteral(" did not start");
    else
        waitForWindowManager();
}

PrivateDisplay::~PrivateDisplay()
{
    stopProcess(m_windowManager);
    stopProcess(m_server);
}

bool listedAsClient(xcb_ewmh_connection_t &ewmh, int screen, xcb_window_t window)
{
    xcb_ewmh_get_windows_reply_t clients {};
    if (!xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, screen), &clients, nullptr))
        return false;
    const bool found = std::find(clients.windows, clients.windows + clients.windows_len, window)
        != clients.windows + clients.windows_len;
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return found;
}

// Openbox names itself on the root window before it has read its configuration, theme and menu,
// and a window mapped in that stretch is never managed: the display is ready only once the window
// manager has framed a window of its own. The probe's map is asked again while none came of it
// (a request dropped is never answered), then the probe goes.
bool PrivateDisplay::waitForWindowManager()
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(m_name.constData(), &screen);
    xcb_ewmh_connection_t ewmh {};
    const bool connected = !xcb_connection_has_error(connection)
        && xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr);
    const auto running = [&] { return m_windowManager.state() != QProcess::NotRunning; };
    bool framed = false;
    bool gone = false;
    if (connected) {
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, ewmh.screens[screen]->root, 0, 0, 10, 10, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, ewmh.screens[screen]->root_visual, 0, nullptr);
        for (int attempt = 0; attempt < 150 && !framed && running(); ++attempt) {
            // Mapped already before the manager took the display, it would not be asked again.
            if (attempt > 0)
                xcb_unmap_window(connection, probe);
            xcb_map_window(connection, probe);
            xcb_flush(connection);
            framed = waitUntil([&] { return !running() || listedAsClient(ewmh, screen, probe); },
                         std::chrono::milliseconds(200))
                && running();
        }
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        gone = framed && waitUntil([&] { return !running() || !listedAsClient(ewmh, screen, probe); }) && running();
        xcb_ewmh_connection_wipe(&ewmh);
    }
    xcb_disconnect(connection);
    if (!connected)
        m_error = QStringLiteral("the display could not be reached");
    else if (!running())
        m_error = m_windowManagerName + QStringLiteral(" ended before it managed a window");
    else if (!framed)
        m_error = m_windowManagerName + QStringLiteral(" managed no window mapped on its display within 30 s");
    else if (!gone)
        m_error = m_windowManagerName + QStringLiteral(" kept a destroyed window in its client list");
    return m_error.isEmpty();
}

} // namespace velmora::test

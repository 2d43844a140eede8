#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace velmora::test {

// An Xvfb display started for one test, with a window manager on it when asked, both stopped
// when this goes away. `error()` says why there is none (a program not installed, a start that
// failed); tests that need a display skip with it.
class PrivateDisplay final
{
public:
    // `windowManager`: a program run on the display (openbox); empty for none.
    explicit PrivateDisplay(const QString &windowManager = {});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool isRunning() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    // ":N".
    const QByteArray &name() const { return m_name; }

private:
    // Sets the error when the window manager is not ready.
    bool waitForWindowManager();

    QProcess m_server;
    QProcess m_windowManager;
    QString m_windowManagerName;
    QByteArray m_name;
    QString m_error;
};

// Whether the window manager lists `window` among its clients (_NET_CLIENT_LIST): it manages it.
bool listedAsClient(xcb_ewmh_connection_t &ewmh, int screen, xcb_window_t window);

// Ends a helper process: asked first, then killed.
void stopProcess(QProcess &process);

} // namespace velmora::test

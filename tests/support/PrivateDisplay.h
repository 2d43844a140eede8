#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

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
    bool waitForWindowManager();

    QProcess m_server;
    QProcess m_windowManager;
    QByteArray m_name;
    QString m_error;
};

// Ends a helper process: asked first, then killed.
void stopProcess(QProcess &process);

} // namespace velmora::test

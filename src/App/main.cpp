#include "Config/ConfigValues.h"
#include "DesignSystem/AppearanceController.h"
#include "DesignSystem/DesignStyle.h"
#include "DesignSystem/PortalColorScheme.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/XcbWindowListProvider.h"
#include "Views/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindove"));
    QApplication::setOrganizationName(QStringLiteral("Brindove"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // Before any other thread starts: a sound-server callback may post to the main thread first.
    velmora::initializeMainExecutor();

    // Call detection reads window titles where an X11 display exists.
    if (auto windows = velmora::XcbWindowListProvider::connect())
        velmora::setWindowListProvider(std::move(windows));

    // Settings reach their files off the main thread; what is still pending is written at quit.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { velmora::UserDefaults::flushAll(); });

    // The stored appearance and reading scale, applied before any window shows and on each change.
    QApplication::setStyle(new velmora::DesignStyle);
    velmora::PortalColorScheme desktopScheme(QDBusConnection::sessionBus());
    velmora::AppearanceController appearance(velmora::ConfigValues::standard(), &desktopScheme);

    velmora::MainWindow window;
    window.show();
    return app.exec();
}

#include "Platform/XcbWindowListProvider.h"
#include "Views/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindove"));
    QApplication::setOrganizationName(QStringLiteral("Brindove"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    // Call detection reads window titles where an X11 display exists.
    if (auto windows = velmora::XcbWindowListProvider::connect())
        velmora::setWindowListProvider(std::move(windows));

    velmora::MainWindow window;
    window.show();
    return app.exec();
}

/*
 * Sets up the Qt application and its identity, shows the main window and returns the event loop's
 * exit code.
 */
#include "Views/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindove"));
    QApplication::setOrganizationName(QStringLiteral("Brindove"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    velmora::MainWindow window;
    window.show();
    return app.exec();
}

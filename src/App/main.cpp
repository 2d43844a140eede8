#include "App/AppShell.h"
#include "DesignSystem/DesignStyle.h"
#include "DesignSystem/Icons.h"
#include "Platform/Async/Executor.h"
#include "Platform/BuildInfo.h"
#include "Platform/XcbWindowListProvider.h"
#include "Views/Gallery.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindove"));
    QApplication::setOrganizationName(QStringLiteral("Brindove"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    velmora::BuildInfo::install(velmora::BuildInfo::baked());
    QGuiApplication::setDesktopFileName(QStringLiteral("ai.kestrom.Brindove"));
    // Before any other thread starts: a sound-server callback may post to the main thread first.
    velmora::initializeMainExecutor();

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("A desktop meeting copilot."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption gallery(
        QStringLiteral("gallery"), QStringLiteral("Show every design token and control in light and dark."));
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
        QStringLiteral("Render the gallery and the main views in light and dark to PNG files in <folder>, then quit."),
        QStringLiteral("folder"));
    options.addOptions({ gallery, screenshots });
    options.process(app);

    QApplication::setStyle(new velmora::DesignStyle);
    velmora::Icons::installFallbackTheme();
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ai.kestrom.Brindove")));

    if (options.isSet(screenshots)) {
        QString error;
        const QStringList written = velmora::renderScreenshots(options.value(screenshots), &error);
        for (const QString &file : written)
            std::printf("%s\n", qPrintable(file));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "brindove: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (options.isSet(gallery)) {
        velmora::showGalleryWindows();
        return app.exec();
    }

    // Call detection reads window titles where an X11 display exists.
    if (auto windows = velmora::XcbWindowListProvider::connect())
        velmora::setWindowListProvider(std::move(windows));

    int status = 0;
    {
        velmora::AppShell shell(app);
        if (shell.launch()) {
            status = app.exec();
        } else if (!shell.launchFailure().isEmpty()) {
            std::fprintf(stderr, "brindove: %s\n", qPrintable(shell.launchFailure()));
            status = 1;
        }
    }
    // Its reader thread must end while the application's event machinery still exists.
    velmora::setWindowListProvider(nullptr);
    return status;
}

#include "Views/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using velmora::MainWindow;

TEST(MainWindow, opensTitledAtDefaultSizeWithAQuitAction)
{
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brindove"));
    EXPECT_EQ(window.size(), QSize(1080, 840));

    auto *quit = window.findChild<QAction *>(QStringLiteral("main.menu.quit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_FALSE(window.menuBar()->actions().isEmpty());

    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // Quitting is queued, so the test's own loop sees it.
    quit->trigger();
    EXPECT_TRUE(aboutToQuit.isEmpty());
}

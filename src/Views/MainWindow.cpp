#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace velmora {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main.window"));
    setWindowTitle(QStringLiteral("Brindove"));
    resize(defaultWidth, defaultHeight);

    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("main.menu.file"));
    QAction *quit = fileMenu->addAction(tr("&Quit Brindove"));
    quit->setObjectName(QStringLiteral("main.menu.quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}

MainWindow::~MainWindow() = default;

} // namespace velmora

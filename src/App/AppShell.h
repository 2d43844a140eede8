#pragma once

#include "Platform/Async/TaskScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class QApplication;

namespace velmora {

class AppState;
class AppearanceController;
class CredentialRestore;
class FolderLock;
class KeychainStore;
class MCPConnectionManager;
class MainWindow;
class MenuBarExtra;
class OverlayController;
class PortalColorScheme;
class Presentation;
class QuitCleanup;
class QuitFlow;
class SettingsWindow;
class SingleInstance;

// The application's long-lived objects and its launch: the store with its real collaborators, the
// facades over it, the main window, the quit flow. Destroyed before the application object, the
// store last of all, so every task it owns is cancelled and awaited while Qt still runs.
class AppShell final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppShell)

public:
    explicit AppShell(QApplication &app);
    ~AppShell() override;

    // Shows the main window; false when the session's single instance was already running (and
    // was asked to come forward) or the data folder is another instance's (launchFailure() says so).
    bool launch();
    // Why this launch cannot go on, for the person launching it; empty when nothing stops it.
    const QString &launchFailure() const { return m_launchFailure; }

    MainWindow &window() const { return *m_window; }
    QuitFlow &quitFlow() const { return *m_quit; }
    // Shows the main window again and brings it forward.
    void showMainWindow();
    // The in-answer read providers, replaced each time the window is shown.
    void installAgenticReadProviders();
    // The process's in-answer read providers over the connector manager and the store: the reads
    // the manager offers and whether the store records. Both are held weakly: a gateway asking
    // after either is gone finds no reads and no recording.
    static void installAgenticReadProviders(MCPConnectionManager *connectors, AppState *store);
    // The process's one connector manager over the keyring, as the launch makes it.
    static std::unique_ptr<MCPConnectionManager> makeConnectors(std::shared_ptr<KeychainStore> keyring);
    // The launch's restore of what the last run stored: the account session and the Google grant,
    // read off the main thread, then the connected apps' sign-ins, restored only when the
    // credential state that read can be trusted; whether it could be. The first step of the
    // credential restore, which runs it again while the keyring stays locked.
    static QCoro::Task<bool> restoreSignIns(AppState &store, MCPConnectionManager &connectors);
    // The settings window, built when first opened.
    SettingsWindow &settingsWindow() const { return *m_settings; }

private:
    QApplication &m_app;
    // Held for the whole run and let go last, after the store's final writes.
    std::unique_ptr<FolderLock> m_folderLock;
    QString m_launchFailure;
    // The one connector manager of the process; outlives the store, which holds it weakly.
    std::unique_ptr<MCPConnectionManager> m_connectors;
    std::unique_ptr<AppState> m_store;
    // Holds the store and the manager above; let go before either.
    std::unique_ptr<CredentialRestore> m_credentialRestore;
    std::unique_ptr<Presentation> m_presentation;
    std::unique_ptr<PortalColorScheme> m_desktopScheme;
    std::unique_ptr<AppearanceController> m_appearance;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<OverlayController> m_overlay;
    std::unique_ptr<MenuBarExtra> m_menuBar;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<QuitCleanup> m_quitCleanup;
    std::unique_ptr<QuitFlow> m_quit;
    std::unique_ptr<SingleInstance> m_instance;
    TaskScope m_tasks;
};

} // namespace velmora

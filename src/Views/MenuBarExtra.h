#pragma once

#include "Views/MenuBarView.h"

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

namespace velmora {

class OverlayController;
class Presentation;

// The app's item in the desktop's tray (a StatusNotifierItem where the desktop hosts them): its
// icon follows the call, and activating it opens the menu bar panel beside it.
class MenuBarExtra final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuBarExtra)

public:
    MenuBarExtra(Presentation &presentation, OverlayController &overlay, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    // Whether the desktop shows tray items now. Without one nothing of the app stays reachable
    // once its windows are closed, so the app then quits with its last window.
    static bool isAvailable();

    // The symbol and the tooltip the tray item shows now.
    QString iconSymbol() const { return m_symbol; }
    QString toolTip() const;
    // The panel once opened; null before.
    MenuBarView *panel() const { return m_panel; }

public Q_SLOTS:
    // Opens the panel by the tray item (or the pointer, where the host does not say where the
    // item is), or closes it when it is open.
    void togglePanel();

Q_SIGNALS:
    void showMainWindowRequested();
    void settingsRequested();
    void quitRequested();

private:
    void refreshIcon();
    MenuBarView *makePanel();

    Presentation &m_presentation;
    OverlayController &m_overlay;
    QSystemTrayIcon *m_tray;
    QPointer<MenuBarView> m_panel;
    QString m_symbol;
};

} // namespace velmora

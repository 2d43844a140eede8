/*
 * Puts the app's icon into the system tray and opens a panel from it. Phase and elapsed-time
 * signals from the recording lead to refreshIcon(), which updates the symbol and tooltip. A click
 * leads to togglePanel(), which builds the panel on first use, keeps it for later and places it on
 * screen. The panel's requests are passed on as this object's own signals after the panel is
 * hidden.
 */
#include "Views/MenuBarExtra.h"

#include "DesignSystem/FormatElapsed.h"
#include "DesignSystem/Icons.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/MenuBarView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace velmora {

using namespace Qt::StringLiterals;
using Phase = RecordingFacade::Phase;

MenuBarExtra::MenuBarExtra(Presentation &presentation, OverlayController &overlay, QObject *parent)
    : QObject(parent)
    , m_presentation(presentation)
    , m_overlay(overlay)
    , m_tray(new QSystemTrayIcon(this))
{
    RecordingFacade &recording = presentation.recording();
    connect(&recording, &RecordingFacade::phaseChanged, this, &MenuBarExtra::refreshIcon);
    connect(&recording, &RecordingFacade::elapsedSecondsChanged, this, &MenuBarExtra::refreshIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePanel();
    });
    // Sets the icon before show(), so the item doesn't appear without one.
    refreshIcon();
    if (isAvailable())
        m_tray->show();
}

MenuBarExtra::~MenuBarExtra()
{
    // The panel is a top-level window without a parent, so nothing else here deletes it. If it was
    // never opened, the pointer is null and delete does nothing.
    delete m_panel.data();
}

bool MenuBarExtra::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString MenuBarExtra::toolTip() const
{
    const RecordingFacade &recording = m_presentation.recording();
    if (!recording.isLive())
        return tr("Brindove");
    // The tray shows no text beside its icons; the elapsed time goes in the tooltip.
    return tr("Brindove · %1").arg(formatElapsed(recording.elapsedSeconds()));
}

void MenuBarExtra::refreshIcon()
{
    const Phase phase = m_presentation.recording().phase();
    const QString symbol = phase == Phase::paused ? u"pause.circle"_s
        : phase == Phase::recording               ? u"record.circle"_s
                                                  : u"brain.head.profile"_s;
    // Elapsed-time changes come here too, so the icon is replaced only when the symbol differs,
    // while the tooltip is set each time. m_symbol starts empty, so the first call sets the icon.
    if (symbol != m_symbol) {
        m_symbol = symbol;
        m_tray->setIcon(Icons::icon(symbol));
    }
    m_tray->setToolTip(toolTip());
}

void MenuBarExtra::togglePanel()
{
    // A popup closed by a click elsewhere is hidden, not destroyed, so being visible is tested
    // apart from being created.
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    if (!m_panel)
        m_panel = makePanel();
    // The size must be settled first, as the placement below depends on it.
    m_panel->adjustSize();

    // Beside the tray item where the host says where it is, else at the pointer; on screen.
    const QRect item = m_tray->geometry();
    const QPoint anchor = item.isValid() ? item.bottomLeft() : QCursor::pos();
    const QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPoint corner = anchor;
    if (screen) {
        const QRect usable = screen->availableGeometry();
        const QSize size = m_panel->size();
        // Example: usable height 0 to 1039, item from 1045 to 1069, panel 400 high. 1069 + 400
        // passes 1039, so the panel goes above the item at 1045 - 400 = 645, and the clamp below
        // moves it to 640.
        if (item.isValid() && anchor.y() + size.height() > usable.bottom())
            corner.setY(item.top() - size.height());
        // right() is the last pixel inside, hence the + 1. For a panel wider than the screen,
        // std::max keeps the upper bound from falling below the lower one, which std::clamp
        // doesn't allow; the left edge then wins.
        corner.setX(std::clamp(corner.x(), usable.left(), std::max(usable.left(), usable.right() + 1 - size.width())));
        corner.setY(std::clamp(corner.y(), usable.top(), std::max(usable.top(), usable.bottom() + 1 - size.height())));
    }
    m_panel->move(corner);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

MenuBarView *MenuBarExtra::makePanel()
{
    auto *panel = new MenuBarView(m_presentation, m_overlay);
    // A popup: it closes when the user clicks elsewhere, as a menu does, and keeps the keyboard
    // while open so its shortcuts work.
    panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Keeps the panel from counting as a window whose closing may quit the app.
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    // Builds a handler that hides the popup before sending the signal, so it no longer holds the
    // input when another window opens. The inner lambda copies its captures because it runs after
    // makePanel() has returned.
    const auto leave = [panel](void (MenuBarExtra::*signal)(), MenuBarExtra *self) {
        return [panel, signal, self] {
            panel->hide();
            Q_EMIT(self->*signal)();
        };
    };
    connect(panel, &MenuBarView::showMainWindowRequested, this, leave(&MenuBarExtra::showMainWindowRequested, this));
    connect(panel, &MenuBarView::settingsRequested, this, leave(&MenuBarExtra::settingsRequested, this));
    connect(panel, &MenuBarView::quitRequested, this, leave(&MenuBarExtra::quitRequested, this));
    return panel;
}

} // namespace velmora

#include "moc_MenuBarExtra.cpp"

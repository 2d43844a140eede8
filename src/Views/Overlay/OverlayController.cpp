#include "Views/Overlay/OverlayController.h"

#include "Platform/X11WindowState.h"
#include "Views/Overlay/OverlayView.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

namespace {

// The X11 connection the toolkit draws on; null on any other platform.
xcb_connection_t *x11Connection()
{
    if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
    return nullptr;
}

} // namespace

OverlayController::OverlayController(Presentation &presentation, QObject *parent)
    : QObject(parent)
    , m_presentation(presentation)
{
    m_mapRetry.setSingleShot(true);
    m_mapRetry.setInterval(mapRetryInterval);
    connect(&m_mapRetry, &QTimer::timeout, this, &OverlayController::mapPanel);
}

OverlayController::~OverlayController()
{
    delete m_panel.data();
}

void OverlayController::toggle()
{
    if (m_isShown.value())
        hide();
    else
        show();
}

void OverlayController::show()
{
    if (!m_panel)
        m_panel = makePanel();
    m_isShown = true;
    m_mapWait.start();
    mapPanel();
}

void OverlayController::mapPanel()
{
    if (!m_isShown.value() || !m_panel || m_panel->isVisible())
        return;
    const auto window = quint32(m_panel->winId());
    // A window manager that never says it let go delays the show by the limit, no more.
    if (!X11WindowState::isWithdrawn(x11Connection(), window) && !m_mapWait.hasExpired(mapWaitLimit.count())) {
        m_mapRetry.start();
        return;
    }
    // Every desktop, again at each show: the window manager forgets a hidden window's state, and
    // reads it when the window is mapped.
    X11WindowState::showOnAllDesktops(x11Connection(), window);
    m_panel->show();
}

void OverlayController::hide()
{
    m_mapRetry.stop();
    if (m_panel)
        m_panel->hide();
    m_isShown = false;
}

OverlayView *OverlayController::makePanel()
{
    // The close button holds the controller weakly: a panel outliving it hides nothing.
    QPointer<OverlayController> self(this);
    auto *panel = new OverlayView(m_presentation, [self] {
        if (self)
            self->hide();
    });
    panel->setWindowTitle(QStringLiteral("Brindove"));
    // Above normal windows, no title bar or frame, no taskbar entry, and never the focus: the call
    // keeps the keyboard.
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // A panel left on screen keeps no process alive once the main window has gone.
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    panel->adjustSize();

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect usable = screen->availableGeometry();
        panel->move(usable.right() + 1 - panel->width() - rightInset, usable.top() + topInset);
    }
    return panel;
}

} // namespace velmora

#include "moc_OverlayController.cpp"

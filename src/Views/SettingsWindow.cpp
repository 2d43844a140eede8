#include "Views/SettingsWindow.h"

#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Views/SettingsView.h"

namespace velmora {

SettingsWindow::SettingsWindow(Presentation &presentation, QObject *parent)
    : QObject(parent)
    , m_presentation(presentation)
{ }

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::open()
{
    if (!m_view) {
        m_view = std::make_unique<SettingsView>(m_presentation);
        // Closing only hides it; the quit flow, not the last window, ends the app.
        m_view->setAttribute(Qt::WA_QuitOnClose, false);
    }
    // A minimized window comes back as it was rather than staying in the taskbar.
    if (m_view->isMinimized())
        m_view->showNormal();
    else
        m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void SettingsWindow::openOn(SettingsTab tab)
{
    m_presentation.navigation().selectSettingsTab(tab);
    // Queued behind the facade's own refresh of the same turn.
    QMetaObject::invokeMethod(this, &SettingsWindow::open, Qt::QueuedConnection);
}

} // namespace velmora

#include "moc_SettingsWindow.cpp"

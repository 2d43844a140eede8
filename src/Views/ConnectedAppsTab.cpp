#include "Views/ConnectedAppsTab.h"

#include "Presentation/Presentation.h"

namespace velmora {

ConnectedAppsTab::ConnectedAppsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::wideWidth, parent)
    , m_presentation(presentation)
{ }

ConnectedAppsTab::~ConnectedAppsTab() = default;

} // namespace velmora

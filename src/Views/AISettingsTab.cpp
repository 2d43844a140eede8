#include "Views/AISettingsTab.h"

#include "Presentation/Presentation.h"

namespace velmora {

AISettingsTab::AISettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
{ }

AISettingsTab::~AISettingsTab() = default;

} // namespace velmora

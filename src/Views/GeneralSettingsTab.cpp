#include "Views/GeneralSettingsTab.h"

#include "Presentation/Presentation.h"

namespace velmora {

GeneralSettingsTab::GeneralSettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
{ }

GeneralSettingsTab::~GeneralSettingsTab() = default;

} // namespace velmora

#include "Views/AccountPrivacyTab.h"

#include "Presentation/Presentation.h"

namespace velmora {

AccountPrivacyTab::AccountPrivacyTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
{ }

AccountPrivacyTab::~AccountPrivacyTab() = default;

} // namespace velmora

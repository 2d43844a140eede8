#include "Views/TranscriptionSettingsTab.h"

#include "Presentation/Presentation.h"

namespace velmora {

TranscriptionSettingsTab::TranscriptionSettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
{ }

TranscriptionSettingsTab::~TranscriptionSettingsTab() = default;

} // namespace velmora

/*
 * Each call here ends in a publish on one store property: most overwrite its value, while the
 * request methods and focusComposer advance a counter.
 */
#include "Navigation.h"

namespace velmora::appstate {

void Navigation::showScreen(AppScreen screen)
{
    publish(m_appScreen, screen);
}

void Navigation::selectSettingsTab(SettingsTab tab)
{
    publish(m_selectedSettingsTab, tab);
}

void Navigation::showChat()
{
    // Only the copilot tab changes; the app screen stays as it was.
    publish(m_copilotTab, CopilotTab::chat);
}

void Navigation::selectCopilotTab(CopilotTab tab)
{
    publish(m_copilotTab, tab);
}

void Navigation::openPalette()
{
    publish(m_paletteOpen, true);
}

void Navigation::closePalette()
{
    publish(m_paletteOpen, false);
}

void Navigation::requestRecap()
{
    // Counting needs no reset between requests: two from 0 publish 1, then 2.
    publish(m_recapToken, m_recapToken.value() + 1);
}

void Navigation::requestWalkthrough()
{
    publish(m_walkthroughToken, m_walkthroughToken.value() + 1);
}

void Navigation::requestTour()
{
    publish(m_tourToken, m_tourToken.value() + 1);
}

void Navigation::focusComposer()
{
    publish(m_composerFocusToken, m_composerFocusToken.value() + 1);
}

void Navigation::updateTranscriptSelection(const QString &text)
{
    // Trimmed before comparing, so " word " after "word" publishes nothing and whitespace alone
    // counts as empty.
    const QString trimmed = text.trimmed();
    if (trimmed != m_transcriptSelection.value())
        publish(m_transcriptSelection, trimmed);
}

} // namespace velmora::appstate

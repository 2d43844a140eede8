#pragma once

#include "AppState/StoreArea.h"
#include "Models/AppNavigation.h"

#include <QString>

namespace velmora::appstate {

class StoreTestSeam;

// The main window's navigation: the screen and tabs shown, the palette, the one-shot requests the
// window acts on (each a token that only grows, so a repeated request still announces) and the
// transcript view's selection. It runs no tasks and reads nothing of the store, so it has neither
// a context nor a task scope.
class Navigation final : public StoreArea
{
public:
    Navigation() = default;

    const StoreProperty<AppScreen> &appScreen() const { return m_appScreen; }
    const StoreProperty<SettingsTab> &selectedSettingsTab() const { return m_selectedSettingsTab; }
    const StoreProperty<CopilotTab> &copilotTab() const { return m_copilotTab; }
    const StoreProperty<bool> &paletteOpen() const { return m_paletteOpen; }
    const StoreProperty<int> &recapToken() const { return m_recapToken; }
    const StoreProperty<int> &walkthroughToken() const { return m_walkthroughToken; }
    const StoreProperty<int> &tourToken() const { return m_tourToken; }
    const StoreProperty<int> &audioSetupToken() const { return m_audioSetupToken; }
    const StoreProperty<int> &composerFocusToken() const { return m_composerFocusToken; }
    // The transcript view's selection, trimmed.
    const StoreProperty<QString> &transcriptSelection() const { return m_transcriptSelection; }

    void showScreen(AppScreen screen);
    void showChat();
    // The settings page to show; the settings window follows it.
    void selectSettingsTab(SettingsTab tab);
    // The copilot tab the user picked, kept while the tab is not offered.
    void selectCopilotTab(CopilotTab tab);
    void openPalette();
    void closePalette();
    void requestRecap();
    void requestWalkthrough();
    void requestTour();
    void focusComposer();
    // Keeps `text` trimmed; an unchanged selection announces nothing.
    void updateTranscriptSelection(const QString &text);

private:
    friend class StoreTestSeam;

    StoreProperty<AppScreen> m_appScreen { AppScreen::live };
    StoreProperty<SettingsTab> m_selectedSettingsTab { SettingsTab::general };
    StoreProperty<CopilotTab> m_copilotTab { CopilotTab::chat };
    StoreProperty<bool> m_paletteOpen { false };
    StoreProperty<int> m_recapToken { 0 };
    StoreProperty<int> m_walkthroughToken { 0 };
    StoreProperty<int> m_tourToken { 0 };
    StoreProperty<int> m_audioSetupToken { 0 };
    StoreProperty<int> m_composerFocusToken { 0 };
    StoreProperty<QString> m_transcriptSelection;
};

} // namespace velmora::appstate

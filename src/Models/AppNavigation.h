#pragma once

// Where the windows stand: the main window's screen and the settings and copilot tabs.

namespace velmora {

// The main window's screen.
enum class AppScreen {
    live,
    context,
    apps,
    prepare,
};

// The settings window's tab.
enum class SettingsTab {
    general,
    transcription,
    ai,
    connectedApps,
    accountPrivacy,
};

// The copilot pane's tab.
enum class CopilotTab {
    chat,
    headsUps,
    pastCalls,
};

} // namespace velmora

#pragma once

// Where the windows stand: the main window's screen and the settings and copilot tabs.

#include <QList>
#include <QString>

#include <optional>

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

namespace SettingsTabs {

// In declaration order.
QList<SettingsTab> all();
// The case name.
QString rawValue(SettingsTab tab);
// Exactly the five raw values, case-sensitive; anything else (a pill title too) is none.
std::optional<SettingsTab> fromRawValue(const QString &raw);
// The pill's title, its symbol and its accessibility identifier ("settings.tab." and the raw value).
QString title(SettingsTab tab);
QString symbol(SettingsTab tab);
QString identifier(SettingsTab tab);

} // namespace SettingsTabs

namespace CopilotTabs {

// In declaration order.
QList<CopilotTab> all();
// The case name.
QString rawValue(CopilotTab tab);
// Exactly the three raw values, case-sensitive; anything else is none.
std::optional<CopilotTab> fromRawValue(const QString &raw);
// Every tab, without the past calls when there are none to show.
QList<CopilotTab> available(bool hasPastCalls);

} // namespace CopilotTabs

} // namespace velmora

/*
 * Translates the settings and copilot tabs to their texts and back, using one constant table for
 * each of the two enums. The order of the rows is the order in which all() lists the tabs, and
 * lookups in both directions walk the same rows, so a new tab needs a row here before it is listed
 * or can be read back.
 */
#include "AppNavigation.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::SettingsTabs {

namespace {
struct SettingsTabRow
{
    // The views point at string literals, which live as long as the program; the accessors hand
    // out QString copies.
    SettingsTab tab;
    QStringView raw;
    QStringView title;
    QStringView symbol;
};

const SettingsTabRow settingsTabRows[] = {
    { SettingsTab::general, u"general", u"General", u"gearshape" },
    { SettingsTab::transcription, u"transcription", u"Transcription", u"waveform" },
    { SettingsTab::ai, u"ai", u"AI", u"sparkles" },
    { SettingsTab::connectedApps, u"connectedApps", u"Connected Apps", u"puzzlepiece.extension" },
    { SettingsTab::accountPrivacy, u"accountPrivacy", u"Account & Privacy", u"person.badge.key" },
};

const SettingsTabRow &settingsTabRow(SettingsTab tab)
{
    for (const SettingsTabRow &row : settingsTabRows) {
        if (row.tab == tab)
            return row;
    }
    // A tab without a row falls back to the first one, General, so its raw value would be
    // "general" and would read back as a different tab.
    return settingsTabRows[0];
}
} // namespace

QList<SettingsTab> all()
{
    QList<SettingsTab> tabs;
    for (const SettingsTabRow &row : settingsTabRows)
        tabs.append(row.tab);
    return tabs;
}

QString rawValue(SettingsTab tab)
{
    return settingsTabRow(tab).raw.toString();
}

std::optional<SettingsTab> fromRawValue(const QString &raw)
{
    for (const SettingsTabRow &row : settingsTabRows) {
        if (row.raw == raw)
            return row.tab;
    }
    return std::nullopt;
}

QString title(SettingsTab tab)
{
    return settingsTabRow(tab).title.toString();
}

QString symbol(SettingsTab tab)
{
    return settingsTabRow(tab).symbol.toString();
}

QString identifier(SettingsTab tab)
{
    // For example, SettingsTab::ai gives "settings.tab.ai", so renaming a raw value also changes
    // the identifier.
    return u"settings.tab."_s + rawValue(tab);
}

} // namespace velmora::SettingsTabs

namespace velmora::CopilotTabs {

namespace {
const std::pair<CopilotTab, QStringView> rawValues[] = {
    { CopilotTab::chat, u"chat" },
    { CopilotTab::headsUps, u"headsUps" },
    { CopilotTab::pastCalls, u"pastCalls" },
};
} // namespace

QList<CopilotTab> all()
{
    QList<CopilotTab> tabs;
    for (const auto &[tab, raw] : rawValues)
        tabs.append(tab);
    return tabs;
}

QString rawValue(CopilotTab tab)
{
    for (const auto &[candidate, raw] : rawValues) {
        if (candidate == tab)
            return raw.toString();
    }
    // Unlike the settings lookup, a tab without a row gives a null string here, not another tab's
    // text.
    return {};
}

std::optional<CopilotTab> fromRawValue(const QString &raw)
{
    for (const auto &[tab, candidate] : rawValues) {
        if (candidate == raw)
            return tab;
    }
    return std::nullopt;
}

QList<CopilotTab> available(bool hasPastCalls)
{
    QList<CopilotTab> tabs = all();
    // all() builds a new list on each call, so the removal affects this result alone and leaves
    // chat and headsUps in order.
    if (!hasPastCalls)
        tabs.removeAll(CopilotTab::pastCalls);
    return tabs;
}

} // namespace velmora::CopilotTabs

#include "AppNavigation.h"

#include <utility>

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
    if (!hasPastCalls)
        tabs.removeAll(CopilotTab::pastCalls);
    return tabs;
}

} // namespace velmora::CopilotTabs

/*
 * Works out the pane's tabs, their titles and the goal card's state from values passed in, keeping
 * no state of its own.
 */
#include "CopilotPaneRules.h"

#include "Models/Suggestion.h"

using namespace Qt::StringLiterals;

namespace velmora::CopilotPane {

QList<CopilotTab> availableTabs(bool hasPastCallHistory, std::optional<CopilotTab> tourTab)
{
    // An empty `tourTab` compares unequal to any tab, so no separate check is needed.
    return CopilotTabs::available(hasPastCallHistory || tourTab == CopilotTab::pastCalls);
}

CopilotTab effectiveTab(CopilotTab stored, bool hasPastCallHistory, std::optional<CopilotTab> tourTab)
{
    // The tour's tab wins without an availability check.
    if (tourTab)
        return *tourTab;
    return CopilotTabs::available(hasPastCallHistory).contains(stored) ? stored : CopilotTab::chat;
}

int unseenCount(const QList<Suggestion> &suggestions, const QSet<QUuid> &unseen)
{
    // A set, so a repeated id counts once: cards A, A, B with unseen A and C give 1.
    QSet<QUuid> counted;
    for (const Suggestion &suggestion : suggestions) {
        if (unseen.contains(suggestion.id))
            counted.insert(suggestion.id);
    }
    return int(counted.size());
}

QString tabTitle(CopilotTab tab, int unseenCount)
{
    switch (tab) {
    case CopilotTab::chat:
        return u"Chat"_s;
    case CopilotTab::headsUps:
        return unseenCount > 0 ? u"Ridav uzivu • "_s + QString::number(unseenCount) : u"Ridav uzivu"_s;
    case CopilotTab::pastCalls:
        return u"Past calls"_s;
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString tabIdentifier(CopilotTab tab)
{
    return u"copilot.tabstrip."_s + CopilotTabs::rawValue(tab);
}

bool goalCardIsSettled(bool editing, bool focused, const QString &text)
{
    return !editing && !focused && !text.trimmed().isEmpty();
}

} // namespace velmora::CopilotPane

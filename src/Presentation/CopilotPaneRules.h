#pragma once

#include "Models/AppNavigation.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

struct Suggestion;

// Which tabs the copilot pane offers and shows, and what its pills read.
namespace CopilotPane {

// The past calls are offered while there are any, and while the tour shows them.
QList<CopilotTab> availableTabs(bool hasPastCallHistory, std::optional<CopilotTab> tourTab);
// The tour's tab while it holds one; else the stored tab when it is offered, else the chat. The
// stored tab is never rewritten: it shows again once it is offered again.
CopilotTab effectiveTab(CopilotTab stored, bool hasPastCallHistory, std::optional<CopilotTab> tourTab);
// The cards the user has not seen: each listed card counts once, ids of no card do not count.
int unseenCount(const QList<Suggestion> &suggestions, const QSet<QUuid> &unseen);
// The pill's text, with the unseen count after a bullet on the heads-ups tab.
QString tabTitle(CopilotTab tab, int unseenCount);
// "copilot.tabstrip." and the raw value.
QString tabIdentifier(CopilotTab tab);
inline constexpr QStringView stripLabel = u"Copilot view";

// The goal card shows its text rather than its field when nobody is editing a goal that is not
// blank.
bool goalCardIsSettled(bool editing, bool focused, const QString &text);

} // namespace CopilotPane

} // namespace velmora

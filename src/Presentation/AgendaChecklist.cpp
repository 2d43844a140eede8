/*
 * Turns a call agenda into the rows, covered count and spoken texts that a checklist shows. of()
 * walks the agenda once and makes one row per point, in agenda order. The text methods then read
 * only what it stored.
 */
#include "AgendaChecklist.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString AgendaChecklist::Row::accessibilityValue() const
{
    switch (state) {
    case RowState::covered:
        return u"covered"_s;
    case RowState::current:
        return u"current topic"_s;
    case RowState::open:
        break;
    }
    return u"not covered"_s;
}

QString AgendaChecklist::Row::toolTip() const
{
    return state == RowState::covered ? u"Mark as not covered yet"_s : u"Mark as covered"_s;
}

QString AgendaChecklist::countText() const
{
    return QString::number(coveredCount) + u" of "_s + QString::number(rows.size());
}

QString AgendaChecklist::accessibilityLabel() const
{
    return u"Agenda, "_s + countText() + u" covered"_s;
}

AgendaChecklist AgendaChecklist::of(const CallAgenda &agenda)
{
    AgendaChecklist checklist;
    // When this is empty it equals no item id, so every point not yet done comes out open.
    const std::optional<int> current = agenda.currentID();
    for (const CallAgenda::Item &item : agenda.items) {
        // Covered first: a point that is done is never the current one.
        const RowState state = item.done ? RowState::covered : current == item.id ? RowState::current : RowState::open;
        checklist.rows.append({ item.id, item.text, state });
        if (item.done)
            ++checklist.coveredCount;
    }
    return checklist;
}

} // namespace velmora

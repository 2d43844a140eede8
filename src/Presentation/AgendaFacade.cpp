/*
 * Rebuilds the checklist from the store's call agenda when that changes, and passes ticks on to
 * the calendar sync.
 */
#include "AgendaFacade.h"

#include "AppState/AppState.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "ChangeCoalescer.h"

namespace velmora {

AgendaFacade::AgendaFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.assistant().callAgenda);
    refresh();
}

AgendaFacade::~AgendaFacade() = default;

void AgendaFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_checklist, AgendaChecklist::of(m_store.assistant().callAgenda.value()));
}

void AgendaFacade::toggle(int id)
{
    // m_checklist is not touched here; only refresh() writes it, from the store's agenda.
    m_store.calendarSync().toggleAgendaItem(id);
}

} // namespace velmora

#include "moc_AgendaFacade.cpp"

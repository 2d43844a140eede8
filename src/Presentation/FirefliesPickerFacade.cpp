#include "FirefliesPickerFacade.h"

#include "AppState/AppState.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "ChangeCoalescer.h"

namespace velmora {

FirefliesPickerFacade::FirefliesPickerFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    const AppStateContextState &context = store.contextState();
    m_changes->watch(store.historyImport().firefliesMeetings());
    m_changes->watch(context.firefliesImportBusy);
    m_changes->watch(context.firefliesImportError);
    refresh();
}

FirefliesPickerFacade::~FirefliesPickerFacade() = default;

void FirefliesPickerFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_meetings, m_store.historyImport().firefliesMeetings().value());
    batch.set(m_busy, m_store.contextState().firefliesImportBusy.value());
    batch.set(m_error, m_store.contextState().firefliesImportError.value());
}

bool FirefliesPickerFacade::canImport() const
{
    return m_store.historyImport().canImportFromFireflies();
}

void FirefliesPickerFacade::load()
{
    m_store.historyImport().loadFirefliesMeetings();
    m_changes->flush();
}

void FirefliesPickerFacade::importMeeting(const Meeting &meeting, std::function<void(bool)> onFinished)
{
    m_store.historyImport().importFirefliesMeeting(meeting, std::move(onFinished));
    m_changes->flush();
}

} // namespace velmora

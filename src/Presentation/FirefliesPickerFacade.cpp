/*
 * Mirrors the store's meeting picker into bindable properties and forwards the load and import
 * commands to the store's history import. The coalescer runs refresh() for changes in the watched
 * values, and both commands end by flushing it.
 */
#include "FirefliesPickerFacade.h"

#include "AppState/AppState.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "ChangeCoalescer.h"

namespace velmora {

FirefliesPickerFacade::FirefliesPickerFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    const appstate::MeetingPicker &picker = store.meetingPicker();
    m_changes->watch(picker.meetings());
    m_changes->watch(picker.busy());
    m_changes->watch(picker.error());
    // Takes the first copy of the store's state; without it the properties could stay at their
    // defaults until a watched value changes.
    refresh();
}

FirefliesPickerFacade::~FirefliesPickerFacade() = default;

void FirefliesPickerFacade::refresh()
{
    PropertyBatch batch;
    const appstate::MeetingPicker &picker = m_store.meetingPicker();
    batch.set(m_meetings, picker.meetings().value());
    batch.set(m_busy, picker.busy().value());
    batch.set(m_error, picker.error().value());
}

// Asked of the store on each call and not mirrored, so no signal tells a caller that the answer
// has changed.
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

#include "moc_FirefliesPickerFacade.cpp"

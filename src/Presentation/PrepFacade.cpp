/*
 * Mirrors the state of calendar preparation into bindable properties and passes the sheet's and
 * the offer banner's commands on to the store's event preparation. Data flows one way: the
 * constructor registers its sources with one ChangeCoalescer, whose callback is refresh(), and
 * refresh() rereads the store and sets the four properties together. The commands write none of
 * these properties themselves, so what they change shows up only through a later refresh(). The
 * three offer commands read the offer from the store at the moment of the call, not from the
 * mirrored property.
 */
#include "PrepFacade.h"

#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "ChangeCoalescer.h"

namespace velmora {

PrepFacade::PrepFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // A source that refresh() reads but that is not watched here would leave its property stale
    // until some other watched value changes.
    m_changes->watch(store.contextState().eventBindings);
    m_changes->watch(store.contextState().prepOffer);
    m_changes->watch(store.googleWorkspace().connected());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.contextState().accountDataOwnerRevision);
    m_changes->watch(store.callContext().meetingNotesRTF());
    m_changes->watch(store.callContext().sendMeetingNotesWithAsks());
    // Fills the properties at once, so readers need not wait for a first change. It runs in the
    // body because the property members are declared after m_changes and exist only once the
    // initialisers are done.
    refresh();
}

PrepFacade::~PrepFacade() = default;

void PrepFacade::refresh()
{
    // Being a set, it holds an event once even when several bindings name it.
    QSet<QString> prepared;
    for (const EventContextBinding &binding : m_store.contextState().eventBindings.value())
        prepared.insert(binding.eventID);
    PropertyBatch batch;
    batch.set(m_preparedEventIDs, prepared);
    batch.set(m_googleHasCalendarScope, m_store.eventPrep().googleHasCalendarScope());
    batch.set(m_totalContextChars, qint64(m_store.eventPrep().totalContextChars()));
    batch.set(m_offer, m_store.contextState().prepOffer.value());
}

void PrepFacade::loadMeetings()
{
    m_store.eventPrep().startLoadPrepMeetings(std::nullopt);
}

void PrepFacade::loadMeetings(const GoogleActionLease &lease)
{
    // The lease is tested before it is dereferenced; an empty one becomes nullopt, which is the
    // same request as the overload without arguments.
    m_store.eventPrep().startLoadPrepMeetings(lease ? std::optional(*lease.lease) : std::nullopt);
}

void PrepFacade::showMoreWeeks()
{
    m_store.eventPrep().extendPrepHorizonAndLoad();
}

void PrepFacade::selectEvent(const UpcomingMeeting &meeting)
{
    m_store.eventPrep().selectPrepEvent(meeting);
}

void PrepFacade::clearSelectedEvent()
{
    m_store.eventPrep().clearPreparingEvent();
}

bool PrepFacade::savePreparation(const UpcomingMeeting &meeting, bool autoApply)
{
    return m_store.eventPrep().savePreparedContext(meeting, autoApply);
}

void PrepFacade::applyOffer()
{
    // The binding is copied out of the offer, so it stays valid even if the command replaces the
    // offer while it runs. The two methods below rely on the same copy.
    if (const std::optional<EventContextBinding> binding = m_store.contextState().prepOffer.value().binding)
        m_store.eventPrep().applyContextSet(binding->contextSetID);
}

void PrepFacade::toggleOfferAutoApply()
{
    if (const std::optional<EventContextBinding> binding = m_store.contextState().prepOffer.value().binding)
        m_store.eventPrep().setBindingAutoApply(*binding, !binding->autoApply);
}

void PrepFacade::deleteOffer()
{
    if (const std::optional<EventContextBinding> binding = m_store.contextState().prepOffer.value().binding)
        m_store.eventPrep().deleteEventBinding(*binding);
}

} // namespace velmora

#include "moc_PrepFacade.cpp"

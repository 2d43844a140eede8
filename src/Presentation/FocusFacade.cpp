/*
 * Mirrors the store's focus and calendar state into bindable properties and passes row, disclosure
 * and banner commands back to the store. Watched values and the event-prep setting lead through
 * the coalescer to refresh(), which works out every property again; tick() calls it directly
 * because passing time changes no watched value. The commands write no property themselves and
 * rely on the watched values to bring their effect back.
 */
#include "FocusFacade.h"

#include "AppState/AppState.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/Focus/Focus.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "FocusRules.h"
#include "SettingsFollower.h"

namespace velmora {

FocusFacade::FocusFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // Covers the context state that refresh() reads. A value read there but not watched here would
    // show only after a refresh that something else caused.
    m_changes->watch(store.contextState().upcomingMeetings);
    m_changes->watch(store.contextState().dismissedMeetingIDs);
    m_changes->watch(store.contextState().lastError);
    m_changes->watch(store.contextState().meetingBriefs);
    m_changes->watch(store.contextState().appliedMeetingContext);
    m_changes->watch(store.contextState().prepOffer);
    followSettings(*m_changes, store.userDefaults(), { QString(Config::Keys::eventPrep) });
    refresh();
}

FocusFacade::~FocusFacade() = default;

void FocusFacade::refresh()
{
    const appstate::Focus &focus = m_store.focus();
    // Items and hidden meetings are each fetched once and used both for their property and for the
    // section's visibility, so the two cannot disagree within a refresh.
    const QList<FocusItem> items = focus.focusItems();
    const QList<UpcomingMeeting> hidden = focus.dismissedMeetings();
    const std::optional<appstate::AppliedMeetingContext> applied = m_store.contextState().appliedMeetingContext.value();
    const bool prepEnabled = Config::eventPrepEnabled(m_store.userDefaults());
    const bool offerPending = m_store.contextState().prepOffer.value().kind != EventPrepMatcher::Offer::Kind::none;
    PropertyBatch batch;
    batch.set(m_items, items);
    batch.set(m_hiddenMeetings, hidden);
    batch.set(m_meetingBriefs, m_store.contextState().meetingBriefs.value());
    batch.set(m_appliedMeeting,
        applied ? std::optional<AppliedMeeting>(AppliedMeeting { applied->meetingID, applied->contextFileName })
                : std::nullopt);
    batch.set(m_eventPrepEnabled, prepEnabled);
    // With event prep off, a waiting offer shows no banner. sectionShown() gets the two flags
    // separately and combines them in the same way, so both places must change together.
    batch.set(m_offerShown, prepEnabled && offerPending);
    batch.set(m_shown,
        FocusRules::sectionShown({
            .focusItemCount = items.size(),
            .hiddenMeetingCount = hidden.size(),
            .meetingApplied = applied.has_value(),
            .eventPrepEnabled = prepEnabled,
            .prepOfferPending = offerPending,
        }));
}

std::optional<MeetingBrief> FocusFacade::briefFor(const FocusItem &item) const
{
    if (!item.meetingID)
        return std::nullopt;
    // The local copy keeps the map alive while the iterator points into it, and makes both
    // iterators come from the same container.
    const MeetingBriefsByID briefs = m_meetingBriefs.value();
    const auto found = briefs.constFind(*item.meetingID);
    if (found == briefs.cend())
        return std::nullopt;
    return *found;
}

void FocusFacade::tick()
{
    refresh();
}

void FocusFacade::act(const FocusItem &item)
{
    // A reminder without a meeting ID is given Tap::nothing by rowLook(), so a tap on it stops
    // here and the store hears nothing.
    if (FocusRules::rowLook(item).tap == FocusRules::Tap::nothing)
        return;
    m_store.focus().act(item);
}

void FocusFacade::dismiss(const FocusItem &item)
{
    const std::optional<FocusRules::Dismiss> dismiss = FocusRules::dismiss(item);
    if (!dismiss)
        return;
    // Clearing an alert takes the same store call as tapping its row. The other action is returned
    // only for an item with a meeting ID, so the empty fallback below is not reached.
    if (dismiss->action == FocusRules::Dismiss::Action::clearAlert)
        m_store.focus().act(item);
    else
        m_store.focus().dismissMeeting(item.meetingID.value_or(QString()));
}

void FocusFacade::hideMeeting(const QString &meetingID)
{
    m_store.focus().dismissMeeting(meetingID);
}

void FocusFacade::restoreMeeting(const QString &meetingID)
{
    m_store.focus().restoreMeeting(meetingID);
}

void FocusFacade::restoreAllMeetings()
{
    m_store.focus().restoreAllMeetings();
}

void FocusFacade::undoAppliedMeeting()
{
    m_store.calendarSync().undoMeetingContext(true);
}

void FocusFacade::keepAppliedMeeting()
{
    m_store.calendarSync().keepMeetingContext();
}

} // namespace velmora

#include "moc_FocusFacade.cpp"

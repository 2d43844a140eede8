#pragma once

#include "Models/FocusRanking.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Presentation/ContextFacade.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the home screen's focus section shows (the ranked items, the briefs, the hidden meetings,
// the applied meeting and whether a prepared-context offer waits) and the commands its rows,
// disclosure and banner give. The items are ranked at the time of each refresh; `tick()` brings
// their relative times up to date.
class FocusFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<FocusItem> items READ items NOTIFY itemsChanged BINDABLE bindableItems)
    Q_PROPERTY(QList<UpcomingMeeting> hiddenMeetings READ hiddenMeetings NOTIFY hiddenMeetingsChanged BINDABLE
            bindableHiddenMeetings)
    Q_PROPERTY(
        MeetingBriefsByID meetingBriefs READ meetingBriefs NOTIFY meetingBriefsChanged BINDABLE bindableMeetingBriefs)
    Q_PROPERTY(std::optional<AppliedMeeting> appliedMeeting READ appliedMeeting NOTIFY appliedMeetingChanged BINDABLE
            bindableAppliedMeeting)
    Q_PROPERTY(
        bool eventPrepEnabled READ eventPrepEnabled NOTIFY eventPrepEnabledChanged BINDABLE bindableEventPrepEnabled)
    Q_PROPERTY(bool offerShown READ offerShown NOTIFY offerShownChanged BINDABLE bindableOfferShown)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged BINDABLE bindableShown)

public:
    explicit FocusFacade(AppState &store, QObject *parent = nullptr);
    ~FocusFacade() override;

    // At most five, highest score first.
    QList<FocusItem> items() const { return m_items.value(); }
    QBindable<QList<FocusItem>> bindableItems() const { return &m_items; }
    // The upcoming meetings the user hid, in calendar order.
    QList<UpcomingMeeting> hiddenMeetings() const { return m_hiddenMeetings.value(); }
    QBindable<QList<UpcomingMeeting>> bindableHiddenMeetings() const { return &m_hiddenMeetings; }
    MeetingBriefsByID meetingBriefs() const { return m_meetingBriefs.value(); }
    QBindable<MeetingBriefsByID> bindableMeetingBriefs() const { return &m_meetingBriefs; }
    // The brief under a row: only for a meeting that has one.
    std::optional<MeetingBrief> briefFor(const FocusItem &item) const;
    std::optional<AppliedMeeting> appliedMeeting() const { return m_appliedMeeting.value(); }
    QBindable<std::optional<AppliedMeeting>> bindableAppliedMeeting() const { return &m_appliedMeeting; }
    // Prepared context for calendar events (the setting, on when unset).
    bool eventPrepEnabled() const { return m_eventPrepEnabled.value(); }
    QBindable<bool> bindableEventPrepEnabled() const { return &m_eventPrepEnabled; }
    // Event prep is on and a prepared-context offer waits: the offer banner has a card to draw.
    bool offerShown() const { return m_offerShown.value(); }
    QBindable<bool> bindableOfferShown() const { return &m_offerShown; }
    // Whether the section draws anything at all.
    bool shown() const { return m_shown.value(); }
    QBindable<bool> bindableShown() const { return &m_shown; }

public Q_SLOTS:
    // Ranks again at the current time.
    void tick();
    // A tap on a row.
    void act(const FocusItem &item);
    // A row's dismiss button: the alert is cleared, a meeting hidden.
    void dismiss(const FocusItem &item);
    // Hides one meeting, as a row's dismiss button does.
    void hideMeeting(const QString &meetingID);
    void restoreMeeting(const QString &meetingID);
    void restoreAllMeetings();
    // The applied-meeting banner: Undo takes the meeting out and hides it, Keep keeps it.
    void undoAppliedMeeting();
    void keepAppliedMeeting();

Q_SIGNALS:
    void itemsChanged();
    void hiddenMeetingsChanged();
    void meetingBriefsChanged();
    void appliedMeetingChanged();
    void eventPrepEnabledChanged();
    void offerShownChanged();
    void shownChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY(FocusFacade, QList<FocusItem>, m_items, &FocusFacade::itemsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        FocusFacade, QList<UpcomingMeeting>, m_hiddenMeetings, &FocusFacade::hiddenMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(FocusFacade, MeetingBriefsByID, m_meetingBriefs, &FocusFacade::meetingBriefsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        FocusFacade, std::optional<AppliedMeeting>, m_appliedMeeting, &FocusFacade::appliedMeetingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        FocusFacade, bool, m_eventPrepEnabled, true, &FocusFacade::eventPrepEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FocusFacade, bool, m_offerShown, false, &FocusFacade::offerShownChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FocusFacade, bool, m_shown, false, &FocusFacade::shownChanged)
};

} // namespace velmora

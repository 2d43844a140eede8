#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/CallAgenda.h"
#include "Models/FocusRanking.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Models/Suggestion.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class UserDefaults;

namespace appstate {

class GoogleWorkspace;

// What the focus list and the calendar set-up of the call reach of the store: the calendar's
// meetings and the hidden ones, the call's context files, title, goal, agenda and attendee
// count, the meeting context applied for undo, the error line, and the cards a focus item may
// stand for.
struct FocusContext
{
    UserDefaults &defaults;
    Clock &clock;
    GoogleWorkspace &googleWorkspace;
    // One Google calendar event by its id.
    std::function<QCoro::Task<CalendarAgenda>(TaskContext, QString eventID, QString accessToken)> eventReader;
    // The credential namespace new context files are filed under; none while it cannot be known.
    std::function<std::optional<QString>()> contextOwnerNamespace;
    const StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QSet<QString>> &dismissedMeetingIDs;
    StoreProperty<std::optional<AppliedMeetingContext>> &appliedMeetingContext;
    StoreProperty<std::optional<SyncedCalendarEvent>> &syncedCalendarEvent;
    StoreProperty<QString> &calendarSyncNote;
    StoreProperty<bool> &calendarImporting;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<QString> &meetingTitle;
    const StoreProperty<QString> &callGoal;
    // The goal's setter, which also clears its proposed mark and refreshes the blind spots.
    std::function<void(const QString &)> setCallGoal;
    StoreProperty<std::optional<QString>> &suggestedGoal;
    StoreProperty<CallAgenda> &callAgenda;
    int &callAttendeeCount;
    StoreProperty<std::optional<QString>> &lastError;
    const StoreProperty<QList<Suggestion>> &suggestions;
    std::function<void(const Suggestion &)> askSuggestion;
};

// The home screen's focus list and what acting on it does: the ranked items, the calendar
// meetings the user hid (kept under "focus.dismissedMeetings"), loading a meeting's title, agenda
// and attendees into the call with its undo, and the removal of what a hidden meeting's calendar
// sync put into the call.
class Focus final : public StoreArea
{
public:
    explicit Focus(FocusContext context);
    ~Focus();

    // The ranked items at the store clock's time: the error, meetings under way or starting within
    // two hours; at most five, hidden meetings left out.
    QList<FocusItem> focusItems() const;
    // The hidden meetings among the upcoming ones, in their order.
    QList<UpcomingMeeting> dismissedMeetings() const;

    // By kind: a card kind asks the assistant about its card, the alert clears the error, a
    // meeting loads its context into the call in a task of the area.
    void act(const FocusItem &item);

    // Hides a meeting (nothing for an empty id): persisted, and its calendar sync evicted.
    void dismissMeeting(const QString &meetingID);
    void restoreMeeting(const QString &meetingID);
    void restoreAllMeetings();
    // Writes the hidden ids, sorted, pruned to the upcoming meetings while any are known.
    void persistDismissedMeetings();
    void loadDismissedMeetings();

    // Loads one Google calendar meeting into the call context and records it for undo.
    QCoro::Task<void> applyMeetingContext(
        TaskContext context, QString meetingID, QString title, std::optional<GoogleWorkspaceActionLease> lease);
    // Takes the applied meeting back out of the call; `dismissing` hides the meeting too.
    void undoMeetingContext(bool dismissing);
    // Keeps what the meeting brought; the banner goes.
    void keepMeetingContext();
    // Removes what that meeting's context or calendar sync put into the call.
    void evictCalendarSync(const QString &meetingID);
    // Takes an event's agenda, attendees and title into the call; ignored for a hidden meeting.
    void applyCalendarAgenda(const CalendarAgenda &agenda);
    // Ticks one agenda point off, or back on; an id no point has changes nothing.
    void toggleAgendaItem(int id);

    void closeTasks() { m_tasks.close(); }

private:
    bool appendCalendarFile(const QString &name, const QString &text);
    void noteCalendarSync(const CalendarAgenda &agenda);

    FocusContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/FocusRanking.h"
#include "Models/Suggestion.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class UserDefaults;

namespace appstate {

class CalendarSync;
class GoogleWorkspace;

// What the focus list reaches of the store: the calendar's meetings and the hidden ones, the
// calendar side of the call a meeting row loads into, the error line, and the cards a focus item
// may stand for.
struct FocusContext
{
    UserDefaults &defaults;
    Clock &clock;
    GoogleWorkspace &googleWorkspace;
    CalendarSync &calendarSync;
    const StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QSet<QString>> &dismissedMeetingIDs;
    StoreProperty<std::optional<QString>> &lastError;
    const StoreProperty<QList<Suggestion>> &suggestions;
    std::function<void(const Suggestion &)> askSuggestion;
};

// The home screen's focus list and what acting on it does: the ranked items and the calendar
// meetings the user hid (kept under "focus.dismissedMeetings"); hiding one takes what its
// calendar sync put into the call back out.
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

    void closeTasks() { m_tasks.close(); }

private:
    FocusContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

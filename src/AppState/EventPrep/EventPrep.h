#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Context/ContextSuggestionEngine.h"
#include "Models/ContextSet.h"
#include "Models/EventContextBinding.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

class Clock;
class UserDefaults;

namespace appstate {

class AccountScope;
class GoogleWorkspace;
class MicrosoftGrant;
class StoreTestSeam;

// What the calendar preparation reaches of the store: its settings and clock, the Google and
// Microsoft grants and the account's view of context, the calendar and context fields it reads and
// writes, the Google calendar reader (an access token, a horizon in seconds and a maximum count)
// and the saved calls its suggestions draw on.
struct EventPrepContext
{
    using CalendarReader = std::function<QCoro::Task<QList<UpcomingMeeting>>(
        TaskContext, QString accessToken, double horizon, int maxResults)>;

    UserDefaults &defaults;
    Clock &clock;
    GoogleWorkspace &google;
    // Reads the Outlook calendar, checked against the grant it was asked under.
    MicrosoftGrant &microsoft;
    const AccountScope &accountScope;
    StoreProperty<double> &prepHorizon;
    StoreProperty<QList<UpcomingMeeting>> &prepMeetings;
    StoreProperty<bool> &prepLoading;
    StoreProperty<std::optional<UpcomingMeeting>> &preparingEvent;
    StoreProperty<QList<EventContextBinding>> &eventBindings;
    StoreProperty<EventPrepMatcher::Offer> &prepOffer;
    const StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QList<ContextSet>> &storedContextSets;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<QString> &contextNotes;
    std::optional<AppliedAccountContextSet> &appliedAccountContextSet;
    // The characters of context the next prompt would carry, as the call's context counts them.
    std::function<qsizetype()> totalContextChars;
    CalendarReader googleReader;
    // Those of `given` (the store's listing when none is given) the current history owner may see,
    // without the calls deleted this run.
    std::function<QList<SavedSessionSummary>(const std::optional<QList<SavedSessionSummary>> &given)> visibleSavedCalls;
    // Hands the picked meeting's suggestions to the call's suggestion list, in place of those
    // worked out for the next meeting; unset while the store keeps no such list.
    std::function<void(const QList<ContextSuggestionEngine::Suggestion> &)> showSuggestions;
};

// Saved context sets and preparing calls ahead: sets saved, applied and deleted as the account may
// see them; the meetings of both calendars over a widening look-ahead, the meeting picked with its
// suggestions, context saved as a set bound to a meeting (kept per account), and the offer of that
// set when its meeting comes up, applied by itself at a recording start where the binding asks and
// nothing in the call would be lost.
class EventPrep final : public StoreArea
{
public:
    explicit EventPrep(EventPrepContext context);
    ~EventPrep();

    // Under which account the bindings are kept: the signed-in e-mail, lower-cased, or "local".
    static QString bindingAccount();
    // False while the account's stored bindings do not read: nothing is offered from them, and the
    // next change keeps them aside.
    bool bindingsReadable() const { return m_bindingsReadable; }
    // A load of the calendars has published a list since launch.
    bool calendarLoaded() const { return m_calendarLoaded; }
    // Loads of the calendars running now.
    int loadsInFlight() const { return m_loadsInFlight; }

    bool googleHasCalendarScope() const;
    // Characters of call context that prompts would carry; never negative.
    qsizetype totalContextChars() const;
    // The saved sets the signed-in account may see, in stored order.
    QList<ContextSet> contextSets() const;
    // Sources (files, and the notes when they have words) a set saved now would hold.
    qsizetype savableContextSourceCount() const;
    // Sources of the call that applying a set would replace; folders and meeting notes stay.
    qsizetype replaceableContextSourceCount() const;
    // The suggestions for the meeting picked for preparation; empty until one is picked.
    const StoreProperty<QList<ContextSuggestionEngine::Suggestion>> &prepSuggestions() const
    {
        return m_prepSuggestions;
    }

    // Reads both calendars from now to the look-ahead; the newest load's list is the one shown,
    // and the loading flag stays on until the last overlapping load ends.
    QCoro::Task<void> loadPrepMeetings(TaskContext context, std::optional<GoogleWorkspaceActionLease> lease);
    // The same, in a task of the area.
    void startLoadPrepMeetings(std::optional<GoogleWorkspaceActionLease> lease);
    // Two weeks more, then a load under a lease taken now.
    void extendPrepHorizonAndLoad();
    // What to attach for `meeting`, from the saved calls (`sessions`, else the store's) and sets
    // the account may see, without the suggestions its history owner dismissed.
    QList<ContextSuggestionEngine::Suggestion> suggestionsForPrepEvent(
        const UpcomingMeeting &meeting, const std::optional<QList<SavedSessionSummary>> &sessions = {}) const;
    void selectPrepEvent(
        const UpcomingMeeting &meeting, const std::optional<QList<SavedSessionSummary>> &sessions = {});
    void clearPreparingEvent();

    // A new set of the call's context under the trimmed name; nothing for a blank name. False when
    // the saved sets could not be written.
    bool saveContextSet(const QString &name);
    // A visible set and the preparations bound to it; the call keeps what it holds.
    void deleteContextSet(const QUuid &id);

    // Saves the call's context as a set named after the meeting and binds it; false, binding
    // nothing, when the saved sets cannot be written.
    bool savePreparedContext(const UpcomingMeeting &meeting, bool autoApply);
    void applyContextSet(const QUuid &id);
    bool setBindingAutoApply(const EventContextBinding &binding, bool enabled);
    bool deleteEventBinding(const EventContextBinding &binding);
    void reloadEventBindings();
    void refreshPrepOffer();
    // At a recording start: refreshes the offer and applies a ready one that asks for it, only
    // into a call without context files or notes.
    void offerPreparedContextIfNeeded();

    void closeTasks();

private:
    friend class StoreTestSeam;

    enum class CalendarAnswerKind { meetings, unavailable, unreadable };
    struct CalendarAnswer
    {
        CalendarAnswerKind kind = CalendarAnswerKind::unavailable;
        QList<UpcomingMeeting> meetings;
    };
    QCoro::Task<CalendarAnswer> googleMeetings(TaskContext context, std::optional<GoogleWorkspaceActionLease> lease);
    QCoro::Task<CalendarAnswer> microsoftMeetings(TaskContext context, double horizon);
    // Replaces the saved sets, written before they are published; false when the write failed.
    bool storeContextSets(const QList<ContextSet> &sets);
    ContextSet currentContextAsSet(const QString &name) const;
    // The call's files as a set keeps them: this account's, without past-call excerpts.
    QList<ImportedContextFile> filesToKeep(const QList<ImportedContextFile> &files) const;

    EventPrepContext m_context;
    bool m_bindingsReadable = true;
    bool m_calendarLoaded = false;
    quint64 m_loadGeneration = 0;
    int m_loadsInFlight = 0;
    StoreProperty<QList<ContextSuggestionEngine::Suggestion>> m_prepSuggestions;
    // The history owner and context namespace the suggestions were made for.
    std::optional<std::pair<QString, std::optional<QString>>> m_suggestionsOwner;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

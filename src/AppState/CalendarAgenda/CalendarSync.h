#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/CallAgenda.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class UserDefaults;

namespace appstate {

class GoogleWorkspace;
class MicrosoftGrant;

// What the calendar side of the call reaches of the store: the Google and Microsoft grants and
// their calendar readers, the hidden meetings, the call's context files, title, goal, agenda and
// attendee count, the applied meeting context kept for undo, the synced event and the error line.
struct CalendarSyncContext
{
    using AgendaReader
        = std::function<QCoro::Task<CalendarAgenda>(TaskContext, QString accessToken, QSet<QString> excluding)>;

    UserDefaults &defaults;
    GoogleWorkspace &googleWorkspace;
    MicrosoftGrant &microsoftGrant;
    // Whether a Microsoft 365 grant is stored; read before the keychain is asked for its services.
    const StoreProperty<bool> &microsoftConnected;
    // One Google calendar event by its id.
    std::function<QCoro::Task<CalendarAgenda>(TaskContext, QString eventID, QString accessToken)> eventReader;
    // The Google and the Outlook calendar's meeting of the coming hour, skipping the given ids.
    AgendaReader googleAgendaReader;
    AgendaReader microsoftAgendaReader;
    // The credential namespace new context files are filed under; none while it cannot be known.
    std::function<std::optional<QString>()> contextOwnerNamespace;
    const StoreProperty<QSet<QString>> &dismissedMeetingIDs;
    // Mines the call's context for glossary terms; run after a pulled agenda was attached.
    std::function<void()> refreshContextGlossarySuggestions;
    // Hides a meeting the way the focus list does: persisted, and its calendar sync evicted.
    std::function<void(const QString &)> hideMeeting;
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
};

// The call bound to a calendar meeting: an event's agenda, attendees and title taken into the
// call, the agenda pulled from the calendar of the moment (Google, else Outlook), a chosen
// meeting's context loaded from the home screen with its undo, and the removal of what a hidden
// meeting's calendar sync put into the call. Every result of a calendar or token read is dropped
// when the account, the workspace or the grant it was asked under changed during the wait.
class CalendarSync final : public StoreArea
{
public:
    explicit CalendarSync(CalendarSyncContext context);
    ~CalendarSync();

    // Takes an event's agenda, attendees and title into the call; ignored for a hidden meeting.
    void applyCalendarAgenda(const CalendarAgenda &agenda);
    // Ticks one agenda point off, or back on; an id no point has changes nothing.
    void toggleAgendaItem(int id);

    // The agenda of the meeting under way: from Google Calendar, or from Outlook when Google
    // cannot serve the calendar. One pull or meeting load at a time.
    QCoro::Task<void> pullAgenda(TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease);
    // The same pull in a task of the area under a Google lease taken now, for callers that do not
    // wait for it; nothing starts without a Google grant (the error line says so).
    void startPullAgenda();
    // The current Outlook meeting added to the call; true when it was.
    QCoro::Task<bool> pullOutlookAgenda(TaskContext context);
    // The current Outlook meeting, hidden ones skipped; none without the calendar grant, a token
    // or a readable meeting. Token failures are shown for the user's own actions, else logged.
    enum class Failures { shown, logged };
    QCoro::Task<std::optional<CalendarAgenda>> microsoftCurrentAgenda(
        TaskContext context, Failures failures = Failures::shown);

    // Loads one Google calendar meeting into the call context and records it for undo.
    QCoro::Task<void> applyMeetingContext(
        TaskContext context, QString meetingID, QString title, std::optional<GoogleWorkspaceActionLease> lease);
    // Takes the applied meeting back out of the call; `dismissing` hides the meeting too.
    void undoMeetingContext(bool dismissing);
    // Keeps what the meeting brought; the banner goes.
    void keepMeetingContext();
    // Removes what that meeting's context or calendar sync put into the call.
    void evictCalendarSync(const QString &meetingID);

    void closeTasks() { m_tasks.close(); }

private:
    using GoogleCalendarRead = std::function<QCoro::Task<CalendarAgenda>(TaskContext, QString accessToken)>;
    // One Google Calendar read under the lease (or one taken now) and the grant, refreshed first,
    // marked as importing while it waits; none when Google cannot be asked (the error line says
    // why, while the grant still holds).
    QCoro::Task<std::optional<CalendarAgenda>> readGoogleCalendar(TaskContext context,
        std::optional<GoogleWorkspaceActionLease> requiredLease, GoogleCalendarRead read, QString failurePrefix);
    // A Microsoft 365 grant is stored and covers the Outlook calendar (the keychain is not asked
    // without one).
    bool outlookCalendarGranted() const;
    // Appends a context file; none (and the reason shown) without text or an owner namespace.
    std::optional<QUuid> appendContextFile(const QString &name, const QString &text, ImportedContextOrigin origin);
    void noteCalendarSync(const CalendarAgenda &agenda);
    // Cleared however the import it brackets ends, cancellation included.
    struct Importing
    {
        explicit Importing(CalendarSync &area);
        ~Importing();
        Q_DISABLE_COPY_MOVE(Importing)
        CalendarSync &area;
    };

    CalendarSyncContext m_context;
    // Held weakly by reads awaited from other areas' tasks.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

/*
 * Reads a meeting from Google Calendar or Outlook and turns it into call context: an imported
 * file, agenda points, a title, an attendee count and a short sync note. A pull uses Google when
 * its calendar is granted and tries Outlook first otherwise; loading one chosen event goes
 * straight to Google. In both cases the file is added first, and the call's fields change only
 * when it was accepted. Since accounts can change during a wait, the reads check their lease,
 * grant or revision again before a result is used. Loading a chosen event also records what the
 * call held before, which undo restores, keep forgets and eviction relies on.
 */
#include "CalendarSync.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "Config/Config.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace calendarsync {

// These prefixes do more than label: undo and eviction find a meeting's file by its full name,
// such as "Calendar · Standup". Files imported under an earlier wording would no longer be found
// after a change here.
const QString googleFilePrefix = u"Calendar · "_s;
const QString outlookFilePrefix = u"Outlook Calendar · "_s;
// A stored google.scopeVersion below this makes a Google read stop and ask the user to reconnect;
// a missing one counts as 0. Raising the number therefore sends users with a lower stored version
// through that step.
constexpr qint64 calendarScopeVersion = 8;

// Only the first argument is trimmed, so the second must arrive trimmed, as it does from the
// callers here. " standup " then matches "Standup".
bool sameTitle(const QString &a, const QString &title)
{
    return text::trimmed(a).compare(title, Qt::CaseInsensitive) == 0;
}

// A calendar title replaces only a placeholder title, and only when it says more than "Meeting".
QString applyingCalendarTitle(const QString &calendarTitle, const QString &current)
{
    const QString incoming = text::trimmed(calendarTitle);
    const QString incomingLower = incoming.toLower();
    if (incoming.isEmpty() || incomingLower == u"calendar event"_s || incomingLower == u"meeting"_s)
        return current;
    const QString currentLower = text::trimmed(current).toLower();
    // "Budget review" replaces "Untitled meeting" but leaves "Sales sync" alone, while an incoming
    // "Calendar event" has already been turned away above.
    if (currentLower.isEmpty() || currentLower == u"untitled"_s || currentLower == u"untitled meeting"_s)
        return incoming;
    return current;
}

// Only the texts go into the comparison, so a ticked point still equals the freshly parsed one.
// Their order counts: the same points rearranged make a different agenda.
QStringList itemTexts(const CallAgenda &agenda)
{
    QStringList texts;
    for (const CallAgenda::Item &item : agenda.items)
        texts.append(item.text);
    return texts;
}

// The files without those of that name; `keeping` stays whatever its name.
QList<ImportedContextFile> withoutFilesNamed(
    const QList<ImportedContextFile> &files, const QString &name, const std::optional<QUuid> &keeping = std::nullopt)
{
    QList<ImportedContextFile> kept;
    // The name must match exactly, including case. With two files called "Calendar · Standup" and
    // the id of the newer one in `keeping`, only the older goes; without `keeping` both go.
    for (const ImportedContextFile &file : files)
        if (file.name != name || (keeping && file.id == *keeping))
            kept.append(file);
    return kept;
}

} // namespace calendarsync

// Holds the importing flag up for as long as the object lives, so early returns and exceptions
// lower it as well. The flag is a plain bool and not a count: two of these alive at once would
// lower it when the first one ends.
CalendarSync::Importing::Importing(CalendarSync &area)
    : area(area)
{
    publish(area.m_context.calendarImporting, true);
}

CalendarSync::Importing::~Importing()
{
    publish(area.m_context.calendarImporting, false);
}

CalendarSync::CalendarSync(CalendarSyncContext context)
    : m_context(std::move(context))
{ }

CalendarSync::~CalendarSync() = default;

// The callers here come only after the context file was accepted, so a refused file leaves the
// agenda, title and goals as they were.
void CalendarSync::applyCalendarAgenda(const CalendarAgenda &agenda)
{
    // A dismissed meeting changes nothing, not even the note. An agenda without an id cannot be
    // matched against the dismissed ones and goes on.
    if (!agenda.id.isEmpty() && m_context.dismissedMeetingIDs.value().contains(agenda.id))
        return;
    m_context.callAttendeeCount = agenda.attendeeCount;
    const CallAgenda parsed = CallAgenda::parse(agenda.summary);
    // The same points keep their ticks.
    if (calendarsync::itemTexts(parsed) != calendarsync::itemTexts(m_context.callAgenda.value()))
        publish(m_context.callAgenda, parsed);
    publish(m_context.meetingTitle, calendarsync::applyingCalendarTitle(agenda.title, m_context.meetingTitle.value()));
    // A goal that only names the meeting is no goal.
    const QString title = text::trimmed(agenda.title);
    if (const std::optional<QString> goal = m_context.suggestedGoal.value();
        goal && calendarsync::sameTitle(*goal, title))
        publish(m_context.suggestedGoal, std::nullopt);
    // For the title "Budget review" a goal of "budget review" is cleared, while "Agree the budget"
    // stays.
    if (calendarsync::sameTitle(m_context.callGoal.value(), title))
        m_context.setCallGoal(QString());
    // Eviction finds the synced event by its id, so an agenda without one is not remembered and
    // the previously synced event stays recorded.
    if (!agenda.id.isEmpty())
        publish(m_context.syncedCalendarEvent, SyncedCalendarEvent { agenda.id, title });
    noteCalendarSync(agenda);
}

void CalendarSync::toggleAgendaItem(int id)
{
    publish(m_context.callAgenda, m_context.callAgenda.value().toggling(id));
}

void CalendarSync::noteCalendarSync(const CalendarAgenda &agenda)
{
    const QString title = text::trimmed(agenda.title);
    const QString lower = title.toLower();
    // A title that says nothing clears the note, so that the one of an earlier meeting does not
    // linger.
    if (title.isEmpty() || lower == u"calendar event"_s || lower == u"meeting"_s) {
        publish(m_context.calendarSyncNote, QString());
        return;
    }
    QStringList parts;
    if (agenda.summary.contains(u"Agenda:"_s))
        parts.append(u"agenda"_s);
    if (agenda.attendeeCount > 0)
        parts.append(QString::number(agenda.attendeeCount) + u" attendees"_s);
    // "Budget" with an agenda and 4 attendees gives: Synced “Budget” — agenda, 4 attendees in
    // context. With neither, the note ends after the closing quotation mark.
    QString note = u"Synced “"_s + title + u"”"_s;
    if (!parts.isEmpty())
        note += u" — "_s + parts.join(u", "_s) + u" in context"_s;
    publish(m_context.calendarSyncNote, note);
}

// Gives none for any failure but a cancellation, which is passed on. The two waits, the token
// refresh and the read itself, are each followed by a check that the lease and the grant still
// hold.
QCoro::Task<std::optional<CalendarAgenda>> CalendarSync::readGoogleCalendar(TaskContext context,
    std::optional<GoogleWorkspaceActionLease> requiredLease, GoogleCalendarRead read, QString failurePrefix)
{
    GoogleWorkspace &google = m_context.googleWorkspace;
    // A lease from the caller wins, so a pull stays tied to the account it was started under; one
    // is captured here only when none was given.
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredLease ? requiredLease : google.captureActionLease(true);
    // This ends without a message, unlike the next two checks, which tell the user what to
    // connect.
    if (!lease || !lease->requiresGrant || !google.isActionCurrent(*lease))
        co_return std::nullopt;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
    if (!snapshot) {
        publish(m_context.lastError, u"Connect Google Calendar first."_s);
        co_return std::nullopt;
    }
    if (!google.grantedServices().contains(GoogleService::calendar)
        || m_context.defaults.integer(u"google.scopeVersion"_s).value_or(0) < calendarsync::calendarScopeVersion) {
        publish(m_context.lastError, u"Reconnect Google (Settings) with Calendar enabled."_s);
        co_return std::nullopt;
    }
    // Raised only for the waits: a refused pull leaves the flag as it was.
    const Importing importing(*this);

    // A failure is shown only while the lease and the grant it was made under still hold.
    const auto failed = [&](quint64 revision, const std::exception_ptr &error) {
        if (google.exportGrantHolds(*lease, revision))
            publish(
                m_context.lastError, failurePrefix + userErrorDescription(error, u"Google could not be reached."_s));
    };
    std::optional<Config::GoogleGrantSnapshot> refreshed;
    try {
        refreshed = co_await google.refreshedGrant(context, *snapshot);
    } catch (const CancellationError &) {
        // Passed on so that a cancelled task ends as cancelled and is not reported as Google being
        // out of reach.
        throw;
    } catch (...) {
        failed(snapshot->revision, std::current_exception());
        co_return std::nullopt;
    }
    if (!refreshed || !google.exportGrantHolds(*lease, refreshed->revision))
        co_return std::nullopt;

    CalendarAgenda agenda;
    try {
        agenda = co_await read(context, refreshed->tokens.accessToken);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The refresh may have changed the grant's revision, so this failure is checked against
        // the refreshed one; with the snapshot's, its message could be dropped.
        failed(refreshed->revision, std::current_exception());
        co_return std::nullopt;
    }
    // A grant that changed during the read makes the agenda worthless, even though the read itself
    // succeeded.
    if (!google.exportGrantHolds(*lease, refreshed->revision))
        co_return std::nullopt;
    co_return agenda;
}

QCoro::Task<void> CalendarSync::pullAgenda(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    // A second pull ends silently while one is importing. The flag is raised further in, by
    // Importing, once a read is really about to start.
    if (m_context.calendarImporting.value())
        co_return;
    GoogleWorkspace &google = m_context.googleWorkspace;
    // Outlook gets its turn only when Google has no calendar service or no active grant. A working
    // Google calendar that yields no agenda does not lead to Outlook.
    if (!google.grantedServices().contains(GoogleService::calendar) || !google.activeGrantSnapshot()) {
        if (co_await pullOutlookAgenda(context))
            co_return;
        // Google's messages below say what is missing.
    }

    const std::optional<CalendarAgenda> agenda = co_await readGoogleCalendar(
        context, requiredGoogleLease,
        [this](TaskContext context, QString accessToken) {
            // The dismissed ids are read here, after the token refresh, so a meeting dismissed
            // during that wait is already among them.
            return m_context.googleAgendaReader(context, accessToken, m_context.dismissedMeetingIDs.value());
        },
        QString());
    if (!agenda)
        co_return;
    if (appendContextFile(
            calendarsync::googleFilePrefix + agenda->title, agenda->summary, ImportedContextOrigin::googleWorkspace)) {
        if (m_context.refreshContextGlossarySuggestions)
            m_context.refreshContextGlossarySuggestions();
        applyCalendarAgenda(*agenda);
        // The old error is cleared only once the file is in; clearing it on a refusal would wipe
        // the message appendContextFile has just set.
        publish(m_context.lastError, std::nullopt);
    }
}

// The lease is captured before the task is spawned, so the pull belongs to the account of this
// moment and not to whichever is active when it runs. Without a lease no task starts and nothing
// is reported.
void CalendarSync::startPullAgenda()
{
    const std::optional<GoogleWorkspaceActionLease> lease = m_context.googleWorkspace.captureActionLease(true);
    if (!lease)
        return;
    m_tasks.spawn([this, lease](TaskContext context) { return pullAgenda(context, lease); });
}

bool CalendarSync::outlookCalendarGranted() const
{
    return m_context.microsoftConnected.value() && m_context.microsoftAgendaReader
        && m_context.microsoftGrant.hasCalendarScope();
}

// True means that a meeting was found, its file accepted and its agenda handed on, which ends the
// pull. False sends pullAgenda on to Google, where Importing raises the flag again after the one
// here has lowered it.
QCoro::Task<bool> CalendarSync::pullOutlookAgenda(TaskContext context)
{
    // Without the Outlook calendar the pull goes on to Google's messages, the flag untouched.
    if (!outlookCalendarGranted())
        co_return false;
    const Importing importing(*this);
    const std::optional<CalendarAgenda> agenda = co_await microsoftCurrentAgenda(context, Failures::shown);
    if (!agenda
        || !appendContextFile(
            calendarsync::outlookFilePrefix + agenda->title, agenda->summary, ImportedContextOrigin::microsoft365))
        co_return false;
    if (m_context.refreshContextGlossarySuggestions)
        m_context.refreshContextGlossarySuggestions();
    applyCalendarAgenda(*agenda);
    publish(m_context.lastError, std::nullopt);
    co_return true;
}

// Only reads: applying the meeting is left to the caller, and `failures` decides whether a token
// problem is shown or just logged.
QCoro::Task<std::optional<CalendarAgenda>> CalendarSync::microsoftCurrentAgenda(TaskContext context, Failures failures)
{
    MicrosoftGrant &microsoft = m_context.microsoftGrant;
    // Without a grant the keychain is not asked at all: a recording start reads this.
    if (!outlookCalendarGranted())
        co_return std::nullopt;
    // The meeting belongs to the grant, the account and the workspace it was read under.
    const quint64 revision = microsoft.revision();
    const GoogleWorkspaceContextLease workspace = m_context.googleWorkspace.contextLease();
    // This object may be gone when a wait ends. `holds` therefore tests the weak pointer first,
    // and the short circuit keeps it from touching the context of a destroyed object.
    const std::weak_ptr<const bool> self = m_alive;
    const auto holds = [&] {
        return !self.expired() && microsoft.revision() == revision && m_context.microsoftConnected.value()
            && m_context.googleWorkspace.contextLease() == workspace;
    };
    const std::optional<QString> token = co_await microsoft.freshAccessToken(
        context, failures == Failures::shown ? MicrosoftGrant::Failures::shown : MicrosoftGrant::Failures::logged);
    if (!token || !holds())
        co_return std::nullopt;
    std::optional<CalendarAgenda> agenda;
    try {
        agenda = co_await m_context.microsoftAgendaReader(context, *token, m_context.dismissedMeetingIDs.value());
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // No Outlook meeting now is the common answer; nothing to tell the user.
        co_return std::nullopt;
    }
    if (!holds())
        co_return std::nullopt;
    co_return agenda;
}

// Loads one chosen event and records what undoMeetingContext needs. The given title serves only
// the failure message; the file is named after the title that was read.
QCoro::Task<void> CalendarSync::applyMeetingContext(
    TaskContext context, QString meetingID, QString title, std::optional<GoogleWorkspaceActionLease> requiredLease)
{
    if (m_context.calendarImporting.value())
        co_return;
    const std::optional<CalendarAgenda> read = co_await readGoogleCalendar(
        context, requiredLease,
        [this, meetingID](TaskContext context, QString accessToken) {
            return m_context.eventReader(context, meetingID, accessToken);
        },
        u"Couldn't load "_s + title + u": "_s);
    if (!read)
        co_return;
    const CalendarAgenda &agenda = *read;

    const QString name = calendarsync::googleFilePrefix + agenda.title;
    // Loading again keeps what the call held before the first load, so that one undo returns to it.
    const std::optional<AppliedMeetingContext> earlier = m_context.appliedMeetingContext.value();
    // This must come before applyCalendarAgenda, which overwrites these very values. If the call
    // was "Untitled" and the event is loaded twice, the record still says "Untitled" after the
    // second load.
    publish(m_context.appliedMeetingContext,
        earlier ? AppliedMeetingContext { meetingID, name, earlier->previousTitle, earlier->previousGoal,
            earlier->previousSuggestedGoal, earlier->previousAttendeeCount }
                : AppliedMeetingContext { meetingID, name, m_context.meetingTitle.value(), m_context.callGoal.value(),
                    m_context.suggestedGoal.value(), m_context.callAttendeeCount });
    // The new file goes in before the old one of that name goes: a refused append keeps the old.
    if (const std::optional<QUuid> added
        = appendContextFile(name, agenda.summary, ImportedContextOrigin::googleWorkspace)) {
        publish(m_context.contextFiles, calendarsync::withoutFilesNamed(m_context.contextFiles.value(), name, added));
        applyCalendarAgenda(agenda);
        publish(m_context.lastError, std::nullopt);
    }
}

// Adds a file to the call's context and gives its id, or gives none after publishing the reason.
// Callers take the id as the sign that they may go on.
std::optional<QUuid> CalendarSync::appendContextFile(
    const QString &name, const QString &text, ImportedContextOrigin origin)
{
    if (text.isEmpty()) {
        publish(m_context.lastError, name + u" had no readable text."_s);
        return std::nullopt;
    }
    // The file is stamped with the account that owns it, so without a known owner it is refused
    // rather than stored unowned.
    const std::optional<QString> owner = m_context.contextOwnerNamespace();
    if (!owner) {
        publish(m_context.lastError, LaunchRestore::credentialsUnavailableText());
        return std::nullopt;
    }
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = origin;
    file.accountOwnerNamespace = owner;
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    files.append(file);
    publish(m_context.contextFiles, std::move(files));
    return file.id;
}

// Puts back the recorded title, goals and attendee count, also over edits made since the event was
// loaded. Without a record it does nothing, so a second undo is harmless.
void CalendarSync::undoMeetingContext(bool dismissing)
{
    const std::optional<AppliedMeetingContext> applied = m_context.appliedMeetingContext.value();
    if (!applied)
        return;
    publish(m_context.contextFiles,
        calendarsync::withoutFilesNamed(m_context.contextFiles.value(), applied->contextFileName));
    publish(m_context.meetingTitle, applied->previousTitle);
    m_context.setCallGoal(applied->previousGoal);
    publish(m_context.suggestedGoal, applied->previousSuggestedGoal);
    m_context.callAttendeeCount = applied->previousAttendeeCount;
    publish(m_context.appliedMeetingContext, std::nullopt);
    // `applied` is a copy, so the meeting's id is still there after the record was cleared above.
    if (dismissing && !applied->meetingID.isEmpty() && m_context.hideMeeting)
        m_context.hideMeeting(applied->meetingID);
}

// Accepts the loaded meeting by forgetting the way back: a later undo finds nothing, and the next
// load records the values of that time as its starting point.
void CalendarSync::keepMeetingContext()
{
    publish(m_context.appliedMeetingContext, std::nullopt);
}

// Removes what a meeting brought in. If it was loaded by choice, the undo restores the earlier
// values; if it was only synced, its file goes, and the title and the suggested goal are cleared
// where they still match the event.
void CalendarSync::evictCalendarSync(const QString &meetingID)
{
    bool undone = false;
    if (const std::optional<AppliedMeetingContext> applied = m_context.appliedMeetingContext.value();
        applied && applied->meetingID == meetingID) {
        // False, because eviction must not also hide the meeting as a dismissal would.
        undoMeetingContext(false);
        undone = true;
    }
    const std::optional<SyncedCalendarEvent> synced = m_context.syncedCalendarEvent.value();
    if (!synced || synced->id != meetingID)
        return;
    publish(m_context.syncedCalendarEvent, std::nullopt);
    publish(m_context.calendarSyncNote, QString());
    // After an undo the fields hold the call's earlier values again. Going on would reset the
    // restored attendee count to 0 and could blank a restored title that happens to equal the
    // event's.
    if (undone)
        return;
    // The event's file, whichever calendar it came from.
    publish(m_context.contextFiles,
        calendarsync::withoutFilesNamed(calendarsync::withoutFilesNamed(m_context.contextFiles.value(),
                                            calendarsync::googleFilePrefix + synced->title),
            calendarsync::outlookFilePrefix + synced->title));
    // A title the user has changed since the sync no longer matches and stays.
    if (calendarsync::sameTitle(m_context.meetingTitle.value(), synced->title))
        publish(m_context.meetingTitle, QString());
    if (const std::optional<QString> goal = m_context.suggestedGoal.value();
        goal && calendarsync::sameTitle(*goal, synced->title))
        publish(m_context.suggestedGoal, std::nullopt);
    // No earlier count was recorded for a meeting that was only synced, so there is none to return
    // to.
    m_context.callAttendeeCount = 0;
}

} // namespace velmora::appstate

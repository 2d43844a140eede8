#include "Focus.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "Config/Config.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace focusarea {

const QString dismissedMeetingsKey = u"focus.dismissedMeetings"_s;
const QString calendarFilePrefix = u"Calendar · "_s;
constexpr qint64 calendarScopeVersion = 8;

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
    if (currentLower.isEmpty() || currentLower == u"untitled"_s || currentLower == u"untitled meeting"_s)
        return incoming;
    return current;
}

QStringList itemTexts(const CallAgenda &agenda)
{
    QStringList texts;
    for (const CallAgenda::Item &item : agenda.items)
        texts.append(item.text);
    return texts;
}

QList<ImportedContextFile> withoutFilesNamed(const QList<ImportedContextFile> &files, const QString &name)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files)
        if (file.name != name)
            kept.append(file);
    return kept;
}

} // namespace focusarea

Focus::Focus(FocusContext context)
    : m_context(std::move(context))
{ }

Focus::~Focus() = default;

QList<FocusItem> Focus::focusItems() const
{
    return FocusRanking::rank(m_context.upcomingMeetings.value(), m_context.lastError.value(), m_context.clock.now(),
        m_context.dismissedMeetingIDs.value());
}

QList<UpcomingMeeting> Focus::dismissedMeetings() const
{
    const QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    QList<UpcomingMeeting> meetings;
    for (const UpcomingMeeting &meeting : m_context.upcomingMeetings.value())
        if (dismissed.contains(meeting.id))
            meetings.append(meeting);
    return meetings;
}

void Focus::act(const FocusItem &item)
{
    switch (item.kind) {
    case FocusItem::Kind::risk:
    case FocusItem::Kind::question:
    case FocusItem::Kind::missingInfo:
    case FocusItem::Kind::advice: {
        if (!item.suggestionID)
            return;
        for (const Suggestion &card : m_context.suggestions.value()) {
            if (card.id == *item.suggestionID) {
                m_context.askSuggestion(card);
                return;
            }
        }
        return;
    }
    case FocusItem::Kind::alert:
        publish(m_context.lastError, std::nullopt);
        return;
    case FocusItem::Kind::reminder: {
        if (!item.meetingID)
            return;
        const std::optional<GoogleWorkspaceActionLease> lease = m_context.googleWorkspace.captureActionLease(true);
        if (!lease)
            return;
        m_tasks.spawn([this, meetingID = *item.meetingID, title = item.title, lease](
                          TaskContext context) { return applyMeetingContext(context, meetingID, title, lease); });
        return;
    }
    }
}

void Focus::dismissMeeting(const QString &meetingID)
{
    if (meetingID.isEmpty())
        return;
    QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    dismissed.insert(meetingID);
    publish(m_context.dismissedMeetingIDs, std::move(dismissed));
    persistDismissedMeetings();
    evictCalendarSync(meetingID);
}

void Focus::restoreMeeting(const QString &meetingID)
{
    QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    dismissed.remove(meetingID);
    publish(m_context.dismissedMeetingIDs, std::move(dismissed));
    persistDismissedMeetings();
}

void Focus::restoreAllMeetings()
{
    publish(m_context.dismissedMeetingIDs, QSet<QString>());
    persistDismissedMeetings();
}

void Focus::persistDismissedMeetings()
{
    const QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    const QList<UpcomingMeeting> &upcoming = m_context.upcomingMeetings.value();
    QStringList kept;
    if (upcoming.isEmpty()) {
        kept = QStringList(dismissed.cbegin(), dismissed.cend());
    } else {
        for (const UpcomingMeeting &meeting : upcoming)
            if (dismissed.contains(meeting.id) && !kept.contains(meeting.id))
                kept.append(meeting.id);
    }
    std::sort(kept.begin(), kept.end());
    m_context.defaults.setStringList(focusarea::dismissedMeetingsKey, kept);
}

void Focus::loadDismissedMeetings()
{
    const QStringList stored = m_context.defaults.stringList(focusarea::dismissedMeetingsKey).value_or(QStringList());
    publish(m_context.dismissedMeetingIDs, QSet<QString>(stored.cbegin(), stored.cend()));
}

QCoro::Task<void> Focus::applyMeetingContext(
    TaskContext context, QString meetingID, QString title, std::optional<GoogleWorkspaceActionLease> requiredLease)
{
    if (m_context.calendarImporting.value())
        co_return;
    GoogleWorkspace &google = m_context.googleWorkspace;
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredLease ? requiredLease : google.captureActionLease(true);
    if (!lease || !lease->requiresGrant || !google.isActionCurrent(*lease))
        co_return;
    const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
    if (!snapshot) {
        publish(m_context.lastError, u"Connect Google Calendar first."_s);
        co_return;
    }
    if (!google.grantedServices().contains(GoogleService::calendar)
        || m_context.defaults.integer(u"google.scopeVersion"_s).value_or(0) < focusarea::calendarScopeVersion) {
        publish(m_context.lastError, u"Reconnect Google (Settings) with Calendar enabled."_s);
        co_return;
    }

    publish(m_context.calendarImporting, true);
    // Cleared however the work below ends, cancellation included.
    struct ImportingFlag
    {
        Focus *focus;
        ~ImportingFlag() { publish(focus->m_context.calendarImporting, false); }
    } importing { this };

    // A failure is shown only while the lease and the grant it was made under still hold.
    const auto failed = [&](quint64 revision, const std::exception_ptr &error) {
        if (google.exportGrantHolds(*lease, revision))
            publish(m_context.lastError,
                u"Couldn't load "_s + title + u": "_s + userErrorDescription(error, u"Google could not be reached."_s));
    };

    std::optional<Config::GoogleGrantSnapshot> refreshed;
    try {
        refreshed = co_await google.refreshedGrant(context, *snapshot);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failed(snapshot->revision, std::current_exception());
        co_return;
    }
    if (!refreshed || !google.exportGrantHolds(*lease, refreshed->revision))
        co_return;

    CalendarAgenda agenda;
    try {
        agenda = co_await m_context.eventReader(context, meetingID, refreshed->tokens.accessToken);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failed(refreshed->revision, std::current_exception());
        co_return;
    }
    if (!google.exportGrantHolds(*lease, refreshed->revision))
        co_return;

    const QString name = focusarea::calendarFilePrefix + agenda.title;
    publish(m_context.appliedMeetingContext,
        AppliedMeetingContext { meetingID, name, m_context.meetingTitle.value(), m_context.callGoal.value(),
            m_context.suggestedGoal.value(), m_context.callAttendeeCount });
    publish(m_context.contextFiles, focusarea::withoutFilesNamed(m_context.contextFiles.value(), name));
    if (appendCalendarFile(name, agenda.summary)) {
        applyCalendarAgenda(agenda);
        publish(m_context.lastError, std::nullopt);
    }
}

bool Focus::appendCalendarFile(const QString &name, const QString &text)
{
    if (text.isEmpty()) {
        publish(m_context.lastError, name + u" had no readable text."_s);
        return false;
    }
    const std::optional<QString> owner = m_context.contextOwnerNamespace();
    if (!owner) {
        publish(m_context.lastError,
            u"Account credentials are temporarily unavailable. Unlock "_s + PlatformWording::keyring()
                + u" and try again."_s);
        return false;
    }
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = ImportedContextOrigin::googleWorkspace;
    file.accountOwnerNamespace = owner;
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    files.append(file);
    publish(m_context.contextFiles, std::move(files));
    return true;
}

void Focus::undoMeetingContext(bool dismissing)
{
    const std::optional<AppliedMeetingContext> applied = m_context.appliedMeetingContext.value();
    if (!applied)
        return;
    publish(
        m_context.contextFiles, focusarea::withoutFilesNamed(m_context.contextFiles.value(), applied->contextFileName));
    publish(m_context.meetingTitle, applied->previousTitle);
    m_context.setCallGoal(applied->previousGoal);
    publish(m_context.suggestedGoal, applied->previousSuggestedGoal);
    m_context.callAttendeeCount = applied->previousAttendeeCount;
    publish(m_context.appliedMeetingContext, std::nullopt);
    if (dismissing && !applied->meetingID.isEmpty())
        dismissMeeting(applied->meetingID);
}

void Focus::keepMeetingContext()
{
    publish(m_context.appliedMeetingContext, std::nullopt);
}

void Focus::evictCalendarSync(const QString &meetingID)
{
    bool undone = false;
    if (const std::optional<AppliedMeetingContext> applied = m_context.appliedMeetingContext.value();
        applied && applied->meetingID == meetingID) {
        undoMeetingContext(false);
        undone = true;
    }
    const std::optional<SyncedCalendarEvent> synced = m_context.syncedCalendarEvent.value();
    if (!synced || synced->id != meetingID)
        return;
    publish(m_context.syncedCalendarEvent, std::nullopt);
    publish(m_context.calendarSyncNote, QString());
    if (undone)
        return;
    publish(m_context.contextFiles,
        focusarea::withoutFilesNamed(m_context.contextFiles.value(), focusarea::calendarFilePrefix + synced->title));
    if (focusarea::sameTitle(m_context.meetingTitle.value(), synced->title))
        publish(m_context.meetingTitle, QString());
    if (const std::optional<QString> goal = m_context.suggestedGoal.value();
        goal && focusarea::sameTitle(*goal, synced->title))
        publish(m_context.suggestedGoal, std::nullopt);
    m_context.callAttendeeCount = 0;
}

void Focus::applyCalendarAgenda(const CalendarAgenda &agenda)
{
    if (!agenda.id.isEmpty() && m_context.dismissedMeetingIDs.value().contains(agenda.id))
        return;
    m_context.callAttendeeCount = agenda.attendeeCount;
    const CallAgenda parsed = CallAgenda::parse(agenda.summary);
    // The same points keep their ticks.
    if (focusarea::itemTexts(parsed) != focusarea::itemTexts(m_context.callAgenda.value()))
        publish(m_context.callAgenda, parsed);
    publish(m_context.meetingTitle, focusarea::applyingCalendarTitle(agenda.title, m_context.meetingTitle.value()));
    // A goal that only names the meeting is no goal.
    const QString title = text::trimmed(agenda.title);
    if (const std::optional<QString> goal = m_context.suggestedGoal.value(); goal && focusarea::sameTitle(*goal, title))
        publish(m_context.suggestedGoal, std::nullopt);
    if (focusarea::sameTitle(m_context.callGoal.value(), title))
        m_context.setCallGoal(QString());
    if (!agenda.id.isEmpty())
        publish(m_context.syncedCalendarEvent, SyncedCalendarEvent { agenda.id, title });
    noteCalendarSync(agenda);
}

void Focus::toggleAgendaItem(int id)
{
    publish(m_context.callAgenda, m_context.callAgenda.value().toggling(id));
}

void Focus::noteCalendarSync(const CalendarAgenda &agenda)
{
    const QString title = text::trimmed(agenda.title);
    const QString lower = title.toLower();
    if (title.isEmpty() || lower == u"calendar event"_s || lower == u"meeting"_s) {
        publish(m_context.calendarSyncNote, QString());
        return;
    }
    QStringList parts;
    if (agenda.summary.contains(u"Agenda:"_s))
        parts.append(u"agenda"_s);
    if (agenda.attendeeCount > 0)
        parts.append(QString::number(agenda.attendeeCount) + u" attendees"_s);
    QString note = u"Synced “"_s + title + u"”"_s;
    if (!parts.isEmpty())
        note += u" — "_s + parts.join(u", "_s) + u" in context"_s;
    publish(m_context.calendarSyncNote, note);
}

} // namespace velmora::appstate

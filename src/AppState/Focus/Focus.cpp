/*
 * Ranks the home screen's items anew at each request and turns a chosen one into an action,
 * reading the store through properties held in the context. The hidden meeting ids are one shared
 * set: hiding and restoring publish a changed set first and write the defaults second, since the
 * write reads the property back. Loading goes the other way, from the defaults into the property.
 * Work that outlasts a call runs in the area's task scope.
 */
#include "Focus.h"

#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace focusarea {

const QString dismissedMeetingsKey = u"focus.dismissedMeetings"_s;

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
        // An item without a card id does nothing, and neither does one whose card is no longer
        // among the suggestions.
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
        // The ranking takes lastError as input, so clearing it here removes what the alert was
        // built from.
        publish(m_context.lastError, std::nullopt);
        return;
    case FocusItem::Kind::reminder: {
        if (!item.meetingID)
            return;
        // Taken before the task starts, so the lease records the account as it was when the user
        // acted. When there is no grant, captureActionLease has already shown the message.
        const std::optional<GoogleWorkspaceActionLease> lease = m_context.googleWorkspace.captureActionLease(true);
        if (!lease)
            return;
        // The id and title are copied because the item is only borrowed for this call, while the
        // task may run after it returns.
        m_tasks.spawn(
            [&calendar = m_context.calendarSync, meetingID = *item.meetingID, title = item.title, lease](
                TaskContext context) { return calendar.applyMeetingContext(context, meetingID, title, lease); });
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
    m_context.calendarSync.evictCalendarSync(meetingID);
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
    // With no upcoming meetings known there is nothing to prune against, and pruning would wipe
    // the stored list. Hidden {a, b} with upcoming [b, c] stores [b]; with no upcoming meetings it
    // stores [a, b]. Only the stored list is pruned, not the property.
    if (upcoming.isEmpty()) {
        kept = QStringList(dismissed.cbegin(), dismissed.cend());
    } else {
        for (const UpcomingMeeting &meeting : upcoming)
            if (dismissed.contains(meeting.id) && !kept.contains(meeting.id))
                kept.append(meeting.id);
    }
    // A QSet has no defined order, so sorting makes equal sets give equal stored lists.
    std::sort(kept.begin(), kept.end());
    m_context.defaults.setStringList(focusarea::dismissedMeetingsKey, kept);
}

void Focus::loadDismissedMeetings()
{
    const QStringList stored = m_context.defaults.stringList(focusarea::dismissedMeetingsKey).value_or(QStringList());
    publish(m_context.dismissedMeetingIDs, QSet<QString>(stored.cbegin(), stored.cend()));
}

} // namespace velmora::appstate

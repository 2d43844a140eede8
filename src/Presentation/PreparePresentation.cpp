/*
 * Computes what the home screen shows from plain values passed in, keeping no state and never
 * reading the clock itself. The helpers at the top decide whether a meeting is under way, whether
 * it starts today and which one starts first; hero(), laterToday() and headerLine() combine them,
 * so a change to isOpen() shifts all three. The hero is chosen first and handed to laterToday(),
 * which leaves it out. The remaining functions format times, attendees and commitments.
 */
#include "PreparePresentation.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::PreparePresentation {

namespace prepare_rules {

constexpr qsizetype namedAttendees = 4;

bool isUnderway(const UpcomingMeeting &meeting, const QDateTime &now)
{
    // The end is exclusive: a call from 10:00 to 10:30 is under way at 10:00 but no longer at
    // 10:30. Without an end a meeting never counts as under way, so isOpen() drops it as soon as
    // its start has passed.
    return meeting.end && meeting.start <= now && now < *meeting.end;
}

bool isToday(const UpcomingMeeting &meeting, const QDateTime &now, const QTimeZone &calendar)
{
    // Both moments are moved to the same zone before their dates are compared; otherwise a call
    // near midnight could land on the wrong day. Only the start counts, so a call that began
    // yesterday and still runs is not today's.
    return meeting.start.toTimeZone(calendar).date() == now.toTimeZone(calendar).date();
}

// The earliest start; the first in list order among equal ones.
const UpcomingMeeting *earliest(const QList<const UpcomingMeeting *> &meetings)
{
    // Stays null for an empty list, which callers must rule out before dereferencing. The strict
    // comparison below keeps the first of equal starts.
    const UpcomingMeeting *first = nullptr;
    for (const UpcomingMeeting *meeting : meetings)
        if (!first || meeting->start < first->start)
            first = meeting;
    return first;
}

} // namespace prepare_rules

using namespace prepare_rules;

bool isOpen(const UpcomingMeeting &meeting, const QDateTime &now)
{
    return isUnderway(meeting, now) || meeting.start >= now;
}

std::optional<UpcomingMeeting> hero(
    const QList<UpcomingMeeting> &meetings, const QSet<QString> &dismissed, const QDateTime &now)
{
    // The pointers refer into the caller's list and are valid only while it is unchanged; the
    // result is returned as a copy.
    QList<const UpcomingMeeting *> candidates;
    for (const UpcomingMeeting &meeting : meetings)
        if (!dismissed.contains(meeting.id) && isOpen(meeting, now))
            candidates.append(&meeting);
    if (const UpcomingMeeting *first = earliest(candidates))
        return *first;
    return std::nullopt;
}

QList<LaterTodayItem> laterToday(const QList<UpcomingMeeting> &meetings, const std::optional<UpcomingMeeting> &hero,
    const QDateTime &now, const QSet<QString> &dismissed, const QTimeZone &calendar)
{
    QList<LaterTodayItem> items;
    for (const UpcomingMeeting &meeting : meetings) {
        // Matched by id. When the hero falls on another day, nothing is skipped here and today's
        // rows are all kept.
        if (hero && meeting.id == hero->id)
            continue;
        if (isOpen(meeting, now) && isToday(meeting, now, calendar))
            items.append({ meeting, dismissed.contains(meeting.id) });
    }
    // The sort has to be stable, or rows with equal starts could swap places between calls.
    std::stable_sort(items.begin(), items.end(),
        [](const LaterTodayItem &a, const LaterTodayItem &b) { return a.meeting.start < b.meeting.start; });
    return items;
}

QString headerLine(const QList<UpcomingMeeting> &meetings, const QSet<QString> &dismissed, const QDateTime &now,
    const QTimeZone &calendar)
{
    if (meetings.isEmpty())
        return u"nothing scheduled"_s;
    QList<const UpcomingMeeting *> remaining;
    for (const UpcomingMeeting &meeting : meetings)
        if (!dismissed.contains(meeting.id) && isOpen(meeting, now) && isToday(meeting, now, calendar))
            remaining.append(&meeting);
    // There are meetings, but each is dismissed, over or on another day.
    if (remaining.isEmpty())
        return u"no calls left today"_s;
    const QString count = remaining.size() == 1 ? u"1 call"_s : u"%1 calls"_s.arg(remaining.size());
    const UpcomingMeeting &next = *earliest(remaining);
    // Only the earliest call is tested, so two calls under way at once still read "2 calls · one
    // underway".
    if (isUnderway(next, now))
        return count + u" · one underway"_s;
    // Whole minutes, rounded down: 90 seconds gives 1 and "next in 1 minute", while 59 seconds
    // gives 0 and falls through to "next is starting".
    const qint64 minutes = now.msecsTo(next.start) / 60'000;
    if (minutes > 0)
        return count + u" · next in %1 minute%2"_s.arg(minutes).arg(minutes == 1 ? QString() : u"s"_s);
    return count + u" · next is starting"_s;
}

QList<RecapModel::Commitment> carriedForward(const std::optional<StructuredArtifact> &artifact)
{
    // Filters the finished rows instead of the artifact, so the ids given to them are not
    // renumbered.
    QList<RecapModel::Commitment> all = RecapModel::commitments(artifact);
    all.removeIf([](const RecapModel::Commitment &commitment) {
        return commitment.filed == RecapModel::Commitment::Filed::tracked;
    });
    return all;
}

QString timeText(const QDateTime &moment)
{
    return moment.toLocalTime().toString(u"HH:mm"_s);
}

QString attendeeLine(const QStringList &attendees)
{
    // mid() copes with shorter lists. Six attendees give four names and " +2"; exactly four give
    // no suffix.
    QString line = attendees.mid(0, namedAttendees).join(u", "_s);
    if (attendees.size() > namedAttendees)
        line += u" +%1"_s.arg(attendees.size() - namedAttendees);
    return line;
}

std::optional<QString> carriedForwardNote(qsizetype commitments)
{
    // Zero is covered too, so the subtraction below yields at least 1: three commitments read "2
    // more past their date".
    if (commitments <= 1)
        return std::nullopt;
    return u"%1 more past their date"_s.arg(commitments - 1);
}

QString commitmentCaption(const RecapModel::Commitment &commitment)
{
    return RecapStyle::ownerText(commitment.whose) + u" · "_s + RecapStyle::dueText(commitment.when);
}

QString dismissLabel(const UpcomingMeeting &meeting)
{
    return u"Dismiss "_s + meeting.title;
}

} // namespace velmora::PreparePresentation

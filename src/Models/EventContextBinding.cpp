/*
 * Picks the prepared context to offer for the meetings at hand. offer() goes through the meetings
 * in the order given, filters them with inWindow() and looks up a binding with match(); only if
 * that yields nothing does it turn to bindings whose event is gone. No state is kept between
 * calls, but the order of both lists decides which offer wins.
 */
#include "Models/EventContextBinding.h"

#include "Models/OpenCommitments.h"

#include <algorithm>
#include <cmath>

namespace velmora::EventPrepMatcher {

namespace {

// Both spans are in seconds and are multiplied by 1000 where they meet a msecsTo() result.
constexpr qint64 movedSeconds = 1800;
constexpr qint64 missingWindowSeconds = 86'400;
constexpr double titleThreshold = 0.34;

QDate localDay(const QDateTime &date)
{
    return date.toLocalTime().date();
}

} // namespace

bool inWindow(const UpcomingMeeting &meeting, const QDateTime &now)
{
    // Fractional minutes keep the limit exact: 30 minutes ahead is in, one millisecond more is
    // out. A start equal to `now` fails here and passes below only if the meeting has a later end.
    const double minutes = double(now.msecsTo(meeting.start)) / 60'000.0;
    if (minutes > 0 && minutes <= 30)
        return true;
    return meeting.end && meeting.start <= now && now < *meeting.end;
}

bool sameEventTitle(const QString &first, const QString &second)
{
    const QString a = first.trimmed().toLower();
    if (!a.isEmpty() && a == second.trimmed().toLower())
        return true;
    return OpenCommitments::titlesMatch(first, second, titleThreshold);
}

std::optional<EventContextBinding> match(const UpcomingMeeting &meeting, const QList<EventContextBinding> &bindings,
    const QList<UpcomingMeeting> &liveSameDay)
{
    for (const EventContextBinding &binding : bindings)
        if (binding.eventID == meeting.id)
            return binding;
    QList<EventContextBinding> candidates;
    for (const EventContextBinding &binding : bindings)
        if (sameEventTitle(binding.eventTitle, meeting.title))
            candidates.append(binding);
    if (candidates.isEmpty())
        return std::nullopt;
    const QDate day = localDay(meeting.start);
    // A namesake on the same local day makes the title ambiguous, even with a single candidate.
    // The day is tested here because offer() passes its whole meeting list.
    for (const UpcomingMeeting &other : liveSameDay)
        if (other.id != meeting.id && localDay(other.start) == day && sameEventTitle(other.title, meeting.title))
            return std::nullopt;
    if (candidates.size() == 1)
        return candidates.first();
    std::optional<EventContextBinding> chosen;
    int kept = 0;
    // Several candidates are narrowed to those prepared for the same local day or with the
    // identical title; two that pass are as useless as none.
    for (const EventContextBinding &candidate : candidates) {
        if (localDay(candidate.start) == day || candidate.eventTitle == meeting.title) {
            chosen = candidate;
            ++kept;
        }
    }
    return kept == 1 ? chosen : std::nullopt;
}

Offer offer(const QList<UpcomingMeeting> &meetings, const QList<EventContextBinding> &bindings, const QDateTime &now)
{
    for (const UpcomingMeeting &meeting : meetings) {
        if (!inWindow(meeting, now))
            continue;
        const std::optional<EventContextBinding> binding = match(meeting, bindings, meetings);
        if (!binding)
            continue;
        // Only a match by id can count as moved. Prepared for 10:00, a start at 10:30 is still
        // ready, and one at 10:31 is staleMoved.
        const bool moved
            = binding->eventID == meeting.id && std::abs(binding->start.msecsTo(meeting.start)) > movedSeconds * 1000;
        return Offer { moved ? Offer::Kind::staleMoved : Offer::Kind::ready, binding };
    }
    for (const EventContextBinding &binding : bindings) {
        const bool listed = std::any_of(meetings.cbegin(), meetings.cend(),
            [&](const UpcomingMeeting &meeting) { return meeting.id == binding.eventID; });
        if (listed)
            continue;
        const qint64 ago = binding.start.msecsTo(now);
        if (ago > 0 && ago < missingWindowSeconds * 1000)
            return Offer { Offer::Kind::staleMissing, binding };
    }
    return {};
}

} // namespace velmora::EventPrepMatcher

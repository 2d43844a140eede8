/*
 * Turns the alert text and the calendar into a short scored list, without keeping state between
 * calls. rank() adds the alert first, then goes through the meetings in the order given, and
 * relativeStart() supplies the wording for those still to come. The current time comes in as a
 * parameter, so the same arguments give the same list.
 */
#include "FocusRanking.h"

#include "Models/UpcomingMeeting.h"
#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

// The leading :: is needed: plain lookup would stop at this namespace's own qHash, which takes a
// Kind and not an int.
size_t qHash(FocusItem::Kind kind, size_t seed) noexcept
{
    return ::qHash(int(kind), seed);
}

namespace FocusRanking {

namespace {

// The gaps keep the groups apart whatever the times: an upcoming meeting scores from 10 (120
// minutes away) to just under 130, below 500 for one under way and 1000 for the alert.
constexpr double alertScore = 1000;
constexpr double underWayScore = 500;
constexpr double upcomingBaseScore = 130;
constexpr double upcomingWindowMinutes = 120;

// Rounded half away from zero. Not-a-number reads as 0 and infinities are clamped, so the
// conversion to an integer is always defined.
qint64 roundedMinutes(double minutes)
{
    if (std::isnan(minutes))
        return 0;
    constexpr double limit = 1e15;
    return qint64(std::round(std::clamp(minutes, -limit, limit)));
}

double minutesBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 60000.0;
}

FocusItem meetingItem(const UpcomingMeeting &meeting, QString detail, double score)
{
    return FocusItem {
        .id = u"meeting-"_s + meeting.id,
        .kind = FocusItem::Kind::reminder,
        .title = meeting.title,
        .detail = std::move(detail),
        .score = score,
        .meetingID = meeting.id,
    };
}

} // namespace

// 0.4 rounds to 0 and reads "starting now", 59.5 rounds to 60 and reads "in 1 hr", and 61 gives
// "in 1 hr 1 min".
QString relativeStart(double minutes)
{
    const qint64 rounded = roundedMinutes(minutes);
    if (rounded < 1)
        return u"starting now"_s;
    if (rounded < 60)
        return u"in %1 min"_s.arg(rounded);
    const qint64 hours = rounded / 60;
    const qint64 rest = rounded % 60;
    if (rest == 0)
        return u"in %1 hr"_s.arg(hours);
    return u"in %1 hr %2 min"_s.arg(hours).arg(rest);
}

QList<FocusItem> rank(const QList<UpcomingMeeting> &meetings, const std::optional<QString> &alert, const QDateTime &now,
    const QSet<QString> &dismissedMeetingIDs)
{
    QList<FocusItem> items;
    if (alert && !text::isBlank(*alert)) {
        items.append(FocusItem {
            .id = u"alert"_s,
            .kind = FocusItem::Kind::alert,
            .title = u"Needs attention"_s,
            .detail = *alert,
            .score = alertScore,
        });
    }

    for (const UpcomingMeeting &meeting : meetings) {
        if (dismissedMeetingIDs.contains(meeting.id))
            continue;
        // The end is exclusive, and a meeting without an end never counts as under way.
        if (meeting.end && meeting.start <= now && now < *meeting.end) {
            const qint64 elapsed = roundedMinutes(minutesBetween(meeting.start, now));
            const QString detail
                = elapsed <= 1 ? u"in progress — just started"_s : u"in progress — started %1 min ago"_s.arg(elapsed);
            items.append(meetingItem(meeting, detail, underWayScore));
            continue;
        }
        // Not under way: only a start within the next two hours counts; one already past adds nothing.
        const double untilStart = minutesBetween(now, meeting.start);
        if (untilStart > 0 && untilStart <= upcomingWindowMinutes)
            items.append(meetingItem(meeting, relativeStart(untilStart), upcomingBaseScore - untilStart));
    }

    // Sorting must come before the cut, so that the entries dropped are the lowest scored.
    std::stable_sort(
        items.begin(), items.end(), [](const FocusItem &a, const FocusItem &b) { return a.score > b.score; });
    if (items.size() > maximumItems)
        items.resize(maximumItems);
    return items;
}

} // namespace FocusRanking

} // namespace velmora

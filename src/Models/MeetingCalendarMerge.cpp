/*
 * Sorts both calendars' meetings together by start, then builds the result one meeting at a time,
 * comparing each with those already kept.
 */
#include "Models/MeetingCalendarMerge.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace velmora::MeetingCalendarMerge {

namespace {

QString mergeTitleKey(const QString &title)
{
    static const QRegularExpression blanks(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return title.toLower().replace(blanks, u" "_s).trimmed();
}

} // namespace

QList<UpcomingMeeting> merge(
    const QList<UpcomingMeeting> &google, const QList<UpcomingMeeting> &microsoft, qsizetype limit)
{
    // Google's entries go first and the stable sort keeps them ahead at equal starts.
    QList<UpcomingMeeting> all = google + microsoft;
    std::stable_sort(
        all.begin(), all.end(), [](const UpcomingMeeting &a, const UpcomingMeeting &b) { return a.start < b.start; });
    QList<UpcomingMeeting> kept;
    for (const UpcomingMeeting &meeting : all) {
        const QString key = mergeTitleKey(meeting.title);
        // The distance is taken from the kept copy's current start. With starts of 10:00:00,
        // 10:00:50 and 10:01:30 under one title, the third folds in only if the second replaced
        // the first.
        auto same = std::find_if(kept.begin(), kept.end(), [&](const UpcomingMeeting &earlier) {
            return std::abs(earlier.start.secsTo(meeting.start)) <= 60 && mergeTitleKey(earlier.title) == key;
        });
        if (same == kept.end())
            kept.append(meeting);
        else if (meeting.attendees.size() > same->attendees.size())
            *same = meeting;
    }
    // A negative limit is raised to 0 and gives an empty list.
    if (kept.size() > limit)
        kept.resize(std::max<qsizetype>(limit, 0));
    return kept;
}

} // namespace velmora::MeetingCalendarMerge

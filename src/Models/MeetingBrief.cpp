/*
 * Decodes the pre-meeting brief and its reply wrapper from JSON, flattens a brief into a few
 * display lines, and picks the upcoming meeting to brief. Each fromJson() opens a reader on its
 * value and hands nested objects to the fromJson() of their own type, from BriefResponse down to
 * points, open items and goal. BriefTarget is apart from the decoding: it works from the meetings,
 * the time and the briefed IDs passed in and keeps nothing between calls.
 */
#include "Models/MeetingBrief.h"

using namespace Qt::StringLiterals;

namespace velmora {

MeetingBrief::Point MeetingBrief::Point::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    Point point;
    point.text = reader.string(u"text"_s);
    point.source = reader.optionalString(u"source"_s).value_or(u"unknown"_s);
    point.readFor = reader.optionalString(u"readFor"_s);
    return point;
}

MeetingBrief::OpenItem MeetingBrief::OpenItem::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    OpenItem item;
    item.text = reader.string(u"text"_s);
    item.overdue = reader.optionalBoolean(u"overdue"_s).value_or(false);
    item.via = reader.optionalString(u"via"_s).value_or(u"unknown"_s);
    return item;
}

MeetingBrief::SuggestedGoal MeetingBrief::SuggestedGoal::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    SuggestedGoal goal;
    goal.goalType = reader.string(u"goalType"_s);
    goal.confidence = reader.optionalNumber(u"confidence"_s);
    return goal;
}

QString MeetingBrief::Line::id() const
{
    return source + u'-' + text;
}

QList<MeetingBrief::Line> MeetingBrief::focusLines() const
{
    QList<Line> lines;
    // Two passes over the same list put overdue items first while both groups keep their order.
    // With 3 overdue items, 4 others and 2 points, the passes add 3 and 2 lines, and the points
    // find the limit of 5 reached.
    const auto addOpenItems = [&](bool overdue) {
        for (const OpenItem &item : openFromLastTime) {
            if (item.overdue == overdue && lines.size() < maximumFocusLines)
                lines.append({ item.text, u"your last call"_s, item.overdue, std::nullopt });
        }
    };
    addOpenItems(true);
    addOpenItems(false);
    for (const Point &point : points) {
        if (lines.size() >= maximumFocusLines)
            break;
        lines.append({ point.text, point.source, false, point.readFor });
    }
    return lines;
}

MeetingBrief MeetingBrief::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    MeetingBrief brief;
    brief.headline = reader.optionalString(u"headline"_s);
    // has() + array() rather than optionalArray: missing or null reads as an empty list.
    if (reader.has(u"points"_s))
        brief.points = json::toList(reader.array(u"points"_s, &Point::fromJson));
    if (reader.has(u"openFromLastTime"_s))
        brief.openFromLastTime = json::toList(reader.array(u"openFromLastTime"_s, &OpenItem::fromJson));
    brief.suggestedGoal = reader.optionalValue(u"suggestedGoal"_s, &SuggestedGoal::fromJson);
    return brief;
}

BriefResponse BriefResponse::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    BriefResponse response;
    response.brief = reader.value(u"brief"_s, &MeetingBrief::fromJson);
    response.cached = reader.optionalBoolean(u"cached"_s).value_or(false);
    response.generatedAt = reader.optionalString(u"generatedAt"_s);
    response.degraded = reader.optionalString(u"degraded"_s);
    return response;
}

namespace BriefTarget {

namespace {

constexpr qint64 leadTimeMsecs = 30 * 60 * 1000;

bool isEligible(const UpcomingMeeting &meeting, const QDateTime &now, const QSet<QString> &briefed)
{
    if (meeting.attendees.isEmpty() || briefed.contains(meeting.id))
        return false;
    // A meeting without an end cannot count as running, so it stops being eligible at its start,
    // when untilStart reaches 0.
    if (meeting.end && meeting.start <= now && now < *meeting.end)
        return true;
    // For a start at 14:00, 13:30 gives 1,800,000 ms, exactly the lead time, and is eligible;
    // 13:29 is too early. After the start the value is negative, so a meeting that has ended fails
    // here too.
    const qint64 untilStart = now.msecsTo(meeting.start);
    return untilStart > 0 && untilStart <= leadTimeMsecs;
}

} // namespace

std::optional<UpcomingMeeting> next(
    const QList<UpcomingMeeting> &in, const QDateTime &now, const QSet<QString> &briefed)
{
    // Points into `in`, which outlives the loop; the meeting is copied only on return.
    const UpcomingMeeting *chosen = nullptr;
    for (const UpcomingMeeting &meeting : in) {
        // Strictly earlier only, so the first of several equal starts wins.
        if (isEligible(meeting, now, briefed) && (!chosen || meeting.start < chosen->start))
            chosen = &meeting;
    }
    if (!chosen)
        return std::nullopt;
    return *chosen;
}

} // namespace BriefTarget

} // namespace velmora

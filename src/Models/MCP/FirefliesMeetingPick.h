#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Which listed meeting of the meeting-notes connector a transcript fetch reads: the meetings in
// the order the connector listed them, their loosely typed dates, and the pick by nearness to a
// call's time. Pure; any thread.
namespace FirefliesMeetingPick {

struct ListedMeeting
{
    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QDateTime> date;
    bool operator==(const ListedMeeting &) const = default;
};

struct Pick
{
    std::optional<QString> id;
    std::optional<QString> title;
    bool operator==(const Pick &) const = default;
};

// The meetings of a list answer in listed order: the whole text as JSON, else the span from its
// first "[" to its last "]"; an array of objects, or one under "transcripts", "data" or "meetings".
QList<ListedMeeting> parseMeetings(const QString &text);
// Seconds since 1970 (above 10^12 read as milliseconds), an internet date-time, or a local
// "yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd"; none for anything else.
std::optional<QDateTime> parseMeetingDate(const QJsonValue &value);
// The first double-quoted text given anywhere in the text under the double-quoted key.
std::optional<QString> firstJSONString(const QString &key, const QString &text);
// The meeting nearest `near`: within `within` seconds when a window is given; without one the
// first listed meeting when the nearest is over 12 hours away or no time is given.
Pick pick(const QString &text, const std::optional<QDateTime> &near, std::optional<double> within);

} // namespace FirefliesMeetingPick

} // namespace velmora

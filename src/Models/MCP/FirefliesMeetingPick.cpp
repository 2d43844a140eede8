/*
 * Turns the connector's list answer into meetings and chooses one of them. The entry is pick:
 * parseMeetings finds the array of rows in the text and reads each row's date with
 * parseMeetingDate, then pick compares those dates with the wanted time. When no rows can be read
 * and no window is set, pick searches the raw text for an id and a title instead. A window makes
 * the choice strict, so an empty Pick comes back rather than a fallback.
 */
#include "FirefliesMeetingPick.h"

#include "Platform/Text/InternetDateTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::FirefliesMeetingPick {

namespace {

// In seconds, like the distances in pick. The comparison is strict, so a meeting exactly 12 hours
// away is still taken.
constexpr double farFromTheCall = 43'200;

// An empty result means the bytes are not valid JSON, which is what sends parseMeetings on to the
// bracketed span.
std::optional<QJsonValue> parsed(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// All or nothing: one element that is not an object rejects the whole array. An empty array
// passes, and so ends the key search in meetings with no rows.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isObject(); }))
        return std::nullopt;
    return array;
}

QList<ListedMeeting> meetings(const QJsonValue &json)
{
    std::optional<QJsonArray> rows = arrayOfObjects(json);
    if (!rows && json.isObject()) {
        const QJsonObject object = json.toObject();
        // A key whose value is not an array of objects does not end the search: with "transcripts"
        // null and "data" an array of objects, the rows come from "data".
        for (const QString &key : { u"transcripts"_s, u"data"_s, u"meetings"_s }) {
            if (object.contains(key) || key == u"meetings"_s)
                rows = arrayOfObjects(object.value(key));
            if (rows)
                break;
        }
    }
    QList<ListedMeeting> listed;
    for (const QJsonValue &element : rows.value_or(QJsonArray())) {
        const QJsonObject row = element.toObject();
        ListedMeeting meeting;
        // The first key that holds a string wins, so a number under "id" is passed over and
        // "transcript_id" is tried next.
        for (const QString &key : { u"id"_s, u"transcript_id"_s, u"transcriptId"_s })
            if (row.value(key).isString()) {
                meeting.id = row.value(key).toString();
                break;
            }
        if (row.value(u"title"_s).isString())
            meeting.title = row.value(u"title"_s).toString();
        // Here the first key present decides, even when its value cannot be read: a null "date"
        // beside a good "createdAt" leaves the meeting undated.
        for (const QString &key :
            { u"date"_s, u"meeting_date"_s, u"meetingDate"_s, u"createdAt"_s, u"created_at"_s, u"start_time"_s })
            if (row.contains(key)) {
                meeting.date = parseMeetingDate(row.value(key));
                break;
            }
        // A row without id, title or date is still listed, which keeps the first entry the
        // connector's first row.
        listed.append(meeting);
    }
    return listed;
}

std::optional<QDateTime> fromSeconds(double seconds)
{
    return text::dateFromUnixSeconds(seconds);
}

} // namespace

QList<ListedMeeting> parseMeetings(const QString &text)
{
    if (const std::optional<QJsonValue> whole = parsed(text.toUtf8()))
        return meetings(*whole);
    const qsizetype first = text.indexOf(u'[');
    const qsizetype last = text.lastIndexOf(u']');
    // Covers a missing "[", a missing "]" (-1) and a "]" that comes before the "[".
    if (first < 0 || last <= first)
        return {};
    const std::optional<QJsonValue> span = parsed(text.sliced(first, last - first + 1).toUtf8());
    return span ? meetings(*span) : QList<ListedMeeting>();
}

std::optional<QDateTime> parseMeetingDate(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 1,700,000,000,000 is taken as milliseconds and becomes 1,700,000,000 seconds; exactly
        // 10^12 still counts as seconds.
        return fromSeconds(number > 1e12 ? number / 1'000 : number);
    }
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const QString text = value.toString();
    static const QRegularExpression internetDateTime(
        u"^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"_s);
    // The pattern demands "Z" or an offset, so a text without a zone goes on to the local formats
    // below. The shape alone does not prove a real date, hence the isValid test.
    if (internetDateTime.match(text).hasMatch()) {
        const QDateTime read = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (read.isValid())
            return read;
    }
    for (const QString &format : { u"yyyy-MM-dd'T'HH:mm:ss"_s, u"yyyy-MM-dd HH:mm:ss"_s }) {
        const QDateTime local = QDateTime::fromString(text, format);
        if (local.isValid())
            return local;
    }
    const QDate day = QDate::fromString(text, u"yyyy-MM-dd"_s);
    // The first moment of the local day, which is not 00:00 where a clock change skips midnight.
    if (day.isValid())
        return day.startOfDay();
    return std::nullopt;
}

std::optional<QString> firstJSONString(const QString &key, const QString &text)
{
    // The key is escaped, so it matches literally. The value needs at least one character, so an
    // empty one is passed over and a later one can match.
    const QRegularExpression pattern(u"\""_s + QRegularExpression::escape(key) + u"\"\\s*:\\s*\"([^\"]+)\""_s,
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

Pick pick(const QString &text, const std::optional<QDateTime> &near, std::optional<double> within)
{
    const QList<ListedMeeting> listed = parseMeetings(text);
    if (listed.isEmpty()) {
        if (within)
            return {};
        return { firstJSONString(u"id"_s, text), firstJSONString(u"title"_s, text) };
    }
    const ListedMeeting &first = listed.first();
    // A window cannot be tested without a time, so that combination picks nothing.
    if (!near)
        return within ? Pick() : Pick { first.id, first.title };
    // Seconds before or after the wanted time, counted alike. An undated meeting gets the largest
    // double, so it never beats a dated one.
    const auto distance = [&](const ListedMeeting &meeting) {
        return meeting.date ? std::abs(double(near->msecsTo(*meeting.date)) / 1'000)
                            : std::numeric_limits<double>::max();
    };
    const ListedMeeting *best = &first;
    for (const ListedMeeting &meeting : listed)
        if (distance(meeting) < distance(*best))
            best = &meeting;
    if (within) {
        if (best->date && distance(*best) <= *within)
            return { best->id, best->title };
        return {};
    }
    // With the nearest 50,000 seconds away, for example, the first listed meeting is returned
    // instead.
    if (best->date && distance(*best) > farFromTheCall)
        return { first.id, first.title };
    return { best->id ? best->id : first.id, best->title ? best->title : first.title };
}

} // namespace velmora::FirefliesMeetingPick

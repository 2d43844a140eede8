/*
 * Checks how meetings are picked out of text whose shape is not fixed. parseMeetingDate turns one
 * JSON value into a date, parseMeetings finds a list of meetings in a text, and firstJSONString
 * looks up one key even where the text around it is not JSON. What cannot be read gives an empty
 * optional or an empty list.
 */
#include "Models/MCP/FirefliesMeetingPick.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Seconds and milliseconds since the epoch must give the same instant, so the parser has to tell
// the units apart by size. An offset is applied: 16:04:05.250+01:00 is 15:04:05.250 in UTC. Text
// without a zone is local time.
TEST(FirefliesMeetingPick, datesAreReadFromNumbersAndTheKnownTextFormsOnly)
{
    const QDateTime utc = QDateTime::fromString(u"2026-03-02T15:04:05Z"_s, Qt::ISODate);
    const QDateTime local = QDateTime(QDate(2026, 3, 2), QTime(15, 4, 5));
    const struct
    {
        QJsonValue value;
        std::optional<QDateTime> date;
    } cases[] = {
        { double(utc.toSecsSinceEpoch()), utc },
        { double(utc.toMSecsSinceEpoch()), utc },
        { u"2026-03-02T16:04:05.250+01:00"_s, utc.addMSecs(250) },
        { u"2026-03-02T15:04:05Z"_s, utc },
        { u"2026-03-02T15:04:05"_s, local },
        { u"2026-03-02 15:04:05"_s, local },
        { u"2026-03-02"_s, QDate(2026, 3, 2).startOfDay() },
        { u"02/03/2026"_s, std::nullopt },
        { u""_s, std::nullopt },
        { 1e300, std::nullopt },
        { true, std::nullopt },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.value.toVariant().toString().toStdString());
        EXPECT_EQ(FirefliesMeetingPick::parseMeetingDate(test.value), test.date);
    }
}

// A wrong type costs one field, not the meeting: the title 7 becomes none, and an entry with no
// usable id, title or date is still listed. transcripts holding 5 is no list, so the search goes
// on to data.
TEST(FirefliesMeetingPick, meetingsKeepTheirListedOrderInWhateverShapeTheyCome)
{
    using Meeting = FirefliesMeetingPick::ListedMeeting;
    const QList<Meeting> two { { u"b"_s, u"Later"_s, std::nullopt }, { u"a"_s, std::nullopt, std::nullopt } };
    const struct
    {
        QString text;
        QList<Meeting> meetings;
    } cases[] = {
        { u"Found: [{\"id\":\"b\",\"title\":\"Later\"},{\"transcriptId\":\"a\",\"title\":7}] (2)"_s, two },
        { u"{\"transcripts\":5,\"data\":[{\"id\":\"b\",\"title\":\"Later\"},{\"transcript_id\":\"a\"}]}"_s, two },
        { u"{\"meetings\":[1,2],\"other\":[]}"_s, {} },
        { u"{\"id\":\"x\"}"_s, {} },
        { u"not json"_s, {} },
        { u"[{\"date\":\"someday\",\"created_at\":0}]"_s, { { std::nullopt, std::nullopt, std::nullopt } } },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.text.toStdString());
        EXPECT_EQ(FirefliesMeetingPick::parseMeetings(test.text), test.meetings);
    }
    // The first match wins, and an empty string counts as no value.
    EXPECT_EQ(FirefliesMeetingPick::firstJSONString(u"id"_s, u"x {\"id\" : \"m-7\"} \"id\":\"m-8\""_s), u"m-7"_s);
    EXPECT_EQ(FirefliesMeetingPick::firstJSONString(u"id"_s, u"{\"id\":\"\"}"_s), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "Integrations/CalendarService.h"
#include "Models/Coding/JsonCoding.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

class CalendarUpcomingEvents : public testing::Test
{
protected:
    QList<UpcomingMeeting> read(double horizon = 1'209'600, int maxResults = 100)
    {
        return runAsync(CalendarService::upcomingEvents(
            TaskContext(), u"tok-1"_s, horizon, maxResults, network, server.url(), now));
    }

    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(9, 30, 15), Qt::UTC);
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(CalendarUpcomingEvents, ReadsTheTimedEventsOfTheWindowInStartOrder)
{
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[
        {"id":"late","summary":"Design sync","start":{"dateTime":"2026-03-06T15:00:00+01:00"},
         "end":{"dateTime":"2026-03-06T15:30:00+01:00"},"attendees":[{"email":"a@x.com"},{"displayName":"no mail"}]},
        {"id":"allday","summary":"Offsite","start":{"date":"2026-03-05"},"end":{"date":"2026-03-06"}},
        {"id":"early","start":{"dateTime":"2026-03-05T08:00:00Z"}},
        {"summary":"No id","start":{"dateTime":"2026-03-05T09:00:00Z"}}]})"));
    const QList<UpcomingMeeting> meetings = read(3'628'800, 50);

    ASSERT_EQ(meetings.size(), 2);
    EXPECT_EQ(meetings.at(0),
        (UpcomingMeeting {
            u"early"_s, u"Calendar event"_s, QDateTime(QDate(2026, 3, 5), QTime(8, 0), Qt::UTC), std::nullopt, {} }));
    EXPECT_EQ(meetings.at(1).id, u"late"_s);
    EXPECT_EQ(meetings.at(1).start, QDateTime(QDate(2026, 3, 6), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(meetings.at(1).end, QDateTime(QDate(2026, 3, 6), QTime(14, 30), Qt::UTC));
    EXPECT_EQ(meetings.at(1).attendees, QStringList { u"a@x.com"_s });

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query.queryItemValue(u"timeMin"_s), u"2026-03-04T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"timeMax"_s), u"2026-04-15T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"singleEvents"_s), u"true"_s);
    EXPECT_EQ(request.query.queryItemValue(u"maxResults"_s), u"50"_s);
    EXPECT_TRUE(request.raw.contains("Authorization: Bearer tok-1"));
    EXPECT_FALSE(request.target.contains("tok-1"));
}

TEST_F(CalendarUpcomingEvents, AStatusOrAnAnswerThatIsNoEventsListFailsTheRead)
{
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json("{}", 403));
    try {
        read();
        ADD_FAILURE() << "a 403 was read as meetings";
    } catch (const CalendarError &error) {
        EXPECT_EQ(error.status(), 403);
    }
    for (const QByteArray &body : { R"({"items":{}})"_ba, "[]"_ba, "not json"_ba }) {
        server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(body));
        EXPECT_THROW(read(), DecodingError) << body.constData();
    }
    // An empty calendar is a read, not a failure.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[]})"));
    EXPECT_TRUE(read().isEmpty());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test

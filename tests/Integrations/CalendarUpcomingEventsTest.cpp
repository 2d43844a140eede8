/*
 * Checks how calendar replies are turned into upcoming meetings, attendee lists and an agenda. The
 * fixture sends real requests to a loopback HTTP server with a fixed clock, so the requested
 * window can be compared exactly. Other tests pass JSON straight to the parsing functions to cover
 * date formats, meetings in progress and attendee filtering. Throughout, an error status is kept
 * apart from a reply that merely holds no usable events: the first throws, the second reads as an
 * empty list.
 */
#include "Integrations/CalendarService.h"
#include "Models/Coding/JsonCoding.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

class CalendarUpcomingEvents : public testing::Test
{
protected:
    // The horizon is in seconds: 1'209'600 is 14 days.
    QList<UpcomingMeeting> read(double horizon = 1'209'600, int maxResults = 100)
    {
        return runAsync(CalendarService::upcomingEvents(
            TaskContext(), u"tok-1"_s, horizon, maxResults, network, server.url(), now));
    }

    // A fixed time keeps the window and the choice of events independent of the day the test runs.
    // The 15 seconds show that timeMin is not rounded to the minute.
    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(9, 30, 15), Qt::UTC);
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(CalendarUpcomingEvents, ReadsTheTimedEventsOfTheWindowInStartOrder)
{
    // The later event comes first, so the order of the result must come from sorting. The all-day
    // event has only a date and is dropped, as is the one without an id. A missing summary becomes
    // "Meeting", and an attendee without an email is skipped.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[
        {"id":"late","summary":"Design sync","start":{"dateTime":"2026-03-06T15:00:00+01:00"},
         "end":{"dateTime":"2026-03-06T15:30:00+01:00"},"attendees":[{"email":"a@x.com"},{"displayName":"no mail"}]},
        {"id":"allday","summary":"Offsite","start":{"date":"2026-03-05"},"end":{"date":"2026-03-06"}},
        {"id":"early","start":{"dateTime":"2026-03-05T08:00:00Z"}},
        {"summary":"No id","start":{"dateTime":"2026-03-05T09:00:00Z"}}]})"));
    // 3'628'800 seconds are 42 days, which takes the window from 4 March to 15 April at the same
    // time of day.
    const QList<UpcomingMeeting> meetings = read(3'628'800, 50);

    ASSERT_EQ(meetings.size(), 2);
    EXPECT_EQ(meetings.at(0),
        (UpcomingMeeting {
            u"early"_s, u"Meeting"_s, QDateTime(QDate(2026, 3, 5), QTime(8, 0), Qt::UTC), std::nullopt, {} }));
    EXPECT_EQ(meetings.at(1).id, u"late"_s);
    // 15:00 at +01:00 is 14:00 UTC.
    EXPECT_EQ(meetings.at(1).start, QDateTime(QDate(2026, 3, 6), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(meetings.at(1).end, QDateTime(QDate(2026, 3, 6), QTime(14, 30), Qt::UTC));
    EXPECT_EQ(meetings.at(1).attendees, QStringList { u"a@x.com"_s });

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query.queryItemValue(u"timeMin"_s), u"2026-03-04T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"timeMax"_s), u"2026-04-15T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"singleEvents"_s), u"true"_s);
    EXPECT_EQ(request.query.queryItemValue(u"maxResults"_s), u"50"_s);
    EXPECT_TRUE(request.raw.contains("Authorization: Bearer tok-1"));
    // The token belongs in the header alone; request targets tend to end up in logs.
    EXPECT_FALSE(request.target.contains("tok-1"));
}

TEST_F(CalendarUpcomingEvents, AStatusFailsTheReadAndAnAnswerThatIsNoEventsListReadsAsNoMeetings)
{
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json("{}", 403));
    try {
        read();
        ADD_FAILURE() << "a 403 was read as meetings";
    } catch (const CalendarError &error) {
        EXPECT_EQ(error.status(), 403);
    }
    // Valid and later than now, so it would be listed on its own. In the last body the 7 beside it
    // makes the whole list unreadable, and the result is empty instead of partial.
    const QByteArray event = R"({"id":"e","start":{"dateTime":"2026-03-05T08:00:00Z"}})";
    for (const QByteArray &body : { R"({"items":{}})"_ba, "[]"_ba, "not json"_ba, "\xff\xfe"_ba,
             QByteArray(R"({"items":[)" + event + R"(,7]})") }) {
        server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(body));
        EXPECT_TRUE(read().isEmpty()) << body.constData();
    }
    // An empty calendar is a read, not a failure.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[]})"));
    EXPECT_TRUE(read().isEmpty());
}

TEST(CalendarUpcomingParse, onlyInternetDateTimesCountAndAStartedMeetingStaysWhileItGoesOn)
{
    const QDateTime now(QDate(2025, 3, 4), QTime(9, 30), Qt::UTC);
    struct Case
    {
        const char *start;
        const char *end; // "" for none
        bool listed;
    };
    // With now at 09:30 UTC, an event is listed if it starts later, or if it has a readable end
    // after now. 10:30+01:00 is exactly now, so ending then drops it and ending at 11:00+01:00
    // keeps it. A start needs the T, seconds, an offset and a real month; fractions of a second
    // are allowed.
    const QList<Case> cases {
        { "2025-03-04T09:40:00.000Z", "", true },
        { "2025-03-04T10:30:00+01:00", "2025-03-04T10:30:00+01:00", false }, // starts and ends now
        { "2025-03-04T10:30:00+01:00", "2025-03-04T11:00:00+01:00", true }, // started now, goes on
        { "2025-03-04T09:20:00Z", "2025-03-04T09:50:00Z", true }, // in progress
        { "2025-03-04T09:20:00Z", "", false }, // started, no end
        { "2025-03-04T09:20:00Z", "2025-03-04 09:50", false }, // an unreadable end is none
        { "2025-03-04 09:40:00Z", "", false },
        { "2025-03-04T09:40Z", "", false },
        { "2025-03-04T09:40:00", "", false },
        { "2025-13-04T09:40:00Z", "", false },
    };
    for (const Case &c : cases) {
        QJsonObject event { { u"id"_s, u"e"_s },
            { u"start"_s, QJsonObject { { u"dateTime"_s, QString::fromLatin1(c.start) } } } };
        // An empty string adds no end key at all, which differs from the case whose end is present
        // but unreadable.
        if (*c.end)
            event.insert(u"end"_s, QJsonObject { { u"dateTime"_s, QString::fromLatin1(c.end) } });
        const QByteArray body = QJsonDocument(QJsonObject { { u"items"_s, QJsonArray { event } } }).toJson();
        EXPECT_EQ(CalendarService::parseUpcoming(body, now).size(), c.listed ? 1 : 0) << c.start << " " << c.end;
    }
}

TEST(CalendarUpcomingParse, counterpartiesAreTheOtherPeopleOnceEachAtMost25)
{
    // Of these eight, one person remains. The user, the room, the decliner and the entries without
    // a usable address fall away, and the two spellings of Ada become one after trimming and
    // lowercasing.
    QJsonArray attendees {
        QJsonObject { { u"email"_s, u"me@x.com"_s }, { u"self"_s, true } },
        QJsonObject { { u"email"_s, u"room@resource.x.com"_s }, { u"resource"_s, true } },
        QJsonObject { { u"email"_s, u"no@x.com"_s }, { u"responseStatus"_s, u"declined"_s } },
        QJsonObject { { u"email"_s, u"  Ada@X.com\n"_s }, { u"responseStatus"_s, u"accepted"_s } },
        QJsonObject { { u"email"_s, u"ada@x.com"_s } },
        QJsonObject { { u"displayName"_s, u"No mail"_s } },
        QJsonObject { { u"email"_s, 7 } },
        QJsonObject { { u"email"_s, u" "_s } },
    };
    for (int index = 0; index < 30; ++index)
        attendees.append(QJsonObject { { u"email"_s, u"p%1@x.com"_s.arg(index) } });
    const QStringList people = CalendarService::counterparties(QJsonObject { { u"attendees"_s, attendees } });
    // Ada and the 30 generated addresses make 31, cut to 25 in their original order: Ada, then p0
    // to p23.
    ASSERT_EQ(people.size(), 25);
    EXPECT_EQ(people.at(0), u"ada@x.com"_s);
    EXPECT_EQ(people.at(1), u"p0@x.com"_s);
    EXPECT_EQ(people.last(), u"p23@x.com"_s);
    EXPECT_TRUE(CalendarService::counterparties(QJsonObject { { u"attendees"_s, u"a@x.com"_s } }).isEmpty());
}

TEST_F(CalendarUpcomingEvents, anEventByIDMustHoldATitleADescriptionOrAttendees)
{
    struct Case
    {
        QByteArray body;
        bool found;
    };
    // What counts is that one of the three keys is present, not what it holds: a null summary and
    // a numeric attendees value are both accepted, while an id and a start are not enough.
    const QList<Case> cases {
        { R"({"id":"e1"})", false },
        { R"({"id":"e1","start":{"dateTime":"2026-03-05T08:00:00Z"}})", false },
        { "[]", false },
        { "not json", false },
        { R"({"summary":null})", true },
        { R"({"description":"Agenda"})", true },
        { R"({"attendees":7})", true },
    };
    for (const Case &c : cases) {
        server.on("GET", "/calendar/v3/calendars/primary/events/e1", Response::json(c.body));
        try {
            const CalendarAgenda agenda
                = runAsync(CalendarService::eventAgenda(TaskContext(), u"e1"_s, u"tok-1"_s, network, server.url()));
            // Both branches check c.found, so a case fails whether it wrongly throws or wrongly
            // succeeds.
            EXPECT_TRUE(c.found) << c.body.constData();
            // None of the accepted bodies has a usable summary, so each one shows the fallback
            // title.
            EXPECT_EQ(agenda.title, u"Calendar event"_s);
        } catch (const CalendarError &error) {
            EXPECT_FALSE(c.found) << c.body.constData();
            EXPECT_EQ(error.userMessage(), u"No calendar event found near now."_s);
        }
    }
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test

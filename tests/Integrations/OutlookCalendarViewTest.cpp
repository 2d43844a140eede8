// The Outlook calendar view read against a loopback peer speaking Graph's JSON.
#include "Integrations/CalendarService.h"
#include "Integrations/MicrosoftGraphService.h"
#include "Net/LLMError.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// Each test first registers a reply on the server and then calls the service with that server's
// address, so the real request and the real parsing are both exercised.
class OutlookCalendarView : public testing::Test
{
protected:
    // The default horizon is in seconds: 86'400 is one day, so a default read asks for 09:30:15 on
    // 4 March up to 09:30:15 on 5 March. An exception from the read passes through to the test.
    QList<UpcomingMeeting> read(double horizon = 86'400, int maxResults = 25)
    {
        return runAsync(MicrosoftGraphService::upcomingEvents(
            TaskContext(), u"ms-1"_s, horizon, maxResults, network, server.url(), now));
    }

    // Fixed, so the expected query strings can be written out as constants. The 15 seconds show
    // that the window starts at the exact moment and is not rounded to the minute.
    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(9, 30, 15), Qt::UTC);
    // Declared before the network manager, so it is destroyed after it and outlives the client's
    // connections.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(OutlookCalendarView, ReadsTheTimedEventsOfTheNextDayInStartOrder)
{
    // Three of the seven events survive. The cancelled one, the all-day one, the one in an unknown
    // zone and the one without an id are dropped, although all four start inside the window.
    server.on("GET", "/v1.0/me/calendarView", Response::json(R"({"value":[
        {"id":"late","subject":"Design sync","start":{"dateTime":"2026-03-04T15:00:00.0000000","timeZone":"UTC"},
         "end":{"dateTime":"2026-03-04T15:30:00.0000000","timeZone":"UTC"},
         "attendees":[{"emailAddress":{"address":"a@x.com","name":"A"}},{"emailAddress":{"name":"no mail"}}]},
        {"id":"berlin","subject":"Standup","start":{"dateTime":"2026-03-04T12:00:00.0000000","timeZone":"Europe/Berlin"}},
        {"id":"gone","subject":"Cancelled","isCancelled":true,"start":{"dateTime":"2026-03-04T10:00:00.0000000","timeZone":"UTC"}},
        {"id":"allday","subject":"Offsite","isAllDay":true,"start":{"dateTime":"2026-03-05T00:00:00.0000000","timeZone":"UTC"}},
        {"id":"noZone","start":{"dateTime":"2026-03-04T09:45:00.0000000","timeZone":"Mars/Olympus"}},
        {"subject":"No id","start":{"dateTime":"2026-03-04T11:00:00.0000000","timeZone":"UTC"}},
        {"id":"untitled","subject":"  ","start":{"dateTime":"2026-03-04T10:15:00.0000000"}}]})"));
    const QList<UpcomingMeeting> meetings = read();

    ASSERT_EQ(meetings.size(), 3);
    // A blank subject becomes "Calendar event", a start without a zone is read as UTC, and a
    // missing end or attendee list stays empty.
    EXPECT_EQ(meetings.at(0),
        (UpcomingMeeting { u"untitled"_s, u"Calendar event"_s, QDateTime(QDate(2026, 3, 4), QTime(10, 15), Qt::UTC),
            std::nullopt, {} }));
    EXPECT_EQ(meetings.at(1).id, u"berlin"_s);
    // Berlin is one hour ahead of UTC in early March, so 12:00 there is 11:00 UTC. That puts the
    // event between 10:15 and 15:00, whatever the order in the reply.
    EXPECT_EQ(meetings.at(1).start, QDateTime(QDate(2026, 3, 4), QTime(11, 0), Qt::UTC));
    EXPECT_EQ(meetings.at(2).id, u"late"_s);
    EXPECT_EQ(meetings.at(2).end, QDateTime(QDate(2026, 3, 4), QTime(15, 30), Qt::UTC));
    // The second attendee has a name but no address and is left out.
    EXPECT_EQ(meetings.at(2).attendees, QStringList { u"a@x.com"_s });

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query.queryItemValue(u"startDateTime"_s), u"2026-03-04T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"endDateTime"_s), u"2026-03-05T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"$top"_s), u"25"_s);
    EXPECT_TRUE(request.raw.contains("Authorization: Bearer ms-1"));
    EXPECT_TRUE(request.raw.contains("Prefer: outlook.timezone=\"UTC\""));
    // The token travels in the header alone; the path and query stay free of it.
    EXPECT_FALSE(request.target.contains("ms-1"));
}

TEST_F(OutlookCalendarView, AStatusOrAnAnswerThatIsNoEventListFailsTheRead)
{
    server.on(
        "GET", "/v1.0/me/calendarView", Response::json(R"({"error":{"code":"InvalidAuthenticationToken"}})", 401));
    try {
        read();
        ADD_FAILURE() << "a 401 was read as meetings";
    } catch (const LLMError &error) {
        EXPECT_EQ(error.httpStatus(), 401);
    }
    // An object where the list belongs, a bare array and text that is no JSON all fail the read,
    // so none of them can pass for a free day.
    for (const QByteArray &body : { R"({"value":{}})"_ba, "[]"_ba, "not json"_ba }) {
        server.on("GET", "/v1.0/me/calendarView", Response::json(body));
        EXPECT_THROW(read(), LLMError) << body.constData();
    }
    // An empty list, by contrast, is a valid answer and gives no meetings.
    server.on("GET", "/v1.0/me/calendarView", Response::json(R"({"value":[]})"));
    EXPECT_TRUE(read().isEmpty());
    // Nothing to ask for: no request at all.
    const qsizetype sent = server.requests().size();
    EXPECT_TRUE(read(0, 25).isEmpty());
    EXPECT_TRUE(read(86'400, 0).isEmpty());
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(OutlookCalendarView, TheCurrentMeetingIsTheFirstOfTheHourNotCancelledOrExcluded)
{
    // The answer is "now", listed last: 10:00 in Berlin is 09:00 UTC, before "later" at 10:15. The
    // cancelled event and the excluded "hidden" one also start early but are passed over.
    server.on("GET", "/v1.0/me/calendarView", Response::json(R"({"value":[
        {"id":"later","subject":"Later","start":{"dateTime":"2026-03-04T10:15:00.0000000","timeZone":"UTC"}},
        {"id":"gone","subject":"Cancelled","isCancelled":true,"start":{"dateTime":"2026-03-04T09:00:00.0000000","timeZone":"UTC"}},
        {"id":"hidden","subject":"Hidden","start":{"dateTime":"2026-03-04T09:10:00.0000000","timeZone":"UTC"}},
        {"id":"now","subject":"Pricing review","start":{"dateTime":"2026-03-04T10:00:00.0000000","timeZone":"Europe/Berlin"},
         "body":{"contentType":"html","content":"<p>Agenda</p><ul><li>- Prices</li><li>- Terms</li></ul>"},
         "attendees":[{"emailAddress":{"address":"a@x.com"}},{"emailAddress":{"name":"Room 4"}}]}]})"));
    const CalendarAgenda agenda = runAsync(
        MicrosoftGraphService::currentAgenda(TaskContext(), u"ms-1"_s, { u"hidden"_s }, network, server.url(), now));
    // The HTML body is flattened to one line per block. A list item that already starts with a
    // dash does not get a second one, and the attendee without an address is missing from the
    // summary.
    EXPECT_EQ(agenda,
        (CalendarAgenda { u"Pricing review"_s,
            u"Event: Pricing review\nAgenda:\nAgenda\n- Prices\n- Terms\nAttendees: a@x.com"_s, 2, {}, u"now"_s }));
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query.queryItemValue(u"startDateTime"_s), u"2026-03-04T09:30:15Z"_s);
    // The window here is one hour, not the day that the list of upcoming events uses by default.
    EXPECT_EQ(request.query.queryItemValue(u"endDateTime"_s), u"2026-03-04T10:30:15Z"_s);
    EXPECT_TRUE(request.raw.contains("Authorization: Bearer ms-1"));
    // Both preferences share one header, separated by a comma; the comparison is exact, so their
    // order counts too.
    EXPECT_EQ(request.header("Prefer"), "outlook.timezone=\"UTC\", outlook.body-content-type=\"text\"");

    // Parsing can be called without a request. This event has no start and is still accepted.
    const CalendarAgenda plain = MicrosoftGraphService::parseCurrentAgenda(
        R"({"value":[{"id":"x","subject":" ","body":{"contentType":"text","content":"  "}}]})", {});
    EXPECT_EQ(plain.title, u"Calendar event"_s);
    EXPECT_EQ(plain.summary, u"Event: Calendar event"_s) << "no description, no agenda line";

    // An empty calendar and one whose only event is excluded end alike, in noEvent.
    for (const QByteArray &body : { R"({"value":[]})"_ba, R"({"value":[{"id":"hidden","subject":"Hidden"}]})"_ba }) {
        try {
            MicrosoftGraphService::parseCurrentAgenda(body, { u"hidden"_s });
            ADD_FAILURE() << body.constData();
        } catch (const CalendarError &error) {
            EXPECT_EQ(error.code(), CalendarError::Code::noEvent);
        }
    }
    // A reply of the wrong shape raises a different type than an empty calendar, so a caller can
    // tell the two apart.
    EXPECT_THROW(MicrosoftGraphService::parseCurrentAgenda("[]", {}), LLMError);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test

/*
 * Checks two reads that gather context for the app, the current calendar event and a search of
 * Drive, against a loopback HTTP server. The fixture's agenda() runs the calendar read at a fixed
 * time, and search() runs the Drive search with a session whose document reader and file importer
 * are replaced by lambdas. Those lambdas note their calls in the fixture's lists, so a test can
 * compare what was read with the requests the server recorded. A test sets the server's answers
 * first and looks at the lists and requests after the call.
 */
#include "Integrations/CalendarService.h"
#include "Integrations/GoogleWorkspaceSearchService.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/LLMError.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A scope table in which Drive asks for the metadata scope, so the search is available.
GoogleWorkspaceSearchService::ScopeTable searchableScopes()
{
    // Starts from the app's own table and replaces just the Drive entry. With the unchanged table
    // the search counts as unavailable and returns nothing.
    GoogleWorkspaceSearchService::ScopeTable scopes = GoogleWorkspaceSearchService::appScopeTable();
    scopes[GoogleService::drive] = { u"https://www.googleapis.com/auth/drive.metadata.readonly"_s };
    return scopes;
}

class GoogleGroundingReads : public testing::Test
{
protected:
    CalendarAgenda agenda(const QSet<QString> &excluding = {})
    {
        // The time is passed in, so the expected query values are constant. Its 250 milliseconds
        // are there to show that the query carries whole seconds.
        return runAsync(CalendarService::currentAgenda(TaskContext(), u"tok-1"_s, excluding, network, server.url(),
            QDateTime(QDate(2025, 3, 4), QTime(9, 30, 15, 250), Qt::UTC)));
    }
    // The session points to the fixture's network manager and its lambdas capture the fixture, so
    // it must not be used after the test object is gone.
    GoogleWorkspaceSearchService::Session session()
    {
        GoogleWorkspaceSearchService::Session session;
        session.network = &network;
        session.base = server.url();
        session.readDocument = [this](TaskContext, GoogleLinkedDocumentReference reference,
                                   QString token) -> QCoro::Task<FetchedDocument> {
            // Noted before the throw below, so a read that fails still appears in the list.
            readerCalls.append(reference.service.rawValue() + u':' + reference.id + u':' + token);
            // An id that starts with "bad" stands for a document that cannot be read.
            if (reference.id.startsWith(u"bad"_s))
                throw Error(u"unreadable"_s);
            co_return FetchedDocument { u"Doc "_s + reference.id, u"text of "_s + reference.id };
        };
        session.importFile = [this](TaskContext, QString path) -> QCoro::Task<QString> {
            QFile file(path);
            // EXPECT and not ASSERT: the ASSERT macros leave with a plain return, which a
            // coroutine does not allow.
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            importedPaths.append(path);
            co_return QString::fromUtf8(file.readAll());
        };
        return session;
    }
    QList<FetchedDocument> search(const QString &query, const QSet<GoogleService> &services, int maxResults = 3)
    {
        return runAsync(GoogleWorkspaceSearchService::search(
            TaskContext(), query, services, u"tok-2"_s, maxResults, session(), searchableScopes()));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QStringList readerCalls;
    QStringList importedPaths;
};

} // namespace

TEST_F(GoogleGroundingReads, theAgendaIsTheFirstEventOfTheHourThatIsNotExcluded)
{
    // The first event is skipped because its id is excluded. The second has no id to compare, so
    // it is taken, although an event with an id follows.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[
        {"id":"ev-dismissed","summary":"Standup"},
        {"summary":"Untracked all-day","start":{"date":"2025-03-04"}},
        {"id":"ev-2","summary":"Later"}]})"));
    CalendarAgenda result = agenda({ u"ev-dismissed"_s });
    EXPECT_EQ(result.title, u"Untracked all-day"_s) << "an event without an id is never excluded";
    EXPECT_EQ(result.id, QString());
    EXPECT_EQ(result.summary, u"Event: Untracked all-day"_s);

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    // The token travels in the header and must not appear in the request's address.
    EXPECT_FALSE(request.target.contains("tok-1"));
    // The window is one hour from the given time: 09:30:15.250 becomes 09:30:15, and the end is
    // 10:30:15.
    EXPECT_EQ(request.query.queryItemValue(u"timeMin"_s), u"2025-03-04T09:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"timeMax"_s), u"2025-03-04T10:30:15Z"_s);
    EXPECT_EQ(request.query.queryItemValue(u"singleEvents"_s), u"true"_s);
    EXPECT_EQ(request.query.queryItemValue(u"orderBy"_s), u"startTime"_s);
    EXPECT_FALSE(request.query.hasQueryItem(u"maxResults"_s));

    // The event has no summary, so a stock title is used. "Room" has no email and is missing from
    // the attendee line, yet it counts, which gives two addresses but a count of 3. The user's own
    // entry and the declined one are kept. Of the five attachments the repeated d1 is taken once,
    // and the PDF and the one with an empty id are dropped.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[{"id":"ev-9",
        "description":"1. Budget\n2. Hiring ","attendees":[{"email":"a@x.com","self":true},{"displayName":"Room"},
        {"email":"B@y.com","responseStatus":"declined"}],
        "attachments":[{"fileId":"d1","mimeType":"application/vnd.google-apps.document"},
        {"fileId":"d1","mimeType":"application/vnd.google-apps.document"},
        {"fileId":"p1","mimeType":"application/pdf"},{"fileId":"f1","mimeType":"application/vnd.google-apps.form"},
        {"fileId":"","mimeType":"application/vnd.google-apps.spreadsheet"}]}]})"));
    result = agenda();
    EXPECT_EQ(result.title, u"Calendar event"_s);
    EXPECT_EQ(result.summary, u"Event: Calendar event\nAgenda:\n1. Budget\n2. Hiring \nAttendees: a@x.com, B@y.com"_s);
    EXPECT_EQ(result.attendeeCount, 3);
    EXPECT_EQ(result.attachmentReferences,
        (QList<GoogleLinkedDocumentReference> { { GoogleService::docs, u"d1"_s }, { GoogleService::forms, u"f1"_s } }));
    EXPECT_EQ(result.id, u"ev-9"_s);
}

TEST_F(GoogleGroundingReads, noQualifyingEventABadAnswerOrAStatusFailTheAgenda)
{
    // Sets the reply, reads the agenda with "only" excluded and returns the error, or nullopt if
    // the read succeeded, which the ASSERT_TRUE after each call turns into a failure.
    const auto failure = [&](Response response) -> std::optional<CalendarError> {
        server.on("GET", "/calendar/v3/calendars/primary/events", std::move(response));
        try {
            agenda({ u"only"_s });
        } catch (const CalendarError &error) {
            return error;
        }
        return std::nullopt;
    };
    // An excluded event, an empty list, items of the wrong type and text that is no JSON are
    // reported alike: no event was found. An error status is kept apart, as the 401 below shows.
    for (const QByteArray &body : { R"({"items":[{"id":"only"}]})"_ba, R"({"items":[]})"_ba, R"({"items":{}})"_ba,
             R"({"items":[3]})"_ba, "[]"_ba, "not json"_ba }) {
        const std::optional<CalendarError> error = failure(Response::json(body));
        ASSERT_TRUE(error) << body.constData();
        EXPECT_EQ(error->code(), CalendarError::Code::noEvent);
        EXPECT_EQ(error->userMessage(), u"No calendar event found near now."_s);
    }
    const std::optional<CalendarError> unauthorised = failure(Response::json("{}", 401));
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->status(), 401);
    EXPECT_EQ(unauthorised->userMessage(), u"Google Calendar responded 401."_s);

    // The token never goes to a plain-http host that is not this machine.
    const int before = server.requestCount();
    EXPECT_THROW(runAsync(CalendarService::currentAgenda(
                     TaskContext(), u"tok"_s, {}, network, QUrl(u"http://calendar.example.com"_s))),
        CalendarError);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(GoogleGroundingReads, searchTermsAndTheDriveExpression)
{
    using GoogleWorkspaceSearchService::expression;
    using GoogleWorkspaceSearchService::searchTerms;
    // Terms are lower-cased and returned in the order of the query. "Q3" is left out, "Acme's"
    // gives "acme", and after four terms "launch" and "plan" no longer appear.
    EXPECT_EQ(searchTerms(u"Q3 budget review for Acme's launch plan"_s),
        (QStringList { u"budget"_s, u"review"_s, u"for"_s, u"acme"_s }));
    // Repeats are found after lower-casing, so "PLAN" counts as "plan".
    EXPECT_EQ(searchTerms(u"plan plan PLAN budget"_s), (QStringList { u"plan"_s, u"budget"_s }));
    EXPECT_EQ(searchTerms(u"the meeting"_s), QStringList { u"the"_s });
    // A query can leave no term at all; the search then has nothing to look for and returns an
    // empty list.
    EXPECT_TRUE(searchTerms(u"What about this?"_s).isEmpty());
    // Terms stand in single quotes within the expression. A quote inside a term gets a backslash
    // and a backslash is doubled, so o'neil\x becomes o\'neil\\x; without that the quote would end
    // the string early.
    EXPECT_EQ(expression({ u"budget"_s, u"o'neil\\x"_s }, { GoogleService::docs }),
        u"trashed = false and (mimeType = 'application/vnd.google-apps.document') and (fullText contains 'budget' or "
        u"fullText contains 'o\\'neil\\\\x')"_s);
    // Docs comes first although sheets is named first, so the text does not follow the order of
    // the argument. The comparison of the sent query in a later test relies on that.
    EXPECT_EQ(expression({ u"x"_s }, { GoogleService::sheets, GoogleService::docs }),
        u"trashed = false and (mimeType = 'application/vnd.google-apps.document' or mimeType = "
        u"'application/vnd.google-apps.spreadsheet') and (fullText contains 'x')"_s);
    // Drive alone widens the search to nine file types.
    EXPECT_EQ(expression({ u"x"_s }, { GoogleService::drive }).count(u"mimeType = "_s), 9);

    EXPECT_FALSE(GoogleWorkspaceSearchService::isAvailable()) << "no requestable service asks for the scope";
    EXPECT_TRUE(GoogleWorkspaceSearchService::isAvailable(searchableScopes()));
}

TEST_F(GoogleGroundingReads, searchListsTheNewestHitsAndReadsEachByItsType)
{
    server.on("GET", "/drive/v3/files", Response::json(R"({"files":[
        {"id":"doc1","name":"Plan","mimeType":"application/vnd.google-apps.document"},
        {"id":"bad2","name":"Sheet","mimeType":"application/vnd.google-apps.spreadsheet"},
        {"id":"pdf3","name":"Roadmap.pdf","mimeType":"application/pdf"}]})"));
    server.on("GET", "/drive/v3/files/bad2", Response(403, "no"));
    server.on("GET", "/drive/v3/files/pdf3", Response(200, "   roadmap text"));

    // The ampersand gives no term, so the query is built from "budget" and "review".
    QList<FetchedDocument> found = search(u"Budget & review"_s, { GoogleService::docs, GoogleService::sheets });
    EXPECT_EQ(found, (QList<FetchedDocument> { { u"Doc doc1"_s, u"text of doc1"_s } }))
        << "without drive, a failed sheet read and the PDF give nothing";
    // The one request is the list. The document and the sheet went to the session's lambda, and
    // without the drive service the PDF was not downloaded.
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest list = server.requests().first();
    EXPECT_EQ(list.header("Authorization"), "Bearer tok-2");
    // The value is percent-encoded in the address, so it is fully decoded before it is compared
    // with the expression.
    EXPECT_EQ(list.query.queryItemValue(u"q"_s, QUrl::FullyDecoded),
        GoogleWorkspaceSearchService::expression(
            { u"budget"_s, u"review"_s }, { GoogleService::docs, GoogleService::sheets }));
    EXPECT_EQ(list.query.queryItemValue(u"pageSize"_s), u"3"_s);
    EXPECT_EQ(list.query.queryItemValue(u"orderBy"_s, QUrl::FullyDecoded), u"modifiedTime desc"_s);
    EXPECT_EQ(list.query.queryItemValue(u"fields"_s, QUrl::FullyDecoded), u"files(id,name,mimeType)"_s);
    EXPECT_EQ(readerCalls, (QStringList { u"docs:doc1:tok-2"_s, u"sheets:bad2:tok-2"_s }));

    // With drive selected the PDF is downloaded and imported too, while the unreadable sheet still
    // gives nothing and does not stop the file after it. The 40 results asked for are cut to a
    // page size of 5.
    found = search(u"budget"_s, { GoogleService::drive }, 40);
    EXPECT_EQ(found,
        (QList<FetchedDocument> { { u"Doc doc1"_s, u"text of doc1"_s }, { u"Roadmap.pdf"_s, u"   roadmap text"_s } }));
    EXPECT_EQ(server.requests()[1].query.queryItemValue(u"pageSize"_s), u"5"_s);
    const RecordedRequest download = server.requests().last();
    EXPECT_EQ(download.path, "/drive/v3/files/pdf3");
    EXPECT_EQ(download.query.queryItemValue(u"alt"_s), u"media"_s);
    ASSERT_EQ(importedPaths.size(), 1);
    // The temporary file keeps the suffix of the Drive name "Roadmap.pdf".
    EXPECT_EQ(QFileInfo(importedPaths[0]).suffix(), u"pdf"_s);
    EXPECT_FALSE(QFileInfo::exists(importedPaths[0])) << "the temporary copy is removed after its import";
}

TEST_F(GoogleGroundingReads, searchSendsNothingWithoutScopeServiceOrTermAndFailsOnBadAnswers)
{
    // Calls the service directly, without searchableScopes(), so the default table applies and the
    // search ends before a request.
    EXPECT_TRUE(runAsync(
        GoogleWorkspaceSearchService::search(TaskContext(), u"budget"_s, { GoogleService::docs }, u"t"_s, 3, session()))
                    .isEmpty());
    // Neither calendar nor slides makes the search ask Drive for anything here.
    EXPECT_TRUE(search(u"budget"_s, { GoogleService::calendar, GoogleService::slides }).isEmpty());
    EXPECT_TRUE(search(u"What about this?"_s, { GoogleService::docs }).isEmpty());
    EXPECT_EQ(server.requestCount(), 0);

    server.on("GET", "/drive/v3/files", Response::json(R"({"error":"denied"})", 403));
    try {
        search(u"budget"_s, { GoogleService::docs });
        ADD_FAILURE() << "a refused list must throw";
    } catch (const LLMError &error) {
        EXPECT_EQ(error.kind(), LLMError::Kind::http);
        EXPECT_EQ(error.httpStatus(), 403);
        EXPECT_EQ(error.bodyText(), uR"({"error":"denied"})"_s);
    }
    // The answers have no "files", an entry without a type, a number as id, or are no JSON. One
    // bad entry fails the whole search and is not skipped, unlike a file that cannot be read.
    for (const QByteArray &body : { R"({})"_ba, R"({"files":[{"id":"a","name":"n"}]})"_ba,
             R"({"files":[{"id":1,"name":"n","mimeType":"text/plain"}]})"_ba, "oops"_ba }) {
        server.on("GET", "/drive/v3/files", Response::json(body));
        EXPECT_THROW(search(u"budget"_s, { GoogleService::docs }), DecodingError) << body.constData();
    }
    // Covers the whole test so far: no document was read after a refused or malformed list.
    EXPECT_TRUE(readerCalls.isEmpty());

    // A session of its own with another base, since search() builds a fresh one that points to the
    // loopback server. The scope table is passed this time, so the plain-http address is what
    // makes the call fail.
    GoogleWorkspaceSearchService::Session plain = session();
    plain.base = QUrl(u"http://drive.example.com"_s);
    const int before = server.requestCount();
    EXPECT_THROW(runAsync(GoogleWorkspaceSearchService::search(
                     TaskContext(), u"budget"_s, { GoogleService::docs }, u"t"_s, 3, plain, searchableScopes())),
        LLMError);
    EXPECT_EQ(server.requestCount(), before);
}

} // namespace VELMORA_UNITY_ID

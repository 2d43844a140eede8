// The Google Docs, Sheets, Slides and Forms readers against a loopback peer speaking the REST
// APIs' JSON: what each turns into text, how failures are reported, and where the token goes.
#include "Integrations/GoogleDocsService.h"
#include "Integrations/GoogleFormsService.h"
#include "Integrations/GoogleLinkedDocumentReader.h"
#include "Integrations/GoogleSheetsService.h"
#include "Integrations/GoogleSlidesService.h"
#include "LLMErrorCapture.h"
#include "Net/DomainError.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the tests of the four readers and of the linked document reader. Each helper runs one
// reader to its end with the same token; a reader's error comes out of the helper as an exception,
// which failure() captures.
class GoogleReaders : public testing::Test
{
protected:
    GoogleReaders()
    {
        // The port is known here because the server member is constructed before this body runs.
        // All five hosts get the same base, so the path alone tells the services apart.
        const QString base = u"http://127.0.0.1:%1"_s.arg(server.port());
        hosts = GoogleAPIHosts { base, base, base, base, base };
    }

    FetchedDocument docs(const QString &id)
    {
        return runAsync(GoogleDocsService::read(TaskContext(), id, u"tok-1"_s, network, hosts));
    }
    FetchedDocument sheets(const QString &id)
    {
        return runAsync(GoogleSheetsService::read(TaskContext(), id, u"tok-1"_s, network, hosts));
    }
    FetchedDocument slides(const QString &id)
    {
        return runAsync(GoogleSlidesService::read(TaskContext(), id, u"tok-1"_s, network, hosts));
    }
    FetchedDocument forms(const QString &id)
    {
        return runAsync(GoogleFormsService::read(TaskContext(), id, u"tok-1"_s, network, hosts));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    GoogleAPIHosts hosts;
};

TEST_F(GoogleReaders, aDocumentIsItsParagraphRunsUnderItsTitle)
{
    // The two runs of the first paragraph join to "\n  Launch in March\n" and the second paragraph
    // adds "Owner: Ana\n\n". White space at both ends of the whole is trimmed, while the line
    // break between the paragraphs stays. The section break, the inline object and the table with
    // "cell" give no text.
    server.on("GET", "/v1/documents/DOC-1_x", Response::json(R"({"title":"Plan",
        "body":{"content":[
          {"sectionBreak":{}},
          {"paragraph":{"elements":[{"textRun":{"content":"\n  Launch "}},{"textRun":{"content":"in March\n"}},
                                    {"inlineObjectElement":{}}]}},
          {"table":{"tableRows":[{"tableCells":[{"content":[{"paragraph":{"elements":[{"textRun":{"content":"cell"}}]}}]}]}]}},
          {"paragraph":{"elements":[{"textRun":{"content":"Owner: Ana\n\n"}}]}}]}})"));
    EXPECT_EQ(docs(u"DOC-1_x"_s), (FetchedDocument { u"Plan"_s, u"Launch in March\nOwner: Ana"_s }));
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_TRUE(request.query.isEmpty());

    // A document with neither title nor body is no error: it gets a stock title and empty text.
    server.on("GET", "/v1/documents/EMPTY", Response::json(R"({"documentId":"EMPTY"})"));
    EXPECT_EQ(docs(u"EMPTY"_s), (FetchedDocument { u"Google Doc"_s, QString() }));
}

TEST_F(GoogleReaders, failuresCarryTheServiceNameAndNothingUnsafeIsSent)
{
    server.on("GET", "/v1/documents/D403", Response::json(R"({"error":{"code":403}})", 403));
    auto error = failure([&] { docs(u"D403"_s); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::http);
    EXPECT_EQ(error->name(), u"Google Docs"_s);
    EXPECT_EQ(error->httpStatus(), 403);
    // The body is kept as received, so the caller can still read the service's own reason.
    EXPECT_EQ(error->bodyText(), uR"({"error":{"code":403}})"_s);

    server.on("GET", "/v1/presentations/P1", Response(200, "<html>not json</html>"));
    error = failure([&] { slides(u"P1"_s); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::badResponse);
    EXPECT_EQ(error->name(), u"Google Slides"_s);

    // Valid JSON is not enough: an array at the top level is refused as a bad response.
    server.on("GET", "/v1/forms/F1", Response::json(R"([1,2])"));
    error = failure([&] { forms(u"F1"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::badResponse);

    // Taken before the bad ids and the plain-http host, so that one comparison after both shows
    // that neither caused a request.
    const int before = server.requestCount();
    // An id becomes a path segment of the address. A slash, dots or a question mark would change
    // which address is asked for, an empty id would leave the segment out, and the last case shows
    // that a letter outside ASCII is refused too.
    for (const QString &id : { u"../x"_s, u"a/b"_s, u"a?b"_s, u""_s, u"caf\u00e9"_s }) {
        error = failure([&] { docs(id); });
        ASSERT_TRUE(error) << id.toStdString();
        EXPECT_EQ(error->kind(), LLMError::Kind::badResponse);
    }
    // A token goes only over https, or plain http to this machine.
    hosts.docs = u"http://docs.example.com"_s;
    error = failure([&] { docs(u"D1"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::badResponse);
    EXPECT_EQ(server.requestCount(), before) << "nothing was sent";

    // A redirect is not followed with the token.
    hosts.docs = u"http://127.0.0.1:%1"_s.arg(server.port());
    // The target is on the same loopback server, so a followed redirect would show up as a last
    // request for /elsewhere. Instead the 302 itself is reported as an HTTP error.
    Response moved(302);
    moved.header("Location", server.url("/elsewhere").toEncoded());
    server.on("GET", "/v1/documents/MOVED", moved);
    error = failure([&] { docs(u"MOVED"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::http);
    EXPECT_EQ(error->httpStatus(), 302);
    EXPECT_EQ(server.requests().last().path, "/v1/documents/MOVED");
}

TEST_F(GoogleReaders, slidesAreNumberedByPositionAndEmptyOnesLeftOut)
{
    // The second slide holds just an image and is left out, yet the third keeps the number 3, so
    // numbers match positions in the deck. In the table, "A" and "B\n" follow each other without a
    // separator, which gives "AB"; the empty cell of the next row adds nothing, which leaves "C"
    // on its own line.
    server.on("GET", "/v1/presentations/DECK", Response::json(R"({"title":"Q3 review","slides":[
        {"pageElements":[{"shape":{"text":{"textElements":[{"paragraphMarker":{}},{"textRun":{"content":"Revenue "}},
                                                           {"textRun":{"content":"up\n"}}]}}}]},
        {"pageElements":[{"image":{}}]},
        {"pageElements":[{"shape":{"shapeType":"RECTANGLE"}},
                         {"table":{"tableRows":[
                           {"tableCells":[{"text":{"textElements":[{"textRun":{"content":"A"}}]}},
                                          {"text":{"textElements":[{"textRun":{"content":"B\n"}}]}}]},
                           {"tableCells":[{}, {"text":{"textElements":[{"textRun":{"content":"C"}}]}}]}]}}]}]})"));
    EXPECT_EQ(slides(u"DECK"_s), (FetchedDocument { u"Q3 review"_s, u"Slide 1\nRevenue up\n\nSlide 3\nAB\nC"_s }));
    server.on("GET", "/v1/presentations/NONE", Response::json(R"({"slides":[]})"));
    EXPECT_EQ(slides(u"NONE"_s), (FetchedDocument { u"Google Slides"_s, QString() }));
}

TEST_F(GoogleReaders, aSpreadsheetIsItsTitleAndItsFirstSheetsCellsTabSeparated)
{
    server.on("GET", "/v4/spreadsheets/S1", Response::json(R"({"properties":{"title":"Budget"}})"));
    // The tab inside "Laptops\tnew" becomes a space, since a tab separates cells in the result.
    // The empty row stays as an empty line, so later rows keep their place, and the numbers and
    // the boolean are written as 1200, 0.5 and true.
    server.on("GET", "/v4/spreadsheets/S1/values/A1:Z1000", Response::json(R"({"range":"Sheet1!A1:Z1000",
        "values":[["Item","Cost"],["Laptops\tnew",1200],[],["Tax",0.5,true]]})"));
    EXPECT_EQ(sheets(u"S1"_s), (FetchedDocument { u"Budget"_s, u"Item\tCost\nLaptops new\t1200\n\nTax\t0.5\ttrue"_s }));
    ASSERT_EQ(server.requestCount(), 2);
    // The title and the values are two requests. They are told apart by path and not by index, so
    // the test does not depend on which one arrives first.
    for (const RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
        if (request.path == "/v4/spreadsheets/S1")
            EXPECT_EQ(request.query.queryItemValue(u"fields"_s), u"properties.title"_s);
    }

    // An unreadable title answer is tolerated and the stock title is used. An answer without
    // "values" means an empty sheet, not a failure.
    server.on("GET", "/v4/spreadsheets/S2", Response(200, "not json"));
    server.on("GET", "/v4/spreadsheets/S2/values/A1:Z1000", Response::json(R"({"range":"Sheet1!A1:Z1000"})"));
    EXPECT_EQ(sheets(u"S2"_s), (FetchedDocument { u"Google Sheet"_s, QString() }));

    // Values that are not rows of cells are no sheet, as is an answer that is no JSON object.
    for (const QByteArray &values : { R"({"values":["one long cell"]})"_ba, R"({"values":{"A1":"x"}})"_ba,
             R"({"values":[["a"],7]})"_ba, "not json"_ba, "[]"_ba }) {
        // The title answer for S2 is still "not json" here, so the failure has to come from the
        // values. In the third case one good row does not save the answer: the 7 beside it makes
        // the whole read fail.
        server.on("GET", "/v4/spreadsheets/S2/values/A1:Z1000", Response::json(values));
        const auto error = failure([&] { sheets(u"S2"_s); });
        ASSERT_TRUE(error) << values.constData();
        EXPECT_EQ(error->kind(), LLMError::Kind::badResponse) << values.constData();
        EXPECT_EQ(error->name(), u"Google Sheets"_s);
    }

    // A refused title request fails the read, unlike the unreadable title answer above. The values
    // request never gets an answer, so the reader must report the 403 without waiting for it.
    server.on("GET", "/v4/spreadsheets/S3", Response::json(R"({"error":{}})", 403));
    server.on("GET", "/v4/spreadsheets/S3/values/A1:Z1000", Response::hang());
    // Counted before the read, so that connections closed earlier in this test are not taken for
    // the cancelled one.
    const int disconnects = server.clientDisconnects();
    const auto error = failure([&] { sheets(u"S3"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::http);
    EXPECT_EQ(error->httpStatus(), 403);
    EXPECT_TRUE(server.waitForClientDisconnects(disconnects + 1)) << "the values request is cancelled";
}

TEST_F(GoogleReaders, aPublicSheetIsReadWithoutATokenOnlyWhenItIsLinkShared)
{
    // The quoted field holds a comma, doubled quotes and a line break. It stays one cell, x,
    // "y"\nz, with the break kept in the text, and the final newline adds no further row.
    server.on("GET", "/spreadsheets/d/PUB/export", Response(200, "a,b\r\n\"x, \"\"y\"\"\nz\",2\n"));
    EXPECT_EQ(runAsync(GoogleSheetsService::readPublic(TaskContext(), u"PUB"_s, network, hosts)),
        (FetchedDocument { u"Google Sheet"_s, u"a\tb\nx, \"y\"\nz\t2"_s }));
    const RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.query.queryItemValue(u"format"_s), u"csv"_s);
    EXPECT_FALSE(request.hasHeader("Authorization"));

    const QString sharing = u"This sheet isn't link-shared. Share it as 'Anyone with the link', or connect Google in "
                            u"Settings to read private sheets."_s;
    // Three answers that are not a shared sheet: a web page, an empty body and a 404 whose body
    // looks like CSV. They end in the same message, while the status is passed on as received, so
    // an error here can carry status 200.
    const struct
    {
        QByteArray path;
        Response response;
        int status;
    } refused[] = {
        { "/spreadsheets/d/HTML/export", Response(200, "<!doctype html><HTML><body>Sign in</body></HTML>"), 200 },
        { "/spreadsheets/d/EMPTY/export", Response(200), 200 },
        { "/spreadsheets/d/GONE/export", Response(404, "a,b"), 404 },
    };
    for (const auto &c : refused) {
        server.on("GET", c.path, c.response);
        // The path starts with a slash, so splitting "/spreadsheets/d/GONE/export" gives an empty
        // piece first, then "spreadsheets", "d" and, at index 3, "GONE".
        const QString id = QString::fromLatin1(c.path.split('/').at(3));
        const auto error
            = failure([&] { runAsync(GoogleSheetsService::readPublic(TaskContext(), id, network, hosts)); });
        ASSERT_TRUE(error) << c.path.toStdString();
        EXPECT_EQ(error->httpStatus(), c.status);
        EXPECT_EQ(error->bodyText(), sharing);
    }
}

// Quotes may open and close in the middle of a field: in ab"c,d"e the comma lies inside the quoted
// stretch, so the result is the single field abc,de. Inside quotes a doubled quote stands for one,
// so """x""" gives "x" with its quotes and """" gives one quote. A quote that is never closed runs
// to the end of the input.
TEST_F(GoogleReaders, csvFieldsFollowTheQuotingRules)
{
    const struct
    {
        QString csv;
        // A final newline ends the last row without starting another, but an empty line is a row
        // with one empty field. A comma at the end of a line or of the input leaves an empty field
        // after it. A lone carriage return outside quotes is dropped, so b\rc becomes bc. Empty
        // input has no rows at all.
        QList<QStringList> rows;
    } cases[] = {
        { u"a,b\nc,d\n"_s, { { u"a"_s, u"b"_s }, { u"c"_s, u"d"_s } } },
        { u"\"say \"\"hi\"\"\nthere\",x"_s, { { u"say \"hi\"\nthere"_s, u"x"_s } } },
        { u"ab\"c,d\"e\n"_s, { { u"abc,de"_s } } },
        { u"a,\r\nb\rc"_s, { { u"a"_s, QString() }, { u"bc"_s } } },
        { u"a,"_s, { { u"a"_s, QString() } } },
        { u"\n\nx"_s, { { QString() }, { QString() }, { u"x"_s } } },
        { u"\"open"_s, { { u"open"_s } } },
        { QString(), {} },
        { u"\"\"\"x\"\"\",\"\"\"\",\"\"\n"_s, { { u"\"x\""_s, u"\""_s, QString() } } },
        // Long runs, and units that share a byte with a delimiter.
        { u"0123456789abcdef,\u012C\u0A22\u220D\u0D0A,\"0123456789\"\"0123456789\r\n\"\r\n"_s,
            { { u"0123456789abcdef"_s, u"\u012C\u0A22\u220D\u0D0A"_s, u"0123456789\"0123456789\r\n"_s } } },
    };
    // In the last case U+012C has the low byte 2C, which is the comma, U+0A22 and U+220D hold the
    // byte 22 of the quote, and U+0D0A is made of the two line break bytes. A scan that compared
    // bytes instead of whole UTF-16 units would split the field there.
    for (const auto &c : cases)
        EXPECT_EQ(GoogleSheetsService::csvRows(c.csv), c.rows) << c.csv.toStdString();
}

TEST_F(GoogleReaders, aFormIsItsQuestionsAndTheFirst25Responses)
{
    // The third item has no title, so it gets no line among the questions, while the section
    // header is listed although it asks nothing. The answers below use q9, which no item defines,
    // to show the stock label "Question".
    server.on("GET", "/v1/forms/FORM", Response::json(R"({"info":{"documentTitle":"Survey doc"},"items":[
        {"title":"Role","questionItem":{"question":{"questionId":"q1"}}},
        {"title":"Section header"},
        {"questionItem":{"question":{"questionId":"q2"}}},
        {"title":"Team size","questionItem":{"question":{"questionId":"q3"}}}]})"));
    QByteArray responses = R"({"responses":[)";
    for (int i = 1; i <= 30; ++i) {
        if (i > 1)
            responses += ',';
        // The second response has no answers. It is not printed, but it counts towards the 25 and
        // keeps its number, so "Response 3" follows "Response 1".
        if (i == 2)
            responses += R"({"responseId":"r2"})";
        else
            responses += R"({"answers":{"q1":{"textAnswers":{"answers":[{"value":"PM"},{"value":"Eng"},{"x":1}]}},
                                       "q9":{"textAnswers":{"answers":[{"value":")"
                + QByteArray::number(i) + R"("}]}}}})";
    }
    responses += "]}";
    server.on("GET", "/v1/forms/FORM/responses", Response::json(responses));
    const FetchedDocument form = forms(u"FORM"_s);
    EXPECT_EQ(form.title, u"Survey doc"_s);
    // The answer entry without a "value" is skipped, which leaves "PM, Eng". The q9 answer is the
    // response's own number, so a shifted or swapped response would show in the text.
    EXPECT_TRUE(form.text.startsWith(u"Questions:\n\u2022 Role\n\u2022 Section header\n\u2022 Team size\n\n"
                                     u"Responses (25 of 30):\nResponse 1:\n  - Role: PM, Eng\n  - Question: 1\n"
                                     u"Response 3:\n"_s))
        << form.text.toStdString();
    EXPECT_TRUE(form.text.endsWith(u"Response 25:\n  - Role: PM, Eng\n  - Question: 25"_s));
    EXPECT_FALSE(form.text.contains(u"Response 26"_s));

    // A refused responses request does not fail the read, unlike a refused title request for a
    // sheet.
    server.on("GET", "/v1/forms/Q/responses", Response::json(R"({"error":{"status":"PERMISSION_DENIED"}})", 403));
    server.on("GET", "/v1/forms/Q", Response::json(R"({"info":{"title":"Quiz"},"items":[{"title":"Why?"}]})"));
    EXPECT_EQ(forms(u"Q"_s), (FetchedDocument { u"Quiz"_s, u"Questions:\n\u2022 Why?"_s }))
        << "the questions stand alone without the responses";
}

TEST_F(GoogleReaders, aLongFormIsCutAt20000Characters)
{
    const QString title = QString(30000, u'x');
    server.on("GET", "/v1/forms/BIG", Response::json(R"({"items":[{"title":")" + title.toUtf8() + R"("}]})"));
    server.on("GET", "/v1/forms/BIG/responses", Response::json(R"({})"));
    const FetchedDocument form = forms(u"BIG"_s);
    EXPECT_EQ(form.title, u"Google Form"_s);
    EXPECT_EQ(form.text.size(), 20000);
    EXPECT_TRUE(form.text.startsWith(u"Questions:\n\u2022 xxx"_s));
}

TEST_F(GoogleReaders, everyReaderKeepsTheFirst20000CharactersWithoutSplittingOne)
{
    // A family emoji is one character of seven UTF-16 units; a cut by units would split one.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    QString longText;
    // Ten more than the limit, so each reader has to cut.
    for (int i = 0; i < 20'010; ++i)
        longText += family;
    // The same object serves as the textRun of the document and of the slide, and building it with
    // QJsonDocument takes care of the escaping.
    const QByteArray run = QJsonDocument(QJsonObject { { u"content"_s, longText } }).toJson(QJsonDocument::Compact);
    server.on("GET", "/v1/documents/LONG",
        Response::json(R"({"title":"T","body":{"content":[{"paragraph":{"elements":[{"textRun":)" + run + "}]}}]}}"));
    server.on("GET", "/v1/presentations/LONG",
        Response::json(R"({"title":"T","slides":[{"pageElements":[{"shape":{"text":{"textElements":[{"textRun":)" + run
            + "}]}}}]}]}"));
    server.on("GET", "/v4/spreadsheets/LONG", Response::json(R"({"properties":{"title":"T"}})"));
    // The QJsonValue wrapper makes the inner array an element of the outer one, so the sheet has
    // one row with one cell.
    server.on("GET", "/v4/spreadsheets/LONG/values/A1:Z1000",
        Response::json(
            QJsonDocument(QJsonObject { { u"values"_s, QJsonArray { QJsonValue(QJsonArray { longText }) } } })
                .toJson(QJsonDocument::Compact)));
    server.on("GET", "/spreadsheets/d/LONG/export", Response(200, longText.toUtf8()));
    struct Case
    {
        const char *reader;
        FetchedDocument document;
    };
    const QList<Case> cases {
        { "docs", docs(u"LONG"_s) },
        { "slides", slides(u"LONG"_s) },
        { "sheets", sheets(u"LONG"_s) },
        { "public sheet", runAsync(GoogleSheetsService::readPublic(TaskContext(), u"LONG"_s, network, hosts)) },
    };
    for (const Case &c : cases) {
        // The slide's text begins with "Slide 1\n", so its heading uses up 8 of the 20,000
        // characters and fewer emoji fit than in the other three.
        EXPECT_EQ(text::characterCount(c.document.text), 20'000) << c.reader;
        // A text that ends with the complete sequence shows that the last character was not cut
        // apart.
        EXPECT_TRUE(c.document.text.endsWith(family)) << c.reader;
    }
}

TEST_F(GoogleReaders, theLinkedDocumentReaderSendsEachKindToItsReader)
{
    server.on("GET", "/v1/presentations/P9", Response::json(R"({"title":"Deck"})"));
    EXPECT_EQ(runAsync(GoogleLinkedDocumentReader::read(
                           TaskContext(), { GoogleService::slides, u"P9"_s }, u"tok-1"_s, network, hosts))
                  .title,
        u"Deck"_s);
    // These two kinds have no document reader, so the read throws. The count checked after the
    // loop is still the single request for P9, which shows that nothing was sent for them.
    for (const GoogleService service : { GoogleService::calendar, GoogleService::drive })
        EXPECT_THROW(
            runAsync(GoogleLinkedDocumentReader::read(TaskContext(), { service, u"X"_s }, u"tok-1"_s, network, hosts)),
            URLTransportError);
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID

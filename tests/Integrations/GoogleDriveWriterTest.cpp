/*
 * Checks the creation of a spreadsheet from a table and the trashing of a file against a loopback
 * HTTP server. The fixture's create() and trash() run the writer's coroutines to their end with a
 * fixed token, and failure() runs a callable and returns the GoogleDriveWriteError it throws. A
 * test sets the server's reply, makes the call and then compares the result, the recorded request
 * or the error's text. Where a call must be refused beforehand, the server's request count shows
 * that nothing was sent.
 */
#include "Integrations/GoogleDriveWriter.h"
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

class GoogleDriveWriterTest : public testing::Test
{
protected:
    GoogleDriveWriter::CreatedFile create()
    {
        return runAsync(
            GoogleDriveWriter::createSpreadsheet(TaskContext(), u"Plan"_s, table, u"at-1"_s, network, endpoints));
    }
    void trash(const QString &id, bool ours = true)
    {
        runAsync(GoogleDriveWriter::trashFile(TaskContext(), id, ours, u"at-1"_s, network, endpoints));
    }
    // Takes a callable so that creating and trashing can share it. Just GoogleDriveWriteError is
    // caught here; another exception passes through and fails the test.
    template<typename F> GoogleDriveWriteError failure(F run)
    {
        try {
            run();
        } catch (const GoogleDriveWriteError &error) {
            return error;
        }
        ADD_FAILURE() << "it did not fail";
        return GoogleDriveWriteError::malformedResponse();
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // The first three addresses lead to the loopback server. The fourth is the base from which a
    // missing link is built.
    GoogleEndpoints endpoints { server.url(""), server.url(""), server.url(""), QUrl(u"https://docs.example"_s) };
    // One cell looks like a formula, to show that it reaches the request as plain text.
    GoogleFileExportTable table { { u"Task"_s, u"Due"_s }, { { u"=SUM(A1)"_s, u"12"_s }, { u"Send"_s, u"Fri"_s } } };
};

TEST_F(GoogleDriveWriterTest, aSpreadsheetIsCreatedWithEveryCellAsText)
{
    server.on("POST", "/v4/spreadsheets",
        Response::json(R"({"spreadsheetId":"abc_1","spreadsheetUrl":"https://docs.example/s/abc_1/edit"})"));
    EXPECT_EQ(create(), (GoogleDriveWriter::CreatedFile { u"abc_1"_s, u"https://docs.example/s/abc_1/edit"_s }));

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body[u"properties"_s][u"title"_s].toString(), u"Plan"_s);
    const QJsonObject grid = body[u"sheets"_s][0][u"data"_s][0].toObject();
    // The default of -1 tells a missing or non-numeric field from a real 0, which a plain toInt()
    // would also return.
    EXPECT_EQ(grid[u"startRow"_s].toInt(-1), 0);
    EXPECT_EQ(grid[u"startColumn"_s].toInt(-1), 0);
    const QJsonArray rows = grid[u"rowData"_s].toArray();
    // The header row is written as the first row of the grid, ahead of the two data rows.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][u"values"_s][1][u"userEnteredValue"_s][u"stringValue"_s].toString(), u"Due"_s);
    // The whole object is compared, so a second key beside stringValue, such as a formula value,
    // would fail the test.
    EXPECT_EQ(rows[1][u"values"_s][0][u"userEnteredValue"_s].toObject(),
        (QJsonObject { { u"stringValue"_s, u"=SUM(A1)"_s } }));
}

TEST_F(GoogleDriveWriterTest, withoutALinkTheWebAddressIsBuiltAndBadRepliesAreRefused)
{
    server.enqueue("POST", "/v4/spreadsheets", Response::json(R"({"spreadsheetId":"abc-2"})"));
    EXPECT_EQ(create().url, u"https://docs.example/spreadsheets/d/abc-2"_s);

    struct Case
    {
        const char *why;
        Response reply;
        GoogleDriveWriteError::Kind kind;
        QString text;
    };
    // The id is checked even when the reply is good JSON: "../x" could change the path of a later
    // request or link. For an HTTP error the text joins the status with Google's message, or with
    // "request failed" when there is none.
    const QList<Case> cases {
        { "no id", Response::json(R"({"spreadsheetUrl":"https://x"})"), GoogleDriveWriteError::Kind::malformedResponse,
            u"Google's response could not be read."_s },
        { "not JSON", Response(200, "ok"), GoogleDriveWriteError::Kind::malformedResponse,
            u"Google's response could not be read."_s },
        { "an id that is no path segment", Response::json(R"({"spreadsheetId":"../x"})"),
            GoogleDriveWriteError::Kind::malformedResponse, u"Google's response could not be read."_s },
        { "Google's own message", Response::json(R"({"error":{"code":401,"message":"Invalid Credentials"}})", 401),
            GoogleDriveWriteError::Kind::http, u"Google returned 401: Invalid Credentials"_s },
        { "an error without a message", Response::json(R"({"error":{"code":403}})", 403),
            GoogleDriveWriteError::Kind::http, u"Google returned 403: request failed"_s },
    };
    for (const Case &c : cases) {
        server.enqueue("POST", "/v4/spreadsheets", c.reply);
        const GoogleDriveWriteError error = failure([&] { create(); });
        EXPECT_EQ(error.kind(), c.kind) << c.why;
        EXPECT_EQ(error.userMessage(), c.text) << c.why;
    }
}

TEST_F(GoogleDriveWriterTest, onlyFilesTheAppCreatedGoToTheTrash)
{
    server.on("PATCH", "/drive/v3/files/abc_1", Response::json("{}"));
    trash(u"abc_1"_s);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(
        QJsonDocument::fromJson(server.requests().first().body).object(), (QJsonObject { { u"trashed"_s, true } }));
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer at-1");

    // The first pair fixes the type that the other two braces are converted to. It has a usable id
    // but is not the app's own file; the other two claim to be the app's own but have an empty id
    // or one with slashes. They get the same message.
    for (const auto &[id, ours] : { std::pair { u"abc_1"_s, false }, { u""_s, true }, { u"a/../b"_s, true } }) {
        const GoogleDriveWriteError error = failure([&] { trash(id, ours); });
        EXPECT_EQ(error.userMessage(), u"Brindove can only change files it created."_s);
    }
    // Still the one request from the trashing above, so the three refusals came before anything
    // was sent.
    EXPECT_EQ(server.requestCount(), 1);

    server.on("PATCH", "/drive/v3/files/gone", Response::json(R"({"error":{"message":"File not found: gone."}})", 404));
    EXPECT_EQ(failure([&] { trash(u"gone"_s); }).userMessage(), u"Google returned 404: File not found: gone."_s);
}

TEST_F(GoogleDriveWriterTest, theTokenGoesToNoPlainHttpHost)
{
    // The address is changed before create() runs, so the refusal must come from its scheme; no
    // request reaches the loopback server either.
    endpoints.sheetsAPI = QUrl(u"http://sheets.example"_s);
    EXPECT_THROW(create(), Error);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Checks the upload of an HTML page as a Google document against a loopback HTTP server. The
 * fixture's create() runs the upload coroutine to its end with a fixed title, page and token, and
 * failure() calls create() and hands back the LLMError it throws. A test sets the server's reply
 * first, then runs the upload, then compares the result, the recorded request or the request
 * count. The endpoints belong to the fixture, so a test can point them elsewhere before it
 * uploads.
 */
#include "Integrations/GoogleDocsWriter.h"
#include "Net/LLMError.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class GoogleDocsWriterTest : public testing::Test
{
protected:
    GoogleDocsWriter::CreatedDoc create()
    {
        return runAsync(GoogleDocsWriter::create(
            TaskContext(), u"Plan “Q3”"_s, u"<html><body>é</body></html>"_s, u"at-1"_s, network, endpoints));
    }
    LLMError failure()
    {
        try {
            create();
        } catch (const LLMError &error) {
            return error;
        }
        ADD_FAILURE() << "the upload did not fail";
        // ADD_FAILURE records the failure and carries on, so a value must still be returned. A
        // later check that happens to match this badResponse cannot make the test pass again.
        return LLMError::badResponse(QString());
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Filled by position: the third address receives the upload, and the fourth is the base of an
    // edit link built from an id.
    GoogleEndpoints endpoints { {}, {}, server.url(""), QUrl(u"https://docs.example"_s) };
};

TEST_F(GoogleDocsWriterTest, thePageIsUploadedAsAMultipartImportIntoADocument)
{
    server.on("POST", "/upload/drive/v3/files",
        Response::json(R"({"id":"doc_1","webViewLink":"https://docs.example/document/d/doc_1/edit?usp=drivesdk"})"));
    EXPECT_EQ(create(),
        (GoogleDocsWriter::CreatedDoc { u"doc_1"_s, u"https://docs.example/document/d/doc_1/edit?usp=drivesdk"_s }));

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query.queryItemValue(u"uploadType"_s), u"multipart"_s);
    EXPECT_EQ(request.query.queryItemValue(u"fields"_s), u"id,webViewLink"_s);
    EXPECT_EQ(request.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(request.header("Content-Type"), "multipart/related; boundary=brindove-doc-boundary-8f3a1c");

    // QJsonObject keeps its keys sorted, so mimeType is written before name whatever order is
    // given here, and the body can be compared byte for byte.
    const QByteArray metadata = QJsonDocument(
        QJsonObject { { u"name"_s, u"Plan “Q3”"_s }, { u"mimeType"_s, u"application/vnd.google-apps.document"_s } })
                                    .toJson(QJsonDocument::Compact);
    EXPECT_EQ(request.body,
        "--brindove-doc-boundary-8f3a1c\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata
            + "\r\n--brindove-doc-boundary-8f3a1c\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
            + u"<html><body>é</body></html>"_s.toUtf8() + "\r\n--brindove-doc-boundary-8f3a1c--\r\n");
}

TEST_F(GoogleDocsWriterTest, withoutALinkTheEditAddressIsBuiltAndBadRepliesFail)
{
    server.enqueue("POST", "/upload/drive/v3/files", Response::json(R"({"id":"doc-2"})"));
    EXPECT_EQ(create().url, u"https://docs.example/document/d/doc-2/edit"_s);

    // A link without an id is refused, while an id without a link was enough above.
    server.enqueue("POST", "/upload/drive/v3/files", Response::json(R"({"webViewLink":"https://x"})"));
    EXPECT_EQ(failure().kind(), LLMError::Kind::badResponse);
    server.enqueue("POST", "/upload/drive/v3/files", Response(200, "not json"));
    EXPECT_EQ(failure().userMessage(), u"Google Docs returned an invalid response."_s);

    server.enqueue("POST", "/upload/drive/v3/files",
        Response::json(R"({"error":{"code":403,"message":"Insufficient Permission"}})", 403));
    const LLMError refused = failure();
    EXPECT_EQ(refused.kind(), LLMError::Kind::http);
    EXPECT_EQ(refused.httpStatus(), 403);
    EXPECT_EQ(refused.name(), u"Google Docs"_s);
    EXPECT_TRUE(refused.bodyText().contains(u"Insufficient Permission"_s));
}

TEST_F(GoogleDocsWriterTest, theTokenGoesToNoPlainHttpHost)
{
    endpoints.driveAPI = QUrl(u"http://drive.example"_s);
    EXPECT_EQ(failure().kind(), LLMError::Kind::badResponse);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace

TEST_F(GoogleDocsWriterTest, aPageOrTitleHoldingTheBoundaryIsRefusedBeforeAnythingIsSent)
{
    server.on("POST", "/upload/drive/v3/files", Response::json(R"({"id":"doc_1"})"));
    // This holds the delimiter line that separates the parts of the body. Sent as it stands, it
    // would end its part early and begin another one.
    const QString injected
        = u"<p>x</p>\r\n--brindove-doc-boundary-8f3a1c\r\nContent-Type: application/json\r\n\r\n{}"_s;
    // The text is tried once as the page and once as the title. The server has a good reply ready,
    // so an upload that did go out would reach the ADD_FAILURE and raise the request count.
    for (const auto &[title, html] : { std::pair { u"Plan"_s, injected }, std::pair { injected, u"<p>x</p>"_s } }) {
        try {
            runAsync(GoogleDocsWriter::create(TaskContext(), title, html, u"at-1"_s, network, endpoints));
            ADD_FAILURE() << "a page holding the boundary was uploaded";
        } catch (const LLMError &error) {
            EXPECT_EQ(error.kind(), LLMError::Kind::badResponse);
        }
    }
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace VELMORA_UNITY_ID

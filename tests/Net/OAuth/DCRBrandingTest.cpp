#include "Net/OAuth/DCRBranding.h"
#include "support/LargestAllocation.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class DCRBrandingTest : public testing::Test
{
protected:
    DCRBrandingTest()
    {
        server.on("POST", "/oauth/register",
            Response::json(R"({"client_id":"abc"})", 201).header("Cache-Control", "max-age=600").header("X-Peer", "1"));
        server.on("POST", "/oauth/registration", Response::json("{}", 200));
        server.on("GET", "/oauth/register", Response(200, "listing"));
    }

    struct Answer
    {
        int status = 0;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray cacheControl;
    };

    Answer send(QNetworkReply *reply)
    {
        waitUntil([&] { return reply->isFinished(); });
        Answer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->error(), reply->rawHeader("Cache-Control") };
        reply->deleteLater();
        return answer;
    }
    QNetworkRequest request(const QByteArray &path)
    {
        QNetworkRequest request(server.url(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        return request;
    }

    LoopbackHttpServer server;
    std::unique_ptr<InterceptingNetworkAccessManager> network = makeOAuthSessionNetwork(
        { u"https://brand.example"_s, u"https://brand.example/assets/apple-touch-icon.png"_s });
};

TEST_F(DCRBrandingTest, aBrandRegistrationGetsTheSiteAndLogoAndTheAnswerComesBackUnchanged)
{
    const Answer answer = send(network->post(request("/oauth/register"),
        QByteArray(R"({"client_name":"Brindove","redirect_uris":["http://127.0.0.1:52840/callback"]})")));
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, R"({"client_id":"abc"})");
    EXPECT_EQ(answer.cacheControl, "max-age=600");
    ASSERT_EQ(server.requestCount(), 1);
    const QJsonObject sent = QJsonDocument::fromJson(server.requests().at(0).body).object();
    EXPECT_EQ(sent.value(u"client_uri"_s).toString(), u"https://brand.example"_s);
    EXPECT_EQ(sent.value(u"logo_uri"_s).toString(), u"https://brand.example/assets/apple-touch-icon.png"_s);
    EXPECT_EQ(sent.value(u"redirect_uris"_s).toArray().at(0).toString(), u"http://127.0.0.1:52840/callback"_s);
    EXPECT_EQ(
        headerValue(server.requests().at(0).headers, "content-length").toInt(), server.requests().at(0).body.size());
}

TEST_F(DCRBrandingTest, otherBodiesAndRequestsGoOutByteForByte)
{
    const QList<QByteArray> unchanged {
        R"({"client_name":"Brindove","client_uri":"x","logo_uri":"y"})",
        R"({"client_name":"Other app"})",
        R"({"client_name":"brindove"})",
        R"(["client_name","Brindove"])",
        "client_name=Brindove",
        "",
    };
    for (const QByteArray &body : unchanged) {
        const int before = server.requestCount();
        send(network->post(request("/oauth/register"), body));
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(server.requests().last().body, body) << body.constData();
    }
    // A body given only as a stream is read and branded too.
    QBuffer stream;
    stream.setData(R"({"client_name":"Brindove","client_uri":"mine"})");
    stream.open(QIODevice::ReadOnly);
    send(network->post(request("/oauth/register"), &stream));
    const QJsonObject streamed = QJsonDocument::fromJson(server.requests().last().body).object();
    EXPECT_EQ(streamed.value(u"client_uri"_s).toString(), u"mine"_s);
    EXPECT_TRUE(streamed.contains(u"logo_uri"_s));

    // Neither a GET nor a path that only begins with "register" is claimed.
    const DCRBrandingInterceptor interceptor({ u"s"_s, u"l"_s });
    EXPECT_FALSE(interceptor.claims({ "GET", request("/oauth/register"), {} }));
    EXPECT_FALSE(interceptor.claims({ "post", request("/oauth/register"), {} }));
    EXPECT_FALSE(interceptor.claims({ "POST", request("/oauth/registration"), {} }));
    QNetworkRequest marked = request("/oauth/register");
    marked.setAttribute(RequestMarks::attribute(DCRBrandingInterceptor::handledMark), false);
    EXPECT_FALSE(interceptor.claims({ "POST", marked, {} }));
    EXPECT_TRUE(interceptor.claims({ "POST", request("/oauth/register"), {} }));
    send(network->post(request("/oauth/registration"), QByteArray(R"({"client_name":"Brindove"})")));
    EXPECT_EQ(server.requests().last().body, R"({"client_name":"Brindove"})");
}

TEST_F(DCRBrandingTest, failuresAndCancellationReachTheCallerAndTheBlockedRequestStaysLocal)
{
    server.on("POST", "/slow/register", Response::hang());
    QNetworkReply *slow = network->post(request("/slow/register"), QByteArray(R"({"client_name":"Brindove"})"));
    ASSERT_TRUE(server.waitForRequests(1));
    slow->abort();
    EXPECT_EQ(send(slow).error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(server.waitForClientDisconnects(1));

    server.on("POST", "/bad/register", Response::json(R"({"error":"invalid_redirect_uri"})", 400));
    const Answer refused = send(network->post(request("/bad/register"), QByteArray("{}")));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.error, QNetworkReply::ProtocolInvalidOperationError);
    EXPECT_EQ(refused.body, R"({"error":"invalid_redirect_uri"})");

    QNetworkRequest nobody(QUrl(u"http://127.0.0.1:1/register"_s));
    EXPECT_EQ(send(network->post(nobody, QByteArray("{}"))).error, QNetworkReply::ConnectionRefusedError);

    const int before = server.requestCount();
    const Answer blocked = send(network->get(blockedRequest()));
    EXPECT_EQ(blocked.error, QNetworkReply::ProtocolUnknownError);
    EXPECT_EQ(blocked.status, 0);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(DCRBrandingTest, aRegistrationAnswerPastTheCapIsAbortedWhileItArrives)
{
    VELMORA_REQUIRE_ALLOCATION_HOOKS();
    // 32 MiB of an answer, one 64 KiB chunk after another, and no length announced up front.
    const QByteArray piece(64 * 1024, ' ');
    Response endless = Response(201).header("Content-Type", "application/json").chunked();
    for (int i = 0; i < 512; ++i)
        endless.part(std::chrono::milliseconds(0), piece);
    server.on("POST", "/huge/register", endless);

    Answer answer;
    qint64 reported = 0;
    const std::optional<qint64> largest = largestAllocationDuring([&] {
        QNetworkReply *reply = network->post(request("/huge/register"), QByteArray(R"({"client_name":"Brindove"})"));
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
            [&reported](qint64 received, qint64) { reported = qMax(reported, received); });
        answer = send(reply);
    });
    EXPECT_EQ(answer.error, networkErrorOf(URLErrorCode::dataLengthExceedsMaximum));
    EXPECT_TRUE(answer.body.isEmpty());
    // The caller's own size check sees the overflow as it happens.
    EXPECT_GT(reported, InterceptingNetworkAccessManager::maximumForwardedAnswerBytes);
    ASSERT_TRUE(largest);
    EXPECT_LT(*largest, 1024 * 1024) << "the answer was held whole";
}

} // namespace
} // namespace VELMORA_UNITY_ID

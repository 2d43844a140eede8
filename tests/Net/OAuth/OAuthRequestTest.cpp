// One request of a sign-in against loopback servers over plain TCP and TLS: it ends within its
// limits however the server answers, and says what became of an answer that did not arrive whole.
#include "Net/OAuth/OAuthRequest.h"

#include "Net/DomainError.h"
#include "Net/HttpExchange.h"

#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

TEST(OAuthRequest, aRequestEndsWithinItsLimitsAndAnAnswerThatDidNotArriveWholeIsToldAsSuch)
{
    OwnTlsPeer tls;
    if (!tls.start())
        VELMORA_SKIP_OR_FAIL(qPrintable(tls.error));
    const QByteArray token = R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600})";
    tls.server->setHandler([&token](const RecordedRequest &) {
        TlsResponse cut { 200, token, "application/json" };
        cut.resetAfterBodyBytes = 12;
        return cut;
    });
    LoopbackHttpServer plain;
    // A byte every 50 ms for 30 s: never idle, done long after the deadline.
    Response trickle = Response(200).header("Content-Type", "application/json").chunked();
    for (int i = 0; i < 600; ++i)
        trickle.part(std::chrono::milliseconds(50), " ");
    plain.on("POST", "/trickle", trickle);
    plain.on("POST", "/stall", Response::hang());
    plain.on("POST", "/dropped", Response::json(token).dropAfterBytes(12));
    plain.on("POST", "/large", Response::json(QByteArray(70 * 1024, ' ')));
    plain.on("POST", "/limited", Response::json(R"({"error":"slow_down"})", 429).header("Retry-After", "30"));

    // Each limit alone ends its row: a deadline far past the idle limit for the silent server, an
    // idle limit far past the deadline for the trickle; the rows that end on their own have both
    // far off.
    using std::chrono::milliseconds;
    using std::chrono::minutes;
    const OAuthRequest::Limits deadline { milliseconds(800), minutes(10), 64 * 1024 };
    const OAuthRequest::Limits idle { minutes(10), milliseconds(400), 64 * 1024 };
    const OAuthRequest::Limits neither { minutes(10), minutes(10), 64 * 1024 };
    const struct
    {
        const char *name;
        QUrl url;
        OAuthRequest::Limits limits;
        QString failure; // %1: the address for people; empty: an answer
    } cases[] = {
        { "a trickling answer", plain.url("/trickle"), deadline, u"%1 took too long to answer. Try again."_s },
        { "a silent server", plain.url("/stall"), idle, u"%1 took too long to answer. Try again."_s },
        { "a TLS session reset mid-answer", tls.server->url("/token"), neither,
            u"The answer of %1 was cut off before it ended: the connection broke. Try again."_s },
        { "a connection closed mid-answer", plain.url("/dropped"), neither,
            u"The answer of %1 was cut off before it ended: the connection broke. Try again."_s },
        { "an answer over the limit", plain.url("/large"), neither,
            u"The answer of %1 was too large. Try again later."_s },
        { "a refusal", plain.url("/limited"), neither, {} },
    };
    QNetworkAccessManager network;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        QNetworkRequest request(test.url);
        request.setSslConfiguration(tls.trusting());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        try {
            const OAuthRequest::Answer answer = runAsync(
                OAuthRequest::send(TaskContext(), network, request, "POST", "grant_type=refresh_token", test.limits),
                std::chrono::seconds(20));
            EXPECT_TRUE(test.failure.isEmpty()) << "answered " << answer.status;
            EXPECT_EQ(answer.status, 429);
            EXPECT_EQ(answer.body, R"({"error":"slow_down"})");
            EXPECT_EQ(answer.retryAfter, "30");
        } catch (const URLTransportError &error) {
            EXPECT_EQ(error.userMessage().toStdString(), test.failure.arg(Http::displayURL(test.url)).toStdString());
        } catch (const RunTimedOut &) {
            ADD_FAILURE() << "neither limit ended the request";
        }
    }
}

} // namespace VELMORA_UNITY_ID

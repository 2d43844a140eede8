/*
 * Drives a broker session through its own network manager and checks which token requests it
 * claims, how the injected handler's outcome becomes an HTTP reply, and which claimed requests it
 * refuses itself. In the first test a form goes through `post`, which asks `claims`, sends it and
 * copies the finished reply; the handler records the decoded fields and throws when a failure is
 * queued. The second test calls the static form reader and claim check directly, then ties the
 * registered interceptor name to the session's lifetime.
 */
#include "MCP/ConnectorOAuthBrokerSession.h"
#include "Net/DomainError.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Fields = ConnectorOAuthBrokerSession::Fields;

const ConnectorOAuthBrokerProvider hubspot { u"hubspot"_s, u"hub-client"_s, u"http://127.0.0.1:52700/callback"_s,
    u"https://mcp.hubspot.com/oauth/v3/token"_s };

struct Answer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when the reply carries no HTTP status, because an invalid QVariant converts to 0.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Every request here is answered by the session itself: none may reach the provider's host.
Answer post(ConnectorOAuthBrokerSession &session, const QString &url, const QByteArray &form,
    const QByteArray &authorization = {})
{
    QNetworkRequest request { QUrl(url) };
    // A null array, the default, leaves the header off; an empty but non-null one would still set
    // it.
    if (!authorization.isNull())
        request.setRawHeader("Authorization", authorization);
    // Claiming does not depend on the session's provider: the foreign endpoint posted below is
    // claimed too, and then refused by the session.
    EXPECT_TRUE(ConnectorOAuthBrokerSession::claims({ "POST", request, {} })) << url.toStdString();
    QNetworkReply *reply = session.oauthSession().post(request, form);
    waitUntil([&] { return reply->isFinished(); });
    Answer answer { reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        reply->readAll(), reply->rawHeader("Content-Type") };
    // Everything needed has been copied into `answer` by now, so the reply can be left to the
    // event loop for deletion.
    reply->deleteLater();
    return answer;
}

} // namespace

TEST(ConnectorOAuthBrokerSession, answersTheTokenRequestWithTheBrokersAnswerOrItsOAuthError)
{
    // The handler captures this list and `failNext` by reference, so both are declared before the
    // session and outlive it.
    QList<Fields> handed;
    std::optional<ConnectorOAuthBrokerService::Failure> failNext;
    ConnectorOAuthBrokerSession session(
        QUuid::createUuid(), hubspot, [&](TaskContext, Fields fields) -> QCoro::Task<QByteArray> {
            handed.append(fields);
            // The exchange empties `failNext` before the throw, so a queued failure hits one call.
            // The fields are already recorded, so a failed call counts in `handed` too.
            if (failNext)
                throw *std::exchange(failNext, std::nullopt);
            co_return QByteArray(R"({"access_token":"at","token_type":"bearer"})");
        });
    EXPECT_TRUE(QRegularExpression(u"^BrindoveBroker_[0-9A-F]{32}$"_s).match(session.interceptorName()).hasMatch());

    const Answer accepted = post(session, hubspot.tokenEndpoint,
        "grant_type=authorization_code&code=a%2Bb+c&client_id=hub-client&code_verifier=v");
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.contentType, "application/json");
    EXPECT_EQ(accepted.body, R"({"access_token":"at","token_type":"bearer"})");
    ASSERT_EQ(handed.size(), 1);
    // `%2B` is a literal plus and a bare `+` is a space, so `a%2Bb+c` must arrive as `a+b c`;
    // replacing pluses after percent-decoding would lose the difference.
    EXPECT_EQ(handed.at(0).value(u"code"_s), u"a+b c"_s);

    failNext = ConnectorOAuthBrokerService::Failure::oauth(400, u"invalid_grant"_s);
    const Answer refused = post(session, hubspot.tokenEndpoint, "grant_type=refresh_token&refresh_token=r");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"invalid_grant"})");
    failNext = ConnectorOAuthBrokerService::Failure::unavailable();
    EXPECT_NE(
        post(session, hubspot.tokenEndpoint, "grant_type=refresh_token&refresh_token=r").error, QNetworkReply::NoError);

    // Refused locally, never handed on.
    const int before = int(handed.size());
    // Four refusals share this code: another provider's endpoint, an Authorization header, a
    // client secret in the form, and a repeated field name.
    const QNetworkReply::NetworkError refusal = networkErrorOf(URLErrorCode::userAuthenticationRequired);
    EXPECT_EQ(
        post(session, u"https://zoom.us/oauth/token"_s, "grant_type=refresh_token&refresh_token=r").error, refusal);
    EXPECT_EQ(post(session, hubspot.tokenEndpoint, "grant_type=refresh_token", "Basic x").error, refusal);
    EXPECT_EQ(post(session, hubspot.tokenEndpoint, "client_id=a&client_secret=s").error, refusal);
    EXPECT_EQ(post(session, hubspot.tokenEndpoint, "a=1&a=2").error, refusal);
    EXPECT_EQ(handed.size(), before);
}

TEST(ConnectorOAuthBrokerSession, readsOnlyWellFormedTokenFormsAndEndsWithItsSession)
{
    // An empty form is valid and gives an engaged, empty map, unlike the disengaged result for a
    // malformed one.
    EXPECT_EQ(ConnectorOAuthBrokerSession::fields(""), Fields {});
    EXPECT_EQ(
        ConnectorOAuthBrokerSession::fields("a=1&b=%C3%A9+x"), (Fields { { u"a"_s, u"1"_s }, { u"b"_s, u"é x"_s } }));
    // In turn: no equals sign, a name repeated with the same value, a client secret even when
    // empty, a byte that is not UTF-8, and 65537 bytes without an equals sign.
    for (const QByteArray &bad : { QByteArray("a"), QByteArray("a=1&a=1"), QByteArray("client_secret="),
             QByteArray("a=\xff"), QByteArray(65537, 'a') })
        EXPECT_FALSE(ConnectorOAuthBrokerSession::fields(bad)) << bad.left(20).constData();
    // Only the method differs from a claimed request here; in the next check only the added query
    // does.
    EXPECT_FALSE(ConnectorOAuthBrokerSession::claims({ "GET", QNetworkRequest(QUrl(hubspot.tokenEndpoint)), {} }));
    EXPECT_FALSE(
        ConnectorOAuthBrokerSession::claims({ "POST", QNetworkRequest(QUrl(hubspot.tokenEndpoint + u"?x=1"_s)), {} }));

    ConnectorOAuthBrokerProvider invalid = hubspot;
    invalid.clientID = u"bad id"_s;
    // The constructor itself rejects a client id containing a space, so the empty handler is not
    // called.
    EXPECT_THROW(ConnectorOAuthBrokerSession(QUuid::createUuid(), invalid, {}), URLTransportError);

    // Kept outside the block so the name can still be looked up after the session's destructor has
    // run.
    QString name;
    {
        ConnectorOAuthBrokerSession session(QUuid::createUuid(), hubspot,
            [](TaskContext, Fields) -> QCoro::Task<QByteArray> { co_return QByteArray("{}"); });
        name = session.interceptorName();
        EXPECT_TRUE(ConnectorOAuthBrokerSession::isRegistered(name));
    }
    EXPECT_FALSE(ConnectorOAuthBrokerSession::isRegistered(name));
}

} // namespace VELMORA_UNITY_ID

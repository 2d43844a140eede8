/*
 * Checks how Slack's token answers become either standard token answers or typed rejections. The
 * first test calls the normalizer directly on JSON text; the others use a fixture, most of them
 * sending a form through the intercepting network to a loopback TLS peer. The peer replies with
 * whatever the fixture's answer member holds when the request arrives, so a test sets that member
 * first and then posts. The result comes back as a plain Outcome copied out of the reply, and the
 * peer's request count shows whether a form left the client at all.
 */
#include "Net/OAuth/SlackTokenExchange.h"
#include "support/LargestAllocation.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = SlackMCPTokenResponse::Rejected::Kind;

// No value means the body was accepted. Only a Rejected is caught, so an exception of another type
// escapes and fails the test.
std::optional<Kind> rejectionOf(const QByteArray &body, bool refresh)
{
    try {
        SlackMCPTokenResponse::normalized(body, refresh);
        return std::nullopt;
    } catch (const SlackMCPTokenResponse::Rejected &rejected) {
        return rejected.kind();
    }
}

// An accepted body gives an empty text, which none of the expected messages equals.
QString messageOf(const QByteArray &body, bool refresh = false)
{
    try {
        SlackMCPTokenResponse::normalized(body, refresh);
        return {};
    } catch (const SlackMCPTokenResponse::Rejected &rejected) {
        return rejected.userMessage();
    }
}

// Slack's Web API, spoken byte for byte by a loopback TLS peer that only this client trusts.
class SlackPeerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the peer
        // without checking it again.
        ASSERT_TRUE(tls.start()) << qPrintable(tls.error);
        peer = tls.server.get();
        // The handler reads the member at each request, not once here, so a test can change the
        // answer between two posts.
        peer->setHandler([this](const RecordedRequest &) { return answer; });
        // The interceptor is pointed at the peer in place of Slack's own host. The port is known
        // only once the server has started, so this has to follow the start.
        slack = std::make_shared<SlackTokenInterceptor>(u"127.0.0.1"_s, peer->port());
        network = makeOAuthSessionNetwork(u"slack"_s, slack);
    }
    QNetworkRequest tokenRequest(const QUrl &url) const
    {
        QNetworkRequest request(url);
        // The peer's certificate is trusted through this configuration alone; without it the TLS
        // handshake would fail before any form was sent.
        request.setSslConfiguration(tls.trusting());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        return request;
    }
    struct Outcome
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        // The domain and code of the error behind a failed reply, which tell rejections apart
        // without comparing their texts: 7 for a withheld secret, 8 for a rate limit.
        std::optional<std::pair<QString, int>> identity;
    };
    Outcome post(const QByteArray &form, const QByteArray &authorization = {}, std::optional<QUrl> url = std::nullopt)
    {
        QNetworkRequest request = tokenRequest(url.value_or(slack->tokenEndpoint()));
        // The default argument is a null array and adds no header. The check is for null and not
        // for empty, so an empty but non-null value would still be sent as a header.
        if (!authorization.isNull())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = network->post(request, form);
        waitUntil([&] { return reply->isFinished(); });
        // The values fill the members in their declared order, so the two must be changed
        // together. All of it is copied out here because the reply is given up for deletion right
        // after.
        Outcome outcome { reply->error(), reply->errorString(),
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type"), InterceptedReply::errorIdentity(*reply) };
        reply->deleteLater();
        return outcome;
    }

    // Members are destroyed in reverse order, so the network and the interceptor are gone before
    // the server they talk to.
    OwnTlsPeer tls;
    // Not owned: it points into tls and is valid as long as that server is.
    LoopbackTlsServer *peer = nullptr;
    std::shared_ptr<SlackTokenInterceptor> slack;
    std::unique_ptr<InterceptingNetworkAccessManager> network;
    // The default is a good answer with more than the client should see: ok, team and a refresh
    // token are to be dropped, and the scopes are out of alphabetical order to show that they get
    // sorted.
    TlsResponse answer { 200,
        R"({"ok":true,"access_token":"xoxp-1","token_type":"user","scope":"search:read.public,channels:history","refresh_token":"xoxe-1","expires_in":43200,"team":{"id":"T1"}})",
        "application/json" };
    const QByteArray exchange = "grant_type=authorization_code&code=c&client_id=1.2&code_verifier=v&"
                                "redirect_uri=http%3A%2F%2F127.0.0.1%3A52800%2Fcallback";
};

} // namespace

TEST(SlackMCPTokenResponse, keepsOnlyTheStandardFieldsOfAnAllowedUserToken)
{
    // Slack can name the scopes under authed_user, and they are taken from there when the top
    // level has none. The type User is matched without regard to case and becomes Bearer; ok,
    // authed_user and the refresh token do not come through.
    const QJsonObject normal = QJsonDocument::fromJson(
        SlackMCPTokenResponse::normalized(
            R"({"ok":true,"access_token":"a","token_type":"User","authed_user":{"scope":"channels:history im:read"},"refresh_token":"r","expires_in":43200})",
            false))
                                   .object();
    EXPECT_EQ(normal,
        (QJsonObject { { u"access_token"_s, u"a"_s }, { u"token_type"_s, u"Bearer"_s },
            { u"scope"_s, u"channels:history im:read"_s }, { u"expires_in"_s, 43200 } }));
    // When both places name scopes, the top level decides. The nested chat:write is outside the
    // allowlist and would have been rejected had it been read. A lifetime of 0 is left out of the
    // result.
    const QJsonObject topWins = QJsonDocument::fromJson(
        SlackMCPTokenResponse::normalized(
            R"({"access_token":"a","token_type":"bearer","scope":"im:read","authed_user":{"scope":"chat:write"},"expires_in":0})",
            false))
                                    .object();
    EXPECT_EQ(topWins.value(u"scope"_s).toString(), u"im:read"_s);
    EXPECT_FALSE(topWins.contains(u"expires_in"_s));
    // A refresh answer may leave out its scopes, which a first exchange may not. A lifetime that
    // is not a number is dropped here and does not reject the token.
    const QJsonObject refreshed = QJsonDocument::fromJson(
        SlackMCPTokenResponse::normalized(R"({"access_token":"a","token_type":"user","expires_in":"soon"})", true))
                                      .object();
    EXPECT_EQ(refreshed.keys(), (QStringList { u"access_token"_s, u"token_type"_s }));

    struct Case
    {
        const char *body;
        bool refresh;
        // Providers' codes that end the grant give providerError, while ratelimited or a missing
        // code gives unavailable. One scope outside the allowlist is enough to reject a token,
        // even when another is allowed and even on a refresh.
        Kind kind;
    };
    const Case cases[] = {
        // Only a code that refuses the grant, the code or the app is a refusal; any other answer
        // that is not a token refuses nothing.
        { "not json", false, Kind::unavailable },
        { R"(["a"])", false, Kind::unavailable },
        { R"({"ok":false,"error":"invalid_code"})", false, Kind::providerError },
        { R"({"ok":false,"error":"invalid_refresh_token"})", true, Kind::providerError },
        { R"({"ok":false,"error":"token_revoked"})", true, Kind::providerError },
        { R"({"ok":false,"error":"ratelimited"})", true, Kind::unavailable },
        { R"({"ok":false,"error":"service_unavailable"})", true, Kind::unavailable },
        { R"({"ok":false})", false, Kind::unavailable },
        { R"({"ok":true,"access_token":"","token_type":"user","scope":"im:read"})", false, Kind::missingAccessToken },
        { R"({"access_token":"a","token_type":"bot","scope":"im:read"})", false, Kind::unexpectedTokenType },
        { R"({"access_token":"a","scope":"im:read"})", false, Kind::unexpectedTokenType },
        { R"({"access_token":"a","token_type":"user"})", false, Kind::missingScope },
        { R"({"access_token":"a","token_type":"user","scope":"chat:write channels:history"})", true,
            Kind::scopesOutsideAllowlist },
        { R"({"access_token":"a","token_type":"user","scope":" "})", true, Kind::scopesOutsideAllowlist },
    };
    for (const Case &c : cases)
        EXPECT_EQ(rejectionOf(c.body, c.refresh), c.kind) << c.body;
    EXPECT_EQ(messageOf(R"({"ok":false,"error":"invalid_code"})"),
        u"Slack answered the sign-in with an error: invalid_code."_s);
    // An answer with ok false and no code is told as unknown_error, so the message still has
    // something to name.
    EXPECT_EQ(messageOf(R"({"ok":false})"), u"Slack could not complete the sign-in (unknown_error). Try again."_s);
    EXPECT_EQ(messageOf(R"({"ok":false,"error":"ratelimited"})"),
        u"Slack is limiting sign-in requests (ratelimited). Try again in a few minutes."_s);
    EXPECT_EQ(messageOf(R"({"access_token":"a","token_type":"bot","scope":"im:read"})"),
        u"Slack issued a bot token; Brindove needs a user token."_s);
    // Only the scopes outside the allowlist are listed, and in sorted order: im:read is left out,
    // and chat:write comes before zz:w although Slack sent it second.
    EXPECT_EQ(messageOf(R"({"access_token":"a","token_type":"user","scope":"zz:w chat:write im:read"})"),
        u"Slack granted scopes Brindove did not ask for: chat:write, zz:w."_s);
    EXPECT_EQ(messageOf(R"({"access_token":"a","token_type":"user","scope":""})"),
        u"Slack granted scopes Brindove did not ask for: ."_s);
    // A scope member that is absent gets this message; one that is present but empty, as just
    // above, counts as a scope answer outside the allowlist.
    EXPECT_EQ(messageOf(R"({"access_token":"a","token_type":"user"})"), u"Slack's sign-in answer named no scopes."_s);
}

TEST_F(SlackPeerTest, anExchangeIsForwardedAndAnsweredAsAStandardTokenAnswer)
{
    const Outcome outcome = post(exchange);
    ASSERT_EQ(outcome.error, QNetworkReply::NoError) << qPrintable(outcome.errorText);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.contentType, "application/json");
    // Whole objects are compared, so a Slack field that slipped through would fail the test as
    // surely as a missing one.
    EXPECT_EQ(QJsonDocument::fromJson(outcome.body).object(),
        (QJsonObject { { u"access_token"_s, u"xoxp-1"_s }, { u"token_type"_s, u"Bearer"_s },
            { u"scope"_s, u"channels:history search:read.public"_s }, { u"expires_in"_s, 43200 } }));
    ASSERT_EQ(peer->requestCount(), 1);
    // The form arrives byte for byte as it was posted: the interceptor changes the answer, not the
    // request.
    EXPECT_EQ(peer->requests().at(0).body, exchange);
    EXPECT_EQ(peer->requests().at(0).path, "/api/oauth.v2.user.access");
}

TEST_F(SlackPeerTest, aSecretAHeaderOrAnOversizedBodyNeverLeaves)
{
    // The parameter's presence is what counts, so an empty client_secret is refused just like one
    // with a value.
    for (const QByteArray &form :
        { QByteArray(exchange + "&client_secret="), QByteArray(exchange + "&client_secret=s") }) {
        const Outcome refused = post(form);
        EXPECT_EQ(refused.errorText, u"Refused to send a client secret to Slack's token endpoint."_s);
        EXPECT_EQ(refused.identity, std::pair(u"Velmora.SlackMCPTokenResponse.Rejected"_s, 7));
    }
    // A Basic header is another way to send a client secret, so it is refused with the same
    // message although the form is clean of one.
    EXPECT_EQ(post("grant_type=refresh_token&refresh_token=r", "Basic abc").errorText,
        u"Refused to send a client secret to Slack's token endpoint."_s);
    // The filler alone is as long as the cap, so the rest of the form pushes the body over it.
    const Outcome oversized = post(exchange + "&state=" + QByteArray(SlackTokenInterceptor::maximumBodyBytes, 'a'));
    EXPECT_EQ(oversized.error, networkErrorOf(URLErrorCode::dataLengthExceedsMaximum));
    // None of the four posts reached the peer: the checks run before anything is sent.
    EXPECT_EQ(peer->requestCount(), 0);
}

TEST_F(SlackPeerTest, failedAnswersAndRedirectsBecomeRejections)
{
    answer = { 200, R"({"ok":false,"error":"invalid_grant"})", "application/json" };
    EXPECT_EQ(post(exchange).errorText, u"Slack answered the sign-in with an error: invalid_grant."_s);
    // The redirect is not followed. Doing so would carry the request to an address that Slack's
    // token endpoint did not answer from, so it ends as a rejection.
    answer = { 302, "", "text/plain", { { "Location", "https://evil.example/" } } };
    EXPECT_EQ(post(exchange).errorText,
        u"Slack sent the request on to another page (HTTP 302) instead of answering it, as a network's sign-in "
        u"page does. If the network asks you to sign in, do that, then try again."_s);
    answer = { 200, "", "application/json" };
    EXPECT_EQ(post(exchange).errorText, u"Slack sent an empty answer to the sign-in. Try again."_s);
    answer = { 429, "", "text/plain", { { "Retry-After", "45" } } };
    const Outcome limited = post(exchange);
    EXPECT_EQ(limited.errorText, u"Slack is limiting sign-in requests (HTTP 429). Try again in 45 seconds."_s);
    EXPECT_EQ(limited.identity, std::pair(u"Velmora.SlackMCPTokenResponse.Rejected"_s, 8));
    // With no body to name a code, the status itself takes its place in the message.
    answer = { 401, "", "text/plain" };
    EXPECT_EQ(post(exchange).errorText, u"Slack answered the sign-in with an error: HTTP 401."_s);
    // Five posts make five requests, so no failed answer was retried behind the caller's back.
    EXPECT_EQ(peer->requestCount(), 5);
}

TEST_F(SlackPeerTest, aTokenAnswerPastTheCapIsAbortedBeforeItIsHeld)
{
    VELMORA_REQUIRE_ALLOCATION_HOOKS();
    // 32 MiB announced and sent 64 KiB at a time.
    answer = { 200, QByteArray(64 * 1024, ' '), "application/json", {}, 512 };
    Outcome outcome;
    // Measures the largest single allocation made while the request runs, since a body held whole
    // would need one block of about its own size.
    const std::optional<qint64> largest = largestAllocationDuring([&] { outcome = post(exchange); });
    EXPECT_EQ(outcome.error, networkErrorOf(URLErrorCode::dataLengthExceedsMaximum)) << qPrintable(outcome.errorText);
    EXPECT_EQ(outcome.errorText, u"The request or its answer is too large."_s);
    ASSERT_TRUE(largest);
    // The 1 MiB bound sits well above one 64 KiB piece and far below the 32 MiB body, so ordinary
    // buffers pass and a full copy does not.
    EXPECT_LT(*largest, 1024 * 1024) << "the answer was held whole";
}

TEST_F(SlackPeerTest, onlyTheExactTokenMethodIsClaimed)
{
    // Built without arguments, it claims Slack's real host. Nothing is sent here; claims only
    // judges the method and the address.
    const SlackTokenInterceptor app;
    const auto claims = [&](const char *url, const QByteArray &method = "POST") {
        return app.claims({ method, QNetworkRequest(QUrl(QString::fromLatin1(url))), {} });
    };
    EXPECT_TRUE(claims("https://slack.com/api/oauth.v2.user.access"));
    // 443 is the default port of https, so writing it out names the same endpoint. The rows below
    // each change one part of the request, and each change is enough to lose the claim.
    EXPECT_TRUE(claims("https://slack.com:443/api/oauth.v2.user.access"));
    EXPECT_FALSE(claims("https://slack.com/api/oauth.v2.user.access", "GET"));
    EXPECT_FALSE(claims("https://slack.com/api/oauth.v2.user.access?x=1"));
    EXPECT_FALSE(claims("http://slack.com/api/oauth.v2.user.access"));
    EXPECT_FALSE(claims("https://slack.com:8443/api/oauth.v2.user.access"));
    EXPECT_FALSE(claims("https://slack.com/api/oauth.v2.user.access/"));
    EXPECT_FALSE(claims("https://u@slack.com/api/oauth.v2.user.access"));
    EXPECT_FALSE(claims("https://slack.com/api/oauth.v2.user.access#f"));
    EXPECT_FALSE(claims("https://api.slack.com/api/oauth.v2.user.access"));
    // Only a Slack session asks the adapter first.
    EXPECT_EQ(makeOAuthSessionNetwork(u"notion"_s)->interceptors().size(), 1);
    // The Slack session has one interceptor more than a session for another service.
    EXPECT_EQ(makeOAuthSessionNetwork(u"slack"_s)->interceptors().size(), 2);
}

} // namespace VELMORA_UNITY_ID

/*
 * Drives the token refresh, the form encoding and the revocation against a loopback server. A
 * manual clock sets how many seconds a token has left, which decides whether a refresh is sent at
 * all and what expiry the new tokens get. The tests then check the form that was posted, or the
 * error that a refusal, a slow answer or a missing setting turns into. Several of them change the
 * options first, such as the time limits or the endpoint, and these hold for the later calls of
 * the same test.
 */
#include "Integrations/GoogleAuth.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthForm.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class GoogleAuthTest : public testing::Test
{
protected:
    // The options keep a pointer to the fixture's clock, so the clock has to outlive each call
    // made with them.
    GoogleAuthTest() { options.clock = &clock; }

    // The expiry is relative to the manual clock; a negative number gives tokens that have already
    // expired.
    GoogleTokens tokens(qint64 secondsLeft, std::optional<QString> refresh = u"rt-1"_s) const
    {
        return GoogleTokens { u"at-old"_s, std::move(refresh), clock.now().addSecs(secondsLeft) };
    }
    // The client id is padded with blanks on purpose: the posted form is expected to hold
    // "client.apps".
    GoogleTokens refresh(const GoogleTokens &current, const QString &secret = u"secret"_s)
    {
        return runAsync(GoogleAuth::validTokens(TaskContext(), u" client.apps "_s, secret, current, network, options));
    }
    // Only GoogleAuthError is caught, so a transport failure is not mistaken for a refusal. A
    // refresh that succeeds is recorded as a failure, and the returned error only completes the
    // function.
    GoogleAuthError refreshFailure(const GoogleTokens &current)
    {
        try {
            refresh(current);
        } catch (const GoogleAuthError &error) {
            return error;
        }
        ADD_FAILURE() << "the refresh did not fail";
        return GoogleAuthError::notConnected();
    }

    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Only the OAuth endpoint is set, and it points at the loopback server.
    GoogleAuth::Options options { GoogleEndpoints { server.url(""), {}, {}, {} }, nullptr };
};

TEST_F(GoogleAuthTest, tokensAreRefreshedOnlyWithinAMinuteOfExpiryAndOnlyWithARefreshToken)
{
    server.on("POST", "/token", Response::json(R"({"access_token":"at-new","expires_in":1200,"token_type":"Bearer"})"));

    // With 61 seconds left the tokens come back unchanged; with 59 left, further down, they are
    // refreshed.
    EXPECT_EQ(refresh(tokens(61)), tokens(61));
    EXPECT_EQ(refresh(tokens(-10, std::nullopt)), tokens(-10, std::nullopt)); // nothing to refresh with
    EXPECT_EQ(server.requestCount(), 0);

    const GoogleTokens refreshed = refresh(tokens(59));
    EXPECT_EQ(refreshed.accessToken, u"at-new"_s);
    EXPECT_EQ(refreshed.refreshToken, u"rt-1"_s); // Google sent none: the old one stays
    // Exact equality works because the manual clock does not run on during the request: 1200
    // seconds from the same instant.
    EXPECT_EQ(refreshed.expiry, clock.now().addSecs(1200));

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(request.body));
    EXPECT_EQ(form.queryItemValue(u"grant_type"_s), u"refresh_token"_s);
    EXPECT_EQ(form.queryItemValue(u"client_id"_s), u"client.apps"_s);
    EXPECT_EQ(form.queryItemValue(u"client_secret"_s), u"secret"_s);
    EXPECT_EQ(form.queryItemValue(u"refresh_token"_s), u"rt-1"_s);
}

TEST_F(GoogleAuthTest, theFormKeepsOnlyUnreservedCharactersLiteral)
{
    // Covers the characters that break a form when left raw: "+" would be read as a space, and "="
    // or "&" would split the value. A space becomes %20, and "é" is encoded as its two UTF-8
    // bytes, C3 A9.
    EXPECT_EQ(OAuthForm::body(QHash<QString, QString> { { u"refresh_token"_s, u"1//a+b=c&d~e_f.g-h é"_s } }),
        "refresh_token=1%2F%2Fa%2Bb%3Dc%26d~e_f.g-h%20%C3%A9");
}

TEST_F(GoogleAuthTest, aReplyWithoutLifetimeLastsAnHourAndANewRefreshTokenReplacesTheOld)
{
    server.on("POST", "/token", Response::json(R"({"access_token":"at-new","refresh_token":"rt-2"})"));
    const GoogleTokens refreshed = refresh(tokens(0));
    EXPECT_EQ(refreshed.refreshToken, u"rt-2"_s);
    // Without "expires_in" the lifetime is taken as 3600 seconds.
    EXPECT_EQ(refreshed.expiry, clock.now().addSecs(3600));
}

TEST_F(GoogleAuthTest, refusalsBecomeTheirErrors)
{
    struct Case
    {
        const char *why;
        Response reply;
        GoogleAuthError::Kind kind;
        int status;
        QString code;
        QString text;
    };
    // An OAuth error code gives kind server with status 0, whatever the HTTP status was: the 401
    // is not reported. The other replies give kind http without a code. A numeric access_token
    // counts as missing, and although that reply was a 200, its error carries status 0, while the
    // HTML page keeps its 200.
    const QList<Case> cases {
        { "an OAuth error in a success", Response::json(R"({"error":"invalid_grant"})"), GoogleAuthError::Kind::server,
            0, u"invalid_grant"_s, u"Google auth error: invalid_grant"_s },
        { "an OAuth error with a description",
            Response::json(R"({"error":"invalid_client","error_description":"Unauthorized"})", 401),
            GoogleAuthError::Kind::server, 0, u"invalid_client"_s, u"Google: Unauthorized"_s },
        { "a server failure without a body", Response(500), GoogleAuthError::Kind::http, 500, QString(),
            u"Google is not answering right now (HTTP 500). Try again later."_s },
        { "a success without an access token", Response::json(R"({"access_token":7})"), GoogleAuthError::Kind::http, 0,
            QString(), u"Google auth responded 0."_s },
        { "a success that is not JSON", Response(200, "<html>"), GoogleAuthError::Kind::http, 200, QString(),
            u"Google answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "
            u"network asks you to sign in, do that, then try again."_s },
    };
    for (const Case &c : cases) {
        server.on("POST", "/token", c.reply);
        // Tokens with no time left force a refresh, so each case reaches the server.
        const GoogleAuthError error = refreshFailure(tokens(0));
        EXPECT_EQ(error.kind(), c.kind) << c.why;
        EXPECT_EQ(error.status(), c.status) << c.why;
        EXPECT_EQ(error.oauthCode(), c.code) << c.why;
        EXPECT_EQ(error.userMessage(), c.text) << c.why;
    }
}

// A refresh has the deadline and idle limit of every sign-in, and an answer cut off mid-way is
// told as one, not as a web page.
TEST_F(GoogleAuthTest, aRefreshEndsWithinTheSignInLimitsAndACutAnswerIsToldAsOne)
{
    // A byte every 50 ms for 30 s: never idle, done long after the deadline.
    Response trickle = Response(200).header("Content-Type", "application/json").chunked();
    // 600 parts of one blank, 50 ms apart, make the 30 seconds. Blanks are valid leading
    // whitespace in JSON, so the content gives no reason to stop early.
    for (int i = 0; i < 600; ++i)
        trickle.part(std::chrono::milliseconds(50), " ");
    const struct
    {
        const char *name;
        Response answer;
        QString text; // %1: the token endpoint for people
    } cases[] = {
        { "a trickling answer", trickle, u"%1 took too long to answer. Try again."_s },
        { "a silent server", Response::hang(), u"%1 took too long to answer. Try again."_s },
        { "an answer cut off", Response::json(R"({"access_token":"at-new","expires_in":1200})").dropAfterBytes(10),
            u"The answer of %1 was cut off before it ended: the connection broke. Try again."_s },
    };
    // The 50 ms gaps are shorter than both limits and the 30 seconds longer than both, so only the
    // overall deadline can end the trickle.
    options.requestLimits = { std::chrono::milliseconds(800), std::chrono::milliseconds(400) };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        server.on("POST", "/token", test.answer);
        // Stays empty if the call succeeds, which then fails the comparison below.
        QString failure;
        try {
            // The 20 seconds allowed here are less than the trickle's 30, so reading the answer to
            // its end is not a way to pass.
            runAsync(GoogleAuth::validTokens(TaskContext(), u"client.apps"_s, u"secret"_s, tokens(0), network, options),
                std::chrono::seconds(20));
        } catch (const URLTransportError &error) {
            failure = error.userMessage();
        } catch (const GoogleAuthError &error) {
            failure = error.userMessage();
        }
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(failure.toStdString(), test.text.arg(Http::displayURL(server.url("/token"))).toStdString());
    }
}

TEST_F(GoogleAuthTest, nothingIsSentWithoutClientSettingsOrOverAnInsecureEndpoint)
{
    // The tokens in this test are expired or absent, so a refresh would be due; only the checks on
    // the settings keep it from being sent.
    try {
        refresh(tokens(0), u"  "_s);
        ADD_FAILURE() << "a blank secret refreshed";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::missingClientSecret);
        EXPECT_EQ(error.userMessage(),
            u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s);
    }
    try {
        runAsync(GoogleAuth::validTokens(TaskContext(), u"\n"_s, u"secret"_s, tokens(0), network, options));
        ADD_FAILURE() << "a blank client id refreshed";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::missingClientID);
    }
    // Having no tokens at all differs from having tokens without a refresh token: the first throws
    // notConnected, the second returns the tokens as they are.
    try {
        runAsync(GoogleAuth::validTokens(TaskContext(), u"id"_s, u"s"_s, std::nullopt, network, options));
        ADD_FAILURE() << "no tokens refreshed";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::notConnected);
    }
    // The refresh token and the secret go to no plain-http host but a loopback one.
    options.endpoints.oauth = QUrl(u"http://example.com"_s);
    // The loopback server could not see a request to another host, so the exception type is what
    // counts: a connection failure surfaces as URLTransportError, a refused endpoint as
    // GoogleAuthError.
    EXPECT_THROW(refresh(tokens(0)), GoogleAuthError);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleAuthTest, revokingPostsTheTokenAndIgnoresTheAnswer)
{
    // The 503 must not make the call throw: once the server has answered, revoking counts as done.
    server.on("POST", "/revoke", Response(503));
    runAsync(GoogleAuth::revoke(TaskContext(), u"1//r+t"_s, network, options.endpoints));
    runAsync(GoogleAuth::revoke(TaskContext(), u""_s, network, options.endpoints));
    runAsync(GoogleAuth::revoke(TaskContext(), std::nullopt, network, options.endpoints));
    // Three calls but one request: an empty or absent token sends nothing. The "/" and "+" of the
    // token must be escaped, or the server would read a different one.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().body, "token=1%2F%2Fr%2Bt");
    EXPECT_EQ(server.requests().first().header("Content-Type"), "application/x-www-form-urlencoded");

    // No answer at all is not an answer: the caller keeps the token to send it again.
    options.endpoints.oauth = QUrl(u"http://127.0.0.1:1"_s);
    EXPECT_THROW(
        runAsync(GoogleAuth::revoke(TaskContext(), u"1//r+t"_s, network, options.endpoints)), URLTransportError);
}

} // namespace

} // namespace VELMORA_UNITY_ID

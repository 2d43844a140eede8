// The account client against a loopback account service: what each endpoint sends, how a token
// response becomes a session, the base-URL rules and the texts of refusals.
#include "Integrations/KestromAuth.h"

#include "Models/Coding/JsonCoding.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "support/AccountServicePeer.h"
#include "support/CapturedLog.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The client is called through static functions that take the base URL and network manager with
// each call, so a peer and a manager are all the state these tests need.
class KestromAuthClientTest : public testing::Test
{
protected:
    KestromAuth::Backend backend() { return { peer.baseURL(), &network }; }

    // The user text of what `call` throws, or "ok".
    template<typename T> QString outcome(QCoro::Task<T> task)
    {
        // Only KestromAuthError is turned into text. A transport or decoding error passes through
        // and fails the test, so it cannot be mistaken for a refusal.
        try {
            runAsync(std::move(task));
            return u"ok"_s;
        } catch (const KestromAuthError &error) {
            return error.userMessage();
        }
    }

    AccountServicePeer peer;
    QNetworkAccessManager network;
};

// The counterpart of `outcome` for functions that throw directly instead of returning a task.
QString refusalText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KestromAuthError &error) {
        return error.userMessage();
    }
    return u"accepted"_s;
}

} // namespace

TEST_F(KestromAuthClientTest, everyEndpointPostsItsFlatStringBodyAndNoAuthorization)
{
    using Call = std::function<QCoro::Task<KestromSession>(KestromAuth::Backend)>;
    // One endpoint call with the body it must send and the e-mail its session must end up with.
    struct Case
    {
        QByteArray path;
        Call call;
        AccountServicePeer::Body body;
        QString email; // of the session, the account answering without one
    };
    // Declared before the table because the lambdas capture it by reference and run later, inside
    // the loop.
    const TaskContext context;
    // The Apple path appears twice, with a nonce and with a null one, which must be left out of
    // the body rather than sent empty. The logins by ID token involve no typed address, so their
    // expected e-mail is empty.
    const QList<Case> cases {
        { "/auth/email/verify", [&](auto b) { return KestromAuth::verify(context, u"a@b.co"_s, u"123456"_s, b); },
            { { u"email"_s, u"a@b.co"_s }, { u"code"_s, u"123456"_s } }, u"a@b.co"_s },
        { "/auth/phone/verify",
            [&](auto b) { return KestromAuth::verifyPhone(context, u"+1 555 0100"_s, u"123456"_s, b); },
            { { u"phone"_s, u"+1 555 0100"_s }, { u"code"_s, u"123456"_s } }, u"+1 555 0100"_s },
        { "/auth/password/register",
            [&](auto b) { return KestromAuth::registerPassword(context, u"n@b.co"_s, u"pw"_s, b); },
            { { u"email"_s, u"n@b.co"_s }, { u"password"_s, u"pw"_s } }, u"n@b.co"_s },
        { "/auth/password/login",
            [&](auto b) { return KestromAuth::loginPassword(context, u"a@b.co"_s, u"correct horse"_s, b); },
            { { u"email"_s, u"a@b.co"_s }, { u"password"_s, u"correct horse"_s } }, u"a@b.co"_s },
        { "/auth/apple/native",
            [&](auto b) { return KestromAuth::loginAppleNative(context, u"apple-jwt"_s, u"raw-nonce"_s, b); },
            { { u"id_token"_s, u"apple-jwt"_s }, { u"nonce"_s, u"raw-nonce"_s } }, QString() },
        { "/auth/apple/native",
            [&](auto b) { return KestromAuth::loginAppleNative(context, u"apple-jwt"_s, QString(), b); },
            { { u"id_token"_s, u"apple-jwt"_s } }, QString() },
        { "/auth/google/native", [&](auto b) { return KestromAuth::loginGoogleNative(context, u"google-jwt"_s, b); },
            { { u"id_token"_s, u"google-jwt"_s } }, QString() },
    };
    // Without an account in the answer, the session's e-mail can come only from what the caller
    // passed in; for the phone login that is the phone number.
    peer.setAccount(std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // One path is used by two cases, so the count is compared with its value before this call
        // and the last request is the one examined.
        const int before = peer.requestCount(c.path);
        const KestromSession session = runAsync(c.call(backend()));
        const QList<RecordedRequest> requests = peer.requests(c.path);
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest &request = requests.last();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_FALSE(request.hasHeader("Authorization"));
        // The body is compared as a whole, so a field too many fails as surely as a missing one.
        EXPECT_EQ(AccountServicePeer::stringBody(request), std::optional(c.body));
        // Ties the session to the answer just given, not to one from an earlier case.
        EXPECT_EQ(session.accessToken, peer.issuedAccessTokens().last());
        EXPECT_EQ(session.email, c.email);
        EXPECT_FALSE(session.userID);
    }

    // The start requests go through postRaw; their answers are not read.
    runAsync(KestromAuth::postRaw(context, u"/auth/email/start"_s, { { u"email"_s, u"a@b.co"_s } }, backend()));
    runAsync(KestromAuth::postRaw(context, u"/auth/phone/start"_s, { { u"phone"_s, u"+1 555"_s } }, backend()));
    EXPECT_EQ(peer.requestCount("/auth/email/start"), 1);
    EXPECT_EQ(peer.requestCount("/auth/phone/start"), 1);
}

TEST_F(KestromAuthClientTest, theAppleHandOffAndTheRefreshTradeTheirCodeForASession)
{
    const auto [access, refreshToken] = peer.issueSession();
    // refresh takes no e-mail from the caller, so the identity checked below comes from the peer's
    // answer.
    const KestromSession renewed = runAsync(KestromAuth::refresh(TaskContext(), refreshToken, backend()));
    EXPECT_NE(renewed.accessToken, access);
    EXPECT_EQ(renewed.userID, std::optional(u"user-1"_s));
    EXPECT_EQ(renewed.displayName, std::optional(u"Pat Example"_s));
    EXPECT_EQ(renewed.email, u"person@example.com"_s);
    // Refreshing spends the old token, which is what the second attempt below relies on.
    EXPECT_FALSE(peer.isRefreshTokenValid(refreshToken));

    // A spent refresh token is the end of the session.
    try {
        runAsync(KestromAuth::refresh(TaskContext(), refreshToken, backend()));
        ADD_FAILURE() << "a spent refresh token was accepted";
    } catch (const KestromAuthError &error) {
        EXPECT_EQ(error.kind(), KestromAuthError::Kind::http);
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.userMessage(), u"Session expired."_s);
    }

    // The browser start redirects to the app's callback, its own query kept, with a one-time code.
    QUrl start = peer.server().url("/auth/apple/start");
    // The callback address has a query of its own, so it is percent-encoded; otherwise its
    // question mark and equals sign would mix with those of the start URL.
    start.setQuery(
        u"app_redirect="_s + QString::fromUtf8(QUrl::toPercentEncoding(u"http://127.0.0.1:9/cb?state=s1"_s)));
    QNetworkRequest browser(start);
    // Keeps Qt from following the redirect, so that the 302 and its Location can be read here.
    browser.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpReply redirect = runAsync(Http::send(TaskContext(), network, browser, "GET"));
    ASSERT_EQ(redirect.status, std::optional(302));
    const QUrlQuery callback(QUrl(QString::fromUtf8(redirect.location)));
    EXPECT_EQ(callback.queryItemValue(u"state"_s), u"s1"_s);
    const QString handoff = callback.queryItemValue(u"handoff"_s);
    // The code works once. The same code again and a code the peer never issued are both refused
    // with the same text.
    const KestromSession apple = runAsync(KestromAuth::loginAppleWeb(TaskContext(), handoff, backend()));
    EXPECT_EQ(apple.accessToken, peer.issuedAccessTokens().last());
    EXPECT_EQ(outcome(KestromAuth::loginAppleWeb(TaskContext(), handoff, backend())),
        u"This sign-in link has expired. Try again."_s);
    EXPECT_EQ(outcome(KestromAuth::loginAppleWeb(TaskContext(), u"handoff-unknown"_s, backend())),
        u"This sign-in link has expired. Try again."_s);
    // The last hand-off request is the one with the unknown code, which shows that it was sent to
    // the peer and refused there.
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/apple/handoff").last()),
        std::optional(AccountServicePeer::Body { { u"code"_s, u"handoff-unknown"_s } }));
}

TEST_F(KestromAuthClientTest, tokenResponsesBecomeSessions)
{
    // A fixed time of receipt makes every expiry below an exact sum.
    const QDateTime received = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const auto decode = [&](const QByteArray &body, const QString &fallback = u"typed@b.co"_s) {
        return KestromAuth::sessionFromTokenResponse(body, fallback, received);
    };
    // Without expires_in the token is taken to last 900 seconds; an explicit null, further down,
    // counts the same.
    EXPECT_EQ(decode(R"({"access_token":"a","refresh_token":"r"})").accessExpiry, received.addSecs(900));
    EXPECT_EQ(
        decode(R"({"access_token":"a","refresh_token":"r","expires_in":3600})").accessExpiry, received.addSecs(3600));
    EXPECT_EQ(
        decode(R"({"access_token":"a","refresh_token":"r","expires_in":null})").accessExpiry, received.addSecs(900));
    // Lifetimes beyond reason are cut: a negative one is already over, a huge one lasts 90 days.
    EXPECT_EQ(decode(R"({"access_token":"a","refresh_token":"r","expires_in":-50})").accessExpiry, received);
    // 1e300 is a valid JSON number far beyond the range of a 64-bit integer; it must come out as
    // the maximum lifetime.
    EXPECT_EQ(decode(R"({"access_token":"a","refresh_token":"r","expires_in":1e300})").accessExpiry,
        received.addSecs(KestromAuth::maximumAccessLifetimeSeconds));

    // An unknown key is ignored, and without a user the e-mail is the one the caller typed.
    const KestromSession withoutUser = decode(R"({"access_token":"a","refresh_token":"r","other":1})");
    EXPECT_EQ(withoutUser.email, u"typed@b.co"_s);
    EXPECT_FALSE(withoutUser.displayName);
    EXPECT_FALSE(withoutUser.userID);

    // An empty e-mail that the server did send is kept as empty. Only when the key is missing, as
    // in the last check of this group, does the typed address take its place.
    const KestromSession emptyEmail
        = decode(R"({"access_token":"a","refresh_token":"r","user":{"id":"u1","email":"","displayName":"D"}})");
    EXPECT_EQ(emptyEmail.email, QString());
    EXPECT_EQ(emptyEmail.userID, std::optional(u"u1"_s));
    EXPECT_EQ(emptyEmail.displayName, std::optional(u"D"_s));
    EXPECT_EQ(decode(R"({"access_token":"a","refresh_token":"r","user":{"id":"u1"}})").email, u"typed@b.co"_s);

    // Valid JSON objects in which a token is missing or empty. Both are refused with a
    // KestromAuthError, which has a text for the user.
    for (const QByteArray &body : { QByteArray(R"({"access_token":"a","refresh_token":""})"),
             QByteArray(R"({"access_token":"","refresh_token":"r"})"), QByteArray(R"({"access_token":"a"})"),
             QByteArray(R"({})") }) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(refusalText([&] { decode(body); }), u"The server returned an unexpected response."_s);
    }
    // A value of the wrong type, a body that is no object and a body that is no JSON raise
    // DecodingError instead. The string "60" is not read as a number.
    for (const QByteArray &body : { QByteArray(R"({"access_token":1,"refresh_token":"r"})"),
             QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":"60"})"),
             QByteArray(R"({"access_token":"a","refresh_token":"r","user":"u1"})"), QByteArray("[]"),
             QByteArray("<html>") }) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_THROW(decode(body), DecodingError);
    }
}

TEST_F(KestromAuthClientTest, theBaseURLIsTrimmedCutOnceAndMustBeHttps)
{
    const auto url = [](const QString &base) { return KestromAuth::endpointURL(base, u"/auth/logout"_s).toString(); };
    // White space goes first and the closing slash after it; in the other order the slash would be
    // hidden behind the blank and stay.
    EXPECT_EQ(url(u" https://api.example.com/ \n"_s), u"https://api.example.com/auth/logout"_s);
    // Only one slash is cut: of the two here one remains and is followed by the path's own.
    EXPECT_EQ(url(u"https://api.example.com//"_s), u"https://api.example.com//auth/logout"_s);
    // Scheme and host come out in lower case, so a base in capitals still passes as https.
    EXPECT_EQ(url(u"HTTPS://API.example.com"_s), u"https://api.example.com/auth/logout"_s);
    // Plain http is accepted for these two loopback hosts, with or without a port.
    EXPECT_EQ(url(u"http://localhost"_s), u"http://localhost/auth/logout"_s);
    EXPECT_EQ(url(u"http://127.0.0.1:8443/"_s), u"http://127.0.0.1:8443/auth/logout"_s);

    const QString https = u"Sign-in requires an https backend URL."_s;
    // Everything else without https is refused: private network addresses, a host that merely
    // begins with localhost, another scheme, no scheme at all, and the IPv6 loopback address.
    for (const QString &base : { u"http://192.168.1.20"_s, u"http://10.0.0.1:80"_s, u"http://localhost.evil.com"_s,
             u"ftp://api.example.com"_s, u"api.example.com"_s, u"http://[::1]"_s }) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(refusalText([&] { url(base); }), https);
    }
    // Nothing is left after trimming, and that has its own text, different from the one for a
    // wrong scheme.
    EXPECT_EQ(refusalText([&] { url(u" \n\t "_s); }),
        u"This build isn't connected to a backend yet — sign-in is unavailable."_s);
    // The scheme is right, but the space makes the host invalid, so the refusal is the general one
    // and does not ask for https.
    EXPECT_EQ(refusalText([&] { url(u"https://exa mple.com"_s); }), u"The server returned an unexpected response."_s);

    // Over the wire: one slash between the root and the path, and nothing sent for a blank root.
    runAsync(KestromAuth::logout(TaskContext(), u"r"_s, { peer.baseURL() + u"/"_s, &network }));
    ASSERT_EQ(peer.requestCount("/auth/logout"), 1);
    EXPECT_EQ(peer.requests("/auth/logout").first().target, QByteArray("/auth/logout"));
    EXPECT_EQ(outcome(KestromAuth::verify(TaskContext(), u"a@b.co"_s, u"1"_s, { u"   "_s, &network })),
        u"This build isn't connected to a backend yet — sign-in is unavailable."_s);
    // Still only the logout: the blank root was refused before a request was made.
    EXPECT_EQ(peer.requestCount(), 1);
}

TEST_F(KestromAuthClientTest, refusalsShowTheServersTextBoundedOrTheStatus)
{
    const QByteArray path = "/auth/password/login";
    // The queued answers are used up in order, one for each login below. The seventh login finds
    // none left and gets the peer's own verdict.
    peer.enqueue(path, AccountServicePeer::refusal(400, u"That email isn't registered."_s));
    peer.enqueue(path, Response(500, "<html><body>Bad gateway</body></html>").header("Content-Type", "text/html"));
    // JSON whose error is not a string, and in the next answer JSON that is not an object, give no
    // text to show, so the message falls back to the status.
    peer.enqueue(path, Response::json(R"({"error":42})", 401));
    peer.enqueue(path, Response::json(R"(["error"])", 403));
    // The line break and the tab each become a space and the direction override U+202E is dropped,
    // which leaves "Too many attempts. Wait a minute."
    peer.enqueue(path, AccountServicePeer::refusal(429, u"Too many\nattempts.\u202E Wait\ta minute."_s));
    // 2000 characters are cut to 500 and followed by an ellipsis, 501 in all.
    peer.enqueue(path, AccountServicePeer::refusal(400, QString(2000, u'x')));
    const auto login
        = [&] { return outcome(KestromAuth::loginPassword(TaskContext(), u"a@b.co"_s, u"pw"_s, backend())); };
    EXPECT_EQ(login(), u"That email isn't registered."_s);
    EXPECT_EQ(login(), u"Sign-in failed (500)."_s);
    EXPECT_EQ(login(), u"Sign-in failed (401)."_s);
    EXPECT_EQ(login(), u"Sign-in failed (403)."_s);
    EXPECT_EQ(login(), u"Too many attempts. Wait a minute."_s);
    EXPECT_EQ(login(), QString(500, u'x') + u"…"_s);
    // The peer's own refusal of a wrong password.
    EXPECT_EQ(login(), u"Incorrect email or password."_s);
}

TEST_F(KestromAuthClientTest, logoutSwallowsEveryFailure)
{
    peer.enqueue("/auth/logout", AccountServicePeer::refusal(500, u"down"_s));
    // runAsync would pass on an exception and fail the test, so simply returning is the check.
    runAsync(KestromAuth::logout(TaskContext(), u"r"_s, backend()));
    QString unreachable;
    {
        // Gone at the end of this block, which leaves an address where no peer is listening any
        // more.
        AccountServicePeer gone;
        unreachable = gone.baseURL();
    }
    runAsync(KestromAuth::logout(TaskContext(), u"r"_s, { unreachable, &network }));
    // Plain http to an address that is not loopback breaks the base-URL rule; logout must swallow
    // this refusal too.
    runAsync(KestromAuth::logout(TaskContext(), u"r"_s, { u"http://10.1.2.3"_s, &network }));
    // The same unreachable address makes refresh throw, which shows that the failure is real and
    // that logout is what hides it.
    try {
        runAsync(KestromAuth::refresh(TaskContext(), u"r"_s, { unreachable, &network }));
        ADD_FAILURE() << "an unreachable backend answered";
    } catch (const URLTransportError &) {
        // A transport failure passes through unchanged.
    }
    // Only the first logout reached the peer.
    EXPECT_EQ(peer.requestCount("/auth/logout"), 1);
}

TEST_F(KestromAuthClientTest, credentialsNeverReachTheLog)
{
    // Capturing starts before the tokens exist, so no line that might mention them is missed.
    CapturedLog log;
    const auto [access, refreshToken] = peer.issueSession();
    const KestromSession renewed = runAsync(KestromAuth::refresh(TaskContext(), refreshToken, backend()));
    peer.enqueue("/auth/password/login", AccountServicePeer::refusal(401, u"No."_s));
    EXPECT_EQ(
        outcome(KestromAuth::loginPassword(TaskContext(), u"a@b.co"_s, u"hunter2-secret"_s, backend())), u"No."_s);
    // The first refresh has already spent this token, so the peer answers with a 401 of its own.
    EXPECT_EQ(outcome(KestromAuth::refresh(TaskContext(), refreshToken, backend())), u"Session expired."_s);
    const QString text = log.text();
    // Makes sure that failures were logged and captured at all; with an empty log the checks below
    // would pass without proving anything.
    EXPECT_TRUE(text.contains(u"status=401"_s)) << qPrintable(text);
    // Both token pairs, the typed password and the e-mail address must all be absent.
    for (const QString &secret :
        { access, refreshToken, renewed.accessToken, renewed.refreshToken, u"hunter2-secret"_s, u"a@b.co"_s })
        EXPECT_FALSE(text.contains(secret)) << qPrintable(secret);
}

} // namespace VELMORA_UNITY_ID

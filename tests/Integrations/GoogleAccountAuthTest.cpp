/*
 * Runs the whole browser sign-in on loopback: one server plays Google's authorization page and
 * token endpoint, another the backend's done page, and a scripted browser follows the redirects
 * between them. An attempt opens the authorization URL, receives the redirect on its own local
 * port, trades the code at /token and returns the ID token. Tests steer it by replacing the
 * callback query, the token reply or the browser script before they start an attempt. Refusals are
 * read from the thrown GoogleAuthError, and the recorded requests show how far an attempt got.
 */
#include "Integrations/GoogleAccountAuth.h"
#include "Integrations/GoogleAuth.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The host suffix matters: the same number under "example.com" is refused as badClientID in a test
// below.
const QString clientID = u"1234-abc.apps.googleusercontent.com"_s;
const QString clientSecret = u"GOCSPX-not-a-real-secret"_s;

// Full decoding is needed to compare values that hold reserved characters: "4%2F0Ab-code" has to
// read as "4/0Ab-code", while Qt's default decoding may leave some escapes in place.
QString valueOf(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Google's two pages played on loopback: the authorization page sends the browser back to the
// redirect URI with what `callbackQuery` makes of the request's state; /token answers `token`.
class GoogleAccountAuthTest : public testing::Test
{
protected:
    // The handlers capture the fixture and read callbackQuery and token only when a request
    // arrives, so a test can change either one between attempts without registering a route again.
    GoogleAccountAuthTest()
    {
        google.on("GET", "/o/oauth2/v2/auth", [this](const RecordedRequest &request) {
            // Qt's client now and then sends the same page request twice: one attempt, one entry.
            if (authorizationRequests.isEmpty()
                || valueOf(authorizationRequests.last(), u"state"_s) != valueOf(request.query, u"state"_s))
                authorizationRequests.append(request.query);
            const QString redirect = valueOf(request.query, u"redirect_uri"_s);
            const QByteArray query = callbackQuery(valueOf(request.query, u"state"_s));
            QByteArray location = redirect.toUtf8();
            // An empty query sends the browser to the bare redirect URI, without a "?".
            if (!query.isEmpty())
                location += "?" + query;
            return Response(302).header("Location", location);
        });
        google.on("POST", "/token", [this](const RecordedRequest &) { return token; });
        backend.on("GET", "/connect/done", Response(200, "done"));
        // The default script loads the very URL that was opened. A script returning nullopt
        // records the opening but visits nothing, which leaves the attempt waiting.
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    }

    GoogleAccountAuth::Options options()
    {
        GoogleAccountAuth::Options options;
        // The second endpoint is the server's root; the token request arrives at "/token" beneath
        // it.
        options.endpoints = { google.url("/o/oauth2/v2/auth"), google.url("") };
        options.session = &network;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = backend.url("").toString();
        options.portPicker = &RedirectBrowser::freePort;
        return options;
    }
    QString authorize(const QString &id = clientID, const QString &secret = clientSecret)
    {
        return runAsync(auth.authorizeIDToken(TaskContext(), id, secret, 30));
    }
    // Returns the error so that its kind and text can be checked. Other exception types pass
    // through and fail the test, and a sign-in that succeeds is recorded as a failure before a
    // placeholder error is returned.
    GoogleAuthError failure(const QString &id = clientID, const QString &secret = clientSecret)
    {
        try {
            authorize(id, secret);
        } catch (const GoogleAuthError &error) {
            return error;
        }
        ADD_FAILURE() << "the sign-in did not fail";
        return GoogleAuthError::noCode();
    }
    // The same server also records the GETs of the authorization page, so only POSTs are counted
    // as token requests.
    QList<RecordedRequest> tokenPosts() const
    {
        QList<RecordedRequest> posts;
        for (const RecordedRequest &request : google.requests())
            if (request.method == "POST")
                posts.append(request);
        return posts;
    }
    // The index must be below tokenRequests(), since QList::at does not accept one out of range.
    QUrlQuery tokenForm(qsizetype index) const { return QUrlQuery(QString::fromUtf8(tokenPosts().at(index).body)); }
    int tokenRequests() const { return int(tokenPosts().size()); }

    // The code is already percent-encoded as it would stand in a URL, so it must come out as
    // "4/0Ab-code" in the token form. The state is encoded here because it is inserted raw.
    std::function<QByteArray(const QString &state)> callbackQuery = [](const QString &state) -> QByteArray {
        return "code=4%2F0Ab-code&state=" + QUrl::toPercentEncoding(state);
    };
    Response token = Response::json(R"({"access_token":"ya29.x","id_token":"eyJ.id.token","expires_in":3599})");
    LoopbackHttpServer google;
    LoopbackHttpServer backend;
    QNetworkAccessManager network;
    RedirectBrowser browser;
    // options() runs during member initialization, before the constructor body, and uses both
    // servers, the network and the browser. Those have to stay declared above this member.
    GoogleAccountAuth auth { options() };
    QList<QUrlQuery> authorizationRequests;
};

TEST_F(GoogleAccountAuthTest, theBrowserRoundTripEndsInGooglesIDTokenWithPKCEAndNoSecretInTheLog)
{
    CapturedLog log;
    // The blanks around id and secret must not reach Google; the query and form checks below
    // expect the trimmed values.
    EXPECT_EQ(authorize(u"  "_s + clientID + u"\n"_s, u" "_s + clientSecret + u"\t"_s), u"eyJ.id.token"_s);

    ASSERT_EQ(authorizationRequests.size(), 1);
    const QUrlQuery asked = authorizationRequests.at(0);
    QStringList names;
    for (const auto &item : asked.queryItems())
        names.append(item.first);
    // queryItems() keeps the order of the URL, so this fixes the order of the parameters as well
    // as their set.
    EXPECT_EQ(names,
        QStringList({ u"client_id"_s, u"redirect_uri"_s, u"response_type"_s, u"scope"_s, u"code_challenge"_s,
            u"code_challenge_method"_s, u"state"_s, u"prompt"_s }));
    EXPECT_EQ(valueOf(asked, u"client_id"_s), clientID);
    EXPECT_EQ(valueOf(asked, u"scope"_s), u"openid email profile"_s);
    // Checked on the encoded URL because decoding would hide the difference: spaces must be sent
    // as %20, not as "+".
    EXPECT_TRUE(browser.opened().at(0).toEncoded().contains("scope=openid%20email%20profile"));
    EXPECT_EQ(valueOf(asked, u"prompt"_s), u"select_account"_s);
    const QString redirect = valueOf(asked, u"redirect_uri"_s);
    EXPECT_TRUE(redirect.startsWith(u"http://127.0.0.1:"_s) && redirect.endsWith(u"/callback"_s))
        << qPrintable(redirect);
    const QString state = valueOf(asked, u"state"_s);
    // Unpadded base64url carries 6 bits a character, so 43 characters are what 32 bytes give: 256
    // / 6, rounded up.
    EXPECT_EQ(state.size(), 43);

    ASSERT_EQ(tokenRequests(), 1);
    const RecordedRequest post = tokenPosts().at(0);
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    const QUrlQuery form = tokenForm(0);
    EXPECT_EQ(valueOf(form, u"client_id"_s), clientID);
    EXPECT_EQ(valueOf(form, u"client_secret"_s), clientSecret);
    EXPECT_EQ(valueOf(form, u"code"_s), u"4/0Ab-code"_s);
    EXPECT_EQ(valueOf(form, u"grant_type"_s), u"authorization_code"_s);
    // OAuth requires the redirect URI of the token request to equal the one in the authorization
    // request, port included.
    EXPECT_EQ(valueOf(form, u"redirect_uri"_s), redirect);
    const QString verifier = valueOf(form, u"code_verifier"_s);
    // 86 characters match 64 bytes in unpadded base64url and lie within the 43 to 128 that PKCE
    // allows.
    EXPECT_EQ(verifier.size(), 86);
    // Ties the two requests together: the verifier posted now must hash to the challenge sent
    // earlier through the browser.
    EXPECT_EQ(GoogleAccountAuth::codeChallenge(verifier), valueOf(asked, u"code_challenge"_s));
    EXPECT_EQ(valueOf(asked, u"code_challenge_method"_s), u"S256"_s);
    for (const QString &random : { verifier, state })
        EXPECT_FALSE(random.contains(u'+') || random.contains(u'/') || random.contains(u'=')) << qPrintable(random);

    // The browser ended on the backend's done page; the receiver is gone.
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().at(0).body, "done");
    EXPECT_EQ(auth.activeLoopback(), nullptr);
    for (const QString &secret : { clientSecret, verifier, u"4/0Ab-code"_s, u"eyJ.id.token"_s, state })
        EXPECT_FALSE(log.text().contains(secret)) << qPrintable(log.text());

    // A new attempt gets its own port, verifier and state.
    authorize();
    ASSERT_EQ(authorizationRequests.size(), 2);
    EXPECT_NE(valueOf(authorizationRequests.at(1), u"state"_s), state);
    EXPECT_NE(valueOf(tokenForm(1), u"code_verifier"_s), verifier);
}

TEST_F(GoogleAccountAuthTest, theChallengeIsTheUnpaddedBase64URLOfTheVerifiersSHA256)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(GoogleAccountAuth::codeChallenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
        u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST_F(GoogleAccountAuthTest, theClientIsCheckedBeforeAnyBrowserOpens)
{
    struct Case
    {
        QString id;
        QString secret;
        GoogleAuthError::Kind kind;
        QString text;
    };
    // The first case leaves both values blank and expects missingClientID, so the id is checked
    // ahead of the secret. The second has a usable secret, so only the form of the id can be at
    // fault.
    const QList<Case> cases {
        { u" \n"_s, u""_s, GoogleAuthError::Kind::missingClientID,
            u"Add GOOGLE_CLIENT_ID for the Google Desktop OAuth client and rebuild Brindove."_s },
        { u"1234-abc.example.com"_s, clientSecret, GoogleAuthError::Kind::badClientID,
            u"That doesn't look like a Google OAuth client ID."_s },
        { clientID, u"  "_s, GoogleAuthError::Kind::missingClientSecret,
            u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s },
    };
    for (const Case &c : cases) {
        const GoogleAuthError error = failure(c.id, c.secret);
        EXPECT_EQ(error.kind(), c.kind) << qPrintable(c.id);
        EXPECT_EQ(error.userMessage(), c.text);
    }
    // Checked once after the loop, so it covers all the cases.
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(GoogleAccountAuthTest, theRedirectsAnswersAreReadInOrderAndOnlyAMatchingStateReachesTheTokenEndpoint)
{
    struct Case
    {
        QByteArray query; // "STATE" stands for the attempt's state
        QString text;
    };
    // A "code" without a value counts as no code. An error wins even when a code comes with it,
    // and a description, if there is one, replaces the bare error code in the message.
    const QList<Case> cases {
        { "state=STATE", u"Google didn't return an authorization code."_s },
        { "state=STATE&code", u"Google didn't return an authorization code."_s },
        { "error=access_denied&state=STATE&code=c", u"Google auth error: access_denied"_s },
        { "error=access_denied&error_description=The%20user%20said%20no&state=STATE", u"Google: The user said no"_s },
    };
    for (const Case &c : cases) {
        // Captures the loop variable by reference, so this callback is valid only within its
        // iteration; it is replaced again before the next attempt starts.
        callbackQuery = [&c](const QString &state) -> QByteArray {
            QByteArray query = c.query;
            return query.replace("STATE", QUrl::toPercentEncoding(state));
        };
        EXPECT_EQ(failure().userMessage(), c.text) << c.query.constData();
    }
    EXPECT_EQ(tokenRequests(), 0);
    EXPECT_EQ(auth.activeLoopback(), nullptr);

    // A redirect with no or another state is not this attempt's: it is answered "Not found." and
    // the attempt goes on to take the real one.
    QString realState;
    // Redirects with a code but no state, and keeps the real state so that the test can play the
    // genuine redirect itself later.
    callbackQuery = [&](const QString &state) -> QByteArray {
        realState = state;
        return QByteArray("code=forged");
    };
    // Not awaited yet: the attempt has to stay open while the test sends it redirects by hand.
    auto task = auth.authorizeIDToken(TaskContext(), clientID, clientSecret, 30);
    // Each of the four cases above left one visit, so the forged redirect is the fifth and the one
    // with the wrong state the sixth.
    ASSERT_TRUE(browser.waitForVisits(int(cases.size()) + 1));
    EXPECT_EQ(browser.visits().last().status, 404);
    // The port differs between attempts, so the address is taken from this attempt's own request.
    const QUrl waitingAt = QUrl(valueOf(authorizationRequests.last(), u"redirect_uri"_s));
    browser.load(QUrl(waitingAt.toString() + u"?code=forged&state=wrong"_s));
    ASSERT_TRUE(browser.waitForVisits(int(cases.size()) + 2));
    EXPECT_EQ(browser.visits().last().status, 404);
    EXPECT_NE(auth.activeLoopback(), nullptr);
    EXPECT_EQ(tokenRequests(), 0);
    // Built from encoded bytes so that the percent-encoded state is not altered on the way. The
    // code differs from the forged one, which lets the token form show which redirect was
    // accepted.
    browser.load(QUrl::fromEncoded(waitingAt.toEncoded() + "?code=real&state=" + QUrl::toPercentEncoding(realState)));
    EXPECT_EQ(runAsync(std::move(task)), u"eyJ.id.token"_s);
    ASSERT_EQ(tokenRequests(), 1);
    EXPECT_EQ(valueOf(tokenForm(0), u"code"_s), u"real"_s);
}

TEST_F(GoogleAccountAuthTest, theTokenAnswerWithoutAnIDTokenOrWithAnErrorIsReported)
{
    struct Case
    {
        Response answer;
        QString text;
    };
    // An "error" field counts even in a 200 answer, and a description is preferred over the code.
    // A body that is not JSON leaves only the status to report, as with the 502.
    const QList<Case> cases {
        { Response::json(R"({"access_token":"ya29.x"})"), u"Google: Google did not return an OpenID id_token."_s },
        { Response::json(R"({"error":"invalid_grant","error_description":"Bad Request"})", 400),
            u"Google: Bad Request"_s },
        { Response::json(R"({"error":"invalid_client"})", 200), u"Google auth error: invalid_client"_s },
        { Response(502, "<html>bad gateway</html>"), u"Google auth responded 502."_s },
    };
    for (const Case &c : cases) {
        token = c.answer;
        EXPECT_EQ(failure().userMessage(), c.text);
    }
}

TEST_F(GoogleAccountAuthTest, finishingTheWaitingReceiverEndsTheAttemptAsCancelled)
{
    // The browser opens the page but never follows it, so no redirect arrives and only finish()
    // can end the attempt.
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto task = auth.authorizeIDToken(TaskContext(), clientID, clientSecret, 30);
    // The receiver is looked up only after the browser was opened, when the attempt is waiting for
    // its redirect.
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    ASSERT_NE(auth.activeLoopback(), nullptr);
    // The receiver's own cancellation must reach the caller as a GoogleAuthError of kind
    // cancelled, not as a LoopbackError.
    auth.activeLoopback()->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    try {
        runAsync(std::move(task));
        ADD_FAILURE() << "the sign-in did not fail";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::cancelled);
    }
    EXPECT_EQ(auth.activeLoopback(), nullptr);
}

} // namespace
} // namespace VELMORA_UNITY_ID

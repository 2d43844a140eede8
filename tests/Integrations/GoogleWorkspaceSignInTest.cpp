/*
 * Runs a Google sign-in against a consent page and token endpoint served on loopback, and checks
 * what is asked and how an attempt ends. The fixture hands a GoogleAuth its endpoints, browser,
 * port picker and in-memory defaults; authorize() opens the consent page, waits for the redirect
 * on a loopback receiver and trades the code for tokens. Tests steer this through callbackQuery,
 * the browser script and the google.enabledServices list, then read back the recorded requests and
 * visits. Visits add up over a test, so expected counts include earlier attempts. The scope rules
 * are checked last, through static calls alone.
 */
#include "Integrations/GoogleAuth.h"
#include "Platform/PKCE.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/CapturedLog.h"
#include "support/ConsentPagePeer.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString clientID = u"1234-abc.apps.googleusercontent.com"_s;
const QString clientSecret = u"GOCSPX-not-a-real-secret"_s;
const QString scopeHost = u"https://www.googleapis.com/auth/"_s;

// Google's consent page and token endpoint played on loopback.
class GoogleWorkspaceSignInTest : public testing::Test, protected ConsentPagePeer
{
protected:
    GoogleWorkspaceSignInTest()
        : ConsentPagePeer("/o/oauth2/v2/auth", "/token")
    {
        // The code is sent percent-encoded, so "4%2F0Ab-code" must reach the token endpoint as
        // "4/0Ab-code". The state is echoed back encoded because a callback without the attempt's
        // own state is refused.
        callbackQuery = [](const QString &state) -> QByteArray {
            return "code=4%2F0Ab-code&scope=x&state=" + QUrl::toPercentEncoding(state);
        };
        // The scope value spans two raw strings; the blank that ends the first one separates the
        // two scopes. Without it they would fuse into one unknown scope and the expected grant
        // would be lost.
        token = Response::json(R"({"access_token":"ya29.a","refresh_token":"1//r","expires_in":3599,)"
                               R"("scope":"https://www.googleapis.com/auth/calendar.readonly )"
                               R"(https://www.googleapis.com/auth/drive.file"})");
    }

    // Called from the initializer of auth, so it may use just the ConsentPagePeer base and members
    // declared before auth. The result points at network and defaults, which must outlive any
    // GoogleAuth built from it.
    GoogleAuth::Options options()
    {
        GoogleAuth::Options options;
        options.endpoints.oauth = provider.url("");
        options.endpoints.accounts = provider.url("");
        options.session = &network;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = backend.url("").toString();
        options.portPicker = &RedirectBrowser::freePort;
        options.defaults = &defaults;
        return options;
    }
    GoogleAuthorizationGrant authorize(const QString &id = clientID)
    {
        return runAsync(auth.authorize(TaskContext(), id, clientSecret, 30));
    }
    // Returns the GoogleAuthError an attempt ends with; an exception of another type passes
    // through and fails the test. If nothing is thrown, the noCode() result merely satisfies the
    // return type, as ADD_FAILURE has already marked the test failed, even for a caller that
    // expects noCode.
    GoogleAuthError failure(const QString &id = clientID, const QString &secret = clientSecret)
    {
        try {
            runAsync(auth.authorize(TaskContext(), id, secret, 30));
        } catch (const GoogleAuthError &error) {
            return error;
        }
        ADD_FAILURE() << "the sign-in did not fail";
        return GoogleAuthError::noCode();
    }
    // Must stay above auth: members are initialized in declaration order, and options() takes the
    // address of this one.
    UserDefaults defaults = UserDefaults::inMemory();
    GoogleAuth auth { options() };
};

TEST_F(GoogleWorkspaceSignInTest, theConsentPageAsksForTheEnabledServicesWithPKCEAndTheCodeComesBackAsAGrant)
{
    // Four services collapse into two scopes: sheets and docs share drive.file, and drive adds
    // none of its own. The scopes follow a fixed order, so calendar.readonly comes first although
    // sheets is stored first.
    defaults.setStringList(u"google.enabledServices"_s, { u"sheets"_s, u"calendar"_s, u"docs"_s, u"drive"_s });
    CapturedLog log;
    // The client ID is padded with whitespace here and expected bare in both the consent query and
    // the token form.
    const GoogleAuthorizationGrant grant = authorize(u" \n"_s + clientID + u"\t"_s);

    ASSERT_EQ(consentRequests.size(), 1);
    const QUrlQuery asked = consentRequests.at(0);
    // A list comparison, so the order of the parameters is pinned as well as their names.
    EXPECT_EQ(names(asked),
        QStringList({ u"client_id"_s, u"redirect_uri"_s, u"response_type"_s, u"scope"_s, u"code_challenge"_s,
            u"code_challenge_method"_s, u"state"_s, u"access_type"_s, u"prompt"_s }));
    EXPECT_EQ(valueOf(asked, u"client_id"_s), clientID);
    EXPECT_EQ(valueOf(asked, u"scope"_s), scopeHost + u"calendar.readonly "_s + scopeHost + u"drive.file"_s);
    // Looks at the encoded URL, since the decoded query can't tell how the scope was written: the
    // separator has to be %20, not a plus sign, while colons and slashes stay as they are.
    EXPECT_TRUE(browser.opened().at(0).toEncoded().contains(
        "scope=https://www.googleapis.com/auth/calendar.readonly%20https://www.googleapis.com/auth/drive.file"))
        << browser.opened().at(0).toEncoded().constData();
    EXPECT_EQ(valueOf(asked, u"access_type"_s), u"offline"_s);
    EXPECT_EQ(valueOf(asked, u"prompt"_s), u"consent"_s);
    const QString redirect = valueOf(asked, u"redirect_uri"_s);
    EXPECT_TRUE(redirect.startsWith(u"http://127.0.0.1:"_s) && redirect.endsWith(u"/callback"_s))
        << qPrintable(redirect);

    const QList<QUrlQuery> forms = tokenForms();
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(valueOf(forms.at(0), u"client_id"_s), clientID);
    EXPECT_EQ(valueOf(forms.at(0), u"grant_type"_s), u"authorization_code"_s);
    EXPECT_EQ(valueOf(forms.at(0), u"code"_s), u"4/0Ab-code"_s);
    // OAuth requires the token request to repeat the redirect URI of the consent request, so the
    // port picked for the attempt has to be the same in both.
    EXPECT_EQ(valueOf(forms.at(0), u"redirect_uri"_s), redirect);
    const QString verifier = valueOf(forms.at(0), u"code_verifier"_s);
    const QString state = valueOf(asked, u"state"_s);
    // The verifier goes out with the token form alone, while the consent page sees its challenge.
    // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url, hence 43 characters; 86
    // lies within the 43 to 128 that PKCE allows for a verifier.
    EXPECT_EQ(verifier.size(), 86);
    EXPECT_EQ(valueOf(asked, u"code_challenge"_s).size(), 43);
    EXPECT_EQ(state.size(), 43);
    EXPECT_EQ(pkce::codeChallenge(verifier), valueOf(asked, u"code_challenge"_s));

    EXPECT_EQ(grant.tokens.accessToken, u"ya29.a"_s);
    EXPECT_EQ(grant.tokens.refreshToken, u"1//r"_s);
    // Slides is granted without having been enabled, because the result is derived from the scopes
    // Google returned and drive.file covers docs, sheets and slides together. Drive is not
    // reported as a service.
    EXPECT_EQ(grant.grantedServices, QSet<QString>({ u"calendar"_s, u"docs"_s, u"sheets"_s, u"slides"_s }));
    EXPECT_EQ(auth.activeLoopback(), nullptr);
    for (const QString &secret : { clientSecret, verifier, u"4/0Ab-code"_s, u"ya29.a"_s, u"1//r"_s, state })
        EXPECT_FALSE(log.text().contains(secret)) << qPrintable(log.text());
}

TEST_F(GoogleWorkspaceSignInTest, configurationAndChoiceProblemsAreReportedBeforeTheBrowserOpens)
{
    struct Case
    {
        QString id;
        QString secret;
        QStringList enabled;
        GoogleAuthError::Kind kind;
    };
    // IDs and secrets count as missing when only whitespace is left. A client ID also needs the
    // Google suffix with something in front of it, so a blank before the suffix isn't enough.
    // Drive alone selects nothing that can be requested, just like an empty list.
    const QList<Case> cases {
        { u" \n"_s, clientSecret, { u"calendar"_s }, GoogleAuthError::Kind::missingClientID },
        { u"1234.example.com"_s, clientSecret, { u"calendar"_s }, GoogleAuthError::Kind::badClientID },
        { u" .apps.googleusercontent.com"_s, clientSecret, { u"calendar"_s }, GoogleAuthError::Kind::badClientID },
        { clientID, u"\t"_s, { u"calendar"_s }, GoogleAuthError::Kind::missingClientSecret },
        { clientID, clientSecret, { u"drive"_s }, GoogleAuthError::Kind::noServicesSelected },
        { clientID, clientSecret, {}, GoogleAuthError::Kind::noServicesSelected },
    };
    for (const Case &c : cases) {
        defaults.setStringList(u"google.enabledServices"_s, c.enabled);
        EXPECT_EQ(failure(c.id, c.secret).kind(), c.kind) << qPrintable(c.id);
    }
    // Relies on the empty service list the last case left in defaults.
    EXPECT_EQ(failure(clientID, clientSecret).userMessage(),
        u"Select at least one Google Workspace service before connecting."_s);
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(GoogleWorkspaceSignInTest, theCallbackIsReadInOrderAndAForeignStateIsAnsweredNotFoundWhileTheWaitGoesOn)
{
    struct Case
    {
        QByteArray query; // "STATE" stands for the attempt's state
        GoogleAuthError::Kind kind;
        QString text;
    };
    // The error is read before the code, so the first case fails although it carries code=c. A
    // description replaces the bare error name in the message, and an empty code counts as none.
    const QList<Case> cases {
        { "error=access_denied&state=STATE&code=c", GoogleAuthError::Kind::server,
            u"Google auth error: access_denied"_s },
        { "error=access_denied&error_description=No%20thanks&state=STATE", GoogleAuthError::Kind::server,
            u"Google: No thanks"_s },
        { "state=STATE", GoogleAuthError::Kind::noCode, u"Google didn't return an authorization code."_s },
        { "state=STATE&code=", GoogleAuthError::Kind::noCode, u"Google didn't return an authorization code."_s },
    };
    for (const Case &c : cases) {
        answerWith(c.query);
        const GoogleAuthError error = failure();
        EXPECT_EQ(error.kind(), c.kind) << c.query.constData();
        EXPECT_EQ(error.userMessage(), c.text);
    }
    EXPECT_TRUE(tokenForms().isEmpty());

    // Written by the callback below, which holds it by reference, and needed later to build a
    // redirect that the receiver accepts. The forged answer carries no state at all.
    QString realState;
    callbackQuery = [&](const QString &state) -> QByteArray {
        realState = state;
        return QByteArray("code=forged");
    };
    // Kept as a task instead of being awaited, so that the test can send further requests while
    // the receiver is waiting.
    auto task = auth.authorize(TaskContext(), clientID, clientSecret, 30);
    // The four cases above made one visit each, so the forged callback is the fifth and the
    // "/other" request below the sixth.
    ASSERT_TRUE(browser.waitForVisits(int(cases.size()) + 1));
    EXPECT_EQ(browser.visits().last().status, 404);
    EXPECT_TRUE(browser.visits().last().body.contains("Not found.")) << browser.visits().last().body.constData();
    const QUrl waitingAt(valueOf(consentRequests.last(), u"redirect_uri"_s));
    // Only "/callback" is the receiver's.
    browser.load(QUrl(u"http://127.0.0.1:"_s + QString::number(waitingAt.port()) + u"/other?code=x&state="_s
        + QString::fromLatin1(QUrl::toPercentEncoding(realState))));
    ASSERT_TRUE(browser.waitForVisits(int(cases.size()) + 2));
    EXPECT_EQ(browser.visits().last().status, 404);
    EXPECT_NE(auth.activeLoopback(), nullptr);
    // The state is already percent-encoded, so the URL is joined in encoded form and parsed as
    // such. Two refused requests have gone before, and this one still completes the same attempt.
    browser.load(QUrl::fromEncoded(waitingAt.toEncoded() + "?code=real&state=" + QUrl::toPercentEncoding(realState)));
    EXPECT_EQ(runAsync(std::move(task)).tokens.accessToken, u"ya29.a"_s);
    ASSERT_EQ(tokenForms().size(), 1);
    EXPECT_EQ(valueOf(tokenForms().at(0), u"code"_s), u"real"_s);
}

TEST_F(GoogleWorkspaceSignInTest, aSecondAttemptFinishesTheFirstReceiverAndABrowserThatCannotOpenFailsAtOnce)
{
    // The script gives the browser nowhere to go: the opening is recorded but no callback follows,
    // which leaves each attempt waiting.
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto first = auth.authorize(TaskContext(), clientID, clientSecret, 30);
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 1; }));
    // Shared ownership keeps the first receiver readable after the second attempt has taken its
    // place in auth.
    const std::shared_ptr<LoopbackRedirectServer> firstReceiver = auth.activeLoopback();
    ASSERT_NE(firstReceiver, nullptr);
    auto second = auth.authorize(TaskContext(), clientID, clientSecret, 30);
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 2; }));
    EXPECT_TRUE(firstReceiver->isFinished());
    try {
        runAsync(std::move(first));
        ADD_FAILURE() << "the first sign-in went on";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::cancelled);
    }
    // Nothing listens at the first attempt's port any more.
    EXPECT_TRUE(RedirectBrowser::exchange(firstReceiver->port(), "GET /callback HTTP/1.1\r\n\r\n").isEmpty());
    ASSERT_NE(auth.activeLoopback(), nullptr);
    // Ends the second attempt by hand, as no callback will come. The receiver's cancelled error
    // reaches the caller as a GoogleAuthError.
    auth.activeLoopback()->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    EXPECT_THROW(runAsync(std::move(second)), GoogleAuthError);

    GoogleAuth::Options withoutBrowser = options();
    withoutBrowser.receiver.opener
        = [](const QUrl &) { throw LoopbackRedirectServer::LoopbackError::browserUnavailable(); };
    GoogleAuth headless(withoutBrowser);
    try {
        // The wait would last an hour; the attempt ends at once instead.
        runAsync(headless.authorize(TaskContext(), clientID, clientSecret, 3600));
        ADD_FAILURE() << "the sign-in did not fail";
    } catch (const LoopbackRedirectServer::LoopbackError &error) {
        EXPECT_EQ(error.kind(), LoopbackRedirectServer::LoopbackError::Kind::browserUnavailable);
    }
    EXPECT_EQ(headless.activeLoopback(), nullptr);
}

TEST(GoogleWorkspaceScopes, theScopeStringAndTheGrantedServicesFollowTheRequestableServices)
{
    // With nothing stored, the scopes of calendar, the drive.file services and forms are
    // requested. That differs from a stored empty list, which selects no service.
    UserDefaults defaults = UserDefaults::inMemory();
    EXPECT_EQ(GoogleAuth::scope(defaults),
        scopeHost + u"calendar.readonly "_s + scopeHost + u"drive.file "_s + scopeHost + u"forms.body.readonly "_s
            + scopeHost + u"forms.responses.readonly"_s);
    defaults.setStringList(u"google.enabledServices"_s, { u"slides"_s, u"docs"_s, u"sheets"_s });
    EXPECT_EQ(GoogleAuth::scope(defaults), scopeHost + u"drive.file"_s);
    defaults.setStringList(u"google.enabledServices"_s, { u"drive"_s });
    EXPECT_EQ(GoogleAuth::scope(defaults), QString());

    struct Case
    {
        std::optional<QString> granted;
        QSet<QString> services;
    };
    // Forms needs both of its scopes, in either order; one alone grants nothing. Scopes are split
    // at any of the whitespace used here and compared whole, so "calendar" doesn't stand in for
    // "calendar.readonly", and unknown ones such as openid are skipped.
    const QList<Case> cases {
        { std::nullopt, {} },
        { u""_s, {} },
        { scopeHost + u"forms.body.readonly"_s, {} },
        { u" \n"_s + scopeHost + u"forms.responses.readonly\t"_s + scopeHost + u"forms.body.readonly "_s,
            { u"forms"_s } },
        { scopeHost + u"drive.file "_s + scopeHost + u"calendar"_s, { u"docs"_s, u"sheets"_s, u"slides"_s } },
        { u"openid "_s + scopeHost + u"calendar.readonly"_s, { u"calendar"_s } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(GoogleAuth::servicesGranted(c.granted), c.services) << qPrintable(c.granted.value_or(u"none"_s));
}

} // namespace
} // namespace VELMORA_UNITY_ID

#include "Integrations/AppleAccountAuth.h"
#include "Integrations/AppleWebAuth.h"
#include "Integrations/KestromAuthError.h"
#include "support/AccountServicePeer.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Turns a thrown Error into its user text, so a failure can be compared like a value. A call that
// does not throw yields a marker text that no case expects, and any exception that is not an Error
// passes through to the test runner.
QString failureText(const std::function<void()> &attempt)
{
    try {
        attempt();
    } catch (const Error &error) {
        return error.userMessage();
    }
    return u"(no failure)"_s;
}

class AppleWebAuthTest : public testing::Test
{
protected:
    AppleWebAuthTest()
    {
        // The script answers an opened URL with the URL to load. Returning it unchanged makes the
        // browser follow the start page by itself; tests that return nullopt hold the visit back
        // and load URLs by hand.
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    }

    AppleWebAuth::Options options()
    {
        AppleWebAuth::Options options;
        // The trailing slash is deliberate input: the tests expect the path /auth/apple/start, so
        // a base joined without dropping it would show up as a double slash.
        options.backendBaseURL = peer.baseURL() + u"/"_s;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.portPicker = &RedirectBrowser::freePort;
        return options;
    }

    AccountServicePeer peer;
    RedirectBrowser browser;
    // Must stay the last member. Its initializer calls options(), which reads peer and browser, so
    // both have to be constructed first; it is also destroyed before them.
    AppleWebAuth auth { options() };
};

TEST_F(AppleWebAuthTest, theBackendsStartPageSendsTheBrowserBackWithAHandoffCode)
{
    EXPECT_EQ(runAsync(auth.authorizeHandoffCode(TaskContext(), 30)), u"handoff-1"_s);

    ASSERT_EQ(browser.opened().size(), 1);
    const QUrl start = browser.opened().at(0);
    EXPECT_EQ(start.path(), u"/auth/apple/start"_s);
    // The start URL carries a single item, and the state travels inside that item's value. That is
    // why the value is parsed as a URL of its own below before its state is read.
    const QList<std::pair<QString, QString>> items = QUrlQuery(start).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0).first, u"app_redirect"_s);
    const QUrl redirect(items.at(0).second);
    EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
    EXPECT_EQ(redirect.path(), u"/callback"_s);
    EXPECT_EQ(QUrlQuery(redirect).queryItemValue(u"state"_s).size(), 43);

    // A visit is recorded separately from the task's result, so wait for it here; at(0) below
    // needs the list to be non-empty.
    ASSERT_TRUE(browser.waitForVisits(1));
    const RedirectBrowser::Visit &visit = browser.visits().at(0);
    EXPECT_EQ(visit.status, 200) << visit.body.constData() << qPrintable(QUrl::toStringList(visit.urls).join(u' '));
    EXPECT_EQ(visit.urls.last().path(), u"/connect/done"_s);
    EXPECT_EQ(visit.urls.last().query(), u"flow=signin"_s);
    EXPECT_EQ(auth.activeLoopback(), nullptr);
}

TEST_F(AppleWebAuthTest, aRedirectWithoutTheAttemptsStateIsIgnoredAndTheWaitGoesOn)
{
    // Opening is recorded but nothing is loaded, which leaves the order of the callbacks to the
    // test.
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto task = auth.authorizeHandoffCode(TaskContext(), 30);
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    // The port is chosen for the attempt, so it has to be read back from the opened URL. Full
    // decoding turns the escaped ? and = into real ones, so the value parses as a URL with its own
    // query.
    const QUrl redirect(QUrlQuery(browser.opened().at(0)).queryItemValue(u"app_redirect"_s, QUrl::FullyDecoded));
    const QByteArray callback = "http://127.0.0.1:" + QByteArray::number(redirect.port()) + "/callback";

    // One callback lacks the state and the other has a wrong one. Both carry a handoff code, so
    // accepting either would end the task with "forged".
    browser.load(QUrl::fromEncoded(callback + "?handoff=forged"));
    browser.load(QUrl::fromEncoded(callback + "?state=wrong&handoff=forged"));
    ASSERT_TRUE(browser.waitForVisits(2));
    EXPECT_EQ(browser.visits().at(0).status, 404);
    EXPECT_EQ(browser.visits().at(1).status, 404);
    // The receiver is still listening, so a stray request cannot end the attempt for the genuine
    // redirect that follows.
    EXPECT_NE(auth.activeLoopback(), nullptr);

    browser.load(browser.opened().at(0)); // the real start page's redirect
    EXPECT_EQ(runAsync(std::move(task)), u"handoff-1"_s);
}

TEST_F(AppleWebAuthTest, finishingTheWaitingReceiverEndsTheAttemptAsAnAppleCancellation)
{
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto task = auth.authorizeHandoffCode(TaskContext(), 30);
    // The receiver does not have to exist as soon as the call returns, and the next line goes
    // through its pointer.
    ASSERT_TRUE(waitUntil([&] { return auth.activeLoopback() != nullptr; }));
    // The receiver's own cancellation must come out of the task as an AppleAccountAuthError of
    // kind cancelled; another exception type would escape the catch below and fail the test.
    auth.activeLoopback()->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    try {
        runAsync(std::move(task));
        ADD_FAILURE() << "the sign-in did not fail";
    } catch (const AppleAccountAuthError &error) {
        EXPECT_EQ(error.kind(), AppleAccountAuthError::Kind::cancelled);
    }
    EXPECT_EQ(auth.activeLoopback(), nullptr);
}

TEST(AppleWebAuthStartURL, theStartURLIsTheBaseWithOneSlashDroppedAndOnlyTheLoopbackRedirect)
{
    struct Case
    {
        QString base;
        QString expected; // the URL up to its query, or the failure's text
    };
    const QString https = u"Sign-in requires an https backend URL."_s;
    const QList<Case> cases {
        { u"https://kestrom.example/"_s, u"https://kestrom.example/auth/apple/start"_s },
        { u" https://kestrom.example/api//\n"_s, u"https://kestrom.example/api//auth/apple/start"_s },
        { u"https://kestrom.example?keep=no"_s, u"https://kestrom.example"_s }, // the query is replaced
        { u"HTTPS://kestrom.example"_s, u"https://kestrom.example/auth/apple/start"_s },
        { u"http://localhost:8080"_s, u"http://localhost:8080/auth/apple/start"_s },
        { u"http://127.0.0.1"_s, u"http://127.0.0.1/auth/apple/start"_s },
        { u"http://192.168.1.2"_s, https },
        { u"ftp://kestrom.example"_s, https },
        { u"kestrom.example"_s, https },
        { u"  \n"_s, u"This build isn't connected to a backend yet — sign-in is unavailable."_s },
        { u"https://kes trom.example"_s, u"The backend URL is invalid — sign-in is unavailable in this build."_s },
    };
    for (const Case &c : cases) {
        QString got;
        try {
            const QUrl url = AppleWebAuth::startURL(c.base, 50123, u"st-1"_s);
            // The redirect's ? and = are escaped as %3F and %3D, which keeps the state part of
            // app_redirect instead of a second item of the start URL. Cases that throw never reach
            // this check.
            EXPECT_EQ(url.query(QUrl::FullyEncoded), u"app_redirect=http://127.0.0.1:50123/callback%3Fstate%3Dst-1"_s)
                << qPrintable(c.base);
            got = url.toString(QUrl::RemoveQuery);
        } catch (const Error &error) {
            got = error.userMessage();
        }
        EXPECT_EQ(got, c.expected) << qPrintable(c.base);
    }
}

TEST(AppleWebAuthHandoff, theRedirectsFirstErrorOrHandoffDecides)
{
    struct Case
    {
        QByteArray query;
        QString expected; // the code, or the failure's text
    };
    // An error outranks a handoff, but only if its item has a value, even an empty one: "error="
    // fails with empty parentheses, while a bare "error" is passed over. Only the first error item
    // is looked at, so "error&error=late" still yields h-1. A description that is present replaces
    // the standard text even when empty. In a code, %2F and %20 are decoded and + stays a plus; in
    // a description, a newline followed by an escape character leaves one space.
    const QList<Case> cases {
        { "state=s&handoff=h-1", u"h-1"_s },
        { "handoff=a%2Fb%20c+d", u"a/b c+d"_s },
        { "handoff=", u"Apple didn't return a sign-in code. Please try again."_s },
        { "state=s", u"Apple didn't return a sign-in code. Please try again."_s },
        { "", u"Apple didn't return a sign-in code. Please try again."_s },
        { "error=access_denied&handoff=h-1", u"Apple sign-in failed (access_denied)."_s },
        { "error=x&error_description=Try%20again%20later", u"Try again later"_s },
        { "error=x&error_description=", u""_s },
        { "error=&handoff=h-1", u"Apple sign-in failed ()."_s },
        { "error&handoff=h-1", u"h-1"_s },
        { "error&error=late&handoff=h-1", u"h-1"_s },
        { "error=x&error_description=Line%0A%1B[31mred", u"Line [31mred"_s },
    };
    for (const Case &c : cases) {
        // An empty query is built without the question mark, so that case covers a callback with
        // no query at all.
        const QUrl callback
            = QUrl::fromEncoded("http://127.0.0.1:50000/callback" + (c.query.isEmpty() ? QByteArray() : "?" + c.query));
        QString got;
        try {
            got = AppleWebAuth::handoffCode(callback);
        } catch (const AppleWebAuthError &error) {
            got = error.userMessage();
        }
        EXPECT_EQ(got, c.expected) << c.query.constData();
    }
    // Equality tells a missing description from an empty one, in line with the different texts
    // they produce in the table.
    EXPECT_EQ(AppleWebAuthError::server(u"a"_s, std::nullopt), AppleWebAuthError::server(u"a"_s, std::nullopt));
    EXPECT_FALSE(AppleWebAuthError::server(u"a"_s, u""_s) == AppleWebAuthError::server(u"a"_s, std::nullopt));
}

// The native sheet as a script: records the request, completes when told.
class ScriptedAppleAuthorizer final : public AppleAuthorizationController
{
public:
    void performRequests(const AppleIDRequest &request, AppleAccountAuth &delegate) override
    {
        // Nothing is completed here, so the sign-in stays suspended until the test reports an
        // outcome to the AppleAccountAuth object.
        requests.append(request);
        this->delegate = &delegate;
    }
    QList<AppleIDRequest> requests;
    // Borrowed, not owned: the object that made the latest request, null before the first one.
    AppleAccountAuth *delegate = nullptr;
};

TEST(AppleAccountAuth, noncesAreThirtyTwoCharactersOfTheAlphabetWithoutW)
{
    // 10 digits, 25 capitals, 26 small letters and 3 signs make 64 characters.
    const QString alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._"_s;
    const QString first = AppleAccountAuth::randomNonce(32);
    const QString second = AppleAccountAuth::randomNonce(32);
    EXPECT_NE(first, second);
    // 200 nonces of 32 characters are 6400 draws, about 100 for each of the 64 characters. With an
    // even choice, missing one is practically impossible, so the size check below is not flaky.
    QSet<QChar> seen;
    for (int i = 0; i < 200; ++i)
        for (const QChar c : AppleAccountAuth::randomNonce(32)) {
            ASSERT_TRUE(alphabet.contains(c)) << c.toLatin1();
            seen.insert(c);
        }
    EXPECT_EQ(seen.size(), 64);
    EXPECT_EQ(first.size(), 32);
    EXPECT_TRUE(AppleAccountAuth::randomNonce(0).isEmpty());
    // The well-known SHA-256 test value for "abc", which also fixes the output as lowercase hex.
    EXPECT_EQ(
        AppleAccountAuth::sha256(u"abc"_s), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST(AppleAccountAuth, eachSignInIsResumedOnceByItsCompletion)
{
    auto authorizer = std::make_shared<ScriptedAppleAuthorizer>();
    AppleAccountAuth auth(authorizer);

    // The completion is queued on the event loop instead of called directly, so it arrives while
    // runAsync is waiting on the task, as an answer from the user would.
    auto signIn = [&](const std::function<void()> &complete) {
        auto task = auth.signIn(TaskContext());
        QTimer::singleShot(0, complete);
        return runAsync(std::move(task));
    };
    const AppleSignInResult result = signIn([&] {
        // A second sign-in while one waits is refused and leaves the first alone.
        EXPECT_EQ(failureText([&] { runAsync(auth.signIn(TaskContext())); }),
            u"Sign in with Apple isn't available on this computer."_s);
        auth.didCompleteWithAuthorization({ true, QByteArray("eyJ.apple"), u"p@example.com"_s, u"Pat"_s });
    });
    EXPECT_EQ(result.idToken, u"eyJ.apple"_s);
    // The result holds the raw nonce while the request held only its SHA-256. The two must belong
    // to the same sign-in, or the token could not be matched to the nonce later.
    EXPECT_EQ(result.nonce, auth.rawNonce());
    EXPECT_EQ(result.email, u"p@example.com"_s);
    // Still one request: the refused second sign-in never reached the authorizer.
    ASSERT_EQ(authorizer->requests.size(), 1);
    EXPECT_EQ(authorizer->requests.at(0).scopes, QStringList({ u"fullName"_s, u"email"_s }));
    EXPECT_EQ(authorizer->requests.at(0).nonce, AppleAccountAuth::sha256(result.nonce));
    EXPECT_FALSE(auth.isWaiting());
    auth.didCompleteWithError(AppleAuthorizationError(u"x"_s, 1, u"late"_s)); // nobody waits: ignored

    struct Case
    {
        std::function<void()> complete;
        QString text;
    };
    // A false flag, a missing token, bytes that are not UTF-8 and an empty token all end in the
    // same message. For errors in the authorization domain, code 1001 becomes the cancellation
    // text, while 1000 passes its own message through.
    const QList<Case> cases {
        { [&] {
             auth.didCompleteWithAuthorization({ false, QByteArray("eyJ"), {}, {} });
         },
            u"Apple didn't return an identity token."_s },
        { [&] {
             auth.didCompleteWithAuthorization({ true, std::nullopt, {}, {} });
         },
            u"Apple didn't return an identity token."_s },
        { [&] {
             auth.didCompleteWithAuthorization({ true, QByteArray("\xff\xfe"), {}, {} });
         },
            u"Apple didn't return an identity token."_s },
        { [&] {
             auth.didCompleteWithAuthorization({ true, QByteArray(""), {}, {} });
         },
            u"Apple didn't return an identity token."_s },
        { [&] {
             auth.didCompleteWithError({ AppleAuthorizationError::authorizationDomain, 1001, u"x"_s });
         },
            u"Sign in with Apple was cancelled."_s },
        { [&] {
             auth.didCompleteWithError({ AppleAuthorizationError::authorizationDomain, 1000, u"Unknown."_s });
         },
            u"Unknown."_s },
    };
    // The cases share one auth object. A completion that left its sign-in waiting would make the
    // next case fail with the "isn't available" text.
    for (const Case &c : cases)
        EXPECT_EQ(failureText([&] { signIn(c.complete); }), c.text);
    // Index 1 is the table's first case, since the refused sign-in recorded no request. Its hash
    // differs because the nonce is drawn anew for each sign-in.
    EXPECT_NE(authorizer->requests.at(1).nonce, authorizer->requests.at(0).nonce);

    // Without a native authorizer (this platform's shared instance) there is no sheet.
    EXPECT_EQ(failureText([&] { runAsync(AppleAccountAuth::shared().signIn(TaskContext())); }),
        u"Sign in with Apple isn't available on this computer."_s);
}

} // namespace
} // namespace VELMORA_UNITY_ID

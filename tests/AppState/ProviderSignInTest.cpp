/*
 * Runs the store's Apple and Google sign-in against a loopback account service, with a scripted
 * browser and a scripted Apple sheet standing in for the real ones. The fixture owns the auth
 * objects and lends them to the store by address, so a test can look at an open redirect receiver
 * while the store is waiting on it. Sessions the store hands over are recorded in `applied`
 * instead of being stored, and the error text and working flag are read from the store's state. A
 * test that needs another sleeper or the native sheet must call `rebuild` before its first
 * attempt. An attempt left waiting has to be brought to its end before the test returns.
 */
#include "AppState/ProviderSignIn/ProviderSignIn.h"
#include "AppState/AccountScope/AccountScope.h"
#include "Integrations/AppleAccountAuth.h"
#include "Integrations/AppleWebAuth.h"
#include "Integrations/GoogleAccountAuth.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/KestromAuthError.h"
#include "Platform/Async/Clock.h"
#include "support/AccountServicePeer.h"
#include "support/CapturedLog.h"
#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include "AppStateTestFixture.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrlQuery>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The native Apple sheet as a script: each request is answered with an identity token.
class ScriptedAppleSheet final : public AppleAuthorizationController
{
public:
    // Keeps the request and answers from the event loop, after this call has returned, so the
    // caller is already waiting when the answer arrives. Without an `answer` the request is
    // recorded and stays open. The delegate is held as a bare pointer and must live until the
    // timer fires; the fixture's `appleNative` does.
    void performRequests(const AppleIDRequest &request, AppleAccountAuth &delegate) override
    {
        requests.append(request);
        AppleAccountAuth *waiting = &delegate;
        if (answer)
            QTimer::singleShot(0, [this, waiting] { answer(*waiting); });
    }
    QList<AppleIDRequest> requests;
    std::function<void(AppleAccountAuth &)> answer;
};

// The store over a loopback account service, with the browser played by a client: the Apple
// button's browser route and Google's flow end at the service's session.
class ProviderSignInTest : public StoreFixture
{
protected:
    ProviderSignInTest()
    {
        // Returning the opened address lets the browser client follow it, so a flow completes by
        // itself. A script that returns nullopt leaves the tab open and the attempt waiting.
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
        rebuild();
    }

    // Builds a new store over the same auth objects, service and browser. A `sleeper` puts the
    // store's waits under a test's control, and `native` decides between the Apple sheet and the
    // browser route regardless of the platform.
    void rebuild(Sleeper *sleeper = nullptr, bool native = false)
    {
        AppStateDependencies dependencies;
        dependencies.appleWebAuth = &appleWeb;
        dependencies.googleAccountAuth = &google;
        dependencies.appleAccountAuth = &appleNative;
        dependencies.nativeAppleSignInOverride = native;
        dependencies.accountServiceURL = peer.baseURL();
        dependencies.accountServiceNetwork = &network;
        dependencies.storeSleeper = sleeper;
        rebuildStore(std::move(dependencies));
        // Installed after each rebuild, because the handlers belong to the store that was just
        // replaced. Returning true accepts the session; nothing is written, so `applied` is the
        // only trace of it.
        state->accountScope().installSessionHandlers(
            { .applySession = [this](const KestromSession &session, bool persisted) {
                applied.append({ session, persisted });
                return true;
            } });
    }
    // Sends the page to the fixture's browser client and makes activation do nothing, so no real
    // browser opens and no window comes forward.
    LoopbackRedirectServer::Options receiver()
    {
        LoopbackRedirectServer::Options options;
        options.opener = browser.opener();
        options.activate = [] {};
        return options;
    }
    appstate::ProviderSignIn &area() { return state->providerSignIn(); }
    bool authWorking() const { return state->contextState().authWorking.value(); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    // For attempts that must end before the account service is asked: reaching the login fails the
    // test, even if the session it returns would go unnoticed.
    static appstate::ProviderSignIn::SessionLogin unusedLogin()
    {
        return [](TaskContext, QString) -> QCoro::Task<KestromSession> {
            ADD_FAILURE() << "login was called";
            co_return KestromSession {};
        };
    }

    // Declaration order matters here: `appleWeb` and `google` read `peer`, `network` and `browser`
    // while they are initialised, so those three have to be constructed first.
    AccountServicePeer peer;
    QNetworkAccessManager network;
    RedirectBrowser browser;
    AppleWebAuth appleWeb { AppleWebAuth::Options {
        .backendBaseURL = peer.baseURL(), .receiver = receiver(), .portPicker = &RedirectBrowser::freePort } };
    GoogleAccountAuth google { GoogleAccountAuth::Options {
        .session = &network, .receiver = receiver(), .portPicker = &RedirectBrowser::freePort } };
    // Shared with `appleNative`, so a test can change `answer` between attempts and read the
    // requests that arrived.
    std::shared_ptr<ScriptedAppleSheet> sheet = std::make_shared<ScriptedAppleSheet>();
    AppleAccountAuth appleNative { sheet };
    // Each session in the order it was handed over, with the flag telling whether it had already
    // been persisted.
    QList<std::pair<KestromSession, bool>> applied;
};

TEST_F(ProviderSignInTest, theAppleButtonTakesTheBrowserAndHandsTheServicesSessionToTheStore)
{
    CapturedLog log;
    // No native override is set, so the Apple button takes the browser route: the browser returns
    // with a handoff code, and the service exchanges that code for the session.
    runAsync(area().signInWithApple(TaskContext()));

    ASSERT_EQ(applied.size(), 1);
    EXPECT_FALSE(applied.at(0).second); // not yet persisted: applySession stores it
    EXPECT_EQ(applied.at(0).first.accessToken, peer.issuedAccessTokens().value(0));
    EXPECT_EQ(applied.at(0).first.userID, u"user-1"_s);
    ASSERT_EQ(peer.requestCount("/auth/apple/handoff"), 1);
    EXPECT_EQ(
        AccountServicePeer::stringBody(peer.requests("/auth/apple/handoff").at(0))->value(u"code"_s), u"handoff-1"_s);
    EXPECT_EQ(peer.requestCount("/auth/apple/native"), 0);
    EXPECT_TRUE(sheet->requests.isEmpty()); // no native sheet on this platform
    EXPECT_FALSE(authWorking());
    EXPECT_FALSE(lastError());
    EXPECT_EQ(appleWeb.activeLoopback(), nullptr);
    // The log was captured from before the press, so this covers the whole attempt. The one-time
    // code and both tokens would each let a reader of the log act as the user.
    for (const QString &secret : { u"handoff-1"_s, applied.at(0).first.accessToken, applied.at(0).first.refreshToken })
        EXPECT_FALSE(log.text().contains(secret)) << qPrintable(log.text());
}

TEST_F(ProviderSignInTest, pressingAgainWhileTheBrowserIsOpenCancelsTheWaitingAttemptQuietlyAndStartsAFreshOne)
{
    // The first tab is left open; the second goes through.
    browser.setScript([this](const QUrl &opened) -> std::optional<QUrl> {
        // The opening is already counted when the script runs: the size is 1 for the first tab,
        // which stays open, and 2 for the second, which goes through.
        if (browser.opened().size() == 1)
            return std::nullopt;
        return opened;
    });
    // The task runs up to its first wait without being awaited, so the attempt is under way while
    // the test goes on.
    auto first = area().signInWithAppleWeb(TaskContext());
    ASSERT_TRUE(waitUntil([&] { return appleWeb.activeLoopback() != nullptr; }));
    EXPECT_TRUE(authWorking());
    // Read now, because the second press replaces the active receiver and the first port could no
    // longer be looked up.
    const quint16 firstPort = appleWeb.activeLoopback()->port();

    runAsync(area().signInWithAppleWeb(TaskContext()));
    runAsync(std::move(first));

    ASSERT_EQ(browser.opened().size(), 2);
    EXPECT_NE(browser.opened().at(0), browser.opened().at(1)); // a new port and state
    // An empty reply means nothing answers on the first port any more, so a late return from the
    // abandoned tab cannot reach an attempt.
    EXPECT_TRUE(RedirectBrowser::exchange(firstPort, "GET /callback HTTP/1.1\r\n\r\n").isEmpty());
    EXPECT_EQ(applied.size(), 1);
    EXPECT_FALSE(lastError());
    EXPECT_FALSE(authWorking());

    // The same for Google: the first wait ends without a message.
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    // The first Google press waits on a real receiver; the second gets a ready token and logs in
    // at the service. The first must end before its login, which `unusedLogin` would report.
    auto waiting = area().signInWithGoogleAccount(
        TaskContext(),
        [this](TaskContext context) {
            return google.authorizeIDToken(context, u"1-a.apps.googleusercontent.com"_s, u"s"_s, 30);
        },
        unusedLogin());
    ASSERT_TRUE(waitUntil([&] { return google.activeLoopback() != nullptr; }));
    runAsync(area().signInWithGoogleAccount(
        TaskContext(), [](TaskContext) -> QCoro::Task<QString> { co_return u"eyJ.google"_s; },
        [this](TaskContext context, QString idToken) {
            return KestromAuth::loginGoogleNative(context, idToken, { peer.baseURL(), &network });
        }));
    runAsync(std::move(waiting));
    // Four presses gave two sessions, one from Apple and one from Google.
    EXPECT_EQ(applied.size(), 2);
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/google/native").at(0))->value(u"id_token"_s),
        u"eyJ.google"_s);
    EXPECT_FALSE(lastError());
    EXPECT_EQ(google.activeLoopback(), nullptr);
}

TEST_F(ProviderSignInTest, anotherSignInStillRunningIsWaitedForAndNotCancelled)
{
    ManualClock clock;
    // The store now sleeps on the manual clock, so its wait for the other sign-in passes only as
    // the test moves time.
    rebuild(&clock);
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto apple = area().signInWithAppleWeb(TaskContext());
    ASSERT_TRUE(waitUntil([&] { return appleWeb.activeLoopback() != nullptr; }));

    bool googleDone = false;
    // Named: the coroutine lambda's captures must outlive the task.
    auto pressGoogle = [&]() -> QCoro::Task<void> {
        // Gives up while Apple's attempt is still open, so neither an authorization nor the login
        // is reached.
        co_await area().signInWithGoogleAccount(TaskContext(), {}, unusedLogin());
        googleDone = true;
    };
    auto googleTask = pressGoogle();
    // 49 steps of 100 ms make 4.9 s, still inside the wait. The next step reaches 5.0 s and ends
    // it, which pins the limit from both sides.
    for (int poll = 0; poll < 49; ++poll)
        clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(googleDone);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitUntil([&] { return googleDone; }));
    EXPECT_EQ(lastError(), u"Sign-in is still finishing — check your browser window."_s);
    ASSERT_NE(appleWeb.activeLoopback(), nullptr); // the Apple attempt goes on
    EXPECT_FALSE(appleWeb.activeLoopback()->isFinished());
    // The flag still belongs to the Apple attempt; the Google press that gave up must not clear
    // it.
    EXPECT_TRUE(authWorking());
    EXPECT_TRUE(browser.opened().size() == 1); // Google opened nothing

    // Ends the Apple attempt by hand, since its browser never returns. Both tasks are then run out
    // while the clock and the captured locals still exist.
    appleWeb.activeLoopback()->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    runAsync(std::move(apple));
    runAsync(std::move(googleTask));
    EXPECT_FALSE(authWorking());
}

TEST_F(ProviderSignInTest, failuresShowTheirTextAndCancellationsShowNothing)
{
    using LoopbackError = LoopbackRedirectServer::LoopbackError;
    // `fail` throws from inside the authorization step, `google` picks the route, and `shown` is
    // the message expected; nullopt stands for silence.
    struct Case
    {
        std::function<void()> fail;
        bool google;
        std::optional<QString> shown;
    };
    const QList<Case> cases {
        { [] { throw AppleAccountAuthError::cancelled(); }, false, std::nullopt },
        { [] { throw GoogleAuthError::cancelled(); }, true, std::nullopt },
        { [] { throw CancellationError(); }, true, std::nullopt },
        { [] { throw LoopbackError::timeout(); }, false, u"Sign-in timed out. Please try again."_s },
        { [] { throw LoopbackError::portBusy(); }, true, u"Local sign-in port is busy — try connecting again."_s },
        { [] { throw AppleWebAuthError::missingHandoff(); }, false,
            u"Apple didn't return a sign-in code. Please try again."_s },
        { [] { throw GoogleAuthError::noCode(); }, true, u"Google didn't return an authorization code."_s },
        { [] { throw KestromAuthError::noBackend(); }, false,
            u"This build isn't connected to a backend yet — sign-in is unavailable."_s },
        // A Google cancellation is no Apple one: shown on the Apple route.
        { [] { throw GoogleAuthError::cancelled(); }, false, u"Google sign-in was cancelled."_s },
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a message from the case before cannot be taken for this one's.
        seam::setLastError(*state, std::nullopt);
        // The `co_return` is never reached, but it makes the lambda a coroutine: the exception is
        // kept in the task and surfaces where the store awaits it, not at the call. The named
        // lambda outlives the task, as its captured `fail` requires.
        auto authorize = [fail = c.fail](TaskContext) -> QCoro::Task<QString> {
            fail();
            co_return QString();
        };
        if (c.google)
            runAsync(area().signInWithGoogleAccount(TaskContext(), authorize, unusedLogin()));
        else
            runAsync(area().signInWithAppleWeb(TaskContext(), authorize, unusedLogin()));
        EXPECT_EQ(lastError(), c.shown);
        EXPECT_FALSE(authWorking());
    }

    // The account service refuses the code.
    peer.enqueue(
        "/auth/apple/handoff", AccountServicePeer::refusal(400, u"This sign-in link has expired. Try again."_s));
    // The default authorization and login run here, so the refusal comes from the exchange of a
    // real handoff code. The text shown is the service's own.
    runAsync(area().signInWithAppleWeb(TaskContext()));
    EXPECT_EQ(lastError(), u"This sign-in link has expired. Try again."_s);
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_FALSE(authWorking());

    // The build's Google client is checked before any browser opens.
    const qsizetype opened = browser.opened().size();
    // A client ID of a single space counts as missing. The unchanged number of opened pages shows
    // that the check comes before the browser.
    runAsync(area().signInWithGoogleAccount(
        TaskContext(), [this](TaskContext context) { return google.authorizeIDToken(context, u" "_s, u""_s, 30); }));
    EXPECT_EQ(lastError(), u"Add GOOGLE_CLIENT_ID for the Google Desktop OAuth client and rebuild Brindove."_s);
    EXPECT_EQ(browser.opened().size(), opened);
}

TEST_F(ProviderSignInTest, theNativeSheetSendsItsTokenAndTheRawNonceToTheService)
{
    rebuild(nullptr, true);
    sheet->answer = [](AppleAccountAuth &auth) {
        auth.didCompleteWithAuthorization({ true, QByteArray("eyJ.native"), u"p@example.com"_s, u"Pat"_s });
    };
    auto first = area().signInWithApple(TaskContext());
    // The sheet answers from the event loop, so the first press is still waiting here. Unlike on
    // the browser route, the second press neither cancels it nor starts another: one request is
    // recorded below.
    runAsync(area().signInWithApple(TaskContext())); // a second press while the sheet is up does nothing
    runAsync(std::move(first));

    ASSERT_EQ(sheet->requests.size(), 1);
    ASSERT_EQ(peer.requestCount("/auth/apple/native"), 1);
    const auto body = AccountServicePeer::stringBody(peer.requests("/auth/apple/native").at(0));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->value(u"id_token"_s), u"eyJ.native"_s);
    // The service gets the raw nonce, while the request to Apple carried its SHA-256. With both,
    // the service can hash the raw value and compare it with the one in the identity token.
    EXPECT_EQ(body->value(u"nonce"_s), appleNative.rawNonce());
    EXPECT_EQ(AppleAccountAuth::sha256(body->value(u"nonce"_s)), sheet->requests.at(0).nonce);
    // The sheet returned an address along with the token, but it is not passed on to the service.
    EXPECT_FALSE(body->contains(u"email"_s));
    EXPECT_EQ(applied.size(), 1);
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_FALSE(authWorking());

    // Code 1001 in Apple's authorization domain is the user closing the sheet, so it stays silent
    // like the other cancellations.
    sheet->answer = [](AppleAccountAuth &auth) {
        auth.didCompleteWithError(
            { AppleAuthorizationError::authorizationDomain, 1001, u"The operation was canceled."_s });
    };
    runAsync(area().signInWithApple(TaskContext()));
    EXPECT_FALSE(lastError());
    // An authorization that completes without a token is a failure and not a cancellation, so it
    // does show a message. No session is added: the count stays at the one from the first press.
    sheet->answer = [](AppleAccountAuth &auth) { auth.didCompleteWithAuthorization({ false, {}, {}, {} }); };
    runAsync(area().signInWithApple(TaskContext()));
    EXPECT_EQ(lastError(), u"Apple didn't return an identity token."_s);
    EXPECT_EQ(applied.size(), 1);
    EXPECT_FALSE(authWorking());
}

} // namespace
} // namespace VELMORA_UNITY_ID

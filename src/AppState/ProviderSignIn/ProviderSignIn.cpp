/*
 * Signs the user in to the account through Apple or Google, with one shared sequence for every
 * route. A route first settles what happens if another sign-in holds authWorking: the browser
 * routes try to take over, the native sheet simply gives up. It then hands runAttempt two steps,
 * one that obtains a credential and one that exchanges it for a session, plus a test for failures
 * to keep silent about. The flag authWorking is both the busy sign and the lock between attempts,
 * so it has to drop on every way out of an attempt.
 */
#include "AppState/ProviderSignIn/ProviderSignIn.h"

#include "Integrations/AppleAccountAuth.h"
#include "Integrations/AppleWebAuth.h"
#include "Integrations/GoogleAccountAuth.h"
#include "Integrations/GoogleAuth.h"
#include "Platform/Async/Clock.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// 50 polls of 100 ms give the earlier attempt about 5 seconds to wind down.
constexpr int takeOverPolls = 50;
constexpr std::chrono::milliseconds takeOverPoll { 100 };

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, which
// runAttempt checks before it asks; an exception of any other type simply answers false.
template<typename E> bool isKind(const std::exception_ptr &error, typename E::Kind kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &failure) {
        return failure.kind() == kind;
    } catch (...) {
        return false;
    }
}

} // namespace

ProviderSignIn::ProviderSignIn(ProviderSignInContext context)
    : m_context(std::move(context))
{ }

// The spawned tasks capture this, so their scope is closed before any member goes away.
ProviderSignIn::~ProviderSignIn()
{
    m_tasks.close();
}

void ProviderSignIn::startSignInWithApple()
{
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await signInWithApple(context); });
}

void ProviderSignIn::startSignInWithGoogleAccount()
{
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await signInWithGoogleAccount(context); });
}

QCoro::Task<bool> ProviderSignIn::takeOverFromEarlierSignIn(TaskContext context, Route route)
{
    if (!m_context.authWorking.value())
        co_return true;
    // Only this route's own waiting browser attempt is cancelled; another sign-in is waited for.
    const std::shared_ptr<LoopbackRedirectServer> &waiting = route == Route::appleWeb
        ? m_context.appleWebAuth.activeLoopback()
        : m_context.googleAccountAuth.activeLoopback();
    // Null when this route has no browser attempt waiting. Otherwise the finished receiver lets
    // that attempt unwind through its own runAttempt, which is what lowers the flag polled below.
    if (waiting)
        waiting->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    // The flag is tested before each sleep, so the wait ends early: if it drops during the third
    // sleep, the loop leaves after about 300 ms.
    for (int poll = 0; poll < takeOverPolls && m_context.authWorking.value(); ++poll) {
        try {
            co_await m_context.sleeper.sleep(context, takeOverPoll);
        } catch (const CancellationError &) {
            // A cut-short wait still counts.
        }
    }
    if (!m_context.authWorking.value())
        co_return true;
    // The flag stays up here because it belongs to the attempt that is still running.
    publish(m_context.lastError, u"Sign-in is still finishing — check your browser window."_s);
    co_return false;
}

// Callers must have found authWorking down before they come here, since this raises it without
// looking. The credential from authorize goes straight into login, and a failure of either step,
// or of installing the session, ends in the same handling below.
QCoro::Task<void> ProviderSignIn::runAttempt(TaskContext context, Authorizer authorize, SessionLogin login,
    std::function<bool(const std::exception_ptr &)> quiet)
{
    publish(m_context.authWorking, true);
    // Kept past the catch block so that success and failure both reach the line that lowers the
    // flag.
    std::exception_ptr failure;
    try {
        const QString credential = co_await authorize(context);
        const KestromSession session = co_await login(context, credential);
        // False because this session is new and has not been persisted yet. The result is not
        // needed, as a refusal reports itself.
        m_context.applySession(session, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // The null test comes first because the quiet tests rethrow the pointer.
    if (failure && !isCancellation(failure) && !quiet(failure))
        publish(m_context.lastError, userErrorDescription(failure, u"Sign-in failed."_s));
    // Lowered last, after any error is published; a newer attempt waiting in
    // takeOverFromEarlierSignIn goes ahead once it sees this.
    publish(m_context.authWorking, false);
}

QCoro::Task<void> ProviderSignIn::signInWithApple(TaskContext context)
{
    // The browser route does its own take-over, so it is chosen before the busy test below, which
    // would otherwise block a second press.
    if (!m_context.nativeAppleSignIn) {
        co_await signInWithAppleWeb(context);
        co_return;
    }
    // The sheet is modal to the action: a second press while it is up does nothing.
    if (m_context.authWorking.value())
        co_return;
    KestromAuth::Backend backend = m_context.accountBackend;
    AppleAccountAuth &apple = m_context.appleAccountAuth;
    // The authorizer can return only the token, so the nonce travels to the login step through
    // this shared string. It is filled before login reads it, because runAttempt awaits the two in
    // turn.
    auto nonce = std::make_shared<QString>();
    co_await runAttempt(
        context,
        [&apple, nonce](TaskContext context) -> QCoro::Task<QString> {
            const AppleSignInResult result = co_await apple.signIn(context);
            *nonce = result.nonce;
            co_return result.idToken;
        },
        [backend, nonce](TaskContext context, QString idToken) -> QCoro::Task<KestromSession> {
            co_return co_await KestromAuth::loginAppleNative(context, idToken, *nonce, backend);
        },
        [](const std::exception_ptr &error) {
            return isKind<AppleAccountAuthError>(error, AppleAccountAuthError::Kind::cancelled);
        });
}

QCoro::Task<void> ProviderSignIn::signInWithAppleWeb(TaskContext context, Authorizer authorize, SessionLogin login)
{
    // On false the message is already shown, so there is nothing more to report.
    if (!co_await takeOverFromEarlierSignIn(context, Route::appleWeb))
        co_return;
    if (!authorize) {
        AppleWebAuth &web = m_context.appleWebAuth;
        authorize = [&web](TaskContext context) { return web.authorizeHandoffCode(context, browserTimeoutSeconds); };
    }
    if (!login)
        login = [backend = m_context.accountBackend](
                    TaskContext context, QString code) { return KestromAuth::loginAppleWeb(context, code, backend); };
    co_await runAttempt(context, std::move(authorize), std::move(login), [](const std::exception_ptr &error) {
        return isKind<AppleAccountAuthError>(error, AppleAccountAuthError::Kind::cancelled);
    });
}

QCoro::Task<void> ProviderSignIn::signInWithGoogleAccount(TaskContext context, Authorizer authorize, SessionLogin login)
{
    if (!co_await takeOverFromEarlierSignIn(context, Route::google))
        co_return;
    if (!authorize) {
        GoogleAccountAuth &google = m_context.googleAccountAuth;
        // The client id and secret are held as functions and called when the attempt runs; a
        // missing function yields an empty string.
        authorize = [&google, id = m_context.googleSignInClientID, secret = m_context.googleSignInClientSecret](
                        TaskContext context) {
            return google.authorizeIDToken(
                context, id ? id() : QString(), secret ? secret() : QString(), browserTimeoutSeconds);
        };
    }
    if (!login)
        login = [backend = m_context.accountBackend](TaskContext context, QString idToken) {
            return KestromAuth::loginGoogleNative(context, idToken, backend);
        };
    co_await runAttempt(context, std::move(authorize), std::move(login), [](const std::exception_ptr &error) {
        return isKind<GoogleAuthError>(error, GoogleAuthError::Kind::cancelled);
    });
}

} // namespace velmora::appstate

#pragma once

#include "AppState/StoreArea.h"
#include "Integrations/KestromAuth.h"
#include "Models/KestromSession.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class AppleAccountAuth;
class AppleWebAuth;
class GoogleAccountAuth;
class Sleeper;

namespace appstate {

// What the provider sign-ins reach of the rest of the store.
struct ProviderSignInContext
{
    // The store's busy flag of every sign-in and its error message.
    StoreProperty<bool> &authWorking;
    StoreProperty<std::optional<QString>> &lastError;
    // Installs a signed-in session (the account subsystem's applySession); its refusal reports
    // itself.
    std::function<bool(const KestromSession &session, bool alreadyPersisted)> applySession;
    // The waits for an earlier attempt to wind down.
    Sleeper &sleeper;
    AppleWebAuth &appleWebAuth;
    GoogleAccountAuth &googleAccountAuth;
    AppleAccountAuth &appleAccountAuth;
    // The native Apple sheet is used only when the build is entitled to it.
    bool nativeAppleSignIn = false;
    // Where the identity tokens and hand-off codes are exchanged for a session.
    KestromAuth::Backend accountBackend;
    // The build's Google sign-in client, read at each attempt.
    std::function<QString()> googleSignInClientID;
    std::function<QString()> googleSignInClientSecret;
};

// The account sign-ins through Apple and Google: the browser routes over the loopback receiver
// and the native Apple sheet where the build has one. Each reports through the store's
// authWorking and lastError and installs its session through applySession; a second press while
// the browser is open cancels the waiting attempt and starts a fresh one. Main thread.
class ProviderSignIn final : public StoreArea
{
public:
    // Gives what the browser returned: a hand-off code or Google's id_token.
    using Authorizer = std::function<QCoro::Task<QString>(TaskContext)>;
    // Exchanges it for a session at the account service.
    using SessionLogin = std::function<QCoro::Task<KestromSession>(TaskContext, QString)>;

    static constexpr double browserTimeoutSeconds = 120;

    explicit ProviderSignIn(ProviderSignInContext context);
    ~ProviderSignIn();

    // Whether this build may show the native Sign in with Apple sheet: never on Linux, where the
    // Apple button always takes the browser.
    static bool bundleGrantsNativeAppleSignIn() { return false; }

    // The sheet's buttons: each starts its action in this area's tasks.
    void startSignInWithApple();
    void startSignInWithGoogleAccount();

    QCoro::Task<void> signInWithApple(TaskContext context);
    // Empty collaborators take the defaults: the shared browser flow with a 120-second wait and
    // the account service's exchange.
    QCoro::Task<void> signInWithAppleWeb(TaskContext context, Authorizer authorize = {}, SessionLogin login = {});
    QCoro::Task<void> signInWithGoogleAccount(TaskContext context, Authorizer authorize = {}, SessionLogin login = {});

    void closeTasks() { m_tasks.close(); }

private:
    enum class Route { appleWeb, google };

    // While another sign-in holds authWorking: cancels this route's waiting receiver, then waits
    // up to about 5 seconds for the flag to drop. False (with the message shown) when it stayed.
    QCoro::Task<bool> takeOverFromEarlierSignIn(TaskContext context, Route route);
    // Runs one attempt under authWorking; `quiet` tells the cancellations nothing is shown for.
    QCoro::Task<void> runAttempt(TaskContext context, Authorizer authorize, SessionLogin login,
        std::function<bool(const std::exception_ptr &)> quiet);

    ProviderSignInContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

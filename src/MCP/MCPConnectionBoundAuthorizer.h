#pragma once

#include "Net/OAuth/OAuthRequestAuthorizer.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"

#include <QNetworkRequest>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// Runs one authorization operation of a connection at a time; the others wait in arrival order.
// A waiter is not removed when its task is cancelled. Every acquire is matched by one release.
class MCPAuthorizationOperationGate final
{
public:
    MCPAuthorizationOperationGate() = default;
    Q_DISABLE_COPY_MOVE(MCPAuthorizationOperationGate)
    QCoro::Task<void> acquire();
    // Hands the gate straight to the first waiter, if any.
    void release();

private:
    std::mutex m_lock;
    bool m_isRunning = false;
    std::deque<CheckedContinuation<void>> m_waiters;
};

class MCPConnectionBoundAuthorizationError final : public Error
{
public:
    MCPConnectionBoundAuthorizationError();
};

// The authorizer of one connector connection, over the OAuth client's own: one preparation or
// challenge at a time; a prepared credential that is not safely stored withdraws the credential;
// and once sealed (a completed sign-in, or a credential given at creation) the client never signs
// in again on its own and no request leaves without a credential. Withdrawing happens once:
// headers stop, every request becomes the blocked request, re-authorization is asked for.
class MCPConnectionBoundAuthorizer final : public OAuthRequestAuthorizer
{
public:
    struct Hooks
    {
        std::function<void()> nonInteractiveRefreshWillBegin = [] {};
        std::function<void()> nonInteractiveRefreshDidEnd = [] {};
        // Waits for the storage's lane without blocking the caller's thread (a keyring write may
        // never finish); cancelling the context ends the wait.
        std::function<QCoro::Task<bool>(TaskContext)> credentialPersistenceIsSafe
            = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        std::function<void()> invalidateCredential = [] {};
        std::function<QCoro::Task<void>()> reauthorizationHandler = []() -> QCoro::Task<void> { co_return; };
    };

    MCPConnectionBoundAuthorizer(
        std::shared_ptr<OAuthRequestAuthorizer> underlying, bool credentialWasPreauthorized, Hooks hooks);

    int maximumAuthorizationAttempts() const override;
    void validateEndpointSecurity(const QUrl &endpoint) const override;
    std::optional<QString> authorizationHeader(const QUrl &requestURL) override;
    QCoro::Task<bool> handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
        std::optional<QString> operationKey, QNetworkAccessManager *network) override;
    QCoro::Task<void> prepareAuthorization(TaskContext context, QUrl endpoint, QNetworkAccessManager *network) override;

    // The request to send: unchanged, or the blocked request when it may not leave.
    QNetworkRequest enforceAuthorizationBoundary(const QNetworkRequest &request);

    bool isSealed() const;
    // From now on every request of the connection must carry a credential: set when the manager
    // commits a connection on a durably stored one.
    void seal();
    bool requestDispatchIsAllowed() const;

private:
    // Dispatch goes from allowed to withdrawn once; true for the caller that made it so (and must
    // then ask for re-authorization). Calls invalidateCredential outside the lock.
    bool withdrawOnce();

    std::shared_ptr<OAuthRequestAuthorizer> m_underlying;
    Hooks m_hooks;
    MCPAuthorizationOperationGate m_gate;
    mutable std::mutex m_lock;
    bool m_sealed;
    bool m_requestDispatchIsAllowed = true;
    // The re-authorization asked for by a blocked request; last, so it closes first.
    TaskScope m_tasks;
};

} // namespace velmora

/*
 * Wraps another authorizer and decides whether one connection may still send requests. Two flags
 * under a lock drive it: sealed, after which a challenge no longer leads to a sign-in, and
 * dispatch allowed, which nothing here turns back on once it is off. Preparation and challenge
 * handling run one at a time through a first-come gate, while header lookup and the boundary check
 * take only the lock. Whoever withdraws the credential first also starts the re-authorization.
 */
#include "MCPConnectionBoundAuthorizer.h"

#include "Net/OAuth/RequestInterception.h"
#include "Platform/Async/Task.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Waits for its turn in the order of arrival. The gate is not re-entrant: a holder that acquires
// it again waits for itself.
QCoro::Task<void> MCPAuthorizationOperationGate::acquire()
{
    {
        const std::lock_guard guard(m_lock);
        if (!m_isRunning) {
            m_isRunning = true;
            co_return;
        }
    }
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) {
            const std::lock_guard guard(m_lock);
            // Released between the check and here: take the gate at once.
            if (!m_isRunning) {
                m_isRunning = true;
                continuation.resume();
                return;
            }
            // Queued under the same lock as the check, so a release cannot slip in between and
            // leave this waiter behind.
            m_waiters.push_back(std::move(continuation));
        },
        { .name = "MCPAuthorizationOperationGate.acquire" });
}

// With a waiter present m_isRunning stays true: the gate passes straight to the oldest one, and a
// newcomer cannot get in ahead of it.
void MCPAuthorizationOperationGate::release()
{
    std::optional<CheckedContinuation<void>> next;
    {
        const std::lock_guard guard(m_lock);
        if (m_waiters.empty()) {
            m_isRunning = false;
            return;
        }
        next = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    // Resumed outside the lock, because the waiter may run at once and call release itself.
    next->resume();
}

MCPConnectionBoundAuthorizationError::MCPConnectionBoundAuthorizationError()
    : Error(u"The refreshed provider credential could not be stored securely. Reconnect this app."_s)
{ }

MCPConnectionBoundAuthorizer::MCPConnectionBoundAuthorizer(
    std::shared_ptr<OAuthRequestAuthorizer> underlying, bool credentialWasPreauthorized, Hooks hooks)
    : m_underlying(std::move(underlying))
    , m_hooks(std::move(hooks))
    , m_sealed(credentialWasPreauthorized)
{ }

int MCPConnectionBoundAuthorizer::maximumAuthorizationAttempts() const
{
    return m_underlying->maximumAuthorizationAttempts();
}

void MCPConnectionBoundAuthorizer::validateEndpointSecurity(const QUrl &endpoint) const
{
    m_underlying->validateEndpointSecurity(endpoint);
}

std::optional<QString> MCPConnectionBoundAuthorizer::authorizationHeader(const QUrl &requestURL)
{
    {
        const std::lock_guard guard(m_lock);
        // After a withdrawal no header is given, even if the wrapped authorizer still has a
        // credential.
        if (!m_requestDispatchIsAllowed)
            return std::nullopt;
    }
    return m_underlying->authorizationHeader(requestURL);
}

bool MCPConnectionBoundAuthorizer::isSealed() const
{
    const std::lock_guard guard(m_lock);
    return m_sealed;
}

void MCPConnectionBoundAuthorizer::seal()
{
    const std::lock_guard guard(m_lock);
    m_sealed = true;
}

bool MCPConnectionBoundAuthorizer::requestDispatchIsAllowed() const
{
    const std::lock_guard guard(m_lock);
    return m_requestDispatchIsAllowed;
}

// True only for the call that turned dispatch off, so that of several failing requests just one
// starts the re-authorization. The flags change before the hook runs: no request gets a header
// while the credential is being invalidated.
bool MCPConnectionBoundAuthorizer::withdrawOnce()
{
    {
        const std::lock_guard guard(m_lock);
        if (!m_requestDispatchIsAllowed)
            return false;
        m_requestDispatchIsAllowed = false;
        m_sealed = true;
    }
    m_hooks.invalidateCredential();
    return true;
}

// Lets the wrapped authorizer prepare, then accepts the result only if the credential's storage is
// confirmed; otherwise the credential is withdrawn and the call throws. The gate has no guard
// object, so each way out has to release it by hand, or later callers wait forever.
QCoro::Task<void> MCPConnectionBoundAuthorizer::prepareAuthorization(
    TaskContext context, QUrl endpoint, QNetworkAccessManager *network)
{
    co_await m_gate.acquire();
    m_hooks.nonInteractiveRefreshWillBegin();
    // Kept instead of thrown at once, so that the end of the refresh is reported on failure too.
    std::exception_ptr failure;
    try {
        co_await m_underlying->prepareAuthorization(context, endpoint, network);
    } catch (...) {
        failure = std::current_exception();
    }
    m_hooks.nonInteractiveRefreshDidEnd();
    if (failure) {
        m_gate.release();
        std::rethrow_exception(failure);
    }
    bool safe = false;
    try {
        safe = co_await m_hooks.credentialPersistenceIsSafe(context);
    } catch (...) {
        m_gate.release();
        throw;
    }
    if (safe) {
        m_gate.release();
        co_return;
    }
    if (withdrawOnce()) {
        try {
            // The gate is still held here, so the handler must not wait for a preparation or
            // challenge of this same authorizer.
            co_await m_hooks.reauthorizationHandler();
        } catch (...) {
            // The re-authorization's own outcome is the manager's; this preparation fails anyway.
        }
    }
    m_gate.release();
    throw MCPConnectionBoundAuthorizationError();
}

// Example: an unsealed connection gets a 401, the wrapped authorizer answers it and asks for a
// retry, which seals the connection. A second 401 then withdraws the credential, starts the
// re-authorization and returns false; a third only returns false.
QCoro::Task<bool> MCPConnectionBoundAuthorizer::handleChallenge(TaskContext context, int status, Headers headers,
    QUrl endpoint, std::optional<QString> operationKey, QNetworkAccessManager *network)
{
    co_await m_gate.acquire();
    if (isSealed()) {
        // A settled connection never signs in again on its own.
        const bool withdrew = withdrawOnce();
        // Released before the handler is awaited, so other callers need not wait for a whole
        // re-authorization.
        m_gate.release();
        if (withdrew)
            co_await m_hooks.reauthorizationHandler();
        co_return false;
    }
    bool retry = false;
    try {
        retry = co_await m_underlying->handleChallenge(
            context, status, std::move(headers), std::move(endpoint), std::move(operationKey), network);
    } catch (...) {
        m_gate.release();
        throw;
    }
    if (retry) {
        const std::lock_guard guard(m_lock);
        m_sealed = true;
    }
    m_gate.release();
    co_return retry;
}

// The last check before a request goes out. An unsealed connection may send without a header,
// since the server's challenge is what starts the sign-in. Once sealed, a missing header means the
// credential is gone: the request is blocked and the credential withdrawn.
QNetworkRequest MCPConnectionBoundAuthorizer::enforceAuthorizationBoundary(const QNetworkRequest &request)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_requestDispatchIsAllowed && (!m_sealed || !request.rawHeader("Authorization").isEmpty()))
            return request;
    }
    if (withdrawOnce()) {
        // This method cannot wait, so the handler runs as a task; it is copied so that the task
        // does not reach back into m_hooks.
        std::function<QCoro::Task<void>()> handler = m_hooks.reauthorizationHandler;
        m_tasks.spawn([handler](TaskContext) -> QCoro::Task<void> { co_await handler(); });
    }
    return blockedRequest();
}

} // namespace velmora

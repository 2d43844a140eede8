// Connecting Google Workspace: one attempt at a time, from the consent page in the browser to a
// grant stored for the account the attempt started under. Every await is followed by a check
// that the attempt, the account and the session are still the ones it started with.

#include "GoogleWorkspace.h"

#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr qint64 connectedScopeVersion = 8;
constexpr double consentTimeoutSeconds = 120;

} // namespace

void GoogleWorkspace::refuseConnection(const QString &text)
{
    publish(m_connectionError, text);
    m_context.showError(text);
}

void GoogleWorkspace::startConnection()
{
    const std::optional<AccountOperationContext> account
        = m_context.captureOperationContext ? m_context.captureOperationContext() : std::nullopt;
    // A second press while an attempt runs changes nothing (and keeps that attempt cancellable).
    if (!account || (m_connectTask && !m_connectTask->isFinished()))
        return;
    m_connectTask = m_tasks.spawn(
        [this, account = *account](TaskContext context) -> QCoro::Task<void> { co_await connect(context, account); });
}

void GoogleWorkspace::invalidateConnectionAttempt()
{
    ++m_connectionAttemptRevision;
    // The attempt is superseded, not cancelled: a code already on its way to the token endpoint
    // brings a refresh token Google has issued, and the attempt, finding itself superseded, queues
    // it for revocation. Only its wait for the browser ends here. A new attempt may start at once.
    m_connectTask.reset();
    if (m_context.auth)
        if (const std::shared_ptr<LoopbackRedirectServer> waiting = m_context.auth->activeLoopback();
            waiting && !waiting->isFinished())
            waiting->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    publish(m_connecting, false);
}

QCoro::Task<void> GoogleWorkspace::awaitRevocationsIdle()
{
    // A new grant is never asked for while an old one is being revoked.
    while (m_revocationTask) {
        const quint64 revision = m_revocationRevision;
        const AnyTaskHandle task = *m_revocationTask;
        co_await task.wait();
        if (m_revocationRevision == revision) {
            m_revocationTask.reset();
            break;
        }
    }
}

void GoogleWorkspace::finishConnection(quint64 attempt)
{
    // A superseded attempt never clears the flag of the attempt that replaced it.
    if (m_connectionAttemptRevision != attempt)
        return;
    m_connectTask.reset();
    publish(m_connecting, false);
    if (!Config::googleGrantSnapshot())
        drainOrphanedRevocations();
}

QCoro::Task<void> GoogleWorkspace::connect(TaskContext context, AccountOperationContext account)
{
    const auto accountHolds = [this, &account] {
        return !m_context.operationContextIsCurrent || m_context.operationContextIsCurrent(account);
    };
    if (!accountHolds() || m_connecting.value())
        co_return;
    if (Config::googleEnabledServices(m_context.defaults).isEmpty()) {
        refuseConnection(u"Select at least one Google Workspace service before connecting."_s);
        co_return;
    }
    if (clientID().isEmpty()) {
        refuseConnection(u"Add GOOGLE_CLIENT_ID for the Google Desktop OAuth client and rebuild Brindove."_s);
        co_return;
    }
    if (clientSecret().isEmpty()) {
        refuseConnection(u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s);
        co_return;
    }
    const Config::KestromSessionSnapshot startSession = Config::kestromSessionSnapshot();
    const bool hadSession = startSession.session.has_value();
    const std::optional<QString> startScope = hadSession ? startSession.session->accountScopeID() : std::nullopt;
    if (hadSession && !startScope) {
        clearGrant(true, false);
        refuseConnection(
            u"Sign in again before connecting Google Workspace so the grant can be tied to your account."_s);
        co_return;
    }

    publish(m_connectionError, std::nullopt);
    m_connectionMutatedSinceLaunch = true;
    const quint64 attempt = ++m_connectionAttemptRevision;
    publish(m_connecting, true);
    const auto attemptHolds = [&] {
        const Config::KestromSessionSnapshot now = Config::kestromSessionSnapshot();
        const std::optional<QString> scope = now.session ? now.session->accountScopeID() : std::nullopt;
        return accountHolds() && m_connectionAttemptRevision == attempt && now.session.has_value() == hadSession
            && scope == startScope;
    };

    try {
        // A grant stored before launch is loaded (and queued for revocation) before a new one is made.
        if (m_revokeStartupGrantWhenLoaded && !m_context.persistedConnectionStateLoaded()
            && m_context.loadPersistedConnectionState)
            co_await m_context.loadPersistedConnectionState();
        if (!Config::googleGrantSnapshot())
            drainOrphanedRevocations();
        co_await awaitRevocationsIdle();
        if (!attemptHolds()) {
            finishConnection(attempt);
            co_return;
        }

        const quint64 lifecycle = Config::credentialCache().revisions().googleLifecycleRevision;
        if (!m_context.auth) {
            GoogleAuth::Options options;
            options.endpoints = endpoints();
            options.clock = &m_context.clock;
            options.defaults = &m_context.defaults;
            options.receiver.opener = m_context.openBrowser;
            m_context.auth = std::make_shared<GoogleAuth>(std::move(options));
        }
        const std::shared_ptr<GoogleAuth> auth = m_context.auth;
        GoogleAuthorizationGrant grant;
        try {
            grant = co_await auth->authorize(context, clientID(), clientSecret(), consentTimeoutSeconds);
        } catch (const CancellationError &) {
            throw;
        } catch (const GoogleAuthError &error) {
            if (m_connectionAttemptRevision == attempt) {
                if (error.kind() == GoogleAuthError::Kind::cancelled)
                    publish(m_connectionError, std::nullopt);
                else
                    refuseConnection(userErrorDescription(std::current_exception(), u"Google sign-in failed."_s));
            }
            finishConnection(attempt);
            co_return;
        } catch (...) {
            if (m_connectionAttemptRevision == attempt)
                refuseConnection(userErrorDescription(std::current_exception(), u"Google sign-in failed."_s));
            finishConnection(attempt);
            co_return;
        }

        // A grant for a workspace that is no longer current is never installed.
        if (!attemptHolds()) {
            rememberRefreshTokenForRevocation(grant.tokens.refreshToken);
            finishConnection(attempt);
            co_return;
        }
        const bool stored = m_context.credentials
            && Config::setFreshGoogleGrant(grant.tokens, startScope, grant.grantedServices, connectedScopeVersion,
                *m_context.credentials, lifecycle);
        if (stored) {
            publish(m_connected, true);
            clearDerivedState();
            publish(m_connectionError, std::nullopt);
            publish(m_grantExpired, false);
            if (m_context.clearError)
                m_context.clearError();
            m_context.applyReminderSettings();
            m_context.rebuildPromptWorkflows();
        } else {
            rememberRefreshTokenForRevocation(grant.tokens.refreshToken);
            const bool stillCached = Config::googleGrantSnapshot().has_value();
            publish(m_connected, stillCached);
            if (!stillCached)
                clearDerivedState();
            refuseConnection(
                u"Google connected, but its credential could not be saved securely. Reconnect and try again."_s);
        }
        finishConnection(attempt);
    } catch (const CancellationError &) {
        // The store's end: it reports nothing.
        finishConnection(attempt);
    }
}

} // namespace velmora::appstate

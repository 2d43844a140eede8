#include "AppState/LaunchRestore/LaunchRestore.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/GoogleRevocationBacklog.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Never destroyed: a read blocked on the bus is abandoned at quit, and joining its thread would
// wait for the bus's time-out.
Executor &readWorker()
{
    static SerialExecutor *const worker = new SerialExecutor(u"launch-restore"_s);
    return *worker;
}

} // namespace

LaunchRestore::LaunchRestore(LaunchRestoreContext context)
    : m_context(std::move(context))
{ }

LaunchRestore::~LaunchRestore() = default;

QString LaunchRestore::credentialsUnavailableText()
{
    return PlatformWording::keyringLocked();
}

void LaunchRestore::closeTasks()
{
    m_tasks.close();
}

void LaunchRestore::startLoad()
{
    m_tasks.spawn([this](TaskContext) -> QCoro::Task<void> { co_await loadPersistedConnectionState(); });
}

TaskHandle<LaunchRestore::Read> LaunchRestore::startRead()
{
    // Both revisions under one hold of the cache lock: whatever moves either while the read runs wins.
    const CredentialMemoryCache::Revisions revisions = Config::credentialCache().revisions();
    std::shared_ptr<KeychainStore> keychain = m_context.credentials;
    std::shared_ptr<KestromSessionPersistence> persistence = m_context.sessionPersistence;
    return m_tasks.spawn([keychain, persistence, revisions](TaskContext context) -> QCoro::Task<Read> {
        // The read owns what it touches: a quit abandons it while the bus still holds it.
        co_return co_await async::runBlocking(readWorker(), context, [keychain, persistence, revisions] {
            Read read;
            PersistedConnectionSnapshot &snapshot = read.snapshot;
            snapshot.googleCacheRevision = revisions.googleRevision;
            snapshot.kestromCacheRevision = revisions.kestromRevision;
            if (!keychain) {
                // Nothing was ever stored: signed out, no grant.
                snapshot.googleGrantLoad = Config::LoadedGoogleGrant::emptyValue();
                snapshot.kestromSessionLoad = KestromSessionLoadResult::makeSignedOut();
                return read;
            }
            snapshot.googleGrantLoad = Config::loadGoogleGrant(*keychain);
            snapshot.kestromSessionLoad = Config::loadKestromSession(
                *keychain, persistence ? persistence : Config::kestromSessionPersistence(*keychain));
            read.unrevoked = GoogleRevocationBacklog::load(*keychain);
            return read;
        });
    });
}

QCoro::Task<bool> LaunchRestore::loadPersistedConnectionState()
{
    if (m_loaded)
        co_return true;
    if (!m_loadTask)
        m_loadTask = startRead();
    // Callers that arrive during the read share it.
    const TaskHandle<Read> task = *m_loadTask;
    std::optional<Read> read;
    try {
        read = co_await task.value();
    } catch (const CancellationError &) {
        // The store is closing.
        co_return false;
    }
    if (m_loaded)
        co_return true;
    m_loadTask.reset();
    const PersistedConnectionSnapshot &snapshot = read->snapshot;

    if (snapshot.googleGrantLoad.isUnavailable()
        || snapshot.kestromSessionLoad.kind == KestromSessionLoadResult::unavailable) {
        // A locked keyring installs and erases nothing; a later call reads again.
        m_heldBackByLockedKeyring = true;
        publish(m_context.lastError, credentialsUnavailableText());
        co_return false;
    }
    m_heldBackByLockedKeyring = false;
    m_loaded = true;
    if (m_context.lastError.value() == credentialsUnavailableText())
        publish(m_context.lastError, std::nullopt);

    const Config::LoadedGoogleGrant::Value &grant = *snapshot.googleGrantLoad.value;
    // A disconnect made before the read finished: what the read found is revoked.
    if (m_context.google.takeStartupRevocation() && !m_context.google.connected().value()
        && !Config::googleGrantSnapshot())
        revokeLoaded(grant);

    // A connect or disconnect since launch wins over the stored grant.
    if (!m_context.google.connectionMutatedSinceLaunch() && !applyGoogleGrant(snapshot)) {
        m_loaded = false;
        publish(m_context.lastError, credentialsUnavailableText());
        co_return false;
    }
    if (!m_context.kestromConnectionMutatedSinceLaunch)
        applySession(snapshot);
    // Revocations an earlier run queued that Google never answered are sent again (held back,
    // like any queued token, while a grant is installed).
    for (const QString &token : read->unrevoked.value_or(QStringList()))
        m_context.google.rememberRefreshTokenForRevocation(token);

    m_context.reconcilePublishedTranscriptionSelection();
    m_context.reloadEventBindings();
    m_context.rebuildPromptWorkflows();
    if (m_context.kestromConnected.value()) {
        if (const std::optional<QString> owner
            = LiveHistoryContextService::accountOwnerID(Config::kestromSessionSnapshot().session))
            m_context.scheduleMeetingDeletionFlush(*owner);
    }
    m_context.scheduleAccountDeletionCleanupRecovery();
    m_context.applyReminderSettings();
    if (m_context.kestromConnected.value() && m_context.warmAccessToken)
        m_tasks.spawn([warm = m_context.warmAccessToken](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await warm(context);
            } catch (...) {
                // Only an early refresh; the next request meets any failure again.
            }
        });
    co_return true;
}

bool LaunchRestore::applyGoogleGrant(const PersistedConnectionSnapshot &snapshot)
{
    const Config::LoadedGoogleGrant::Value &grant = *snapshot.googleGrantLoad.value;
    // A load that holds nothing has nothing to install or drop; the keyring is left alone.
    if (!grant.tokens && !grant.retiredRefreshToken && !grant.ownerAccountID && !grant.requiresEnvelopeMigration) {
        m_context.google.restoreConnected(Config::googleGrantSnapshot().has_value());
        return true;
    }
    // The session the grant must match: the one cached now when it moved while the read ran.
    const Config::KestromSessionSnapshot cached = Config::kestromSessionSnapshot();
    const std::optional<KestromSession> effective
        = (m_context.kestromConnectionMutatedSinceLaunch || cached.revision != snapshot.kestromCacheRevision)
        ? cached.session
        : snapshot.kestromSessionLoad.value;
    bool accept = false;
    // On a device where an account was signed in, a grant is not used without a session.
    const std::optional<QString> lastEmail = m_context.defaults.string(Config::Keys::lastSignedInEmail);
    if (effective || !lastEmail || lastEmail->isEmpty())
        accept = GoogleWorkspaceGrantLifecycle::tokensVisibleOnLaunch(
            grant.ownerAccountID, effective ? effective->accountScopeID() : std::nullopt, effective.has_value());

    if (!accept) {
        if (!m_context.credentials
            || !Config::rejectLoadedGoogleGrant(*m_context.credentials, snapshot.googleCacheRevision))
            return false;
        m_context.google.restoreConnected(false);
        revokeLoaded(grant);
        return true;
    }
    const bool installed = Config::installLoadedGoogleGrant(
        grant.tokens, grant.ownerAccountID, grant.grantedServices, grant.scopeVersion, snapshot.googleCacheRevision);
    m_context.google.restoreConnected(installed ? grant.tokens.has_value() : Config::googleGrantSnapshot().has_value());
    if (installed && grant.requiresEnvelopeMigration && m_context.credentials
        && !Config::persistAcceptedLoadedGoogleGrant(
            grant.tokens, grant.ownerAccountID, grant.grantedServices, grant.scopeVersion, *m_context.credentials)) {
        // A legacy grant that cannot be rewritten is not kept half-stored.
        Config::rejectLoadedGoogleGrant(*m_context.credentials, Config::credentialCache().revisions().googleRevision);
        m_context.google.restoreConnected(false);
        publish(m_context.lastError, credentialsUnavailableText());
        if (grant.tokens)
            m_context.google.rememberRefreshTokenForRevocation(grant.tokens->refreshToken);
    }
    return true;
}

void LaunchRestore::applySession(const PersistedConnectionSnapshot &snapshot)
{
    const std::optional<KestromSession> &loaded = snapshot.kestromSessionLoad.value;
    const std::optional<KestromSession> session
        = Config::installLoadedKestromSession(loaded, snapshot.kestromCacheRevision)
        ? loaded
        : Config::kestromSessionSnapshot().session;
    const std::optional<QString> owner = LiveHistoryContextService::accountOwnerID(session);
    if (owner)
        m_context.recoverVerifiedOwnerMigrations(*owner);
    const std::optional<QString> scope = session ? session->accountScopeID() : std::nullopt;
    if (session && !(m_context.kestromConnected.value() && m_context.appliedAccountOwnerID == scope))
        m_context.supersedeAccountBoundWork();
    publish(m_context.kestromEmail, session ? std::optional<QString>(session->email) : std::nullopt);
    publish(m_context.kestromConnected, session.has_value());
    m_context.appliedAccountOwnerID = scope;
    m_context.enforceContextOwnership();
    m_context.reconcileMemoryServerOwner(owner);
    if (!m_context.kestromConnected.value())
        m_context.noteSignedOutAtLaunch();
}

void LaunchRestore::revokeLoaded(const Config::LoadedGoogleGrant::Value &grant)
{
    const std::optional<QString> token
        = grant.tokens && grant.tokens->refreshToken ? grant.tokens->refreshToken : grant.retiredRefreshToken;
    m_context.google.rememberRefreshTokenForRevocation(token);
}

} // namespace velmora::appstate

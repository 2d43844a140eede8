/*
 * Restores the OAuth grants kept in the keychain for the current account and turns them into
 * published server state. A load activates the account context if needed, gathers one candidate
 * per server, runs a single shared scan on the credential worker, and hands the result to a merge
 * step that updates the authorized set, the restored token bytes and the failure states. The
 * loaded flag, the scan handle and the account revision are shared by all callers, so they are
 * checked again after a suspension. A re-read takes the same path but covers just the servers
 * whose rows could not be read before.
 */
#include "Config/Log.h"
#include "MCP/MCPConnectionFailureText.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/KeychainStore.h"

#include <QPointer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Sets yield their values in no fixed order, so sorting keeps the log lines of two scans
// comparable. The ids b and a give "a,b", and an empty list gives an empty string.
QString sortedList(const QStringList &ids)
{
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(u',');
}

} // namespace

// Works from its arguments alone, which lets the worker run it without touching the manager. A
// server lands in at most one of the three groups; a read that is neither found nor failed puts it
// in none, so a missing row is not treated as an error.
MCPConnectionManager::AuthorizationRestore MCPConnectionManager::scanPersistedAuthorization(
    const QList<AuthorizationCandidate> &candidates, const MCPTokenAccountScope &scope, quint64 generation,
    const KeychainStore &store)
{
    AuthorizationRestore restore;
    for (const AuthorizationCandidate &candidate : candidates) {
        const std::optional<QString> account
            = MCPKeychainTokenStorage::accountKey(candidate.storageID, scope, generation, candidate.providerGeneration);
        // Without a key the row cannot be looked up, which says nothing about whether a grant
        // exists. The server therefore counts as unavailable, and a later re-read includes it.
        if (!account) {
            restore.unavailableServerIDs.insert(candidate.serverID);
            continue;
        }
        const KeychainReadResult row = store.read(*account);
        if (row.kind == KeychainReadResult::found) {
            // Decoding serves only as a validity check here; the raw bytes are what is passed on.
            if (MCPOAuthToken::decode(row.data))
                restore.tokens.insert(candidate.serverID, row.data);
            else
                restore.corruptServerIDs.insert(candidate.serverID);
        } else if (row.kind == KeychainReadResult::failed) {
            restore.unavailableServerIDs.insert(candidate.serverID);
        }
    }
    qCInfo(Log::general, "persisted grant scan candidates=%lld found=%s corrupt=%s unavailable=%s generation=%llu",
        static_cast<long long>(candidates.size()), qUtf8Printable(sortedList(restore.tokens.keys())),
        qUtf8Printable(sortedList(restore.corruptServerIDs.values())),
        qUtf8Printable(sortedList(restore.unavailableServerIDs.values())), static_cast<unsigned long long>(generation));
    return restore;
}

// The callback depends on the manager still existing and on the account having a namespace and a
// generation. It does not depend on each row having been readable.
QCoro::Task<void> MCPConnectionManager::loadPersistedAuthorization(bool credentialStateIsAuthoritative)
{
    if (!credentialStateIsAuthoritative)
        co_return;
    // The manager can be destroyed while the load is suspended, so self has to be tested before
    // any member is used.
    const QPointer<MCPConnectionManager> self(this);
    co_await loadPersistedAuthorization();
    if (self && m_tokenAccountScope.storageNamespace() && m_tokenGeneration && m_credentialBoundaryDidBecomeHealthy)
        m_credentialBoundaryDidBecomeHealthy();
}

QCoro::Task<void> MCPConnectionManager::loadPersistedAuthorization()
{
    co_await loadPersistedAuthorization(TaskContext());
}

QCoro::Task<void> MCPConnectionManager::rereadUnreadableAuthorization()
{
    if (!m_persistedAuthorizationLoaded || m_unreadableAuthorizationIDs.isEmpty())
        co_return;
    // Reopens the gate that makes a finished load return early. The unreadable ids stay in place,
    // because the next load uses them to narrow its candidates.
    m_persistedAuthorizationLoaded = false;
    co_await loadPersistedAuthorization(TaskContext());
}

QCoro::Task<void> MCPConnectionManager::loadPersistedAuthorization(TaskContext context)
{
    // An activated context that lost its generation is activated again.
    if (!m_accountContextActivated || (m_tokenAccountScope.storageNamespace() && !m_tokenGeneration)) {
        const MCPTokenAccountScope scope = m_accountScopeProvider();
        const std::optional<MCPTokenGenerationLedger::Activation> activation = m_tokenGenerationLedger->activate(scope);
        // Set even when activation yields nothing. The generation is then empty, and for an
        // account with a namespace the condition above lets the next call try again.
        m_accountContextActivated = true;
        m_tokenAccountScope = scope;
        m_tokenGeneration = activation ? activation->generation : std::nullopt;
        ++m_accountContextRevision;
        if (activation && activation->retiredGeneration)
            scheduleCredentialRetirement(*activation->retiredGeneration, {});
    }
    const QPointer<MCPConnectionManager> self(this);
    // Brokered providers are listed before the server list is read.
    co_await refreshBrokerAvailability(context, false);
    // Another caller may have completed the load during the wait.
    if (!self || m_persistedAuthorizationLoaded)
        co_return;
    const MCPTokenAccountScope scope = m_tokenAccountScope;
    // Compared again after the scan. With 4 captured here, a new activation makes the member 5,
    // and the result is dropped even if the scope is equal.
    const quint64 revision = m_accountContextRevision;
    const std::optional<QString> ns = scope.storageNamespace();
    if (!ns) {
        // Nothing can be stored for such an account.
        m_persistedAuthorizationLoaded = true;
        co_return;
    }
    // The loaded flag stays false on this path, so a later call can still load.
    if (!m_accountContextActivated || !m_tokenGeneration)
        co_return;
    const quint64 generation = *m_tokenGeneration;

    // An existing handle means a scan is already running, and this caller just joins it.
    if (!m_persistedAuthorizationLoadTask) {
        QList<AuthorizationCandidate> candidates;
        bool published = false;
        // After a scan of this account, only the rows it could not read.
        const bool rereading = !m_unreadableAuthorizationIDs.isEmpty();
        for (const MCPServerDescriptor &server : servers()) {
            if (rereading && !m_unreadableAuthorizationIDs.contains(server.id))
                continue;
            const QString storageID = tokenStorageID(server.id);
            if (const std::optional<quint64> providerGeneration
                = m_providerGenerationLedger->generation(*ns, storageID)) {
                candidates.append({ server.id, storageID, *providerGeneration });
            } else {
                // Such a server has no complete key, so it is reported at once and left out of the
                // scan.
                publishState(server.id,
                    ConnectionState::failed(
                        MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage()));
                published = true;
            }
        }
        if (published)
            Q_EMIT publishedStateChanged();
        // The lambda captures no pointer to the manager, so the scan does not depend on its
        // lifetime.
        m_persistedAuthorizationLoadTask = std::make_shared<TaskHandle<AuthorizationRestore>>(async::spawn(
            TaskContext(),
            [candidates, scope, generation, store = m_tokenStore](TaskContext) -> QCoro::Task<AuthorizationRestore> {
                co_return scanPersistedAuthorization(candidates, scope, generation, *store);
            },
            &credentialWorker()));

        // Rows of older credential formats go in the background; a failed clean-up stays listed.
        const QUuid collection = QUuid::createUuid();
        auto collecting = std::make_shared<TaskHandle<bool>>(async::spawn(
            TaskContext(),
            [store = m_tokenStore](TaskContext) -> QCoro::Task<bool> {
                co_return MCPKeychainTokenStorage::clearPreGenerationTokens(*store);
            },
            &credentialWorker()));
        m_credentialGarbageCollectionTasks.insert(collection, collecting);
        m_tasks.spawn([self, collection, collecting](TaskContext context) -> QCoro::Task<void> {
            co_await finishedUnlessCancelled(context, *collecting);
            const bool cleared = co_await collecting->value();
            if (self && cleared)
                self->m_credentialGarbageCollectionTasks.remove(collection);
        });
    }

    // This local reference keeps the handle alive when another waiter resets the member first.
    const std::shared_ptr<TaskHandle<AuthorizationRestore>> scan = m_persistedAuthorizationLoadTask;
    std::optional<AuthorizationRestore> restore;
    // The scan goes on when `context` is cancelled; only the wait for it ends.
    co_await finishedUnlessCancelled(context, *scan);
    try {
        restore = co_await scan->value();
    } catch (const CancellationError &) {
        // An account change replaced the scan.
    }
    if (!self || !restore)
        co_return;
    // Dropped when the account moved on while the scan ran.
    if (!m_accountContextActivated || m_accountContextRevision != revision || !(m_tokenAccountScope == scope))
        co_return;
    // Of several callers waiting on one scan, the first to resume applies it and the others leave
    // here.
    if (m_persistedAuthorizationLoaded)
        co_return;
    // Set before the result is applied, so code reacting to the published change already sees the
    // load as finished. Clearing the handle lets a re-read start a new scan.
    m_persistedAuthorizationLoaded = true;
    m_persistedAuthorizationLoadTask.reset();
    applyPersistedAuthorization(std::move(*restore), scope, generation, revision);
}

void MCPConnectionManager::applyPersistedAuthorization(
    AuthorizationRestore restore, const MCPTokenAccountScope &scope, quint64 generation, quint64 revision)
{
    // A second scan of the same account adds to the first; the rows it read again lose the
    // unreadable state the first one published.
    const QSet<QString> reread = std::exchange(m_unreadableAuthorizationIDs, restore.unavailableServerIDs);
    // A non-empty earlier set marks a re-read, which merges into existing results; otherwise they
    // are replaced.
    const bool rereading = !reread.isEmpty();
    const QString unreadableText
        = MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage();
    // A state is removed only if it is still exactly the unreadable failure, so a different state
    // published since then survives.
    for (const QString &id : reread)
        if (!restore.unavailableServerIDs.contains(id) && !m_authorizationOverrides.contains(id)
            && state(id) == ConnectionState::failed(unreadableText))
            states.update([&](auto &all) { all.remove(id); });
    const QList<MCPServerDescriptor> listed = servers();
    const auto displayName = [&](const QString &id) {
        const auto found = std::find_if(
            listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &server) { return server.id == id; });
        // Falls back to the id when the server is no longer listed.
        return found == listed.cend() ? id : found->name;
    };
    for (const QString &id : std::as_const(restore.corruptServerIDs))
        if (!m_authorizationOverrides.contains(id))
            publishState(id, ConnectionState::failed(MCPConnectionFailureText::damagedCredential(displayName(id))));
    for (const QString &id : std::as_const(restore.unavailableServerIDs))
        if (!m_authorizationOverrides.contains(id))
            publishState(id, ConnectionState::failed(unreadableText));
    // If a is published and a re-read finds b, the set becomes a and b. A first scan starts empty,
    // so servers without a row drop out.
    QSet<QString> authorized = rereading ? authorizedServerIDs.value() : QSet<QString>();
    for (auto it = restore.tokens.cbegin(); it != restore.tokens.cend(); ++it)
        authorized.insert(it.key());
    // Overrides win over stored rows: true authorizes a server even without a token, false removes
    // it.
    for (auto it = m_authorizationOverrides.cbegin(); it != m_authorizationOverrides.cend(); ++it) {
        if (it.value()) {
            authorized.insert(it.key());
        } else {
            authorized.remove(it.key());
            // Dropping the token too keeps it out of the restored data and out of the storages
            // below.
            restore.tokens.remove(it.key());
        }
    }
    if (rereading)
        m_restoredTokenData.insert(restore.tokens);
    else
        m_restoredTokenData = restore.tokens;
    const std::optional<QString> ns = scope.storageNamespace();
    for (auto it = restore.tokens.cbegin(); it != restore.tokens.cend(); ++it) {
        const std::optional<quint64> providerGeneration
            = ns ? m_providerGenerationLedger->generation(*ns, tokenStorageID(it.key())) : std::nullopt;
        if (!providerGeneration)
            continue;
        // The lookup must match server, scope, both generations and revision. No storage is
        // created here; a server without one has its bytes only in the restored data.
        if (const std::shared_ptr<MCPKeychainTokenStorage> storage
            = m_tokenStorages.value(TokenStorageKey { it.key(), scope, generation, *providerGeneration, revision }))
            storage->installPreflightTokenDataIfUnmodified(it.value());
    }
    // Compared before the assignment, since afterwards both sides would be equal.
    const bool changed = authorized != authorizedServerIDs.value();
    authorizedServerIDs.setValue(authorized);
    if (changed)
        capabilityRevision.setValue(capabilityRevision.value() + 1);
    // Emitted even if the authorized set is unchanged, because failure states may have been
    // published or removed above.
    Q_EMIT publishedStateChanged();
}

} // namespace velmora

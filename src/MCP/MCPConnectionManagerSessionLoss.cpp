/*
 * Takes back a published connection, or the grant behind it, once the server has ended the session
 * or asked for a new sign-in. Callers pass the account scope, revisions and generations they
 * started with, and the methods compare these with the manager's present values before touching a
 * connection, so a late report cannot take down a newer one. The same numbers form the key under
 * which token storages are registered. One small method also remembers servers whose event stream
 * is to stay off.
 */
#include "Config/Log.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPOAuthPreparation.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Returns true only when this call took the connection down. Checks and state changes run without
// a suspension between them, so of two calls reporting the same client the second no longer finds
// it in m_clients and gets false. The arguments are taken by value because the coroutine outlives
// the caller's expression.
QCoro::Task<bool> MCPConnectionManager::handlePublishedSessionRecoveryFailure(QString serverID,
    MCPTokenAccountScope accountScope, quint64 generation, quint64 providerGeneration, quint64 accountRevision,
    quint64 providerRevision, std::shared_ptr<MCPClient> client, QString failureDescription)
{
    const std::optional<QString> ns = accountScope.storageNamespace();
    // An empty m_tokenGeneration or ledger entry compares unequal to a number, so a missing
    // generation counts as stale. The test of ns must stand before the ledger lookup that
    // dereferences it.
    const bool published = state(serverID).isConnected() && m_accountContextActivated
        && m_tokenAccountScope == accountScope && m_accountContextRevision == accountRevision
        && m_tokenGeneration == generation && ns
        && m_providerGenerationLedger->generation(*ns, tokenStorageID(serverID)) == providerGeneration
        && m_providerConnectionRevisions.value(serverID) == providerRevision && client
        && m_clients.value(serverID).client == client;
    if (!published)
        co_return false;
    advanceProviderConnectionRevision(serverID);
    advanceGroundingCacheScope(false);
    m_clients.remove(serverID);
    m_toolCache.remove(serverID);
    publishState(serverID, ConnectionState::failed(std::move(failureDescription)));
    capabilityRevision.setValue(capabilityRevision.value() + 1);
    // The network object outlives the manager for as long as the session's end needs it.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    // The manager's state is already settled here and no member is used after the wait, so the
    // manager may go away during it.
    co_await client->disconnect(TaskContext());
    co_return true;
}

void MCPConnectionManager::noteServerEventStreamRebind(const MCPServerDescriptor &server, bool attemptZeroStreamed)
{
    // A server already in the set returns early, which keeps the log to one line for each server
    // learned.
    if (!attemptZeroStreamed || m_learnedNonStreamingServerIDs.contains(server.id))
        return;
    m_learnedNonStreamingServerIDs.insert(server.id);
    qCInfo(
        Log::general, "mcp server event stream disabled after session rebind provider=%s", qUtf8Printable(server.id));
}

void MCPConnectionManager::clearStoredToken(const QString &serverID, std::optional<MCPTokenAccountScope> accountScope,
    std::optional<quint64> generation, std::optional<quint64> providerGeneration,
    std::optional<quint64> accountRevision)
{
    // An omitted argument means the manager's present value, so a caller with only a server id
    // clears the current account's token.
    const MCPTokenAccountScope scope = accountScope.value_or(m_tokenAccountScope);
    const std::optional<quint64> tokenGeneration = generation ? generation : m_tokenGeneration;
    const quint64 revision = accountRevision.value_or(m_accountContextRevision);
    const std::optional<QString> ns = scope.storageNamespace();
    if (!providerGeneration && ns)
        providerGeneration = m_providerGenerationLedger->generation(*ns, tokenStorageID(serverID));
    if (!ns || !tokenGeneration || !providerGeneration)
        return;
    const TokenStorageKey key { serverID, scope, *tokenGeneration, *providerGeneration, revision };
    // The key pins account and generations, so a registered storage can be cleared even after the
    // account has changed.
    if (const std::shared_ptr<MCPKeychainTokenStorage> registered = m_tokenStorages.value(key)) {
        registered->clear();
        return;
    }
    // A storage made for an account that has since changed would write to the wrong rows' lane.
    if (!m_accountContextActivated || m_tokenAccountScope != scope || m_accountContextRevision != revision)
        return;
    // The contains test keeps "nothing restored" apart from "restored but empty"; value() alone
    // gives empty bytes for both.
    const std::optional<QByteArray> restored = m_restoredTokenData.contains(serverID)
        ? std::optional<QByteArray>(m_restoredTokenData.value(serverID))
        : std::nullopt;
    if (const std::shared_ptr<MCPKeychainTokenStorage> storage = tokenStorage(key, restored))
        storage->clear();
}

void MCPConnectionManager::handleLiveOAuthReauthorizationRequired(const QString &serverID,
    const MCPTokenAccountScope &accountScope, quint64 generation, quint64 providerGeneration, quint64 accountRevision,
    quint64 providerRevision, MCPLiveOAuthRetirementBoundary &retirementBoundary)
{
    // Committed ahead of the staleness checks, so the commit happens even when the rest of the
    // method is skipped.
    const std::optional<MCPProviderGenerationLedger::Retirement> retirement = retirementBoundary.commit();
    if (!m_accountContextActivated || !(m_tokenAccountScope == accountScope)
        || m_accountContextRevision != accountRevision || m_tokenGeneration != generation
        || this->providerRevision(serverID) != providerRevision)
        return;
    const QString storageID = tokenStorageID(serverID);
    if (const std::optional<QString> ns = accountScope.storageNamespace()) {
        const std::optional<quint64> current = m_providerGenerationLedger->generation(*ns, storageID);
        // With a retirement the ledger must stand at its active generation. Without one, a missing
        // entry passes: for a call made under generation 4, a ledger at 4 or with no entry goes
        // on, and one at 5 returns.
        if (retirement ? current != retirement->activeGeneration : (current && *current != providerGeneration))
            return;
    } else if (retirement) {
        return;
    }
    // Must be read before the withdrawal below, which is told whether the server was usable until
    // now.
    const bool wasUsable = state(serverID).isConnected() || authorizedServerIDs->contains(serverID);
    bool retired = false;
    if (retirement && retirement->retiredGeneration == providerGeneration) {
        advanceProviderConnectionRevision(serverID);
        advanceGroundingCacheScope(false);
        QList<std::shared_ptr<MCPKeychainTokenStorage>> drain;
        // take() also unregisters the storage, so a later lookup under this key no longer finds it
        // while the cleanup drains it.
        if (const std::shared_ptr<MCPKeychainTokenStorage> storage = m_tokenStorages.take(
                TokenStorageKey { serverID, accountScope, generation, providerGeneration, accountRevision })) {
            storage->retire(true);
            drain.append(storage);
        }
        scheduleProviderCredentialCleanup(retirement->retiredCredential, drain);
        retired = true;
    } else {
        retired = retireStoredCredential(serverID, accountScope, generation, accountRevision, providerGeneration);
        if (!retired) {
            advanceProviderConnectionRevision(serverID);
            advanceGroundingCacheScope(false);
        }
    }
    qCInfo(Log::general, "live re-authorization required provider=%s retired=%d wasUsable=%d", qUtf8Printable(serverID),
        retired, wasUsable);
    withdrawServer(serverID,
        retired ? std::optional(u"The provider requested re-authorization. Reconnect this app before trying again."_s)
                : std::nullopt,
        wasUsable);
}

} // namespace velmora

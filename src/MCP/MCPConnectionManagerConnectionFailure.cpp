#include "MCP/MCPConnectionFailureText.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPFailureDiagnostics.h"
#include "Platform/Async/Executor.h"

#include <QPointer>

namespace velmora {

QCoro::Task<std::optional<MCPFailureDiagnostics::Answer>> MCPConnectionManager::diagnoseGenericTransportFailure(
    TaskContext context, std::exception_ptr error, MCPServerDescriptor server)
{
    const std::optional<QString> ns = m_tokenAccountScope.storageNamespace();
    const QString storageID = tokenStorageID(server.id);
    const std::optional<quint64> providerGeneration
        = ns ? m_providerGenerationLedger->generation(*ns, storageID) : std::nullopt;
    if (!ns || !m_tokenGeneration || !providerGeneration)
        co_return std::nullopt;
    co_return co_await MCPFailureDiagnostics::diagnoseGenericTransportFailure(context,
        MCPConnectionFailureText::shortMessage(error), server, storageID, m_tokenAccountScope, *m_tokenGeneration,
        *providerGeneration, m_tokenStore, credentialWorker());
}

void MCPConnectionManager::handleFailure(const MCPServerDescriptor &server, const std::exception_ptr &error,
    bool preserveAuthorization, bool userInitiated, std::optional<MCPFailureDiagnostics::Answer> diagnostic)
{
    using namespace MCPConnectionFailureText;
    const QString id = server.id;
    // The failed sign-in's token requests through the broker end with it.
    m_brokerOAuthSessions.remove(id);
    const Situation situation { .serverName = server.name.isEmpty() ? id : server.name,
        .preserveAuthorization = preserveAuthorization,
        .userInitiated = userInitiated,
        .expiredBefore = m_expiredSetupServerIDs.contains(id),
        .diagnostic = std::move(diagnostic) };
    const Rule applied = rule(error, situation);
    bool retired = false;
    if (retiresCredential(applied)) {
        const bool wasAuthorized = authorizedServerIDs->contains(id);
        retired = retireStoredCredential(id);
        m_authorizationOverrides.insert(id, false);
        m_restoredTokenData.remove(id);
        authorizedServerIDs.update([&](auto &ids) { ids.remove(id); });
        m_expiredSetupServerIDs.remove(id);
        if (wasAuthorized)
            capabilityRevision.setValue(capabilityRevision.value() + 1);
    } else if (applied == Rule::sessionKept && userInitiated) {
        // Remembered: a second dropped session of a user's connect retires the grant.
        m_expiredSetupServerIDs.insert(id);
    }
    dropClient(id);
    m_toolCache.remove(id);
    publishState(id, ConnectionState::failed(failedText(applied, error, situation, retired)));
}

} // namespace velmora

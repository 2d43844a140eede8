/*
 * Settles a failed connect in two steps: a coroutine first looks for a better cause behind the
 * transport's text, then a plain method picks a rule for the failure and applies it to the
 * manager's state. The rule decides whether the stored credential is retired, and with it the
 * server's authorization. The diagnosis has to come first, because its answer is an input to the
 * rule and it reads the credential that the rule may retire.
 */
#include "Config/Log.h"
#include "MCP/MCPConnectionFailureText.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPFailureDiagnostics.h"
#include "MCP/MCPSessionEstablishment.h"
#include "Platform/Async/Executor.h"

#include <QPointer>

namespace velmora {

namespace {

// The log line's %s needs a C string, and both literals live as long as the program.
const char *word(bool value)
{
    return value ? "true" : "false";
}

} // namespace

QCoro::Task<std::optional<MCPFailureDiagnostics::Answer>> MCPConnectionManager::diagnoseGenericTransportFailure(
    TaskContext context, std::exception_ptr error, MCPServerDescriptor server)
{
    const std::optional<QString> ns = m_tokenAccountScope.storageNamespace();
    const QString storageID = tokenStorageID(server.id);
    // Without a namespace the ledger cannot be asked, so this stays empty and the check below
    // returns before an empty optional is dereferenced.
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
    // Taken before the branches below change m_expiredSetupServerIDs: on a user's first kept
    // session expiredBefore is false, and the id inserted further down makes it true for the next
    // failure.
    const Situation situation { .serverName = server.name.isEmpty() ? id : server.name,
        .preserveAuthorization = preserveAuthorization,
        .userInitiated = userInitiated,
        .expiredBefore = m_expiredSetupServerIDs.contains(id),
        .diagnostic = std::move(diagnostic) };
    qCInfo(Log::general,
        "connect failed provider=%s userInitiated=%s recoveryReplayed=%s sessionExpired=%s expiredBefore=%s error=%s",
        qUtf8Printable(id), word(userInitiated), word(preserveAuthorization),
        word(MCPSessionEstablishment::isSessionExpired(error)), word(situation.expiredBefore),
        qUtf8Printable(summary(error, situation)));
    const Rule applied = rule(error, situation);
    bool retired = false;
    bool dropsAuthorization = false;
    if (retiresCredential(applied)) {
        // Read before the id leaves the set; read afterwards it would be false and the capability
        // revision would not move.
        dropsAuthorization = authorizedServerIDs->contains(id);
        retired = retireStoredCredential(id);
        if (applied == Rule::refusedReplay)
            qCInfo(Log::general, "saved grant retired after a refused replay provider=%s retired=%s",
                qUtf8Printable(id), word(retired));
        m_authorizationOverrides.insert(id, false);
        m_restoredTokenData.remove(id);
        authorizedServerIDs.update([&](auto &ids) { ids.remove(id); });
        m_expiredSetupServerIDs.remove(id);
    } else if (applied == Rule::sessionKept && userInitiated) {
        // Remembered: a second dropped session of a user's connect retires the grant.
        m_expiredSetupServerIDs.insert(id);
    }
    dropClient(id);
    m_toolCache.remove(id);
    publishState(id, ConnectionState::failed(failedText(applied, error, situation, retired)));
    // Announced once the state is set: whoever reads the capabilities again finds why they shrank.
    if (dropsAuthorization)
        capabilityRevision.setValue(capabilityRevision.value() + 1);
}

} // namespace velmora

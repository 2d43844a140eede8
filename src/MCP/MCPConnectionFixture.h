#pragma once

#include "MCP/MCPConnectionManager.h"

#include <memory>

namespace velmora {

class Clock;
class ConnectorOAuthBrokerService;
class InMemoryKeychainStore;
class InterceptingNetworkAccessManager;
class MCPClient;
class MCPToolCalling;
class Sleeper;

// The one place tests and the gallery build connection managers: through the manager's own
// constructor, on an in-memory keychain, with a scope provider and the connect and tool-call
// overrides; and the few states a scene needs that no operation of the manager reaches, set as a
// seam. Never used by the app itself.
class MCPConnectionFixture final
{
public:
    using ConnectionState = MCPConnectionManager::ConnectionState;

    struct Options
    {
        // The account the scope provider answers, activated at construction; without one (and
        // without a provider) the manager waits for the account restore as the app's does.
        std::optional<MCPTokenAccountScope> scope;
        // Asked in place of `scope` when set (a test that changes accounts).
        MCPConnectionManager::AccountScopeProvider scopeProvider;
        // The live clients' tool transport; none by default.
        std::shared_ptr<MCPToolCalling> toolTransport;
        // Connects through the manager's own clients when no override is given.
        bool connectsLive = false;
        MCPConnectionManager::ConnectionAttemptOverride connectionAttemptOverride;
        MCPConnectionManager::ToolCallOverride toolCallOverride;
        MCPConnectionManager::DisconnectAttemptOverride disconnectAttemptOverride;
        // In memory by default.
        std::optional<UserDefaults> defaults;
        QList<MCPServerDescriptor> customServers;
        // The keychain; a fresh in-memory one by default.
        std::shared_ptr<KeychainStore> tokenStore;
        std::shared_ptr<MCPTokenGenerationLedger> tokenGenerationLedger;
        std::shared_ptr<MCPProviderGenerationLedger> providerGenerationLedger;
        NotificationCenter *notificationCenter = nullptr;
        std::optional<bool> waitsForAccountRestore;
        std::shared_ptr<ConnectorOAuthBrokerService> connectorOAuthBroker;
        std::function<QString()> backendBaseURL;
        std::function<void(const QUrl &)> signInOpener;
        std::shared_ptr<SlackTokenInterceptor> slackTokenInterceptor;
        std::optional<std::chrono::milliseconds> setUpTimeLimit;
    };
    static MCPConnectionManager::Dependencies dependencies(Options options);
    static MCPConnectionManager::Dependencies dependencies();
    static std::unique_ptr<MCPConnectionManager> make(Options options);
    static std::unique_ptr<MCPConnectionManager> make();

    // The servers listed in place of the built-in catalog and the pre-registered providers.
    static void setCatalog(MCPConnectionManager &manager, QList<MCPServerDescriptor> servers);
    static void addServer(MCPConnectionManager &manager, MCPServerDescriptor server);
    static void setState(MCPConnectionManager &manager, const QString &serverID, ConnectionState state);
    static void removeState(MCPConnectionManager &manager, const QString &serverID);
    static void setStates(MCPConnectionManager &manager, QHash<QString, ConnectionState> states);
    static void setTools(MCPConnectionManager &manager, const QString &serverID, QList<MCPTool> tools);
    static void setToolCache(MCPConnectionManager &manager, QHash<QString, QList<MCPTool>> tools);
    // A connected server with its tools, as a finished connect leaves it.
    static void connect(MCPConnectionManager &manager, const QString &serverID, QList<MCPTool> tools);
    static void setAuthorized(MCPConnectionManager &manager, QSet<QString> serverIDs);
    static void authorize(MCPConnectionManager &manager, const QString &serverID);

    // The network of the manager's sign-ins, for a test that answers some of its requests itself.
    static InterceptingNetworkAccessManager &oauthNetwork(MCPConnectionManager &manager);

    static void setAccountContextActivated(MCPConnectionManager &manager, bool activated);
    static void setTokenAccountScope(MCPConnectionManager &manager, MCPTokenAccountScope scope);
    static void setAccountContextRevision(MCPConnectionManager &manager, quint64 revision);
    static void setTokenGeneration(MCPConnectionManager &manager, std::optional<quint64> generation);
    static void setGroundingCacheScope(MCPConnectionManager &manager, quint64 scope);
    // As an account session change does: a new scope and an emptied grounding cache.
    static void advanceGroundingCacheScope(MCPConnectionManager &manager);
    // The whole account context at once: activated, the scope, its revision and generation.
    static void setAccount(MCPConnectionManager &manager, MCPTokenAccountScope scope, quint64 revision = 0,
        std::optional<quint64> generation = 1);
    static void setProviderRevision(MCPConnectionManager &manager, const QString &serverID, quint64 revision);
    // A reconnect: the server's provider connection is a new one.
    static void bumpProviderRevision(MCPConnectionManager &manager, const QString &serverID);
    static void setVerifiedRead(MCPConnectionManager &manager, const QString &serverID, ConnectorReadReceipt receipt);
    static void setCapabilityRevision(MCPConnectionManager &manager, quint64 revision);
    static void bumpCapabilityRevision(MCPConnectionManager &manager);

    static void setToolTransport(MCPConnectionManager &manager, std::shared_ptr<MCPToolCalling> transport);
    // The server's live client, as a finished connect of the manager's own leaves it.
    static void setClient(MCPConnectionManager &manager, const QString &serverID, std::shared_ptr<MCPClient> client);
    // The authorizer of the server's live connection; none without one.
    static std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer(
        const MCPConnectionManager &manager, const QString &serverID);
    static void setClock(MCPConnectionManager &manager, Clock *clock);
    static void setConnectorOAuthBroker(
        MCPConnectionManager &manager, std::shared_ptr<ConnectorOAuthBrokerService> broker);
    // A broker answering in-process: its provider list is what `providers` returns (a throw is
    // an unreachable broker), under a fixed account.
    using BrokerProviders = std::function<QCoro::Task<QList<ConnectorOAuthBrokerProvider>>(TaskContext)>;
    static std::shared_ptr<ConnectorOAuthBrokerService> broker(BrokerProviders providers);
    // A valid offer of "hubspot" or "zoom" with the given client id.
    static ConnectorOAuthBrokerProvider brokerProvider(const QString &id, const QString &clientID);
    static void setGroundingSleeper(MCPConnectionManager &manager, Sleeper *sleeper);
};

} // namespace velmora

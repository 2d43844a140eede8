/*
 * Builds connection managers from a set of options and then writes their members directly, so a
 * scene can be put in place without running a real connect. Setters for the catalog, states,
 * tools, authorizations and verified reads emit publishedStateChanged after the write, so
 * listeners read the new values. Those for the account context, revisions, clock, transport and
 * clients write without emitting it here, so a scene that needs a refresh should set them before
 * one that does. The fixture keeps no state of its own; it also supplies an OAuth broker whose
 * answers are made in-process.
 */
#include "MCP/MCPConnectionFixture.h"

#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/MCPToolCalling.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Async/Clock.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

// Takes the options by value and moves most of them out, so each field must be tested before the
// line that moves it.
MCPConnectionManager::Dependencies MCPConnectionFixture::dependencies(Options options)
{
    MCPConnectionManager::Dependencies dependencies;
    // Each call without a store makes a new one, so two managers share saved credentials only when
    // given the same tokenStore.
    dependencies.tokenStore = options.tokenStore
        ? options.tokenStore
        : std::static_pointer_cast<KeychainStore>(std::make_shared<InMemoryKeychainStore>());
    dependencies.notificationCenter = options.notificationCenter;
    dependencies.connectionAttemptOverride = std::move(options.connectionAttemptOverride);
    dependencies.toolCallOverride = std::move(options.toolCallOverride);
    dependencies.disconnectAttemptOverride = std::move(options.disconnectAttemptOverride);
    // Read before scopeProvider is moved below, since a moved-from std::function has no specified
    // content. Empty options give true, a scope or a provider gives false, and an explicit
    // waitsForAccountRestore overrides either.
    const bool waits = !options.scope && !options.scopeProvider;
    // A provider wins over a fixed scope. Without one, the lambda keeps its own copy of the scope
    // and answers the same on each call, or unavailable when no scope was given.
    dependencies.accountScopeProvider = options.scopeProvider
        ? std::move(options.scopeProvider)
        : MCPConnectionManager::AccountScopeProvider(
            [scope = options.scope.value_or(MCPTokenAccountScope::unavailable())] { return scope; });
    dependencies.tokenGenerationLedger = std::move(options.tokenGenerationLedger);
    dependencies.providerGenerationLedger = std::move(options.providerGenerationLedger);
    dependencies.customServers = std::move(options.customServers);
    dependencies.waitsForAccountRestore = options.waitsForAccountRestore.value_or(waits);
    dependencies.defaults = options.defaults ? std::move(options.defaults) : UserDefaults::inMemory();
    dependencies.toolTransport = std::move(options.toolTransport);
    dependencies.connectsLive = options.connectsLive;
    dependencies.connectorOAuthBroker = std::move(options.connectorOAuthBroker);
    dependencies.backendBaseURL = std::move(options.backendBaseURL);
    dependencies.signInOpener = std::move(options.signInOpener);
    dependencies.slackTokenInterceptor = std::move(options.slackTokenInterceptor);
    dependencies.setUpTimeLimit = options.setUpTimeLimit;
    return dependencies;
}

// An overload rather than a default argument: Options has default member initializers, which
// cannot be used in a default argument inside the still incomplete enclosing class.
MCPConnectionManager::Dependencies MCPConnectionFixture::dependencies()
{
    return dependencies(Options {});
}

std::unique_ptr<MCPConnectionManager> MCPConnectionFixture::make(Options options)
{
    return std::make_unique<MCPConnectionManager>(dependencies(std::move(options)));
}

std::unique_ptr<MCPConnectionManager> MCPConnectionFixture::make()
{
    return make(Options {});
}

// The cast is unchecked: it holds only while the manager creates m_network as an
// InterceptingNetworkAccessManager. The reference is good for as long as the manager keeps that
// object.
InterceptingNetworkAccessManager &MCPConnectionFixture::oauthNetwork(MCPConnectionManager &manager)
{
    return static_cast<InterceptingNetworkAccessManager &>(*manager.m_network);
}

void MCPConnectionFixture::setCatalog(MCPConnectionManager &manager, QList<MCPServerDescriptor> servers)
{
    manager.m_catalogOverride = std::move(servers);
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::addServer(MCPConnectionManager &manager, MCPServerDescriptor server)
{
    // With no override yet, the list starts empty rather than from the built-in catalog: the first
    // add leaves exactly one server listed, the second two. A server whose id is already present
    // is appended again, not replaced.
    QList<MCPServerDescriptor> servers = manager.m_catalogOverride.value_or(QList<MCPServerDescriptor>());
    servers.append(std::move(server));
    setCatalog(manager, std::move(servers));
}

// Goes through the manager's own publishState, whereas setStates and removeState change the
// property directly.
void MCPConnectionFixture::setState(MCPConnectionManager &manager, const QString &serverID, ConnectionState state)
{
    manager.publishState(serverID, std::move(state));
    Q_EMIT manager.publishedStateChanged();
}

// Leaves the server with no entry at all, and emits even if it had none.
void MCPConnectionFixture::removeState(MCPConnectionManager &manager, const QString &serverID)
{
    manager.states.update([&](auto &states) { states.remove(serverID); });
    Q_EMIT manager.publishedStateChanged();
}

// Replaces the whole map, so a server left out of it loses its state.
void MCPConnectionFixture::setStates(MCPConnectionManager &manager, QHash<QString, ConnectionState> states)
{
    manager.states.setValue(std::move(states));
    Q_EMIT manager.publishedStateChanged();
}

// Changes the cache only. The published state and its tool count stay as they were; connect() sets
// them together.
void MCPConnectionFixture::setTools(MCPConnectionManager &manager, const QString &serverID, QList<MCPTool> tools)
{
    manager.m_toolCache.insert(serverID, std::move(tools));
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::setToolCache(MCPConnectionManager &manager, QHash<QString, QList<MCPTool>> tools)
{
    manager.m_toolCache = std::move(tools);
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::connect(MCPConnectionManager &manager, const QString &serverID, QList<MCPTool> tools)
{
    // Counted before the list is moved into the cache. Three tools give toolsObserved 3 and
    // connected(3); an empty list still gives a complete discovery, with 0.
    const int count = int(tools.size());
    manager.m_toolCache.insert(serverID, std::move(tools));
    manager.m_toolDiscoveryProgress.insert(serverID,
        MCPToolInventorySnapshot::DiscoveryProgress { .pagesObserved = 1, .toolsObserved = count, .isComplete = true });
    // Comes last because it emits the signal: a listener that wakes on it finds the tools and the
    // progress already in place. Neither authorize() nor setClient() is called, so a scene that
    // needs those adds them itself.
    setState(manager, serverID, ConnectionState::connected(count));
}

// Replaces the whole set, while authorize() adds one server to it.
void MCPConnectionFixture::setAuthorized(MCPConnectionManager &manager, QSet<QString> serverIDs)
{
    manager.authorizedServerIDs.setValue(std::move(serverIDs));
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::authorize(MCPConnectionManager &manager, const QString &serverID)
{
    manager.authorizedServerIDs.update([&](auto &ids) { ids.insert(serverID); });
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::setAccountContextActivated(MCPConnectionManager &manager, bool activated)
{
    manager.m_accountContextActivated = activated;
}

void MCPConnectionFixture::setTokenAccountScope(MCPConnectionManager &manager, MCPTokenAccountScope scope)
{
    // The scope provider answers the scope set here, so a re-evaluation keeps it.
    manager.m_accountScopeProvider = [scope] { return scope; };
    // Moved only after the lambda above has copied the scope; the other way round, the provider
    // would answer with a moved-from value.
    manager.m_tokenAccountScope = std::move(scope);
}

void MCPConnectionFixture::setAccountContextRevision(MCPConnectionManager &manager, quint64 revision)
{
    manager.m_accountContextRevision = revision;
}

void MCPConnectionFixture::setTokenGeneration(MCPConnectionManager &manager, std::optional<quint64> generation)
{
    manager.m_tokenGeneration = generation;
}

// Writes the number alone and leaves the cached results where they are;
// advanceGroundingCacheScope() runs the manager's own step instead.
void MCPConnectionFixture::setGroundingCacheScope(MCPConnectionManager &manager, quint64 scope)
{
    manager.m_groundingCacheScope = scope;
}

void MCPConnectionFixture::advanceGroundingCacheScope(MCPConnectionManager &manager)
{
    manager.advanceGroundingCacheScope(false);
}

// Resets whatever the caller leaves out: without further arguments the revision returns to 0 and
// the generation to 1, whatever earlier setters wrote. As in setTokenAccountScope, the provider
// copies the scope before it is moved.
void MCPConnectionFixture::setAccount(
    MCPConnectionManager &manager, MCPTokenAccountScope scope, quint64 revision, std::optional<quint64> generation)
{
    manager.m_accountContextActivated = true;
    manager.m_accountScopeProvider = [scope] { return scope; };
    manager.m_tokenAccountScope = std::move(scope);
    manager.m_accountContextRevision = revision;
    manager.m_tokenGeneration = generation;
}

void MCPConnectionFixture::setProviderRevision(MCPConnectionManager &manager, const QString &serverID, quint64 revision)
{
    manager.m_providerConnectionRevisions.insert(serverID, revision);
}

void MCPConnectionFixture::bumpProviderRevision(MCPConnectionManager &manager, const QString &serverID)
{
    // A server without an entry starts from 0, so its first bump gives 1; after
    // setProviderRevision with 4 it gives 5.
    ++manager.m_providerConnectionRevisions[serverID];
}

void MCPConnectionFixture::setVerifiedRead(
    MCPConnectionManager &manager, const QString &serverID, ConnectorReadReceipt receipt)
{
    // Replaces an earlier receipt of the same server. The receipt is moved inside the callback, so
    // only a single run of it stores the real value.
    manager.verifiedConnectorReads.update([&](auto &reads) { reads.insert(serverID, std::move(receipt)); });
    Q_EMIT manager.publishedStateChanged();
}

void MCPConnectionFixture::setCapabilityRevision(MCPConnectionManager &manager, quint64 revision)
{
    manager.capabilityRevision.setValue(revision);
}

void MCPConnectionFixture::bumpCapabilityRevision(MCPConnectionManager &manager)
{
    manager.capabilityRevision.setValue(manager.capabilityRevision.value() + 1);
}

// Changes the stored dependency and does not touch connections already held in m_clients.
void MCPConnectionFixture::setToolTransport(MCPConnectionManager &manager, std::shared_ptr<MCPToolCalling> transport)
{
    manager.m_dependencies.toolTransport = std::move(transport);
}

void MCPConnectionFixture::setClient(
    MCPConnectionManager &manager, const QString &serverID, std::shared_ptr<MCPClient> client)
{
    // Replaces the server's previous connection. The other members are left empty, so authorizer()
    // returns null for a client set this way.
    manager.m_clients.insert(serverID, MCPConnectionManager::ClientConnection { std::move(client), {}, {} });
}

std::shared_ptr<MCPConnectionBoundAuthorizer> MCPConnectionFixture::authorizer(
    const MCPConnectionManager &manager, const QString &serverID)
{
    // For an unknown server, value() yields a default connection without inserting one, so the
    // result is a null pointer.
    return manager.m_clients.value(serverID).authorizer;
}

void MCPConnectionFixture::setClock(MCPConnectionManager &manager, Clock *clock)
{
    manager.m_clock = clock;
    // The cache takes its clock at construction, so changing the clock means building a new one,
    // and results cached so far are lost: set the clock before filling it. A null clock gives the
    // cache the system clock. The manager keeps a bare pointer, so a given clock has to outlive
    // its use there.
    manager.m_groundingCache = std::make_unique<MCPResultCache>(clock ? *clock : systemClock());
}

void MCPConnectionFixture::setConnectorOAuthBroker(
    MCPConnectionManager &manager, std::shared_ptr<ConnectorOAuthBrokerService> broker)
{
    manager.m_connectorOAuthBroker = std::move(broker);
}

std::shared_ptr<ConnectorOAuthBrokerService> MCPConnectionFixture::broker(BrokerProviders providers)
{
    ConnectorOAuthBrokerService::Collaborators collaborators;
    // The .invalid domain is reserved and never resolves, so a request that bypassed the send
    // function below would reach no host.
    collaborators.baseURLProvider = [] { return QStringLiteral("https://broker.invalid"); };
    collaborators.tokenProvider
        = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fixture-account"); };
    collaborators.lifecycleProvider = [] { return std::optional<QString>(QStringLiteral("1:fixture")); };
    // This lambda is a coroutine: its parameters are copied into the coroutine frame, but the
    // captured providers stays in the closure. The service that holds the closure must therefore
    // live until a pending answer has finished.
    collaborators.send = [providers](TaskContext context, QNetworkRequest request, QByteArray,
                             QByteArray) -> QCoro::Task<ConnectorOAuthBrokerService::Answer> {
        // Asked anew for each request, so a test can change the list between two of them. The
        // request's path and bodies are not looked at, and an exception from here passes on to
        // whoever awaits the send.
        const QList<ConnectorOAuthBrokerProvider> listed = co_await providers(context);
        QJsonArray array;
        for (const ConnectorOAuthBrokerProvider &provider : listed)
            array.append(provider.toJson());
        // Echoes the request's URL with status 200; an empty list gives {"providers":[]}, which is
        // still a successful answer.
        co_return ConnectorOAuthBrokerService::Answer { 200, request.url(),
            QJsonDocument(QJsonObject { { QStringLiteral("providers"), array } }).toJson(QJsonDocument::Compact) };
    };
    return std::make_shared<ConnectorOAuthBrokerService>(std::move(collaborators));
}

ConnectorOAuthBrokerProvider MCPConnectionFixture::brokerProvider(const QString &id, const QString &clientID)
{
    // An id with no expected redirect or token endpoint gets empty strings in those places instead
    // of failing here.
    return { id, clientID, ConnectorOAuthBrokerProvider::expectedRedirectURI(id).value_or(QString()),
        ConnectorOAuthBrokerProvider::expectedTokenEndpoint(id).value_or(QString()) };
}

void MCPConnectionFixture::setGroundingSleeper(MCPConnectionManager &manager, Sleeper *sleeper)
{
    // The sleeper is a bare pointer and stays the caller's, so it has to outlive the manager's use
    // of it.
    manager.m_groundingSleeper = sleeper;
}

} // namespace velmora

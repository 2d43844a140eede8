/*
 * Connects the app to MCP servers and ties each use of a connection to the account and connection
 * it was checked against. Leases carry that rule: they copy the account revision and a per-server
 * provider revision, which are compared again after a wait and fail once either has moved.
 * connectServer runs one attempt per server and publishes its outcome. A disconnect first retires
 * the credential's generation in a ledger, then closes the session and deletes the stored row in a
 * clean-up that doesn't need the manager. An account change drops the old account's connections
 * and cancels running connects. The shared maps have no locks, so the callback from a storage's
 * lane is posted to the main thread.
 */
#include "MCP/MCPConnectionManager.h"

#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/KestromSessionPersistence.h"
#include "Config/Log.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPToolCalling.h"
#include "Models/MCP/GoogleAnalyticsReport.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPClientAuthentication.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Models/MCP/MiroBoardRead.h"
#include "Models/MCP/NotionExport.h"
#include "Models/MCP/TaskWriteback.h"
#include "Net/OAuth/DCRBranding.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
// Numbers the managers of a process: the first gets 1, the next 2. Two managers therefore have
// different identities even when one is allocated where a destroyed one stood.
std::atomic<quint64> nextManagerIdentity { 1 };

// Read by loadCustomServers and written by saveCustomServers. Changing the key would leave lists
// that are already stored under it unread.
const QString customServersKey = u"mcp.customServers"_s;

// A shared instance held without owning it.
template<typename T> std::shared_ptr<T> unowned(T &instance)
{
    // The empty deleter makes the last release do nothing, so a process-wide ledger fits the same
    // member as one the manager owns. The instance must outlive each copy of the pointer.
    return std::shared_ptr<T>(&instance, [](T *) {});
}

// handleAccountContextChanged compares this with the value kept from last time, to tell a session
// that changed under the same account from a notification that changed nothing.
quint64 lifecycleRevisionNow()
{
    return Config::kestromSessionSnapshot().lifecycleRevision;
}

// Key of m_credentialRetirements. The line break keeps the two parts apart: namespace a1 with
// value 2 and namespace a with value 12 would both read a12 if simply joined.
QString retiredGenerationKey(const MCPTokenGenerationLedger::RetiredGeneration &retired)
{
    return retired.ns + u'\n' + QString::number(retired.value);
}

// Runs a blocking keychain clean-up on a worker thread of its own (never the main thread) and
// resumes the caller where it was, with its result.
QCoro::Task<bool> onCleanupWorker(std::function<bool()> work)
{
    struct Worker
    {
        SerialExecutor executor { u"velmora.mcp.credential-cleanup"_s };
    };
    auto worker = std::make_shared<Worker>();
    // Read before the first hop. Afterwards the current executor would be the worker's own, and
    // the way back to the caller would be lost.
    Executor &home = currentExecutor();
    co_await async::hopTo(worker->executor);
    const bool result = work();
    co_await async::hopTo(home);
    // The worker's thread ends here, on the caller's thread, after the job above returned.
    worker.reset();
    co_return result;
}

} // namespace

// Many defaults hang on whether the token store is the system keychain. A manager that waits ends
// construction without an active account: no generation is activated, and captureAccountLease
// throws until handleAccountContextChanged or startLocallyUnlessAnAccountIsKept has activated one.
// Otherwise an account scope is activated here, before the observer is registered and the
// clean-ups are started.
MCPConnectionManager::MCPConnectionManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_objectIdentity(nextManagerIdentity.fetch_add(1))
    , m_defaults(dependencies.defaults.value_or(UserDefaults::standard()))
{
    Q_ASSERT(dependencies.tokenStore);
    // Every connection carries the client-registration branding, so a sign-in the transport starts
    // on a challenge registers as the brand too.
    m_network = makeOAuthSessionNetwork();
    const bool systemKeychain = dependencies.tokenStore->isSystemKeychain();
    // loadCustomServers reads m_defaults, which the initializer list has already set. A list that
    // was passed in is used as it is, even an empty one, and the stored list is then not read.
    customServers.setValue(dependencies.customServers ? *dependencies.customServers : loadCustomServers());

    const bool providerGiven = static_cast<bool>(dependencies.accountScopeProvider);
    if (providerGiven) {
        m_accountScopeProvider = dependencies.accountScopeProvider;
    } else {
        // Unavailable until the stored account session has been read (the app's shared record).
        std::shared_ptr<const KestromSessionPersistence> persistence = dependencies.accountSessionPersistence;
        if (!persistence && systemKeychain)
            persistence = Config::kestromSessionPersistence(*dependencies.tokenStore);
        // Captures the shared flag and not this, so the provider doesn't depend on the manager's
        // lifetime. While the stored session can't be read it answers unavailable, or signed-out
        // local once startLocallyUnlessAnAccountIsKept has set the flag. Without a persistence
        // object it goes straight to the current session.
        m_accountScopeProvider = [persistence, startedLocally = m_startedLocally]() -> MCPTokenAccountScope {
            if (persistence && !persistence->storageAvailable())
                return *startedLocally ? MCPTokenAccountScope::signedOutLocal() : MCPTokenAccountScope::unavailable();
            return MCPTokenAccountScope::current(Config::kestromSessionSnapshot().session);
        };
    }
    // An explicit choice wins. Otherwise the manager waits only if no scope provider was given and
    // the store is the system keychain, because only then must a stored account session be read
    // first.
    const bool waiting = dependencies.waitsForAccountRestore.value_or(!providerGiven && systemKeychain);

    // A ledger passed in wins, the system keychain uses the process-wide one, and any other store
    // gets a ledger of its own, so that its generations don't mix with those counted for the
    // keychain. The provider ledger below is chosen in the same way.
    if (dependencies.tokenGenerationLedger)
        m_tokenGenerationLedger = dependencies.tokenGenerationLedger;
    else if (systemKeychain)
        m_tokenGenerationLedger = unowned(MCPTokenGenerationLedger::shared());
    else
        m_tokenGenerationLedger = std::make_shared<MCPTokenGenerationLedger>(std::nullopt);
    if (dependencies.providerGenerationLedger)
        m_providerGenerationLedger = dependencies.providerGenerationLedger;
    else if (systemKeychain)
        m_providerGenerationLedger = unowned(MCPProviderGenerationLedger::shared());
    else
        m_providerGenerationLedger = std::make_shared<MCPProviderGenerationLedger>(std::nullopt);

    // Activating one scope can retire the generation of another, as retiredGeneration shows. A
    // waiting manager therefore leaves the ledger alone until it knows the account.
    MCPTokenAccountScope scope = MCPTokenAccountScope::unavailable();
    std::optional<MCPTokenGenerationLedger::Activation> activation;
    if (!waiting) {
        // Without a given provider the signed-out local scope is activated directly; the built-in
        // provider set up above isn't asked here.
        scope = providerGiven ? m_accountScopeProvider() : MCPTokenAccountScope::signedOutLocal();
        activation = m_tokenGenerationLedger->activate(scope);
    }

    m_tokenStore = dependencies.tokenStore;
    if (dependencies.connectorOAuthBroker)
        m_connectorOAuthBroker = dependencies.connectorOAuthBroker;
    else if (systemKeychain)
        m_connectorOAuthBroker = std::make_shared<ConnectorOAuthBrokerService>();
    m_defersTokenStoreAccess = dependencies.deferTokenStoreAccess.value_or(systemKeychain);
    m_notificationCenter
        = dependencies.notificationCenter ? dependencies.notificationCenter : &NotificationCenter::defaultCenter();
    m_connectorTelemetry
        = dependencies.connectorTelemetry ? dependencies.connectorTelemetry : ConnectorTelemetry::live();
    m_groundingCache = std::make_unique<MCPResultCache>(systemClock());

    m_accountContextActivated = !waiting;
    // Baseline for the first notification, which is then compared with the session as it was at
    // construction.
    m_lastAccountLifecycleRevision = lifecycleRevisionNow();
    m_tokenAccountScope = scope;
    // Stays empty when the ledger gives no generation. The account then counts as activated, yet
    // captureAccountLease still throws, so no connection can be made for it.
    if (!waiting && activation)
        m_tokenGeneration = activation->generation;

    // Registered once the account members are set, because the callback reads and replaces them.
    // The guarded pointer covers a callback that runs after the manager is gone.
    const QPointer<MCPConnectionManager> self(this);
    m_accountContextObserver
        = m_notificationCenter->observe(Config::kestromAccountContextChangedNotification(), this, [self](const auto &) {
              if (self)
                  self->handleAccountContextChanged();
          });

    // Started after m_tokenStore is set, since each clean-up task copies that pointer when it is
    // scheduled. If the ledger's own list names this generation too, the second job waits for the
    // first and repeats the removal.
    if (activation && activation->retiredGeneration)
        scheduleCredentialRetirement(*activation->retiredGeneration, {});
    // The ledgers list debts until they are marked cleared, so a deletion that failed or didn't
    // finish under an earlier manager is taken up again here. No storage has been made yet, hence
    // the empty drain lists.
    for (const MCPTokenGenerationLedger::RetiredGeneration &retired : m_tokenGenerationLedger->retiredGenerations())
        scheduleCredentialRetirement(retired, {});
    for (const MCPProviderGenerationLedger::RetiredCredential &debt : m_providerGenerationLedger->cleanupDebt())
        scheduleProviderCredentialCleanup(debt, {});
    // Moved last, because the lines above still read the parameter and would find emptied members
    // after the move.
    m_dependencies = std::move(dependencies);
}

MCPConnectionManager::~MCPConnectionManager()
{
    // The clean-ups are never cancelled: a task whose manager is gone still deletes.
    if (m_accountContextObserver)
        m_notificationCenter->removeObserver(*m_accountContextObserver);
}

// Builds the list anew at each call, with the user's own servers last. With a catalogue of a and
// b, and a broker offering b and c, the result is a, b, c and then the user's servers, where b is
// the broker's descriptor and not the catalogue's.
QList<MCPServerDescriptor> MCPConnectionManager::servers() const
{
    // Valid catalogued offers only, each with the broker's client id.
    QList<MCPServerDescriptor> brokered;
    // A provider without a valid descriptor doesn't count as offered either, so a catalogue entry
    // of the same id stays in the list.
    for (const ConnectorOAuthBrokerProvider &provider : brokerProviderConfigurations.value())
        if (std::optional<MCPServerDescriptor> descriptor = provider.descriptor())
            brokered.append(std::move(*descriptor));
    // Sorting by id keeps the order the same whatever order the providers were stored in.
    std::sort(brokered.begin(), brokered.end(),
        [](const MCPServerDescriptor &a, const MCPServerDescriptor &b) { return a.id < b.id; });
    const auto offered = [&](const QString &id) {
        return std::any_of(
            brokered.cbegin(), brokered.cend(), [&](const MCPServerDescriptor &offer) { return offer.id == id; });
    };
    QList<MCPServerDescriptor> listed;
    // A server the broker offers is listed once, as the broker's.
    for (const MCPServerDescriptor &server : m_catalogOverride ? *m_catalogOverride : MCPCatalog::builtIn())
        if (server.isCustom || !offered(server.id))
            listed.append(server);
    if (!m_catalogOverride) {
        // The two ids excluded here aren't taken from this source, but they can still be listed
        // through the catalogue or the broker. An overridden catalogue skips the source
        // altogether.
        for (const MCPServerDescriptor &server : Config::preRegisteredConnectors())
            if (!offered(server.id) && server.id != u"hubspot"_s && server.id != u"zoom"_s)
                listed.append(server);
    }
    // The broker's offers come before the first custom server (a fixture's list may hold some).
    const qsizetype firstCustom = std::find_if(listed.cbegin(), listed.cend(), [](const MCPServerDescriptor &server) {
        return server.isCustom;
    }) - listed.cbegin();
    // Without a custom entry firstCustom equals the size of the list: mid(0, size) is then the
    // whole list and mid(size) is empty, so the broker's servers are simply appended.
    listed = listed.mid(0, firstCustom) + brokered + listed.mid(firstCustom);
    listed += customServers.value();
    return listed;
}

QList<MCPServerDescriptor> MCPConnectionManager::connectedServers() const
{
    QList<MCPServerDescriptor> connected;
    for (const MCPServerDescriptor &server : servers())
        if (isConnected(server.id))
            connected.append(server);
    return connected;
}

// Replaces the stored state only. Emitting publishedStateChanged is left to the caller, so that
// several changes can go out under one signal.
void MCPConnectionManager::publishState(const QString &serverID, ConnectionState state)
{
    states.update([&](auto &all) { all.insert(serverID, std::move(state)); });
}

// Throws unless an account is activated, has a storage namespace and holds a token generation. A
// lease thus can't be made for an account whose credentials couldn't be addressed.
MCPAccountLease MCPConnectionManager::captureAccountLease() const
{
    if (!m_accountContextActivated || !m_tokenAccountScope.storageNamespace() || !m_tokenGeneration)
        throw MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable);
    return MCPAccountLease { m_tokenAccountScope, m_accountContextRevision };
}

// The scope alone wouldn't do. Leaving an account and coming back gives an equal scope but raises
// the revision twice, for example from 3 to 5, so a lease taken at 3 stays stale.
bool MCPConnectionManager::isAccountCurrent(const MCPAccountLease &lease) const
{
    return m_accountContextActivated && lease.accountScope == m_tokenAccountScope
        && lease.accountRevision == m_accountContextRevision;
}

// A server that hasn't been advanced yet reads as 0. The lookup adds no entry;
// advanceProviderConnectionRevision does.
quint64 MCPConnectionManager::providerRevision(const QString &serverID) const
{
    return m_providerConnectionRevisions.value(serverID, 0);
}

// The strict form: a lease that holds a connection also needs a live client for it, as no override
// transport is accepted.
bool MCPConnectionManager::isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const
{
    return isPendingReadRequestCurrent(lease, false);
}

// A known sign-in counts as much as an open connection, so this is already true for a server that
// is authorized but not connected.
bool MCPConnectionManager::prefersMCP(const QString &serverID) const
{
    return isConnected(serverID) || authorizedServerIDs->contains(serverID);
}

// Gives the stored context only while it still fits: the same call, a server still listed, and a
// connection lease captured now that equals the one stored with the selection. Such a lease
// includes the provider revision, so a reconnect after the selection leaves nothing to return.
std::optional<ConnectorReadContext> MCPConnectionManager::opportunityReadContext(const QString &serverID) const
{
    const auto stored = opportunityReadSelections->constFind(serverID);
    if (stored == opportunityReadSelections->cend() || m_opportunityCallID != stored->callID)
        return std::nullopt;
    const QList<MCPServerDescriptor> listed = servers();
    const auto server = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    if (server == listed.cend())
        return std::nullopt;
    // Capturing throws when the account or the connection is gone. Here that only means there is
    // no context to offer, so the error isn't passed on.
    try {
        if (!(captureConnectionLease(*server, hasToolCallOverride()) == stored->connection))
            return std::nullopt;
    } catch (const Error &) {
        return std::nullopt;
    }
    return stored->context;
}

// Notes what a read starts from. An empty connection carries meaning: resolveReadConnectionLease
// may then make one connect for the read, and the provider revision stored here is the number that
// connect is counted from.
MCPReadRequestLease MCPConnectionManager::captureReadRequestLease(
    const QString &serverID, bool acceptsOverrideTransport) const
{
    const QList<MCPServerDescriptor> listed = servers();
    const auto server = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    if (server == listed.cend())
        throw Error(u"The connector isn't available."_s);
    MCPReadRequestLease request { captureAccountLease(), serverID, providerRevision(serverID), std::nullopt };
    // Can throw for a server that is shown as connected: without a live client it is refused
    // unless an override transport is accepted.
    if (isConnected(serverID))
        request.connection = captureConnectionLease(*server, acceptsOverrideTransport);
    return request;
}

// With a connection in the lease, the answer is that of isCurrent. Without one, a server that is
// disconnected or failed still leaves the read current, as long as its provider revision hasn't
// moved since the capture.
bool MCPConnectionManager::isPendingReadRequestCurrent(
    const MCPReadRequestLease &lease, bool acceptsOverrideTransport) const
{
    if (!isAccountCurrent(lease.account) || lease.providerRevision != providerRevision(lease.serverID))
        return false;
    if (lease.connection)
        return isCurrent(*lease.connection, true, acceptsOverrideTransport);
    // Without a connection the read stays current only while nothing has begun to connect the
    // server since: any connect, even one that fails later, makes it stale.
    if (m_connects.contains(lease.serverID))
        return false;
    // Looked at in addition to m_connects, since a disconnect in progress has no entry there, and
    // an established connection has none any more.
    switch (states->value(lease.serverID).kind()) {
    case ConnectionState::Kind::connected:
    case ConnectionState::Kind::connecting:
    case ConnectionState::Kind::disconnecting:
        return false;
    case ConnectionState::Kind::disconnected:
    case ConnectionState::Kind::failed:
        return true;
    }
    // Reached only with a value outside the enumeration, which counts as stale.
    return false;
}

// Turns the lease from the start of a read into the connection to run it on. A lease that holds a
// connection is checked again and handed back; one without may lead to a single silent connect if
// the caller allows it; anything else throws. The account is checked before the provider revision,
// so a changed account is reported as that and not as a changed connection.
QCoro::Task<MCPConnectionLease> MCPConnectionManager::resolveReadConnectionLease(TaskContext context, QString serverID,
    MCPReadRequestLease request, bool allowSilentConnect, bool acceptsOverrideTransport)
{
    context.checkCancellation();
    const QList<MCPServerDescriptor> listed = servers();
    const auto found = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    // An unlisted server still gets a descriptor with its id, so that the errors below have
    // something to name. The test of found further down keeps it from being connected.
    const MCPServerDescriptor server = found != listed.cend() ? *found : MCPServerDescriptor { .id = serverID };
    const QString name = server.name.isEmpty() ? serverID : server.name;
    if (request.serverID != serverID)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, name);
    if (!isAccountCurrent(request.account))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    if (providerRevision(serverID) != request.providerRevision)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, name);
    const bool overrideAccepted = acceptsOverrideTransport || hasToolCallOverride();
    if (request.connection) {
        if (request.connection->serverID != serverID || !isCurrent(*request.connection, true, overrideAccepted))
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, name);
        co_return *request.connection;
    }
    // Only a read that may connect, of a server nothing has started to connect since; a running
    // connect is never joined here.
    const ConnectionState::Kind kind = state(serverID).kind();
    if (!allowSilentConnect || found == listed.cend() || kind == ConnectionState::Kind::connected
        || kind == ConnectionState::Kind::connecting || kind == ConnectionState::Kind::disconnecting
        || m_connects.contains(serverID))
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, name);
    // The manager can be destroyed during the wait, so self is tested before a member is read
    // again. A manager that is gone is reported as a changed account.
    const QPointer<MCPConnectionManager> self(this);
    co_await connectServer(context, server, captureLifecycleActionLease(server), false);
    if (!self || !isAccountCurrent(request.account))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    // A connect that failed is told by its own text.
    if (const ConnectionState after = state(serverID); after.kind() == ConnectionState::Kind::failed)
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, name, after.failureText());
    // Throws by itself when the connect ended neither failed nor connected, as after a disconnect
    // that took over. The count that follows rests on beginConnectAttempt raising the revision by
    // one: a request captured at 4 must now find 5, while 6 would mean that something else changed
    // the connection as well.
    const MCPConnectionLease connection = captureConnectionLease(server, overrideAccepted);
    // Exactly the one connect made on the read's behalf.
    if (connection.providerRevision != request.providerRevision + 1)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, name);
    co_return connection;
}

// Repeats the test of resolveReadConnectionLease for a connection it has handed out. A request
// captured at revision 4 without a connection accepts revision 5 and no other; a request that held
// a connection accepts exactly that lease.
bool MCPConnectionManager::isResolvedReadConnectionCurrent(
    const MCPConnectionLease &connection, const MCPReadRequestLease &readRequest, bool acceptsOverrideTransport) const
{
    if (connection.serverID != readRequest.serverID || !(connection.account == readRequest.account))
        return false;
    if (!isCurrent(connection, true, acceptsOverrideTransport))
        return false;
    // Without a connection at capture, exactly the one connect made on the read's behalf.
    if (!readRequest.connection)
        return connection.providerRevision == readRequest.providerRevision + 1;
    return connection == *readRequest.connection;
}

bool MCPConnectionManager::isConnected(const QString &serverID) const
{
    return states->value(serverID).isConnected();
}

// A client held by the manager counts, and so does one held by an installed tool transport. The
// published state is a separate matter, which is why callers test isConnected as well.
bool MCPConnectionManager::hasLiveClient(const QString &serverID) const
{
    return m_clients.contains(serverID)
        || (m_dependencies.toolTransport && m_dependencies.toolTransport->hasLiveClient(serverID));
}

// The lease copies the account, the id and the revision but not the client, so holding one doesn't
// keep a session open. It has to be tested with isCurrent before it is relied on after a wait.
MCPConnectionLease MCPConnectionManager::captureConnectionLease(
    const MCPServerDescriptor &server, bool acceptsOverrideTransport) const
{
    const MCPAccountLease account = captureAccountLease();
    if (!isConnected(server.id) || (!acceptsOverrideTransport && !hasLiveClient(server.id)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    return MCPConnectionLease { account, server.id, providerRevision(server.id) };
}

// With requiresConnected false only the account and the provider revision are compared, whatever
// state is published. With true the server must also be connected and, unless an override
// transport is accepted, have a live client.
bool MCPConnectionManager::isCurrent(
    const MCPConnectionLease &lease, bool requiresConnected, bool acceptsOverrideTransport) const
{
    if (!isAccountCurrent(lease.account) || lease.providerRevision != providerRevision(lease.serverID))
        return false;
    if (!requiresConnected)
        return true;
    return isConnected(lease.serverID) && (acceptsOverrideTransport || hasLiveClient(lease.serverID));
}

// scope is a number from m_groundingCacheScope, which moves when any server connects or
// disconnects and not just this one. The check is therefore stricter than a lease, which looks at
// one server's revision.
void MCPConnectionManager::requireReviewedConnection(
    const MCPServerDescriptor &server, quint64 scope, bool acceptsOverrideTransport) const
{
    if (scope != m_groundingCacheScope || !isConnected(server.id)
        || (!acceptsOverrideTransport && !hasLiveClient(server.id)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
}

// Checks the tool twice: first the caller's own description against the import policy, then its
// name among the server's cached tools that pass the same policy. The second check refuses a
// description kept from an earlier discovery when the tool has since gone or no longer passes.
QCoro::Task<QString> MCPConnectionManager::callImportToolText(TaskContext context, MCPServerDescriptor server,
    MCPTool tool, QJsonObject arguments, std::optional<MCPConnectionLease> requiredConnectionLease, NonText nonText)
{
    if (!MCPImportToolPolicy::isSafeForImport(tool))
        throw MCPConnectionError(MCPConnectionError::Code::unsafeImportTool, tool.name);
    const QList<MCPTool> safe = MCPImportToolPolicy::filter(m_toolCache.value(server.id));
    // none_of is true for an empty list, so a server without cached tools has every import
    // refused.
    if (std::none_of(safe.cbegin(), safe.cend(), [&](const MCPTool &listed) { return listed.name == tool.name; }))
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, tool.name, u"tool is no longer available for read-only import"_s);
    co_return co_await callToolText(std::move(context), std::move(server), tool.name, std::move(arguments),
        std::nullopt, std::nullopt, std::move(requiredConnectionLease), {}, nonText);
}

// The write can be bound by a cache scope, by a connection lease or by neither. With a scope no
// reconnect is tried: a new connection would move the scope, and requireReviewedConnection could
// then no longer pass. With neither, a lease is captured just before the call, so the write still
// goes to one definite connection.
QCoro::Task<QString> MCPConnectionManager::createTrackerItem(TaskContext context, TasksArtifact::Item item,
    MCPServerDescriptor server, QJsonObject extra, std::optional<quint64> requiredConnectionScope,
    std::optional<MCPConnectionLease> requiredConnectionLease)
{
    if (requiredConnectionLease
        && (requiredConnectionLease->serverID != server.id || !isCurrent(*requiredConnectionLease, true, true)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    const QPointer<MCPConnectionManager> self(this);
    // A given lease has just been found connected, so a dropped server gets past this test only
    // when neither scope nor lease was passed.
    if (!requiredConnectionScope && !isConnected(server.id)) {
        // A tracker that dropped is connected again first, whatever that attempt brings.
        co_await connectServer(context, server, captureLifecycleActionLease(server), false);
        if (!self)
            throw CancellationError();
    }
    if (requiredConnectionScope)
        requireReviewedConnection(server, *requiredConnectionScope, false);
    // The cached tools of a server that isn't connected are ignored. A reconnect that failed thus
    // ends in the error below, and no write is tried from an old tool list.
    const std::optional<MCPTool> tool = isConnected(server.id)
        ? TaskWriteback::pickCreateTool(m_toolCache.value(server.id), server.id)
        : std::nullopt;
    if (!tool)
        throw MCPConnectionError(
            MCPConnectionError::Code::notConnected, server.name, u"No task-creation tool is available"_s);
    // Built before anything is sent, so a tool whose schema has no place for the title is refused
    // without a call.
    const std::optional<QJsonObject> arguments = TaskWriteback::buildArguments(item, *tool, extra);
    if (!arguments)
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, server.name, u"The tool schema has no title field."_s);
    // The write is bound to the connection it was checked against, the one just made included.
    const MCPConnectionLease lease
        = requiredConnectionLease ? *requiredConnectionLease : captureConnectionLease(server, true);
    co_return co_await callToolText(
        context, server, tool->name, *arguments, requiredConnectionScope, std::nullopt, lease, {});
}

// Being connected isn't enough: the cached tools must also contain one that pickCreateTool
// accepts, which is the same choice createNotionPage makes.
bool MCPConnectionManager::canExportToNotion() const
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    return isConnected(id) && NotionExport::pickCreateTool(m_toolCache.value(id)).has_value();
}

// The lease is mandatory here, unlike in createTrackerItem. The page goes only to the connection
// the caller captured, and a server that has dropped is refused instead of being connected again.
QCoro::Task<QString> MCPConnectionManager::createNotionPage(
    TaskContext context, QString title, QString content, MCPConnectionLease requiredConnectionLease)
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    const QString name = QString::fromUtf16(NotionExport::serverName);
    const QList<MCPServerDescriptor> listed = servers();
    const auto server = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == id; });
    if (server == listed.cend())
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, name);
    if (requiredConnectionLease.serverID != server->id || !isCurrent(requiredConnectionLease, true, true))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server->name);
    const std::optional<MCPTool> tool = NotionExport::pickCreateTool(m_toolCache.value(id));
    if (!tool)
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, name, u"no create-page tool available"_s);
    // No arguments means that the chosen tool has no parameter for the text. Stopping here keeps a
    // page without its content from being created.
    const std::optional<QJsonObject> arguments = NotionExport::arguments(title, content, *tool);
    if (!arguments)
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, name, u"its create-page tool takes no page text"_s);
    co_return co_await callToolText(
        context, *server, tool->name, *arguments, std::nullopt, std::nullopt, requiredConnectionLease, {});
}

// Names the server and the storage namespace of the account the data belongs to. It throws unless
// the lease is still current, so data can't be put down to a connection or an account that has
// changed meanwhile.
MCPContextProvenance MCPConnectionManager::contextProvenance(
    const MCPServerDescriptor &server, const MCPConnectionLease &lease, bool acceptsOverrideTransport) const
{
    const std::optional<QString> owner = lease.account.accountScope.storageNamespace();
    if (lease.serverID != server.id || !isCurrent(lease, true, acceptsOverrideTransport) || !owner)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
    return MCPContextProvenance { server.id, *owner };
}

// Clears what was selected or verified during the earlier call. Starting the same call again
// returns at once, so selections made since its first start are kept.
void MCPConnectionManager::beginOpportunityCall(const QString &callID)
{
    if (m_opportunityCallID == callID)
        return;
    m_opportunityCallID = callID;
    // Both questions are asked before anything is cleared, because the signal at the end is
    // emitted only if there was something to clear.
    const bool hadSelections = !opportunityReadSelections->isEmpty();
    const bool hadWhiteboardReceipt = verifiedConnectorReads->contains(u"miro"_s);
    if (hadSelections)
        opportunityReadSelections.setValue({});
    if (hadWhiteboardReceipt)
        verifiedConnectorReads.update([](auto &reads) { reads.remove(u"miro"_s); });
    if (hadSelections || hadWhiteboardReceipt)
        Q_EMIT publishedStateChanged();
}

// Returns false without changing anything if a check fails, since the checks come before the first
// write. The selection is stored with the call id and the lease captured here;
// opportunityReadContext compares both later and stops offering it once either has moved.
bool MCPConnectionManager::setOpportunityReadContext(const ConnectorReadContext &context,
    const MCPServerDescriptor &server, const QString &callID, std::optional<MCPConnectionLease> requiredConnectionLease)
{
    if (m_opportunityCallID != callID)
        return false;
    // validationError yields a value when the report is invalid, so a result here is the reason to
    // refuse. A context without a report isn't checked.
    if (context.analyticsReport && GoogleAnalyticsReport::validationError(*context.analyticsReport))
        return false;
    const bool whiteboard = server.id == MiroBoardRead::serverID;
    if (whiteboard && !MiroBoardRead::selectedURL(context))
        return false;
    std::optional<MCPConnectionLease> connection;
    try {
        // Without a live client only an installed tool caller carries the reads.
        connection = captureConnectionLease(server, hasToolCallOverride());
    } catch (const Error &) {
        return false;
    }
    if (requiredConnectionLease && !(*requiredConnectionLease == *connection))
        return false;
    // The read-verified mark belonged to the board chosen before.
    if (whiteboard && verifiedConnectorReads->contains(server.id))
        verifiedConnectorReads.update([&](auto &reads) { reads.remove(server.id); });
    opportunityReadSelections.update([&](auto &selections) {
        selections.insert(server.id, OpportunityReadSelection { callID, *connection, context });
    });
    Q_EMIT publishedStateChanged();
    return true;
}

// Unlike captureConnectionLease this needs no connection, so it can be taken for a server that is
// about to be connected. It still throws without usable account state.
MCPLifecycleActionLease MCPConnectionManager::captureLifecycleActionLease(const MCPServerDescriptor &server) const
{
    return MCPLifecycleActionLease { captureAccountLease(), server.id, providerRevision(server.id) };
}

bool MCPConnectionManager::isCurrent(const MCPLifecycleActionLease &lease) const
{
    return isAccountCurrent(lease.account) && lease.providerRevision == providerRevision(lease.serverID);
}

// Runs at most one attempt per server. A call that finds one running waits for it and returns; the
// call that started it publishes the outcome, which callers read from state(). After the starting
// call's waits, the manager and the attempt's generation are checked again, because a disconnect,
// an account change or a newer attempt can have taken over.
QCoro::Task<void> MCPConnectionManager::connectServer(
    TaskContext context, MCPServerDescriptor server, MCPLifecycleActionLease lease, bool userInitiated)
{
    const QString id = server.id;
    // A lease of another server or of an earlier connection refuses silently.
    if (lease.serverID != id || !isCurrent(lease))
        co_return;
    const auto refuse = [&](QString text) {
        publishState(id, ConnectionState::failed(std::move(text)));
        Q_EMIT publishedStateChanged();
    };
    if (!m_accountContextActivated) {
        refuse(u"Account state is still loading \u2014 try again."_s);
        co_return;
    }
    const std::optional<QString> ns = m_tokenAccountScope.storageNamespace();
    if (!ns) {
        refuse(u"This signed-in session has no stable account identity. Sign in again before connecting an app."_s);
        co_return;
    }
    if (!m_tokenGeneration) {
        refuse(u"Connected-app credential state is unavailable. Restart Brindove before connecting an app."_s);
        co_return;
    }
    // Without a provider generation the name of the credential's row can't be formed, so the
    // connect is refused before any work starts.
    if (!m_providerGenerationLedger->generation(*ns, tokenStorageID(id))) {
        refuse(MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage());
        co_return;
    }
    // A disconnect in progress wins. A connect started now would publish over its state while the
    // old session is still being closed.
    if (state(id).kind() == ConnectionState::Kind::disconnecting)
        co_return;
    const QPointer<MCPConnectionManager> self(this);
    if (const auto running = m_connects.constFind(id); running != m_connects.cend()) {
        // Joined: returns when the running attempt's work ends, whatever ended it.
        const std::shared_ptr<TaskHandle<QList<MCPTool>>> joined = running->work;
        // Waits on a copied handle, because the map entry can be removed or the manager destroyed
        // meanwhile. No member is touched afterwards.
        co_await joined->wait();
        co_return;
    }
    // The override replaces the client, the session and the tool discovery.
    const ConnectionAttemptOverride override
        = m_dependencies.connectionAttemptOverride ? m_dependencies.connectionAttemptOverride : m_signIn;
    // True only for the built-in path. Further down it selects the looser test for publishing a
    // failure, asks for a diagnosis, and leaves the discovery progress alone.
    const bool live = !override && m_dependencies.connectsLive;
    if (!override && !live) {
        refuse(u"Signing in to "_s + (server.name.isEmpty() ? id : server.name)
            + u" isn't available in this build yet."_s);
        co_return;
    }
    // The account and generations read now are the attempt's; it begins once the stored
    // credential allows it.
    const auto record = std::make_shared<ConnectAttemptRecord>(ConnectAttemptRecord { .serverID = id,
        .accountScope = m_tokenAccountScope,
        .generation = *m_tokenGeneration,
        .providerGeneration = *m_providerGenerationLedger->generation(*ns, tokenStorageID(id)),
        .accountRevision = m_accountContextRevision });
    // Tells this attempt from a later one for the same server. If attempt 7 is cancelled and
    // attempt 8 takes its place in the map, 7 finds the number 8 when it resumes and drops what it
    // found.
    const quint64 generation = ++m_connectGeneration;
    // A child context lets a disconnect cancel the attempt without cancelling the caller, who may
    // be using the parent for other work.
    const TaskContext attempt = context.child();
    const auto work = std::make_shared<TaskHandle<QList<MCPTool>>>(
        async::spawn(attempt, [this, record, override, server](TaskContext child) -> QCoro::Task<QList<MCPTool>> {
            co_return co_await connectPipeline(child, server, record, override);
        }));
    // Entered before this call's first wait, so a second call for the server finds the attempt and
    // joins it instead of starting another.
    m_connects.insert(id, { generation, attempt, work });
    // One record per published outcome: the provider and its category, never the server's
    // address, what it answered or any credential.
    const std::shared_ptr<ConnectorTelemetry> telemetry = m_connectorTelemetry;
    // Also keeps the retry count: success sets it to 0, failure to the attempt's own count plus
    // one, and beginConnectAttempt hands the number to the next attempt. Two failures after a
    // success leave 1 and then 2.
    const auto recordOutcome = [&](bool succeeded, const std::exception_ptr &failed) {
        const ConnectorTelemetryContext telemetryContext { .requestID = record->requestID,
            .retryCount = record->retryCount,
            .sessionRecoveryCount = record->sessionRecoveries };
        if (succeeded) {
            telemetry->record(ConnectorTelemetryRecord::Operation::reconnect, server, std::nullopt, telemetryContext,
                ConnectorTelemetryRecord::StatusCategory::reconnectSucceeded, record->startedAt);
            m_connectionRetryCounts.insert(id, 0);
            return;
        }
        telemetry->record(ConnectorTelemetryRecord::Operation::reconnect, server, std::nullopt, telemetryContext,
            ConnectorTelemetryRecord::StatusCategory::reconnectFailed, record->startedAt,
            ConnectorTelemetry::isRetryEligible(ConnectorTelemetry::classify(failed)));
        m_connectionRetryCounts.insert(id, record->retryCount + 1);
    };

    std::optional<QList<MCPTool>> tools;
    std::exception_ptr error;
    std::optional<QString> refused;
    bool cancelled = false;
    // The handlers only note how the work ended. C++ doesn't allow co_await inside a catch block,
    // and the diagnosis of a failure further down needs one.
    try {
        tools = co_await work->value();
    } catch (const StoredCredentialRefusal &refusal) {
        refused = refusal.text;
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    const auto isOwnAttempt = [&] {
        const auto running = m_connects.constFind(id);
        return running != m_connects.cend() && running->generation == generation;
    };
    // A disconnect or a newer connect took over: what this attempt found is dropped.
    if (!isOwnAttempt()) {
        // Throws if the caller's own context was cancelled. A cancellation that came from a
        // disconnect reached only the child context, and the call then ends quietly.
        if (cancelled)
            context.checkCancellation();
        co_return;
    }
    // Published with the refusal's own text. It isn't recorded as a reconnect, so the retry count
    // stays as it was.
    if (refused) {
        m_connects.remove(id);
        publishState(id, ConnectionState::failed(*refused));
        Q_EMIT publishedStateChanged();
        co_return;
    }
    // A failure is the server's while the attempt is: for a live attempt its account (the
    // credential's generations may have moved with the failure), for an override all of it.
    const auto failureIsPublished = [&] {
        // begun comes first because an attempt that didn't reach beginConnectAttempt has no
        // request id or start time to record.
        return record->begun
            && (live ? isConnectionAttemptAccountCurrent(*record) : isConnectionAttemptCurrent(*record));
    };
    if (!tools && !cancelled && failureIsPublished()) {
        recordOutcome(false, error);
        std::optional<MCPFailureDiagnostics::Answer> diagnostic;
        if (live) {
            // Runs while the attempt is still in m_connects, so no second one can start during the
            // diagnosis. Ownership is tested again afterwards, since a disconnect or an account
            // change can take over while it waits.
            diagnostic = co_await diagnoseGenericTransportFailure(attempt, error, server);
            if (!self || !isOwnAttempt())
                co_return;
        }
        m_connects.remove(id);
        // If the state or the account moved on during the diagnosis, the failure isn't published
        // and control goes on to the clean-up below.
        if (isConnectionAttemptAccountCurrent(*record)) {
            handleFailure(server, error, record->sessionRecoveries > 0, userInitiated, diagnostic);
            Q_EMIT publishedStateChanged();
            co_return;
        }
    }
    m_connects.remove(id);
    // Takes in cancellation, a failure that may not be published, and success that came too late.
    // Even with the tools in hand, a moved generation or revision means that the client was made
    // for credentials or a connection no longer in force, so it is dropped.
    if (cancelled || !tools || !isConnectionAttemptCurrent(*record)) {
        dropClient(id);
        // A disconnect, an account change or a provider's change that took over publishes the
        // server's state itself; only an attempt cut short by its caller is left to end here.
        if (state(id).kind() == ConnectionState::Kind::connecting) {
            publishState(id, ConnectionState::disconnected());
            Q_EMIT publishedStateChanged();
        }
        context.checkCancellation();
        co_return;
    }
    recordOutcome(true, {});
    // From here on nothing waits, so the tools, the state and the authorization are all in place
    // before publishedStateChanged is emitted.
    m_toolCache.insert(id, *tools);
    // An override hands over its whole list at once, so it is entered as a single complete page.
    // Without this entry the inventory would have no discovery progress for the server.
    if (!live)
        m_toolDiscoveryProgress.insert(id,
            MCPToolInventorySnapshot::DiscoveryProgress {
                .pagesObserved = 1, .toolsObserved = int(tools->size()), .isComplete = true });
    m_toolDiscoveryCompletedAt.insert(id, QDateTime::currentDateTimeUtc());
    m_expiredSetupServerIDs.remove(id);
    publishState(id, ConnectionState::connected(int(tools->size())));
    // Wins over what a scan of the saved sign-ins finds.
    m_authorizationOverrides.insert(id, true);
    authorizedServerIDs.update([&](auto &ids) { ids.insert(id); });
    // Raised after the tool cache is filled, so that code reacting to the new number finds the new
    // tools.
    capabilityRevision.setValue(capabilityRevision.value() + 1);
    Q_EMIT publishedStateChanged();
}

// The point from which an attempt counts. Until begun is set, its failure isn't recorded and its
// success isn't accepted, so the pipeline has to come through here before it returns tools.
void MCPConnectionManager::beginConnectAttempt(ConnectAttemptRecord &attempt)
{
    const QString &id = attempt.serverID;
    attempt.startedAt = m_connectorTelemetry->now();
    attempt.requestID = m_connectorTelemetry->makeRequestID();
    attempt.retryCount = std::max(0, m_connectionRetryCounts.value(id));
    // A new provider connection: leases, reads and discovery progress of the earlier one lapse.
    advanceProviderConnectionRevision(id);
    // Read after the advance. If the revision was 4, the attempt stores 5, and
    // isConnectionAttemptCurrent fails as soon as anything moves it to 6. Read earlier, it would
    // store 4 and the attempt would never be current.
    attempt.providerRevision = providerRevision(id);
    advanceGroundingCacheScope(true);
    attempt.begun = true;
    publishState(id, ConnectionState::connecting());
}

// The published state is part of the test: once anything publishes a state other than connecting,
// the attempt is stale even under the same account. The generations are left out on purpose, so
// that a failure which retired the credential can still be shown.
bool MCPConnectionManager::isConnectionAttemptAccountCurrent(const ConnectAttemptRecord &attempt) const
{
    return state(attempt.serverID).kind() == ConnectionState::Kind::connecting && m_accountContextActivated
        && m_tokenAccountScope == attempt.accountScope && m_accountContextRevision == attempt.accountRevision;
}

// The full test, which a success must pass. It adds the token generation, the provider generation
// and the provider revision, so a client made with a credential retired during the attempt isn't
// kept.
bool MCPConnectionManager::isConnectionAttemptCurrent(const ConnectAttemptRecord &attempt) const
{
    if (!attempt.begun || !isConnectionAttemptAccountCurrent(attempt) || m_tokenGeneration != attempt.generation)
        return false;
    const std::optional<QString> ns = attempt.accountScope.storageNamespace();
    return ns
        && m_providerGenerationLedger->generation(*ns, tokenStorageID(attempt.serverID)) == attempt.providerGeneration
        && providerRevision(attempt.serverID) == attempt.providerRevision;
}

// Without a lease it acts on whatever connection is current. The credential is retired before the
// first wait; if the ledger can't do that, the session isn't closed and the server is shown as
// failed.
QCoro::Task<void> MCPConnectionManager::disconnectServer(
    MCPServerDescriptor server, std::optional<MCPLifecycleActionLease> lease)
{
    const QString id = server.id;
    if (lease && (lease->serverID != id || !isCurrent(*lease)))
        co_return;
    // Another disconnect of the server is running.
    if (state(id).kind() == ConnectionState::Kind::disconnecting)
        co_return;
    if (const std::optional<DisconnectRetirement> retired = retireForDisconnect(id))
        co_await finishDisconnect(std::move(server), *retired);
}

// Publishes a failure when the retirement isn't possible, but leaves the client and the cached
// tools in place.
std::optional<MCPConnectionManager::DisconnectRetirement> MCPConnectionManager::retireForDisconnect(
    const QString &serverID)
{
    std::optional<DisconnectRetirement> retired = retireForDisconnectIfPossible(serverID);
    if (!retired) {
        publishState(serverID,
            ConnectionState::failed(
                MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage()));
        Q_EMIT publishedStateChanged();
    }
    return retired;
}

// Works on the ledger and changes no member of the manager, so an early return leaves the
// connection as it was. Scope, generation and account revision are copied because finishDisconnect
// needs them after waits in which the account can change.
std::optional<MCPConnectionManager::DisconnectRetirement> MCPConnectionManager::retireForDisconnectIfPossible(
    const QString &serverID)
{
    DisconnectRetirement retired { .scope = m_tokenAccountScope, .accountRevision = m_accountContextRevision };
    const std::optional<QString> ns = retired.scope.storageNamespace();
    if (!ns || !m_tokenGeneration)
        return std::nullopt;
    retired.generation = *m_tokenGeneration;
    const QString storageID = tokenStorageID(serverID);
    const std::optional<quint64> providerGeneration = m_providerGenerationLedger->generation(*ns, storageID);
    if (!providerGeneration)
        return std::nullopt;
    // Formed from the generation that is still in force, because this is the name of the row to be
    // deleted. It therefore has to be worked out before the retirement.
    const std::optional<QString> account
        = MCPKeychainTokenStorage::accountKey(storageID, retired.scope, retired.generation, *providerGeneration);
    if (!account)
        return std::nullopt;
    std::optional<MCPProviderGenerationLedger::Retirement> retirement
        = m_providerGenerationLedger->retire(*ns, storageID, *account, *providerGeneration);
    if (!retirement)
        return std::nullopt;
    retired.retirement = std::move(*retirement);
    return retired;
}

// Waits for a task to end without taking its result. Cancelling the context ends only this wait;
// the task itself isn't cancelled and runs on.
QCoro::Task<void> MCPConnectionManager::finishedUnlessCancelled(TaskContext context, AnyTaskHandle task)
{
    // The inner lambda captures nothing and receives the task and the continuation as parameters.
    // Parameters are copied into the coroutine's frame, whereas captures would go with the lambda
    // object when the full expression ends.
    co_await withCheckedContinuation<void>(
        [task](CheckedContinuation<void> finished) {
            // Its own frame, ending by itself once the task has; a cancellation resumes first.
            [](AnyTaskHandle task, CheckedContinuation<void> finished) -> QCoro::Task<void> {
                co_await task.wait();
                finished.resume();
            }(task, std::move(finished));
        },
        { .name = "mcp.task.finished", .context = context });
}

// Expects the credential to be retired in the ledger already. Everything visible is withdrawn
// before the first wait; then the session is closed, the cancelled connect unwinds, and the row is
// deleted. An account change meanwhile doesn't stop the deletion, but it keeps the final state
// from being published over the new account's.
QCoro::Task<void> MCPConnectionManager::finishDisconnect(
    MCPServerDescriptor server, DisconnectRetirement retired, TaskContext context)
{
    const QString id = server.id;
    // Noted first, because the steps below erase both signs of use. It decides whether the
    // capability revision moves.
    const bool wasInUse = state(id).isConnected() || authorizedServerIDs->contains(id);
    // A copy, since the map can hold a newer attempt or none after the waits. Its generation then
    // tells whether the entry found is still the one cancelled here.
    const std::optional<ConnectAttempt> connect
        = m_connects.contains(id) ? std::optional<ConnectAttempt>(m_connects.value(id)) : std::nullopt;
    advanceProviderConnectionRevision(id);
    advanceGroundingCacheScope(false);
    // This state makes a running attempt stale and turns away new connects and further disconnects
    // of the server until the work below has ended.
    publishState(id, ConnectionState::disconnecting());
    if (connect)
        connect->context.cancel();
    // Taking the entry out stops later calls from finding the client here, while the local pointer
    // keeps it alive for its own disconnect.
    const std::shared_ptr<MCPClient> client = m_clients.take(id).client;
    m_toolCache.remove(id);
    // Built from the retired generation and not the current one, because storages are filed under
    // the generation they were made for.
    const TokenStorageKey key { id, retired.scope, retired.generation, retired.retirement.retiredGeneration,
        retired.accountRevision };
    QList<std::shared_ptr<MCPKeychainTokenStorage>> drain;
    // Collects the storage for the clean-up, which lets its queued writes land before the row is
    // removed. A write that landed after the removal would bring the credential back.
    const auto takeStorage = [&] {
        if (const std::shared_ptr<MCPKeychainTokenStorage> storage = m_tokenStorages.take(key)) {
            storage->retire(true);
            drain.append(storage);
        }
    };
    takeStorage();
    // Entered as false instead of being removed: the row still exists for a while, and a scan of
    // the saved sign-ins could otherwise list the server as authorized again.
    m_authorizationOverrides.insert(id, false);
    authorizedServerIDs.update([&](auto &ids) { ids.remove(id); });
    m_restoredTokenData.remove(id);
    if (wasInUse)
        capabilityRevision.setValue(capabilityRevision.value() + 1);
    Q_EMIT publishedStateChanged();

    const QPointer<MCPConnectionManager> self(this);
    // Held until the session has ended, whatever happens to the manager meanwhile.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    // Both ways of closing get a fresh context, so a cancellation of the caller's doesn't cut the
    // end of the session short.
    if (m_dependencies.disconnectAttemptOverride)
        co_await m_dependencies.disconnectAttemptOverride(TaskContext(), server);
    else if (client)
        co_await client->disconnect(TaskContext());
    if (!self)
        co_return;
    if (connect) {
        const Clock &time = m_clock ? *m_clock : systemClock();
        const std::chrono::milliseconds started = time.uptime();
        co_await finishedUnlessCancelled(context, *connect->work);
        if (!self)
            co_return;
        // A limit for the log only. An unwind of 3.5 seconds is reported as 3.500 s and one of
        // exactly 2 seconds isn't reported; neither is cut short.
        constexpr std::chrono::seconds unwindLimit(2);
        if (const std::chrono::milliseconds took = time.uptime() - started; took > unwindLimit)
            qCCritical(Log::general, "mcp disconnect: cancelled connect took %s to unwind (over %s)",
                qUtf8Printable(u"%1 s"_s.arg(double(took.count()) / 1000.0, 0, 'f', 3)),
                qUtf8Printable(u"%1 s"_s.arg(unwindLimit.count())));
        if (const auto running = m_connects.constFind(id);
            running != m_connects.cend() && running->generation == connect->generation)
            m_connects.remove(id);
    }
    // The cancelled connect may have made a storage meanwhile.
    takeStorage();
    const CredentialRetirement cleanup = scheduleProviderCredentialCleanup(retired.retirement.retiredCredential, drain);
    co_await finishedUnlessCancelled(context, *cleanup.task);
    const bool cleared = co_await cleanup.task->value();
    if (!self)
        co_return;
    const QString &account = retired.retirement.retiredCredential.account;
    if (cleared) {
        // The follow-up task of scheduleProviderCredentialCleanup does the same bookkeeping.
        // Whichever gets there first marks the debt and removes the registration, and the other
        // finds no entry with this id.
        const auto registered = m_providerCredentialRetirements.constFind(account);
        if (registered != m_providerCredentialRetirements.cend() && registered->id == cleanup.id
            && m_providerGenerationLedger->markCleared(retired.retirement.retiredCredential))
            m_providerCredentialRetirements.remove(account);
    }
    // After an account change the states are the new account's.
    if (m_accountContextActivated && m_tokenAccountScope == retired.scope
        && m_accountContextRevision == retired.accountRevision) {
        publishState(id, ConnectionState::disconnected());
        Q_EMIT publishedStateChanged();
    }
}

// --- Custom servers ---------------------------------------------------------------------------

QList<MCPServerDescriptor> MCPConnectionManager::loadCustomServers() const
{
    // Missing data and data that isn't a JSON array both give an empty list. Nothing is written
    // back here, so entries left out below remain in the defaults until the next save replaces the
    // list.
    const std::optional<QByteArray> stored = m_defaults.data(customServersKey);
    if (!stored)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    if (!document.isArray())
        return {};
    // One element that does not decode, or that names an endpoint no longer accepted, is left
    // out; the rest of the list stays.
    QList<MCPServerDescriptor> servers;
    for (const QJsonValue &element : document.array()) {
        try {
            MCPServerDescriptor server = MCPServerDescriptor::decode(element);
            if (std::holds_alternative<CustomServerRejection>(
                    CustomServerValidation::validate(server.name, server.endpoint.toString()))) {
                qCWarning(Log::general, "mcp custom servers: a stored server failed validation and is left out");
                continue;
            }
            servers.append(std::move(server));
        } catch (const std::exception &) {
            qCWarning(Log::general, "mcp custom servers: a stored server could not be read and is left out");
        }
    }
    return servers;
}

// Replaces the stored list as a whole, so callers have to pass every server that is to be kept.
void MCPConnectionManager::saveCustomServers(const QList<MCPServerDescriptor> &servers)
{
    QJsonArray array;
    for (const MCPServerDescriptor &server : servers)
        array.append(server.toJson());
    m_defaults.setData(customServersKey, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Returns nothing, and stores nothing, when the name or the address is refused. The descriptor
// takes both from the validator's result and not from the raw input. The list is saved before the
// signal goes out.
std::optional<MCPServerDescriptor> MCPConnectionManager::addCustomServer(
    const QString &name, const QString &urlString, const std::optional<QString> &clientID)
{
    const auto validated = CustomServerValidation::validate(name, urlString);
    const auto *accepted = std::get_if<ValidatedCustomServer>(&validated);
    if (!accepted)
        return std::nullopt;
    MCPServerDescriptor server;
    // The text form without braces starts with a group of eight hex digits, so left(8) ends just
    // before the first hyphen and gives an id such as custom-3f2a9c01.
    server.id = u"custom-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    server.name = accepted->name;
    server.endpoint = accepted->url;
    server.symbol = u"puzzlepiece.extension"_s;
    server.isCustom = true;
    // A client id that is only white space counts as none and leaves the field unset.
    if (clientID && !clientID->trimmed().isEmpty())
        server.fixedPublicClientID = clientID->trimmed();
    QList<MCPServerDescriptor> servers = customServers.value();
    servers.append(server);
    customServers.setValue(servers);
    saveCustomServers(servers);
    Q_EMIT publishedStateChanged();
    return server;
}

// Acts only on servers the user added; an unknown id, or one from another source, is ignored. It
// also does nothing when no lifecycle lease can be captured, so the server stays listed while
// there is no usable account state.
void MCPConnectionManager::removeCustomServer(const QString &serverID)
{
    const QList<MCPServerDescriptor> listed = customServers.value();
    const auto server = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &custom) { return custom.id == serverID; });
    if (server == listed.cend())
        return;
    std::optional<MCPLifecycleActionLease> lease;
    try {
        lease = captureLifecycleActionLease(*server);
    } catch (const Error &) {
        return;
    }
    // Retired first: a server whose credential could still be loaded must not vanish from the
    // list, or its row could never be cleaned up from it. A disconnect already running has
    // retired it.
    if (state(serverID).kind() != ConnectionState::Kind::disconnecting) {
        const std::optional<DisconnectRetirement> retired = retireForDisconnect(serverID);
        if (!retired)
            return;
        // The session is closed in the background, and the entry leaves the list without waiting
        // for it. The task has its own copy of the descriptor, as the list no longer holds one by
        // then.
        m_tasks.spawn([this, server = *server, retired = *retired](TaskContext context) -> QCoro::Task<void> {
            co_await finishDisconnect(server, retired, context);
        });
    }
    QList<MCPServerDescriptor> kept;
    for (const MCPServerDescriptor &custom : listed)
        if (custom.id != serverID)
            kept.append(custom);
    customServers.setValue(kept);
    saveCustomServers(kept);
    Q_EMIT publishedStateChanged();
}

// --- Account context changes ------------------------------------------------------------------

void MCPConnectionManager::handleAccountContextChanged()
{
    // Asked once, so that all decisions below rest on the same answer. The first activation, a
    // different scope or a missing token generation leads to the full switch; otherwise only a
    // changed session moves the grounding scope.
    const MCPTokenAccountScope current = m_accountScopeProvider();
    const quint64 lifecycle = lifecycleRevisionNow();
    const quint64 previousLifecycle = std::exchange(m_lastAccountLifecycleRevision, lifecycle);
    if (!(current == m_tokenAccountScope)) {
        if (!opportunityReadSelections->isEmpty())
            opportunityReadSelections.setValue({});
        if (!verifiedConnectorReads->isEmpty())
            verifiedConnectorReads.setValue({});
    }
    // The old value matters: a manager that was still waiting has to take the full path even if
    // the scope compares equal, because no generation has been activated for it.
    const bool wasActivated = std::exchange(m_accountContextActivated, true);
    if (wasActivated && current == m_tokenAccountScope && m_tokenGeneration) {
        if (lifecycle != previousLifecycle)
            advanceGroundingCacheScope(true);
        Q_EMIT publishedStateChanged();
        return;
    }

    // Kept because m_tokenAccountScope is overwritten before retireTokenStorages needs the old
    // scope.
    const MCPTokenAccountScope previous = m_tokenAccountScope;
    // The broker's answer and sessions belonged to the old account.
    if (m_brokerAvailabilityTask)
        m_brokerAvailabilityTask->cancel();
    m_brokerAvailabilityTask.reset();
    m_brokerAvailabilityLease.reset();
    m_brokerAvailabilityRequestID.reset();
    m_brokerAvailabilityCheckedAt.reset();
    if (!brokerProviderConfigurations->isEmpty())
        brokerProviderConfigurations.setValue({});
    m_brokerOAuthSessions.clear();

    const std::optional<MCPTokenGenerationLedger::Activation> activation = m_tokenGenerationLedger->activate(current);
    m_tokenAccountScope = current;
    // If this ends up empty, account leases are refused, and the next notification runs the whole
    // switch again even for the same account, as the early return above asks for a generation.
    m_tokenGeneration = activation ? activation->generation : std::nullopt;
    // From here on, account leases captured earlier fail isAccountCurrent. That is how coroutines
    // still waiting elsewhere learn that they are out of date.
    ++m_accountContextRevision;
    advanceGroundingCacheScope(true);

    // The old account's sessions are closed after the change; none of them serves the new one.
    QList<std::shared_ptr<MCPClient>> dropped;
    // The clients are copied out first, since clearing the map could otherwise release the last
    // reference to one whose session is still open.
    for (const ClientConnection &connection : std::as_const(m_clients))
        dropped.append(connection.client);
    // The provider revisions aren't among the members cleared from here on, so a server's count
    // goes on from where it was and doesn't repeat a number.
    m_clients.clear();
    m_toolCache.clear();
    m_toolDiscoveryProgress.clear();
    m_toolDiscoveryCompletedAt.clear();
    authorizedServerIDs.setValue({});
    states.setValue({});
    m_restoredTokenData.clear();
    m_authorizationOverrides.clear();
    m_connectionRetryCounts.clear();
    // The old account's scan never starts when it has not yet, and is dropped where it lands when
    // it has; the new account is scanned afresh.
    if (m_persistedAuthorizationLoadTask)
        m_persistedAuthorizationLoadTask->cancel();
    m_persistedAuthorizationLoadTask.reset();
    m_persistedAuthorizationLoaded = false;
    m_unreadableAuthorizationIDs.clear();
    // Cooperative: a cancelled connect finds its lease stale and publishes nothing.
    for (const ConnectAttempt &attempt : std::as_const(m_connects))
        attempt.context.cancel();
    // With its entry gone, an attempt that resumes finds that it is no longer the registered one
    // and leaves the new account's states alone.
    m_connects.clear();

    // If the activation reports a retired generation, these storages go to its clean-up, so their
    // queued writes land before the rows are removed.
    const QList<std::shared_ptr<MCPKeychainTokenStorage>> retired = retireTokenStorages(previous);
    if (activation && activation->retiredGeneration)
        scheduleCredentialRetirement(*activation->retiredGeneration, retired);
    endSessions(std::move(dropped));
    // The new account's saved sign-ins; the manager's end leaves the scan's wait at once.
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await loadPersistedAuthorization(context); });
    Q_EMIT publishedStateChanged();
}

void MCPConnectionManager::startLocallyUnlessAnAccountIsKept()
{
    // Only a manager that is still waiting is moved into local use. If the ledger gives no
    // activation, it goes on waiting for the account.
    if (m_accountContextActivated)
        return;
    const MCPTokenAccountScope local = MCPTokenAccountScope::signedOutLocal();
    const std::optional<MCPTokenGenerationLedger::Activation> activation
        = m_tokenGenerationLedger->activateUnlessAnotherIsActive(local);
    if (!activation)
        return;
    *m_startedLocally = true;
    // The shared flag set just above has to go with this. It makes the built-in scope provider
    // answer signed-out local while the stored session can't be read; without it the next
    // notification would take the manager to the unavailable scope.
    m_accountContextActivated = true;
    m_tokenAccountScope = local;
    m_tokenGeneration = activation->generation;
    ++m_accountContextRevision;
    advanceGroundingCacheScope(true);
    Q_EMIT publishedStateChanged();
}

// Moves the number that requireReviewedConnection compares together with the cache's own scope, so
// the two stay in step. Callers pass false when they settle the capability revision themselves, as
// finishDisconnect does for a server that was in use.
void MCPConnectionManager::advanceGroundingCacheScope(bool publishCapabilityChange)
{
    ++m_groundingCacheScope;
    if (publishCapabilityChange)
        capabilityRevision.setValue(capabilityRevision.value() + 1);
    m_groundingCache->advanceScope();
}

// --- Credential retirement --------------------------------------------------------------------

namespace {

// The context of the credential clean-ups: never cancelled, not by an account change nor by the
// manager's end, so a debt's rows go even when nobody waits for them any more.
const TaskContext &credentialCleanupContext()
{
    static const TaskContext context = TaskContext().child();
    return context;
}

// Lets what the storages queued before they were retired land first.
void drainStorages(const QList<std::shared_ptr<MCPKeychainTokenStorage>> &storages)
{
    // Waits on the calling thread, so it belongs on the clean-up worker. The answer is ignored
    // because the row is removed whatever became of the queued write.
    for (const std::shared_ptr<MCPKeychainTokenStorage> &storage : storages)
        storage->waitForSafePreparedCredential();
}

} // namespace

// Clean-ups of one generation run one after another, as a new task first awaits the one registered
// under the same key. The task holds the store, the storages and the debt by value and not the
// manager, so it can finish after the manager is destroyed. The storages passed in should already
// be retired, or new writes could follow the removal.
void MCPConnectionManager::scheduleCredentialRetirement(
    const MCPTokenGenerationLedger::RetiredGeneration &retired, QList<std::shared_ptr<MCPKeychainTokenStorage>> drain)
{
    const QString key = retiredGenerationKey(retired);
    std::shared_ptr<TaskHandle<bool>> earlier;
    if (const auto running = m_credentialRetirements.constFind(key); running != m_credentialRetirements.cend())
        earlier = running->task;
    // Tells this registration from a later one under the same key. Only the latest may mark the
    // debt cleared, so a success isn't entered while a newer clean-up is still running.
    const QUuid id = QUuid::createUuid();
    auto task = std::make_shared<TaskHandle<bool>>(async::spawn(
        credentialCleanupContext(), [store = m_tokenStore, earlier, drain, retired](TaskContext) -> QCoro::Task<bool> {
            bool earlierSucceeded = true;
            if (earlier)
                earlierSucceeded = co_await earlier->value();
            // The rows go even when an earlier clean-up failed; the debt stays then.
            const bool cleared = co_await onCleanupWorker([store, drain, retired] {
                drainStorages(drain);
                return MCPKeychainTokenStorage::clearGeneration(retired, *store);
            });
            co_return cleared &&earlierSucceeded;
        }));
    m_credentialRetirements.insert(key, CredentialRetirement { id, task });
    const QPointer<MCPConnectionManager> self(this);
    // Does the bookkeeping, which unlike the deletion needs the manager. After a failure both the
    // registration and the ledger's debt stay, so a later clean-up of the same generation can be
    // scheduled from the debt.
    async::spawn(credentialCleanupContext(), [self, task, id, key, retired](TaskContext) -> QCoro::Task<void> {
        const bool succeeded = co_await task->value();
        if (!self || !succeeded)
            co_return;
        const auto registered = self->m_credentialRetirements.constFind(key);
        if (registered == self->m_credentialRetirements.cend() || registered->id != id)
            co_return;
        if (self->m_tokenGenerationLedger->markRetiredGenerationCleared(retired))
            self->m_credentialRetirements.remove(key);
    });
}

// Follows scheduleCredentialRetirement, but for a single row, and with one difference: if an
// earlier clean-up of the row failed, the new one returns false at once and doesn't go to the
// store.
MCPConnectionManager::CredentialRetirement MCPConnectionManager::scheduleProviderCredentialCleanup(
    const MCPProviderGenerationLedger::RetiredCredential &retired,
    QList<std::shared_ptr<MCPKeychainTokenStorage>> drain)
{
    const QString key = retired.account;
    std::shared_ptr<TaskHandle<bool>> earlier;
    if (const auto running = m_providerCredentialRetirements.constFind(key);
        running != m_providerCredentialRetirements.cend())
        earlier = running->task;
    const QUuid id = QUuid::createUuid();
    auto task = std::make_shared<TaskHandle<bool>>(async::spawn(
        credentialCleanupContext(), [store = m_tokenStore, earlier, drain, key](TaskContext) -> QCoro::Task<bool> {
            if (earlier && !co_await earlier->value())
                co_return false;
            co_return co_await onCleanupWorker([store, drain, key] {
                drainStorages(drain);
                return store->remove(key);
            });
        }));
    // Returned as well as registered, so finishDisconnect can await this very task even after the
    // map entry has been removed or replaced.
    const CredentialRetirement registration { id, task };
    m_providerCredentialRetirements.insert(key, registration);
    const QPointer<MCPConnectionManager> self(this);
    async::spawn(credentialCleanupContext(), [self, task, id, retired](TaskContext) -> QCoro::Task<void> {
        const bool succeeded = co_await task->value();
        if (!self || !succeeded)
            co_return;
        const auto registered = self->m_providerCredentialRetirements.constFind(retired.account);
        if (registered == self->m_providerCredentialRetirements.cend() || registered->id != id)
            co_return;
        if (self->m_providerGenerationLedger->markCleared(retired))
            self->m_providerCredentialRetirements.remove(retired.account);
    });
    return registration;
}

// Arguments left out stand for the current account; code that has waited can pass the values it
// started with instead. ifProviderGenerationIs makes the call conditional: with 3 expected and 4
// in the ledger nothing is retired and the answer is false. True means that the retirement is
// recorded, while the deletion itself still runs.
bool MCPConnectionManager::retireStoredCredential(const QString &serverID,
    std::optional<MCPTokenAccountScope> accountScope, std::optional<quint64> generation,
    std::optional<quint64> accountRevision, std::optional<quint64> ifProviderGenerationIs)
{
    const MCPTokenAccountScope scope = accountScope.value_or(m_tokenAccountScope);
    const std::optional<quint64> tokenGeneration = generation ? generation : m_tokenGeneration;
    const quint64 revision = accountRevision.value_or(m_accountContextRevision);
    const QString storageID = tokenStorageID(serverID);
    const std::optional<QString> ns = scope.storageNamespace();
    if (!ns || !tokenGeneration)
        return false;
    const std::optional<quint64> providerGeneration = m_providerGenerationLedger->generation(*ns, storageID);
    if (!providerGeneration || (ifProviderGenerationIs && *ifProviderGenerationIs != *providerGeneration))
        return false;
    const std::optional<QString> account
        = MCPKeychainTokenStorage::accountKey(storageID, scope, *tokenGeneration, *providerGeneration);
    if (!account)
        return false;
    const std::optional<MCPProviderGenerationLedger::Retirement> retirement
        = m_providerGenerationLedger->retire(*ns, storageID, *account, *providerGeneration);
    if (!retirement)
        return false;
    // Comes after the ledger has accepted the retirement, so the false returns above leave leases,
    // selections and discovery progress in force.
    advanceProviderConnectionRevision(serverID);
    advanceGroundingCacheScope(false);
    QList<std::shared_ptr<MCPKeychainTokenStorage>> drain;
    if (const std::shared_ptr<MCPKeychainTokenStorage> storage = m_tokenStorages.take(
            TokenStorageKey { serverID, scope, *tokenGeneration, retirement->retiredGeneration, revision })) {
        storage->retire(true);
        drain.append(storage);
    }
    scheduleProviderCredentialCleanup(retirement->retiredCredential, drain);
    return true;
}

// Ends what was tied to the server's connection so far. It emits no signal and leaves the state,
// the client and the tool cache alone, so callers handle those themselves.
void MCPConnectionManager::advanceProviderConnectionRevision(const QString &serverID)
{
    m_toolDiscoveryProgress.remove(serverID);
    m_toolDiscoveryCompletedAt.remove(serverID);
    if (opportunityReadSelections->contains(serverID))
        opportunityReadSelections.update([&](auto &selections) { selections.remove(serverID); });
    if (verifiedConnectorReads->contains(serverID))
        verifiedConnectorReads.update([&](auto &reads) { reads.remove(serverID); });
    // operator[] creates a missing entry with 0, so the first advance of a server gives revision
    // 1.
    ++m_providerConnectionRevisions[serverID];
    // Its token requests are refused from now on.
    m_brokerOAuthSessions.remove(serverID);
}

// Takes out the storages of the scope under whatever server, generation or revision they were
// filed. The loop goes on from the iterator erase returns, because the erased one is no longer
// valid.
QList<std::shared_ptr<MCPKeychainTokenStorage>> MCPConnectionManager::retireTokenStorages(
    const MCPTokenAccountScope &scope)
{
    QList<std::shared_ptr<MCPKeychainTokenStorage>> retired;
    for (auto it = m_tokenStorages.begin(); it != m_tokenStorages.end();) {
        if (it.key().accountScope == scope) {
            it.value()->retire(true);
            retired.append(it.value());
            it = m_tokenStorages.erase(it);
        } else {
            ++it;
        }
    }
    return retired;
}

// --- Token storages ---------------------------------------------------------------------------

std::shared_ptr<MCPKeychainTokenStorage> MCPConnectionManager::tokenStorage(
    const QString &serverID, std::optional<QByteArray> initialTokenData)
{
    // Gives a null pointer when the namespace, the token generation or the provider generation is
    // missing, so callers have to test the result. The key uses the current values; after an
    // account change the same call therefore leads to a new storage.
    const std::optional<QString> ns = m_tokenAccountScope.storageNamespace();
    if (!ns || !m_tokenGeneration)
        return nullptr;
    const QString storageID = tokenStorageID(serverID);
    const std::optional<quint64> providerGeneration = m_providerGenerationLedger->generation(*ns, storageID);
    if (!providerGeneration)
        return nullptr;
    return tokenStorage(TokenStorageKey { serverID, m_tokenAccountScope, *m_tokenGeneration, *providerGeneration,
                            m_accountContextRevision },
        std::move(initialTokenData));
}

// One storage per key: a later call gets the existing one, and the token data passed with that
// call is then ignored.
std::shared_ptr<MCPKeychainTokenStorage> MCPConnectionManager::tokenStorage(
    const TokenStorageKey &key, std::optional<QByteArray> initialTokenData)
{
    if (const auto existing = m_tokenStorages.constFind(key); existing != m_tokenStorages.cend())
        return *existing;
    const QString &serverID = key.serverID;
    const QString storageID = tokenStorageID(serverID);
    // One lane per row name, shared by every storage of it; one of its own without a row name.
    const std::optional<QString> account
        = MCPKeychainTokenStorage::accountKey(storageID, key.accountScope, key.generation, key.providerGeneration);
    std::shared_ptr<MCPTokenPersistenceLane> lane;
    if (account) {
        // The map keeps the lane beyond the storages that use it, so a storage made anew for the
        // same row shares the lane of the one before.
        lane = m_tokenPersistenceLanes.value(*account);
        if (!lane) {
            lane = std::make_shared<MCPTokenPersistenceLane>();
            m_tokenPersistenceLanes.insert(*account, lane);
        }
    } else {
        lane = std::make_shared<MCPTokenPersistenceLane>();
    }
    const QPointer<MCPConnectionManager> self(this);
    const quint64 generation = key.providerGeneration;
    // The failure callback captures the values of the key and not the manager's current ones. A
    // deletion that fails late is thus judged against the account and the connection the storage
    // was made for.
    auto storage = std::make_shared<MCPKeychainTokenStorage>(serverID, key.accountScope, key.generation, generation,
        m_tokenStore, std::move(initialTokenData), m_defersTokenStoreAccess, lane,
        [self, serverID, scope = key.accountScope, revision = key.accountRevision, generation](
            const QString &failedAccount) {
            // Called from the storage's lane: the manager's part runs on the main thread.
            QMetaObject::invokeMethod(
                qApp,
                [self, serverID, scope, revision, generation, failedAccount] {
                    // Tested here, on the main thread. On the lane's thread the manager could be
                    // destroyed between the test and the call.
                    if (self)
                        self->handleTokenDeleteFailure(serverID, scope, revision, generation, failedAccount);
                },
                Qt::QueuedConnection);
        });
    m_tokenStorages.insert(key, storage);
    return storage;
}

// A row that couldn't be deleted still holds a credential, so its generation is retired and the
// row becomes a clean-up debt. That part is done for the account the row belongs to; the
// connection is withdrawn only if that account and its revision are still current.
void MCPConnectionManager::handleTokenDeleteFailure(const QString &serverID, const MCPTokenAccountScope &accountScope,
    quint64 accountRevision, quint64 providerGeneration, const QString &account)
{
    const std::optional<QString> ns = accountScope.storageNamespace();
    if (!ns)
        return;
    const QString storageID = tokenStorageID(serverID);
    const std::optional<MCPProviderGenerationLedger::Retirement> retirement
        = m_providerGenerationLedger->retire(*ns, storageID, account, providerGeneration);
    // No retirement has two meanings. If 3 was passed and the ledger now has 4, or can't answer,
    // the method ends here. If the ledger still has 3, the generation couldn't be retired, and the
    // connection is withdrawn below with the general message.
    if (!retirement) {
        const std::optional<quint64> currentGeneration = m_providerGenerationLedger->generation(*ns, storageID);
        if (!currentGeneration || *currentGeneration != providerGeneration)
            return;
    }
    // The row is debt of its own account, whichever account is current now.
    if (retirement)
        scheduleProviderCredentialCleanup(retirement->retiredCredential, {});
    if (!m_accountContextActivated || !(m_tokenAccountScope == accountScope)
        || m_accountContextRevision != accountRevision)
        return;
    // The credential can no longer be trusted: what the connection built up goes with it.
    const bool wasUsable = state(serverID).isConnected() || authorizedServerIDs->contains(serverID);
    advanceProviderConnectionRevision(serverID);
    advanceGroundingCacheScope(false);
    withdrawServer(serverID,
        retirement ? std::optional(u"The saved credential could not be removed. Connect again to re-authorize."_s)
                   : std::nullopt,
        wasUsable);
}

// Takes the server out of use and leaves it failed. It doesn't advance the provider revision;
// handleTokenDeleteFailure does that before the call, so leases on the old connection are stale by
// then. wasUsable must be worked out beforehand too, as the signs of it are erased here.
void MCPConnectionManager::withdrawServer(const QString &serverID, std::optional<QString> failure, bool wasUsable)
{
    m_authorizationOverrides.insert(serverID, false);
    if (authorizedServerIDs->contains(serverID))
        authorizedServerIDs.update([&](auto &ids) { ids.remove(serverID); });
    m_restoredTokenData.remove(serverID);
    m_toolCache.remove(serverID);
    dropClient(serverID);
    publishState(serverID,
        ConnectionState::failed(
            failure.value_or(MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage())));
    if (wasUsable)
        capabilityRevision.setValue(capabilityRevision.value() + 1);
    Q_EMIT publishedStateChanged();
}

namespace {

// A gone storage has nothing stored. A coroutine of its own: a lambda's captures would not live
// in the frame.
QCoro::Task<bool> persistenceIsSafe(std::weak_ptr<MCPKeychainTokenStorage> weak, TaskContext context)
{
    // The strong reference lives in the coroutine's frame, so the storage can't go away during the
    // wait below.
    const std::shared_ptr<MCPKeychainTokenStorage> held = weak.lock();
    if (!held)
        co_return false;
    co_return co_await held->waitForSafePreparedCredential(context);
}

} // namespace

// The hooks hold the storage weakly, so an authorizer doesn't keep alive a storage that the
// manager has dropped. Once it is gone the refresh notes do nothing, and the persistence question
// is answered with false.
MCPConnectionBoundAuthorizer::Hooks MCPConnectionManager::authorizerHooks(
    const std::shared_ptr<MCPKeychainTokenStorage> &storage, std::function<bool()> commitPendingRetirement,
    std::function<QCoro::Task<void>()> reauthorize)
{
    const std::weak_ptr<MCPKeychainTokenStorage> weak = storage;
    MCPConnectionBoundAuthorizer::Hooks hooks;
    hooks.nonInteractiveRefreshWillBegin = [weak] {
        if (const auto held = weak.lock())
            held->noteNonInteractiveRefreshWillBegin();
    };
    hooks.nonInteractiveRefreshDidEnd = [weak] {
        if (const auto held = weak.lock())
            held->noteNonInteractiveRefreshDidEnd();
    };
    hooks.credentialPersistenceIsSafe = [weak](TaskContext context) { return persistenceIsSafe(weak, context); };
    // The storage is retired only if the pending retirement was committed. Without a commit
    // function, or when it returns false, the storage is left as it is.
    hooks.invalidateCredential = [weak, commit = std::move(commitPendingRetirement)] {
        if (commit && commit())
            if (const auto held = weak.lock())
                held->retire(true);
    };
    if (reauthorize)
        hooks.reauthorizationHandler = std::move(reauthorize);
    return hooks;
}

// Each request goes through the authorizer while that exists. Once it is gone, the request is
// replaced by blockedRequest() and not passed on unchanged, so a session that outlives its
// authorizer can't go on sending under it.
std::function<QNetworkRequest(const QNetworkRequest &)> MCPConnectionManager::requestModifier(
    std::weak_ptr<MCPConnectionBoundAuthorizer> authorizer)
{
    return [authorizer](const QNetworkRequest &request) {
        if (const auto held = authorizer.lock())
            return held->enforceAuthorizationBoundary(request);
        return blockedRequest();
    };
}

// --- Tool inventory ---------------------------------------------------------------------------

QByteArray MCPConnectionManager::toolInventoryJSON(const QDateTime &capturedAt) const
{
    using Snapshot = MCPToolInventorySnapshot;
    // Gathers the current state and leaves assembly and encoding to the snapshot type. The time
    // comes from the caller and not from a clock read here, so one state and one time always make
    // the same input.
    Snapshot::Inputs inputs;
    inputs.servers = servers();
    for (auto it = states->cbegin(); it != states->cend(); ++it) {
        const auto status = [](ConnectionState::Kind kind) {
            // There is no default label, so a compiler that warns about unhandled enumerators can
            // point out a kind added later. disconnected leaves the switch and shares the final
            // return with values outside the enumeration.
            switch (kind) {
            case ConnectionState::Kind::connected:
                return Snapshot::ConnectionState::connected;
            case ConnectionState::Kind::connecting:
                return Snapshot::ConnectionState::connecting;
            case ConnectionState::Kind::failed:
                return Snapshot::ConnectionState::failed;
            case ConnectionState::Kind::disconnecting:
                return Snapshot::ConnectionState::disconnecting;
            case ConnectionState::Kind::disconnected:
                break;
            }
            return Snapshot::ConnectionState::disconnected;
        };
        inputs.states.insert(it.key(), status(it->kind()));
    }
    inputs.toolDiscoveryProgress = m_toolDiscoveryProgress;
    inputs.toolCache = m_toolCache;
    inputs.toolDiscoveryCompletedAt = m_toolDiscoveryCompletedAt;
    return Snapshot::assemble(inputs, capturedAt).encoded();
}

} // namespace velmora

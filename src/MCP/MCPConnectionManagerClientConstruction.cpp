/*
 * Builds the client of a connection together with its token storage and authorizer, in three
 * layers. The outermost tries again with a loopback redirect when registration refuses the hosted
 * one, the middle one rebuilds the client from the keychain after a sign-in, and the innermost
 * carries out a single set-up. Account and generation values are copied before the waits and
 * compared afterwards, because the manager may have moved to another account or be gone by then.
 */
#include "Config/ConfigSelection.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorOAuthBrokerSession.h"
#include "MCP/MCPClientConstruction.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPOAuthPreparation.h"
#include "Models/MCP/HostedOAuthRedirect.h"
#include "Net/OAuth/SlackTokenExchange.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/PausableDeadline.h"

#include <QNetworkAccessManager>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

SerialExecutor &MCPConnectionManager::credentialWorker()
{
    // Created on the first call and never destroyed, so no static destructor ends it at exit. All
    // callers share this one executor.
    static SerialExecutor *const worker = new SerialExecutor(QStringLiteral("mcp-credentials"));
    return *worker;
}

// Runs one set-up, and a second only if the first signed in. The second starts from the bytes read
// back from the keychain, not from the token the sign-in client holds in memory.
QCoro::Task<MCPConnectionManager::ClientConnection> MCPConnectionManager::makeClient(
    TaskContext context, MCPServerDescriptor server, bool streaming, std::optional<QByteArray> initialTokenData)
{
    const QPointer<MCPConnectionManager> self(this);
    bool signedIn = false;
    ClientConnection first = co_await makeClientOnce(context, server, streaming, initialTokenData, signedIn);
    if (!self)
        throw CancellationError();
    if (!signedIn)
        co_return first;
    // The sign-in client answered the browser's credential; the connection keeps only a client
    // built from what the keychain really holds.
    const std::shared_ptr<MCPKeychainTokenStorage> storage = first.tokenStorage;
    const std::optional<MCPOAuthToken> durable = co_await async::runOn(
        credentialWorker(), context, [storage](TaskContext) -> QCoro::Task<std::optional<MCPOAuthToken>> {
            co_return MCPOAuthPreparation::durableOAuthCredential(*storage);
        });
    endSession(first.client);
    if (!self)
        throw CancellationError();
    // A missing token and one that cannot be encoded both end up empty here, and both fail the
    // connection.
    const std::optional<QByteArray> data = durable ? durable->encoded() : std::nullopt;
    if (!data) {
        // The manager retires the credential if it can; otherwise the storage object does it
        // itself.
        if (!retireStoredCredential(server.id))
            storage->retire(false);
        throw MCPConnectionError(MCPConnectionError::Code::credentialPersistenceFailed);
    }
    // Filled by the second pass but not looked at, which limits the rebuild to one.
    bool again = false;
    co_return co_await makeClientOnce(context, server, streaming, data, again);
}

std::shared_ptr<QNetworkAccessManager> MCPConnectionManager::slackNetwork()
{
    // Made on first use and kept, so the interceptor chosen at that moment serves later
    // connections too.
    if (!m_slackNetwork)
        m_slackNetwork = makeOAuthSessionNetwork(u"slack"_s,
            m_dependencies.slackTokenInterceptor ? m_dependencies.slackTokenInterceptor
                                                 : std::make_shared<SlackTokenInterceptor>());
    return m_slackNetwork;
}

QString MCPConnectionManager::backendBaseURL() const
{
    return m_dependencies.backendBaseURL ? m_dependencies.backendBaseURL() : Config::backendBaseURL();
}

QCoro::Task<MCPConnectionManager::ClientConnection> MCPConnectionManager::makeClientFallingBackToLoopback(
    TaskContext context, MCPServerDescriptor server, bool streaming, std::optional<QByteArray> initialTokenData)
{
    // Copied before the first attempt, so that a retry can tell whether the account changed while
    // it ran.
    const MCPTokenAccountScope scope = m_tokenAccountScope;
    const quint64 accountRevision = m_accountContextRevision;
    // Worked out before the attempt: a server already on a non-https redirect has nothing to fall
    // back to, so its error goes straight on.
    const bool hosted = MCPClientConstruction::redirectURI(
                            server, backendBaseURL(), m_hostedRedirectRefusedServerIDs.contains(server.id))
                            .scheme()
        == QStringLiteral("https");
    const QPointer<MCPConnectionManager> self(this);
    std::exception_ptr refused;
    try {
        co_return co_await makeClient(context, server, streaming, initialTokenData);
    } catch (...) {
        if (!hosted || !HostedOAuthRedirect::registrationRefusedRedirect(std::current_exception()))
            throw;
        // Kept for use after the handler, because C++ allows no co_await inside a catch block.
        refused = std::current_exception();
    }
    if (!self)
        throw CancellationError();
    // Recorded before the checks below, so later connects skip the hosted redirect even if this
    // attempt is given up. The retry reads the same entry when it chooses its redirect.
    m_hostedRedirectRefusedServerIDs.insert(server.id);
    // If the server is no longer connecting or the account moved, the caller gets the original
    // refusal and no second sign-in starts.
    if (state(server.id).kind() != ConnectionState::Kind::connecting || !m_accountContextActivated
        || !(m_tokenAccountScope == scope) || m_accountContextRevision != accountRevision)
        std::rethrow_exception(refused);
    co_return co_await makeClient(context, server, streaming, initialTokenData);
}

// Does one complete set-up: pins the account and generations, loads the stored credential,
// prepares authorization, then connects the transport. The signedIn flag is written only at the
// very end, so it means nothing when this throws.
QCoro::Task<MCPConnectionManager::ClientConnection> MCPConnectionManager::makeClientOnce(TaskContext context,
    MCPServerDescriptor server, bool streaming, std::optional<QByteArray> initialTokenData, bool &signedIn)
{
    MCPClientConstruction::requireBrokerProvider(server);
    const MCPTokenAccountScope scope = m_tokenAccountScope;
    const std::optional<QString> ns = scope.storageNamespace();
    const QString storageID = tokenStorageID(server.id);
    const std::optional<quint64> providerGeneration
        = ns ? m_providerGenerationLedger->generation(*ns, storageID) : std::nullopt;
    // The credential's key is formed from the scope and both generations, so a missing one stops
    // the set-up before storage is touched.
    if (!m_accountContextActivated || !ns || !m_tokenGeneration || !providerGeneration)
        throw MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable);
    const quint64 generation = *m_tokenGeneration;
    const quint64 accountRevision = m_accountContextRevision;
    const std::optional<QString> account
        = MCPKeychainTokenStorage::accountKey(storageID, scope, generation, *providerGeneration);
    const std::shared_ptr<MCPKeychainTokenStorage> storage = tokenStorage(server.id, initialTokenData);
    if (!account || !storage)
        throw MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable);
    storage->installPreflightTokenDataIfUnmodified(initialTokenData);

    const QPointer<MCPConnectionManager> self(this);
    // Passes the values pinned above instead of the manager's present ones, so a late call still
    // names the credential this set-up began with. Gives false once the manager is gone, and the
    // caller then has to retire through the storage.
    const auto retire = [self, id = server.id, scope, generation, accountRevision, providerGeneration] {
        return self && self->retireStoredCredential(id, scope, generation, accountRevision, *providerGeneration);
    };
    const std::optional<MCPOAuthToken> restored = storage->load();
    if (restored && !MCPClientConstruction::acceptsRestoredCredential(server, *restored)) {
        if (!retire())
            storage->retire(false);
        throw MCPConnectionError(MCPConnectionError::Code::credentialPersistenceFailed);
    }

    MCPClientConstruction::SignInSetup setup;
    setup.port = MCPClientConstruction::loopbackPort(server);
    setup.redirectURI = MCPClientConstruction::redirectURI(
        server, backendBaseURL(), m_hostedRedirectRefusedServerIDs.contains(server.id));
    setup.receiver.opener = m_dependencies.signInOpener;
    // Slack's user-token answers are made standard ones by the adapter of its network, which
    // carries the whole connection: the transport hands its network to the sign-in it starts.
    const std::shared_ptr<QNetworkAccessManager> network = server.id == u"slack"_s ? slackNetwork() : m_network;
    if (m_dependencies.slackTokenInterceptor)
        setup.slackTokenEndpoint = m_dependencies.slackTokenInterceptor->tokenEndpoint();
    // One clock for the whole set-up: the refresh or sign-in before the transport, the session's
    // opening and the tool listing; it stands still only while the person is in the browser.
    const auto deadline
        = std::make_shared<PausableDeadline>(m_dependencies.setUpTimeLimit.value_or(MCPClientOptions().setUpTimeLimit));
    MCPOAuthClient::Configuration configuration
        = MCPClientConstruction::oauthConfiguration(server, restored, storage, setup);
    configuration.setUpDeadline = deadline;
    // A brokered server's token requests go to the broker through its session, which lives as
    // long as the sign-in client that sends through it.
    const std::shared_ptr<ConnectorOAuthBrokerSession> broker = brokerOAuthSession(server);
    QNetworkAccessManager *const oauthNetwork = broker ? &broker->oauthSession() : network.get();
    configuration.network = oauthNetwork;
    // The configuration holds its network as a plain pointer. The deleter's captures keep the
    // broker session and the network alive until the client has been deleted.
    const std::shared_ptr<MCPOAuthClient> oauth(
        new MCPOAuthClient(std::move(configuration)), [broker, network](MCPOAuthClient *client) { delete client; });

    // An unreadable ledger yields no generation, which differs from the pinned one and so counts
    // as no longer current.
    const auto isStillCurrent = [self, scope, generation, accountRevision, ns = *ns, storageID, providerGeneration] {
        return self && self->m_accountContextActivated && self->m_tokenAccountScope == scope
            && self->m_accountContextRevision == accountRevision && self->m_tokenGeneration == generation
            && self->m_providerGenerationLedger->generation(ns, storageID) == providerGeneration;
    };
    bool preauthorized = false;
    {
        // The step covers only this block; the transport gets the same deadline through its
        // options further down.
        const PausableDeadline::Step bounded = deadline->step(context);
        try {
            preauthorized = co_await MCPOAuthPreparation::prepareOAuthAuthorizerBeforeTransport(bounded.context, *oauth,
                server, storage, restored.has_value(), oauthNetwork, credentialWorker(), { isStillCurrent, retire });
        } catch (...) {
            // Cut off by the clock: the limit is the failure, and the saved sign-in stays.
            if (deadline->hasPassed() && !context.isCancelled())
                throw MCPSetUpTimeLimitError();
            throw;
        }
    }
    if (!isStillCurrent())
        throw CancellationError();

    // Every path that withdraws this connection's credential retires it in the ledger once.
    const std::shared_ptr<MCPProviderGenerationLedger> ledger = m_providerGenerationLedger;
    // Shared by the authorizer's hook and the reauthorization handler, so both withdraw the
    // credential through the same object.
    const auto boundary
        = std::make_shared<MCPLiveOAuthRetirementBoundary>(*ledger, *ns, storageID, *account, *providerGeneration);
    // A provider that demands a new sign-in of the live connection takes it down.
    const auto reauthorize
        = [self, id = server.id, scope, generation, providerGeneration = *providerGeneration, accountRevision,
              revision = providerRevision(server.id), boundary]() -> QCoro::Task<void> {
        if (self)
            self->handleLiveOAuthReauthorizationRequired(
                id, scope, generation, providerGeneration, accountRevision, revision, *boundary);
        co_return;
    };
    const auto authorizer = std::make_shared<MCPConnectionBoundAuthorizer>(oauth, preauthorized,
        authorizerHooks(
            storage, [ledger, boundary] { return boundary->commit().has_value(); }, reauthorize));
    MCPClientOptions options;
    // Without prior authorization the client does not stream, even if asked to. After a sign-in
    // during connect, the second pass starts with a stored token and can stream.
    options.streaming = preauthorized && streaming;
    options.authorizer = authorizer;
    options.requestModifier = requestModifier(authorizer);
    options.setUpDeadline = deadline;
    // The client keeps its network for as long as it lives.
    const std::shared_ptr<MCPClient> client(
        new MCPClient(*network, server.endpoint, std::move(options)), [network](MCPClient *ended) { delete ended; });
    co_await client->connect(context);
    if (!isStillCurrent()) {
        endSession(client);
        throw CancellationError();
    }
    // Without a usable stored credential the connect itself signed in when the server asked.
    signedIn = !preauthorized && storage->load().has_value();
    // Storage and authorizer go along with the client because the connect pipeline still checks
    // the durable credential and seals the authorizer before keeping the connection.
    co_return ClientConnection { client, storage, authorizer };
}

} // namespace velmora

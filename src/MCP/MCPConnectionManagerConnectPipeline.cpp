#include "Config/Log.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionFailureText.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "MCP/MCPOAuthPreparation.h"
#include "MCP/MCPSessionEstablishment.h"
#include "MCP/MCPToolResultText.h"
#include "Platform/Async/Executor.h"

#include <QNetworkAccessManager>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A listed tool as the manager keeps it; none without a name.
std::optional<MCPTool> toolFromListing(const MCPValue &listed)
{
    const auto text = [&](const MCPValue &object, const QString &key) -> std::optional<QString> {
        const std::optional<MCPValue> member = object.member(key);
        return member ? member->toString() : std::nullopt;
    };
    const std::optional<QString> name = text(listed, QStringLiteral("name"));
    if (!name || name->isEmpty())
        return std::nullopt;
    MCPTool tool;
    tool.name = *name;
    tool.description = text(listed, QStringLiteral("description"));
    tool.title = text(listed, QStringLiteral("title"));
    if (const std::optional<MCPValue> schema = listed.member(QStringLiteral("inputSchema"));
        schema && schema->isObject()) {
        tool.inputSchema = schema->toQJsonValue().toObject();
        tool.listedInputSchema = *schema;
    }
    if (const std::optional<MCPValue> output = listed.member(QStringLiteral("outputSchema")))
        tool.outputSchema = output->toQJsonValue();
    if (const std::optional<MCPValue> annotations = listed.member(QStringLiteral("annotations"));
        annotations && annotations->isObject()) {
        const auto hint = [&](const QString &key) -> std::optional<bool> {
            const std::optional<MCPValue> member = annotations->member(key);
            return member ? member->toBool() : std::nullopt;
        };
        tool.readOnlyHint = hint(QStringLiteral("readOnlyHint"));
        tool.destructiveHint = hint(QStringLiteral("destructiveHint"));
        tool.idempotentHint = hint(QStringLiteral("idempotentHint"));
        tool.openWorldHint = hint(QStringLiteral("openWorldHint"));
        tool.annotationTitle = text(*annotations, QStringLiteral("title"));
    }
    return tool;
}

const char *readResultWord(MCPStoredTokenReadResult::Kind kind)
{
    switch (kind) {
    case MCPStoredTokenReadResult::Kind::token:
        return "found";
    case MCPStoredTokenReadResult::Kind::notFound:
        return "notFound";
    case MCPStoredTokenReadResult::Kind::corrupt:
        return "corrupt";
    case MCPStoredTokenReadResult::Kind::unavailable:
        break;
    }
    return "unavailable";
}

} // namespace

QCoro::Task<QList<MCPTool>> MCPConnectionManager::connectPipeline(TaskContext context, MCPServerDescriptor server,
    std::shared_ptr<ConnectAttemptRecord> attempt, ConnectionAttemptOverride override)
{
    const QPointer<MCPConnectionManager> self(this);
    // What the connect entry read: what this attempt may store goes again when it ends with an
    // error after being superseded.
    const MCPTokenAccountScope scope = attempt->accountScope;
    const quint64 generation = attempt->generation;
    const quint64 providerGeneration = attempt->providerGeneration;
    const quint64 accountRevision = attempt->accountRevision;
    const std::optional<QString> ns = scope.storageNamespace();
    const QString storageID = tokenStorageID(server.id);
    const auto accountStillCurrent = [&] {
        return self && m_accountContextActivated && m_tokenAccountScope == scope
            && m_accountContextRevision == accountRevision;
    };
    // An account that moved before the task ran: nothing is read or published.
    if (!accountStillCurrent() || !ns)
        throw CancellationError();
    const MCPStoredTokenReadResult stored = co_await async::runOn(credentialWorker(), context,
        [storageID, scope, generation, providerGeneration, store = m_tokenStore](
            TaskContext) -> QCoro::Task<MCPStoredTokenReadResult> {
            co_return MCPKeychainTokenStorage::readToken(storageID, scope, generation, providerGeneration, *store);
        });
    qCInfo(Log::general, "stored credential lookup provider=%s result=%s generation=%llu providerGeneration=%llu",
        qUtf8Printable(server.id), readResultWord(stored.kind), static_cast<unsigned long long>(generation),
        static_cast<unsigned long long>(providerGeneration));
    // The account and both generations must still be the attempt's; otherwise nothing is published.
    if (!accountStillCurrent() || m_tokenGeneration != generation
        || m_providerGenerationLedger->generation(*ns, storageID) != providerGeneration)
        throw CancellationError();
    const QString name = server.name.isEmpty() ? server.id : server.name;
    std::optional<QByteArray> initialTokenData;
    switch (stored.kind) {
    case MCPStoredTokenReadResult::Kind::corrupt:
        throw StoredCredentialRefusal { MCPConnectionFailureText::damagedCredential(name) };
    case MCPStoredTokenReadResult::Kind::unavailable:
        throw StoredCredentialRefusal {
            MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage()
        };
    case MCPStoredTokenReadResult::Kind::notFound:
        break;
    case MCPStoredTokenReadResult::Kind::token:
        if (server.fixedPublicClientID) {
            const std::optional<MCPOAuthToken> token = MCPOAuthToken::decode(stored.data);
            if (!token || token->clientID != server.fixedPublicClientID) {
                // The grant belongs to another client registration than the server's own.
                retireStoredCredential(server.id, scope, generation, accountRevision, providerGeneration);
                m_authorizationOverrides.insert(server.id, false);
                authorizedServerIDs.update([&](auto &ids) { ids.remove(server.id); });
                m_restoredTokenData.remove(server.id);
                throw StoredCredentialRefusal { u"Sign-in setup changed. Connect "_s + name + u" again."_s };
            }
        }
        initialTokenData = stored.data;
        break;
    }
    beginConnectAttempt(*attempt);
    Q_EMIT publishedStateChanged();
    // An override stands in for the client, its session and the discovery only: it stores no
    // token, so a superseded one has none to clear.
    if (override)
        co_return co_await override(context, server);
    try {
        co_return co_await connectPipelineAttempt(context, server, attempt, std::move(initialTokenData));
    } catch (...) {
        if (self && !isConnectionAttemptAccountCurrent(*attempt))
            clearStoredToken(server.id, scope, generation, providerGeneration, accountRevision);
        throw;
    }
}

QCoro::Task<QList<MCPTool>> MCPConnectionManager::connectPipelineAttempt(TaskContext context,
    MCPServerDescriptor server, std::shared_ptr<ConnectAttemptRecord> attempt,
    std::optional<QByteArray> initialTokenData)
{
    const QPointer<MCPConnectionManager> self(this);
    const auto stillThisConnection = [self, attempt] { return self && self->isConnectionAttemptCurrent(*attempt); };
    if (!stillThisConnection())
        throw CancellationError();
    // Taken once, before the first client: a rebind this attempt learns serves the next connects.
    const bool streaming = server.serverEventStream && !m_learnedNonStreamingServerIDs.contains(server.id);
    ClientConnection connection
        = co_await makeClientFallingBackToLoopback(context, server, streaming, std::move(initialTokenData));
    if (!stillThisConnection()) {
        endSession(connection.client);
        throw CancellationError();
    }
    const auto progress
        = [self, id = server.id, stillThisConnection](const MCPSessionEstablishment::DiscoveryProgress &report) {
              if (stillThisConnection())
                  self->m_toolDiscoveryProgress.insert(id,
                      MCPToolInventorySnapshot::DiscoveryProgress { .pagesObserved = int(report.pagesObserved),
                          .toolsObserved = int(report.toolsObserved),
                          .isComplete = report.isComplete });
          };
    const auto durableCredential = [&]() -> QCoro::Task<std::optional<MCPOAuthToken>> {
        const std::shared_ptr<MCPKeychainTokenStorage> storage = connection.tokenStorage;
        co_return co_await async::runOn(
            credentialWorker(), context, [storage](TaskContext) -> QCoro::Task<std::optional<MCPOAuthToken>> {
                co_return MCPOAuthPreparation::durableOAuthCredential(*storage);
            });
    };
    const auto scopesAcceptable = [&](const MCPOAuthToken &token) {
        return MCPOAuthConnectionBootstrap::scopeVerdict(
                   server.id, QSet<QString>(token.scopes.cbegin(), token.scopes.cend()))
            == MCPOAuthConnectionBootstrap::ScopeVerdict::acceptable;
    };
    // The credential a session recovery reopened the session with; none before one.
    std::optional<MCPOAuthToken> approved;
    QList<MCPValue> listed;
    while (true) {
        std::exception_ptr failure;
        try {
            listed = co_await MCPSessionEstablishment::discoverAllTools(context, *connection.client, progress);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            break;
        // The session is of no use without its tools.
        endSession(connection.client);
        // One recovery per attempt, only for a session the server dropped, and only with exactly
        // the credential the connection already used: no sign-in, no refresh.
        if (approved || context.isCancelled() || !MCPSessionEstablishment::isSessionExpired(failure)
            || !stillThisConnection())
            std::rethrow_exception(failure);
        const std::shared_ptr<MCPKeychainTokenStorage> storage = connection.tokenStorage;
        const std::optional<MCPOAuthToken> durable = co_await durableCredential();
        const bool usable = durable
            && MCPSessionEstablishment::ApprovedCredential::approve(*durable, QDateTime::currentDateTimeUtc())
            && scopesAcceptable(*durable);
        if (!usable || context.isCancelled() || !stillThisConnection())
            std::rethrow_exception(failure);
        approved = durable;
        attempt->sessionRecoveries = 1;
        // A recovered session whose requests later find no usable credential is taken down
        // with the recovery's text; the grant stays for the user to connect again.
        const auto onAuthorizationFailure
            = [self, attempt, name = server.name](MCPClient &client) -> QCoro::Task<void> {
            if (!self)
                co_return;
            const std::shared_ptr<MCPClient> published = self->m_clients.value(attempt->serverID).client;
            if (published.get() != &client)
                co_return;
            co_await self->handlePublishedSessionRecoveryFailure(attempt->serverID, attempt->accountScope,
                attempt->generation, attempt->providerGeneration, attempt->accountRevision, attempt->providerRevision,
                published, MCPSessionEstablishment::RecoveryFailed(name).userMessage());
        };
        const std::shared_ptr<QNetworkAccessManager> network = m_network;
        MCPSessionEstablishment::RecoveryConnection recovered = co_await MCPSessionEstablishment::connectRecovery(
            context, *network, server.endpoint, storage, *approved, false, onAuthorizationFailure);
        connection = ClientConnection { std::shared_ptr<MCPClient>(std::move(recovered.client)), storage,
            std::move(recovered.authorizer) };
        if (!stillThisConnection()) {
            endSession(connection.client);
            throw CancellationError();
        }
    }
    // Set up with its tools: from here on its requests are bounded by their own silence only.
    connection.client->finishSetUp();
    if (!stillThisConnection()) {
        // Whatever the sign-in of this attempt stored belongs to no connection now.
        qCInfo(Log::general, "connect attempt superseded before publish provider=%s; clearing the token it persisted",
            qUtf8Printable(server.id));
        endSession(connection.client);
        connection.tokenStorage->clear();
        throw CancellationError();
    }
    // Whether the connection stands on a durably stored credential, which it is then sealed to.
    bool durablyCredentialed = false;
    if (approved) {
        noteServerEventStreamRebind(server, streaming);
        // The recovered connection stands only while the stored credential is still the approved one.
        const std::optional<MCPOAuthToken> durable = co_await durableCredential();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const std::optional<MCPSessionEstablishment::ApprovedCredential> credential
            = MCPSessionEstablishment::ApprovedCredential::approve(*approved, now);
        if (!durable || !credential || !credential->matches(*durable, now) || !scopesAcceptable(*durable)) {
            endSession(connection.client);
            throw MCPSessionEstablishment::RecoveryFailed(server.name.isEmpty() ? server.id : server.name);
        }
        durablyCredentialed = true;
    } else if (connection.authorizer->isSealed() || connection.tokenStorage->load()) {
        // A connection that carries a credential stands only on one the keychain durably holds
        // with acceptable scopes, whether or not the server asked for a sign-in this time. One
        // whose server never asked for any and that holds none has nothing to keep.
        const std::optional<MCPOAuthToken> durable = co_await durableCredential();
        if (!durable || !scopesAcceptable(*durable)) {
            endSession(connection.client);
            if (!self)
                throw CancellationError();
            if (!retireStoredCredential(server.id, attempt->accountScope, attempt->generation, attempt->accountRevision,
                    attempt->providerGeneration))
                connection.tokenStorage->retire(false);
            throw MCPConnectionError(MCPConnectionError::Code::credentialPersistenceFailed);
        }
        durablyCredentialed = true;
    }
    if (!stillThisConnection()) {
        endSession(connection.client);
        connection.tokenStorage->clear();
        throw CancellationError();
    }
    // Sealed before the client is kept, whatever sealed it on the way (a handled challenge, a
    // credential given at creation): no request of the kept connection leaves without one.
    if (durablyCredentialed)
        connection.authorizer->seal();
    QList<MCPTool> tools;
    for (const MCPValue &entry : listed)
        if (std::optional<MCPTool> tool = toolFromListing(entry))
            tools.append(std::move(*tool));
    // A commit that replaces a live client closes the old one.
    dropClient(server.id);
    m_clients.insert(server.id, std::move(connection));
    co_return tools;
}

void MCPConnectionManager::dropClient(const QString &serverID)
{
    const auto found = m_clients.constFind(serverID);
    if (found == m_clients.cend())
        return;
    const std::shared_ptr<MCPClient> client = found->client;
    m_clients.erase(found);
    endSession(client);
}

void MCPConnectionManager::endSession(std::shared_ptr<MCPClient> client)
{
    endSessions({ std::move(client) });
}

void MCPConnectionManager::endSessions(QList<std::shared_ptr<MCPClient>> clients)
{
    // One close at a time, holding the clients and their network object rather than the manager;
    // the manager's end cuts short what is still being closed.
    m_tasks.spawn([clients = std::move(clients), network = m_network](TaskContext context) -> QCoro::Task<void> {
        for (const std::shared_ptr<MCPClient> &client : clients) {
            try {
                co_await client->disconnect(context);
            } catch (const CancellationError &) {
                throw;
            } catch (...) {
                // A session that cannot be ended cleanly still lets the next one end.
            }
        }
    });
}

} // namespace velmora

#include "MCP/Client/MCPClient.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPSessionEstablishment.h"
#include "MCP/MCPToolResultText.h"

#include <QNetworkAccessManager>
#include <QPointer>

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

} // namespace

QCoro::Task<QList<MCPTool>> MCPConnectionManager::connectPipeline(TaskContext context, MCPServerDescriptor server)
{
    const QPointer<MCPConnectionManager> self(this);
    const quint64 revision = providerRevision(server.id);
    // The attempt's account and generations: what it may have stored goes again when it ends
    // with an error after being superseded.
    const MCPTokenAccountScope scope = m_tokenAccountScope;
    const std::optional<quint64> generation = m_tokenGeneration;
    const quint64 accountRevision = m_accountContextRevision;
    const std::optional<QString> ns = scope.storageNamespace();
    const std::optional<quint64> providerGeneration
        = ns ? m_providerGenerationLedger->generation(*ns, tokenStorageID(server.id)) : std::nullopt;
    try {
        co_return co_await connectPipelineAttempt(context, server, revision);
    } catch (...) {
        const bool superseded = self
            && (state(server.id).kind() != ConnectionState::Kind::connecting || !m_accountContextActivated
                || !(m_tokenAccountScope == scope) || m_accountContextRevision != accountRevision);
        if (superseded)
            clearStoredToken(server.id, scope, generation, providerGeneration, accountRevision);
        throw;
    }
}

QCoro::Task<QList<MCPTool>> MCPConnectionManager::connectPipelineAttempt(
    TaskContext context, MCPServerDescriptor server, quint64 revision)
{
    const QPointer<MCPConnectionManager> self(this);
    ClientConnection connection = co_await makeClientFallingBackToLoopback(context, server, false);
    const auto stillThisConnection = [&] { return self && providerRevision(server.id) == revision; };
    if (!stillThisConnection()) {
        endSession(connection.client);
        throw CancellationError();
    }
    QList<MCPValue> listed;
    try {
        listed = co_await MCPSessionEstablishment::discoverAllTools(context, *connection.client,
            [self, id = server.id](const MCPSessionEstablishment::DiscoveryProgress &progress) {
                if (self)
                    self->m_toolDiscoveryProgress.insert(id,
                        MCPToolInventorySnapshot::DiscoveryProgress { .pagesObserved = int(progress.pagesObserved),
                            .toolsObserved = int(progress.toolsObserved),
                            .isComplete = progress.isComplete });
            });
    } catch (...) {
        // The session is of no use without its tools.
        endSession(connection.client);
        throw;
    }
    if (!stillThisConnection()) {
        endSession(connection.client);
        throw CancellationError();
    }
    QList<MCPTool> tools;
    for (const MCPValue &entry : listed)
        if (std::optional<MCPTool> tool = toolFromListing(entry))
            tools.append(std::move(*tool));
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
    // The network object outlives the manager for as long as the session's end needs it.
    [](std::shared_ptr<MCPClient> open, std::shared_ptr<QNetworkAccessManager>) -> QCoro::Task<void> {
        co_await open->disconnect(TaskContext());
    }(std::move(client), m_network);
}

} // namespace velmora

#include "MCP/MCPConnectionManager.h"

#include "MCP/MCPToolCalling.h"
#include "Models/MCP/NotionExport.h"
#include "Models/MCP/TaskWriteback.h"

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

MCPConnectionError::MCPConnectionError(Code code)
    : Error(u"connector account changed"_s)
    , m_code(code)
{ }

MCPConnectionError::MCPConnectionError(Code code, QString name, std::optional<QString> detail)
    : Error(u"connector failure"_s)
    , m_code(code)
    , m_name(std::move(name))
    , m_detail(std::move(detail))
{ }

QString MCPConnectionError::userMessage() const
{
    switch (m_code) {
    case Code::accountChanged:
        return u"The connected account changed. Try again."_s;
    case Code::notConnected:
        return u"Couldn't connect to "_s + m_name + (m_detail ? u": "_s + *m_detail : QString()) + u"."_s;
    case Code::toolFailed:
        return m_name + u" failed: "_s + m_detail.value_or(QString());
    case Code::reviewedConnectionChanged:
        return u"The "_s + m_name
            + u" account changed after this action was reviewed. Open the action again to confirm its destination."_s;
    case Code::connectionChanged:
        return u"The "_s + m_name + u" connection changed while this request was running. Try again."_s;
    }
    return {};
}

namespace {
std::atomic<quint64> nextManagerIdentity { 1 };
}

MCPConnectionManager::MCPConnectionManager(UserDefaults defaults, QObject *parent)
    : QObject(parent)
    , m_objectIdentity(nextManagerIdentity.fetch_add(1))
    , m_defaults(std::move(defaults))
{ }

MCPConnectionManager::~MCPConnectionManager() = default;

MCPAccountLease MCPConnectionManager::captureAccountLease() const
{
    if (!accountContextActivated || !tokenAccountScope.storageNamespace() || !tokenGeneration)
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    return MCPAccountLease { tokenAccountScope, accountContextRevision };
}

std::optional<AgenticReadExecutor> MCPConnectionManager::makeAgenticReadExecutor()
{
    // No connected servers until the connector subsystem registers them.
    return std::nullopt;
}

bool MCPConnectionManager::isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const
{
    if (!accountContextActivated)
        return false;
    return lease.account == MCPAccountLease { tokenAccountScope, accountContextRevision };
}

bool MCPConnectionManager::prefersMCP(const QString &serverID) const
{
    return authorizedServerIDs.contains(serverID);
}

std::optional<ConnectorReadContext> MCPConnectionManager::opportunityReadContext(const QString &) const
{
    return std::nullopt;
}

MCPReadRequestLease MCPConnectionManager::captureReadRequestLease(const QString &serverID, bool) const
{
    const bool listed = std::any_of(
        servers.cbegin(), servers.cend(), [&](const MCPServerDescriptor &server) { return server.id == serverID; });
    if (!listed)
        throw Error(u"The connector isn't available."_s);
    return MCPReadRequestLease { captureAccountLease(), serverID, 0, std::nullopt };
}

bool MCPConnectionManager::isPendingReadRequestCurrent(const MCPReadRequestLease &lease, bool) const
{
    return isPendingReadRequestCurrent(lease);
}

QCoro::Task<MCPConnectionLease> MCPConnectionManager::resolveReadConnectionLease(
    TaskContext context, QString serverID, MCPReadRequestLease request, bool, bool acceptsOverrideTransport)
{
    context.checkCancellation();
    if (request.serverID != serverID || !isPendingReadRequestCurrent(request, acceptsOverrideTransport))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    co_return MCPConnectionLease { request.account, serverID, request.providerRevision };
}

bool MCPConnectionManager::isResolvedReadConnectionCurrent(
    const MCPConnectionLease &connection, const MCPReadRequestLease &readRequest, bool acceptsOverrideTransport) const
{
    return connection.account == readRequest.account && connection.serverID == readRequest.serverID
        && connection.providerRevision == readRequest.providerRevision
        && isPendingReadRequestCurrent(readRequest, acceptsOverrideTransport);
}

QCoro::Task<FirefliesTranscript> MCPConnectionManager::firefliesTranscript(
    TaskContext context, std::optional<QDateTime>, std::optional<double>, MCPReadRequestLease)
{
    context.checkCancellation();
    // The meeting-notes reads come with the connector grounding.
    throw Error(u"Fireflies isn't in the connector catalogue."_s);
    co_return FirefliesTranscript();
}

bool MCPConnectionManager::isConnected(const QString &serverID) const
{
    return states.value(serverID, ConnectionState::disconnected) == ConnectionState::connected;
}

bool MCPConnectionManager::hasLiveClient(const QString &serverID) const
{
    return toolCaller && toolCaller->hasLiveClient(serverID);
}

MCPConnectionLease MCPConnectionManager::captureConnectionLease(
    const MCPServerDescriptor &server, bool acceptsOverrideTransport) const
{
    const MCPAccountLease account = captureAccountLease();
    if (!isConnected(server.id) || (!acceptsOverrideTransport && !hasLiveClient(server.id)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    return MCPConnectionLease { account, server.id, providerRevisions.value(server.id, 0) };
}

bool MCPConnectionManager::isCurrent(
    const MCPConnectionLease &lease, bool requiresConnected, bool acceptsOverrideTransport) const
{
    if (!accountContextActivated || !(lease.account == MCPAccountLease { tokenAccountScope, accountContextRevision }))
        return false;
    if (lease.providerRevision != providerRevisions.value(lease.serverID, 0))
        return false;
    if (!requiresConnected)
        return true;
    return isConnected(lease.serverID) && (acceptsOverrideTransport || hasLiveClient(lease.serverID));
}

void MCPConnectionManager::requireReviewedConnection(
    const MCPServerDescriptor &server, quint64 scope, bool acceptsOverrideTransport) const
{
    if (scope != groundingCacheScope || !isConnected(server.id)
        || (!acceptsOverrideTransport && !hasLiveClient(server.id)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
}

QCoro::Task<QString> MCPConnectionManager::callToolText(TaskContext context, MCPServerDescriptor server, QString tool,
    QJsonObject arguments, std::optional<quint64> requiredConnectionScope,
    std::optional<MCPAccountLease> requiredAccountLease, std::optional<MCPConnectionLease> requiredConnectionLease,
    QString)
{
    context.checkCancellation();
    if (requiredConnectionScope)
        requireReviewedConnection(server, *requiredConnectionScope, false);
    if (requiredAccountLease && !(captureAccountLease() == *requiredAccountLease))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    if (requiredConnectionLease
        && (requiredConnectionLease->serverID != server.id || !isCurrent(*requiredConnectionLease, true, false)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    if (!hasLiveClient(server.id))
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, server.name);
    // Held for the call: the manager may lose its transport while the call is in flight.
    const std::shared_ptr<MCPToolCalling> caller = toolCaller;
    co_return co_await caller->callTool(context, server.id, tool, arguments);
}

QCoro::Task<QString> MCPConnectionManager::createTrackerItem(TaskContext context, TasksArtifact::Item item,
    MCPServerDescriptor server, QJsonObject extra, std::optional<quint64> requiredConnectionScope,
    std::optional<MCPConnectionLease> requiredConnectionLease)
{
    const std::optional<MCPTool> tool = TaskWriteback::pickCreateTool(toolCache.value(server.id), server.id);
    if (!tool)
        throw MCPConnectionError(
            MCPConnectionError::Code::notConnected, server.name, u"No task-creation tool is available."_s);
    const std::optional<QJsonObject> arguments = TaskWriteback::arguments(item, *tool, extra);
    if (!arguments)
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, server.name, u"The tool schema has no title field."_s);
    co_return co_await callToolText(context, server, tool->name, *arguments, requiredConnectionScope, std::nullopt,
        requiredConnectionLease, u"task_writeback"_s);
}

bool MCPConnectionManager::canExportToNotion() const
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    return isConnected(id) && NotionExport::pickCreateTool(toolCache.value(id)).has_value();
}

QCoro::Task<QString> MCPConnectionManager::createNotionPage(
    TaskContext context, QString title, QString content, MCPConnectionLease requiredConnectionLease)
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    const QString name = QString::fromUtf16(NotionExport::serverName);
    const auto server = std::find_if(
        servers.cbegin(), servers.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == id; });
    if (server == servers.cend())
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, name);
    if (requiredConnectionLease.serverID != server->id || !isCurrent(requiredConnectionLease, true, true))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server->name);
    const std::optional<MCPTool> tool = NotionExport::pickCreateTool(toolCache.value(id));
    const std::optional<QJsonObject> arguments
        = tool ? NotionExport::arguments(title, content, *tool) : std::optional<QJsonObject>();
    if (!arguments)
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, name, u"no create-page tool available"_s);
    co_return co_await callToolText(context, *server, tool->name, *arguments, std::nullopt, std::nullopt,
        requiredConnectionLease, u"notion_export"_s);
}

} // namespace velmora

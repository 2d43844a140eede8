#include "MCP/MCPConnectionManager.h"

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

MCPConnectionError::MCPConnectionError(Code code)
    : Error(u"connector account changed"_s)
    , m_code(code)
{ }

QString MCPConnectionError::userMessage() const
{
    switch (m_code) {
    case Code::accountChanged:
        return u"The connected account changed. Try again."_s;
    }
    return {};
}

namespace {
std::atomic<quint64> nextManagerIdentity { 1 };
}

MCPConnectionManager::MCPConnectionManager(QObject *parent)
    : QObject(parent)
    , m_objectIdentity(nextManagerIdentity.fetch_add(1))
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

bool MCPConnectionManager::isConnected(const QString &serverID) const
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

QCoro::Task<QList<GroundingSnippet>> MCPConnectionManager::groundingSnippets(
    TaskContext context, QString, std::optional<QStringList>, bool, int, int, std::optional<MCPAccountLease>)
{
    context.checkCancellation();
    co_return QList<GroundingSnippet>();
}

} // namespace velmora

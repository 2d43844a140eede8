// The connector imports' tool lookup: leases checked before and after any connect, then the
// listed tools searched by name, never handing out a tool that could change connected-app data.

#include "MCP/MCPConnectionManager.h"

#include "Models/MCP/MCPToolLookup.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

QCoro::Task<MCPTool> MCPConnectionManager::requireTool(TaskContext context, MCPServerDescriptor server,
    QStringList named, std::optional<MCPAccountLease> accountLease,
    std::optional<MCPConnectionLease> requiredConnectionLease, bool exactNamesOnly)
{
    const MCPAccountLease account = accountLease ? *accountLease : captureAccountLease();
    const auto requireConnection = [&] {
        if (requiredConnectionLease
            && (requiredConnectionLease->serverID != server.id || !isCurrent(*requiredConnectionLease, true, true)))
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    };
    requireConnection();
    if (!requiredConnectionLease && !isConnected(server.id)) {
        const QPointer<MCPConnectionManager> self(this);
        co_await connectServer(context, server, captureLifecycleActionLease(server), false);
        // A manager gone during the connect has nothing left to look in.
        if (!self)
            throw CancellationError();
        context.checkCancellation();
    }
    if (!isAccountCurrent(account))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    requireConnection();

    const QList<MCPTool> tools = toolCache().value(server.id);
    if (tools.isEmpty()) {
        const ConnectionState current = state(server.id);
        const bool failed = current.kind() == ConnectionState::Kind::failed;
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, server.name,
            failed ? std::optional<QString>(current.failureText()) : std::nullopt);
    }
    if (std::optional<MCPTool> tool = MCPToolLookup::find(
            tools, named, exactNamesOnly ? MCPToolLookup::Match::exactName : MCPToolLookup::Match::exactThenContaining))
        co_return *tool;
    throw MCPConnectionError(
        MCPConnectionError::Code::toolFailed, named.value(0), u"no matching tool on "_s + server.name);
}

} // namespace velmora

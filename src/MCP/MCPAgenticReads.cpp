// The read executor of an answer: a snapshot of the connected apps it may read, and leased reads
// that hold only while that snapshot does.

#include "Config/Config.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/ConnectorReadAdapter.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Platform/Async/Executor.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The one error the checks below raise, whatever has changed, so that callers handle a stale
// account, a changed tool and rejected arguments alike.
MCPConnectionError changed(const MCPServerDescriptor &server)
{
    return MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
}

} // namespace

// Collects the servers whose reads `account` may use at this moment: connected, leased to that
// account and with a non-empty cached tool list. A server that misses one of these is left out
// without an error. isSnapshotCurrent runs this again to compare, so a condition added here
// decides both what is offered and when an older snapshot stops holding.
MCPConnectionManager::AgenticReadSnapshot MCPConnectionManager::offeredReads(const MCPAccountLease &account) const
{
    AgenticReadSnapshot snapshot;
    snapshot.callID = m_opportunityCallID;
    snapshot.account = account;
    const bool overrides = bool(m_dependencies.toolCallOverride);
    for (const MCPServerDescriptor &server : researchableServers()) {
        // None of these conditions depends on the server: without an activated account context, a
        // storage namespace and a token generation the snapshot comes back empty.
        if (!m_accountContextActivated || !m_tokenAccountScope.storageNamespace() || !m_tokenGeneration)
            continue;
        std::optional<MCPConnectionLease> connection;
        if (state(server.id).isConnected()) {
            try {
                connection = captureConnectionLease(server, overrides);
            } catch (const Error &) {
                // A lease that cannot be captured drops this server only; the others are still
                // offered.
                continue;
            }
        }
        // Built from the manager's present account state, not from `account`, so that the
        // comparison below notices an account that changed after its lease was taken.
        const MCPReadRequestLease lease { { m_tokenAccountScope, m_accountContextRevision }, server.id,
            providerRevision(server.id), connection };
        if (!(lease.account == account) || !lease.connection)
            continue;
        const QList<MCPTool> tools = m_toolCache.value(server.id);
        if (tools.isEmpty())
            continue;
        // The three are filled together: each server in `servers` has its entry in `leases` and in
        // `tools`.
        snapshot.leases.insert(server.id, lease);
        snapshot.tools.insert(server.id, tools);
        snapshot.servers.append(server);
    }
    return snapshot;
}

// Builds the offer anew and compares it with the snapshot in both directions. The loop finds
// servers that are new or whose lease or tools differ; the last comparison finds those that are
// gone. With A and B captured and B now disconnected, the loop passes for A, but the lists differ
// and the result is false, so reads of A end too.
bool MCPConnectionManager::isSnapshotCurrent(const AgenticReadSnapshot &snapshot) const
{
    UserDefaults defaults = m_defaults; // a handle onto the same store
    // Read at each check, so turning the setting off also ends snapshots already handed out.
    if (!Config::connectedAppsGroundingEnabled(defaults))
        return false;
    // The call ID has to be compared here: offeredReads only copies the present one into its
    // result and would not notice a new call.
    if (m_opportunityCallID != snapshot.callID || !m_accountContextActivated
        || !(m_tokenAccountScope == snapshot.account.accountScope)
        || m_accountContextRevision != snapshot.account.accountRevision)
        return false;
    const AgenticReadSnapshot now = offeredReads(snapshot.account);
    for (const MCPServerDescriptor &server : now.servers) {
        const auto lease = snapshot.leases.constFind(server.id);
        const auto tools = snapshot.tools.constFind(server.id);
        if (lease == snapshot.leases.cend() || !(*lease == now.leases.value(server.id))
            || tools == snapshot.tools.cend() || *tools != m_toolCache.value(server.id)
            || !isPendingReadRequestCurrent(*lease, false))
            return false;
    }
    return now.servers == snapshot.servers;
}

// The check leasedRead repeats before, between and after its waits. It returns the tool as the
// server lists it now, and throws connectionChanged on the first condition that fails. Without a
// `connection` the connection itself is not checked, as it has not been resolved yet.
MCPTool MCPConnectionManager::verifiedReadTool(const AgenticReadSnapshot &snapshot, const MCPServerDescriptor &server,
    const QString &tool, const MCPValue &arguments, const std::optional<MCPConnectionLease> &connection) const
{
    // Muted apps are listed with a prefix: server "slack" is looked up as "mcp:slack". The list is
    // read afresh, so muting an app also stops a read already under way at its next check.
    if (!isSnapshotCurrent(snapshot) || Config::mutedConnectedApps(m_defaults).contains(u"mcp:"_s + server.id))
        throw changed(server);
    const auto named = [&](const QList<MCPTool> &tools) -> std::optional<MCPTool> {
        for (const MCPTool &candidate : tools)
            if (candidate.name == tool)
                return candidate;
        return std::nullopt;
    };
    // The tool has to be in both lists: one the server added later was not offered to this answer,
    // and one it has dropped can no longer be called.
    const std::optional<MCPTool> captured = named(snapshot.tools.value(server.id));
    const std::optional<MCPTool> live = named(m_toolCache.value(server.id));
    // The import policy is applied here because offeredReads puts the cached tools into the
    // snapshot unfiltered.
    if (!captured || !live || ConnectorReadAdapter::inputSchema(*live) != ConnectorReadAdapter::inputSchema(*captured)
        || !MCPImportToolPolicy::isSafeForImport(*live))
        throw changed(server);
    const MCPValue schema = ConnectorReadAdapter::inputSchema(*live);
    // Either call returning a problem refuses the read, before the arguments are sent to the
    // server.
    if (ConnectorReadAdapter::schemaProblem(schema) || ConnectorReadAdapter::validate(arguments, schema, u"input"_s))
        throw changed(server);
    if (connection && (!isCurrent(*connection, false, false) || !state(server.id).isConnected()))
        throw changed(server);
    return *live;
}

// Runs one read under the snapshot: check, resolve the connection, check again, call the tool,
// check once more. The parameters are taken by value because the coroutine suspends and may
// outlive the caller's own objects.
QCoro::Task<QString> MCPConnectionManager::leasedRead(TaskContext context,
    std::shared_ptr<const AgenticReadSnapshot> snapshot, MCPServerDescriptor server, QString tool,
    std::optional<MCPValue> arguments)
{
    const auto lease = snapshot->leases.constFind(server.id);
    if (lease == snapshot->leases.cend())
        throw changed(server);
    const MCPReadRequestLease request = *lease;
    // Missing arguments become an empty object, so they are still validated against the tool's
    // schema.
    const MCPValue given = arguments.value_or(MCPValue::object());
    // The manager may be deleted while the coroutine is suspended. After each wait this pointer is
    // tested before a member is touched; throwing needs only `server`, which the coroutine holds.
    QPointer<MCPConnectionManager> self(this);
    context.checkCancellation();
    verifiedReadTool(*snapshot, server, tool, given, std::nullopt);
    const MCPConnectionLease connection
        = co_await resolveReadConnectionLease(context, server.id, request, false, false);
    if (!self)
        throw changed(server);
    context.checkCancellation();
    // Settings, account and tools may have changed during the wait, so everything is checked
    // again, now with the connection. The call uses the tool returned here.
    const MCPTool live = verifiedReadTool(*snapshot, server, tool, given, connection);
    QString text;
    try {
        text = co_await callImportToolText(context, server, live, given.toQJsonValue().toObject(), connection);
    } catch (const MCPConnectionError &error) {
        // The call holds the read's connection lease, which the tool call reads as a reviewed
        // action's; no one reviewed a read, so its connection simply changed.
        if (error.code() != MCPConnectionError::Code::reviewedConnectionChanged)
            throw;
        throw changed(server);
    }
    if (!self)
        throw changed(server);
    context.checkCancellation();
    // A result that arrives after a change is dropped instead of returned.
    verifiedReadTool(*snapshot, server, tool, given, connection);
    co_return text;
}

// Gives none when the setting is off, no account lease can be captured or no server has reads to
// offer. The functions of the executor share one immutable snapshot: a server that becomes
// readable later is not added to it but makes it stale.
std::optional<AgenticReadExecutor> MCPConnectionManager::makeAgenticReadExecutor()
{
    if (!Config::connectedAppsGroundingEnabled(m_defaults))
        return std::nullopt;
    std::optional<MCPAccountLease> account;
    try {
        account = captureAccountLease();
    } catch (const Error &) {
        return std::nullopt;
    }
    auto snapshot = std::make_shared<const AgenticReadSnapshot>(offeredReads(*account));
    if (snapshot->servers.isEmpty())
        return std::nullopt;

    QPointer<MCPConnectionManager> self(this);
    AgenticReadExecutor executor;
    executor.servers = snapshot->servers;
    // Needs neither the manager nor the main thread, since the snapshot is never modified.
    executor.toolsForServer = [snapshot](const QString &serverID) { return snapshot->tools.value(serverID); };
    executor.call = [self, snapshot](TaskContext context, MCPServerDescriptor server, QString tool,
                        std::optional<MCPValue> arguments) -> QCoro::Task<QString> {
        // The manager lives on the main thread; the read comes back to the caller's.
        co_return co_await async::runOn(mainExecutor(), context,
            [self, snapshot, server, tool, arguments](TaskContext main) -> QCoro::Task<QString> {
                // Tested after the hop, on the thread the manager lives on, so that it cannot go
                // away between the test and the call.
                if (!self)
                    throw changed(server);
                co_return co_await self->leasedRead(main, snapshot, server, tool, arguments);
            });
    };
    executor.currentContext = [self, snapshot](TaskContext context) -> QCoro::Task<bool> {
        co_return co_await async::runOn(
            mainExecutor(), context, [self, snapshot](TaskContext main) -> QCoro::Task<bool> {
                // Cancellation and a deleted manager count as "not current" here, not as errors.
                co_return !main.isCancelled() && self && self->isSnapshotCurrent(*snapshot);
            });
    };
    executor.sleeper = m_groundingSleeper;
    return executor;
}

} // namespace velmora

/*
 * Runs one tool call for a server and returns its answer as text, connecting first if no live
 * client exists and the caller did not insist on a reviewed connection. An account lease and a
 * connection lease record what the call started under; both are checked again after the answer
 * arrives, and once more when a failure is being explained. Failures are caught, translated by
 * what changed meanwhile, recorded in telemetry and thrown again. An expired session also takes
 * the published connection down.
 */
#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPSessionEstablishment.h"
#include "MCP/MCPToolCalling.h"
#include "MCP/MCPToolResultText.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace velmora {

// The manager can be destroyed at any suspension, so members may be read after a wait only once
// self has been tested. Server, tool and arguments are taken by value so that they live in the
// coroutine's frame.
QCoro::Task<QString> MCPConnectionManager::callToolText(TaskContext context, MCPServerDescriptor server, QString tool,
    QJsonObject arguments, std::optional<quint64> requiredConnectionScope,
    std::optional<MCPAccountLease> requiredAccountLease, std::optional<MCPConnectionLease> requiredConnectionLease,
    ConnectorTelemetryContext telemetryContext, NonText nonText)
{
    // A copy of the pointer, because the outcome is recorded at the end, when the manager may be
    // gone.
    const std::shared_ptr<ConnectorTelemetry> telemetry = m_connectorTelemetry;
    if (!telemetryContext.requestID)
        telemetryContext.requestID = telemetry->makeRequestID();
    const double startedAt = telemetry->now();
    const auto record = [&](ConnectorTelemetryRecord::StatusCategory status) {
        telemetry->record(
            ConnectorTelemetryRecord::Operation::toolCall, server, tool, telemetryContext, status, startedAt);
    };
    const QPointer<MCPConnectionManager> self(this);
    const bool overrides = static_cast<bool>(m_dependencies.toolCallOverride);
    // A test override needs no connected server, unless the caller holds a connection lease; then
    // the connected state is required as well.
    const bool requiresConnected = requiredConnectionLease || !overrides;
    std::optional<MCPAccountLease> account;
    std::optional<MCPConnectionLease> connection;
    // Held for the call: a disconnect may drop the client, or the manager its network, meanwhile.
    std::shared_ptr<MCPClient> client;
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    std::optional<quint64> generation;
    std::optional<quint64> providerGeneration;
    // Dereferences account, so it may be called only after the lease is set; the failure path
    // tests account first because a cancellation can strike before that.
    const auto accountCurrent = [&] {
        return m_accountContextActivated && m_tokenAccountScope == account->accountScope
            && m_accountContextRevision == account->accountRevision;
    };
    const auto connectionCurrent
        = [&] { return connection->serverID == server.id && isCurrent(*connection, requiresConnected, overrides); };
    const auto connectionChangedError = [&] {
        return MCPConnectionError(requiredConnectionLease ? MCPConnectionError::Code::reviewedConnectionChanged
                                                          : MCPConnectionError::Code::connectionChanged,
            server.name);
    };

    QString text;
    std::optional<QString> toolError;
    bool leftOutNonText = false;
    std::exception_ptr failure;
    try {
        context.checkCancellation();
        // The strictest source wins: the account inside a connection lease, then an explicit
        // account lease, then the account of this moment.
        account = requiredConnectionLease ? requiredConnectionLease->account
            : requiredAccountLease        ? *requiredAccountLease
                                          : captureAccountLease();
        if (!accountCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
        if (requiredConnectionScope)
            requireReviewedConnection(server, *requiredConnectionScope, overrides);
        if (requiredConnectionLease
            && (requiredConnectionLease->serverID != server.id
                || !isCurrent(*requiredConnectionLease, true, overrides)))
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);

        // The override steps in only for a server without a client entry; with one registered, the
        // call takes the ordinary path below even when an override is set.
        if (overrides && !m_clients.contains(server.id)) {
            connection = requiredConnectionLease.value_or(
                MCPConnectionLease { *account, server.id, providerRevision(server.id) });
            const ToolCallOverride call = m_dependencies.toolCallOverride;
            text = co_await call(context, server, tool, arguments);
        } else {
            if (!hasLiveClient(server.id)) {
                // A reviewed call may not connect by itself: the new connection would not be the
                // one that was reviewed.
                if (requiredConnectionScope || requiredConnectionLease)
                    throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
                co_await connectServer(context, server, captureLifecycleActionLease(server), false);
                if (!self)
                    throw CancellationError();
                // Connecting suspends, and the account can change meanwhile; the lease taken above
                // would then belong to the old one.
                if (!accountCurrent())
                    throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
            }
            if (!hasLiveClient(server.id)) {
                // The connect can return without leaving a live client, so the failure text of the
                // published state is passed on when there is one.
                const ConnectionState now = state(server.id);
                if (now.kind() == ConnectionState::Kind::failed)
                    throw MCPConnectionError(MCPConnectionError::Code::notConnected, server.name, now.failureText());
                throw MCPConnectionError(MCPConnectionError::Code::notConnected, server.name);
            }
            connection = requiredConnectionLease ? *requiredConnectionLease : captureConnectionLease(server, false);
            // Captured before the call is sent, so that a later expiry is matched against the
            // generations this call used and not against newer ones.
            generation = m_tokenGeneration;
            if (const std::optional<QString> ns = account->accountScope.storageNamespace())
                providerGeneration = m_providerGenerationLedger->generation(*ns, tokenStorageID(server.id));
            client = m_clients.value(server.id).client;
            // A server can count as live without a client object; its calls go through the
            // injected transport, and client stays empty, which also rules out the take-down
            // below.
            if (client) {
                const MCPToolCallResult result
                    = co_await MCPToolResultText::call(context, *client, tool, MCPValue::fromQJsonValue(arguments));
                const MCPToolResultText::Flattened flattened = MCPToolResultText::flatten(result);
                text = flattened.text;
                leftOutNonText = flattened.leftOutNonText;
                // Kept aside instead of thrown here, so that the account and connection checks
                // come first. An error without text becomes "unknown error", and a long one is cut
                // to 300 characters.
                if (flattened.isError.value_or(false))
                    toolError = text.isEmpty() ? QStringLiteral("unknown error") : text::prefixCharacters(text, 300);
            } else {
                const std::shared_ptr<MCPToolCalling> caller = m_dependencies.toolTransport;
                text = co_await caller->callTool(context, server.id, tool, arguments);
            }
        }
        if (!self)
            throw CancellationError();
        // A stale account or connection wins over what the tool answered, a reviewed call's
        // included: its answer belongs to an account or connection the user no longer has.
        if (!accountCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
        // The code thrown here is provisional: the failure path finds the connection stale again
        // and, for a call with a connection lease, replaces it with reviewedConnectionChanged.
        if (!connectionCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
        if (toolError)
            throw MCPConnectionError(MCPConnectionError::Code::toolFailed, tool, *toolError);
        if (leftOutNonText && nonText == NonText::refused)
            throw MCPConnectionError(MCPConnectionError::Code::nonTextImportResult, tool);
    } catch (...) {
        // Only stored here, because C++ forbids co_await inside a catch handler and the take-down
        // below has to wait.
        failure = std::current_exception();
    }
    if (!failure) {
        record(ConnectorTelemetryRecord::StatusCategory::success);
        co_return text;
    }

    std::exception_ptr error = failure;
    bool cancelled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (...) { }
    // A cancellation stays one; every other failure is told by what moved first.
    if (!cancelled && self) {
        // The order matters: a changed account explains a stale connection too, and an expired
        // session is acted on only while both are still current.
        if (account && !accountCurrent()) {
            error = std::make_exception_ptr(MCPConnectionError(MCPConnectionError::Code::accountChanged));
        } else if (connection && !connectionCurrent()) {
            error = std::make_exception_ptr(connectionChangedError());
        } else if (MCPSessionEstablishment::isSessionExpired(failure) && connection && client && generation
            && providerGeneration) {
            const MCPSessionEstablishment::Expired expired(server.name);
            // False means the connection was no longer the published one, so the caller hears of a
            // changed connection instead of an expired session.
            const bool tookDown = co_await handlePublishedSessionRecoveryFailure(server.id,
                connection->account.accountScope, *generation, *providerGeneration, connection->account.accountRevision,
                connection->providerRevision, client, expired.userMessage());
            error = tookDown ? std::make_exception_ptr(expired) : std::make_exception_ptr(connectionChangedError());
        }
    }
    // Classifies the translated error, so telemetry and the caller see the same cause.
    record(ConnectorTelemetry::classify(error));
    std::rethrow_exception(error);
}

} // namespace velmora

/*
 * Keeps the set of providers that the OAuth broker offers and hands out the sessions through which
 * brokered servers request tokens. A refresh asks the broker, lets overlapping callers share one
 * request, and gives the answer to a step that takes down servers whose configuration went away or
 * changed before the new set is published. Sessions are built from that published set, so a
 * brokered server gets none until an answer has listed it. A session's token request first checks
 * that its account, registration and configuration still hold.
 */
#include "MCP/MCPConnectionManager.h"

#include "MCP/Client/MCPClient.h"
#include "MCP/ConnectorOAuthBrokerService.h"
#include "MCP/ConnectorOAuthBrokerSession.h"
#include "Platform/Async/Clock.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

QCoro::Task<void> MCPConnectionManager::refreshBrokerAvailability(TaskContext context, bool force)
{
    if (!m_connectorOAuthBroker)
        co_return;
    std::optional<MCPAccountLease> account;
    try {
        account = captureAccountLease();
    } catch (const Error &) {
        // Without an account lease there is nobody to ask for, so the refresh ends quietly and
        // leaves what was offered untouched.
        co_return;
    }
    const bool sameLease = m_brokerAvailabilityLease == account;
    // A request already under way for the same lease is joined, even with force set; only
    // otherwise is a new one considered.
    if (!(sameLease && m_brokerAvailabilityTask && m_brokerAvailabilityRequestID)) {
        const Clock &time = m_clock ? *m_clock : systemClock();
        // An answer taken at uptime 1000 s is reused up to 1299 s and asked for again from 1300 s.
        // An empty set is never reused, so a broker that offered nothing is asked each time.
        constexpr std::chrono::seconds reuseFor(300);
        // A check time ahead of the clock counts as fresh.
        if (!force && sameLease && !brokerProviderConfigurations->isEmpty() && m_brokerAvailabilityCheckedAt
            && time.uptime() - *m_brokerAvailabilityCheckedAt < reuseFor)
            co_return;
        ++m_brokerRequestCount;
        m_brokerAvailabilityLease = account;
        // Names this request, so that a caller waiting on an earlier one finds a different ID when
        // it resumes and leaves its result alone.
        m_brokerAvailabilityRequestID = QUuid::createUuid();
        const QPointer<MCPConnectionManager> self(this);
        const auto isCurrent = [self, lease = *account] {
            return self && self->m_accountContextActivated && self->m_tokenAccountScope == lease.accountScope
                && self->m_accountContextRevision == lease.accountRevision;
        };
        m_brokerAvailabilityTask = std::make_shared<TaskHandle<BrokerAvailability>>(m_tasks.spawn(
            [broker = m_connectorOAuthBroker, isCurrent](TaskContext child) -> QCoro::Task<BrokerAvailability> {
                try {
                    co_return co_await broker->providers(child, isCurrent);
                } catch (const Error &) {
                } catch (const std::exception &) {
                    // An answer that does not decode offers nothing, like an unreachable broker.
                }
                // No value differs from an empty list: the first keeps the former offers, the
                // second withdraws all of them.
                co_return std::nullopt;
            }));
    }
    // Copied before the wait, because another call may replace or reset the members during it.
    const std::shared_ptr<TaskHandle<BrokerAvailability>> task = m_brokerAvailabilityTask;
    const QUuid requestID = *m_brokerAvailabilityRequestID;
    co_await finishedUnlessCancelled(context, *task);
    BrokerAvailability providers;
    try {
        providers = co_await task->value();
    } catch (const CancellationError &) {
        // An account change cancelled the request; its result is no one's.
        co_return;
    }
    // Of several callers joined to one request, the first to resume applies the answer and resets
    // the ID; the others then fail this comparison, so the answer is applied once.
    if (context.isCancelled() || !m_accountContextActivated
        || !(MCPAccountLease { m_tokenAccountScope, m_accountContextRevision } == *account)
        || m_brokerAvailabilityLease != account || m_brokerAvailabilityRequestID != requestID)
        co_return;
    // Cleared whatever the answer was, since a finished task left here would be joined by the next
    // refresh instead of asking again.
    m_brokerAvailabilityTask.reset();
    m_brokerAvailabilityRequestID.reset();
    applyBrokerAvailability(std::move(providers));
}

void MCPConnectionManager::applyBrokerAvailability(BrokerAvailability providers)
{
    if (!providers) {
        // Asked again at the next refresh; what was offered stays.
        m_brokerAvailabilityCheckedAt.reset();
        return;
    }
    QHash<QString, ConnectorOAuthBrokerProvider> configurations;
    // The first entry wins when an ID is listed twice.
    for (const ConnectorOAuthBrokerProvider &provider : std::as_const(*providers))
        if (!configurations.contains(provider.id))
            configurations.insert(provider.id, provider);
    const QHash<QString, ConnectorOAuthBrokerProvider> previous = brokerProviderConfigurations.value();
    // Going from {a, b} to {a, c} with a unchanged invalidates only b; a newly offered provider
    // has nothing to take down.
    for (auto old = previous.cbegin(); old != previous.cend(); ++old) {
        const auto now = configurations.constFind(old.key());
        if (now == configurations.cend() || !(*now == *old))
            invalidateBrokeredServer(old.key());
    }
    brokerProviderConfigurations.setValue(configurations);
    const Clock &time = m_clock ? *m_clock : systemClock();
    m_brokerAvailabilityCheckedAt = time.uptime();
    Q_EMIT publishedStateChanged();
}

// Takes a server down after its broker configuration changed: running connect, live client, cached
// tools and authorization all go. If the stored credential could not be retired, the provider
// revision is advanced here and the server ends as failed instead of disconnected.
void MCPConnectionManager::invalidateBrokeredServer(const QString &serverID)
{
    const bool retired = retireStoredCredential(serverID);
    if (!retired)
        advanceProviderConnectionRevision(serverID);
    if (const auto running = m_connects.constFind(serverID); running != m_connects.cend()) {
        running->context.cancel();
        m_connects.remove(serverID);
    }
    const std::shared_ptr<MCPClient> client = m_clients.take(serverID).client;
    m_toolCache.remove(serverID);
    m_authorizationOverrides.insert(serverID, false);
    if (authorizedServerIDs->contains(serverID))
        authorizedServerIDs.update([&](auto &ids) { ids.remove(serverID); });
    m_restoredTokenData.remove(serverID);
    publishState(serverID,
        retired ? ConnectionState::disconnected()
                : ConnectionState::failed(u"Sign-in setup changed. Credential storage is unavailable."_s));
    capabilityRevision.setValue(capabilityRevision.value() + 1);
    // The client is null when the server had no connection, and ending a session calls it without
    // a check of its own.
    if (client)
        endSession(client);
}

// Returns null for a server that uses no broker, which makes the caller stay on its ordinary
// network. A brokered server that cannot be served throws instead, so it never falls back to that
// network.
std::shared_ptr<ConnectorOAuthBrokerSession> MCPConnectionManager::brokerOAuthSession(const MCPServerDescriptor &server)
{
    if (!server.oauthBrokerProviderID)
        return nullptr;
    if (!m_connectorOAuthBroker)
        throw ConnectorOAuthBrokerService::Failure::unavailable();
    const auto configured = brokerProviderConfigurations->constFind(server.id);
    if (configured == brokerProviderConfigurations->cend())
        throw ConnectorOAuthBrokerService::Failure::unavailable();
    const ConnectorOAuthBrokerProvider provider = *configured;
    // The caller's descriptor may predate the latest refresh, so it must equal the one the current
    // configuration yields.
    if (provider.descriptor() != server)
        throw ConnectorOAuthBrokerService::Failure::unavailable();
    const MCPAccountLease account = captureAccountLease();
    if (const std::shared_ptr<ConnectorOAuthBrokerSession> session = m_brokerOAuthSessions.value(server.id))
        return session;

    const MCPConnectionLease lease { account, server.id, providerRevision(server.id) };
    const QUuid id = QUuid::createUuid();
    const QPointer<MCPConnectionManager> self(this);
    auto handler = [self, lease, id, provider, broker = m_connectorOAuthBroker](
                       TaskContext context, ConnectorOAuthBrokerSession::Fields fields) -> QCoro::Task<QByteArray> {
        const auto current
            = [self, lease, id, provider] { return self && self->isBrokerSessionCurrent(lease, id, provider); };
        if (!current())
            throw CancellationError();
        co_return co_await broker->token(context, provider, std::move(fields), current);
    };
    auto session = std::make_shared<ConnectorOAuthBrokerSession>(id, provider, std::move(handler));
    // Has to be registered before use: the handler looks the session up here by server and ID, and
    // cancels if it finds none or another.
    m_brokerOAuthSessions.insert(server.id, session);
    return session;
}

bool MCPConnectionManager::isBrokerSessionCurrent(
    const MCPConnectionLease &lease, const QUuid &sessionID, const ConnectorOAuthBrokerProvider &provider) const
{
    if (!isCurrent(lease, false, false))
        return false;
    const std::shared_ptr<ConnectorOAuthBrokerSession> registered = m_brokerOAuthSessions.value(lease.serverID);
    if (!registered || registered->id() != sessionID)
        return false;
    const auto configured = brokerProviderConfigurations->constFind(lease.serverID);
    return configured != brokerProviderConfigurations->cend() && *configured == provider;
}

} // namespace velmora

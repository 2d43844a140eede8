#include "MCP/MCPConnectionManager.h"

#include "MCP/MCPToolCalling.h"
#include "Models/MCP/GoogleAnalyticsReport.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPToolLookup.h"
#include "Models/MCP/NotionExport.h"
#include "Models/MCP/TaskWriteback.h"
#include "Platform/Async/Clock.h"

#include <algorithm>
#include <atomic>

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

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
        throw MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable);
    return MCPAccountLease { tokenAccountScope, accountContextRevision };
}

bool MCPConnectionManager::isAccountCurrent(const MCPAccountLease &lease) const
{
    return accountContextActivated && lease.accountScope == tokenAccountScope
        && lease.accountRevision == accountContextRevision;
}

quint64 MCPConnectionManager::providerRevision(const QString &serverID) const
{
    return providerRevisions.value(serverID, 0);
}

std::optional<AgenticReadExecutor> MCPConnectionManager::makeAgenticReadExecutor()
{
    // No connected servers until the connector subsystem registers them.
    return std::nullopt;
}

bool MCPConnectionManager::isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const
{
    return isPendingReadRequestCurrent(lease, false);
}

bool MCPConnectionManager::prefersMCP(const QString &serverID) const
{
    return isConnected(serverID) || authorizedServerIDs.contains(serverID);
}

std::optional<ConnectorReadContext> MCPConnectionManager::opportunityReadContext(const QString &serverID) const
{
    const auto stored = m_readSelections.constFind(serverID);
    if (stored == m_readSelections.cend() || opportunityCallID != stored->callID)
        return std::nullopt;
    const auto server = std::find_if(servers.cbegin(), servers.cend(),
        [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    if (server == servers.cend())
        return std::nullopt;
    try {
        if (!(captureConnectionLease(*server, true) == stored->connection))
            return std::nullopt;
    } catch (const Error &) {
        return std::nullopt;
    }
    return stored->context;
}

MCPReadRequestLease MCPConnectionManager::captureReadRequestLease(
    const QString &serverID, bool acceptsOverrideTransport) const
{
    const auto server = std::find_if(servers.cbegin(), servers.cend(),
        [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    if (server == servers.cend())
        throw Error(u"The connector isn't available."_s);
    MCPReadRequestLease request { captureAccountLease(), serverID, providerRevision(serverID), std::nullopt };
    if (isConnected(serverID))
        request.connection = captureConnectionLease(*server, acceptsOverrideTransport);
    return request;
}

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
    switch (states.value(lease.serverID, ConnectionState::disconnected)) {
    case ConnectionState::connected:
    case ConnectionState::connecting:
    case ConnectionState::disconnecting:
        return false;
    case ConnectionState::disconnected:
    case ConnectionState::failed:
        return true;
    }
    return false;
}

QCoro::Task<MCPConnectionLease> MCPConnectionManager::resolveReadConnectionLease(
    TaskContext context, QString serverID, MCPReadRequestLease request, bool, bool acceptsOverrideTransport)
{
    context.checkCancellation();
    if (request.serverID != serverID || !isPendingReadRequestCurrent(request, acceptsOverrideTransport))
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    if (request.connection)
        co_return *request.connection;
    co_return MCPConnectionLease { request.account, serverID, request.providerRevision };
}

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
    return MCPConnectionLease { account, server.id, providerRevision(server.id) };
}

bool MCPConnectionManager::isCurrent(
    const MCPConnectionLease &lease, bool requiresConnected, bool acceptsOverrideTransport) const
{
    if (!isAccountCurrent(lease.account) || lease.providerRevision != providerRevision(lease.serverID))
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

namespace {

// The page-fetch tool of the notes connector: a preferred name, else the first whose name holds
// "fetch"; never one that could change the page.
std::optional<MCPTool> pickFetchTool(const QList<MCPTool> &tools)
{
    return MCPToolLookup::find(
        tools, { u"notion-fetch"_s, u"fetch"_s, u"notion_fetch"_s }, MCPToolLookup::Match::exactThenContaining);
}

// The page's markdown title: its first level-one heading.
std::optional<QString> markdownTitle(const QString &text)
{
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(u"# ")) {
            const QString title = trimmed.mid(2).trimmed().toString();
            if (!title.isEmpty())
                return title;
        }
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<MCPFetchedDocument> MCPConnectionManager::notionFetchDocument(
    TaskContext context, QString urlOrID, std::optional<MCPConnectionLease> requiredConnectionLease)
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    const QString name = QString::fromUtf16(NotionExport::serverName);
    const auto server = std::find_if(
        servers.cbegin(), servers.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == id; });
    if (server == servers.cend())
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, name, u"not in the catalog"_s);
    const MCPServerDescriptor descriptor = *server;
    const MCPConnectionLease lease
        = requiredConnectionLease ? *requiredConnectionLease : captureConnectionLease(descriptor, false);
    if (lease.serverID != descriptor.id || !isCurrent(lease, true, true))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, descriptor.name);
    const std::optional<MCPTool> tool = pickFetchTool(toolCache.value(id));
    if (!tool)
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, name, u"no page-fetch tool available"_s);
    const QString key = tool->stringArgumentKey({ u"id"_s, u"url"_s, u"urlOrID"_s, u"page_id"_s }).value_or(u"id"_s);
    QPointer<MCPConnectionManager> self(this);
    const QString text = co_await callToolText(context, descriptor, tool->name, QJsonObject { { key, urlOrID } },
        std::nullopt, std::nullopt, lease, u"notion_fetch"_s);
    if (!self || !self->isCurrent(lease, true, true))
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, descriptor.name);
    if (text.trimmed().isEmpty())
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, name, u"the page had no readable text"_s);
    co_return MCPFetchedDocument { markdownTitle(text).value_or(u"Notion page"_s), text,
        MCPContextProvenance { descriptor.id, lease.account.accountScope.storageNamespace().value_or(QString()) } };
}

void MCPConnectionManager::beginOpportunityCall(const QString &callID)
{
    if (opportunityCallID == callID)
        return;
    opportunityCallID = callID;
    m_readSelections.clear();
    if (verifiedConnectorReads.remove(u"miro"_s) > 0)
        Q_EMIT publishedStateChanged();
}

bool MCPConnectionManager::setOpportunityReadContext(const ConnectorReadContext &context,
    const MCPServerDescriptor &server, const QString &callID, std::optional<MCPConnectionLease> requiredConnectionLease)
{
    if (opportunityCallID != callID)
        return false;
    if (context.analyticsReport && GoogleAnalyticsReport::validationError(*context.analyticsReport))
        return false;
    std::optional<MCPConnectionLease> connection;
    try {
        connection = captureConnectionLease(server, true);
    } catch (const Error &) {
        return false;
    }
    if (requiredConnectionLease && !(*requiredConnectionLease == *connection))
        return false;
    m_readSelections.insert(server.id, { context, callID, *connection });
    return true;
}

MCPLifecycleActionLease MCPConnectionManager::captureLifecycleActionLease(const MCPServerDescriptor &server) const
{
    return MCPLifecycleActionLease { captureAccountLease(), server.id, providerRevision(server.id) };
}

bool MCPConnectionManager::isCurrent(const MCPLifecycleActionLease &lease) const
{
    return isAccountCurrent(lease.account) && lease.providerRevision == providerRevision(lease.serverID);
}

QCoro::Task<void> MCPConnectionManager::connectServer(
    TaskContext context, MCPServerDescriptor server, MCPLifecycleActionLease lease)
{
    const QString id = server.id;
    if (lease.serverID != id || !isCurrent(lease)) {
        states.insert(id, ConnectionState::failed);
        failureTexts.insert(id, u"Account state is still loading — try again."_s);
        Q_EMIT publishedStateChanged();
        co_return;
    }
    if (m_connects.contains(id))
        co_return;
    if (!signIn) {
        states.insert(id, ConnectionState::failed);
        failureTexts.insert(id,
            u"Signing in to "_s + (server.name.isEmpty() ? id : server.name)
                + u" isn't available in this build yet."_s);
        Q_EMIT publishedStateChanged();
        co_return;
    }
    const quint64 generation = ++m_connectGeneration;
    const TaskContext attempt = context.child();
    m_connects.insert(id, { generation, attempt });
    states.insert(id, ConnectionState::connecting);
    failureTexts.remove(id);
    Q_EMIT publishedStateChanged();

    const QPointer<MCPConnectionManager> self(this);
    std::optional<QList<MCPTool>> tools;
    QString failure;
    bool cancelled = false;
    try {
        tools = co_await signIn(attempt, server);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (const Error &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    const auto running = m_connects.constFind(id);
    // A disconnect or a newer connect took over: what this attempt found is dropped.
    if (running == m_connects.cend() || running->generation != generation) {
        if (cancelled)
            context.checkCancellation();
        co_return;
    }
    m_connects.remove(id);
    if (cancelled || !isCurrent(lease)) {
        states.insert(id, ConnectionState::disconnected);
        Q_EMIT publishedStateChanged();
        context.checkCancellation();
        co_return;
    }
    if (!tools) {
        states.insert(id, ConnectionState::failed);
        failureTexts.insert(id, failure.isEmpty() ? u"The connection failed."_s : failure);
        toolCache.remove(id);
    } else {
        states.insert(id, ConnectionState::connected);
        toolCache.insert(id, *tools);
        authorizedServerIDs.insert(id);
        capabilityRevision = capabilityRevision.value() + 1;
    }
    Q_EMIT publishedStateChanged();
}

void MCPConnectionManager::disconnectServer(const MCPServerDescriptor &server, const MCPLifecycleActionLease &lease)
{
    const QString id = server.id;
    if (lease.serverID != id || !isCurrent(lease))
        return;
    if (const auto running = m_connects.constFind(id); running != m_connects.cend()) {
        running->context.cancel();
        m_connects.remove(id);
    }
    states.insert(id, ConnectionState::disconnecting);
    Q_EMIT publishedStateChanged();
    const bool hadTools = toolCache.remove(id) > 0;
    authorizedServerIDs.remove(id);
    failureTexts.remove(id);
    verifiedConnectorReads.remove(id);
    states.insert(id, ConnectionState::disconnected);
    if (hadTools)
        capabilityRevision = capabilityRevision.value() + 1;
    Q_EMIT publishedStateChanged();
}

QCoro::Task<void> MCPConnectionManager::refreshBrokerAvailability(TaskContext context, bool force)
{
    if (!brokerProviders)
        co_return;
    std::optional<MCPAccountLease> account;
    try {
        account = captureAccountLease();
    } catch (const Error &) {
        co_return;
    }
    const Clock &time = clock ? *clock : systemClock();
    constexpr std::chrono::seconds reuseFor(300);
    if (!force && m_brokerAnswer && m_brokerAnswer->account == *account
        && time.uptime() - m_brokerAnswer->at < reuseFor)
        co_return;
    if (!force && m_brokerRequest && m_brokerRequest->account == *account) {
        const std::shared_ptr<TaskHandle<QStringList>> joined = m_brokerRequest->handle;
        co_await joined->wait();
        context.checkCancellation();
        co_return;
    }
    ++m_brokerRequestCount;
    auto handle = std::make_shared<TaskHandle<QStringList>>(async::spawn(context,
        [fetch = brokerProviders](TaskContext child) -> QCoro::Task<QStringList> { co_return co_await fetch(child); }));
    m_brokerRequest = BrokerRequest { *account, handle };
    const QPointer<MCPConnectionManager> self(this);
    std::optional<QStringList> offered;
    bool cancelled = false;
    try {
        offered = co_await handle->value();
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (const Error &) {
        // A broker that cannot be reached offers nothing new; the list stays as it was.
    } catch (const std::exception &) { }
    if (!self)
        co_return;
    if (m_brokerRequest && m_brokerRequest->handle == handle)
        m_brokerRequest.reset();
    if (cancelled)
        context.checkCancellation();
    if (!offered || !accountContextActivated
        || !(*account == MCPAccountLease { tokenAccountScope, accountContextRevision }))
        co_return;
    m_brokerAnswer = BrokerAnswer { *account, time.uptime() };
    applyBrokerOffers(*offered);
}

void MCPConnectionManager::applyBrokerOffers(const QStringList &providerIDs)
{
    QList<MCPServerDescriptor> offered;
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        if (providerIDs.contains(contract.descriptor.id))
            offered.append(contract.descriptor);
    }
    std::sort(offered.begin(), offered.end(),
        [](const MCPServerDescriptor &a, const MCPServerDescriptor &b) { return a.id < b.id; });
    if (offered == m_brokerServers)
        return;
    QList<MCPServerDescriptor> listed;
    for (const MCPServerDescriptor &server : std::as_const(servers)) {
        const bool previousOffer = m_brokerServers.contains(server);
        const bool shadowed = !server.isCustom
            && std::any_of(offered.cbegin(), offered.cend(),
                [&](const MCPServerDescriptor &offer) { return offer.id == server.id; });
        if (!previousOffer && !shadowed)
            listed.append(server);
    }
    const qsizetype firstCustom = std::find_if(listed.cbegin(), listed.cend(), [](const MCPServerDescriptor &server) {
        return server.isCustom;
    }) - listed.cbegin();
    servers = listed.mid(0, firstCustom) + offered + listed.mid(firstCustom);
    m_brokerServers = offered;
    Q_EMIT publishedStateChanged();
}

} // namespace velmora

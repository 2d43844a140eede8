/*
 * Turns the connection manager's published state into the cards of the apps screen and passes the
 * screen's actions back to that manager. A published change reaches refresh() through the
 * coalescer, and changed() follows only when the cards or the summary differ. Connecting,
 * disconnecting and setting a report first look the server id up in the manager's current list.
 * Coroutines run in two scopes: one kept as long as the facade for connecting and disconnecting,
 * and one for the availability refresh, opened when the screen shows and closed when it hides.
 */
#include "Presentation/AppsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/TaskScope.h"

using namespace Qt::StringLiterals;

namespace velmora {

AppsFacade::AppsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    follow();
    refresh();
}

AppsFacade::~AppsFacade()
{
    if (m_brokerRefresh)
        m_brokerRefresh->close();
    m_tasks->close();
}

MCPConnectionManager *AppsFacade::manager() const
{
    return m_store.assistant().mcp.data();
}

void AppsFacade::follow()
{
    MCPConnectionManager *current = manager();
    // Every refresh() comes through here, so a manager replaced in the store is picked up, while
    // the same one is not connected twice.
    if (current == m_followed)
        return;
    // On the first call the handle is empty and this does nothing. When the manager is gone the
    // old handle stays, and disconnecting it again later has no effect.
    QObject::disconnect(m_followConnection);
    m_followed = current;
    if (current)
        m_followConnection
            = connect(current, &MCPConnectionManager::publishedStateChanged, m_changes, &ChangeCoalescer::schedule);
}

void AppsFacade::refresh()
{
    follow();
    const MCPConnectionManager *mcp = manager();
    // Without a manager the inventory is built from an empty server list, and a card made from it
    // keeps CardInput's defaults for state, authorization and tools.
    const QList<ConnectorCatalogEntry> inventory
        = ConnectorCatalogEntry::inventory(mcp ? mcp->servers() : QList<MCPServerDescriptor>());
    QList<AppsPresentation::Card> cards;
    for (const MCPServerDescriptor &server : AppsPresentation::cardServers(inventory)) {
        AppsPresentation::CardInput input { .server = server };
        if (mcp) {
            // Looked up with constFind() so that a server with no recorded state leaves
            // input.state as CardInput sets it.
            if (const auto state = mcp->states->constFind(server.id); state != mcp->states->cend())
                input.state = *state;
            input.authorized = mcp->authorizedServerIDs->contains(server.id);
            input.tools = mcp->toolCache().value(server.id);
            if (const auto read = mcp->verifiedConnectorReads->constFind(server.id);
                read != mcp->verifiedConnectorReads->cend())
                input.verifiedTool = read->toolName;
        }
        cards.append(AppsPresentation::card(input));
    }
    const std::optional<QString> summary = AppsPresentation::unavailableSummary(inventory);
    if (cards == m_cards && summary == m_unavailableSummary)
        return;
    m_cards = cards;
    m_unavailableSummary = summary;
    Q_EMIT changed();
}

void AppsFacade::screenShown()
{
    refresh();
    // When the screen is shown twice with no hide between, the earlier scope is closed before the
    // new one takes its place.
    if (m_brokerRefresh)
        m_brokerRefresh->close();
    m_brokerRefresh = std::make_unique<TaskScope>();
    m_brokerRefresh->spawn(
        [manager = QPointer<MCPConnectionManager>(manager())](TaskContext context) -> QCoro::Task<void> {
            // Tested when the task's body runs, as the manager may have been deleted since the
            // press or show that queued it.
            if (manager)
                co_await manager->refreshBrokerAvailability(context, false);
        });
}

void AppsFacade::screenHidden()
{
    if (m_brokerRefresh)
        m_brokerRefresh->close();
    m_brokerRefresh.reset();
}

std::optional<MCPServerDescriptor> AppsFacade::server(const QString &serverID) const
{
    const MCPConnectionManager *mcp = manager();
    if (!mcp)
        return std::nullopt;
    const QList<MCPServerDescriptor> listed = mcp->servers();
    const auto found = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == serverID; });
    // Returns a copy, since `listed` ends with this method.
    return found == listed.cend() ? std::nullopt : std::optional<MCPServerDescriptor>(*found);
}

void AppsFacade::connectServer(const QString &serverID)
{
    runLifecycle(serverID, true);
}

void AppsFacade::disconnectServer(const QString &serverID)
{
    runLifecycle(serverID, false);
}

void AppsFacade::runLifecycle(const QString &serverID, bool connecting)
{
    MCPConnectionManager *mcp = manager();
    const std::optional<MCPServerDescriptor> descriptor = server(serverID);
    // A descriptor also proves that there is a manager, because server() finds none without one;
    // mcp is therefore used below with no check of its own.
    if (!descriptor)
        return;
    std::optional<MCPLifecycleActionLease> lease;
    try {
        // Captured at the press and not inside the task, so a failure here queues nothing and the
        // task carries the lease of that moment.
        lease = mcp->captureLifecycleActionLease(*descriptor);
    } catch (const Error &) {
        // The connector account is not ready: the press does nothing.
        return;
    }
    // Queued, so the press never waits on it.
    m_tasks->spawn([manager = QPointer<MCPConnectionManager>(mcp), server = *descriptor, lease = *lease, connecting](
                       TaskContext context) -> QCoro::Task<void> {
        if (!manager)
            co_return;
        if (connecting)
            co_await manager->connectServer(context, server, lease);
        else
            co_await manager->disconnectServer(server, lease);
    });
}

std::optional<QString> AppsFacade::beginReportSettings(const QString &serverID)
{
    MCPConnectionManager *mcp = manager();
    if (!mcp || !server(serverID))
        return std::nullopt;
    // The caller hands the returned id back to useAnalyticsReport(), so the selection goes with
    // the session that was current when the settings opened, even if another has started since.
    const QString callID = m_store.contextState().currentSessionID.toString(QUuid::WithoutBraces);
    mcp->beginOpportunityCall(callID);
    return callID;
}

std::optional<GoogleAnalyticsReport::Selection> AppsFacade::storedAnalyticsReport(const QString &serverID) const
{
    const MCPConnectionManager *mcp = manager();
    const std::optional<ConnectorReadContext> stored = mcp ? mcp->opportunityReadContext(serverID) : std::nullopt;
    // None has three causes here: no manager, no stored context, or a context without an analytics
    // report.
    return stored ? stored->analyticsReport : std::nullopt;
}

bool AppsFacade::useAnalyticsReport(
    const QString &serverID, const QString &callID, const GoogleAnalyticsReport::Selection &selection)
{
    MCPConnectionManager *mcp = manager();
    const std::optional<MCPServerDescriptor> descriptor = server(serverID);
    if (!mcp || !descriptor)
        return false;
    // Starts from a new context with only the report filled in; what was stored before is not read
    // or merged here.
    ConnectorReadContext context;
    context.analyticsReport = selection;
    return mcp->setOpportunityReadContext(context, *descriptor, callID);
}

} // namespace velmora

#include "moc_AppsFacade.cpp"

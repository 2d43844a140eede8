#include "Presentation/MCPAppsFacade.h"

#include "MCP/MCPClientConstruction.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPCatalog.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/AppsPresentation.h"
#include "Presentation/ChangeCoalescer.h"
#include "Presentation/MiroBoardChoice.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

MCPAppsRules::RowState rowStateOf(const MCPConnectionManager &manager, const QString &serverID)
{
    using Kind = MCPConnectionManager::ConnectionState::Kind;
    const auto found = manager.states->constFind(serverID);
    if (found == manager.states->cend())
        return MCPAppsRules::RowState::none;
    switch (found->kind()) {
    case Kind::connecting:
        return MCPAppsRules::RowState::connecting;
    case Kind::connected:
        return MCPAppsRules::RowState::connected;
    case Kind::failed:
        return MCPAppsRules::RowState::failed;
    case Kind::disconnecting:
        return MCPAppsRules::RowState::disconnecting;
    case Kind::disconnected:
        break;
    }
    return MCPAppsRules::RowState::disconnected;
}

} // namespace

MCPAppsFacade::MCPAppsFacade(MCPConnectionManager *manager, WorkflowCount workflowCount, QObject *parent)
    : QObject(parent)
    , m_workflowCount(std::move(workflowCount))
    , m_listCheck(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    setManager(manager);
    refresh();
}

void MCPAppsFacade::setManager(MCPConnectionManager *manager)
{
    if (manager == m_manager)
        return;
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    disappeared();
    m_watches.clear();
    m_manager = manager;
    if (manager) {
        // The catalogue and the broker's offers announce themselves with every other change, so
        // the server list is checked once per turn of the event loop; the rest is published.
        connect(manager, &MCPConnectionManager::publishedStateChanged, m_listCheck, &ChangeCoalescer::schedule);
        const auto follow = [this] { refresh(); };
        const auto followRows = [this] { refreshRows(); };
        m_watches.push_back(manager->states.addNotifier(followRows));
        m_watches.push_back(manager->customServers.addNotifier(follow));
        m_watches.push_back(manager->authorizedServerIDs.addNotifier(followRows));
        m_watches.push_back(manager->verifiedConnectorReads.addNotifier(followRows));
    }
    refresh();
}

MCPAppsFacade::~MCPAppsFacade()
{
    m_tasks->close();
}

bool MCPAppsFacade::managerAttached() const
{
    return m_manager != nullptr;
}

void MCPAppsFacade::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    refresh();
}

void MCPAppsFacade::refresh()
{
    QList<MCPServerDescriptor> servers = m_manager ? m_manager->servers() : QList<MCPServerDescriptor>();
    if (m_listedServers != servers || m_listedSearch != m_search) {
        MCPAppsRules::SectionLists lists
            = MCPAppsRules::sectionLists(ConnectorCatalogEntry::inventory(servers), m_search);
        m_listedServers = std::move(servers);
        m_listedSearch = m_search;
        // Rows of servers no longer listed go; the others are compared below.
        QSet<QString> visible;
        for (const MCPServerDescriptor &server : std::as_const(lists.visible))
            visible.insert(server.id);
        for (auto row = m_rows.begin(); row != m_rows.end();)
            row = visible.contains(row.key()) ? std::next(row) : m_rows.erase(row);
        for (auto input = m_inputs.begin(); input != m_inputs.end();)
            input = visible.contains(input.key()) ? std::next(input) : m_inputs.erase(input);
        const bool listsDiffer = lists != m_lists;
        m_lists = std::move(lists);
        if (listsDiffer) {
            refreshRows();
            Q_EMIT listsChanged();
            return;
        }
    }
    refreshRows();
}

MCPAppsRules::RowInput MCPAppsFacade::rowInput(const MCPServerDescriptor &server) const
{
    MCPAppsRules::RowInput input;
    input.server = server;
    if (!m_manager)
        return input;
    input.state = rowStateOf(*m_manager, server.id);
    const MCPConnectionManager::ConnectionState state = m_manager->state(server.id);
    // The tools of use to an answer, as the apps screen counts them, rather than all discovered.
    if (state.isConnected()) {
        const AppsPresentation::ToolUse use
            = AppsPresentation::toolUse(m_manager->toolCache().value(server.id), server.id);
        input.toolCount = int(use.reads + use.writes);
    }
    input.failureText = state.failureText();
    input.authorized = m_manager->authorizedServerIDs->contains(server.id);
    const auto receipt = m_manager->verifiedConnectorReads->constFind(server.id);
    if (receipt != m_manager->verifiedConnectorReads->cend())
        input.verifiedToolName = receipt->toolName;
    input.workflowCount = m_workflowCount ? m_workflowCount(u"mcp:"_s + server.id) : 0;
    if (server.id == u"miro"_s)
        input.setupReason = m_manager->miroSetupReason(server);
    if (server.isCustom && server.fixedPublicClientID)
        input.callbackURL = MCPClientConstruction::callbackURLString(server);
    return input;
}

void MCPAppsFacade::refreshRows()
{
    QStringList changed;
    for (const MCPServerDescriptor &server : std::as_const(m_lists.visible)) {
        MCPAppsRules::RowInput input = rowInput(server);
        const auto known = m_inputs.constFind(server.id);
        if (known != m_inputs.cend() && *known == input && m_rows.contains(server.id))
            continue;
        MCPAppsRules::RowView view = MCPAppsRules::rowView(input);
        m_inputs.insert(server.id, std::move(input));
        const auto previous = m_rows.constFind(server.id);
        if (previous != m_rows.cend() && *previous == view)
            continue;
        m_rows.insert(server.id, std::move(view));
        changed.append(server.id);
    }
    for (const QString &id : std::as_const(changed))
        Q_EMIT rowChanged(id);
}

void MCPAppsFacade::recheckRows()
{
    refreshRows();
}

std::optional<MCPServerDescriptor> MCPAppsFacade::listed(const QString &serverID) const
{
    for (const MCPServerDescriptor &server : m_lists.visible)
        if (server.id == serverID)
            return server;
    return std::nullopt;
}

std::unique_ptr<MiroBoardChoice> MCPAppsFacade::chooseBoard(const QString &serverID)
{
    const std::optional<MCPServerDescriptor> server = listed(serverID);
    if (!m_manager || !server || !m_rows.value(serverID).showsBoard)
        return nullptr;
    MCPConnectionLease lease;
    try {
        lease = m_manager->captureConnectionLease(*server, m_manager->hasToolCallOverride());
    } catch (const Error &) {
        return nullptr;
    }
    const QString callID = m_callID ? m_callID() : QString();
    m_manager->beginOpportunityCall(callID);
    return std::make_unique<MiroBoardChoice>(m_manager, *server, callID, lease);
}

void MCPAppsFacade::press(const QString &serverID)
{
    const std::optional<MCPServerDescriptor> server = listed(serverID);
    if (!m_manager || !server)
        return;
    const MCPAppsRules::RowAction action = m_rows.value(serverID).action;
    if (action == MCPAppsRules::RowAction::none)
        return;
    // The lease is taken now: a press made for an account or connection that has since changed
    // is one the manager ignores.
    MCPLifecycleActionLease lease;
    try {
        lease = m_manager->captureLifecycleActionLease(*server);
    } catch (const Error &) {
        return;
    }
    if (action == MCPAppsRules::RowAction::disconnect) {
        m_manager->disconnectServer(*server, lease);
        return;
    }
    QPointer<MCPConnectionManager> manager = m_manager;
    m_tasks->spawn([manager, server = *server, lease](TaskContext context) -> QCoro::Task<void> {
        if (manager)
            co_await manager->connectServer(context, server, lease);
    });
}

void MCPAppsFacade::removeCustomServer(const QString &serverID)
{
    const std::optional<MCPServerDescriptor> server = listed(serverID);
    if (m_manager && server && server->isCustom)
        m_manager->removeCustomServer(serverID);
}

void MCPAppsFacade::appeared()
{
    if (!m_manager)
        return;
    disappeared();
    QPointer<MCPConnectionManager> manager = m_manager;
    m_brokerRefresh = m_tasks->spawn([manager](TaskContext context) -> QCoro::Task<void> {
        if (manager)
            co_await manager->refreshBrokerAvailability(context, false);
    });
}

void MCPAppsFacade::disappeared()
{
    if (m_brokerRefresh)
        m_brokerRefresh->cancel();
    m_brokerRefresh.reset();
}

MCPAppsFacade::AddOutcome MCPAppsFacade::addCustomServer(
    const QString &name, const QString &urlString, const QString &clientID)
{
    AddOutcome outcome;
    const auto validated = CustomServerValidation::validate(name, urlString);
    if (const auto *rejection = std::get_if<CustomServerRejection>(&validated)) {
        outcome.rejection = *rejection;
        return outcome;
    }
    if (!m_manager)
        return outcome;
    const QString trimmedID = clientID.trimmed();
    const std::optional<MCPServerDescriptor> added = m_manager->addCustomServer(
        name, urlString, trimmedID.isEmpty() ? std::nullopt : std::optional<QString>(trimmedID));
    if (!added)
        return outcome;
    outcome.addedName = added->name;
    if (added->fixedPublicClientID)
        outcome.callbackURL = MCPClientConstruction::callbackURLString(*added);
    return outcome;
}

MCPAppsRules::AddSheetView MCPAddServerForm::view() const
{
    return MCPAppsRules::addSheetView({ name, urlString, m_rejection, m_addedName, m_addedCallback });
}

MCPAddServerForm::Outcome MCPAddServerForm::submit(MCPAppsFacade &facade)
{
    if (!m_addedCallback.isEmpty())
        return Outcome::closes;
    const MCPAppsFacade::AddOutcome outcome = facade.addCustomServer(name, urlString, clientID);
    if (outcome.rejection) {
        m_rejection = outcome.rejection;
        return Outcome::stays;
    }
    if (!outcome.addedName)
        return Outcome::stays;
    m_rejection.reset();
    if (outcome.callbackURL.isEmpty())
        return Outcome::closes;
    m_addedName = *outcome.addedName;
    m_addedCallback = outcome.callbackURL;
    return Outcome::stays;
}

} // namespace velmora

#include "moc_MCPAppsFacade.cpp"

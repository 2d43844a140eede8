/*
 * Connects the store to the Connected Apps page. Changes in watched store properties and the
 * page's own edits lead to refresh, which gathers inputs, runs them through ConnectedAppsRules and
 * publishes the resulting rows. The suite buttons' handlers read the last published row and call
 * the store only if that row offers the action. Service selections are kept here as working copies
 * of the saved settings and written back on each toggle. Starting the memory server is
 * asynchronous, and a revision counter keeps an overtaken start from touching the row.
 */
#include "Presentation/ConnectedAppsSettingsFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "BuildSettings.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MemoryServerController.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/MCPAppsFacade.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

namespace Rules = ConnectedAppsRules;

constexpr double memoryServerStartSeconds = 3;

// Translates the manager's states one to one. The last return serves disconnected and any kind the
// switch doesn't list.
Rules::WorkAppState workAppStateOf(MCPConnectionManager::ConnectionState state)
{
    switch (state.kind()) {
    case MCPConnectionManager::ConnectionState::Kind::connecting:
        return Rules::WorkAppState::connecting;
    case MCPConnectionManager::ConnectionState::Kind::connected:
        return Rules::WorkAppState::connected;
    case MCPConnectionManager::ConnectionState::Kind::failed:
        return Rules::WorkAppState::failed;
    case MCPConnectionManager::ConnectionState::Kind::disconnecting:
        return Rules::WorkAppState::disconnecting;
    case MCPConnectionManager::ConnectionState::Kind::disconnected:
        break;
    }
    return Rules::WorkAppState::disconnected;
}

// A suite's button acts only as its row shows it: the row's action puts it on screen, enabled. A
// press queued before the row moved on (the sign-in ended, the grant went) does nothing.
bool shows(Rules::SuiteAction current, Rules::SuiteAction action, const Rules::Control &control)
{
    return current == action && control.enabled;
}

// Counts workflows, not apps: a workflow with two apps whose ids start with "google:" adds 1 for
// that prefix, not 2.
int workflowsReading(const QHash<QString, QList<WorkflowApp>> &sources, const QString &prefix)
{
    int count = 0;
    for (const QList<WorkflowApp> &apps : sources)
        count += std::any_of(
                     apps.cbegin(), apps.cend(), [&](const WorkflowApp &app) { return app.id.startsWith(prefix); })
            ? 1
            : 0;
    return count;
}

} // namespace

ConnectedAppsSettingsFacade::ConnectedAppsSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    // Changes to the properties below re-run refresh through the coalescer. The reseed at the end
    // calls refresh directly, so the rows are filled before the constructor returns.
    const appstate::GoogleWorkspace &google = store.googleWorkspace();
    m_changes->watch(google.connected());
    m_changes->watch(google.connecting());
    m_changes->watch(google.connectionError());
    m_changes->watch(google.grantExpired());
    m_changes->watch(store.contextState().microsoftConnected);
    m_changes->watch(store.contextState().microsoftConnecting);
    m_changes->watch(store.contextState().microsoftConnectionError);
    // refresh doesn't read this property itself. Watching it makes refresh run again and ask the
    // grant for its adminConsentURL.
    m_changes->watch(store.contextState().microsoftConsentRequired);
    m_changes->watch(store.callContext().microsoftAccountKind());
    // Also just a trigger: refresh gets the granted titles from the same object through a method
    // call, not from this property.
    m_changes->watch(store.microsoftGrant().settingsWrites());
    m_changes->watch(store.microsoftGrant().grantExpired());
    m_changes->watch(store.assistant().promptWorkflowSources);
    QBindable<bool> running = store.memoryServer().bindableRunning();
    QBindable<bool> starting = store.memoryServer().bindableStarting();
    m_changes->watch(running);
    m_changes->watch(starting);
    reseed();
}

ConnectedAppsSettingsFacade::~ConnectedAppsSettingsFacade()
{
    // The memory server start captures this, so the scope is closed here, while the members that
    // coroutine uses still exist.
    m_tasks->close();
}

// Creates a section parented to this facade and remembers it, so refresh can hand it the current
// manager later. The callbacks capture the store by reference, so the store must outlive the
// section.
MCPAppsFacade *ConnectedAppsSettingsFacade::makeMCPApps()
{
    AppState &store = m_store;
    auto *apps = new MCPAppsFacade(
        store.assistant().mcp.data(),
        [&store](const QString &appID) -> qint64 {
            // Counts workflows that use this exact app id, each at most once, unlike
            // workflowsReading, which matches a prefix.
            qint64 count = 0;
            for (const QList<WorkflowApp> &apps : store.assistant().promptWorkflowSources.value())
                count
                    += std::any_of(apps.cbegin(), apps.cend(), [&](const WorkflowApp &app) { return app.id == appID; })
                    ? 1
                    : 0;
            return count;
        },
        this);
    apps->setCurrentCallID([&store] { return store.contextState().currentSessionID.toString(QUuid::WithoutBraces); });
    // A QPointer turns null when its object is destroyed, so this clears out sections that are
    // gone before the new one is added.
    m_mcpApps.removeAll(nullptr);
    m_mcpApps.append(apps);
    return apps;
}

QString ConnectedAppsSettingsFacade::currentPublicMCPURL()
{
    return Config::publicMCPURL(Config::backendBaseURL());
}

bool ConnectedAppsSettingsFacade::publicMCPServed()
{
    return Rules::ownMCPServed(Config::backendBaseURL());
}

bool ConnectedAppsSettingsFacade::memoryServerSectionAvailable()
{
    return BuildSettings::developerBuild;
}

std::optional<QString> ConnectedAppsSettingsFacade::memoryServerClientConfig() const
{
    return m_store.memoryServer().clientConfig();
}

// Replaces both working selections with the saved ones. It is needed whenever the settings were
// changed by something other than the two setters below, which would otherwise write their older
// copy back on the next toggle.
void ConnectedAppsSettingsFacade::reseed()
{
    m_googleSelection = Config::googleEnabledServices(m_store.userDefaults());
    m_microsoftSelection = MicrosoftGrantStore::enabledServices(m_store.userDefaults());
    refresh();
}

// Clears the error and the copied mark only; a start under way carries on and may still report its
// own failure.
void ConnectedAppsSettingsFacade::resetMemoryServerSection()
{
    m_memoryServerError.clear();
    m_memoryServerConfigCopied = false;
    refresh();
}

void ConnectedAppsSettingsFacade::setGoogleServiceEnabled(const QString &rawValue, bool enabled)
{
    // An unknown raw value ends here, with neither the selection nor the settings touched.
    const std::optional<GoogleService> service = GoogleService::fromRawValue(rawValue);
    if (!service)
        return;
    if (enabled)
        m_googleSelection.insert(*service);
    else
        m_googleSelection.remove(*service);
    // Saves the whole set, not the single change, then refreshes directly because the selection is
    // a plain member that no watch covers.
    Config::setGoogleEnabledServices(m_googleSelection, m_store.userDefaults());
    refresh();
}

void ConnectedAppsSettingsFacade::setMicrosoftServiceEnabled(const QString &rawValue, bool enabled)
{
    const std::optional<MicrosoftService> service = MicrosoftService::fromRawValue(rawValue);
    if (!service)
        return;
    if (enabled)
        m_microsoftSelection.insert(*service);
    else
        m_microsoftSelection.remove(*service);
    // As with Google, the full set is saved and the row rebuilt at once, since connect depends on
    // the selection.
    MicrosoftGrantStore::setEnabledServices(m_microsoftSelection, m_store.userDefaults());
    refresh();
}

void ConnectedAppsSettingsFacade::connectGoogle()
{
    // Works from the published row, so a press is judged by what the page was given and not by
    // store changes that refresh hasn't picked up yet.
    const Rules::GoogleRow row = m_googleRow.value();
    // The connect button, or the reconnect line's button on a connected grant.
    if (!shows(row.action, Rules::SuiteAction::connect, row.connect)
        && !(row.statusLine == Rules::GoogleStatusLine::reconnect && row.reconnect.enabled))
        return;
    m_store.googleWorkspace().startConnection();
}
void ConnectedAppsSettingsFacade::cancelGoogle()
{
    // The row's action is connecting even on a connected grant, so this also cancels a sign-in
    // begun from the reconnect line.
    const Rules::GoogleRow row = m_googleRow.value();
    if (!shows(row.action, Rules::SuiteAction::connecting, row.cancel))
        return;
    m_store.googleWorkspace().invalidateConnectionAttempt();
}

void ConnectedAppsSettingsFacade::connectMicrosoft()
{
    // Connect is enabled only while the row's blocker is empty, so this one check covers both the
    // missing client and the empty selection.
    const Rules::MicrosoftRow row = m_microsoftRow.value();
    if (!shows(row.action, Rules::SuiteAction::connect, row.connect))
        return;
    m_store.microsoftGrant().startConnection();
}
void ConnectedAppsSettingsFacade::cancelMicrosoft()
{
    const Rules::MicrosoftRow row = m_microsoftRow.value();
    if (!shows(row.action, Rules::SuiteAction::connecting, row.cancel))
        return;
    m_store.microsoftGrant().cancelConnection();
}
void ConnectedAppsSettingsFacade::disconnectMicrosoft()
{
    const Rules::MicrosoftRow row = m_microsoftRow.value();
    if (!shows(row.action, Rules::SuiteAction::disconnect, row.disconnect))
        return;
    m_store.microsoftGrant().disconnect();
}

void ConnectedAppsSettingsFacade::disconnectGoogle()
{
    // Acts only on a connected grant with no sign-in running, because connecting takes over the
    // row's action.
    const Rules::GoogleRow row = m_googleRow.value();
    if (!shows(row.action, Rules::SuiteAction::disconnect, row.disconnect))
        return;
    m_store.googleWorkspace().clearGrant(/*revoking=*/true, /*preservingCurrentWorkspace=*/false);
}

// Accepts only ids starting with "account:"; any other owner, or no provider at all, yields
// nullopt. refresh and the start below both use this method, so the switch and the actual start
// follow the same rule.
std::optional<QString> ConnectedAppsSettingsFacade::memoryServerOwner() const
{
    const MemoryServerController::OwnerProvider &provider = m_store.memoryServer().currentOwnerProvider();
    std::optional<QString> owner = provider ? provider() : std::nullopt;
    if (owner && !owner->startsWith(u"account:"_s))
        owner.reset();
    return owner;
}

// Handles one flip of the switch. Whatever the earlier flip left behind, its error, its pending
// start and its starting flag, is dropped before the new request is looked at.
void ConnectedAppsSettingsFacade::setMemoryServerEnabled(bool enabled)
{
    // Raised before the earlier start is cancelled, so that start finds a different number when it
    // resumes. Turning on as revision 1 and off as revision 2 makes the first coroutine see 1
    // against 2 and return without changing the row.
    const quint64 revision = ++m_memoryServerRequestRevision;
    m_memoryServerError.clear();
    // std::exchange empties the member before the call, so the same cancel function can't be run a
    // second time if cancelling leads back here.
    if (m_cancelMemoryServerEnable)
        std::exchange(m_cancelMemoryServerEnable, nullptr)();
    m_memoryServerEnabling = false;
    MemoryServerController &controller = m_store.memoryServer();
    if (!enabled) {
        controller.disable();
        m_memoryServerConfigCopied = false;
        refresh();
        return;
    }
    // Checks the last published row, whose toggle is disabled without an account owner. The
    // refresh still matters, as the error was cleared above and the page should show that.
    if (!m_memoryServerRow.value().toggle.enabled) {
        refresh();
        return;
    }
    const TaskHandle<void> enabling = m_tasks->spawn([this, revision](TaskContext context) -> QCoro::Task<void> {
        QString failure;
        bool superseded = false;
        try {
            // The owner is read when the coroutine reaches this line, not when the switch was
            // flipped.
            co_await m_store.memoryServer().enable(context, memoryServerOwner(), memoryServerStartSeconds);
        } catch (const CancellationError &) {
            superseded = true;
        } catch (const Error &error) {
            failure = error.userMessage();
        }
        // A newer flip owns the row; a stop from elsewhere ends this start without a message.
        if (revision != m_memoryServerRequestRevision)
            co_return;
        m_memoryServerEnabling = false;
        // On success failure is still empty, so this leaves no error. After a cancellation the
        // error stays as the flip cleared it.
        if (!superseded)
            m_memoryServerError = failure;
        refresh();
    });
    // Holds its own copy of the task handle, so the next flip can cancel this start after the
    // function has returned.
    m_cancelMemoryServerEnable = [enabling] { enabling.cancel(); };
    m_memoryServerEnabling = true;
    refresh();
}

void ConnectedAppsSettingsFacade::noteMemoryServerConfigCopied()
{
    // Without a client config there was nothing to copy, so no confirmation is shown.
    if (!m_store.memoryServer().clientConfig())
        return;
    m_memoryServerConfigCopied = true;
    refresh();
}

// Rebuilds all published rows from current state. Inputs are gathered first and the properties set
// at the end; besides publishing, it may clear the copied mark and prunes destroyed sections.
void ConnectedAppsSettingsFacade::refresh()
{
    const appstate::GoogleWorkspace &google = m_store.googleWorkspace();
    Rules::GoogleRowInput googleInput;
    googleInput.connected = google.connected().value();
    googleInput.connecting = google.connecting().value();
    googleInput.grantExpired = google.grantExpired().value();
    // No error in the store becomes an empty string, which the rules read as nothing to show.
    googleInput.connectionError = google.connectionError().value().value_or(QString());
    googleInput.hasClientID = !google.clientID().isEmpty();
    googleInput.hasClientSecret = !google.clientSecret().isEmpty();
    // With these fixed to true, whether Google can connect comes down to the client ID, the secret
    // and the selection.
    googleInput.canConnect = true;
    googleInput.canCancel = true;
    googleInput.canDisconnect = true;
    googleInput.developerBuild = BuildSettings::developerBuild;
    googleInput.selection = m_googleSelection;
    googleInput.granted = google.grantedServices();
    googleInput.needsReconnect = google.grantNeedsReconnect();
    googleInput.workflowCount = workflowsReading(m_store.assistant().promptWorkflowSources.value(), u"google:"_s);
    const QList<GoogleService> grounding = google.groundingServices();
    // Calendar alone doesn't count as reading documents: calendar only gives false, calendar with
    // docs gives true.
    googleInput.readsLinkedDocuments = std::any_of(
        grounding.cbegin(), grounding.cend(), [](GoogleService service) { return service != GoogleService::calendar; });

    Rules::MicrosoftRowInput microsoftInput;
    microsoftInput.connected = m_store.contextState().microsoftConnected.value();
    microsoftInput.connecting = m_store.contextState().microsoftConnecting.value();
    microsoftInput.grantExpired = m_store.microsoftGrant().grantExpired().value();
    microsoftInput.connectionError = m_store.contextState().microsoftConnectionError.value().value_or(QString());
    microsoftInput.accountKind = m_store.callContext().microsoftAccountKind().value();
    appstate::MicrosoftGrant &microsoft = m_store.microsoftGrant();
    microsoftInput.hasClient = microsoft.hasClient();
    microsoftInput.canConnect = true;
    microsoftInput.canCancel = true;
    microsoftInput.canDisconnect = true;
    microsoftInput.selection = m_microsoftSelection;
    microsoftInput.grantedNames = microsoft.grantedServiceTitles();
    // Fully encoded so that the link stays a valid URL once it is a plain string.
    if (const std::optional<QUrl> approval = microsoft.adminConsentURL())
        microsoftInput.adminConsentURL = approval->toString(QUrl::FullyEncoded);

    QList<Rules::WorkApp> apps;
    // The manager may be null. The list is then empty, and the separate attached flag below lets
    // the page tell that apart from a manager with no servers.
    const MCPConnectionManager *manager = m_store.assistant().mcp.data();
    if (manager) {
        for (const MCPServerDescriptor &server : manager->servers())
            apps.append(
                { server.id, server.name, server.symbol, workAppStateOf(manager->state(server.id)), server.isCustom });
    }

    const MemoryServerController &controller = m_store.memoryServer();
    Rules::MemoryServerInput memoryInput;
    memoryInput.running = controller.isRunning();
    // Joins the controller's state with this facade's own flag, so the switch stays on from the
    // flip until the start has finished, even when the controller doesn't report starting.
    memoryInput.starting = controller.isStarting() || m_memoryServerEnabling;
    memoryInput.port = controller.currentPort();
    memoryInput.hasOwner = memoryServerOwner().has_value();
    memoryInput.canStart = true;
    memoryInput.enableError = m_memoryServerError;
    memoryInput.hasClientConfig = controller.clientConfig().has_value();
    // The copy's confirmation lasts while the server that was copied keeps running.
    if (!memoryInput.hasClientConfig)
        m_memoryServerConfigCopied = false;
    memoryInput.copied = m_memoryServerConfigCopied;

    PropertyBatch batch;
    batch.set(m_publicMCPURL, currentPublicMCPURL());
    batch.set(m_googleRow, Rules::googleRow(googleInput));
    batch.set(m_microsoftRow, Rules::microsoftRow(microsoftInput));
    batch.set(m_workApps, apps);
    batch.set(m_workAppsManagerAttached, manager != nullptr);
    m_mcpApps.removeAll(nullptr);
    // Sections keep the manager they were given, so a replaced or removed one has to be passed on
    // here.
    for (const QPointer<MCPAppsFacade> &section : std::as_const(m_mcpApps))
        section->setManager(m_store.assistant().mcp.data());
    batch.set(m_memoryServerRow, Rules::memoryServerRow(memoryInput));
}

} // namespace velmora

#include "moc_ConnectedAppsSettingsFacade.cpp"

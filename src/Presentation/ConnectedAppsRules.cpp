/*
 * Turns plain input structs into the texts, symbols and control states of the Connected Apps page.
 * Each row function fills a fresh result from its argument, so nothing carries over between calls.
 * The two suite rows work out whether the service selection counts, then derive title, action,
 * controls and service cells, with small helpers supplying shared wording.
 * ConnectedAppsSettingsFacade gathers the inputs, publishes the results, and later checks button
 * presses against those same rows.
 */
#include "Presentation/ConnectedAppsRules.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velmora::ConnectedAppsRules {

namespace {

// Indexed by the numeric value of GoogleService, so the order here must follow that type's values,
// and the lookup in googleServiceName relies on the value lying between 0 and 5.
constexpr std::array<const char16_t *, 6> googleServiceNames { u"Calendar", u"Docs", u"Sheets", u"Drive", u"Slides",
    u"Forms" };

// Intersects the set with GoogleService::requestable(). A selection holding only services outside
// that list therefore counts as empty, and googleRow blocks connect and raises the selection
// warning.
QSet<GoogleService> requestableAmong(const QSet<GoogleService> &services)
{
    QSet<GoogleService> requestable;
    for (const GoogleService service : GoogleService::requestable())
        if (services.contains(service))
            requestable.insert(service);
    return requestable;
}

// Called once googleRow finds the client not ready. With both ID and secret present, canConnect is
// the one condition left to fail, hence a text about the build. A developer build is asked for the
// ID first, and for the secret only once the ID is there.
QString googleUnavailableText(const GoogleRowInput &input)
{
    if (input.hasClientID && input.hasClientSecret)
        return u"Google Workspace sign-in isn't part of this build yet."_s;
    // A developer configures the build's client with CMake cache variables.
    if (input.developerBuild && input.hasClientID)
        return u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client to the build "
               u"(cmake -DBRINDOVE_GOOGLE_CLIENT_SECRET=…), then rebuild."_s;
    if (input.developerBuild)
        return u"Add GOOGLE_CLIENT_ID for a Google Desktop OAuth client to the build "
               u"(cmake -DBRINDOVE_GOOGLE_CLIENT_ID=…), then rebuild."_s;
    // Nothing to install would change that: this build reads, writes and signs in to no Google service.
    return u"This build shipped without the Google connector credential, so it doesn't connect to Google "
           u"Workspace."_s;
}

// Drops the reason when the control is available, so help is filled just for a disabled control.
// The connect control in googleRow is built by hand because it has a tooltip when enabled too.
Control controlBehind(bool available, const QString &missingReason)
{
    return { available, available ? QString() : missingReason };
}

} // namespace

QString googleServiceName(GoogleService service)
{
    return QString::fromUtf16(googleServiceNames[size_t(service.value)]);
}

QString grantedServiceSummary(const QStringList &names)
{
    return names.isEmpty() ? u"No service access granted"_s : names.join(u", "_s);
}

// Counts below 1, negatives included, take the first text, which is the only one that names the
// source.
QString promptWorkflowReadiness(int count, const QString &source)
{
    if (count < 1)
        return u"no prompt workflow uses "_s + source + u" yet"_s;
    if (count == 1)
        return u"1 prompt workflow ready"_s;
    return QString::number(count) + u" prompt workflows ready"_s;
}

GoogleRow googleRow(const GoogleRowInput &input)
{
    GoogleRow row;
    // Decides three things below: whether connect is enabled, which help it shows, and whether the
    // unavailable line displaces any error.
    const bool clientReady = input.hasClientID && input.hasClientSecret && input.canConnect;
    const QSet<GoogleService> selected = requestableAmong(input.selection);
    const bool hasSelection = !selected.isEmpty();

    if (input.connected) {
        row.title = u"Google Workspace connected"_s;
        row.symbol = u"checkmark.seal.fill"_s;
        QStringList names;
        for (const GoogleService service : input.granted)
            names.append(googleServiceName(service));
        // Granted Calendar and Docs with 3 workflows gives "Calendar, Docs · 3 prompt workflows
        // ready"; the linked-documents part is appended after that.
        row.summary
            = grantedServiceSummary(names) + u" · "_s + promptWorkflowReadiness(input.workflowCount, u"Google"_s);
        if (input.readsLinkedDocuments)
            row.summary += u" · documents read from links in the call"_s;
    } else if (input.grantExpired) {
        row.title = u"Google Workspace — access expired"_s;
        row.symbol = u"exclamationmark.arrow.circlepath"_s;
        row.expiredCaption = u"Google access expired. While Brindove is in Google's testing mode, connections expire "
                             u"every 7 days — reconnect to continue. Your settings and granted services are kept."_s;
    } else {
        row.title = u"Google Workspace"_s;
        row.symbol = u"square.grid.3x3"_s;
    }

    // Connecting wins over connected, so a new sign-in started on a live grant shows Cancel
    // instead of Disconnect.
    row.action = input.connecting ? SuiteAction::connecting
        : input.connected         ? SuiteAction::disconnect
                                  : SuiteAction::connect;
    row.connect.enabled = clientReady && hasSelection;
    // A missing client is reported ahead of an empty selection, since ticking a service would not
    // make connect available.
    row.connect.help = row.connect.enabled ? u"Choose Calendar, Docs, and Sheets access"_s
        : clientReady                      ? u"Select at least one Workspace service"_s
                                           : u"Google Workspace isn't available in this build"_s;
    row.cancel = controlBehind(input.canCancel, u"Cancelling a Google sign-in isn't available in this build"_s);
    row.disconnect
        = controlBehind(input.canDisconnect, u"Disconnecting Google Workspace isn't available in this build"_s);

    // Walks the requestable list instead of the selection because a QSet has no fixed order and
    // unticked services need a box as well.
    for (const GoogleService service : GoogleService::requestable())
        row.services.append({ service.rawValue(), googleServiceName(service), input.selection.contains(service) });
    row.selectionWarning = !hasSelection;

    // At most one status line shows, in the order unavailable, error, reconnect. A connected grant
    // that needs a new sign-in thus shows no reconnect line while the client isn't ready or an
    // error stands.
    if (!clientReady) {
        row.statusLine = GoogleStatusLine::unavailable;
        row.statusText = googleUnavailableText(input);
    } else if (!input.connectionError.isEmpty() && input.connectionError != row.expiredCaption) {
        // The expired grant's sentence is also its error: the caption already says it.
        row.statusLine = GoogleStatusLine::error;
        row.statusText = input.connectionError;
    } else if (input.connected && input.needsReconnect) {
        row.statusLine = GoogleStatusLine::reconnect;
    }
    // Filled whichever status line was chosen; connectGoogle acts on it only when the line is
    // GoogleStatusLine::reconnect.
    row.reconnect.enabled = !input.connecting && hasSelection;
    if (!row.reconnect.enabled)
        row.reconnect.help = input.connecting ? u"Connecting…"_s : u"Select at least one Workspace service"_s;
    return row;
}

MicrosoftRow microsoftRow(const MicrosoftRowInput &input)
{
    MicrosoftRow row;
    // Only services this account kind can request count. A selection made up entirely of others is
    // not empty, yet still blocks connect.
    bool hasServiceSelection = false;
    for (const MicrosoftService service : microsoftRequestableServices(input.accountKind))
        hasServiceSelection = hasServiceSelection || input.selection.contains(service);
    // The unavailable build comes first because choosing services would not lift it. An empty
    // blocker is what enables connect further down, and a filled one doubles as its tooltip.
    if (!input.hasClient || !input.canConnect)
        row.blocker = u"Microsoft 365 isn't available in this build"_s;
    else if (!hasServiceSelection)
        row.blocker = u"Select at least one Microsoft 365 service"_s;

    if (input.connected) {
        row.title = u"Microsoft 365 connected"_s;
        row.symbol = u"checkmark.seal.fill"_s;
        row.summary = grantedServiceSummary(input.grantedNames);
    } else if (input.grantExpired) {
        row.title = u"Microsoft 365 — access expired"_s;
        row.symbol = u"exclamationmark.arrow.circlepath"_s;
    } else {
        row.title = u"Microsoft 365"_s;
        row.symbol = u"square.grid.2x2"_s;
    }
    row.error = input.connectionError;
    row.action = input.connecting ? SuiteAction::connecting
        : input.connected         ? SuiteAction::disconnect
                                  : SuiteAction::connect;
    row.connect = { row.blocker.isEmpty(), row.blocker };
    row.cancel = controlBehind(input.canCancel, u"Cancelling a Microsoft sign-in isn't available in this build"_s);
    row.disconnect = controlBehind(input.canDisconnect, u"Disconnecting Microsoft 365 isn't available in this build"_s);
    row.accountNote = microsoftAccountNote(input.accountKind).value_or(QString());

    // Goes through the full requestable list, not the account kind's shorter one used above, so a
    // service the account can't use stays visible with a badge saying why.
    for (const MicrosoftService service : MicrosoftService::requestable()) {
        MicrosoftServiceCell cell;
        cell.rawValue = service.rawValue();
        cell.label = service.displayName();
        cell.on = input.selection.contains(service);
        cell.accessibleName = cell.label;
        switch (microsoftServiceAvailability(service, input.accountKind)) {
        case MicrosoftServiceAvailability::available:
            break;
        case MicrosoftServiceAvailability::needsWorkOrSchoolAccount:
            cell.interactive = false;
            // Overrides the tick for display only. The selection itself is left alone, so the tick
            // shows again if the account kind later makes the service available.
            cell.on = false;
            cell.badge = u"Work account"_s;
            cell.accessibleName = cell.label + u", needs a work or school account"_s;
            break;
        case MicrosoftServiceAvailability::needsAdminApproval:
            cell.interactive = false;
            cell.on = false;
            cell.badge = u"Admin approval"_s;
            cell.accessibleName = cell.label + u", needs approval from your administrator"_s;
            break;
        }
        row.services.append(cell);
    }
    // A personal account gets no approval link even if the input has one; an unknown account kind
    // still does.
    if (input.hasClient && input.accountKind != MicrosoftAccountKind::personal && input.adminConsentURL)
        row.adminConsentURL = *input.adminConsentURL;
    return row;
}

QString workAppStateText(WorkAppState state)
{
    switch (state) {
    case WorkAppState::connecting:
        return u"Connecting…"_s;
    case WorkAppState::connected:
        return u"Connected"_s;
    case WorkAppState::failed:
        return u"Connection failed"_s;
    case WorkAppState::disconnecting:
        return u"Disconnecting…"_s;
    case WorkAppState::disconnected:
        break;
    }
    // Reached for disconnected, and for a value outside the enum. Leaving out a default label lets
    // the compiler warn when a new state isn't handled.
    return u"Not connected"_s;
}

QString workAppTitle(const WorkApp &app)
{
    // A name of only spaces falls back to the id, but a real name is returned as it is, untrimmed.
    return app.name.trimmed().isEmpty() ? app.id : app.name;
}

QString workAppsEmptyText(bool managerAttached)
{
    return managerAttached ? u"No work apps are listed yet."_s
                           : u"Work app connectors aren't available in this build."_s;
}

bool ownMCPServed(const QString &backendURL)
{
    // An address of only whitespace counts as none.
    return !backendURL.trimmed().isEmpty();
}

QString ownMCPUnavailableText()
{
    return u"Connecting an AI tool to Brindove needs a Brindove backend, and this build has none, so there is no "
           u"MCP address to give. A build made with a backend address (BRINDOVE_BACKEND_URL) shows it here."_s;
}

QString copyTitle(bool copied)
{
    return copied ? u"Copied"_s : u"Copy"_s;
}

QString copySymbol(bool copied)
{
    return copied ? u"checkmark"_s : u"doc.on.doc"_s;
}

MemoryServerRow memoryServerRow(const MemoryServerInput &input)
{
    MemoryServerRow row;
    if (input.running)
        row.statusText = u"Serving on 127.0.0.1:"_s + (input.port ? QString::number(*input.port) : u"—"_s);
    else if (input.starting)
        row.statusText = u"Starting…"_s;
    else
        row.statusText = u"Off"_s;
    row.symbol = input.running ? u"brain.head.profile"_s : u"brain"_s;
    row.switchOn = input.running || input.starting;
    // Once the server runs or starts, the switch stays enabled whatever the owner or build says,
    // so it can always be turned off. The two reasons below only hold back turning it on, and the
    // missing account is named first.
    if (row.switchOn)
        row.toggle = { true, {} };
    else if (!input.hasOwner)
        row.toggle = { false, u"Sign in to an account before sharing its meeting memory."_s };
    else if (!input.canStart)
        row.toggle = { false, u"The meeting memory server isn't part of this build."_s };
    else
        row.toggle = { true, {} };
    row.error = input.enableError;
    row.showClientConfig = input.hasClientConfig;
    row.copyTitle = input.copied ? u"Copied"_s : u"Copy for Claude Desktop"_s;
    return row;
}

} // namespace velmora::ConnectedAppsRules

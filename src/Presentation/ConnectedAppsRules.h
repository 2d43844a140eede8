#pragma once

#include "Models/Integrations/GoogleService.h"
#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/MicrosoftServiceAvailability.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the Connected Apps page shows, decided from the store's state and the page's selections:
// the suites' rows, the work-app list, the app's own address and the memory server section.
namespace velmora::ConnectedAppsRules {

// The one action a suite's card offers.
enum class SuiteAction {
    connect,
    connecting, // a spinner, "Connecting…" and Cancel
    disconnect,
};

// A control of a row: whether it can be pressed, and why not.
struct Control
{
    bool enabled = false;
    QString help; // the tooltip; the reason when disabled
    bool operator==(const Control &) const = default;
};

// One checkbox of a suite's service strip.
struct ServiceChoice
{
    QString rawValue;
    QString label;
    bool on = false;
    bool operator==(const ServiceChoice &) const = default;
};

// --- Google Workspace -----------------------------------------------------------------------

QString googleServiceName(GoogleService service);

struct GoogleRowInput
{
    bool connected = false;
    bool connecting = false;
    bool grantExpired = false;
    QString connectionError;
    bool hasClientID = false;
    bool hasClientSecret = false;
    // The build carries the browser sign-in and the store's operations behind each control.
    bool canConnect = false;
    bool canCancel = false;
    bool canDisconnect = false;
    bool developerBuild = false;
    QSet<GoogleService> selection;
    // The granted requestable services, in grant order, and whether the grant asks for a new
    // sign-in (an older scope set, or other services switched on since).
    QList<GoogleService> granted;
    bool needsReconnect = false;
    // Prompt workflows that read a Google app, and whether documents are read from call links.
    int workflowCount = 0;
    bool readsLinkedDocuments = false;
};

enum class GoogleStatusLine {
    none,
    error,
    reconnect,
    unavailable,
};

struct GoogleRow
{
    QString title;
    QString symbol;
    QString expiredCaption; // empty: not shown
    QString summary; // empty: not shown
    SuiteAction action = SuiteAction::connect;
    Control connect;
    Control cancel;
    Control disconnect;
    QList<ServiceChoice> services;
    bool selectionWarning = false;
    GoogleStatusLine statusLine = GoogleStatusLine::none;
    QString statusText; // the error or the unavailability text
    Control reconnect;
    bool operator==(const GoogleRow &) const = default;
};

GoogleRow googleRow(const GoogleRowInput &input);

// The granted services' names joined by ", ", or "No service access granted".
QString grantedServiceSummary(const QStringList &names);
// "no prompt workflow uses Google yet", "1 prompt workflow ready", "3 prompt workflows ready".
QString promptWorkflowReadiness(int count, const QString &source);

// --- Microsoft 365 --------------------------------------------------------------------------

struct MicrosoftRowInput
{
    bool connected = false;
    bool connecting = false;
    // Microsoft refused the stored grant's refresh and it was forgotten.
    bool grantExpired = false;
    QString connectionError;
    MicrosoftAccountKind accountKind = MicrosoftAccountKind::unknown;
    bool hasClient = false;
    bool canConnect = false;
    bool canCancel = false;
    bool canDisconnect = false;
    QSet<MicrosoftService> selection;
    QStringList grantedNames;
    std::optional<QString> adminConsentURL;
};

// One cell of the Microsoft service grid: a checkbox for an available service, else a box with
// the name and a badge.
struct MicrosoftServiceCell
{
    QString rawValue;
    QString label;
    bool on = false;
    bool interactive = true;
    QString badge; // "Work account", "Admin approval" or empty
    QString accessibleName;
    bool operator==(const MicrosoftServiceCell &) const = default;
};

struct MicrosoftRow
{
    QString title;
    QString symbol;
    QString summary; // empty: not shown
    QString error; // empty: not shown
    SuiteAction action = SuiteAction::connect;
    Control connect;
    QString blocker; // empty: none
    Control cancel;
    Control disconnect;
    QString accountNote; // empty: not shown
    QList<MicrosoftServiceCell> services;
    QString adminConsentURL; // empty: the approval block is not shown
    bool operator==(const MicrosoftRow &) const = default;
};

MicrosoftRow microsoftRow(const MicrosoftRowInput &input);

// --- Work apps ------------------------------------------------------------------------------

enum class WorkAppState {
    disconnected,
    connecting,
    connected,
    failed,
    disconnecting,
};

struct WorkApp
{
    QString id;
    QString name;
    QString symbol;
    WorkAppState state = WorkAppState::disconnected;
    bool isCustom = false;
    bool operator==(const WorkApp &) const = default;
};

// "Connected", "Connecting…", "Not connected", "Connection failed", "Disconnecting…".
QString workAppStateText(WorkAppState state);
// The name, else the id.
QString workAppTitle(const WorkApp &app);
// What the list shows with no app listed.
QString workAppsEmptyText(bool managerAttached);

// --- The app's own MCP address ----------------------------------------------------------------

// The hosted address comes from the backend: a build without a backend address has none to give.
bool ownMCPServed(const QString &backendURL);
// What the card says in place of an address it cannot give.
QString ownMCPUnavailableText();
// "Copy" with "doc.on.doc", or "Copied" with "checkmark".
QString copyTitle(bool copied);
QString copySymbol(bool copied);

// --- Meeting memory server ------------------------------------------------------------------

struct MemoryServerInput
{
    bool running = false;
    bool starting = false;
    std::optional<quint16> port;
    bool hasOwner = false; // an account is signed in
    bool canStart = false; // the build carries the server
    QString enableError;
    bool hasClientConfig = false;
    bool copied = false;
};

struct MemoryServerRow
{
    QString statusText;
    QString symbol;
    bool switchOn = false;
    Control toggle;
    QString error; // empty: not shown
    bool showClientConfig = false;
    QString copyTitle;
    bool operator==(const MemoryServerRow &) const = default;
};

MemoryServerRow memoryServerRow(const MemoryServerInput &input);

} // namespace velmora::ConnectedAppsRules

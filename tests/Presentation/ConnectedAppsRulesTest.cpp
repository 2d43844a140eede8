/*
 * Feeds plain input structs to the rules behind the settings cards for Google Workspace, Microsoft
 * 365 and the meeting memory server, and compares the rows that come back. No store, event loop or
 * network takes part: a test fills an input, calls the row function and checks titles, symbols,
 * actions, messages and controls. Where combinations matter, a table of cases is walked and the
 * case's name is streamed into the failure text. Other tests change one input step by step, so
 * what was set earlier still holds for the later expectations.
 */
#include "Presentation/ConnectedAppsRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::ConnectedAppsRules;
using namespace Qt::StringLiterals;

namespace {

QSet<GoogleService> allGoogle()
{
    // The list is held in a local because both iterators below must belong to the same container;
    // calling requestable() once for each could pair iterators of two different lists.
    const QList<GoogleService> requestable = GoogleService::requestable();
    return { requestable.cbegin(), requestable.cend() };
}

// The baseline in which nothing stands in the way of connecting: credentials present, all
// operations available, everything selected. Connected, connecting, expired and error keep their
// defaults, so a test that changes one field knows that this field caused the difference.
GoogleRowInput readyGoogle()
{
    GoogleRowInput input;
    input.hasClientID = true;
    input.hasClientSecret = true;
    input.canConnect = true;
    input.canCancel = true;
    input.canDisconnect = true;
    input.selection = allGoogle();
    return input;
}

// Title and symbol follow the grant, while the action follows the sign-in first. A connected grant
// that is being reconnected therefore keeps "connected" and its seal but offers the connecting
// action, and an expired one keeps its expired title and caption while a sign-in runs.
TEST(ConnectedAppsRulesTest, googleCardFollowsTheGrantAndOffersOneAction)
{
    struct Case
    {
        const char *name;
        // These three flags are set independently, as a sign-in can run over a connected or an
        // expired grant.
        bool connected, connecting, expired;
        QString title, symbol;
        SuiteAction action;
        // Whether a caption is expected at all; its wording is not compared here.
        bool expiredCaption;
    };
    const Case cases[] = {
        { "disconnected", false, false, false, u"Google Workspace"_s, u"square.grid.3x3"_s, SuiteAction::connect,
            false },
        { "connected", true, false, false, u"Google Workspace connected"_s, u"checkmark.seal.fill"_s,
            SuiteAction::disconnect, false },
        { "expired", false, false, true, u"Google Workspace — access expired"_s, u"exclamationmark.arrow.circlepath"_s,
            SuiteAction::connect, true },
        { "connecting from expired", false, true, true, u"Google Workspace — access expired"_s,
            u"exclamationmark.arrow.circlepath"_s, SuiteAction::connecting, true },
        { "reconnecting a connected grant", true, true, false, u"Google Workspace connected"_s,
            u"checkmark.seal.fill"_s, SuiteAction::connecting, false },
    };
    for (const Case &c : cases) {
        GoogleRowInput input = readyGoogle();
        input.connected = c.connected;
        input.connecting = c.connecting;
        input.grantExpired = c.expired;
        // The same full grant goes into every case, so an empty summary in the disconnected ones
        // comes from the missing connection and not from an empty grant.
        input.granted = GoogleService::requestable();
        const GoogleRow row = googleRow(input);
        EXPECT_EQ(row.title, c.title) << c.name;
        EXPECT_EQ(row.symbol, c.symbol) << c.name;
        EXPECT_EQ(row.action, c.action) << c.name;
        EXPECT_EQ(!row.expiredCaption.isEmpty(), c.expiredCaption) << c.name;
        // The summary belongs to a live connection: the expired cases have granted services as
        // well, yet they must show none.
        EXPECT_EQ(!row.summary.isEmpty(), c.connected) << c.name;
    }
}

// A selection counts by the services in it that can be requested, not by its size. The set holding
// just drive has one element and still gives the same disabled button and warning as the empty
// set.
TEST(ConnectedAppsRulesTest, googleSelectionDecidesConnectAndReconnect)
{
    struct Case
    {
        const char *name;
        QSet<GoogleService> selection;
        bool enabled;
        QString help;
    };
    const Case cases[] = {
        { "everything", allGoogle(), true, u"Choose Calendar, Docs, and Sheets access"_s },
        { "nothing", {}, false, u"Select at least one Workspace service"_s },
        { "only drive, which has no scope", { GoogleService::drive }, false,
            u"Select at least one Workspace service"_s },
    };
    for (const Case &c : cases) {
        GoogleRowInput input = readyGoogle();
        input.selection = c.selection;
        const GoogleRow row = googleRow(input);
        // Control is compared whole, so a button that is disabled for the wrong reason fails here
        // too.
        EXPECT_EQ(row.connect, (Control { c.enabled, c.help })) << c.name;
        EXPECT_EQ(row.selectionWarning, !c.enabled) << c.name;
        // Reconnect obeys the selection just as Connect does, although no case here is connected.
        EXPECT_EQ(row.reconnect.enabled, c.enabled) << c.name;
    }

    // The row lists the offered services in their own fixed order, whatever was selected. With
    // calendar and drive selected, calendar comes out on, the other four off, and drive gets no
    // entry although it is in the selection.
    GoogleRowInput first = readyGoogle();
    first.selection = { GoogleService::calendar, GoogleService::drive };
    QStringList shown;
    for (const ServiceChoice &choice : googleRow(first).services)
        shown.append(choice.rawValue + (choice.on ? u"+"_s : u"-"_s));
    EXPECT_EQ(shown, (QStringList { u"calendar+"_s, u"docs-"_s, u"sheets-"_s, u"slides-"_s, u"forms-"_s }))
        << "drive is never offered";
}

// The order of precedence is: unavailable, then an error, then a reconnect, then nothing. The
// cases make two conditions hold at once to pin it down: an error beside a missing secret stays
// hidden, and an error beside a needed reconnect is the one shown.
TEST(ConnectedAppsRulesTest, googleStatusLineTakesTheFirstCaseThatHolds)
{
    struct Case
    {
        const char *name;
        bool hasID, hasSecret, canConnect, developer, connected;
        QString error;
        // Counts only together with a connection: the same flag on a disconnected row yields no
        // status line.
        bool needsReconnect;
        GoogleStatusLine line;
        // Stays empty for the reconnect line, which is told apart by its kind and brings no text
        // from the rules.
        QString text;
    };
    // Within the unavailable cases the wording depends on the build. A developer build is told
    // which value to add, and with both missing it is told about the client id first; a build that
    // is not a developer's gets a plain statement instead. With both credentials present but no
    // sign-in operation, the text speaks of the sign-in.
    const Case cases[] = {
        { "ready, nothing to say", true, true, true, false, false, {}, false, GoogleStatusLine::none, {} },
        { "an error", true, true, true, false, false,
            u"Select at least one Google Workspace service before connecting."_s, false, GoogleStatusLine::error,
            u"Select at least one Google Workspace service before connecting."_s },
        { "error wins over reconnect", true, true, true, false, true, u"Google could not be disconnected securely."_s,
            true, GoogleStatusLine::error, u"Google could not be disconnected securely."_s },
        { "the grant asks for a new sign-in", true, true, true, false, true, {}, true, GoogleStatusLine::reconnect,
            {} },
        { "the grant is as selected", true, true, true, false, true, {}, false, GoogleStatusLine::none, {} },
        { "a reconnect without a connection", true, true, true, false, false, {}, true, GoogleStatusLine::none, {} },
        { "developer build without a secret", true, false, true, true, false, u"hidden while not ready"_s, false,
            GoogleStatusLine::unavailable,
            u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client to the build "
            u"(cmake -DBRINDOVE_GOOGLE_CLIENT_SECRET=…), then rebuild."_s },
        { "developer build without either", false, false, true, true, true, {}, false, GoogleStatusLine::unavailable,
            u"Add GOOGLE_CLIENT_ID for a Google Desktop OAuth client to the build "
            u"(cmake -DBRINDOVE_GOOGLE_CLIENT_ID=…), then rebuild."_s },
        { "shipped build without the credential", false, false, true, false, false, {}, false,
            GoogleStatusLine::unavailable,
            u"This build shipped without the Google connector credential, so it doesn't connect to Google "
            u"Workspace."_s },
        { "credentials but no sign-in in this build", true, true, false, true, false, {}, false,
            GoogleStatusLine::unavailable, u"Google Workspace sign-in isn't part of this build yet."_s },
    };
    for (const Case &c : cases) {
        GoogleRowInput input = readyGoogle();
        input.hasClientID = c.hasID;
        input.hasClientSecret = c.hasSecret;
        input.canConnect = c.canConnect;
        input.developerBuild = c.developer;
        input.connected = c.connected;
        input.connectionError = c.error;
        // Granted equals the full selection of the baseline, so the grant itself gives no ground
        // for a reconnect and needsReconnect alone decides.
        input.granted = GoogleService::requestable();
        input.needsReconnect = c.needsReconnect;
        const GoogleRow row = googleRow(input);
        EXPECT_EQ(row.statusLine, c.line) << c.name;
        EXPECT_EQ(row.statusText, c.text) << c.name;
        // Everything is selected in the baseline, so the disabled button must give the build as
        // its reason and not the selection.
        if (c.line == GoogleStatusLine::unavailable)
            EXPECT_EQ(row.connect, (Control { false, u"Google Workspace isn't available in this build"_s })) << c.name;
    }
}

// The summary joins its parts with a middle dot: the granted services, the readiness of prompt
// workflows, and the linked documents if they are read. One input is carried through, so each step
// adds to what the previous one set.
TEST(ConnectedAppsRulesTest, googleSummaryNamesGrantsWorkflowsAndLinkedDocuments)
{
    GoogleRowInput input = readyGoogle();
    input.connected = true;
    input.granted = { GoogleService::calendar };
    EXPECT_EQ(googleRow(input).summary, u"Calendar · no prompt workflow uses Google yet"_s);
    // A count of one takes the singular "workflow"; the count of two further down takes the
    // plural.
    input.workflowCount = 1;
    EXPECT_TRUE(googleRow(input).summary.contains(u"1 prompt workflow ready"_s));
    input.granted = { GoogleService::calendar, GoogleService::docs };
    input.workflowCount = 2;
    input.readsLinkedDocuments = true;
    EXPECT_EQ(googleRow(input).summary,
        u"Calendar, Docs · 2 prompt workflows ready · documents read from links in the call"_s);
    // The workflow count of 2 and the linked documents are still set from above, so the check
    // covers just the opening words and the separator that follows them.
    input.granted = {};
    EXPECT_TRUE(googleRow(input).summary.startsWith(u"No service access granted · "_s));
    // The sentence for zero takes the suite's name as an argument, which lets other connectors
    // share it.
    EXPECT_EQ(promptWorkflowReadiness(0, u"Notion"_s), u"no prompt workflow uses Notion yet"_s);
}

// A missing operation disables its button and puts the reason into the help text, while an
// available one has empty help. Both halves are compared, as a disabled button without a reason
// would leave the user guessing.
TEST(ConnectedAppsRulesTest, controlsWithoutAnOperationAreDisabledWithTheirReason)
{
    GoogleRowInput google = readyGoogle();
    google.canCancel = false;
    google.canDisconnect = false;
    const GoogleRow googleShown = googleRow(google);
    EXPECT_EQ(googleShown.cancel, (Control { false, u"Cancelling a Google sign-in isn't available in this build"_s }));
    EXPECT_EQ(
        googleShown.disconnect, (Control { false, u"Disconnecting Google Workspace isn't available in this build"_s }));
    EXPECT_EQ(googleRow(readyGoogle()).disconnect, (Control { true, {} }));

    // Just the client is set. The sign-in operation keeps its default, so the blocker must name
    // the build even though a client id exists.
    MicrosoftRowInput microsoft;
    microsoft.hasClient = true;
    const MicrosoftRow microsoftShown = microsoftRow(microsoft);
    EXPECT_FALSE(microsoftShown.connect.enabled);
    EXPECT_EQ(microsoftShown.blocker, u"Microsoft 365 isn't available in this build"_s)
        << "a client id alone cannot connect without the sign-in";
    EXPECT_EQ(
        microsoftShown.disconnect, (Control { false, u"Disconnecting Microsoft 365 isn't available in this build"_s }));
}

// The blocker checks the client first, then whether a selected service is usable by this kind of
// account. A personal account with Teams chat and SharePoint has two services selected but none
// that it can use, so it reads as if nothing were selected; adding no client on top would change
// the text to the build's.
TEST(ConnectedAppsRulesTest, microsoftBlockerCountsOnlyWhatTheAccountCanUse)
{
    using Kind = MicrosoftAccountKind;
    struct Case
    {
        const char *name;
        bool hasClient;
        Kind kind;
        QSet<MicrosoftService> selection;
        QString blocker;
    };
    // Transcripts block a work account as well, since they wait for an administrator's approval
    // and not just for the right kind of account.
    const Case cases[] = {
        { "no client", false, Kind::unknown, { MicrosoftService::files },
            u"Microsoft 365 isn't available in this build"_s },
        { "no client, nothing selected", false, Kind::unknown, {}, u"Microsoft 365 isn't available in this build"_s },
        { "nothing selected", true, Kind::unknown, {}, u"Select at least one Microsoft 365 service"_s },
        { "personal with only team services", true, Kind::personal,
            { MicrosoftService::teamsChat, MicrosoftService::sharePoint },
            u"Select at least one Microsoft 365 service"_s },
        { "work account with team services only", true, Kind::workOrSchool, { MicrosoftService::teamsTranscripts },
            u"Select at least one Microsoft 365 service"_s },
        { "personal with files", true, Kind::personal, { MicrosoftService::files }, {} },
        { "unknown with mail", true, Kind::unknown, { MicrosoftService::mail }, {} },
    };
    for (const Case &c : cases) {
        MicrosoftRowInput input;
        input.hasClient = c.hasClient;
        input.canConnect = true;
        input.accountKind = c.kind;
        input.selection = c.selection;
        const MicrosoftRow row = microsoftRow(input);
        EXPECT_EQ(row.blocker, c.blocker) << c.name;
        // The blocker doubles as the help of the Connect button, and the button is enabled exactly
        // when the blocker is empty.
        EXPECT_EQ(row.connect, (Control { c.blocker.isEmpty(), c.blocker })) << c.name;
    }
}

// One input moves through disconnected, connected with an error, and connecting, and then through
// the conditions for the approval link. The order matters because fields are not reset between the
// steps.
TEST(ConnectedAppsRulesTest, microsoftCardGridAndAdminBlock)
{
    MicrosoftRowInput input;
    input.hasClient = true;
    input.canConnect = true;
    input.selection = { MicrosoftService::files, MicrosoftService::oneNote };
    MicrosoftRow row = microsoftRow(input);
    EXPECT_EQ(row.title, u"Microsoft 365"_s);
    EXPECT_EQ(row.symbol, u"square.grid.2x2"_s);
    EXPECT_TRUE(row.summary.isEmpty());
    QStringList cells;
    for (const MicrosoftServiceCell &cell : row.services) {
        EXPECT_TRUE(cell.interactive && cell.badge.isEmpty()) << "every offered service is available";
        cells.append(cell.label + (cell.on ? u"+"_s : u"-"_s));
    }
    // The cells come in the catalogue's order with their display labels, and services that are not
    // selected are still listed as off.
    EXPECT_EQ(cells, (QStringList { u"OneDrive files+"_s, u"OneNote+"_s, u"Outlook Calendar-"_s, u"Outlook Mail-"_s }));
    EXPECT_TRUE(row.accountNote.isEmpty());

    // An error does not take the connection away: title, seal and Disconnect stay, and the message
    // travels in its own field. As no granted services were set, the summary says so instead of
    // being empty.
    input.connected = true;
    input.connectionError = u"Microsoft sign-in was cancelled."_s;
    row = microsoftRow(input);
    EXPECT_EQ(row.title, u"Microsoft 365 connected"_s);
    EXPECT_EQ(row.symbol, u"checkmark.seal.fill"_s);
    EXPECT_EQ(row.summary, u"No service access granted"_s);
    EXPECT_EQ(row.error, u"Microsoft sign-in was cancelled."_s);
    EXPECT_EQ(row.action, SuiteAction::disconnect);
    input.connecting = true;
    EXPECT_EQ(microsoftRow(input).action, SuiteAction::connecting);

    // The link passes through unchanged only for a work or school account in a build with a
    // client. The kind is set back before the client is removed, so that the last check fails for
    // the client alone.
    const QString link = u"https://login.microsoftonline.com/common/adminconsent?client_id=c"_s;
    input.adminConsentURL = link;
    input.accountKind = MicrosoftAccountKind::workOrSchool;
    EXPECT_EQ(microsoftRow(input).adminConsentURL, link);
    input.accountKind = MicrosoftAccountKind::personal;
    EXPECT_TRUE(microsoftRow(input).adminConsentURL.isEmpty()) << "never for a personal account";
    input.accountKind = MicrosoftAccountKind::workOrSchool;
    input.hasClient = false;
    EXPECT_TRUE(microsoftRow(input).adminConsentURL.isEmpty()) << "never without a client";
}

// Asks the availability rule directly, because these services have no cell in the row and could
// not be observed there.
TEST(ConnectedAppsRulesTest, microsoftAvailabilityOfServicesTheCatalogueDoesNotOffer)
{
    using Kind = MicrosoftAccountKind;
    using A = MicrosoftServiceAvailability;
    EXPECT_EQ(microsoftServiceAvailability(MicrosoftService::teamsChat, Kind::personal), A::needsWorkOrSchoolAccount);
    EXPECT_EQ(microsoftServiceAvailability(MicrosoftService::sharePoint, Kind::personal), A::needsWorkOrSchoolAccount);
    EXPECT_EQ(
        microsoftServiceAvailability(MicrosoftService::teamsTranscripts, Kind::workOrSchool), A::needsAdminApproval);
    // An account of unknown kind gets the same answer as a work account: approval is the obstacle
    // that is named.
    EXPECT_EQ(microsoftServiceAvailability(MicrosoftService::teamsTranscripts, Kind::unknown), A::needsAdminApproval);
    EXPECT_EQ(microsoftServiceAvailability(MicrosoftService::mail, Kind::personal), A::available);
    EXPECT_EQ(microsoftAccountNote(Kind::personal), std::nullopt) << "nothing offered needs a work account";
    EXPECT_EQ(microsoftRequestableServices(Kind::personal), MicrosoftService::requestable());
}

// The label and switch follow running and starting, while the toggle's permission follows the
// owner and the build. A running server can be switched off even with nobody signed in, or it
// would be stuck on.
TEST(ConnectedAppsRulesTest, memoryServerRowFollowsTheController)
{
    struct Case
    {
        const char *name;
        bool running, starting;
        // Empty while nothing is served. A running server without a known port shows a dash in its
        // place, as the last case expects.
        std::optional<quint16> port;
        bool hasOwner, canStart;
        QString status, symbol;
        bool on;
        Control toggle;
    };
    // The switch is already on while starting, but the symbol changes only once the server runs.
    const Case cases[] = {
        { "signed out, off", false, false, std::nullopt, false, true, u"Off"_s, u"brain"_s, false,
            { false, u"Sign in to an account before sharing its meeting memory."_s } },
        { "signed in, off", false, false, std::nullopt, true, true, u"Off"_s, u"brain"_s, false, { true, {} } },
        { "no server in this build", false, false, std::nullopt, true, false, u"Off"_s, u"brain"_s, false,
            { false, u"The meeting memory server isn't part of this build."_s } },
        { "starting", false, true, std::nullopt, true, true, u"Starting…"_s, u"brain"_s, true, { true, {} } },
        { "serving", true, false, quint16(51234), true, true, u"Serving on 127.0.0.1:51234"_s, u"brain.head.profile"_s,
            true, { true, {} } },
        { "serving, signed out: can still be turned off", true, false, std::nullopt, false, true,
            u"Serving on 127.0.0.1:—"_s, u"brain.head.profile"_s, true, { true, {} } },
    };
    for (const Case &c : cases) {
        MemoryServerInput input;
        input.running = c.running;
        input.starting = c.starting;
        input.port = c.port;
        input.hasOwner = c.hasOwner;
        input.canStart = c.canStart;
        const MemoryServerRow row = memoryServerRow(input);
        EXPECT_EQ(row.statusText, c.status) << c.name;
        EXPECT_EQ(row.symbol, c.symbol) << c.name;
        EXPECT_EQ(row.switchOn, c.on) << c.name;
        EXPECT_EQ(row.toggle, c.toggle) << c.name;
    }
    // The copy button's title depends on this flag alone here: the server is neither running nor
    // starting in both inputs.
    MemoryServerInput copied;
    copied.copied = true;
    EXPECT_EQ(memoryServerRow(copied).copyTitle, u"Copied"_s);
    EXPECT_EQ(memoryServerRow({}).copyTitle, u"Copy for Claude Desktop"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

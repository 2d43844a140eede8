/*
 * Turns literal rows of connector data into shared lists of descriptors and contracts, and derives
 * from them the servers a build can actually use. Each shared list is a function-local static
 * built on first use; building the full contract list pulls in the built-in servers and the
 * pre-registered contracts. Client ids and secrets stay out of these lists: the functions that
 * take build values copy a contract's descriptor and fill in the copy. The inventory then joins
 * contracts and configured servers by id, so the id strings in the rows are the key the lookups
 * depend on.
 */
#include "MCPCatalog.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora {

namespace catalogRows {

// Text is held as pointers to string literals, which must end in a null character because
// QString::fromUtf16 is called on them without a length. The rows fill the members by position, so
// inserting or reordering a member shifts the values of the existing rows; a new one is best added
// last, with a default.
struct CatalogRow
{
    const char16_t *id;
    const char16_t *name;
    const char16_t *symbol;
    QStringList keywords;
    // The service's own remote MCP endpoint.
    const char16_t *endpoint;
    // Rows that stop after the endpoint keep true; a row changes it by giving a sixth value.
    bool serverEventStream = true;
};

// Copies the literals into strings the descriptor owns. Client values and the loopback port keep
// the descriptor's defaults here and are filled in afterwards by the code that needs them.
MCPServerDescriptor catalogDescriptor(const CatalogRow &row)
{
    MCPServerDescriptor descriptor;
    descriptor.id = QString::fromUtf16(row.id);
    descriptor.name = QString::fromUtf16(row.name);
    // Strict mode turns a malformed literal into an invalid URL instead of quietly correcting it.
    descriptor.endpoint = QUrl(QString::fromUtf16(row.endpoint), QUrl::StrictMode);
    descriptor.symbol = QString::fromUtf16(row.symbol);
    descriptor.keywords = row.keywords;
    descriptor.serverEventStream = row.serverEventStream;
    return descriptor;
}

using Registration = MCPProviderContract::Registration;

// The row order becomes the tail of the catalogue, because providerContracts() appends this list
// as it stands. The ids are repeated as literals in preRegistered(), gmail(), googleAnalytics()
// and slack(); an id changed only here is no longer found there, and the provider then counts as
// unconfigured without any error.
const QList<MCPProviderContract> &preRegisteredContracts()
{
    struct ContractRow
    {
        CatalogRow row;
        Registration registration;
    };
    static const QList<MCPProviderContract> contracts = [] {
        const QList<ContractRow> rows {
            { { u"slack", u"Slack", u"number",
                  { u"messages"_s, u"channels"_s, u"threads"_s, u"team"_s, u"decisions"_s },
                  u"https://mcp.slack.com/mcp" },
                { Registration::Kind::preRegisteredPublic, std::nullopt } },
            { { u"hubspot", u"HubSpot", u"person.crop.square.filled.and.at.rectangle",
                  { u"crm"_s, u"deals"_s, u"pipeline"_s, u"contacts"_s, u"marketing"_s }, u"https://mcp.hubspot.com/" },
                { Registration::Kind::preRegistered, 52700 } },
            { { u"affinity", u"Affinity", u"chart.line.uptrend.xyaxis.circle",
                  { u"crm"_s, u"deals"_s, u"pipeline"_s, u"investors"_s }, u"https://mcp.affinity.co/mcp" },
                { Registration::Kind::preRegistered, 52701 } },
            { { u"zoom", u"Zoom", u"video", { u"meetings"_s, u"calls"_s, u"recordings"_s, u"video"_s },
                  u"https://mcp.zoom.us/mcp/zoom/streamable" },
                { Registration::Kind::preRegistered, 52702 } },
            { { u"gmail", u"Gmail", u"envelope", { u"email"_s, u"mail"_s, u"inbox"_s },
                  u"https://gmailmcp.googleapis.com/mcp/v1" },
                { Registration::Kind::preRegistered, std::nullopt } },
            { { u"google-analytics", u"Google Analytics", u"chart.line.uptrend.xyaxis",
                  { u"ga4"_s, u"analytics"_s, u"web analytics"_s, u"traffic"_s },
                  u"https://analyticsdata.googleapis.com/mcp/v1" },
                { Registration::Kind::preRegistered, std::nullopt } },
        };
        QList<MCPProviderContract> built;
        for (const ContractRow &row : rows) {
            MCPServerDescriptor descriptor = catalogDescriptor(row.row);
            // The port is kept both in the registration and on the descriptor, because the
            // descriptor travels alone once it is copied out of its contract. HubSpot's descriptor
            // carries 52700, for example, while those of Slack and Gmail carry none.
            descriptor.fixedLoopbackPort = row.registration.loopbackPort;
            built.append({ descriptor, row.registration });
        }
        return built;
    }();
    return contracts;
}

// A pre-registered contract's descriptor, none for an id that names none.
std::optional<MCPServerDescriptor> preRegisteredDescriptor(const QString &id)
{
    // Ids are compared exactly, including case. The result is a copy, so a caller can set client
    // values on it without changing the shared contracts.
    for (const MCPProviderContract &contract : preRegisteredContracts()) {
        if (contract.descriptor.id == id)
            return contract.descriptor;
    }
    return std::nullopt;
}

// Neither value is trimmed here: the callers do.
std::optional<MCPServerDescriptor> configuredDescriptor(
    const QString &id, const QString &clientID, const QString &clientSecret)
{
    // Half a pair counts as no pair: an id without its secret leaves the provider out, since a
    // confidential client needs both to authenticate.
    if (clientID.isEmpty() || clientSecret.isEmpty())
        return std::nullopt;
    std::optional<MCPServerDescriptor> descriptor = preRegisteredDescriptor(id);
    if (!descriptor)
        return std::nullopt;
    // Both fields are set together because MCPClientAuthenticationPolicy::authentication() picks
    // the confidential method only when both are present.
    descriptor->fixedClientID = clientID;
    descriptor->fixedClientSecret = clientSecret;
    return descriptor;
}

} // namespace catalogRows

using namespace catalogRows;

// The row order matters: providerContracts() and the connector inventory carry it on unchanged. An
// id must not repeat one used here or among the pre-registered rows, since nothing removes
// duplicates.
const QList<MCPServerDescriptor> &MCPCatalog::builtIn()
{
    // The initialiser runs once, even if several threads make the first call together; later calls
    // return the finished list. Callers get a reference to it, not a copy.
    static const QList<MCPServerDescriptor> servers = [] {
        const QList<CatalogRow> rows {
            { u"notion", u"Notion", u"note.text", { u"wiki"_s, u"docs"_s, u"pages"_s, u"knowledge base"_s },
                u"https://mcp.notion.com/mcp" },
            { u"fireflies", u"Fireflies", u"flame.fill", { u"transcripts"_s, u"meeting notes"_s, u"recordings"_s },
                u"https://api.fireflies.ai/mcp" },
            { u"linear", u"Linear", u"line.3.horizontal.decrease.circle",
                { u"issues"_s, u"tickets"_s, u"backlog"_s, u"sprint"_s }, u"https://mcp.linear.app/mcp" },
            { u"asana", u"Asana", u"checklist", { u"tasks"_s, u"projects"_s, u"to-do"_s },
                u"https://mcp.asana.com/mcp" },
            { u"atlassian", u"Atlassian · Jira & Confluence", u"square.grid.2x2",
                { u"jira"_s, u"confluence"_s, u"issues"_s, u"tickets"_s, u"sprint"_s, u"backlog"_s, u"wiki"_s },
                u"https://mcp.atlassian.com/v1/mcp/authv2" },
            { u"intercom", u"Intercom", u"bubble.left.and.bubble.right",
                { u"support"_s, u"helpdesk"_s, u"tickets"_s, u"conversations"_s }, u"https://mcp.intercom.com/mcp" },
            { u"sentry", u"Sentry", u"shield.lefthalf.filled", { u"errors"_s, u"crashes"_s, u"incidents"_s, u"bugs"_s },
                u"https://mcp.sentry.dev/mcp" },
            { u"zapier", u"Zapier", u"bolt.horizontal.circle",
                { u"salesforce"_s, u"automation"_s, u"integrations"_s, u"webhooks"_s },
                u"https://mcp.zapier.com/api/mcp/mcp" },
            { u"pipedrive", u"Pipedrive", u"chart.bar.doc.horizontal",
                { u"crm"_s, u"deals"_s, u"pipeline"_s, u"leads"_s, u"contacts"_s, u"activities"_s },
                u"https://mcp.pipedrive.com/mcp" },
            { u"attio", u"Attio", u"person.2.crop.square.stack", { u"crm"_s, u"contacts"_s, u"deals"_s, u"pipeline"_s },
                u"https://mcp.attio.com/mcp" },
            { u"close", u"Close", u"phone.badge.checkmark",
                { u"crm"_s, u"leads"_s, u"opportunities"_s, u"pipeline"_s, u"calls"_s, u"emails"_s },
                u"https://mcp.close.com/mcp" },
            { u"folk", u"Folk", u"person.crop.rectangle.stack",
                { u"crm"_s, u"contacts"_s, u"relationships"_s, u"groups"_s, u"pipeline"_s },
                u"https://mcp.folk.app/mcp" },
            { u"monday", u"monday.com", u"tablecells",
                { u"crm"_s, u"boards"_s, u"deals"_s, u"projects"_s, u"tasks"_s, u"work os"_s },
                u"https://mcp.monday.com/mcp" },
            { u"salesloft", u"Salesloft", u"paperplane.circle",
                { u"sales engagement"_s, u"cadences"_s, u"sequences"_s, u"prospects"_s, u"calls"_s, u"emails"_s },
                u"https://mcp.salesloft.com/mcp" },
            { u"gong", u"Gong", u"waveform.badge.mic",
                { u"calls"_s, u"conversation intelligence"_s, u"recordings"_s, u"deals"_s, u"sales"_s },
                u"https://mcp.gong.io/mcp" },
            { u"apollo", u"Apollo", u"binoculars",
                { u"sales"_s, u"prospecting"_s, u"contacts"_s, u"sequences"_s, u"opportunities"_s, u"crm"_s },
                u"https://mcp.apollo.io/mcp" },
            { u"posthog", u"PostHog", u"chart.bar.xaxis",
                { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s }, u"https://mcp.posthog.com/mcp" },
            { u"amplitude", u"Amplitude", u"waveform.path.ecg",
                { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s },
                u"https://mcp.amplitude.com/mcp" },
            { u"mixpanel", u"Mixpanel", u"chart.dots.scatter",
                { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s },
                u"https://mcp.mixpanel.com/mcp" },
            // Miro's connection is the only one that does not keep the event stream open.
            { u"miro", u"Miro", u"rectangle.3.group", { u"whiteboard"_s, u"boards"_s, u"diagrams"_s, u"workshops"_s },
                u"https://mcp.miro.com/", false },
            { u"clickup", u"ClickUp", u"checklist", { u"tasks"_s, u"projects"_s, u"tracker"_s, u"docs"_s },
                u"https://mcp.clickup.com/mcp" },
        };
        QList<MCPServerDescriptor> built;
        built.reserve(rows.size());
        for (const CatalogRow &row : rows)
            built.append(catalogDescriptor(row));
        return built;
    }();
    return servers;
}

// Gives each built-in server dynamic registration and no fixed port. A connector whose client has
// to be registered in advance therefore belongs in preRegisteredContracts(), not in the built-in
// rows.
const QList<MCPProviderContract> &MCPCatalog::providerContracts()
{
    static const QList<MCPProviderContract> contracts = [] {
        QList<MCPProviderContract> built;
        for (const MCPServerDescriptor &server : builtIn())
            built.append({ server, { Registration::Kind::dynamicClientRegistration, std::nullopt } });
        // With 21 built-in rows and 6 pre-registered ones the result has 27 contracts, and Slack,
        // the first of the second group, stands at index 21.
        return built + preRegisteredContracts();
    }();
    return contracts;
}

// Tries the providers in a fixed order and keeps those that yield a descriptor, so a build without
// client values gets an empty list. The order is not that of the contracts: Slack comes first
// there and last here.
QList<MCPServerDescriptor> MCPCatalog::preRegistered(const MCPProviderClientValues &values)
{
    QList<MCPServerDescriptor> configured;
    // All the optionals are worked out before the first one is tested. The loop variable is a
    // copy, because the elements of a braced list are const.
    for (std::optional<MCPServerDescriptor> descriptor :
        { configuredDescriptor(u"hubspot"_s, values.hubspotClientID, values.hubspotClientSecret),
            configuredDescriptor(u"affinity"_s, values.affinityClientID, values.affinityClientSecret),
            configuredDescriptor(u"zoom"_s, values.zoomClientID, values.zoomClientSecret), gmail(values),
            googleAnalytics(values), slack(values.slackClientID) }) {
        if (descriptor)
            configured.append(*descriptor);
    }
    return configured;
}

// Trims before configuredDescriptor() tests for emptiness, so a value made of blanks counts as
// missing.
std::optional<MCPServerDescriptor> MCPCatalog::gmail(const MCPProviderClientValues &values)
{
    return configuredDescriptor(
        u"gmail"_s, text::trimmed(values.gmailClientID), text::trimmed(values.gmailClientSecret));
}

// Uses its own pair of values although Gmail is a Google service too: configuring one of them does
// not enable the other.
std::optional<MCPServerDescriptor> MCPCatalog::googleAnalytics(const MCPProviderClientValues &values)
{
    return configuredDescriptor(u"google-analytics"_s, text::trimmed(values.googleAnalyticsClientID),
        text::trimmed(values.googleAnalyticsClientSecret));
}

// Slack is a public client, so only an id is needed and no secret is looked for. The id goes into
// the public field, which the authentication policy tests before the confidential pair.
std::optional<MCPServerDescriptor> MCPCatalog::slack(const QString &clientID)
{
    // Each side of the dot needs at least one digit: "123.456" passes, while "123", "123." and
    // "1.2.3" do not. An empty value fails as well, which is how an unset id leaves Slack out.
    static const QRegularExpression shape(u"^[0-9]+\\.[0-9]+$"_s);
    const QString trimmed = text::trimmed(clientID);
    if (!shape.match(trimmed).hasMatch())
        return std::nullopt;
    std::optional<MCPServerDescriptor> descriptor = preRegisteredDescriptor(u"slack"_s);
    if (descriptor)
        descriptor->fixedPublicClientID = trimmed;
    return descriptor;
}

// Tests membership in the catalogue, not usability: a pre-registered provider is found even when
// the build has no client values for it, and a server known only from the configured list is not.
bool MCPCatalog::contains(const QString &serverID)
{
    const QList<MCPProviderContract> &contracts = providerContracts();
    return std::any_of(contracts.cbegin(), contracts.cend(),
        [&](const MCPProviderContract &contract) { return contract.descriptor.id == serverID; });
}

// Joins by id in two passes, first over the catalogue and then over what is left of the configured
// servers. A connector with no configured server still gets its entry. For example, Slack plus one
// server unknown to the catalogue gives 28 entries: the 27 contracts, with Slack's server filled
// in, then the unknown one.
QList<ConnectorCatalogEntry> ConnectorCatalogEntry::inventory(const QList<MCPServerDescriptor> &configured)
{
    QHash<QString, MCPServerDescriptor> usable;
    for (const MCPServerDescriptor &server : configured) {
        // QHash::insert() replaces an existing value, so this test is what makes the first server
        // of a repeated id win.
        if (!usable.contains(server.id))
            usable.insert(server.id, server);
    }
    const auto configuredOf = [&](const QString &id) {
        const auto found = usable.constFind(id);
        return found == usable.cend() ? std::nullopt : std::optional<MCPServerDescriptor>(*found);
    };
    QList<ConnectorCatalogEntry> entries;
    QSet<QString> catalogued;
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        catalogued.insert(contract.descriptor.id);
        // The descriptor comes from the contract, so client values set on a configured server show
        // up in the entry's configured server and not in this descriptor.
        entries.append({ contract.descriptor, configuredOf(contract.descriptor.id) });
    }
    // Ids added in this pass are not remembered. Two servers outside the catalogue that share an
    // id therefore get an entry each, and both entries name the first of them as the configured
    // server.
    for (const MCPServerDescriptor &server : configured) {
        if (!catalogued.contains(server.id))
            entries.append({ server, configuredOf(server.id) });
    }
    return entries;
}

} // namespace velmora

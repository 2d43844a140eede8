#include "MCPCatalog.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora {

namespace catalogRows {

struct CatalogRow
{
    const char16_t *id;
    const char16_t *name;
    const char16_t *symbol;
    QStringList keywords;
};

QList<MCPServerDescriptor> catalogDescriptors(const QList<CatalogRow> &rows)
{
    QList<MCPServerDescriptor> descriptors;
    descriptors.reserve(rows.size());
    for (const CatalogRow &row : rows) {
        MCPServerDescriptor descriptor;
        descriptor.id = QString::fromUtf16(row.id);
        descriptor.name = QString::fromUtf16(row.name);
        descriptor.symbol = QString::fromUtf16(row.symbol);
        descriptor.keywords = row.keywords;
        descriptors.append(descriptor);
    }
    return descriptors;
}

const QList<MCPServerDescriptor> &preRegisteredContracts()
{
    static const QList<MCPServerDescriptor> contracts = catalogDescriptors({
        { u"slack", u"Slack", u"number", { u"messages"_s, u"channels"_s, u"threads"_s, u"team"_s, u"decisions"_s } },
        { u"hubspot", u"HubSpot", u"person.crop.square.filled.and.at.rectangle",
            { u"crm"_s, u"deals"_s, u"pipeline"_s, u"contacts"_s, u"marketing"_s } },
        { u"affinity", u"Affinity", u"chart.line.uptrend.xyaxis.circle",
            { u"crm"_s, u"deals"_s, u"pipeline"_s, u"investors"_s } },
        { u"zoom", u"Zoom", u"video", { u"meetings"_s, u"calls"_s, u"recordings"_s, u"video"_s } },
        { u"gmail", u"Gmail", u"envelope", { u"email"_s, u"mail"_s, u"inbox"_s } },
        { u"google-analytics", u"Google Analytics", u"chart.line.uptrend.xyaxis",
            { u"ga4"_s, u"analytics"_s, u"web analytics"_s, u"traffic"_s } },
    });
    return contracts;
}

} // namespace catalogRows

using namespace catalogRows;

const QList<MCPServerDescriptor> &MCPCatalog::builtIn()
{
    static const QList<MCPServerDescriptor> servers = catalogDescriptors({
        { u"notion", u"Notion", u"note.text", { u"wiki"_s, u"docs"_s, u"pages"_s, u"knowledge base"_s } },
        { u"fireflies", u"Fireflies", u"flame.fill", { u"transcripts"_s, u"meeting notes"_s, u"recordings"_s } },
        { u"linear", u"Linear", u"line.3.horizontal.decrease.circle",
            { u"issues"_s, u"tickets"_s, u"backlog"_s, u"sprint"_s } },
        { u"asana", u"Asana", u"checklist", { u"tasks"_s, u"projects"_s, u"to-do"_s } },
        { u"atlassian", u"Atlassian · Jira & Confluence", u"square.grid.2x2",
            { u"jira"_s, u"confluence"_s, u"issues"_s, u"tickets"_s, u"sprint"_s, u"backlog"_s, u"wiki"_s } },
        { u"intercom", u"Intercom", u"bubble.left.and.bubble.right",
            { u"support"_s, u"helpdesk"_s, u"tickets"_s, u"conversations"_s } },
        { u"sentry", u"Sentry", u"shield.lefthalf.filled", { u"errors"_s, u"crashes"_s, u"incidents"_s, u"bugs"_s } },
        { u"zapier", u"Zapier", u"bolt.horizontal.circle",
            { u"salesforce"_s, u"automation"_s, u"integrations"_s, u"webhooks"_s } },
        { u"pipedrive", u"Pipedrive", u"chart.bar.doc.horizontal",
            { u"crm"_s, u"deals"_s, u"pipeline"_s, u"leads"_s, u"contacts"_s, u"activities"_s } },
        { u"attio", u"Attio", u"person.2.crop.square.stack", { u"crm"_s, u"contacts"_s, u"deals"_s, u"pipeline"_s } },
        { u"close", u"Close", u"phone.badge.checkmark",
            { u"crm"_s, u"leads"_s, u"opportunities"_s, u"pipeline"_s, u"calls"_s, u"emails"_s } },
        { u"folk", u"Folk", u"person.crop.rectangle.stack",
            { u"crm"_s, u"contacts"_s, u"relationships"_s, u"groups"_s, u"pipeline"_s } },
        { u"monday", u"monday.com", u"tablecells",
            { u"crm"_s, u"boards"_s, u"deals"_s, u"projects"_s, u"tasks"_s, u"work os"_s } },
        { u"salesloft", u"Salesloft", u"paperplane.circle",
            { u"sales engagement"_s, u"cadences"_s, u"sequences"_s, u"prospects"_s, u"calls"_s, u"emails"_s } },
        { u"gong", u"Gong", u"waveform.badge.mic",
            { u"calls"_s, u"conversation intelligence"_s, u"recordings"_s, u"deals"_s, u"sales"_s } },
        { u"apollo", u"Apollo", u"binoculars",
            { u"sales"_s, u"prospecting"_s, u"contacts"_s, u"sequences"_s, u"opportunities"_s, u"crm"_s } },
        { u"posthog", u"PostHog", u"chart.bar.xaxis",
            { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s } },
        { u"amplitude", u"Amplitude", u"waveform.path.ecg",
            { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s } },
        { u"mixpanel", u"Mixpanel", u"chart.dots.scatter",
            { u"analytics"_s, u"product analytics"_s, u"events"_s, u"funnels"_s } },
        { u"miro", u"Miro", u"rectangle.3.group", { u"whiteboard"_s, u"boards"_s, u"diagrams"_s, u"workshops"_s } },
        { u"clickup", u"ClickUp", u"checklist", { u"tasks"_s, u"projects"_s, u"tracker"_s, u"docs"_s } },
    });
    return servers;
}

const QList<MCPServerDescriptor> &MCPCatalog::providerContracts()
{
    static const QList<MCPServerDescriptor> contracts = builtIn() + preRegisteredContracts();
    return contracts;
}

bool MCPCatalog::contains(const QString &serverID)
{
    const QList<MCPServerDescriptor> &contracts = providerContracts();
    return std::any_of(contracts.cbegin(), contracts.cend(),
        [&](const MCPServerDescriptor &contract) { return contract.id == serverID; });
}

QList<ConnectorCatalogEntry> ConnectorCatalogEntry::inventory(const QList<MCPServerDescriptor> &configured)
{
    QHash<QString, MCPServerDescriptor> usable;
    for (const MCPServerDescriptor &server : configured) {
        if (!usable.contains(server.id))
            usable.insert(server.id, server);
    }
    const auto configuredOf = [&](const QString &id) {
        const auto found = usable.constFind(id);
        return found == usable.cend() ? std::nullopt : std::optional<MCPServerDescriptor>(*found);
    };
    QList<ConnectorCatalogEntry> entries;
    const QList<MCPServerDescriptor> &contracts = MCPCatalog::providerContracts();
    QSet<QString> catalogued;
    for (const MCPServerDescriptor &contract : contracts) {
        catalogued.insert(contract.id);
        entries.append({ contract, configuredOf(contract.id) });
    }
    for (const MCPServerDescriptor &server : configured) {
        if (!catalogued.contains(server.id))
            entries.append({ server, configuredOf(server.id) });
    }
    return entries;
}

} // namespace velmora

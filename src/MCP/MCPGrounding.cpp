// The connector manager's grounding round: which connected servers and team sources are
// considered for a goal, one row per source saying how its read went, and the team reads a
// caller supplies, and the tool a server is researched through. Servers end their round at
// preparation as not read until the one read of a server is in place.

#include "MCP/MCPConnectionManager.h"

#include "Config/Config.h"
#include "Integrations/TeamConnectors.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int groundingDefaultSources = 4;
constexpr qsizetype groundingQueryCharacters = 320;

// The argument names a research tool's query goes to, in order of preference.
const QStringList &groundingQueryArgumentNames()
{
    static const QStringList names { u"query"_s, u"keyword"_s, u"q"_s, u"search"_s, u"term"_s, u"text"_s };
    return names;
}

QString mcpSourceID(const MCPServerDescriptor &server)
{
    return u"mcp:"_s + server.id;
}

} // namespace

QList<MCPServerDescriptor> MCPConnectionManager::researchableServersIncludingMuted() const
{
    QList<MCPServerDescriptor> researchable;
    for (const MCPServerDescriptor &server : servers)
        if (isConnected(server.id) || authorizedServerIDs.contains(server.id))
            researchable.append(server);
    return researchable;
}

QList<MCPServerDescriptor> MCPConnectionManager::researchableServers() const
{
    const QSet<QString> muted = Config::mutedConnectedApps();
    QList<MCPServerDescriptor> researchable = researchableServersIncludingMuted();
    researchable.removeIf([&](const MCPServerDescriptor &server) { return muted.contains(mcpSourceID(server)); });
    return researchable;
}

std::optional<MCPTool> MCPConnectionManager::researchTool(const QString &serverID) const
{
    static const QHash<QString, QStringList> searchToolPreferences {
        { u"notion"_s, { u"notion-search"_s } },
        { u"fireflies"_s, { u"fireflies_get_transcripts"_s, u"fireflies_search"_s } },
        { u"gmail"_s, { u"search_threads"_s } },
        { u"google-analytics"_s, { u"run_report"_s, u"run_realtime_report"_s } },
    };
    const QList<MCPTool> tools = toolCache.value(serverID);
    const auto first = [&](const auto &accepts) -> std::optional<MCPTool> {
        for (const MCPTool &tool : tools)
            if (accepts(tool) && MCPImportToolPolicy::isSafeForImport(tool))
                return tool;
        return std::nullopt;
    };
    if (serverID == u"miro"_s)
        return first([](const MCPTool &tool) { return tool.name == u"canvas_read_as_svg"_s; });
    for (const QString &preferred : searchToolPreferences.value(serverID))
        if (const std::optional<MCPTool> tool = first([&](const MCPTool &t) { return t.name == preferred; }))
            return tool;
    return first([](const MCPTool &tool) { return tool.stringArgumentKey(groundingQueryArgumentNames()).has_value(); });
}

QCoro::Task<GroundingRound> MCPConnectionManager::groundingSnippets(TaskContext context, QString goal,
    std::optional<QSet<QString>> limitTo, bool includeTeam, int maxCharsPerSource, std::optional<int> maxSources,
    std::optional<MCPAccountLease> requiredAccountLease, GroundingRoundHooks hooks, std::optional<QString>)
{
    QPointer<MCPConnectionManager> self(this);
    std::optional<MCPAccountLease> taken = requiredAccountLease;
    if (!taken) {
        try {
            taken = captureAccountLease();
        } catch (const Error &) {
            co_return GroundingRound();
        }
    }
    const MCPAccountLease lease = *taken;
    const auto leaseHolds = [&] {
        return self && accountContextActivated && tokenAccountScope == lease.accountScope
            && accountContextRevision == lease.accountRevision;
    };
    if (!leaseHolds())
        co_return GroundingRound();

    const QSet<QString> muted = Config::mutedConnectedApps();
    const auto allowed = [&](const MCPServerDescriptor &server) { return !limitTo || limitTo->contains(server.id); };
    QList<MCPServerDescriptor> candidates;
    QList<GroundingSourceRead> mutedRows;
    for (const MCPServerDescriptor &server : researchableServersIncludingMuted()) {
        if (!allowed(server))
            continue;
        if (muted.contains(mcpSourceID(server)))
            mutedRows.append({ mcpSourceID(server), server.name, GroundingReadState::muted });
        else
            candidates.append(server);
    }
    QList<TeamService> teamServices;
    if (includeTeam)
        teamServices = hooks.teamServicesOverride.value_or(TeamConnectors::configured());
    QList<TeamService> activeTeam;
    for (const TeamService service : teamServices)
        if (!muted.contains(service.sourceID()))
            activeTeam.append(service);
    const QList<GroundingSourceRead> mutedTeamRows = TeamConnectors::mutedReads(teamServices);

    // Servers first, then team sources, up to the requested number of sources.
    const int limit = maxSources.value_or(groundingDefaultSources);
    QList<MCPServerDescriptor> selectedServers;
    QList<TeamService> selectedTeam;
    for (const MCPServerDescriptor &server : candidates)
        if (selectedServers.size() < limit)
            selectedServers.append(server);
    for (const TeamService service : activeTeam)
        if (selectedServers.size() + selectedTeam.size() < limit)
            selectedTeam.append(service);

    QList<std::pair<MCPServerDescriptor, MCPReadRequestLease>> pairs;
    QList<GroundingSourceRead> signedOutRows;
    for (const MCPServerDescriptor &server : selectedServers) {
        std::optional<MCPReadRequestLease> request;
        try {
            request = captureReadRequestLease(server.id, false);
        } catch (const Error &) { }
        if (!request || !(request->account == lease))
            signedOutRows.append({ mcpSourceID(server), server.name, GroundingReadState::signedOut });
        else
            pairs.append({ server, *request });
    }
    const QList<TeamService> teamJobs = hooks.teamSearchOverride ? selectedTeam : QList<TeamService>();

    GroundingRound round;
    round.reads = mutedRows + mutedTeamRows + signedOutRows;
    const std::optional<QString> ownerNamespace = lease.accountScope.storageNamespace();
    if ((pairs.isEmpty() && teamJobs.isEmpty()) || !ownerNamespace)
        co_return round;

    for (const auto &[server, request] : pairs) {
        if (hooks.beforeMCPResearch)
            co_await hooks.beforeMCPResearch(context, server);
        if (!leaseHolds())
            co_return GroundingRound();
        try {
            co_await resolveReadConnectionLease(context, server.id, request, true, false);
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            if (!self)
                co_return GroundingRound();
            round.reads.append({ mcpSourceID(server), server.name, GroundingReadState::unavailable });
            continue;
        }
        if (!leaseHolds())
            co_return GroundingRound();
        round.reads.append({ mcpSourceID(server), server.name, GroundingReadState::notRead });
    }
    if (!leaseHolds())
        co_return GroundingRound();

    const QString query = text::prefixCharacters(text::trimmed(goal), groundingQueryCharacters);
    for (const TeamService service : teamJobs) {
        GroundingSourceRead row { service.sourceID(), service.displayName(), GroundingReadState::notRead };
        if (hooks.beforeTeamResearch)
            co_await hooks.beforeTeamResearch(context, service);
        if (!leaseHolds()) {
            round.reads.append(row);
            continue;
        }
        const std::optional<QString> text
            = co_await hooks.teamSearchOverride(context, service, query, maxCharsPerSource);
        if (!leaseHolds()) {
            round.reads.append(row);
            continue;
        }
        row.state = text ? GroundingReadState::read : GroundingReadState::unavailable;
        round.reads.append(row);
        if (!text || text->isEmpty())
            continue;
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = service.sourceID();
        snippet.serverName = service.displayName();
        snippet.toolName = u"search"_s;
        snippet.text = *text;
        snippet.accountOwnerNamespace = ownerNamespace;
        snippet.retrievedAt = QDateTime::currentDateTimeUtc();
        round.snippets.append(snippet);
    }
    if (!leaseHolds())
        co_return GroundingRound();
    co_return round;
}

QString MCPConnectionManager::miroGroundingIdentity(const QString &) const
{
    QJsonObject bindings;
    for (const MCPServerDescriptor &server : servers) {
        if (server.id != u"miro"_s)
            continue;
        if (const std::optional<ConnectorReadContext> read = opportunityReadContext(server.id))
            for (auto it = read->bindings.cbegin(); it != read->bindings.cend(); ++it)
                bindings.insert(it.key(), it.value());
        break;
    }
    const QString identity
        = u"no-call\n"_s + QString::fromUtf8(QJsonDocument(bindings).toJson(QJsonDocument::Compact)) + u"\n"_s;
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace velmora

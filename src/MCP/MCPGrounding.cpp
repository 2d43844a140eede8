// The connector manager's grounding round: which connected servers and team sources are
// considered for a goal, one read per chosen source through a tool that is safe to call without
// asking (bounded to 8 seconds, its text cut to the caller's cap), and one row per source saying
// how its read went. Team sources are read only through a caller's search.

#include "MCP/MCPConnectionManager.h"

#include "Config/Config.h"
#include "Integrations/TeamConnectors.h"
#include "Models/MCP/GroundingContextPolicy.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Models/MCP/TaskWriteback.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype groundingQueryCharacters = 320;
constexpr std::chrono::seconds groundingReadDeadline { 8 };
const QString whiteboardServerID = u"miro"_s;
const QString whiteboardReaderTool = u"canvas_read_as_svg"_s;
const QStringList preferredQueryArguments { u"query"_s, u"keyword"_s, u"q"_s, u"search"_s, u"term"_s, u"text"_s };

const QHash<QString, QStringList> &searchToolPreferences()
{
    static const QHash<QString, QStringList> preferences {
        { u"notion"_s, { u"notion-search"_s } },
        { u"fireflies"_s, { u"fireflies_get_transcripts"_s, u"fireflies_search"_s } },
        { u"gmail"_s, { u"search_threads"_s } },
        { u"google-analytics"_s, { u"run_report"_s, u"run_realtime_report"_s } },
    };
    return preferences;
}

QString mcpSourceID(const MCPServerDescriptor &server)
{
    return u"mcp:"_s + server.id;
}

} // namespace

std::optional<MCPTool> MCPConnectionManager::researchTool(const QString &serverID) const
{
    const QList<MCPTool> tools = m_toolCache.value(serverID);
    const auto safeNamed = [&](const QString &name) -> std::optional<MCPTool> {
        for (const MCPTool &tool : tools)
            if (tool.name == name && MCPImportToolPolicy::isSafeForImport(tool))
                return tool;
        return std::nullopt;
    };
    if (serverID == whiteboardServerID)
        return safeNamed(whiteboardReaderTool);
    for (const QString &name : searchToolPreferences().value(serverID))
        if (std::optional<MCPTool> tool = safeNamed(name))
            return tool;
    for (const MCPTool &tool : tools)
        if (MCPImportToolPolicy::isSafeForImport(tool) && tool.stringArgumentKey(preferredQueryArguments))
            return tool;
    return std::nullopt;
}

QList<MCPServerDescriptor> MCPConnectionManager::researchableServersIncludingMuted() const
{
    QList<MCPServerDescriptor> researchable;
    for (const MCPServerDescriptor &server : servers())
        if (isConnected(server.id) || authorizedServerIDs->contains(server.id))
            researchable.append(server);
    return researchable;
}

QList<MCPServerDescriptor> MCPConnectionManager::researchableServers() const
{
    const QSet<QString> muted = Config::mutedConnectedApps(m_defaults);
    QList<MCPServerDescriptor> researchable = researchableServersIncludingMuted();
    researchable.removeIf([&](const MCPServerDescriptor &server) { return muted.contains(mcpSourceID(server)); });
    return researchable;
}

QList<MCPServerDescriptor> MCPConnectionManager::writebackTargets() const
{
    QList<MCPServerDescriptor> targets = researchableServers();
    targets.removeIf([this](const MCPServerDescriptor &server) {
        return !TaskWriteback::createToolPreferences().contains(server.id)
            || !TaskWriteback::pickCreateTool(m_toolCache.value(server.id), server.id);
    });
    return targets;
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
        return self && m_accountContextActivated && m_tokenAccountScope == lease.accountScope
            && m_accountContextRevision == lease.accountRevision;
    };
    if (!leaseHolds())
        co_return GroundingRound();

    const QSet<QString> muted = Config::mutedConnectedApps(m_defaults);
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
    const QList<GroundingSourceRead> mutedTeamRows = TeamConnectors::mutedReads(teamServices, m_defaults);

    // The sources best suited to the goal, up to the requested number.
    QList<GroundingContextPolicy::SourceCandidate> sources;
    for (const MCPServerDescriptor &server : candidates)
        sources.append(
            { mcpSourceID(server), (QStringList { server.id, server.name } + server.keywords).join(u' '), {} });
    for (const TeamService service : activeTeam)
        sources.append({ service.sourceID(), service.rawValue() + u' ' + service.displayName(), {} });
    QList<MCPServerDescriptor> selectedServers;
    QList<TeamService> selectedTeam;
    for (const GroundingContextPolicy::SourceCandidate &source :
        GroundingContextPolicy::selectSources(sources, goal, maxSources)) {
        for (const MCPServerDescriptor &server : candidates)
            if (mcpSourceID(server) == source.id) {
                selectedServers.append(server);
                break;
            }
        for (const TeamService service : activeTeam)
            if (service.sourceID() == source.id)
                selectedTeam.append(service);
    }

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

    struct ReadJob
    {
        MCPServerDescriptor server;
        MCPTool tool;
        MCPConnectionLease connection;
    };
    QList<ReadJob> jobs;
    for (const auto &[server, request] : pairs) {
        if (hooks.beforeMCPResearch)
            co_await hooks.beforeMCPResearch(context, server);
        if (!leaseHolds())
            co_return GroundingRound();
        std::optional<MCPConnectionLease> connection;
        try {
            connection = co_await resolveReadConnectionLease(context, server.id, request, true, false);
        } catch (const CancellationError &) {
            throw;
        } catch (...) { }
        if (!leaseHolds())
            co_return GroundingRound();
        const std::optional<MCPTool> tool = connection ? researchTool(server.id) : std::nullopt;
        if (!connection)
            round.reads.append({ mcpSourceID(server), server.name, GroundingReadState::unavailable });
        else if (!tool)
            round.reads.append({ mcpSourceID(server), server.name, GroundingReadState::notRead });
        else
            jobs.append(ReadJob { server, *tool, *connection });
    }
    if (!leaseHolds())
        co_return GroundingRound();
    const quint64 cacheScope = m_groundingCacheScope;

    const QString query = text::prefixCharacters(text::trimmed(goal), groundingQueryCharacters);
    // One read at a time, in selection order; each keeps its place in the rows.
    for (const ReadJob &job : jobs) {
        GroundingSourceRead row { mcpSourceID(job.server), job.server.name, GroundingReadState::notRead };
        const std::optional<QString> key = job.tool.stringArgumentKey(preferredQueryArguments);
        // The whiteboard is read through its own board read, which is not part of this round.
        if (job.server.id == whiteboardServerID || !key) {
            round.reads.append(row);
            continue;
        }
        QJsonObject arguments { { *key, query } };
        if (job.tool.hasArgument(u"limit"_s))
            arguments.insert(u"limit"_s, 3);
        if (job.tool.hasArgument(u"scope"_s))
            arguments.insert(u"scope"_s, u"all"_s);
        if (job.tool.hasArgument(u"format"_s))
            arguments.insert(u"format"_s, u"json"_s);
        std::optional<QString> text;
        try {
            text = co_await async::withDeadline(context, m_groundingSleeper ? *m_groundingSleeper : systemSleeper(),
                groundingReadDeadline, [&](TaskContext readContext) -> QCoro::Task<QString> {
                    co_return co_await callToolText(readContext, job.server, job.tool.name, arguments, std::nullopt,
                        std::nullopt, job.connection, u"grounding"_s);
                });
        } catch (const CancellationError &) {
            throw;
        } catch (...) { }
        if (!self)
            co_return GroundingRound();
        if (m_groundingCacheScope != cacheScope) {
            round.reads.append(row);
            continue;
        }
        row.state = text ? GroundingReadState::read : GroundingReadState::unavailable;
        round.reads.append(row);
        if (!text || text::isBlank(*text))
            continue;
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = row.sourceID;
        snippet.serverName = job.server.name;
        snippet.toolName = job.tool.name;
        snippet.text = text::prefixCharacters(*text, maxCharsPerSource);
        snippet.retrievedAt = QDateTime::currentDateTimeUtc();
        round.snippets.append(snippet);
    }
    if (!leaseHolds() || (!jobs.isEmpty() && m_groundingCacheScope != cacheScope))
        co_return GroundingRound();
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
        // Held to the per-source cap like a connector's text, whatever the search returned.
        const QString kept = text ? text::prefixCharacters(text::trimmed(*text), maxCharsPerSource) : QString();
        if (kept.isEmpty())
            continue;
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = service.sourceID();
        snippet.serverName = service.displayName();
        snippet.toolName = u"search"_s;
        snippet.text = kept;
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
    for (const MCPServerDescriptor &server : servers()) {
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

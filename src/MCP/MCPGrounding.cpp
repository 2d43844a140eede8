// The connector manager's grounding round: which connected servers and team sources are
// considered for a goal, one read per chosen source through a tool that is safe to call without
// asking (bounded to 8 seconds, its text cut to the caller's cap), and one row per source saying
// how its read went. Team sources are read only through a caller's search.

#include "MCP/MCPConnectionManager.h"

#include "Config/Config.h"
#include "Integrations/TeamConnectors.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPGroundingReads.h"
#include "Models/MCP/ConnectorProbeStrategy.h"
#include "Models/MCP/GroundingContextPolicy.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Models/MCP/TaskWriteback.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Upper limit passed to ConnectorProbeStrategy::query for connector and team searches alike.
constexpr qsizetype groundingQueryCharacters = 320;
constexpr std::chrono::seconds groundingReadDeadline { 8 };
const QString whiteboardServerID = u"miro"_s;
const QString whiteboardReaderTool = u"canvas_read_as_svg"_s;
// A tool outside the preference table and the whiteboard case is chosen only if it takes a string
// argument under one of these names.
const QStringList preferredQueryArguments { u"query"_s, u"keyword"_s, u"q"_s, u"search"_s, u"term"_s, u"text"_s };

// Tool names per server in the order they are tried: for `fireflies` the transcripts tool comes
// before the search tool. A server without an entry goes straight to the general scan in
// researchTool.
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

// The identifier used for muting, source selection, cache keys and result rows: server `miro`
// becomes `mcp:miro`. A bare server id would not match any of them.
QString mcpSourceID(const MCPServerDescriptor &server)
{
    return u"mcp:"_s + server.id;
}

} // namespace

// Works only from the cached tool list, so an unknown server or one whose tools are not cached yet
// gives none. groundingSnippets therefore asks only after the server's connection has been
// resolved. Whichever way a tool is found, it must pass isSafeForImport.
std::optional<MCPTool> MCPConnectionManager::researchTool(const QString &serverID) const
{
    const QList<MCPTool> tools = m_toolCache.value(serverID);
    const auto safeNamed = [&](const QString &name) -> std::optional<MCPTool> {
        for (const MCPTool &tool : tools)
            if (tool.name == name && MCPImportToolPolicy::isSafeForImport(tool))
                return tool;
        return std::nullopt;
    };
    // The whiteboard has one accepted reader and no fallback: if that tool is missing or not safe
    // for import, the server is not read through another one.
    if (serverID == whiteboardServerID)
        return safeNamed(whiteboardReaderTool);
    for (const QString &name : searchToolPreferences().value(serverID))
        if (std::optional<MCPTool> tool = safeNamed(name))
            return tool;
    // The fallback takes the first tool in cache order that is safe and searchable, so the order
    // of the cached list decides between several.
    for (const MCPTool &tool : tools)
        if (MCPImportToolPolicy::isSafeForImport(tool) && tool.stringArgumentKey(preferredQueryArguments))
            return tool;
    return std::nullopt;
}

QList<MCPServerDescriptor> MCPConnectionManager::researchableServersIncludingMuted() const
{
    QList<MCPServerDescriptor> researchable;
    // An authorized server counts even when it is not connected at the moment; its connection is
    // resolved later, when a round reads it.
    for (const MCPServerDescriptor &server : servers())
        if (isConnected(server.id) || authorizedServerIDs->contains(server.id))
            researchable.append(server);
    return researchable;
}

QList<MCPServerDescriptor> MCPConnectionManager::researchableServers() const
{
    // Mutes are read from the settings on each call, so a change takes effect without refreshing
    // any state here.
    const QSet<QString> muted = Config::mutedConnectedApps(m_defaults);
    QList<MCPServerDescriptor> researchable = researchableServersIncludingMuted();
    researchable.removeIf([&](const MCPServerDescriptor &server) { return muted.contains(mcpSourceID(server)); });
    return researchable;
}

QList<MCPServerDescriptor> MCPConnectionManager::writebackTargets() const
{
    QList<MCPServerDescriptor> targets = researchableServers();
    targets.removeIf([this](const MCPServerDescriptor &server) {
        // A target needs both an entry in the create-tool preferences and a create tool that can
        // be picked from its cached list. Muted servers are already gone, because the list starts
        // from researchableServers.
        return !TaskWriteback::createToolPreferences().contains(server.id)
            || !TaskWriteback::pickCreateTool(m_toolCache.value(server.id), server.id);
    });
    return targets;
}

// Reads one source in order of cost: fresh cached text, then, if the circuit breaker is open,
// stale text without a call, then a live call, and stale text again if that call fails. `cap`
// limits the characters of the returned snippet. `cacheScope` must be the scope in force when the
// round began its reads; if it changes, the result is dropped.
QCoro::Task<MCPConnectionManager::ConnectorRead> MCPConnectionManager::researchOne(TaskContext context,
    MCPServerDescriptor server, QString goal, QString originalQuery, int cap, MCPTool tool,
    MCPConnectionLease connectionLease, quint64 cacheScope)
{
    // The whiteboard takes a path of its own, the only one here that uses `originalQuery`; the
    // rest of this method builds its query from `goal`.
    if (server.id == whiteboardServerID)
        co_return co_await researchMiro(std::move(context), std::move(server), std::move(goal),
            std::move(originalQuery), cap, std::move(tool), std::move(connectionLease), cacheScope);
    // Provenance is settled before the cache is consulted, so even cached text is returned only
    // while the lease can still be attributed. If that fails the source is unavailable.
    std::optional<MCPContextProvenance> provenance;
    try {
        provenance = contextProvenance(server, connectionLease);
    } catch (const MCPConnectionError &) {
        co_return ConnectorRead { GroundingReadState::unavailable, std::nullopt };
    }
    // Checked again because researchTool accepts a tool from the preference table by name and
    // safety alone, without looking for a query argument.
    const std::optional<QString> key = tool.stringArgumentKey(preferredQueryArguments);
    if (!key)
        co_return ConnectorRead {};

    const QString query = ConnectorProbeStrategy::query(goal, server.id, groundingQueryCharacters);
    QJsonObject arguments { { *key, query } };
    // Optional arguments are sent only when the tool declares them, as a server may reject names
    // it does not know.
    if (tool.hasArgument(u"limit"_s))
        arguments.insert(u"limit"_s, 3);
    if (tool.hasArgument(u"scope"_s))
        arguments.insert(u"scope"_s, u"all"_s);
    if (tool.hasArgument(u"format"_s))
        arguments.insert(u"format"_s, u"json"_s);
    const QString sourceID = mcpSourceID(server);
    // The query and the scope are part of the key, so text found for another goal or under an
    // earlier scope is not reused.
    const QString cacheKey = MCPResultCache::key(sourceID, tool.name, query, cacheScope);
    // Counted per scope, so a new scope starts with no failures.
    const QString breakerKey = QString::number(cacheScope) + u'|' + server.id;
    const std::shared_ptr<ConnectorTelemetry> telemetry = m_connectorTelemetry;
    const QString requestID = telemetry->makeRequestID();
    MCPResultCache &cache = *m_groundingCache;
    // Taken before the live call, so the telemetry of this read reports the failures that came
    // before it and not its own.
    const int failures = std::max(0, cache.consecutiveFailures(breakerKey));
    const auto probeEntry = ConnectorProbeStrategy::byServerID().constFind(server.id);
    const ConnectorProbeStrategy::Probe *probe
        = probeEntry != ConnectorProbeStrategy::byServerID().cend() ? &*probeEntry : nullptr;

    // Reads a member through `this`; after a suspension it may be called only once `self` is known
    // to be alive.
    const auto scopeHolds = [this, cacheScope] { return cacheScope == m_groundingCacheScope; };
    const auto snippetOf = [&](const QString &text, std::optional<double> staleAge) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = sourceID;
        snippet.serverName = server.name;
        snippet.toolName = tool.name;
        // The cut is made here and not in the cache, which keeps the full text. With a cap of 500,
        // a 2000-character answer gives a 500-character snippet now, and a later round with a cap
        // of 1500 can still get 1500 from the cache.
        snippet.text = text::prefixCharacters(text, cap);
        snippet.mcpProvenance = provenance;
        if (probe)
            snippet.readFor = probe->readFor;
        // Set only for text served from the stale cache; a fresh hit and a live answer both leave
        // it empty.
        snippet.staleAge = staleAge;
        snippet.retrievedAt = QDateTime::currentDateTimeUtc();
        return snippet;
    };
    const auto recordLookup = [&](ConnectorTelemetryRecord::CacheResult result, std::optional<qint64> age,
                                  ConnectorTelemetryRecord::StatusCategory status) {
        telemetry->record(ConnectorTelemetryRecord::Operation::cacheLookup, server, tool.name,
            ConnectorTelemetryContext { requestID, result, age, failures, 0 }, status, telemetry->now());
    };

    // Comes before the breaker check, so recent text is still served as a normal read while the
    // server is failing.
    if (const std::optional<MCPResultCache::Hit> hit = cache.fresh(cacheKey, groundingFreshSeconds)) {
        if (!scopeHolds())
            co_return ConnectorRead {};
        recordLookup(ConnectorTelemetryRecord::CacheResult::freshHit, roundedMilliseconds(hit->age),
            ConnectorTelemetryRecord::StatusCategory::success);
        co_return ConnectorRead { GroundingReadState::read, snippetOf(hit->text, std::nullopt) };
    }
    // While the breaker is open no call is made. The state stays unavailable even when stale text
    // is attached, so the row reports the failed source and the snippet carries its age.
    if (cache.isOpen(breakerKey)) {
        const std::optional<MCPResultCache::Hit> stale = cache.stale(cacheKey, groundingStaleSeconds);
        if (!scopeHolds())
            co_return ConnectorRead {};
        recordLookup(ConnectorTelemetryRecord::CacheResult::circuitOpen,
            stale ? std::optional(roundedMilliseconds(stale->age)) : std::nullopt,
            ConnectorTelemetryRecord::StatusCategory::offline);
        co_return ConnectorRead { GroundingReadState::unavailable,
            stale ? std::optional(snippetOf(stale->text, stale->age)) : std::nullopt };
    }

    // The manager can be destroyed while the call is awaited, so the lambda holds a guarded
    // pointer and its own copies of what it needs.
    QPointer<MCPConnectionManager> self(this);
    const std::optional<QString> text = co_await withMCPDeadline(context,
        m_groundingSleeper ? *m_groundingSleeper : systemSleeper(), groundingReadDeadline,
        [self, server, tool, arguments, connectionLease,
            call = ConnectorTelemetryContext { requestID, ConnectorTelemetryRecord::CacheResult::miss, std::nullopt,
                failures, 0 }](TaskContext readContext) -> QCoro::Task<QString> {
            if (!self)
                co_return QString();
            co_return co_await self->callToolText(
                readContext, server, tool.name, arguments, std::nullopt, std::nullopt, connectionLease, call);
        });
    // The order matters: scopeHolds and the cache reference both reach into the manager, so `self`
    // has to be tested first. A changed scope also means this outcome must not be cached or
    // counted as a failure.
    if (!self || !scopeHolds())
        co_return ConnectorRead {};
    // No text is a failed read, unlike blank text further down. It adds to the breaker's count,
    // and older text is used if there is any within the stale limit.
    if (!text) {
        cache.recordFailure(breakerKey);
        const std::optional<MCPResultCache::Hit> stale = cache.stale(cacheKey, groundingStaleSeconds);
        if (!stale)
            co_return ConnectorRead { GroundingReadState::unavailable, std::nullopt };
        recordLookup(ConnectorTelemetryRecord::CacheResult::staleFallback, roundedMilliseconds(stale->age),
            ConnectorTelemetryRecord::StatusCategory::success);
        co_return ConnectorRead { GroundingReadState::unavailable, snippetOf(stale->text, stale->age) };
    }
    // The server answered but had nothing to say: the source counts as read, gives no snippet, and
    // the blank text is not cached.
    if (text::isBlank(*text))
        co_return ConnectorRead { GroundingReadState::read, std::nullopt };
    cache.store(cacheKey, *text, breakerKey);
    co_return ConnectorRead { GroundingReadState::read, snippetOf(*text, std::nullopt) };
}

// Runs in stages: fix the account lease, sort sources into muted and candidate, select by goal,
// take request leases, resolve connections one by one, then read in parallel and merge in order.
// `limitTo` restricts connector servers only: none allows all of them, an empty set allows none,
// and team sources are governed by `includeTeam`.
QCoro::Task<GroundingRound> MCPConnectionManager::groundingSnippets(TaskContext context, QString goal,
    std::optional<QSet<QString>> limitTo, bool includeTeam, int maxCharsPerSource, std::optional<int> maxSources,
    std::optional<MCPAccountLease> requiredAccountLease, GroundingRoundHooks hooks,
    std::optional<QString> originalQuery)
{
    QPointer<MCPConnectionManager> self(this);
    // A lease given by the caller is used as it is, and must still match the current account;
    // otherwise the current one is captured. Either way failure ends in an empty round, not an
    // exception.
    std::optional<MCPAccountLease> taken = requiredAccountLease;
    if (!taken) {
        try {
            taken = captureAccountLease();
        } catch (const Error &) {
            co_return GroundingRound();
        }
    }
    const MCPAccountLease lease = *taken;
    // Tests that the manager is alive and still on the same account, scope and revision alike. It
    // has to be repeated after every suspension, because the account may change while this
    // coroutine waits; on failure the rows gathered so far are dropped, so one account's results
    // do not reach another.
    const auto leaseHolds = [self, lease] {
        return self && self->m_accountContextActivated && self->m_tokenAccountScope == lease.accountScope
            && self->m_accountContextRevision == lease.accountRevision;
    };
    if (!leaseHolds())
        co_return GroundingRound();

    const QSet<QString> muted = Config::mutedConnectedApps(m_defaults);
    const auto allowed = [&](const MCPServerDescriptor &server) { return !limitTo || limitTo->contains(server.id); };
    QList<MCPServerDescriptor> candidates;
    QList<GroundingSourceRead> mutedRows;
    // Starts from the list that includes muted servers, since the filtered one would leave no
    // trace of them; here each allowed muted server still gets its row.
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

    // The sources best suited to the goal, up to the requested number; each described by its
    // names and, for a known app, what it is searched and read for.
    const auto candidateOf = [](QString id, QStringList words,
                                 const QHash<QString, ConnectorProbeStrategy::Probe> &probes, const QString &probeID) {
        // A source without a probe is still a candidate, described by its own words with empty
        // hints and no themes.
        const auto probe = probes.constFind(probeID);
        words << (probe != probes.cend() ? probe->queryHint : QString())
              << (probe != probes.cend() ? probe->readFor : QString());
        return GroundingContextPolicy::SourceCandidate { std::move(id), words.join(u' '),
            probe != probes.cend() ? probe->strongFor : QSet<CallTheme>() };
    };
    QList<GroundingContextPolicy::SourceCandidate> sources;
    for (const MCPServerDescriptor &server : candidates)
        sources.append(candidateOf(mcpSourceID(server), QStringList { server.id, server.name } + server.keywords,
            ConnectorProbeStrategy::byServerID(), server.id));
    for (const TeamService service : activeTeam)
        sources.append(candidateOf(service.sourceID(), { service.rawValue(), service.displayName() },
            ConnectorProbeStrategy::byTeamService(), service.rawValue()));
    QList<MCPServerDescriptor> selectedServers;
    QList<TeamService> selectedTeam;
    // The order returned by selectSources becomes the job order. A candidate that is not selected
    // is neither read nor given a row.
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
    // Request leases for all selected servers are taken before the first suspension, so they
    // describe the same moment as the account lease.
    for (const MCPServerDescriptor &server : selectedServers) {
        std::optional<MCPReadRequestLease> request;
        try {
            request = captureReadRequestLease(server.id, false);
        } catch (const Error &) { }
        // A lease that could not be captured and one that belongs to another account are treated
        // alike: the source is reported as signed out and not read.
        if (!request || !(request->account == lease))
            signedOutRows.append({ mcpSourceID(server), server.name, GroundingReadState::signedOut });
        else
            pairs.append({ server, *request });
    }
    // Without a search hook the selected team sources produce no job and no row.
    const QList<TeamService> teamJobs = hooks.teamSearchOverride ? selectedTeam : QList<TeamService>();

    GroundingRound round;
    round.reads = mutedRows + mutedTeamRows + signedOutRows;
    const std::optional<QString> ownerNamespace = lease.accountScope.storageNamespace();
    // With nothing to read, or no namespace to own the results, the round ends with just the muted
    // and signed-out rows.
    if ((pairs.isEmpty() && teamJobs.isEmpty()) || !ownerNamespace)
        co_return round;

    // Holds what one read needs, settled in advance, so a read neither picks a tool nor connects.
    struct ReadJob
    {
        MCPServerDescriptor server;
        MCPTool tool;
        MCPConnectionLease connection;
    };
    // Connections are resolved one at a time, before any read starts: a resolution may connect.
    QList<ReadJob> jobs;
    for (const auto &[server, request] : pairs) {
        if (hooks.beforeMCPResearch)
            co_await hooks.beforeMCPResearch(context, server);
        // Checked both after the hook and after the connection is resolved, since each of them may
        // suspend.
        if (!leaseHolds())
            co_return GroundingRound();
        std::optional<MCPConnectionLease> connection;
        try {
            // Cancellation has to be caught first and passed on, or the catch-all would turn it
            // into an unavailable source and the round would carry on. Any other error leaves
            // `connection` empty and affects only this server.
            connection = co_await resolveReadConnectionLease(context, server.id, request, true, false);
        } catch (const CancellationError &) {
            throw;
        } catch (...) { }
        if (!leaseHolds())
            co_return GroundingRound();
        // The tool is looked up only now because resolving the connection may be what fills the
        // tool cache. No connection gives an unavailable row, a connection without a suitable tool
        // gives a notRead row, and only the rest become jobs.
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
    // Taken after the last connection and with no suspension since the lease check, so all reads
    // share one scope that belongs to this account.
    const quint64 cacheScope = m_groundingCacheScope;

    // Every read starts before any is awaited; the rows keep the job order, whatever the order
    // the reads end in.
    using Numbered = std::pair<qsizetype, std::pair<GroundingSourceRead, std::optional<GroundingSnippet>>>;
    std::vector<Numbered> results = co_await async::withTaskGroup<Numbered>(
        context, [&](TaskGroup<Numbered> &group) -> QCoro::Task<std::vector<Numbered>> {
            // Connector jobs are numbered from 0 and team jobs follow: with three connectors and
            // two team sources the indices are 0 to 2 and 3 to 4.
            for (qsizetype index = 0; index < jobs.size(); ++index)
                group.add([self, index, job = jobs[index], goal, wording = originalQuery.value_or(goal),
                              maxCharsPerSource, cacheScope](TaskContext child) -> QCoro::Task<Numbered> {
                    GroundingSourceRead row { mcpSourceID(job.server), job.server.name, GroundingReadState::notRead };
                    if (!self)
                        co_return Numbered { index, { row, std::nullopt } };
                    ConnectorRead read = co_await self->researchOne(
                        child, job.server, goal, wording, maxCharsPerSource, job.tool, job.connection, cacheScope);
                    row.state = read.state;
                    co_return Numbered { index, { row, std::move(read.snippet) } };
                });
            // The captured references point into this coroutine's frame, which stays suspended at
            // withTaskGroup while the children run. The service and the index are copied, because
            // the loop variable changes.
            for (qsizetype team = 0; team < teamJobs.size(); ++team)
                group.add([&hooks, &leaseHolds, &goal, &ownerNamespace, maxCharsPerSource, index = jobs.size() + team,
                              service = teamJobs[team]](TaskContext child) -> QCoro::Task<Numbered> {
                    GroundingSourceRead row { service.sourceID(), service.displayName(), GroundingReadState::notRead };
                    if (hooks.beforeTeamResearch)
                        co_await hooks.beforeTeamResearch(child, service);
                    // Checked before the search so that no query goes out for an account that is
                    // no longer current, and again after it so that the answer is not used for
                    // one.
                    if (!leaseHolds())
                        co_return Numbered { index, { row, std::nullopt } };
                    const QString query
                        = ConnectorProbeStrategy::query(goal, service.rawValue(), groundingQueryCharacters);
                    const std::optional<QString> text
                        = co_await hooks.teamSearchOverride(child, service, query, maxCharsPerSource);
                    if (!leaseHolds())
                        co_return Numbered { index, { row, std::nullopt } };
                    // No text means the search failed. Blank text counts as read but leaves `kept`
                    // empty, so the row appears without a snippet.
                    row.state = text ? GroundingReadState::read : GroundingReadState::unavailable;
                    // Held to the per-source cap like a connector's text, whatever the search returned.
                    const QString kept
                        = text ? text::prefixCharacters(text::trimmed(*text), maxCharsPerSource) : QString();
                    if (kept.isEmpty())
                        co_return Numbered { index, { row, std::nullopt } };
                    GroundingSnippet snippet;
                    snippet.id = QUuid::createUuid();
                    snippet.sourceID = service.sourceID();
                    snippet.serverName = service.displayName();
                    snippet.toolName = u"search"_s;
                    snippet.text = kept;
                    // Ties the snippet to the account it was read for; connector snippets carry
                    // their provenance in `mcpProvenance` instead.
                    snippet.accountOwnerNamespace = ownerNamespace;
                    if (const auto probe = ConnectorProbeStrategy::byTeamService().constFind(service.rawValue());
                        probe != ConnectorProbeStrategy::byTeamService().cend())
                        snippet.readFor = probe->readFor;
                    snippet.retrievedAt = QDateTime::currentDateTimeUtc();
                    co_return Numbered { index, { row, snippet } };
                });
            co_return co_await group.collectAll();
        });
    // The cache scope matters only when connector reads took part, as team searches do not use the
    // cache. Either mismatch discards the whole round, including rows that were already complete.
    if (!leaseHolds() || (!jobs.isEmpty() && m_groundingCacheScope != cacheScope))
        co_return GroundingRound();
    // Sorting by index restores the job order without relying on the order in which collectAll
    // returns its results.
    std::stable_sort(results.begin(), results.end(),
        [](const Numbered &left, const Numbered &right) { return left.first < right.first; });
    // These rows follow the muted, signed-out and failed-connection rows already in the round. A
    // row may have no snippet, so the two lists must be matched by source id and not by position.
    for (const Numbered &result : results) {
        round.reads.append(result.second.first);
        if (result.second.second)
            round.snippets.append(*result.second.second);
    }
    co_return round;
}

} // namespace velmora

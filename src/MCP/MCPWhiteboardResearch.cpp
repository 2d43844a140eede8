// The whiteboard connector's grounding read: which one board a prompt may read, the board
// reader's call within the read's 8 seconds, its text kept behind the grounding cache's breaker,
// and the whiteboard's identity and setup line.

#include "MCP/MCPConnectionManager.h"

#include "Config/Config.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPGroundingReads.h"
#include "Models/MCP/ConnectorProbeStrategy.h"
#include "Models/MCP/MiroBoardRead.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr std::chrono::milliseconds readBudget { 8'000 };

} // namespace

// Settles the board first, from the prompt's link, the call's bindings or a search, then tries the
// fresh cache, the reader and last a stale copy. A default ConnectorRead ends the read when it no
// longer counts or no single board can be planned for; `unavailable` reports an open breaker or a
// failed call.
QCoro::Task<MCPConnectionManager::ConnectorRead> MCPConnectionManager::researchMiro(TaskContext context,
    MCPServerDescriptor server, QString goal, QString originalQuery, int cap, MCPTool tool,
    MCPConnectionLease connectionLease, quint64 cacheScope)
{
    // Taken before the first suspension, so `valid` can compare it with the identity at each later
    // moment and notice that the call, its bindings or the linked boards have changed.
    const QString identity = miroGroundingIdentity(originalQuery);
    const Clock &clock = m_clock ? *m_clock : systemClock();
    const std::chrono::milliseconds startedAt = clock.uptime();
    // Counted per scope, as the general read counts its failures.
    const QString breakerKey = QString::number(cacheScope) + u'|' + server.id;
    const QString sourceID = u"mcp:"_s + server.id;
    const QPointer<MCPConnectionManager> self(this);
    // Whether the read still counts; asked again after every suspension.
    const auto valid = [&]() -> bool {
        // The null test must stay first: the manager may be destroyed while the coroutine is
        // suspended, and the tests after it read its members.
        if (!self || cacheScope != m_groundingCacheScope || context.isCancelled()
            || miroGroundingIdentity(originalQuery) != identity)
            return false;
        try {
            // A lease captured now must equal the one the caller passed, so a result from an
            // earlier connection is dropped. A lease that can't be captured counts as a changed
            // one.
            if (!(captureConnectionLease(server, hasToolCallOverride()) == connectionLease))
                return false;
        } catch (const Error &) {
            return false;
        }
        // Muting the app while its read is under way discards the result too.
        return !Config::mutedConnectedApps(m_defaults).contains(sourceID);
    };
    // The search and the board read share one budget: after a search of 3 s the reader has at most
    // 5 s. The value can fall below zero, so both uses compare it with zero before a call.
    const auto remaining = [&] { return startedAt + readBudget - clock.uptime(); };
    Sleeper &sleeper = m_groundingSleeper ? *m_groundingSleeper : systemSleeper();
    // The import path's own checks (read-safe, still listed) hold for both calls.
    const auto call = [&](const MCPTool &called, const MCPValue &arguments) {
        return withMCPDeadline(context, sleeper, remaining(),
            [self, server, called, arguments = arguments.toQJsonValue().toObject(), connectionLease](
                TaskContext callContext) -> QCoro::Task<QString> {
                // This empty text is never taken for an answer: `valid`, asked after the await,
                // fails on the same null pointer.
                if (!self)
                    co_return QString();
                co_return co_await self->callImportToolText(callContext, server, called, arguments, connectionLease);
            });
    };

    if (!valid())
        co_return ConnectorRead {};
    std::optional<MCPContextProvenance> provenance;
    // Settled before anything is sent, so a connection without provenance costs no call. Only
    // MCPConnectionError ends the read quietly here; other exceptions reach the caller.
    try {
        provenance = contextProvenance(server, connectionLease);
    } catch (const MCPConnectionError &) {
        co_return ConnectorRead {};
    }
    ConnectorReadContext readContext;
    if (const std::optional<ConnectorReadContext> chosen = opportunityReadContext(server.id)) {
        readContext.bindings = chosen->bindings;
        readContext.analyticsReport = chosen->analyticsReport;
    }
    readContext.query = goal;
    // A board linked in the prompt is the one meant, whatever board the call chose; two links
    // leave it unclear which, so neither is read.
    const QList<QUrl> linked = MiroBoardRead::promptURLs(originalQuery);
    if (linked.size() > 1)
        co_return ConnectorRead {};
    // Replaces the bindings as a whole, so nothing from the board chosen for the call is mixed
    // with the linked one.
    if (linked.size() == 1)
        readContext.bindings = { { u"url"_s, linked.first().toString(QUrl::FullyEncoded) } };

    MCPResultCache &cache = *m_groundingCache;
    if (!MiroBoardRead::selectedURL(readContext)) {
        // No board known yet: the goal's search must name exactly one.
        const bool open = cache.isOpen(breakerKey);
        if (!valid())
            co_return ConnectorRead {};
        // No stale copy can be offered here: the cache key needs the reader's arguments, and those
        // need a board.
        if (open)
            co_return ConnectorRead { GroundingReadState::unavailable, std::nullopt };
        const QList<MCPTool> listed = m_toolCache.value(server.id);
        const auto search = std::find_if(listed.cbegin(), listed.cend(),
            [](const MCPTool &candidate) { return candidate.name == MiroBoardRead::searchTool; });
        if (search == listed.cend())
            co_return ConnectorRead {};
        const ConnectorReadPlan searchPlan = MiroBoardRead::searchPlan(*search, goal);
        if (!searchPlan.arguments || remaining() <= std::chrono::milliseconds::zero())
            co_return ConnectorRead {};
        const std::optional<QString> found = co_await call(*search, *searchPlan.arguments);
        if (!valid())
            co_return ConnectorRead {};
        // Only a search that failed or came late counts against the breaker. One that answered but
        // named no single board ends the read below without a failure.
        if (!found) {
            cache.recordFailure(breakerKey);
            co_return ConnectorRead { valid() ? GroundingReadState::unavailable : GroundingReadState::notRead,
                std::nullopt };
        }
        const std::optional<QUrl> board = MiroBoardRead::uniqueSearchURL(*found);
        if (!board)
            co_return ConnectorRead {};
        // The found board takes the same form as a linked one, so planning goes on alike for both.
        readContext.bindings = { { u"url"_s, board->toString(QUrl::FullyEncoded) } };
    }

    const ConnectorReadPlan plan = ConnectorReadAdapter::plan(server.id, tool, readContext);
    if (!valid())
        co_return ConnectorRead {};
    if (!plan.arguments || !plan.sourceURL)
        co_return ConnectorRead {};
    // The scope keeps entries of different scopes apart. The digest of the arguments is needed
    // beside the identity, because a board found by search is not part of the identity: two
    // searches under one identity may lead to different arguments.
    const QString cacheKey = u"miro|"_s + QString::number(cacheScope) + u'|' + identity + u'|' + tool.name + u'|'
        + MiroBoardRead::digest(QString::fromUtf8(plan.arguments->toJson()));
    const std::shared_ptr<ConnectorTelemetry> telemetry = m_connectorTelemetry;
    const QString requestID = telemetry->makeRequestID();
    // Read before the call, so telemetry reports the failures that came before this read: after
    // two earlier ones, a read that fails as well still reports 2.
    const int failures = std::max(0, cache.consecutiveFailures(breakerKey));
    if (!valid())
        co_return ConnectorRead {};

    const auto probe = ConnectorProbeStrategy::byServerID().constFind(server.id);
    const std::optional<QString> readFor
        = probe != ConnectorProbeStrategy::byServerID().cend() ? std::optional(probe->readFor) : std::nullopt;
    const auto snippetOf = [&](const QString &text, double age, bool stale) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = sourceID;
        snippet.serverName = server.name;
        snippet.toolName = tool.name;
        // The cache is given the whole text and the cut is made here, so one entry can serve reads
        // with different caps. A negative cap counts as 0.
        snippet.text = text::prefixCharacters(text, std::max(0, cap));
        snippet.mcpProvenance = provenance;
        snippet.readFor = readFor;
        if (stale)
            snippet.staleAge = age;
        // Dated back to when the text was fetched: a copy 90 s old gets a time 90 s before now. A
        // negative age counts as 0, so the time never lies ahead.
        snippet.retrievedAt = QDateTime::currentDateTimeUtc().addMSecs(-roundedMilliseconds(std::max(0.0, age)));
        snippet.sourceURL = plan.sourceURL;
        return snippet;
    };
    const auto recordLookup = [&](ConnectorTelemetryRecord::CacheResult result, std::optional<qint64> age,
                                  ConnectorTelemetryRecord::StatusCategory status) {
        telemetry->record(ConnectorTelemetryRecord::Operation::cacheLookup, server, tool.name,
            ConnectorTelemetryContext { requestID, result, age, failures, 0 }, status, telemetry->now());
    };

    // Asked before the breaker, so a fresh copy is still served while the breaker is open.
    const std::optional<MCPResultCache::Hit> hit = cache.fresh(cacheKey, groundingFreshSeconds);
    if (!valid())
        co_return ConnectorRead {};
    if (hit) {
        recordLookup(ConnectorTelemetryRecord::CacheResult::freshHit, roundedMilliseconds(hit->age),
            ConnectorTelemetryRecord::StatusCategory::success);
        co_return ConnectorRead { GroundingReadState::read, snippetOf(hit->text, hit->age, false) };
    }
    const bool open = cache.isOpen(breakerKey);
    if (!valid())
        co_return ConnectorRead {};
    std::optional<QString> text;
    // With the breaker open or the time used up, `text` stays empty and the path continues to the
    // stale copy, just as after a failed call.
    if (!open && remaining() > std::chrono::milliseconds::zero())
        text = co_await call(tool, *plan.arguments);
    if (!valid())
        co_return ConnectorRead {};
    if (text) {
        // The receipt is written for a blank answer too: the reader did answer under this lease,
        // whatever the board held.
        verifiedConnectorReads.update([&](auto &reads) {
            reads.insert(
                server.id, ConnectorReadReceipt { connectionLease, tool.name, QDateTime::currentDateTimeUtc() });
        });
        Q_EMIT publishedStateChanged();
        // Returns before the store, so a blank answer is never cached and the next read asks the
        // server again.
        if (text::isBlank(*text))
            co_return ConnectorRead { GroundingReadState::read, std::nullopt };
        cache.store(cacheKey, *text, breakerKey);
        if (!valid())
            co_return ConnectorRead {};
        co_return ConnectorRead { GroundingReadState::read, snippetOf(*text, 0, false) };
    }
    // Failed, late, or skipped for want of time: each counts against the breaker unless it was
    // already open.
    if (!open)
        cache.recordFailure(breakerKey);
    const std::optional<MCPResultCache::Hit> stale = cache.stale(cacheKey, groundingStaleSeconds);
    if (!valid())
        co_return ConnectorRead {};
    // An open breaker is recorded with or without a stale copy, with the copy's age if there is
    // one. A failed call with no stale copy records no lookup at all.
    if (open)
        recordLookup(ConnectorTelemetryRecord::CacheResult::circuitOpen,
            stale ? std::optional(roundedMilliseconds(stale->age)) : std::nullopt,
            ConnectorTelemetryRecord::StatusCategory::offline);
    else if (stale)
        recordLookup(ConnectorTelemetryRecord::CacheResult::staleFallback, roundedMilliseconds(stale->age),
            ConnectorTelemetryRecord::StatusCategory::success);
    // Even with a stale snippet the state is `unavailable`; the snippet's `staleAge` tells how old
    // the text is.
    co_return ConnectorRead { GroundingReadState::unavailable,
        stale ? std::optional(snippetOf(stale->text, stale->age, true)) : std::nullopt };
}

QString MCPConnectionManager::miroGroundingIdentity(const QString &query) const
{
    // Changes with the call, the board chosen for it and the board links of the prompt, and with
    // no other wording, so a cached whiteboard read is reused only for the same board.
    QJsonObject bindings;
    for (const MCPServerDescriptor &server : servers()) {
        if (server.id != MiroBoardRead::serverID)
            continue;
        // QJsonObject keeps its keys sorted, so the order in which bindings are inserted does not
        // alter the digest.
        if (const std::optional<ConnectorReadContext> read = opportunityReadContext(server.id))
            for (auto it = read->bindings.cbegin(); it != read->bindings.cend(); ++it)
                bindings.insert(it.key(), it.value());
        break;
    }
    QStringList links;
    for (const QUrl &link : MiroBoardRead::promptURLs(query))
        links.append(link.toString(QUrl::FullyEncoded));
    // Upper case makes two spellings of one call ID equal, and it keeps a real ID from ever
    // matching the lower-case `no-call`.
    const QString callIdentity = m_opportunityCallID ? m_opportunityCallID->toUpper() : u"no-call"_s;
    return MiroBoardRead::digest(callIdentity + u'\n'
        + QString::fromUtf8(QJsonDocument(bindings).toJson(QJsonDocument::Compact)) + u'\n' + links.join(u'\n'));
}

// Takes the line from the reason of a board reader plan, built on the context chosen for the call
// or on an empty one. Without a reader there is nothing to plan, so the user is asked to
// reconnect.
QString MCPConnectionManager::miroSetupReason(const MCPServerDescriptor &server) const
{
    const std::optional<MCPTool> reader = researchTool(server.id);
    if (!reader)
        return u"Reconnect Miro to discover a supported board reader."_s;
    return MiroBoardRead::plan(*reader, opportunityReadContext(server.id).value_or(ConnectorReadContext())).reason;
}

} // namespace velmora

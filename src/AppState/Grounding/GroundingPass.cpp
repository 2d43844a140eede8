// The grounding pass of a request: which of its workflow's sources are read (the decision
// ledger, connected apps and team sources through the connector manager, then Google Workspace
// and Microsoft 365 in the slots left), the trace rows of those reads while the request is the
// live answer, the gaps the answer must disclose, and a two-minute cache of the outcome. A
// research session reads the connected apps itself. Whatever was gathered is dropped when the
// account, the Google workspace or the whiteboard selection moved while a read waited.

#include "Grounding.h"

#include "AI/DecisionLogService.h"
#include "AI/PromptResearchSession.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Integrations/TeamConnectors.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/Integrations/MicrosoftLinkedDocuments.h"
#include "Models/MCP/GroundingContextPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr int groundingPassDefaultBudget = 4;
// Compared in milliseconds: an entry 119,999 ms old is still served, one of 120,000 ms is not.
constexpr qint64 groundingPassCacheSeconds = 120;
// The most passes remembered at once; beyond it the oldest goes.
constexpr qsizetype groundingPassCacheLimit = 64;
// Used both as the live stage and as the title of the step that closes it, so the two show the
// same text.
const QString groundingPassSearchStage = u"Prepare search terms"_s;

QString groundingPassConnectionName(WorkflowConnectionKind kind)
{
    switch (kind.value) {
    case WorkflowConnectionKind::mcp:
        return u"MCP"_s;
    case WorkflowConnectionKind::api:
        return u"API"_s;
    case WorkflowConnectionKind::ai:
        return u"AI API"_s;
    case WorkflowConnectionKind::local:
        return u"On device"_s;
    }
    return {};
}

// The workflow names the server when one of its ids has the same compact key.
bool groundingPassNamesServer(const PromptWorkflow &workflow, const QString &serverID)
{
    const QString key = PromptWorkflows::compactKey(serverID);
    return std::any_of(workflow.servers.cbegin(), workflow.servers.cend(),
        [&](const QString &server) { return PromptWorkflows::compactKey(server) == key; });
}

// The rows of the selected apps that are neither read nor muted and gave no snippet.
QList<GroundingSourceRead> groundingPassGaps(
    const QList<GroundingSourceRead> &reads, const QSet<QString> &selectedIDs, const QList<GroundingSnippet> &snippets)
{
    // The reads can include sources the request did not select, since the Microsoft services come
    // from the stored grants and not from the selected apps. Their rows are filtered out before
    // the gaps are worked out.
    QList<GroundingSourceRead> selected;
    for (const GroundingSourceRead &read : reads)
        if (selectedIDs.contains(read.sourceID))
            selected.append(read);
    return GroundingSourceDisclosure::undisclosed(selected, snippets);
}

} // namespace

// Spends a budget of source slots in order: ledger, connectors, then the two suites from what is
// left. The return value holds only snippets; gaps go out through the three published values. An
// empty list can mean that nothing was found, that nothing was to be read or that the state moved,
// so callers cannot tell these apart from the list alone.
QCoro::Task<QList<GroundingSnippet>> Grounding::groundingSnippets(TaskContext context, PromptWorkflow workflow,
    QString promptID, QString query, int runGeneration, std::optional<int> maxSources, bool deriveQuery,
    std::optional<AccountOperationContext> requiredAccountContext, std::optional<AccountBoundModelLease> modelLease,
    std::shared_ptr<PromptResearchSession> session)
{
    Q_UNUSED(promptID);
    const Alive self = alive();
    if (requiredAccountContext && !m_context.accountIsCurrent(*requiredAccountContext, true))
        co_return {};
    // Taken before the first wait and compared after the later ones. A pass that finds another
    // workspace returns nothing and stores nothing in the cache.
    const GoogleWorkspaceContextLease workspace = m_context.googleWorkspace.contextLease();
    const auto workspaceHolds = [&] { return self && m_context.googleWorkspace.contextLease() == workspace; };
    // A budget of zero or less ends the pass before any source, cache entry or published gap is
    // touched.
    const int budget = maxSources.value_or(groundingPassDefaultBudget);
    if (budget < 1)
        co_return {};

    // A research session reads the connected apps itself.
    QList<WorkflowApp> apps;
    // With a session the "mcp:" apps are removed here, so they also drop out of the selected ids,
    // the trace rows and the connector servers built from them.
    for (const WorkflowApp &app : workflowApps(workflow))
        if (!session || !app.id.startsWith(u"mcp:"_s))
            apps.append(app);
    QStringList appIDs;
    for (const WorkflowApp &app : apps)
        appIDs.append(app.id);
    const QSet<QString> selectedIDs(appIDs.cbegin(), appIDs.cend());

    // The manager is held weakly: it is looked up again after every wait.
    const auto manager = [&]() -> MCPConnectionManager * { return self ? m_context.connectorManager() : nullptr; };
    const bool namesWhiteboard = groundingPassNamesServer(workflow, u"miro"_s);
    // Empty when the workflow does not name the whiteboard or there is no manager. It asks with
    // the original query even after search terms were derived, so the later comparisons differ
    // only when the selection itself has changed.
    const auto whiteboardIdentity = [&]() -> std::optional<QString> {
        MCPConnectionManager *const current = manager();
        if (!namesWhiteboard || !current)
            return std::nullopt;
        return current->miroGroundingIdentity(query);
    };
    const std::optional<QString> whiteboard = whiteboardIdentity();
    // Without a grant the Google rows are signed out and the other sources are still read; the pass
    // runs for background callers too, so it sets no error of its own.
    const bool googleGranted = m_context.googleWorkspace.connected().value() && Config::googleGrantSnapshot();
    // What the suites' reads depend on beside the workspace lease: a mute or a Microsoft change
    // within the two minutes is not served the reads made before it.
    QStringList microsoftKey;
    for (const MicrosoftService service : grantedMicrosoftServices())
        microsoftKey.append(service.rawValue());
    // Sorted so that the same grants give the same key whatever order they are listed in.
    std::sort(microsoftKey.begin(), microsoftKey.end());
    const QString suitesKey = u"google:"_s + (googleGranted ? u"granted"_s : u"none"_s)
        + (m_context.assistant.mutedAppIDs.value().contains(u"google"_s) ? u",muted"_s : QString()) + u";microsoft:"_s
        + microsoftKey.join(u',');
    // Everything that should force a fresh read has to be part of this key. It uses the original
    // query, so a hit also skips deriving search terms. The budget and the session flag are
    // included because they change which sources are read for the same question.
    const QString cacheKey = QStringList { workflow.groundingShapeKey(), GroundingContextPolicy::canonicalQuery(query),
        appIDs.join(u','), QString::number(manager() ? manager()->capabilityRevision.value() : 0),
        QString::number(budget), workspace.cacheKey(), whiteboard.value_or(QString()), suitesKey,
        u"specialist:"_s + (session ? u"true"_s : u"false"_s) }
                                 .join(u'|');
    // Holds only until the first wait. The cached path below has none and can use it as it is;
    // after a wait the run generation is compared afresh.
    const bool traces = m_context.liveAnswer.runGeneration() == runGeneration;
    const QDateTime now = m_context.clock.now();

    if (const auto cached = m_cache.constFind(cacheKey); cached != m_cache.cend() && cached->at.isValid()
        && cached->at.msecsTo(now) < groundingPassCacheSeconds * 1000) {
        if (!workspaceHolds())
            co_return {};
        const GroundingCacheEntry entry = *cached;
        // A hit publishes the stored gaps again, so the answer discloses what the original pass
        // could not read and not what some other request left behind.
        publish(m_ledgerGap,
            entry.ledgerRead == GroundingReadState::read ? std::nullopt
                                                         : std::optional<GroundingReadState>(entry.ledgerRead));
        publish(m_connectorGaps, groundingPassGaps(entry.connectorReads, selectedIDs, entry.snippets));
        publish(m_linkedDocumentGaps, GoogleLinkedDocuments::Disclosure::unread(entry.linkedDocumentReads));
        if (traces)
            finishGroundingTrace(
                apps, entry.snippets, true, entry.ledgerRead, entry.connectorReads, entry.linkedDocumentReads);
        co_return QList<GroundingSnippet>(entry.snippets);
    }

    // The sources: connected servers the workflow names and the request selected, team sources,
    // the ledger and the Google services among the selected apps.
    const bool connectedApps = m_context.assistant.useConnectedAppsInPrompts.value();
    QList<MCPServerDescriptor> connectorServers;
    // In a research session no "mcp:" id is selected, so this list stays empty and only team
    // sources can still bring the manager into use.
    if (MCPConnectionManager *const current = manager(); connectedApps && current)
        for (const MCPServerDescriptor &server : current->researchableServers())
            if (groundingPassNamesServer(workflow, server.id) && selectedIDs.contains(u"mcp:"_s + server.id))
                connectorServers.append(server);
    const bool includeTeam = workflow.includeTeam && connectedApps;
    const QList<TeamService> teamSources
        = includeTeam ? TeamConnectors::researchable(m_context.defaults) : QList<TeamService>();
    // The backend is fetched once, so the environment checked for configuration is the one the
    // ledger is later read from.
    const DecisionLogService::Backend ledgerBackend = m_context.ledgerBackend();
    const bool readsLedger = workflow.includeLedger && m_context.assistant.groundLedger.value()
        && m_context.ledgerConfigured(ledgerBackend.environment) && m_context.contextState.kestromConnected.value();
    QList<GoogleService> googleServices;
    // The prefix "google:" is seven characters long, so mid(7) leaves the raw service value. Ids
    // that name no known service are skipped, and a repeated one is taken once.
    for (const WorkflowApp &app : apps)
        if (app.id.startsWith(u"google:"_s))
            if (const std::optional<GoogleService> service = GoogleService::fromRawValue(app.id.mid(7));
                service && !googleServices.contains(*service))
                googleServices.append(*service);
    // The order decides who gets a slot: with three services and two slots, the first two by raw
    // value are read and the third is not asked.
    std::sort(googleServices.begin(), googleServices.end(),
        [](GoogleService a, GoogleService b) { return a.rawValue() < b.rawValue(); });

    // Marked before the first wait, so the session carries the flag before any of this material is
    // read. Connector servers need no test here because a session leaves that list empty.
    if ((readsLedger || !teamSources.isEmpty() || !googleServices.isEmpty()) && session)
        session->markExternalMaterial();
    // Captured before the waits below, so a workspace change during query derivation, the ledger
    // or the connectors makes the lease stale and the Google read gives nothing.
    const std::optional<GoogleWorkspaceActionLease> googleLease = googleServices.isEmpty() || !googleGranted
        ? std::nullopt
        : m_context.googleWorkspace.captureActionLease(true);
    // Nothing to read: no gap of an earlier request may be disclosed as this one's.
    if (connectorServers.isEmpty() && teamSources.isEmpty() && !readsLedger && googleServices.isEmpty()) {
        publish(m_ledgerGap, std::nullopt);
        publish(m_connectorGaps, QList<GroundingSourceRead>());
        publish(m_linkedDocumentGaps, QList<GoogleLinkedDocuments::DocumentRead>());
        co_return {};
    }

    QString groundingQuery = query;
    // Search terms only matter to sources that are searched. Calendar as the sole source does not
    // call for them, whereas docs, sheets or drive do.
    const bool searched = !connectorServers.isEmpty() || !teamSources.isEmpty()
        || std::any_of(googleServices.cbegin(), googleServices.cend(), [](GoogleService service) {
               return service == GoogleService::docs || service == GoogleService::sheets
                   || service == GoogleService::drive;
           });
    // Deriving terms costs a wait, so it is skipped when the ledger may use up the budget: with a
    // budget of 1 and the ledger read, 1 - 1 leaves 0.
    if (budget - (readsLedger ? 1 : 0) > 0 && deriveQuery && searched
        && workflow.queryStrategy != QueryStrategy::goal) {
        if (traces)
            m_context.liveAnswer.setStage(groundingPassSearchStage);
        const std::optional<QString> derived
            = co_await deriveGroundingQuery(context, workflow.queryStrategy, requiredAccountContext, modelLease);
        if (!workspaceHolds())
            co_return {};
        // Without a derived query the original stays in use, and the step below then reports the
        // meeting goal; a derived text equal to the original is reported the same way.
        if (derived)
            groundingQuery = *derived;
        if (m_context.liveAnswer.runGeneration() == runGeneration)
            m_context.updateStep(workflowAIApp(m_context.defaults).id, groundingPassSearchStage,
                WorkflowStep::Status::succeeded,
                groundingQuery == query ? u"Used the meeting goal"_s : u"Focused on live topics"_s, std::nullopt);
    }

    // The generation is compared again since the derivation may have waited; a newer answer must
    // not get this pass's rows.
    if (m_context.liveAnswer.runGeneration() == runGeneration)
        for (const WorkflowApp &app : apps)
            m_context.updateStep(app.id, sourceWorkflowLabel(app), WorkflowStep::Status::running,
                u"Connecting via "_s + groundingPassConnectionName(app.kind), std::nullopt);

    // Starts as read with no snippet, so a workflow that does not read the ledger publishes no
    // ledger gap.
    LedgerGroundingRead ledger { std::nullopt, GroundingReadState::read };
    if (readsLedger) {
        ledger = co_await ledgerGroundingSnippet(
            context, workflow.maxCharsPerSource, requiredAccountContext, ledgerBackend.environment);
        if (!self)
            co_return {};
    }
    publish(m_ledgerGap,
        ledger.read == GroundingReadState::read ? std::nullopt : std::optional<GroundingReadState>(ledger.read));
    // Cleared before the connector and suite reads so that gaps of an earlier pass do not stay
    // visible. The Google read depends on it too, because the linked-document value is picked up
    // again after that call.
    publish(m_connectorGaps, QList<GroundingSourceRead>());
    publish(m_linkedDocumentGaps, QList<GoogleLinkedDocuments::DocumentRead>());
    QList<GroundingSourceRead> reads;
    QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentReads;
    if (!workspaceHolds())
        co_return {};
    QList<GroundingSnippet> snippets;
    if (ledger.snippet)
        snippets.append(*ledger.snippet);
    // Counts the snippet actually gained, 0 or 1, not the attempt: a ledger that was read but gave
    // nothing leaves its slot to the connectors.
    const int ledgerResults = int(snippets.size());

    if (ledgerResults < budget && manager() && (!connectorServers.isEmpty() || !teamSources.isEmpty())) {
        // The account is checked again because the derivation and the ledger may both have waited
        // since the check at the start.
        if (requiredAccountContext && !m_context.accountIsCurrent(*requiredAccountContext, true))
            co_return {};
        // With a session the limit is a set that is present but empty, not an absent one, so no
        // connected server is named to the manager.
        const std::optional<QSet<QString>> limitTo = session ? QSet<QString>() : workflow.servers;
        const GroundingRound round = co_await manager()->groundingSnippets(context, groundingQuery, limitTo,
            includeTeam, workflow.maxCharsPerSource, budget - ledgerResults,
            requiredAccountContext ? requiredAccountContext->mcpAccountLease : std::nullopt, {}, query);
        // The manager's read belongs to the selection seen at the start. If the board changed
        // meanwhile, the round is dropped before its snippets or gaps are used.
        if (namesWhiteboard && whiteboardIdentity() != whiteboard)
            co_return {};
        if (!self)
            co_return {};
        snippets.append(round.snippets);
        reads.append(round.reads);
        publish(m_connectorGaps, groundingPassGaps(reads, selectedIDs, snippets));
        if (!workspaceHolds())
            co_return {};
    }

    // Both suites' slots are decided before either is read.
    QList<MicrosoftService> microsoftServices;
    // A granted service that cannot be read through links is left out before slots are shared, so
    // it does not take one from a service that can.
    const QSet<MicrosoftService> microsoftReadable = MicrosoftLinkedDocuments::readableServices();
    for (const MicrosoftService service : grantedMicrosoftServices())
        if (microsoftReadable.contains(service))
            microsoftServices.append(service);
    std::sort(microsoftServices.begin(), microsoftServices.end(),
        [](MicrosoftService a, MicrosoftService b) { return a.rawValue() < b.rawValue(); });
    // The last argument is the connectors' share: with 3 snippets so far and 1 from the ledger, it
    // is 2.
    const GroundingContextPolicy::SourceSlotPlan plan
        = GroundingContextPolicy::sourceSlotPlan(budget, ledgerResults, int(snippets.size()) - ledgerResults);
    const GroundingContextPolicy::DirectSlotPlan slots = GroundingContextPolicy::directProviderSlots(
        plan.remainder, int(googleServices.size()), int(microsoftServices.size()));

    // A missing lease must not be passed on: googleGroundingSnippets would capture a new one by
    // itself. The services that would have had a slot get signed-out rows instead.
    if (slots.google >= 1 && !googleServices.isEmpty() && !googleLease) {
        const QList<GoogleService> asked = googleServices.mid(0, slots.google);
        reads.append(googleReads(QSet<GoogleService>(asked.cbegin(), asked.cend()), GroundingReadState::signedOut));
        publish(m_connectorGaps, groundingPassGaps(reads, selectedIDs, snippets));
    } else if (slots.google >= 1 && !googleServices.isEmpty()) {
        const QList<GoogleService> asked = googleServices.mid(0, slots.google);
        const GroundingRound round = co_await googleGroundingSnippets(context,
            QSet<GoogleService>(asked.cbegin(), asked.cend()), groundingQuery, workflow.maxCharsPerSource, googleLease);
        if (!self)
            co_return {};
        snippets.append(round.snippets);
        reads.append(round.reads);
        publish(m_connectorGaps, groundingPassGaps(reads, selectedIDs, snippets));
        // The Google round does not return its linked-document gaps but publishes them, so they
        // are read back here to be kept with the cache entry and the trace.
        linkedDocumentReads.append(m_linkedDocumentGaps.value());
        if (!workspaceHolds())
            co_return {};
    }
    if (slots.microsoft >= 1 && !microsoftServices.isEmpty()) {
        const QList<MicrosoftService> asked = microsoftServices.mid(0, slots.microsoft);
        const GroundingRound round = co_await microsoftGroundingSnippets(
            context, QSet<MicrosoftService>(asked.cbegin(), asked.cend()), groundingQuery, workflow.maxCharsPerSource);
        if (!self)
            co_return {};
        snippets.append(round.snippets);
        reads.append(round.reads);
        publish(m_connectorGaps, groundingPassGaps(reads, selectedIDs, snippets));
        if (!workspaceHolds())
            co_return {};
    }

    // The whiteboard is compared once more since the suites may have waited after the connector
    // check. Past this point nothing waits, so what is stored matches the state just tested.
    if (!workspaceHolds() || (namesWhiteboard && whiteboardIdentity() != whiteboard))
        co_return {};
    // Entries past their two minutes are dropped, and the cache never holds more than a bound.
    const QDateTime stored = m_context.clock.now();
    m_cache.removeIf([&](const QHash<QString, GroundingCacheEntry>::iterator entry) {
        return !entry->at.isValid() || entry->at.msecsTo(stored) >= groundingPassCacheSeconds * 1000;
    });
    // Makes room before the insert: at 64 entries the one with the earliest time goes, leaving 63,
    // and the new one brings it back to 64.
    while (m_cache.size() >= groundingPassCacheLimit) {
        auto oldest = std::min_element(m_cache.begin(), m_cache.end(),
            [](const GroundingCacheEntry &a, const GroundingCacheEntry &b) { return a.at < b.at; });
        m_cache.erase(oldest);
    }
    // Failed reads are stored along with the snippets, so a source that was unavailable stays a
    // gap for the same key until the entry expires. The age counts from the end of the pass, not
    // from its start.
    m_cache.insert(cacheKey, GroundingCacheEntry { stored, snippets, ledger.read, reads, linkedDocumentReads });
    // Reached only by a fresh pass; a cache hit returns earlier and does not propose the same
    // terms again.
    proposeGlossaryFromConnectedSnippets(snippets, std::nullopt);
    if (m_context.liveAnswer.runGeneration() == runGeneration)
        finishGroundingTrace(apps, snippets, false, ledger.read, reads, linkedDocumentReads);
    co_return snippets;
}

// Runs the pass with the default budget and query derivation on, then joins snippets and gaps with
// the base context. The gaps are taken from the published values because the pass returns only
// snippets.
QCoro::Task<GroundedRequest> Grounding::groundRequest(TaskContext context, PromptWorkflow workflow, QString promptID,
    QString query, QString baseContext, int runGeneration, AccountOperationContext account,
    AccountBoundModelLease lease, std::shared_ptr<PromptResearchSession> session)
{
    const Alive self = alive();
    GroundedRequest grounded;
    grounded.snippets = co_await groundingSnippets(
        context, workflow, promptID, query, runGeneration, std::nullopt, true, account, lease, session);
    // If the owner went away, the published gaps can no longer be read, so the request goes on
    // with its base context unchanged and no gaps.
    if (!self) {
        grounded.context = baseContext;
        co_return grounded;
    }
    grounded.ledgerGap = m_ledgerGap.value();
    grounded.connectorGaps = m_connectorGaps.value();
    grounded.linkedDocumentGaps = m_linkedDocumentGaps.value();
    // Called even when there are no snippets, because the gaps may still have to be disclosed.
    grounded.context = groundedPromptContext(
        baseContext, grounded.snippets, grounded.ledgerGap, grounded.connectorGaps, grounded.linkedDocumentGaps);
    co_return grounded;
}

} // namespace velmora::appstate

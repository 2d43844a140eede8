// The grounding pass of a request: which of its workflow's sources are read, the trace rows of
// those reads while the request is the live answer, the gaps the answer must disclose, and a
// two-minute cache of the outcome. The decision ledger is the source read directly here; a
// research session reads the connected apps itself, and the workspace suites and team sources
// join once their connections exist in the store.

#include "AppState.h"

#include "AI/DecisionLogService.h"
#include "AI/PromptResearchSession.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/MCP/GroundingContextPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Takes a request past a row of early exits (stale account, no budget, fresh cache entry, ledger
// not wanted) before anything is read. What remains derives search terms where they help, reads
// the ledger, publishes the gaps, caches the result and closes the trace. After each wait the code
// checks that the store still lives, and trace rows are written only while the run generation is
// the request's own. groundRequest wraps the pass and copies the gaps out, because they sit in
// shared fields that a later pass overwrites.
constexpr int groundingPassDefaultBudget = 4;
// Multiplied by 1000 where ages are compared: an entry 119 seconds old is used, one of exactly 120
// seconds is not.
constexpr qint64 groundingPassCacheSeconds = 120;
// Serves as both the live stage text and the label of the trace row, so the finished row matches
// what was shown during the wait.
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

// Search terms help sources that are searched; the ledger is read whole.
bool groundingPassSearchesSources(const QList<WorkflowApp> &apps)
{
    // Google sources count only if listed here; another google: ID gives no reason to derive
    // terms. Connected apps and team sources are matched by prefix instead.
    static const QSet<QString> searchedGoogle { u"google:docs"_s, u"google:sheets"_s, u"google:drive"_s };
    for (const WorkflowApp &app : apps)
        if (app.id.startsWith(u"mcp:"_s) || app.id.startsWith(u"team:"_s) || searchedGoogle.contains(app.id))
            return true;
    return false;
}

} // namespace

// Returns the snippets and leaves the gaps in the store's fields. An empty list may mean a stale
// account, no budget, a changed workspace or nothing found, so the return value alone does not
// tell these apart. Parameters are taken by value because references could dangle once the
// coroutine suspends.
QCoro::Task<QList<GroundingSnippet>> AppState::groundingSnippets(TaskContext context, PromptWorkflow workflow,
    QString promptID, QString query, int runGeneration, std::optional<int> maxSources, bool deriveQuery,
    std::optional<AccountOperationContext> requiredAccountContext, std::optional<AccountBoundModelLease> modelLease,
    std::shared_ptr<PromptResearchSession> session)
{
    Q_UNUSED(promptID);
    QPointer<AppState> self(this);
    if (requiredAccountContext && !accountOperationContextIsCurrent(*requiredAccountContext, true))
        co_return {};
    const GoogleWorkspaceContextLease workspace = googleWorkspaceContextLease();
    // The lease is noted once and compared after each wait. self comes first, since asking for the
    // present lease needs a living store.
    const auto workspaceHolds = [&] { return self && googleWorkspaceContextLease() == workspace; };
    const int budget = maxSources.value_or(groundingPassDefaultBudget);
    if (budget < 1)
        co_return {};

    // A research session reads the connected apps itself.
    QList<WorkflowApp> apps;
    for (const WorkflowApp &app : workflowApps(workflow))
        if (!session || !app.id.startsWith(u"mcp:"_s))
            apps.append(app);
    QStringList appIDs;
    for (const WorkflowApp &app : apps)
        appIDs.append(app.id);
    MCPConnectionManager *const manager = mcp.data();
    // A changed part of the key misses the older entry, for instance a capability revision going
    // from 3 to 4. Without a manager the revision is written as 0. The last part separates passes
    // with a research session, whose app list lacks the connected apps.
    const QString cacheKey = QStringList { workflow.groundingShapeKey(), GroundingContextPolicy::canonicalQuery(query),
        appIDs.join(u','), QString::number(manager ? manager->capabilityRevision.value() : 0), QString::number(budget),
        workspace.cacheKey(), QString(), u"specialist:"_s + (session ? u"true"_s : u"false"_s) }
                                 .join(u'|');
    // Good only until the first wait. Later steps compare the generations afresh, because a newer
    // run may have begun meanwhile.
    const bool traces = aiRunGeneration == runGeneration;
    const QDateTime now = storeClockRef().now();

    if (const auto cached = groundingCache.constFind(cacheKey); cached != groundingCache.cend() && cached->at.isValid()
        && cached->at.msecsTo(now) < groundingPassCacheSeconds * 1000) {
        if (!workspaceHolds())
            co_return {};
        // The copy stays usable even if a call below changes the cache and invalidates the
        // iterator.
        const GroundingCacheEntry entry = *cached;
        // A cached answer has to disclose the same gaps as a fresh one, so they are rebuilt from
        // the entry. The state read becomes no gap; any other state is itself the gap.
        ledgerGroundingGap = entry.ledgerRead == GroundingReadState::read
            ? std::nullopt
            : std::optional<GroundingReadState>(entry.ledgerRead);
        connectorGroundingGaps = GroundingSourceDisclosure::undisclosed(entry.connectorReads, entry.snippets);
        linkedDocumentGroundingGaps = GoogleLinkedDocuments::Disclosure::unread(entry.linkedDocumentReads);
        if (traces)
            finishGroundingTrace(
                apps, entry.snippets, true, entry.ledgerRead, entry.connectorReads, entry.linkedDocumentReads);
        co_return QList<GroundingSnippet>(entry.snippets);
    }

    const DecisionLogService::Backend ledgerBackend = decisionLedgerBackend();
    const bool readsLedger = workflow.includeLedger && groundLedger.value()
        && ledgerConfigured(ledgerBackend.environment) && kestromConnected.value();
    // Set before the read, so the session is marked even if the ledger then yields no snippet.
    if (readsLedger && session)
        session->setExternalMaterial(true);
    // Nothing to read: no gap of an earlier request may be disclosed as this one's.
    if (!readsLedger) {
        ledgerGroundingGap = std::nullopt;
        connectorGroundingGaps = QList<GroundingSourceRead>();
        linkedDocumentGroundingGaps = QList<GoogleLinkedDocuments::DocumentRead>();
        co_return {};
    }

    QString groundingQuery = query;
    // The ledger takes one place of the budget. The default 4 leaves 3 for other sources, while a
    // maxSources of 1 leaves none, so no terms are derived. The goal strategy keeps the query as
    // given.
    if (budget - (readsLedger ? 1 : 0) > 0 && deriveQuery && groundingPassSearchesSources(apps)
        && workflow.queryStrategy != QueryStrategy::goal) {
        if (traces)
            aiStage = groundingPassSearchStage;
        const std::optional<QString> derived
            = co_await deriveGroundingQuery(context, workflow.queryStrategy, requiredAccountContext, modelLease);
        if (!workspaceHolds())
            co_return {};
        if (derived)
            groundingQuery = *derived;
        if (aiRunGeneration == runGeneration)
            updateWorkflowStep(workflowAIApp().id, groundingPassSearchStage, WorkflowStep::Status::succeeded,
                groundingQuery == query ? u"Used the meeting goal"_s : u"Focused on live topics"_s, std::nullopt);
    }

    if (aiRunGeneration == runGeneration)
        for (const WorkflowApp &app : apps)
            updateWorkflowStep(app.id, sourceWorkflowLabel(app), WorkflowStep::Status::running,
                u"Connecting via "_s + groundingPassConnectionName(app.kind), std::nullopt);

    // Uses the same environment that ledgerConfigured was asked about, so the test and the read
    // agree on the backend.
    const LedgerGroundingRead ledger = co_await ledgerGroundingSnippet(
        context, workflow.maxCharsPerSource, requiredAccountContext, ledgerBackend.environment);
    if (!self)
        co_return {};
    // Written before the workspace check: a request whose workspace changed returns no snippets,
    // but the gaps of the request before it are already replaced.
    ledgerGroundingGap
        = ledger.read == GroundingReadState::read ? std::nullopt : std::optional<GroundingReadState>(ledger.read);
    connectorGroundingGaps = QList<GroundingSourceRead>();
    linkedDocumentGroundingGaps = QList<GoogleLinkedDocuments::DocumentRead>();
    if (!workspaceHolds())
        co_return {};
    QList<GroundingSnippet> snippets;
    if (ledger.snippet)
        snippets.append(*ledger.snippet);

    // The clock is read again because the wait may have been long, and the earlier time would
    // shorten the entry's life. A ledger state other than read is cached too, so its gap repeats
    // until the entry expires.
    groundingCache.insert(cacheKey, GroundingCacheEntry { storeClockRef().now(), snippets, ledger.read, {}, {} });
    if (aiRunGeneration == runGeneration)
        finishGroundingTrace(apps, snippets, false, ledger.read, {}, {});
    co_return snippets;
}

// Bundles snippets, gaps and the finished prompt context into one value. It sets no source limit,
// so the default of four applies, and it allows search terms to be derived.
QCoro::Task<AppState::GroundedRequest> AppState::groundRequest(TaskContext context, PromptWorkflow workflow,
    QString promptID, QString query, QString baseContext, int runGeneration, AccountOperationContext account,
    AccountBoundModelLease lease, std::shared_ptr<PromptResearchSession> session)
{
    QPointer<AppState> self(this);
    GroundedRequest grounded;
    grounded.snippets = co_await groundingSnippets(
        context, workflow, promptID, query, runGeneration, std::nullopt, true, account, lease, session);
    // Without a store there are no gaps to read, so the request keeps its base context unchanged.
    if (!self) {
        grounded.context = baseContext;
        co_return grounded;
    }
    // The gaps are copied right after the wait with no suspension in between, so another coroutine
    // on this thread can't replace them halfway.
    grounded.ledgerGap = ledgerGroundingGap.value();
    grounded.connectorGaps = connectorGroundingGaps.value();
    grounded.linkedDocumentGaps = linkedDocumentGroundingGaps.value();
    grounded.context = groundedPromptContext(
        baseContext, grounded.snippets, grounded.ledgerGap, grounded.connectorGaps, grounded.linkedDocumentGaps);
    co_return grounded;
}

} // namespace velmora

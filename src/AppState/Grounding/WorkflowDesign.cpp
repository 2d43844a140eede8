// Which apps a prompt's workflow reads, the plan a run lays out from it, how the grounding reads
// end up in that plan, and the texts the quick-prompt chips show about it.

#include "Grounding.h"

#include "AI/DecisionLogService.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Integrations/TeamConnectors.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/PromptReason.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Decides which apps a prompt reads and keeps the visible step list in line with what was read. A
// rebuild designs a workflow for each prompt and publishes it with its app list; a run lays the
// apps out as pending steps, and the finished reads then settle those steps. The app ID ties these
// stages together: its prefix selects the tool name, and the whole ID matches snippets and
// addresses the step to update, so a change to its form has to be made in all of them. The chip
// texts come from the published app lists and from the end of the transcript.
const QString workflowLedgerAppID = u"api:decision-ledger"_s;
// Both ways of fetching the transcript's end in promptReasons use this cap, so a reason can only
// come from the last 1500 characters.
constexpr qsizetype workflowReasonTranscriptCharacters = 1500;
// Docs and Sheets are found through a Drive listing once the app asks for Drive's read-only
// metadata scope.
bool workflowDesignDriveMetadataScope()
{
    // Worked out on the first call and kept for the life of the process. One requestable service
    // with the scope is enough; an empty list gives false.
    static const bool requested = [] {
        const QList<GoogleService> services = GoogleService::requestable();
        return std::any_of(services.cbegin(), services.cend(), [](GoogleService service) {
            return service.scopeURLs().contains(u"https://www.googleapis.com/auth/drive.metadata.readonly"_s);
        });
    }();
    return requested;
}

// Stands for work done on this machine, such as the validation step. The object is static, so the
// returned reference stays valid.
const WorkflowApp &workflowLocalApp()
{
    static const WorkflowApp app { u"local:brindove"_s, u"Brindove"_s, u"macbook"_s, WorkflowConnectionKind::local };
    return app;
}

// Each step starts as pending; the app steps are settled later by finishGroundingTrace.
WorkflowStep workflowPlannedStep(
    qint64 id, const QString &label, const std::optional<WorkflowApp> &app, const std::optional<QString> &tool)
{
    WorkflowStep step;
    step.id = id;
    step.label = label;
    step.status = WorkflowStep::Status::pending;
    step.app = app;
    step.tool = tool;
    return step;
}

// The detail of an app step without snippets, or none for "nothing to say".
std::optional<QString> workflowGapDetail(bool ledger, const std::optional<GroundingReadState> &state)
{
    // None is returned both for an app that reported no state and for one that was read without
    // trouble. The caller then puts in its own general text.
    if (!state)
        return std::nullopt;
    // The ledger flag changes the wording only for the signed-out and unavailable states. With no
    // default case, a compiler can warn when a new state is not handled here.
    switch (state->value) {
    case GroundingReadState::notRead:
        return u"Not read; workflow continued"_s;
    case GroundingReadState::read:
        return std::nullopt;
    case GroundingReadState::muted:
        return u"Muted for this call"_s;
    case GroundingReadState::signedOut:
        return ledger ? u"No ledger session; workflow continued"_s : u"Sign-in required"_s;
    case GroundingReadState::unavailable:
        return ledger ? u"Couldn't reach the ledger; workflow continued"_s
                      : u"Couldn't reach the app; workflow continued"_s;
    }
    return std::nullopt;
}

} // namespace

// Lays the steps out in running order: search terms, apps, composition, validation, AI review,
// writeback. Only composition is always present, so a run without a workflow still gets a plan.
// With a topics workflow, two apps and a validation, the steps are 1 search terms, 2 and 3 the
// apps, 4 composition and 5 validation.
void Grounding::installPromptWorkflowPlan(const std::optional<PromptWorkflow> &workflow, const QString &composition,
    const std::optional<QString> &validation, const std::optional<WorkflowPlanReview> &aiReview,
    const std::optional<std::pair<QString, WorkflowApp>> &writeback)
{
    const QList<WorkflowApp> apps = workflow ? workflowApps(*workflow) : QList<WorkflowApp>();
    const WorkflowApp answering = workflowAIApp(m_context.defaults);
    QList<WorkflowStep> steps;
    const auto add
        = [&steps](const QString &label, const std::optional<WorkflowApp> &app, const std::optional<QString> &tool) {
              // The ID is taken before the append, so IDs run from 1 without gaps as long as steps
              // are added only through this lambda.
              steps.append(workflowPlannedStep(steps.size() + 1, label, app, tool));
          };
    // Search terms are needed only when there is an app to search and the strategy is built on
    // topics or claims. The step names the answering app but shows the fast model's ID, not the
    // selected one.
    if (workflow && !apps.isEmpty()
        && (workflow->queryStrategy == QueryStrategy::topics || workflow->queryStrategy == QueryStrategy::claims))
        add(u"Prepare search terms"_s, answering,
            LLMCatalog::fastAudit(
                Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults)
                .id);
    for (const WorkflowApp &app : apps)
        add(sourceWorkflowLabel(app), app, workflowToolName(app));
    add(composition, answering, Config::selectedModelID(m_context.defaults));
    if (validation)
        add(*validation, workflowLocalApp(), std::nullopt);
    if (aiReview)
        add(aiReview->label, aiReview->app, aiReview->tool);
    if (writeback)
        add(writeback->first, writeback->second, std::nullopt);
    // The plan is handed over in one piece, after the last step is known.
    m_context.installPlan(steps);
}

// Settles the step of each app once: succeeded with at least one snippet, failed when the app was
// unavailable or a linked document could not be read, otherwise skipped. The ledger's state has
// its own parameter and is not looked up among the connector reads.
void Grounding::finishGroundingTrace(const QList<WorkflowApp> &apps, const QList<GroundingSnippet> &snippets,
    bool cached, GroundingReadState ledgerRead, const QList<GroundingSourceRead> &connectorReads,
    const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentReads)
{
    QHash<QString, std::optional<GroundingReadState>> states;
    // The first state reported for a source stands; without the check, insert would replace it
    // with a later one.
    for (const GroundingSourceRead &read : connectorReads)
        if (!states.contains(read.sourceID))
            states.insert(read.sourceID, read.state);

    for (const WorkflowApp &app : apps) {
        QList<GroundingSnippet> own;
        // A snippet with a source ID is matched by that ID alone. Only one without it falls back
        // to the name, which must then equal the app's display name exactly.
        for (const GroundingSnippet &snippet : snippets)
            if (snippet.sourceID ? *snippet.sourceID == app.id : snippet.serverName == app.name)
                own.append(snippet);
        const QString label = sourceWorkflowLabel(app);
        // A Google service's step also says how many of its linked documents could not be read.
        std::optional<QString> linkedNote;
        // The prefix is seven characters long, so "google:docs" yields "docs". An unknown service
        // simply gets no note.
        if (app.id.startsWith(u"google:"_s))
            if (const auto service = GoogleService::fromRawValue(app.id.mid(7)))
                linkedNote = GoogleLinkedDocuments::Disclosure::stepDetail(linkedDocumentReads, *service);
        if (!own.isEmpty()) {
            // Keeps the greatest age among the snippets: 40, none and 90 give 90. It stays empty
            // when no snippet is stale.
            std::optional<double> staleAge;
            for (const GroundingSnippet &snippet : own)
                if (snippet.staleAge)
                    staleAge = std::max(staleAge.value_or(*snippet.staleAge), *snippet.staleAge);
            QString detail = PromptWorkflows::groundingRowDetail(own.size(), cached, staleAge);
            if (linkedNote)
                detail += u"; "_s + *linkedNote;
            // The first snippet names the tool for the whole step, even if others came from
            // different tools.
            const std::optional<QString> tool
                = own.first().toolName.isEmpty() ? std::nullopt : std::optional<QString>(own.first().toolName);
            m_context.updateStep(app.id, label, WorkflowStep::Status::succeeded, detail, tool);
            continue;
        }
        const bool ledger = app.id == workflowLedgerAppID;
        // An app missing from the map gives an empty state, which is different from the notRead
        // state and leads to the general text below.
        const std::optional<GroundingReadState> state
            = ledger ? std::optional<GroundingReadState>(ledgerRead) : states.value(app.id);
        // A note on linked documents says more than the general state, so it is preferred.
        std::optional<QString> detail = !ledger && linkedNote ? linkedNote : workflowGapDetail(ledger, state);
        // The note marks the step as failed even if the service itself reported a read.
        WorkflowStep::Status status = (state && *state == GroundingReadState::unavailable) || linkedNote
            ? WorkflowStep::Status::failed
            : WorkflowStep::Status::skipped;
        // Reached when the app reported nothing, or was read but gave no snippet.
        if (!detail) {
            status = WorkflowStep::Status::skipped;
            detail = u"No usable result; workflow continued"_s;
        }
        m_context.updateStep(app.id, label, status, detail, std::nullopt);
    }
}

// Lists the apps this workflow can read under the current settings and connections. The order
// here, ledger, Google, connectors, team services, is also the order of the plan's steps and of
// the names in the summary.
QList<WorkflowApp> Grounding::workflowApps(const PromptWorkflow &workflow) const
{
    QList<WorkflowApp> apps;
    if (workflow.includeLedger && m_context.assistant.groundLedger.value()
        && m_context.ledgerConfigured(m_context.ledgerBackend().environment)
        && m_context.contextState.kestromConnected.value())
        apps.append(WorkflowApp {
            workflowLedgerAppID, u"Decision Ledger"_s, u"checkmark.seal"_s, WorkflowConnectionKind::api });
    // The setting for connected apps does not govern the ledger, which has its own switch and is
    // already in the list at this point.
    if (!m_context.assistant.useConnectedAppsInPrompts.value())
        return apps;

    // A service without an entry gets an empty symbol, because value() returns a default string.
    static const QHash<QString, QString> googleSymbols {
        { u"calendar"_s, u"calendar"_s },
        { u"docs"_s, u"doc.richtext"_s },
        { u"sheets"_s, u"tablecells"_s },
        { u"drive"_s, u"externaldrive"_s },
        { u"slides"_s, u"rectangle.on.rectangle"_s },
        { u"forms"_s, u"list.bullet.clipboard"_s },
    };
    // The workspace's list drives the loop, so a service the workflow names but the workspace does
    // not offer is left out.
    for (const GoogleService service : m_context.googleWorkspace.groundingServices()) {
        if (!workflow.googleServices.contains(service))
            continue;
        const QString raw = service.rawValue();
        // For "calendar" the ID is "google:calendar" and the name "Google Calendar". The name also
        // matches snippets that carry no source ID.
        apps.append(WorkflowApp { u"google:"_s + raw, u"Google "_s + raw.left(1).toUpper() + raw.mid(1),
            googleSymbols.value(raw), WorkflowConnectionKind::api });
    }

    if (const MCPConnectionManager *const manager = m_context.connectorManager()) {
        QSet<QString> named;
        // Both sides go through the same key function, so the workflow's spelling of a server need
        // not equal the server's ID.
        for (const QString &server : workflow.servers)
            named.insert(PromptWorkflows::compactKey(server));
        for (const MCPServerDescriptor &server : manager->researchableServers()) {
            if (!named.contains(PromptWorkflows::compactKey(server.id)))
                continue;
            // A connected server that lists no research tool has nothing to read; one still
            // connecting or only authorised may yet list one.
            if (manager->isConnected(server.id) && !manager->researchTool(server.id))
                continue;
            apps.append(WorkflowApp { u"mcp:"_s + server.id, server.name, server.symbol, WorkflowConnectionKind::mcp });
        }
    }

    if (workflow.includeTeam) {
        // An override replaces the configured list, even when it is empty. The argument of
        // value_or is evaluated either way, so configured() runs in both cases.
        const QList<TeamService> configured = m_context.teamServices.value_or(TeamConnectors::configured());
        // This list fixes the order and is the full choice: a further team service would not
        // appear until it is added here.
        for (const TeamService service : { TeamService::slack, TeamService::confluence }) {
            if (!configured.contains(service))
                continue;
            const bool slack = service == TeamService::slack;
            apps.append(WorkflowApp { service.sourceID(), slack ? u"Slack"_s : u"Confluence"_s,
                slack ? u"number.square"_s : u"book.closed"_s, WorkflowConnectionKind::api });
        }
    }
    return apps;
}

// Names the tool shown beside an app's planned step; none means the step shows no tool.
std::optional<QString> Grounding::workflowToolName(const WorkflowApp &app) const
{
    const QString &id = app.id;
    if (id.startsWith(u"mcp:"_s)) {
        const MCPConnectionManager *const manager = m_context.connectorManager();
        if (!manager)
            return std::nullopt;
        const std::optional<MCPTool> tool = manager->researchTool(id.mid(4));
        // A server that is still connecting may have no known tool yet but is kept in the app
        // list, so a general word stands in.
        return tool ? tool->name : u"search"_s;
    }
    if (id.startsWith(u"team:"_s))
        return u"search"_s;
    // Docs and Sheets are absent because their tool depends on the granted scope and is chosen
    // below. An ID with no entry anywhere, such as "google:drive", ends at the last return.
    static const QHash<QString, QString> fixed {
        { workflowLedgerAppID, u"recent-decisions"_s },
        { u"google:calendar"_s, u"events.list"_s },
        { u"google:slides"_s, u"presentations.get"_s },
        { u"google:forms"_s, u"forms.get"_s },
    };
    if (const auto found = fixed.constFind(id); found != fixed.cend())
        return *found;
    if (id == u"google:docs"_s)
        return workflowDesignDriveMetadataScope() ? u"files.list"_s : u"documents.get"_s;
    if (id == u"google:sheets"_s)
        return workflowDesignDriveMetadataScope() ? u"files.list"_s : u"spreadsheets.values.get"_s;
    return std::nullopt;
}

// Designs the workflows of all prompts afresh and publishes them. The grounding cache is cleared
// first, so reads kept for the former designs are not carried over.
void Grounding::rebuildPromptWorkflows()
{
    clearCache();
    // An active glossary run keeps its generation and suggestions. Otherwise the generation is
    // raised, so a number captured earlier no longer matches, and the former results are cleared.
    if (!m_context.contextState.connectedGlossaryActiveRunID) {
        ++m_context.connectedGlossaryGeneration;
        m_glossaryCache.reset();
        publish(m_glossaryMetrics, std::nullopt);
        publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
        publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
        publish(m_context.connectedGlossarySuggestionStatus,
            ConnectedGlossarySuggestionStatus(ConnectedGlossarySuggestionStatus::idle));
    }
    // The connected glossary is reviewed outside a recording, once an app is authorised.
    const MCPConnectionManager *const manager = m_context.connectorManager();
    // Without a manager the first operand is false and the pointer is not followed.
    publish(m_context.glossaryReviewPending,
        manager && !manager->authorizedServerIDs->isEmpty() && !m_context.isRecording());
    // A later prompt with the same id replaces an earlier one.
    QHash<QString, PromptWorkflow> designs;
    QHash<QString, QList<WorkflowApp>> sources;
    // Custom prompts come second, so on an equal ID the user's prompt wins over the built-in one.
    for (const QList<QuickPrompt> &prompts : { QuickPrompts::all(), m_context.customPrompts() }) {
        for (const QuickPrompt &prompt : prompts) {
            auto [workflow, apps] = designWorkflow(prompt);
            designs.insert(prompt.id, std::move(workflow));
            sources.insert(prompt.id, std::move(apps));
        }
    }
    // Both maps are filled in the same pass and therefore hold the same prompt IDs.
    publish(m_context.designedPromptWorkflows, designs);
    publish(m_context.promptWorkflowSources, sources);
}

// Starts from the prompt's standard workflow and adds the servers that look relevant to it. The
// widened workflow still goes through workflowApps, so an added server may yet be missing from the
// app list. Nothing is published here, which lets workflowSummary call it too.
std::pair<PromptWorkflow, QList<WorkflowApp>> Grounding::designWorkflow(const QuickPrompt &prompt) const
{
    const PromptWorkflow start = PromptWorkflows::workflowFor(prompt);
    QSet<QString> extra;
    if (const MCPConnectionManager *const manager = m_context.connectorManager()) {
        // Connected or authorised servers the user did not mute, judged by their research tool.
        for (const MCPServerDescriptor &server : manager->researchableServers()) {
            const std::optional<MCPTool> tool = manager->researchTool(server.id);
            // A custom server without a tool is passed over. Any other server without one is
            // judged by its ID and name alone.
            if (server.isCustom && !tool)
                continue;
            const QString toolText = tool ? tool->name + u"\n"_s + tool->description.value_or(QString()) : QString();
            if (PromptWorkflows::isRelevant(server.id, server.name, toolText, start))
                extra.insert(server.id);
        }
    }
    const PromptWorkflow workflow = start.addingServers(extra);
    return { workflow, workflowApps(workflow) };
}

QString Grounding::workflowSummary(const QuickPrompt &prompt) const
{
    const QHash<QString, QList<WorkflowApp>> designed = m_context.assistant.promptWorkflowSources.value();
    // The contains() check separates a prompt designed with no apps, whose empty list is used,
    // from one not designed yet, which is worked out on the spot.
    const QList<WorkflowApp> sources
        = designed.contains(prompt.id) ? designed.value(prompt.id) : designWorkflow(prompt).second;
    const QString answering = workflowAIApp(m_context.defaults).name;
    if (sources.isEmpty())
        return u"Workflow: transcript \u2192 "_s + answering;
    QStringList names;
    for (const WorkflowApp &app : sources)
        names.append(app.name);
    return u"Workflow: "_s + names.join(u" \u00B7 "_s) + u" \u2192 "_s + answering;
}

std::optional<QString> Grounding::promptReason(const QuickPrompt &prompt) const
{
    // The result has one entry for each prompt given, so the list for a single prompt is not
    // empty.
    return promptReasons({ prompt }).constFirst();
}

// Returns one entry per prompt in the same order, none where no reason applies, so callers can
// pair the two lists by index.
QList<std::optional<QString>> Grounding::promptReasons(const QList<QuickPrompt> &prompts) const
{
    // Prompt IDs are lowercased before the lookup, so entries must be written in lower case. The
    // check against the history compares IDs as they are.
    static const QSet<QString> reasoned { u"logdecision"_s, u"risks"_s, u"unresolved"_s, u"factcheck"_s, u"summary"_s,
        u"tasks"_s, u"commitments"_s, u"agenda"_s, u"whattoask"_s, u"dispute"_s };
    QSet<QString> asked;
    for (const AIExchange &exchange : m_context.assistant.aiHistory.value())
        if (exchange.promptID)
            asked.insert(*exchange.promptID);
    // The hook is looked for once, and only when some prompt can carry it.
    std::optional<std::optional<QString>> because;
    QList<std::optional<QString>> reasons;
    reasons.reserve(prompts.size());
    for (const QuickPrompt &prompt : prompts) {
        if (asked.contains(prompt.id) || !reasoned.contains(text::lowercased(prompt.id))) {
            reasons.append(std::nullopt);
            continue;
        }
        // The outer optional tells whether the search has run, the inner one whether it found a
        // phrase. A search without a result is thus remembered and not repeated for the next
        // prompt.
        if (!because) {
            // The tail callback may be unset; the end is then cut from the full transcript.
            const std::optional<PromptReason::Hook> hook = PromptReason::strongestHook(m_context.transcriptTail
                    ? m_context.transcriptTail(workflowReasonTranscriptCharacters)
                    : text::suffixCharacters(m_context.transcriptText(), workflowReasonTranscriptCharacters));
            because = hook ? std::optional<QString>(u"You mentioned "_s + hook->phrase) : std::nullopt;
        }
        reasons.append(*because);
    }
    return reasons;
}

} // namespace velmora::appstate

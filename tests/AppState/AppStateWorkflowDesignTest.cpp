/*
 * Checks how an answer's workflow is planned, which apps it may read and how each app's step is
 * closed. The tests drive the grounding component and read the outcome from shared state: the live
 * answer's steps, the designed workflows and the context flags. A plan has to be installed before
 * a grounding trace is finished, since finishing updates steps that already exist. Which apps
 * appear depends on grants, mutes, connector states and cached tools, so these are set before a
 * workflow is designed. Some of them live in the standard user defaults and are put back when the
 * fixture is destroyed.
 */
#include "AI/PromptResearchSession.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "LoopbackBackend.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Text/UnicodeText.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The prefix of an app's ID tells the kind of source: api:, mcp:, google: or team:. Steps and read
// states are matched to an app by the full ID.
const WorkflowApp ledgerApp { u"api:decision-ledger"_s, u"Decision Ledger"_s, u"checkmark.seal"_s,
    WorkflowConnectionKind::api };
const WorkflowApp jiraApp { u"mcp:jira"_s, u"Jira"_s, u"ticket"_s, WorkflowConnectionKind::mcp };

// The default text asks about risks. Tests that need a workflow with particular sources overwrite
// the text or pass a title with the right words.
QuickPrompt prompt(const QString &id, const QString &title = u"Custom"_s)
{
    QuickPrompt p;
    p.id = id;
    p.title = title;
    p.prompt = u"What are the risks?"_s;
    return p;
}

// The schema is the same for each tool, with a single query property, so the name alone decides
// whether a tool counts as research: search_issues does, create_issue does not.
MCPTool researchTool(const QString &name)
{
    MCPTool tool;
    tool.name = name;
    tool.inputSchema = QJsonObject { { u"properties"_s, QJsonObject { { u"query"_s, QJsonObject() } } } };
    return tool;
}

MCPServerDescriptor server(const QString &id, const QString &name, bool custom = false)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    // Derived from the ID, so "jira" gives "jira.symbol" and a test can tell that an app's symbol
    // was taken from its server.
    descriptor.symbol = id + u".symbol"_s;
    descriptor.isCustom = custom;
    return descriptor;
}

class WorkflowDesign : public StoreFixture
{
protected:
    WorkflowDesign()
    {
        seam::setGroundLedger(*state, true);
        seam::setKestromConnected(*state, true);
    }
    // The ledger is the sole source here, so a plan has at most one read step and the query
    // strategy decides whether a search-terms step precedes it.
    static PromptWorkflow ledgerWorkflow(QueryStrategy strategy)
    {
        PromptWorkflow workflow;
        workflow.includeLedger = true;
        workflow.queryStrategy = strategy;
        return workflow;
    }
    const WorkflowStep &step(const QString &appID) const
    {
        for (const WorkflowStep &s : state->liveAnswer().workflowSteps().value())
            if (s.app && s.app->id == appID)
                return s;
        // A missing step ends the test with an exception instead of yielding a default step whose
        // fields might happen to match.
        throw std::runtime_error("no step");
    }
};

TEST_F(WorkflowDesign, aPromptPlanListsSearchTermsReadsCompositionAndTheOptionalStepsInOrder)
{
    ASSERT_TRUE(state->accountScope().ledgerConfigured());
    // The compose label is required; the check, the review and the final task step are optional
    // and come after it in that order. All are given here to get the longest plan.
    state->grounding().installPromptWorkflowPlan(ledgerWorkflow(QueryStrategy::topics), u"Compose the answer"_s,
        u"Check against the transcript"_s,
        appstate::WorkflowPlanReview {
            u"Review the answer"_s, appstate::workflowAIApp(UserDefaults::standard()), u"reviewer"_s },
        std::pair { u"File the tasks"_s, jiraApp });
    const QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    QStringList labels;
    for (const WorkflowStep &s : steps) {
        labels.append(s.label);
        EXPECT_EQ(s.status, WorkflowStep::Status::pending);
        EXPECT_EQ(s.detail, std::nullopt);
    }
    EXPECT_EQ(labels,
        QStringList({ u"Prepare search terms"_s, u"Read recent decisions"_s, u"Compose the answer"_s,
            u"Check against the transcript"_s, u"Review the answer"_s, u"File the tasks"_s }));
    ASSERT_EQ(steps.size(), 6);
    // The expected model IDs are worked out from the same settings the plan uses, so the test
    // holds whichever model is selected. Search terms go to the catalogue's fast audit model, the
    // answer to the selected one.
    EXPECT_EQ(steps.at(0).tool,
        LLMCatalog::fastAudit(
            Config::selectedModel(UserDefaults::standard()), Config::llmViaBackend(), UserDefaults::standard())
            .id);
    EXPECT_EQ(steps.at(1).tool, u"recent-decisions"_s);
    EXPECT_EQ(steps.at(2).tool, Config::selectedModelID(UserDefaults::standard()));
    EXPECT_EQ(steps.at(3).app->id, u"local:brindove"_s);
    EXPECT_EQ(steps.at(5).tool, std::nullopt);
    // Step IDs count from 1, so six steps end at ID 6 and the sequence counter stands at the last
    // ID given out.
    EXPECT_EQ(steps.last().id, 6);
    EXPECT_EQ(state->liveAnswer().stepSeq(), 6);
    EXPECT_TRUE(state->liveAnswer().tracePreplanned());

    // A new plan replaces the old one instead of extending it: the size is 2, the ledger read and
    // the composition, not 8.
    state->grounding().installPromptWorkflowPlan(
        ledgerWorkflow(QueryStrategy::goal), u"Compose"_s, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().size(), 2) << "the goal strategy derives no search terms";
    // Search terms serve the reads. With the ledger off there is nothing to search, so the topics
    // strategy adds no step and only the composition is left.
    seam::setGroundLedger(*state, false);
    state->grounding().installPromptWorkflowPlan(
        ledgerWorkflow(QueryStrategy::topics), u"Compose"_s, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().size(), 1) << "no app to read: no search terms either";
}

TEST_F(WorkflowDesign, theGroundingOutcomeClosesEachAppsStepByItsSnippetsOrItsReadState)
{
    // One row gives the read state of both apps and the status and detail each step must end with.
    // An empty jira value means that the connector has no entry in the reads at all, which differs
    // from an entry saying notRead.
    struct Case
    {
        GroundingReadState ledger;
        std::optional<GroundingReadState> jira;
        WorkflowStep::Status ledgerStatus;
        QString ledgerDetail;
        WorkflowStep::Status jiraStatus;
        QString jiraDetail;
    };
    using S = WorkflowStep::Status;
    const QString noResult = u"No usable result; workflow continued"_s;
    // No row has snippets, so the read state alone closes the step. A ledger that was read but
    // gave nothing is skipped with the same text as a connector without an entry. Signed out is
    // worded differently for the two apps, and unavailable is the one state here that fails a step
    // instead of skipping it.
    const Case cases[] = {
        { GroundingReadState::notRead, GroundingReadState::notRead, S::skipped, u"Not read; workflow continued"_s,
            S::skipped, u"Not read; workflow continued"_s },
        { GroundingReadState::read, std::nullopt, S::skipped, noResult, S::skipped, noResult },
        { GroundingReadState::muted, GroundingReadState::muted, S::skipped, u"Muted for this call"_s, S::skipped,
            u"Muted for this call"_s },
        { GroundingReadState::signedOut, GroundingReadState::signedOut, S::skipped,
            u"No ledger session; workflow continued"_s, S::skipped, u"Sign-in required"_s },
        { GroundingReadState::unavailable, GroundingReadState::unavailable, S::failed,
            u"Couldn't reach the ledger; workflow continued"_s, S::failed,
            u"Couldn't reach the app; workflow continued"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.ledger.value));
        // The plan is installed anew for each row, because the row before has already closed both
        // steps and they must start as running.
        state->liveAnswer().installWorkflowPlan({ WorkflowStep { 1, appstate::sourceWorkflowLabel(ledgerApp),
                                                      S::running, ledgerApp, std::nullopt, std::nullopt },
            WorkflowStep {
                2, appstate::sourceWorkflowLabel(jiraApp), S::running, jiraApp, std::nullopt, std::nullopt } });
        QList<GroundingSourceRead> reads;
        if (c.jira)
            reads.append(GroundingSourceRead { jiraApp.id, jiraApp.name, *c.jira });
        // A read of the ledger id in the connector map is not what the ledger step follows.
        reads.append(GroundingSourceRead { ledgerApp.id, ledgerApp.name, GroundingReadState::unavailable });
        state->grounding().finishGroundingTrace({ ledgerApp, jiraApp }, {}, false, c.ledger, reads, {});
        EXPECT_EQ(step(ledgerApp.id).status, c.ledgerStatus);
        EXPECT_EQ(step(ledgerApp.id).detail, c.ledgerDetail);
        EXPECT_EQ(step(jiraApp.id).status, c.jiraStatus);
        EXPECT_EQ(step(jiraApp.id).detail, c.jiraDetail);
    }

    // No source ID is set, so this snippet can be tied to the Jira step only by its server name.
    // The age of 180 seconds is what becomes "3 minutes" in the detail.
    GroundingSnippet byName;
    byName.serverName = u"Jira"_s;
    byName.toolName = u"search_issues"_s;
    byName.staleAge = 180;
    GroundingSnippet fresh = byName;
    fresh.staleAge = std::nullopt;
    // The fresh snippet comes first and the stale one second, yet the detail speaks of the cache,
    // so one stale snippet is enough. The step was left failed by the last row of the table, and
    // snippets now turn it into a success.
    state->grounding().finishGroundingTrace({ jiraApp }, { fresh, byName }, false, GroundingReadState::read, {}, {});
    EXPECT_EQ(step(jiraApp.id).status, S::succeeded);
    EXPECT_EQ(step(jiraApp.id).detail, u"Cached 3 minutes ago; app unreachable"_s);
    EXPECT_EQ(step(jiraApp.id).tool, u"search_issues"_s);
}

// A Google service's step says how many of its linked documents could not be read, after what
// it found or in place of why nothing was found.
TEST_F(WorkflowDesign, aGoogleStepNamesItsUnreadLinkedDocuments)
{
    using S = WorkflowStep::Status;
    const auto google = [](const QString &service) {
        return WorkflowApp { u"google:"_s + service, u"Google "_s + service, QString(), WorkflowConnectionKind::api };
    };
    const WorkflowApp docs = google(u"docs"_s);
    const WorkflowApp sheets = google(u"sheets"_s);
    const WorkflowApp slides = google(u"slides"_s);
    const WorkflowApp forms = google(u"forms"_s);
    // Each service covers one outcome: docs has two unread documents beside a snippet, sheets one
    // unread document and nothing else, slides a document that was read, and forms an unread
    // document beside a signed-out service.
    const QList<GoogleLinkedDocuments::DocumentRead> reads {
        { { GoogleService::docs, u"D1"_s }, GroundingReadState::unavailable },
        { { GoogleService::docs, u"D2"_s }, GroundingReadState::unavailable },
        { { GoogleService::sheets, u"S1"_s }, GroundingReadState::unavailable },
        { { GoogleService::slides, u"P1"_s }, GroundingReadState::read },
        { { GoogleService::forms, u"F1"_s }, GroundingReadState::unavailable },
    };
    QList<WorkflowStep> plan;
    for (const WorkflowApp &app : { docs, sheets, slides, forms })
        plan.append(WorkflowStep {
            int(plan.size()) + 1, appstate::sourceWorkflowLabel(app), S::running, app, std::nullopt, std::nullopt });
    state->liveAnswer().installWorkflowPlan(plan);
    GroundingSnippet found;
    found.sourceID = docs.id;
    found.serverName = docs.name;
    found.toolName = u"documents.get"_s;
    state->grounding().finishGroundingTrace({ docs, sheets, slides, forms }, { found }, false, GroundingReadState::read,
        { GroundingSourceRead { forms.id, forms.name, GroundingReadState::signedOut } }, reads);

    EXPECT_EQ(step(docs.id).status, S::succeeded);
    // One snippet was found, so the step succeeds and its usual detail stays in front. The two
    // unread documents are appended in the plural; sheets, with one, gets the singular.
    EXPECT_EQ(step(docs.id).detail,
        PromptWorkflows::groundingRowDetail(1, false, std::nullopt) + u"; 2 linked documents could not be read"_s);
    EXPECT_EQ(step(sheets.id).status, S::failed);
    EXPECT_EQ(step(sheets.id).detail, u"1 linked document could not be read"_s);
    EXPECT_EQ(step(slides.id).status, S::skipped) << "every linked deck was read";
    EXPECT_EQ(step(slides.id).detail, u"No usable result; workflow continued"_s);
    // Signed out on its own would skip a step, as the table in the test above shows. The unread
    // document decides both the status and the text here.
    EXPECT_EQ(step(forms.id).status, S::failed);
    EXPECT_EQ(step(forms.id).detail, u"1 linked document could not be read"_s)
        << "the unread document is said in place of the sign-in";
}

TEST_F(WorkflowDesign, toolNamesFollowTheAppId)
{
    // The kind is api even for the mcp: and team: IDs, and the name repeats the ID, so a right
    // answer can come only from the ID.
    const auto tool = [this](const QString &id) {
        return state->grounding().workflowToolName(WorkflowApp { id, id, QString(), WorkflowConnectionKind::api });
    };
    EXPECT_EQ(tool(u"mcp:jira"_s), std::nullopt) << "no connector manager bound";
    EXPECT_EQ(tool(u"team:slack"_s), u"search"_s);
    EXPECT_EQ(tool(u"api:decision-ledger"_s), u"recent-decisions"_s);
    EXPECT_EQ(tool(u"google:calendar"_s), u"events.list"_s);
    EXPECT_EQ(tool(u"google:docs"_s), u"documents.get"_s);
    EXPECT_EQ(tool(u"google:sheets"_s), u"spreadsheets.values.get"_s);
    EXPECT_EQ(tool(u"google:slides"_s), u"presentations.get"_s);
    EXPECT_EQ(tool(u"google:forms"_s), u"forms.get"_s);
    // A google: prefix is not enough to get a tool name; the service after it has to be one that
    // has a read call.
    EXPECT_EQ(tool(u"google:drive"_s), std::nullopt);
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    state->assistantSettings().setMCP(&manager);
    EXPECT_EQ(tool(u"mcp:jira"_s), u"search"_s) << "no research tool listed";
    MCPConnectionFixture::setTools(manager, u"jira"_s, { researchTool(u"search_issues"_s) });
    EXPECT_EQ(tool(u"mcp:jira"_s), u"search_issues"_s);
    // The manager is local to this test and the state outlives it, so the pointer is cleared
    // before the manager is destroyed.
    state->assistantSettings().setMCP(nullptr);
}

// A store whose connector manager, Google grant and team sources the apps of a workflow come
// from; the switch for connected apps starts on.
class WorkflowApps : public WorkflowDesign
{
protected:
    // Rebuilding replaces the store that the base constructor prepared, so the ledger switches are
    // set a second time. The grant is written before Google is marked connected, and the manager
    // is attached last.
    WorkflowApps()
    {
        AppStateDependencies dependencies;
        dependencies.hooks.teamServicesOverride = QList<TeamService> { TeamService::confluence, TeamService::slack };
        rebuildStore(std::move(dependencies));
        seam::setGroundLedger(*state, true);
        seam::setKestromConnected(*state, true);
        UserDefaults::standard().setInteger(u"google.scopeVersion"_s, 8);
        Config::setGoogleGrantedServices(
            { GoogleService::calendar, GoogleService::docs, GoogleService::sheets }, UserDefaults::standard());
        seam::setGoogleConnected(*state, true);
        state->assistantSettings().setUseConnectedAppsInPrompts(true);
        state->assistantSettings().setMCP(&manager);
    }
    // The state belongs to a base class and outlives the manager member, so the manager is
    // detached here first. The defaults are cleared because they are shared with whatever runs
    // next in the process.
    ~WorkflowApps() override
    {
        state->assistantSettings().setMCP(nullptr);
        state->assistantSettings().setUseConnectedAppsInPrompts(false);
        UserDefaults::standard().removeObject(u"google.scopeVersion"_s);
        UserDefaults::standard().removeObject(u"apps.muted"_s);
        Config::setGoogleGrantedServices({}, UserDefaults::standard());
    }
    QStringList ids(const QList<WorkflowApp> &apps) const
    {
        QStringList list;
        for (const WorkflowApp &app : apps)
            list.append(app.id);
        return list;
    }
    ActivatedConnectorManager manager;
};

TEST_F(WorkflowApps, aWorkflowReadsTheLedgerThenGoogleThenItsConnectedAppsThenTeamSources)
{
    using State = MCPConnectionManager::ConnectionState;
    MCPConnectionFixture::setCatalog(manager,
        { server(u"miro"_s, u"Miro"_s), server(u"jira"_s, u"Jira"_s), server(u"linear"_s, u"Linear"_s),
            server(u"notion"_s, u"Notion"_s), server(u"asana"_s, u"Asana"_s) });
    // Asana has no connection state and Notion is only connecting. Both are authorised below, so
    // the test can tell what authorisation does without a live connection.
    MCPConnectionFixture::setStates(manager,
        { { u"miro"_s, State::connected(0) }, { u"jira"_s, State::connected(0) }, { u"linear"_s, State::connected(0) },
            { u"notion"_s, State::connecting() } });
    MCPConnectionFixture::setAuthorized(manager, { u"asana"_s, u"notion"_s });
    MCPConnectionFixture::setToolCache(manager,
        { { u"miro"_s, { researchTool(u"canvas_read_as_svg"_s) } }, { u"jira"_s, { researchTool(u"search_issues"_s) } },
            { u"linear"_s, { researchTool(u"create_issue"_s) } } });
    // Mutes are stored under app IDs with their prefix, not under the bare server IDs used in the
    // catalogue.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:asana"_s });

    PromptWorkflow workflow;
    workflow.includeLedger = true;
    // Listed out of order on purpose of the check: the result has calendar before sheets, so the
    // order does not follow the workflow's own list.
    workflow.googleServices = { GoogleService::slides, GoogleService::sheets, GoogleService::calendar };
    // "Jira" is spelled with a capital although the server ID is "jira", and it still has to
    // resolve, just as the lower-case entries do.
    workflow.servers = { u"Jira"_s, u"linear"_s, u"notion"_s, u"asana"_s };
    workflow.includeTeam = true;
    const QList<WorkflowApp> apps = state->grounding().workflowApps(workflow);
    // Slides are not granted; linear is connected without a safe research tool, asana is muted
    // and miro is not in the workflow.
    EXPECT_EQ(ids(apps),
        QStringList({ u"api:decision-ledger"_s, u"google:calendar"_s, u"google:sheets"_s, u"mcp:jira"_s,
            u"mcp:notion"_s, u"team:slack"_s, u"team:confluence"_s }));
    ASSERT_EQ(apps.size(), 7);
    EXPECT_EQ(apps.at(1),
        (WorkflowApp { u"google:calendar"_s, u"Google Calendar"_s, u"calendar"_s, WorkflowConnectionKind::api }));
    EXPECT_EQ(apps.at(2),
        (WorkflowApp { u"google:sheets"_s, u"Google Sheets"_s, u"tablecells"_s, WorkflowConnectionKind::api }));
    EXPECT_EQ(apps.at(3), (WorkflowApp { u"mcp:jira"_s, u"Jira"_s, u"jira.symbol"_s, WorkflowConnectionKind::mcp }));
    EXPECT_EQ(
        apps.at(5), (WorkflowApp { u"team:slack"_s, u"Slack"_s, u"number.square"_s, WorkflowConnectionKind::api }));
    EXPECT_EQ(apps.at(6),
        (WorkflowApp { u"team:confluence"_s, u"Confluence"_s, u"book.closed"_s, WorkflowConnectionKind::api }));
    EXPECT_EQ(state->grounding().workflowToolName(apps.at(3)), u"search_issues"_s);
    EXPECT_EQ(state->grounding().workflowToolName(apps.at(4)), u"search"_s) << "no research tool listed yet";

    workflow.includeTeam = false;
    EXPECT_FALSE(ids(state->grounding().workflowApps(workflow)).contains(u"team:slack"_s));
    // Team sources are switched back on, so their absence in the next check is due to the
    // connected-apps switch and not to the workflow.
    workflow.includeTeam = true;
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_EQ(ids(state->grounding().workflowApps(workflow)), QStringList { u"api:decision-ledger"_s })
        << "with connected apps off only the ledger is read";
}

TEST_F(WorkflowApps, aPromptsDesignAddsTheRelevantUnmutedServersThatCanBeResearched)
{
    using State = MCPConnectionManager::ConnectionState;
    // Each server stands for one case. Tracker has a search tool and Ticket Desk only a write
    // tool, both being custom servers; Jira is authorised without a connection; YouTrack fits but
    // is muted; Notion can be searched but concerns documents; Asana has only a write tool.
    MCPConnectionFixture::setCatalog(manager,
        { server(u"tracker"_s, u"Tracker"_s, true), server(u"ticketdesk"_s, u"Ticket Desk"_s, true),
            server(u"jira"_s, u"Jira"_s), server(u"youtrack"_s, u"YouTrack Issues"_s), server(u"notion"_s, u"Notion"_s),
            server(u"asana"_s, u"Asana"_s) });
    MCPConnectionFixture::setStates(manager,
        { { u"tracker"_s, State::connected(0) }, { u"ticketdesk"_s, State::connected(0) },
            { u"youtrack"_s, State::connected(0) }, { u"notion"_s, State::connected(0) },
            { u"asana"_s, State::connected(0) } });
    MCPConnectionFixture::setAuthorized(manager, { u"jira"_s });
    MCPConnectionFixture::setToolCache(manager,
        { { u"tracker"_s, { researchTool(u"search_tickets"_s) } },
            { u"ticketdesk"_s, { researchTool(u"create_ticket"_s) } },
            { u"youtrack"_s, { researchTool(u"find_items"_s) } }, { u"notion"_s, { researchTool(u"notion-search"_s) } },
            { u"asana"_s, { researchTool(u"create_task"_s) } } });
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:youtrack"_s });

    QuickPrompt tickets = prompt(u"custom-tickets"_s, u"Open tickets"_s);
    tickets.prompt = u"Which open tickets does this touch?"_s;
    // The design made from the prompt's text alone is the baseline. Comparing against it shows
    // exactly which servers the connector manager's contents add.
    const PromptWorkflow start = PromptWorkflows::workflowFor(tickets);
    ASSERT_TRUE(start.includeTeam);
    // The two results answer different questions: the workflow holds the servers the prompt is
    // designed for, the apps are those that can be read now. Asana is in the first and not in the
    // second.
    const auto [workflow, apps] = state->grounding().designWorkflow(tickets);
    // The custom server with only a write tool is skipped, the muted one and the one about
    // documents are not added; asana belongs to the workflow but offers nothing to research.
    EXPECT_EQ(workflow, start.addingServers({ u"tracker"_s, u"jira"_s, u"asana"_s }));
    EXPECT_FALSE(workflow.servers.contains(u"youtrack"_s));
    EXPECT_EQ(ids(apps), QStringList({ u"mcp:tracker"_s, u"mcp:jira"_s, u"team:slack"_s, u"team:confluence"_s }));

    // A new capability revision redesigns every prompt and restarts the blind-spot selection.
    seam::setCustomPrompts(*state, QList<QuickPrompt> { tickets });
    UserDefaults::standard().setStringList(u"apps.muted"_s, {});
    // Cleared first, so that finding it set at the end can be put down to the new capability
    // revision.
    seam::setBlindSpotProfileRefreshPending(*state, false);
    // Adding one to the current value guarantees a change. No rebuild is called here, so the
    // checks below rely on the change itself to start the redesign.
    MCPConnectionFixture::setCapabilityRevision(manager, manager.capabilityRevision.value() + 1);
    EXPECT_TRUE(
        state->assistant().designedPromptWorkflows.value().value(u"custom-tickets"_s).servers.contains(u"youtrack"_s));
    // With the mute lifted, YouTrack joins after Jira, which matches the order of the catalogue
    // and not the order in which servers became available.
    EXPECT_EQ(ids(state->assistant().promptWorkflowSources.value().value(u"custom-tickets"_s)),
        QStringList({ u"mcp:tracker"_s, u"mcp:jira"_s, u"mcp:youtrack"_s, u"team:slack"_s, u"team:confluence"_s }));
    EXPECT_TRUE(state->assistant().blindSpotProfileRefreshPending);
}

// Outside material is declared by the apps the workflow shows, not by what it would read if it
// could; a follow-up chip's workflow is designed like any other prompt's.
TEST_F(WorkflowApps, aResearchSessionDeclaresOutsideMaterialByTheAppsItsWorkflowShows)
{
    const QString question = u"What is on the calendar this week?"_s;
    // Makes sure that the question does ask for the calendar. Without that, the negative checks
    // below would pass for the wrong reason.
    ASSERT_TRUE(
        PromptWorkflows::workflowFor(prompt(u"custom-x"_s, question)).googleServices.contains(GoogleService::calendar));
    EXPECT_TRUE(state->research().makePromptResearchSession(question, std::nullopt)->externalMaterial())
        << "Google Calendar is granted and shown";
    Config::setGoogleGrantedServices({ GoogleService::docs }, UserDefaults::standard());
    EXPECT_FALSE(state->research().makePromptResearchSession(question, std::nullopt)->externalMaterial())
        << "the calendar is not granted: nothing outside the call is shown";
    // The calendar grant is restored before the switch is turned off, so the switch is the only
    // thing left that can hide the calendar.
    Config::setGoogleGrantedServices({ GoogleService::calendar }, UserDefaults::standard());
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_FALSE(state->research().makePromptResearchSession(question, std::nullopt)->externalMaterial());

    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    MCPConnectionFixture::setCatalog(manager, { server(u"tracker"_s, u"Tracker"_s, true) });
    MCPConnectionFixture::setStates(manager, { { u"tracker"_s, MCPConnectionManager::ConnectionState::connected(0) } });
    MCPConnectionFixture::setToolCache(manager, { { u"tracker"_s, { researchTool(u"search_tickets"_s) } } });
    QuickPrompt chip = prompt(u"followup-tickets"_s, u"Open tickets"_s);
    chip.prompt = u"Which open tickets does this touch?"_s;
    // The chip is set as a follow-up and is not among the custom prompts, so the lookup by ID has
    // to cover follow-ups too. Its text is about tickets, which is what brings in the tracker
    // server.
    seam::setFollowUpPrompts(*state, QList<QuickPrompt> { chip });
    const std::optional<PromptWorkflow> designed = state->research().designedWorkflow(chip.id);
    ASSERT_TRUE(designed);
    EXPECT_TRUE(designed->servers.contains(u"tracker"_s));
}

TEST_F(WorkflowDesign, summariesAndReasonsDescribeAQuickPrompt)
{
    // Read from the settings instead of being written out, so the summary check does not depend on
    // which model is selected.
    const QString answering = appstate::workflowAIApp(UserDefaults::standard()).name;
    EXPECT_EQ(state->grounding().workflowSummary(prompt(u"custom-1"_s)), u"Workflow: transcript \u2192 "_s + answering);
    // The sources are set directly, without designing anything. Once a prompt has sources, they
    // take the place of the transcript in the summary and are joined by a middle dot.
    seam::setPromptWorkflowSources(
        *state, QHash<QString, QList<WorkflowApp>> { { u"custom-1"_s, { ledgerApp, jiraApp } } });
    EXPECT_EQ(state->grounding().workflowSummary(prompt(u"custom-1"_s)),
        u"Workflow: Decision Ledger \u00B7 Jira \u2192 "_s + answering);

    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"The budget is $40,000 for the pilot."_s,
            QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)) });
    // The argument is the prompt's ID, while the title stays "Custom". The reason is built from
    // the transcript line and has to quote its figure.
    const std::optional<QString> reason = state->grounding().promptReason(prompt(u"Risks"_s));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->startsWith(u"You mentioned "_s));
    EXPECT_TRUE(reason->contains(u"40,000"_s));
    // Same text and same transcript as above with only the ID changed, so the missing reason
    // follows from the ID.
    EXPECT_EQ(state->grounding().promptReason(prompt(u"coachme"_s)), std::nullopt);
    AIExchange asked;
    // The prompt ID is the only field filled in, which shows that a past exchange is matched by
    // that ID and needs no answer or question text.
    asked.promptID = u"Risks"_s;
    seam::setAIHistory(*state, QList<AIExchange> { asked });
    EXPECT_EQ(state->grounding().promptReason(prompt(u"Risks"_s)), std::nullopt) << "already asked in this call";
}

TEST_F(WorkflowDesign, theReasonsTailOfTheTranscriptIsTheWholeTranscriptsTail)
{
    // Lines of every length around the cut, one with a cluster of several code points (a flag and
    // a family emoji), so the cut counts characters, not code units.
    QList<TranscriptEntry> lines;
    // Rows 3, 10, 17 and so on hold the emoji; the others repeat one letter up to 49 times, for
    // example three times in row 1. Rows 0 and 50 are empty. The flag takes four UTF-16 units and
    // the family eight, but each counts as one character, so a cut by code units would give a
    // different tail.
    for (int row = 0; row < 60; ++row) {
        const QString text = row % 7 == 3
            ? u"\U0001F1E9\U0001F1EA and \U0001F468\u200D\U0001F469\u200D\U0001F467 at $%1k"_s.arg(row)
            : QString(row * 3 % 50, QChar(char16_t(u'a' + row % 26)));
        lines.append(TranscriptEntry(QUuid::createUuid(), row % 2 ? TranscriptSource::mic : TranscriptSource::system,
            text, QDateTime::fromSecsSinceEpoch(1'800'000'000 + row, Qt::UTC)));
    }
    // The counts include an empty transcript, and five lines are enough to reach the first emoji
    // row. The lengths run from nothing to far more than 60 such lines hold, with neighbours such
    // as 40 and 41 to catch a cut that is off by one.
    for (const qsizetype count : { 0, 1, 2, 5, 12, 60 }) {
        seam::setTranscript(*state, lines.mid(0, count));
        for (const qsizetype characters : { 0, 1, 40, 41, 199, 1500, 100000 }) {
            SCOPED_TRACE(QString(u"%1 lines, %2 characters"_s.arg(count).arg(characters)).toStdString());
            // Cutting the complete transcript text is the reference. The tail has to match it
            // exactly, including when the request is longer than the transcript.
            EXPECT_EQ(state->conversation().transcriptTail(characters),
                text::suffixCharacters(state->conversation().transcriptText(), characters));
        }
    }
}

TEST_F(WorkflowDesign, rebuildingDesignsEveryPromptAndALaterPromptWithTheSameIdWins)
{
    QuickPrompt first = prompt(u"custom-same"_s, u"Check the calendar and the tickets"_s);
    QuickPrompt second = prompt(u"custom-same"_s, u"Plain"_s);
    second.prompt = u"Tell a joke"_s;
    // The two designs must differ, or finding the second one's design under the shared ID would
    // not show which prompt won.
    ASSERT_NE(PromptWorkflows::workflowFor(first), PromptWorkflows::workflowFor(second));
    seam::setCustomPrompts(*state, QList<QuickPrompt> { first, second });
    state->grounding().rebuildPromptWorkflows();
    const QHash<QString, PromptWorkflow> designs = state->assistant().designedPromptWorkflows.value();
    ASSERT_TRUE(designs.contains(u"custom-same"_s));
    EXPECT_EQ(designs.value(u"custom-same"_s), PromptWorkflows::workflowFor(second));
    // Only custom prompts were set above, so this shows that the same rebuild also designs the
    // built-in ones.
    for (const QuickPrompt &builtIn : QuickPrompts::all())
        EXPECT_TRUE(designs.contains(builtIn.id)) << builtIn.id.toStdString();
}

// The connected glossary's review is due once an app is authorised, but never during a recording.
TEST_F(WorkflowDesign, rebuildingMarksTheGlossaryReviewDueOnlyWithAnAuthorisedAppOutsideARecording)
{
    ActivatedConnectorManager manager;
    state->assistantSettings().setMCP(&manager);
    EXPECT_FALSE(state->contextState().glossaryReviewPending.value()) << "no app authorised";
    // Authorisation alone is enough; no server is in the catalogue or connected in this test.
    MCPConnectionFixture::setAuthorized(manager, { u"notion"_s });
    state->grounding().rebuildPromptWorkflows();
    EXPECT_TRUE(state->contextState().glossaryReviewPending.value());
    seam::setStatus(*state, appstate::RecordingStatus::recording);
    // The flag was set a moment ago, so the rebuild has to take it back during a recording and not
    // merely avoid setting it.
    state->grounding().rebuildPromptWorkflows();
    EXPECT_FALSE(state->contextState().glossaryReviewPending.value()) << "not while recording";
    // Back to idle before the manager is detached, so the recording is no longer a reason for the
    // flag to be off. Detaching also has to happen while the local manager still exists.
    seam::setStatus(*state, appstate::RecordingStatus::idle);
    state->assistantSettings().setMCP(nullptr);
    EXPECT_FALSE(state->contextState().glossaryReviewPending.value()) << "no manager";
}

} // namespace

} // namespace VELMORA_UNITY_ID

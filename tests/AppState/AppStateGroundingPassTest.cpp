/*
 * Runs the grounding pass and its Google read against scripted sources and checks the snippets,
 * read states, plan steps, gaps and cache entries that come out. A fixture builds a signed-in
 * store whose connector manager, ledger, agenda, document and token readers are stubs that count
 * or record calls where a test needs it. Some of those stubs also run a hook in the middle of a
 * read, which lets a test move the account, grant or selection while the pass is waiting. The pass
 * helper installs a plan before each run, because the step checks read that plan afterwards. Time
 * comes from a manual clock, so cache age changes when a test advances it.
 */
#include "AI/PromptResearchSession.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "Integrations/CalendarService.h"
#include "Integrations/GoogleEndpoints.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A connector manager whose account is ready and whose grounding round is scripted; it records
// what the pass asked of it.
class ScriptedConnectors final : public MCPConnectionManager
{
public:
    ScriptedConnectors()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        // The scope names the same account that GroundingPass signs in, so the lease the pass
        // hands over can be compared with this manager's own scope and revision.
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(*this, 2);
        MCPConnectionFixture::setGroundingCacheScope(*this, 5);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
        // The four servers are registered and authorised but not connected. A test that needs a
        // connected server with a tool list sets that up itself, as is done for linear.
        for (const char *id : { "notion", "linear", "jira", "miro" }) {
            const QString server = QString::fromLatin1(id);
            MCPConnectionFixture::addServer(
                *this, MCPServerDescriptor { .id = server, .name = server.left(1).toUpper() + server.mid(1) });
            MCPConnectionFixture::authorize(*this, server);
        }
    }
    // Arguments of one groundingSnippets call. The task context and the hooks are left out, so no
    // test can check them through this record.
    struct Call
    {
        QString goal;
        std::optional<QSet<QString>> limitTo;
        bool includeTeam = false;
        int cap = 0;
        std::optional<int> maxSources;
        std::optional<MCPAccountLease> lease;
        std::optional<QString> originalQuery;
    };
    QCoro::Task<GroundingRound> groundingSnippets(TaskContext, QString goal, std::optional<QSet<QString>> limitTo,
        bool includeTeam, int cap, std::optional<int> maxSources, std::optional<MCPAccountLease> lease,
        GroundingRoundHooks, std::optional<QString> originalQuery) override
    {
        // Recorded before the hook runs, so the call is counted even when the change made by the
        // hook leads the pass to throw the answer away.
        calls.append(Call { goal, limitTo, includeTeam, cap, maxSources, lease, originalQuery });
        // Runs after the pass has asked and before it gets its answer, which is the window in
        // which a context change has to be noticed.
        if (duringRead)
            duringRead();
        // The member is copied into the result, so every later call gets the same round until a
        // test replaces it.
        co_return round;
    }
    // The server argument is ignored. Assigning whiteboard during a read is how a test imitates a
    // new whiteboard selection.
    QString miroGroundingIdentity(const QString &) const override { return whiteboard; }

    QList<Call> calls;
    GroundingRound round;
    std::function<void()> duringRead;
    QString whiteboard = u"board-1"_s;
};

// For "notion" this gives the source "mcp:notion" and the text "notion notes", 12 characters,
// which fits under the 30-character cap of the workflows built below.
GroundingSnippet connectorSnippet(const QString &server)
{
    GroundingSnippet snippet;
    snippet.sourceID = u"mcp:"_s + server;
    snippet.serverName = server;
    snippet.toolName = u"search"_s;
    snippet.text = server + u" notes"_s;
    return snippet;
}

// Keeps the order of the snippets, so comparing the result with a list also checks the order of
// the sources. A snippet without a source ID shows up under its server name.
QStringList sources(const QList<GroundingSnippet> &snippets)
{
    QStringList ids;
    for (const GroundingSnippet &snippet : snippets)
        ids.append(snippet.sourceID.value_or(snippet.serverName));
    return ids;
}

// A signed-in store with a ledger, Google Workspace (calendar, docs and sheets granted) and
// Microsoft 365 (files and OneNote) behind scripted readers, and a connector manager.
class GroundingPass : public StoreFixture
{
protected:
    // The reader lambdas capture this and use members of the fixture. Those members are already
    // initialised when the constructor body runs, so the store can be built here.
    GroundingPass()
    {
        AppStateDependencies dependencies;
        // One manual clock serves as both time source and sleeper, so tests move the age of cache
        // entries and tokens without real waiting.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        // The store and the grant written further down must use the same keychain object, which is
        // why it is held by a shared pointer.
        dependencies.credentialStore = grantKeychain;
        dependencies.googleClientIDOverride = u"client.apps.example"_s;
        dependencies.googleClientSecretOverride = u"client-secret"_s;
        // All four Google endpoints point at the local machine, so a request that bypasses the
        // scripted readers does not go to the public service.
        const QUrl nowhere(u"http://127.0.0.1:9"_s);
        dependencies.googleEndpoints
            = std::make_shared<GoogleEndpoints>(GoogleEndpoints { nowhere, nowhere, nowhere, nowhere });
        dependencies.decisionLedgerReader
            = [this](TaskContext, QString, QString) -> QCoro::Task<QList<LedgerDecision>> {
            ++ledgerCalls;
            LedgerDecision row;
            row.id = u"d1"_s;
            row.title = u"Ship in March"_s;
            row.status = u"decided"_s;
            row.decidedAt = u"2026-01-05T09:00:00Z"_s;
            co_return QList<LedgerDecision> { row };
        };
        dependencies.googleAgendaReader
            = [this](TaskContext, QString token, QSet<QString>) -> QCoro::Task<CalendarAgenda> {
            // The token is noted before the hook and before a possible throw, so a failed or
            // discarded read still counts as a read.
            agendaReads.append(token);
            if (duringAgendaRead)
                duringAgendaRead();
            if (agendaFails)
                throw CalendarError::noEvent();
            CalendarAgenda agenda;
            agenda.title = u"Budget review"_s;
            agenda.summary = u"Event: Budget review\nAgenda:\nNumbers for Q3"_s;
            co_return agenda;
        };
        dependencies.googleLinkedDocumentReader
            = [this](TaskContext, GoogleLinkedDocumentReference reference, QString) -> QCoro::Task<FetchedDocument> {
            googleDocumentReads.append(reference.id);
            if (duringDocumentRead)
                duringDocumentRead();
            co_return FetchedDocument { u"Plan"_s, u"The plan."_s };
        };
        dependencies.hooks.microsoftAccessTokenOverride = [this](TaskContext) -> QCoro::Task<std::optional<QString>> {
            // Counts how often the pass got as far as asking for Microsoft access; zero shows that
            // the suite was given no slot.
            ++microsoftTokenRequests;
            co_return std::optional<QString>(u"ms-token"_s);
        };
        dependencies.microsoftLinkedDocumentReader
            = [](TaskContext, MicrosoftLinkedDocumentReference, QString) -> QCoro::Task<FetchedDocument> {
            co_return FetchedDocument { u"Roadmap"_s, u"The roadmap."_s };
        };
        // The dependencies are moved into the store here, so every reader and override has to be
        // set above this line.
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        state->assistantSettings().setUseConnectedAppsInPrompts(true);
        seam::setGroundLedger(*state, true);
        seam::setKestromConnected(*state, true);
        // The pass helper sends this same run number, which makes the pass belong to the current
        // answer.
        seam::setAnswerRunGeneration(*state, liveRun);
        state->assistantSettings().setMCP(&connectors);

        // The grant is stored for the account signed in above and covers calendar, docs and
        // sheets. Drive, slides and forms are absent, and the tests rely on that. The token lasts
        // 3600 seconds on the manual clock, far beyond the 120 seconds that the longest test
        // advances.
        EXPECT_TRUE(
            Config::setFreshGoogleGrant(GoogleTokens { u"g-token"_s, u"g-refresh"_s, clock.now().addSecs(3600) },
                u"u-1"_s, QSet<QString> { u"calendar"_s, u"docs"_s, u"sheets"_s }, 8, *grantKeychain,
                Config::credentialCache().revisions().googleLifecycleRevision));
        seam::setGoogleConnected(*state, true);
        UserDefaults::standard().setInteger(u"microsoft.scopeVersion"_s, 1);
        UserDefaults::standard().setStringList(u"microsoft.grantedServices"_s, { u"files"_s, u"oneNote"_s });
        seam::setMicrosoftConnected(*state, true);
        // One Google document and one OneDrive file are linked in the call.
        ImportedContextFile file;
        file.origin = ImportedContextOrigin::local;
        file.text = u"https://docs.google.com/document/d/doc-1/edit and https://1drv.ms/w/s!A1"_s;
        seam::setContextFiles(*state, { file });
    }
    ~GroundingPass() override
    {
        // The store holds pointers to the clock and the connectors, which are members of this
        // class and are destroyed before the base class's members. Resetting it first means it is
        // gone while they still exist.
        state.reset();
        // The credential cache is reached through Config and not through the store, so it has to
        // be emptied separately or the grant would still be there for the next test.
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        // These defaults are shared by the whole process as well. A mute left behind would change
        // the reads of later tests.
        for (const QString &key : { u"microsoft.scopeVersion"_s, u"microsoft.grantedServices"_s, u"apps.muted"_s })
            UserDefaults::standard().removeObject(key);
    }

    // Runs one whole pass for the query "Budget?" and waits for its result. The plan is installed
    // on each call, so after a second pass the step checks see the outcome of that pass. Without
    // maxSources the pass uses its own budget, and without a session the connectors are read by
    // the pass.
    QList<GroundingSnippet> pass(const PromptWorkflow &workflow, std::optional<int> maxSources = std::nullopt,
        std::shared_ptr<PromptResearchSession> session = nullptr)
    {
        // The answer lays out its plan first; the pass moves the steps of the apps it reads.
        state->grounding().installPromptWorkflowPlan(
            workflow, u"Compose the answer"_s, std::nullopt, std::nullopt, std::nullopt);
        return runAsync(state->grounding().groundingSnippets(state->lifetime(), workflow, u"summary"_s, u"Budget?"_s,
            liveRun, maxSources, true, state->accountScope().captureOperationContext(true), std::nullopt, session));
    }
    static PromptWorkflow workflow(bool ledger, QSet<QString> servers = {}, QSet<GoogleService> google = {})
    {
        PromptWorkflow workflow;
        workflow.includeLedger = ledger;
        workflow.servers = std::move(servers);
        workflow.googleServices = std::move(google);
        workflow.queryStrategy = QueryStrategy::topics;
        // Small enough to cut the scripted agenda, so the trimming shows up in the calendar test.
        workflow.maxCharsPerSource = 30;
        return workflow;
    }
    // Whether the plan's search-terms step was taken (it stays pending otherwise).
    bool derivedTerms() const
    {
        // Also false when the plan holds no step with this label, so a false result alone does not
        // prove that the step exists.
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            if (step.label == u"Prepare search terms"_s && step.status != WorkflowStep::Status::pending)
                return true;
        return false;
    }
    // Returns a copy of the first step tied to the app, or nothing when the plan has none. Tests
    // assert that there is a value before they dereference it.
    std::optional<WorkflowStep> step(const QString &appID) const
    {
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            if (step.app && step.app->id == appID)
                return step;
        return std::nullopt;
    }

    static constexpr int liveRun = 7;
    ManualClock clock;
    std::shared_ptr<InMemoryKeychainStore> grantKeychain = std::make_shared<InMemoryKeychainStore>();
    ScriptedConnectors connectors;
    int ledgerCalls = 0;
    int microsoftTokenRequests = 0;
    QStringList agendaReads;
    QStringList googleDocumentReads;
    std::function<void()> duringAgendaRead;
    std::function<void()> duringDocumentRead;
    bool agendaFails = false;
};

// Turns each read into text such as "google:docs=read", keeping the order, so one list comparison
// covers both states and order.
QStringList rows(const GroundingRound &round)
{
    // Indexed by the raw value of the read state, so the names must stay in the same order as the
    // enum's values. A new state needs an entry here too.
    static const QStringList states { u"notRead"_s, u"read"_s, u"muted"_s, u"signedOut"_s, u"unavailable"_s };
    QStringList texts;
    for (const GroundingSourceRead &read : round.reads)
        texts.append(read.sourceID + u'=' + states.at(read.state.value));
    return texts;
}

// --- One Google Workspace read -------------------------------------------------------------------

class GoogleGrounding : public GroundingPass
{
protected:
    // Calls the Google read directly, without a plan, ledger or connectors. The cap of 4000 is far
    // above the length of the scripted texts, so none of them is cut here.
    GroundingRound read(const QSet<GoogleService> &services, qsizetype cap = 4000,
        std::optional<appstate::GoogleWorkspaceActionLease> lease = std::nullopt)
    {
        return runAsync(state->grounding().googleGroundingSnippets(state->lifetime(), services, u"plan"_s, cap, lease));
    }
};

TEST_F(GoogleGrounding, readsTheEventAndLinkedDocumentsWithOneRowPerServiceAskedFor)
{
    const GroundingRound round = read({ GoogleService::calendar, GoogleService::docs, GoogleService::slides,
        GoogleService::drive, GoogleService::sheets });
    // Services grounding may not read come first as signed out; Drive search is not available, so
    // only docs, read through its linked document, counts as read and sheets was not read.
    EXPECT_EQ(rows(round),
        (QStringList { u"google:drive=signedOut"_s, u"google:slides=signedOut"_s, u"google:calendar=read"_s,
            u"google:docs=read"_s, u"google:sheets=notRead"_s }));
    // Index 2, because the two signed-out rows for drive and slides come before the services that
    // may be read.
    EXPECT_EQ(round.reads[2].name, u"Google Calendar"_s);
    ASSERT_EQ(sources(round.snippets), (QStringList { u"google:calendar"_s, u"google:docs"_s }));
    EXPECT_EQ(round.snippets[1].serverName, u"Google Docs"_s);
    EXPECT_EQ(round.snippets[1].toolName, u"documents.get"_s);
    EXPECT_TRUE(round.snippets[1].text.contains(u"The plan."_s));
    EXPECT_EQ(agendaReads, QStringList { u"g-token"_s });
    // The ID comes out of the document link in the context file that the fixture installs.
    EXPECT_EQ(googleDocumentReads, QStringList { u"doc-1"_s });
    EXPECT_TRUE(state->grounding().linkedDocumentGaps().value().isEmpty());

    // No links: nothing read for docs, and the gaps of an earlier read stay as they were.
    const QList<GoogleLinkedDocuments::DocumentRead> earlier { { { GoogleService::docs, u"x"_s },
        GroundingReadState::unavailable } };
    // Planted beforehand so that a read without links can be told apart from one that clears the
    // gaps: an empty list afterwards would mean they were overwritten.
    seam::setLinkedDocumentGroundingGaps(*state, earlier);
    seam::setContextFiles(*state, {});
    EXPECT_EQ(rows(read({ GoogleService::docs, GoogleService::sheets })),
        (QStringList { u"google:docs=notRead"_s, u"google:sheets=notRead"_s }));
    EXPECT_EQ(state->grounding().linkedDocumentGaps().value(), earlier);
}

TEST_F(GoogleGrounding, failuresBecomeReadStatesAndStaleReadsGiveNothing)
{
    // One failing service must not end the round. The calendar gets an unavailable row and no
    // snippet, while docs keeps both its row and its snippet.
    agendaFails = true;
    GroundingRound round = read({ GoogleService::calendar, GoogleService::docs });
    EXPECT_EQ(rows(round), (QStringList { u"google:calendar=unavailable"_s, u"google:docs=read"_s }));
    EXPECT_EQ(sources(round.snippets), QStringList { u"google:docs"_s }) << "the documents are still read";
    agendaFails = false;

    EXPECT_EQ(rows(read({ GoogleService::calendar }, 4000, state->googleWorkspace().captureActionLease(false))),
        QStringList())
        << "a lease that needs no grant reads nothing";

    // Signing out during the agenda read empties the whole round. It leaves no signed-out rows
    // either, since the result would belong to an account that is no longer current.
    duringAgendaRead = [this] { signOut(); };
    EXPECT_EQ(read({ GoogleService::calendar, GoogleService::docs }), GroundingRound());
    // Cleared before signing in again, otherwise the next agenda read would sign the account out
    // once more.
    duringAgendaRead = nullptr;
    signIn(account(u"u-1"_s));

    // Refreshed tokens in the cache mean another grant than the one this read holds.
    duringDocumentRead = [] {
        // An ASSERT in a lambda returns from that lambda and not from the test, and it needs a
        // void return type as here.
        const auto snapshot = Config::credentialCache().googleGrantSnapshot();
        ASSERT_TRUE(snapshot);
        GoogleTokens refreshed = snapshot->tokens;
        refreshed.accessToken = u"g-token-2"_s;
        ASSERT_TRUE(Config::credentialCache().acceptGoogleTokenRefresh(refreshed, snapshot->revision));
    };
    // The document text was already fetched when the tokens changed, yet it is dropped together
    // with its row.
    EXPECT_EQ(read({ GoogleService::docs }), GroundingRound());
    duringDocumentRead = nullptr;

    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"google"_s });
    // Loads the settings the way a launch does, so that the running store takes up the mute list
    // just written.
    state->assistantSettings().loadGroundingAndPromptSettingsAtLaunch();
    // Earlier steps of this test have already read the agenda, so the check compares with the
    // count at this point and not with zero.
    const int agendaBefore = int(agendaReads.size());
    // Sheets has no linked document and would otherwise be notRead, so this also shows that the
    // mute takes precedence.
    EXPECT_EQ(rows(read({ GoogleService::sheets, GoogleService::calendar })),
        (QStringList { u"google:calendar=muted"_s, u"google:sheets=muted"_s }));
    EXPECT_EQ(agendaReads.size(), agendaBefore);
}

// --- The grounding pass -------------------------------------------------------------------------

TEST_F(GroundingPass, theWorkflowsAppsAreItsGroundedGoogleServicesAndReadableServers)
{
    const auto ids = [this](const PromptWorkflow &workflow) {
        QStringList list;
        for (const WorkflowApp &app : state->grounding().workflowApps(workflow))
            list.append(app.id);
        return list;
    };
    // linear is connected but lists no tool grounding may call; jira is authorised, not connected.
    MCPConnectionFixture::setState(connectors, u"linear"_s, MCPConnectionManager::ConnectionState::connected(0));
    MCPConnectionFixture::setTools(connectors, u"linear"_s, { MCPTool { .name = u"create_issue"_s } });
    // The server is written "Jira" here and comes back as "mcp:jira", so the match ignores case.
    // Forms is asked for but is not part of the grant, so it drops out.
    const PromptWorkflow wide = workflow(
        true, { u"Jira"_s, u"linear"_s }, { GoogleService::calendar, GoogleService::docs, GoogleService::forms });
    EXPECT_EQ(
        ids(wide), (QStringList { u"api:decision-ledger"_s, u"google:calendar"_s, u"google:docs"_s, u"mcp:jira"_s }));
    EXPECT_EQ(state->grounding().workflowApps(wide).at(2).name, u"Google Docs"_s);

    // Turning connected apps off removes the Google services and the servers, but the ledger stays
    // in the list.
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_EQ(ids(wide), QStringList { u"api:decision-ledger"_s });
    state->assistantSettings().setUseConnectedAppsInPrompts(true); // the stored switch is shared by later tests
}

TEST_F(GroundingPass, aBudgetBelowOneReadsNothingAndWritesNoStep)
{
    // Covers zero and a negative budget. The counters are not reset between the rounds, so a read
    // in either one would show.
    for (const int budget : { 0, -2 }) {
        EXPECT_TRUE(pass(workflow(true, { u"notion"_s }, { GoogleService::calendar }), budget).isEmpty());
        EXPECT_EQ(ledgerCalls, 0);
        EXPECT_TRUE(connectors.calls.isEmpty());
        EXPECT_TRUE(agendaReads.isEmpty());
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            EXPECT_EQ(step.status, WorkflowStep::Status::pending) << step.label.toStdString();
        EXPECT_TRUE(state->grounding().cache().isEmpty());
    }
}

TEST_F(GroundingPass, aLedgerOnlyRequestWithBudgetOneDerivesNoTermsAndReadsNothingElse)
{
    // Microsoft is connected and a OneDrive file is linked, so a second slot could have been used.
    // With a budget of 1 the ledger takes the only one.
    const QList<GroundingSnippet> snippets = pass(workflow(true), 1);
    EXPECT_EQ(sources(snippets), QStringList { u"api:decision-ledger"_s });
    EXPECT_EQ(ledgerCalls, 1);
    EXPECT_FALSE(derivedTerms());
    EXPECT_TRUE(connectors.calls.isEmpty());
    EXPECT_TRUE(agendaReads.isEmpty());
    EXPECT_EQ(microsoftTokenRequests, 0) << "the one slot went to the ledger";
}

// A calendar-only request needs no search terms; it is served from the cache for 120 seconds,
// which writes its trace as reused, and read again afterwards.
TEST_F(GroundingPass, calendarOnlyIsNotSearchedAndIsCachedForTwoMinutes)
{
    const PromptWorkflow calendar = workflow(false, {}, { GoogleService::calendar });
    QList<GroundingSnippet> snippets = pass(calendar, 1);
    EXPECT_FALSE(derivedTerms());
    ASSERT_EQ(sources(snippets), QStringList { u"google:calendar"_s });
    EXPECT_EQ(snippets[0].serverName, u"Google Calendar"_s);
    EXPECT_EQ(snippets[0].toolName, u"events.list"_s);
    // "Event: Budget review" has 20 characters, the line break makes 21, "Agenda:" 28 and the next
    // break 29, so just the "N" of "Numbers" still fits.
    EXPECT_EQ(snippets[0].text, u"Event: Budget review\nAgenda:\nN"_s) << "cut to the 30-character cap";
    EXPECT_EQ(agendaReads, QStringList { u"g-token"_s });
    ASSERT_TRUE(step(u"google:calendar"_s));
    EXPECT_EQ(step(u"google:calendar"_s)->detail, u"Context found"_s);

    // The entry is now 119 seconds old and is still served, so the agenda count stays at 1.
    clock.advance(std::chrono::seconds(119));
    EXPECT_EQ(pass(calendar, 1), snippets);
    EXPECT_EQ(agendaReads.size(), 1);
    EXPECT_EQ(step(u"google:calendar"_s)->detail, u"Reused recent context"_s);

    // Reaches exactly 120 seconds since the first read, which is already too old. The hit at 119
    // seconds did not renew the entry, or it would be 1 second old now.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(sources(pass(calendar, 1)), QStringList { u"google:calendar"_s });
    EXPECT_EQ(agendaReads.size(), 2) << "a 120-second-old entry is read again";
}

// Budget 4: the ledger's snippet and two connector snippets leave one slot, which goes to
// Google's first service in raw-name order; Microsoft gets none. Without those, both suites read.
TEST_F(GroundingPass, theDirectSuitesShareTheSlotsTheLedgerAndConnectorsLeave)
{
    connectors.round.snippets = { connectorSnippet(u"notion"_s), connectorSnippet(u"linear"_s) };
    // Jira reports a state but brings no snippet, so it uses no slot and ends up among the
    // connector gaps.
    connectors.round.reads = { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::read },
        { u"mcp:linear"_s, u"Linear"_s, GroundingReadState::read },
        { u"mcp:jira"_s, u"Jira"_s, GroundingReadState::signedOut } };
    const PromptWorkflow full
        = workflow(true, { u"notion"_s, u"linear"_s, u"jira"_s }, { GoogleService::calendar, GoogleService::docs });
    const QList<GroundingSnippet> snippets = pass(full);
    // Of the 4 slots the ledger uses 1 and the connectors 2. The last goes to calendar, which
    // sorts before docs, and nothing is left for Microsoft.
    EXPECT_EQ(sources(snippets),
        (QStringList { u"api:decision-ledger"_s, u"mcp:notion"_s, u"mcp:linear"_s, u"google:calendar"_s }));
    EXPECT_TRUE(googleDocumentReads.isEmpty()) << "docs got no slot";
    EXPECT_EQ(microsoftTokenRequests, 0);

    ASSERT_EQ(connectors.calls.size(), 1);
    const ScriptedConnectors::Call &call = connectors.calls.first();
    EXPECT_EQ(call.goal, u"Budget?"_s) << "too little transcript to derive terms from";
    EXPECT_EQ(call.limitTo, full.servers);
    // The connectors may fill what the ledger left: 4 minus 1 is 3.
    EXPECT_EQ(call.maxSources, 3);
    EXPECT_EQ(call.cap, 30);
    EXPECT_EQ(call.originalQuery, u"Budget?"_s);
    // The lease has to carry the scope and revision the manager holds, which ties the connector
    // read to the account that was current when the pass began.
    EXPECT_EQ(call.lease, (MCPAccountLease { connectors.tokenAccountScope(), connectors.accountContextRevision() }));
    const QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    const auto terms = std::find_if(
        steps.cbegin(), steps.cend(), [](const WorkflowStep &step) { return step.label == u"Prepare search terms"_s; });
    ASSERT_NE(terms, steps.cend());
    EXPECT_EQ(terms->detail, u"Used the meeting goal"_s) << "a derivation that gave nothing keeps the query";
    // Notion and Linear were read and are not listed; a gap is a source that was asked for and
    // could not be read.
    EXPECT_EQ(state->grounding().connectorGaps().value(),
        (QList<GroundingSourceRead> { { u"mcp:jira"_s, u"Jira"_s, GroundingReadState::signedOut } }));

    connectors.round = GroundingRound();
    // With no ledger and no connector snippets all 4 slots are open, and calendar, docs and the
    // OneDrive file use 3 of them.
    const QList<GroundingSnippet> direct = pass(workflow(false, {}, { GoogleService::calendar, GoogleService::docs }));
    EXPECT_EQ(sources(direct), (QStringList { u"google:calendar"_s, u"google:docs"_s, u"microsoft:files"_s }));
    EXPECT_EQ(googleDocumentReads, QStringList { u"doc-1"_s });
    EXPECT_EQ(microsoftTokenRequests, 1);
    // The Jira gap of the first pass is gone, so a pass replaces the gaps and does not add to
    // them.
    EXPECT_TRUE(state->grounding().connectorGaps().value().isEmpty());
}

TEST_F(GroundingPass, aBoundResearchSessionReadsTheConnectedAppsItself)
{
    // The test keeps its own reference to the session, so it can look at the flag the pass sets
    // after the pass has ended.
    const auto session = std::make_shared<PromptResearchSession>();
    const QList<GroundingSnippet> snippets = pass(workflow(true, { u"notion"_s }), std::nullopt, session);
    // Notion is named in the workflow but left to the session, while the ledger and the Microsoft
    // file are still read by the pass.
    EXPECT_EQ(sources(snippets), (QStringList { u"api:decision-ledger"_s, u"microsoft:files"_s }));
    EXPECT_TRUE(connectors.calls.isEmpty());
    ASSERT_TRUE(step(u"mcp:notion"_s));
    EXPECT_EQ(step(u"mcp:notion"_s)->status, WorkflowStep::Status::pending) << "the connector app is not selected";
    EXPECT_TRUE(session->externalMaterial());
    ASSERT_EQ(state->grounding().cache().size(), 1);
    // The ending of the key keeps this entry apart from one whose key does not carry the session
    // mark.
    EXPECT_TRUE(state->grounding().cache().keys().first().endsWith(u"|specialist:true"_s));
}

// A read whose Google workspace context or whiteboard selection moved while it waited gives
// nothing, caches nothing and writes no trace of its outcome.
TEST_F(GroundingPass, aWorkspaceOrWhiteboardChangeDuringARead)
{
    connectors.round.snippets = { connectorSnippet(u"notion"_s) };
    // Each change runs inside the connector read. The workflow includes miro because the
    // whiteboard selection concerns that server.
    const std::vector<std::pair<const char *, std::function<void()>>> changes {
        { "workspace", [this] { seam::setGoogleWorkspaceContextGeneration(*state, 41); } },
        { "whiteboard", [this] { connectors.whiteboard = u"board-2"_s; } },
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        connectors.duringRead = change;
        // Even the ledger snippet is dropped, although the ledger itself did not change: the
        // result is discarded as a whole.
        EXPECT_TRUE(pass(workflow(true, { u"notion"_s, u"miro"_s })).isEmpty());
        EXPECT_TRUE(state->grounding().cache().isEmpty());
        ASSERT_TRUE(step(u"mcp:notion"_s));
        // The step was started before the wait and never got an outcome, so it still shows as
        // running.
        EXPECT_EQ(step(u"mcp:notion"_s)->status, WorkflowStep::Status::running);
    }

    // The connector hook is removed so that the change in the next pass comes from the agenda read
    // alone.
    connectors.duringRead = nullptr;
    // The value must differ from the 41 set in the loop above, or the pass would see no change.
    duringAgendaRead = [this] { seam::setGoogleWorkspaceContextGeneration(*state, 42); };
    EXPECT_TRUE(pass(workflow(false, {}, { GoogleService::calendar })).isEmpty());
    EXPECT_TRUE(state->grounding().cache().isEmpty());
}

// Google named while no grant is held: its rows are signed out, the other sources are still read
// and kept, and the pass (background callers run it too) sets no error.
TEST_F(GroundingPass, googleSlotsWithoutAGrantAreSignedOutAndTheOtherSourcesStay)
{
    // Connected in the settings, but the grant is gone: no lease can be taken.
    Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
    connectors.round.snippets = { connectorSnippet(u"notion"_s) };
    const QStringList found = sources(pass(workflow(true, { u"notion"_s }, { GoogleService::docs })));
    EXPECT_TRUE(found.contains(u"api:decision-ledger"_s)) << found.join(u',').toStdString();
    EXPECT_TRUE(found.contains(u"mcp:notion"_s)) << found.join(u',').toStdString();
    EXPECT_FALSE(found.contains(u"google:docs"_s));
    // The unread Google service is reported in the same list as connector gaps, under its own
    // source ID.
    const QList<GroundingSourceRead> gaps = state->grounding().connectorGaps().value();
    ASSERT_EQ(gaps.size(), 1);
    EXPECT_EQ(gaps.first().sourceID, u"google:docs"_s);
    EXPECT_EQ(gaps.first().state, GroundingReadState::signedOut);
    EXPECT_FALSE(state->contextState().lastError.value()) << "no error of the pass's own";
    EXPECT_TRUE(googleDocumentReads.isEmpty());
    // A signed-out source does not stop the pass from caching what the others returned.
    EXPECT_EQ(state->grounding().cache().size(), 1);
}

// A Google mute within the two minutes is not served the reads made before it.
TEST_F(GroundingPass, theCacheFollowsTheGoogleMute)
{
    const PromptWorkflow docs = workflow(false, {}, { GoogleService::docs });
    // Checked with contains, since the linked Microsoft file may be among the sources too.
    EXPECT_TRUE(sources(pass(docs)).contains(u"google:docs"_s));
    ASSERT_EQ(googleDocumentReads, QStringList { u"doc-1"_s });
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"google"_s });
    state->assistantSettings().loadGroundingAndPromptSettingsAtLaunch();
    // The clock has not moved since the first pass, so the entry's age cannot explain the missing
    // docs; the mute alone must keep it from being reused.
    EXPECT_FALSE(sources(pass(docs)).contains(u"google:docs"_s)) << "the muted suite's earlier read was reused";
}

} // namespace

} // namespace VELMORA_UNITY_ID

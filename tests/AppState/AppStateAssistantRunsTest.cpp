/*
 * Runs the store's quick prompt, structured buttons, fact check and decision log from end to end
 * against one loopback server, and checks what a finished run leaves behind. The chat handler
 * chooses its reply by how the system text begins, so a test steers the run itself through the
 * answer member while chips and proposals stay fixed. Tests set that answer and any extra routes,
 * start a run and wait for it to end. They then read the trace, the recorded requests, the chips
 * and the action offers.
 */
#include "AI/DecisionLogService.h"
#include "AI/FactCheckService.h"
#include "AI/PromptResearchSession.h"
#include "AI/StructuredButtonService.h"
#include "AnswerActionTestSupport.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Research/Research.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "LoopbackBackend.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray chatPath = "/api/llm/chat";
// The run, its follow-up chips and its action proposals share one chat route. These openings of
// the system text are what tells the last two from the run.
const QString followUpMarker = u"You design quick follow-up actions"_s;
const QString proposalMarker = u"You propose concrete next actions"_s;
const QString threeChips
    = uR"([{"icon":"🎯","title":"Ask Dana","prompt":"Ask Dana about the pricing"},{"icon":"📅","title":"Set a date","prompt":"Propose a date for the review"},{"icon":"⚠️","title":"Risks","prompt":"List the launch risks"}])"_s;
// The title is the probe for grounding: tests look for it in the body of a run's first request,
// and it appears in neither the transcript nor the questions.
const QByteArray ledgerRows = R"({"success":true,"data":[{"id":"d1","title":"Ship the beta in March",
    "status":"decided","goalType":"planning","createdAt":"2026-01-05T09:00:00Z"}]})";

Response streamed(const QString &text)
{
    const QByteArray event
        = "data: " + QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact) + "\n\n";
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    response.part(1ms, event).part(1ms, "data: [DONE]\n\n");
    return response;
}

// Every run of the store as the app runs it, with no stand-ins: its model, its decision ledger and
// its fact check are one backend on a loopback port, and a connected tracker takes tasks.
class AssistantRuns : public StoreFixture
{
protected:
    AssistantRuns()
    {
        AppStateDependencies dependencies;
        // The store gets the fixture's own in-memory defaults, so its settings start empty and do
        // not reach beyond the test.
        dependencies.defaults = defaults;
        dependencies.llm = loopbackBackendGateway(network, server);
        // The ledger and the fact check are pointed at the same server as the model, so one list
        // of recorded requests shows the whole run in order.
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = server.url("/").toString();
        ledger->session = &network;
        dependencies.decisionLedgerBackend = ledger;
        // Calls the real service with a route to the loopback server. The request and the model
        // are taken by value, because the coroutine may still need them after its caller has moved
        // on.
        dependencies.factCheckProvider = [this](TaskContext context, appstate::FactCheckProviderRequest request,
                                             LLMModel model) -> QCoro::Task<FactCheckOutcome> {
            FactCheckService::Route route;
            route.backendBaseURL = server.url("/").toString();
            route.backendSession = &network;
            route.redactsOutbound = false;
            co_return co_await FactCheckService::checkWithSearch(context, request.transcript, request.context,
                request.accessToken, request.extraGuidance, model, request.searchWeb, route);
        };
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        seam::setGroundLedger(*state, true);
        seam::setKestromConnected(*state, true);
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        state->assistantSettings().setMCP(&manager);
        // Three commitments with an owner and a day. The JSON answers in the button tests name the
        // same tasks and owners, so the audit finds support for them in the transcript.
        seam::setTranscript(*state,
            { line(u"Dana will send the pricing sheet to Acme by Friday."_s),
                line(u"Lee will book the security review on Monday."_s),
                line(u"Sam will draft the rollout plan before the launch review."_s) });
        server.on("GET", "/api/decisions", Response::json(ledgerRows));
        // Parses the body to get at the system text, then tries the two markers. Anything else is
        // taken as the run itself and gets the current value of answer, read at the time of the
        // request, so a test can change it between two runs.
        server.on("POST", chatPath, [this](const RecordedRequest &request) {
            const QString system = QJsonDocument::fromJson(request.body).object().value(u"system"_s).toString();
            if (system.startsWith(followUpMarker))
                return streamed(threeChips);
            // An empty list of proposals, so the offers that tests find do not come from this
            // reply.
            if (system.startsWith(proposalMarker))
                return streamed(u"{\"actions\":[]}"_s);
            return streamed(answer);
        });
    }
    ~AssistantRuns() override
    {
        // The manager, the network and the server are members of this class and go before the
        // base's store would. The store is therefore detached from the manager and destroyed while
        // they still exist.
        state->assistantSettings().setMCP(nullptr);
        state.reset();
    }

    static TranscriptEntry line(const QString &text)
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, QDateTime::currentDateTimeUtc());
    }
    // A run must exist and be finished. Looking at the streaming flag alone would report the end
    // before any run had begun.
    bool ended() const
    {
        return !state->liveAnswer().streaming().value() && state->liveAnswer().run()
            && state->liveAnswer().run()->isFinished();
    }
    bool followUpsEnded() const
    {
        // The task is checked for null first, because there is none until the follow-ups are
        // started.
        return state->liveAnswer().followUpTask() && state->liveAnswer().followUpTask()->isFinished();
    }
    // The ledger's read step of the trace, as the grounding pass left it.
    std::optional<WorkflowStep> ledgerReadStep() const
    {
        // Matches the app and the label together, so another step of the same app is not mistaken
        // for the read.
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            if (step.app && step.app->id == u"api:decision-ledger"_s && step.label == u"Read recent decisions"_s)
                return step;
        return std::nullopt;
    }
    // The bodies of the requests the model got for the run itself, not its follow-ups or proposals.
    QList<QByteArray> runRequests() const
    {
        QList<QByteArray> bodies;
        for (const RecordedRequest &request : server.requests()) {
            const QString system = QJsonDocument::fromJson(request.body).object().value(u"system"_s).toString();
            // Leaves requests to other routes out as well, such as the ledger read. The rest keep
            // the server's order, so the first one is the run's opening request.
            if (request.path == chatPath && !system.startsWith(followUpMarker) && !system.startsWith(proposalMarker))
                bodies.append(request.body);
        }
        return bodies;
    }
    QStringList chipTitles() const
    {
        QStringList titles;
        for (const QuickPrompt &chip : state->liveAnswer().followUpPrompts().value())
            titles.append(chip.title);
        return titles;
    }
    bool offersTheTracker() const
    {
        const QList<AnswerActionPlanner::Action> offers = state->answerActions().actions().value();
        // Looks for the tracker's server id and not for a title, so the wording of an offer does
        // not matter.
        return std::any_of(offers.cbegin(), offers.cend(),
            [](const AnswerActionPlanner::Action &action) { return action.serverID == u"linear"_s; });
    }
    void expectTheLedgerWasReadIntoTheTrace()
    {
        // A fatal assertion inside a helper leaves the helper alone: the lines below are protected
        // from an empty step, but the calling test goes on.
        ASSERT_TRUE(ledgerReadStep());
        EXPECT_EQ(ledgerReadStep()->status, WorkflowStep::Status::succeeded);
        EXPECT_EQ(ledgerReadStep()->tool, u"recent-decisions"_s);
        EXPECT_FALSE(state->grounding().ledgerGap().value());
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    ConnectorManager manager;
    // Replies to the run's own requests; tests whose run expects JSON put their own text here
    // before starting it.
    QString answer = workItemsAnswer;
};

TEST_F(AssistantRuns, aQuickPromptIsGroundedInTheLedgerAndEndsWithChipsAndActionOffers)
{
    state->answerRun().run(u"What did we commit to?"_s, {}, std::nullopt, u"commitments"_s, std::nullopt);
    // The chips come from a separate task after the answer, so both have to end before the results
    // are read.
    ASSERT_TRUE(waitUntil([&] { return ended() && followUpsEnded(); }));

    expectTheLedgerWasReadIntoTheTrace();
    const QList<QByteArray> sent = runRequests();
    // The draft comes first and the audit second, so the first body is the one that has to carry
    // the ledger's decision.
    ASSERT_EQ(sent.size(), 2) << "the draft and its audit";
    EXPECT_TRUE(sent.constFirst().contains("Ship the beta in March")) << "the ledger's decision grounds the answer";
    QStringList labels;
    for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
        labels.append(step.label);
    // indexOf gives -1 for a missing label. The helper above has looked for the ledger step, so
    // its index is 0 or more; being larger than that proves the composing step is present, and the
    // next comparison does the same for the audit.
    EXPECT_LT(labels.indexOf(u"Read recent decisions"_s), labels.indexOf(u"Compose the answer"_s))
        << labels.join(u", ").toStdString();
    EXPECT_LT(labels.indexOf(u"Compose the answer"_s), labels.indexOf(u"Audit against transcript"_s));
    EXPECT_EQ(chipTitles(), (QStringList { u"Ask Dana"_s, u"Set a date"_s, u"Risks"_s }));
    EXPECT_TRUE(offersTheTracker()) << "the answer's work items are offered to the tracker";
    EXPECT_FALSE(state->assistant().assistantFailure.value());
}

TEST_F(AssistantRuns, theButtonsAreGroundedInTheirOwnSessionsAndEndWithChipsAndActionOffers)
{
    // The summary has its own JSON shape, with actions among other lists; the tasks button further
    // down expects the same work under items.
    answer
        = uR"({"tldr":["The launch review needs three owners' work"],"decisions":[],"actions":[{"task":"Send the pricing sheet to Acme","owner":"Dana"},{"task":"Book the security review","owner":"Lee"},{"task":"Draft the rollout plan","owner":"Sam"}],"openQuestions":[]})"_s;
    state->structuredButtons().run(u"summary"_s, StructuredButtonService::Kind::summary, std::nullopt);
    // The session is there as soon as run() returns, and its prompt id is the button's own.
    ASSERT_TRUE(state->research().session());
    EXPECT_EQ(state->research().session()->promptID, u"summary"_s);
    ASSERT_TRUE(waitUntil([&] { return ended() && followUpsEnded(); }));

    expectTheLedgerWasReadIntoTheTrace();
    ASSERT_FALSE(runRequests().isEmpty());
    EXPECT_TRUE(runRequests().constFirst().contains("Ship the beta in March"));
    // The note shows that the audit step had its say on the text, not just that the draft was
    // rendered.
    EXPECT_TRUE(state->liveAnswer().answer().value().text.contains(u"Validated against the transcript"_s))
        << state->liveAnswer().answer().value().text.toStdString();
    EXPECT_EQ(chipTitles(), (QStringList { u"Ask Dana"_s, u"Set a date"_s, u"Risks"_s }));

    // The tasks button's work items are offered to the tracker.
    answer
        = uR"({"items":[{"task":"Send the pricing sheet to Acme","owner":"Dana"},{"task":"Book the security review","owner":"Lee"},{"task":"Draft the rollout plan","owner":"Sam"}]})"_s;
    state->structuredButtons().run(u"tasks"_s, StructuredButtonService::Kind::tasks, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended() && followUpsEnded(); }));
    EXPECT_TRUE(state->liveAnswer().answer().value().text.contains(u"Validated against the transcript"_s));
    EXPECT_TRUE(offersTheTracker()) << state->liveAnswer().answer().value().text.toStdString();
    EXPECT_EQ(chipTitles(), (QStringList { u"Ask Dana"_s, u"Set a date"_s, u"Risks"_s }));
}

// The check's own research session reads the app the question names before the check runs.
TEST_F(AssistantRuns, theFactCheckRunsItsResearchPassInItsOwnSession)
{
    // Without this setting the question's mention of an app would not be enough to bring connected
    // apps into the research.
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    server.on("POST", "/api/factcheck",
        Response::json(R"({"claims":[{"claim":"Security review on Monday","status":"verified"}]})"));
    state->factCheck().run(u"Check this against Linear"_s, false);
    ASSERT_TRUE(state->research().session());
    EXPECT_EQ(state->research().session()->promptID, u"factcheck"_s);
    // The question names the app, and the session lists that app's server among those it may read.
    EXPECT_TRUE(state->research().session()->allowedServerIDs.contains(u"linear"_s));
    ASSERT_TRUE(waitUntil([&] { return ended(); }));

    // No read tool is offered to the research model, so the pass reports the app unchecked, and
    // the check is sent with that report.
    QByteArray check;
    // Keeps the last matching body. Were no check sent, the array would stay empty and the search
    // below would fail.
    for (const RecordedRequest &request : server.requests())
        if (request.path == "/api/factcheck")
            check = request.body;
    EXPECT_TRUE(QString::fromUtf8(check).contains(u"Their contents were not checked in this attempt."_s))
        << "the research pass reported before the check";
    EXPECT_EQ(state->factCheck().claims().value().size(), 1);
    EXPECT_FALSE(state->assistant().assistantFailure.value());
}

TEST_F(AssistantRuns, aLoggedDecisionIsGroundedInTheLedgerAndEndsWithChips)
{
    answer = uR"({"decision":{"title":"Book the security review","goalType":"planning","status":"decided"}})"_s;
    // The routes that filing a decision touches: a team to choose, the new decision's id, and no
    // goal contracts. The follow-up route fails with 503, and the run still has to end normally
    // with the decision filed.
    server.on("GET", "/api/teams", Response::json(R"({"success":true,"data":[{"id":"t1","name":"Product"}]})"));
    server.on("POST", "/api/decisions", Response::json(R"({"success":true,"data":{"id":"abcdef123456"}})"));
    server.on("GET", "/api/goal-contracts", Response::json(R"({"success":true,"data":[]})"));
    server.on("POST", "/api/decisions/abcdef123456/follow-up", Response::json(R"({"error":"later"})", 503));
    state->decisionLedger().runLogDecision(std::nullopt);
    // The run pauses here with a decision for review, so this waits for the review and not for the
    // end of the run.
    ASSERT_TRUE(waitUntil([&] { return state->decisionLedger().pendingDecisionReview().value().has_value(); }));
    expectTheLedgerWasReadIntoTheTrace();
    EXPECT_TRUE(runRequests().constFirst().contains("Ship the beta in March"));

    // Hands the pending review back unchanged, as a user who accepts it would; the run goes on
    // from there to its end.
    state->decisionLedger().resumeDecisionReview(*state->decisionLedger().pendingDecisionReview().value());
    ASSERT_TRUE(waitUntil([&] { return ended() && followUpsEnded(); }));
    // The id comes from the reply to the POST, which shows that the decision was filed and its
    // answer read, although the follow-up call failed.
    EXPECT_TRUE(state->decisionLedger().decisionIDsFiledThisCall().contains(u"abcdef123456"_s));
    EXPECT_EQ(chipTitles(), (QStringList { u"Ask Dana"_s, u"Set a date"_s, u"Risks"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID

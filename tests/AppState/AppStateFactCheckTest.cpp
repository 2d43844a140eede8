/*
 * Runs the store's fact check from button press to published result. A run gathers context through
 * replaceable collaborators, posts it with the transcript to a loopback server, and turns the
 * reply into claims, a search report or a failure that the tests read back. The check occupies the
 * live answer while it runs, so a finished check means that both the checking and the streaming
 * flag are down. Held replies keep a check in flight while a test presses again, cancels it or
 * makes it stale. The server keeps its recorded requests for the whole test, so loops over several
 * cases compare counts with an earlier figure and register their reply anew.
 */
#include "AI/FactCheckService.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Conversation/Conversation.h"
#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"
#include "MCP/MCPConnectionFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <algorithm>
#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Replies are registered under this path and requests are counted by it, so it has to match what
// the service appends to the backend's base URL.
const QByteArray factCheckPath = "/api/factcheck";
// A well-formed reply with two different statuses and no search report. Tests rely on the count of
// two and on the first claim's text.
const QByteArray twoClaims = R"({"claims":[{"claim":"Revenue was 4 million","status":"verified"},
    {"claim":"Churn halved","status":"needs_context"}]})";

// The store's fact checks go through the fact-check service to a backend on a loopback port,
// over the real wire format; answers go to its chat endpoint.
class FactCheck : public StoreFixture
{
protected:
    // The account and the transcript are set after rebuildStore(), because they belong to the
    // store it creates; set earlier, they would be lost with the old one.
    FactCheck()
    {
        AppStateDependencies dependencies;
        dependencies.llm = loopbackBackendGateway(network, server);
        // The parameters are taken by value, so they live in the coroutine's frame across the
        // co_await. The captured fixture is read before that point, while the route is filled in.
        dependencies.factCheckProvider = [this](TaskContext context, appstate::FactCheckProviderRequest request,
                                             LLMModel model) -> QCoro::Task<FactCheckOutcome> {
            // The route points at the loopback server and turns redaction off, so that tests can
            // compare the sent context and transcript with their own literal text.
            FactCheckService::Route route;
            route.backendBaseURL = server.url("/").toString();
            route.backendSession = &network;
            route.redactsOutbound = false;
            co_return co_await FactCheckService::checkWithSearch(context, request.transcript, request.context,
                request.accessToken, request.extraGuidance, model, request.searchWeb, route);
        };
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        // One far-side line is the whole conversation. Without it the check would have no
        // statement to send, and the transcript assertion looks for its words.
        seam::setTranscript(*state,
            { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Revenue was 4 million last quarter."_s,
                QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)) });
    }
    // The store belongs to the base class and would otherwise be destroyed after this class's
    // members. It holds a plain pointer to the manager and a provider that captures the server and
    // network, so it has to go first.
    ~FactCheck() override
    {
        state.reset();
        if (manager)
            manager.reset();
    }

    // True once neither the check nor the live answer is busy. A newer answer that is still
    // streaming keeps this false, so the stale-check test waits on the check's own task instead.
    bool ended() const { return !state->factCheck().checking().value() && !state->liveAnswer().streaming().value(); }
    // Sends the body as a held chunk: the server receives the request, but the check stays in
    // flight until releaseHeldParts() lets the body through.
    void replyHeld(const QByteArray &body)
    {
        Response response(200);
        response.header("Content-Type", "application/json").chunked().heldPart(body);
        server.on("POST", factCheckPath, response);
    }
    // Counts by path because the same server also receives chat requests when another answer
    // starts. The list is stored first so that both iterators come from the same copy.
    int checkRequests() const
    {
        const QList<RecordedRequest> requests = server.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [](const RecordedRequest &request) { return request.path == factCheckPath; }));
    }
    // Needs at least one recorded request, since constLast() on an empty list is invalid. A body
    // that is not JSON gives an empty object, so the lookups then yield empty strings.
    QJsonObject sentBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }
    // Hands the store a plain pointer; the fixture keeps ownership and must outlive the store's
    // use of it. Tests call this before run(), so that the check starts with the manager attached.
    void useConnectors()
    {
        manager = std::make_unique<ActivatedConnectorManager>();
        state->assistantSettings().setUseConnectedAppsInPrompts(true);
        state->assistantSettings().setMCP(manager.get());
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Null until useConnectors() is called, which leaves the other tests without any connected
    // apps.
    std::unique_ptr<ActivatedConnectorManager> manager;
};

// The reply is held so that the second press falls into a running check. That press differs in
// both prompt and web choice, and neither may reach the backend.
TEST_F(FactCheck, aCheckIsALiveAnswerThatPublishesTheBackendsClaimsAndASecondPressOnlyShowsTheSheet)
{
    QString contextQuery;
    seam::factCheckCollaborators(*state).promptContext = [&](const QString &query) {
        contextQuery = query;
        return u"Board memo"_s;
    };
    // Finishes at once with fixed text. The sent context later has to be this evidence, a blank
    // line, then the prompt context.
    seam::factCheckCollaborators(*state).researchEvidence
        = [](TaskContext, std::shared_ptr<LLMGateway>, LLMModel) -> QCoro::Task<QString> {
        co_return u"Evidence from the tracker"_s;
    };
    replyHeld(twoClaims);
    state->factCheck().run(std::nullopt, true);
    // No event loop turn lies between run() and these assertions, so the flags, the sheet and the
    // answer have to be set before run() returns.
    EXPECT_TRUE(state->factCheck().checking().value());
    EXPECT_TRUE(state->factCheck().sheetShown().value());
    EXPECT_TRUE(state->liveAnswer().streaming().value());
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Fact-check the conversation."_s);
    EXPECT_EQ(state->liveAnswer().answer().value().promptID, u"factcheck"_s);
    // Only the start is compared: the query goes on after the line break with text this test
    // leaves open.
    EXPECT_TRUE(contextQuery.startsWith(u"fact check\n"_s));
    ASSERT_TRUE(server.waitForRequests(1));

    const std::optional<QUuid> answer = state->liveAnswer().answer().value().id;
    // Asks without web search, yet the search report below is still present, which shows that the
    // first run's choice stayed in force.
    state->factCheck().run(u"Check again"_s, false);
    EXPECT_EQ(state->liveAnswer().answer().value().id, answer) << "the running check keeps going";
    EXPECT_TRUE(state->factCheck().sheetShown().value());

    // Exactly one held part means that the second press opened no second response.
    ASSERT_EQ(server.releaseHeldParts(), 1);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer at-1") << "the account's own token";
    EXPECT_EQ(sentBody().value(u"context"_s).toString(), u"Evidence from the tracker\n\nBoard memo"_s);
    EXPECT_TRUE(sentBody().value(u"transcript"_s).toString().contains(u"Revenue was 4 million"_s));
    ASSERT_EQ(state->factCheck().claims().value().size(), 2);
    EXPECT_EQ(state->factCheck().claims().value().constFirst().text, u"Revenue was 4 million"_s);
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    EXPECT_FALSE(state->factCheck().error().value());
    ASSERT_TRUE(state->factCheck().search().value()) << "web search asked, no report came back";
    // The reply holds claims alone, so a report still appears, marked as not run and with a reason
    // for the user.
    EXPECT_EQ(state->factCheck().search().value()->ran, false);
    EXPECT_EQ(
        state->factCheck().search().value()->reason, u"No web search ran for this check. Try again in a moment."_s);
    ASSERT_FALSE(state->liveAnswer().workflowSteps().value().isEmpty());
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().constFirst().label, u"Verify factual claims"_s);
}

// Runs the same check with and without a designed workflow. With one, the snippets are read and
// joined to the context; without one, the plain context goes out and the reader is not called.
TEST_F(FactCheck, aCheckWithADesignedWorkflowSendsTheGroundedContextAndOneWithoutSendsItUngrounded)
{
    QString readQuery;
    seam::factCheckCollaborators(*state).promptContext = [](const QString &) { return u"Notes"_s; };
    seam::factCheckCollaborators(*state).groundingSnippets
        = [&](TaskContext, PromptWorkflow, QString query, int, appstate::AccountOperationContext,
              appstate::AccountBoundModelLease) -> QCoro::Task<QList<GroundingSnippet>> {
        // Doubles as the sign that grounding ran: it is cleared for each round and has to stay
        // empty when there is no workflow.
        readQuery = query;
        GroundingSnippet snippet;
        snippet.serverName = u"Tracker"_s;
        snippet.text = u"Q3 revenue: 4 million"_s;
        co_return QList<GroundingSnippet> { snippet };
    };
    // Stands in for the real joining of context and snippets. It needs at least one snippet, which
    // the reader above supplies.
    seam::factCheckCollaborators(*state).groundedPromptContext
        = [](const QString &context, const QList<GroundingSnippet> &snippets) -> QString {
        return context + u"\n\n"_s + snippets.constFirst().text;
    };
    for (const bool designed : { true, false }) {
        SCOPED_TRACE(designed ? "designed workflow" : "no workflow");
        readQuery.clear();
        // The flag is captured by value, because the collaborator stays installed in the store
        // after the loop variable has gone.
        seam::factCheckCollaborators(*state).designedWorkflow
            = [designed](const QString &promptID) -> std::optional<PromptWorkflow> {
            EXPECT_EQ(promptID, u"factcheck"_s);
            return designed ? std::optional<PromptWorkflow>(PromptWorkflow {}) : std::nullopt;
        };
        server.on("POST", factCheckPath, Response::json(twoClaims));
        state->factCheck().run(std::nullopt, false);
        // The flags go up inside run(), so this wait cannot be satisfied by the idle state left
        // from the previous round.
        ASSERT_TRUE(waitUntil([&] { return ended(); }));
        EXPECT_EQ(
            sentBody().value(u"context"_s).toString(), designed ? u"Notes\n\nQ3 revenue: 4 million"_s : u"Notes"_s);
        EXPECT_EQ(readQuery.isEmpty(), !designed);
        EXPECT_EQ(state->factCheck().claims().value().size(), 2);
    }
}

// Each failure has to leave the same trail: a retryable assistant failure, the same message as the
// check's error, no claims, and a failed first workflow step.
TEST_F(FactCheck, aFailedCheckIsShownRetryablyWithItsWebChoiceAndMarksTheVerificationStep)
{
    struct Case
    {
        const char *name;
        Response reply;
        bool searchWeb;
        std::optional<QString> text; // none: the store's explanation of the error
    };
    const QString unreadable = u"Fact check could not read the model's answer — try again."_s;
    // The web choice alternates between the cases, so a retry route with a fixed value would fail
    // one of them. In the last case the claim is a number instead of text, which makes the whole
    // reply unreadable rather than a reply with no claims.
    const Case cases[] = {
        { "the backend is down", Response::json(R"({"error":"The checker is overloaded."})", 503), true, std::nullopt },
        { "the checker gave up", Response::json(R"({"empty":true,"reason":"timeout"})"), false, unreadable },
        { "a reply that is not the reply object", Response::json(R"({"claims":[{"claim":3}]})"), true, unreadable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", factCheckPath, c.reply);
        state->factCheck().run(std::nullopt, c.searchWeb);
        ASSERT_TRUE(waitUntil([&] { return ended(); }));
        const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
        ASSERT_TRUE(failure);
        if (c.text)
            EXPECT_EQ(failure->message, *c.text);
        EXPECT_FALSE(failure->message.isEmpty());
        EXPECT_EQ(state->factCheck().error().value(), failure->message);
        EXPECT_TRUE(failure->canRetry);
        // Retrying repeats the check with the web choice of the failed run, so the choice has to
        // travel inside the route.
        EXPECT_EQ(failure->retryRoute, AssistantFailure::RetryRoute::factCheck(c.searchWeb));
        EXPECT_TRUE(state->factCheck().claims().value().isEmpty());
        ASSERT_FALSE(state->liveAnswer().workflowSteps().value().isEmpty());
        EXPECT_EQ(state->liveAnswer().workflowSteps().value().constFirst().status, WorkflowStep::Status::failed);
        EXPECT_EQ(state->liveAnswer().workflowSteps().value().constFirst().detail, u"Verification failed"_s);
    }

    // Nothing to check is an answer, not a retryable failure.
    server.on("POST", factCheckPath, Response::json(R"({"claims":[]})"));
    state->factCheck().run(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->assistant().assistantFailure.value()->message, u"No checkable claims found in this recording."_s);
    EXPECT_FALSE(state->assistant().assistantFailure.value()->canRetry);
    // Unlike the failures above, this outcome is not mirrored in the check's own error. The error
    // and the search report of the previous case have to be gone as well.
    EXPECT_FALSE(state->factCheck().error().value());
    EXPECT_FALSE(state->factCheck().search().value()) << "no web search asked, none reported";
}

// A check can be cancelled through its task or by research that ends as cancelled. Both have to
// leave the flags idle, show no failure and mark the answer as cancelled.
TEST_F(FactCheck, aCancelledCheckIsNeverReportedAsAFailure)
{
    struct Case
    {
        const char *name;
        std::function<void()> cancel; // none: the research pass ends as cancelled
    };
    const Case cases[] = {
        { "the check's task is cancelled", [this] { state->liveAnswer().run()->cancel(); } },
        { "the research session is no longer current", nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Collaborators outlast a round, so the research step is cleared first and replaced only
        // for the case in which it ends the check.
        seam::factCheckCollaborators(*state).researchEvidence = nullptr;
        if (!c.cancel)
            seam::factCheckCollaborators(*state).researchEvidence
                = [](TaskContext, std::shared_ptr<LLMGateway>, LLMModel) -> QCoro::Task<QString> {
                // The co_return after the throw makes this lambda a coroutine, so the error is
                // delivered through the task when it is awaited instead of escaping from the call.
                throw CancellationError();
                co_return QString();
            };
        replyHeld(twoClaims);
        const int requestsBefore = server.requestCount();
        state->factCheck().run(std::nullopt, false);
        // Here run() without arguments returns the live answer's task handle. It is copied right
        // away so that the test can still wait on it after the answer has let go of it.
        const AnyTaskHandle check = *state->liveAnswer().run();
        // Cancelling through the task waits for the request, so that it strikes in mid-flight. The
        // other case ends during research, so no request is awaited.
        if (c.cancel) {
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1));
            c.cancel();
        }
        ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
        // The number released is not checked, because a check that ended in research has no
        // response the test waited for.
        server.releaseHeldParts();
        EXPECT_TRUE(ended()) << "the check's flags are back to idle";
        EXPECT_FALSE(state->assistant().assistantFailure.value());
        EXPECT_FALSE(state->factCheck().error().value());
        EXPECT_TRUE(state->factCheck().claims().value().isEmpty());
        EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::cancelled);
    }
}

// A check whose surroundings changed in flight must publish nothing. If the change began another
// answer, that answer's flags have to survive the old check's end.
TEST_F(FactCheck, aCheckThatWentStaleDropsItsResultAndLeavesANewerRunAlone)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
        // Set for the last case alone, so the earlier ones run before a manager is attached.
        bool connectors = false;
    };
    const Case cases[] = {
        { "another answer starts",
            [this] {
                // The chat reply hangs, which keeps the newer answer streaming until the assertion
                // on its flag has run.
                server.on("POST", "/api/llm/chat", Response::hang());
                state->answerRun().run(u"Who owns the budget?"_s, {}, std::nullopt, std::nullopt, std::nullopt);
            } },
        { "the account signs out and in again",
            [this] {
                // The same account id returns, so comparing ids would not reveal the change; the
                // check has to notice that the session is a different one.
                signOut();
                signIn(account(u"u-1"_s));
            } },
        { "a connected app is connected",
            [this] { MCPConnectionFixture::setGroundingCacheScope(*manager, manager->groundingCacheScope() + 1); },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The manager is attached before the run, so the check starts under the old cache scope
        // and the later increase by one makes it stale.
        if (c.connectors)
            useConnectors();
        replyHeld(twoClaims);
        const int checksBefore = checkRequests();
        state->factCheck().run(std::nullopt, true);
        const AnyTaskHandle check = *state->liveAnswer().run();
        ASSERT_TRUE(waitUntil([&] { return checkRequests() == checksBefore + 1; }));
        // Read before the change. A different value afterwards means that a newer run owns the
        // live answer.
        const int generation = state->liveAnswer().runGeneration();
        c.change();
        server.releaseHeldParts();
        // Waits on the old check's handle, since ended() would stay false for as long as the
        // hanging answer streams.
        ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
        EXPECT_TRUE(state->factCheck().claims().value().isEmpty()) << "the result is dropped";
        EXPECT_FALSE(state->factCheck().search().value());
        EXPECT_FALSE(state->factCheck().error().value());
        if (state->liveAnswer().runGeneration() != generation) {
            EXPECT_TRUE(state->liveAnswer().streaming().value()) << "the newer answer keeps its own flags";
            // Ends the hanging answer so that the next case starts from an idle store.
            state->conversation().stopAnswer();
        }
        EXPECT_FALSE(state->factCheck().checking().value());
    }
}

TEST_F(FactCheck, withoutAnAccountTokenTheCheckSaysSoAndOffersTheSameWebChoiceAgain)
{
    // Signs in over the fixture's account with the same id but an empty token, the state in which
    // the check cannot address the backend.
    signIn(account(u"u-1"_s, QString()));
    state->factCheck().run(std::nullopt, true);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    const QString message = u"Could not reach your account to run the check. Sign in again, then try once more."_s;
    EXPECT_EQ(state->factCheck().error().value(), message);
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(*state->assistant().assistantFailure.value(),
        (AssistantFailure { message, true, AssistantFailure::RetryRoute::factCheck(true) }));
    // The check gives up before it sends anything, so no unauthenticated request reaches the
    // server.
    EXPECT_EQ(server.requestCount(), 0);
}

// With no token generation known, run() refuses before it opens an answer. Nothing needs waiting
// for: the sheet and the error are set when it returns, and the previous answer's id stays.
TEST_F(FactCheck, whileTheAccountSessionIsStillLoadingTheSheetSaysSoAndNoAnswerBegins)
{
    useConnectors();
    MCPConnectionFixture::setTokenGeneration(*manager, std::nullopt);
    const std::optional<QUuid> before = state->liveAnswer().answer().value().id;
    state->factCheck().run(u"Check the numbers"_s, true);
    EXPECT_TRUE(state->factCheck().sheetShown().value());
    EXPECT_FALSE(state->factCheck().checking().value());
    EXPECT_EQ(state->factCheck().error().value(),
        u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
    EXPECT_EQ(state->liveAnswer().answer().value().id, before);
    EXPECT_FALSE(state->liveAnswer().run());
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID

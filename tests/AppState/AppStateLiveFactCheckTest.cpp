/*
 * Runs the store's live fact check from spoken line to stored claims, with only the model's answer
 * faked. A test adds transcript lines, moves the manual clock so that the store's loop wakes, and
 * the injected provider posts to a loopback server whose reply comes back as claims. Timers move
 * only when a test calls pass(), but replies cross a real socket, so a test waits first for the
 * request or the claims and then for passEnded() before it reads results. The background queue is
 * shared between store and fixture, which lets tests see a running pass or block one.
 */
#include "AI/BackgroundLLMQueue.h"
#include "AI/FactCheckService.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"
#include "Platform/Async.h"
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

const QByteArray factCheckPath = "/api/factcheck";
// The two claims are told apart from the seeded lists by their count: several tests wait until
// exactly two claims are there.
const QByteArray twoClaims = R"({"claims":[{"claim":"Revenue was 4 million","status":"verified"},
    {"claim":"Churn halved","status":"needs_context"}]})";

// Builds a claim as a pass would leave it. Without a provenance it stands for a live claim, which
// the next live pass may replace; with one it stands for a claim settled by a web check.
FactClaim liveClaim(const QString &text, std::optional<QString> provenance = std::nullopt)
{
    FactClaim claim;
    claim.text = text;
    claim.status = FactClaim::Status::verified;
    claim.provenance = std::move(provenance);
    // Tests the member, not the parameter, which has just been moved from.
    if (claim.provenance)
        claim.sourceUrl = u"https://example.com/q3"_s;
    return claim;
}

// A recording store whose live fact check goes through the fact-check service to a backend on a
// loopback port, its waits on the manual clock.
class LiveFactCheck : public StoreFixture
{
protected:
    LiveFactCheck() { buildStore(); }
    // The store belongs to the base class, whose members outlive the ones declared here, so it has
    // to be dropped by hand while the clock, server and queue still exist.
    ~LiveFactCheck() override
    {
        // An assertion that fails midway returns at once and can leave a reply held; letting it go
        // allows the pass waiting on it to end.
        server.releaseHeldParts();
        state.reset(); // before the clock its loop sleeps on
        settle();
    }

    // Can be called again in a test to replace the store with one on other timings. Without a
    // delay the loop keeps its normal ones: 25 seconds first, then 300 seconds between ticks.
    void buildStore(std::optional<quint64> testDelayNanoseconds = std::nullopt)
    {
        AppStateDependencies dependencies;
        dependencies.hooks.factCheckDelayNanosecondsForTesting = testDelayNanoseconds;
        dependencies.llm = loopbackBackendGateway(network, server);
        // Time and sleeps come from one clock, so advancing it moves the store's idea of now and
        // its wake-ups together.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        // The fixture keeps its own reference to the queue, to count active jobs and to take
        // places in it as another watch would.
        dependencies.backgroundLLMQueue = queue;
        // Supplies no history and only notes which watch asked, so a test can tell that a pass
        // took this step.
        dependencies.hooks.meetingHistoryBeforeProvider = [this](QString watch) -> QCoro::Task<void> {
            historyReads.append(watch);
            co_return;
        };
        dependencies.factCheckProvider = [this](TaskContext context, appstate::FactCheckProviderRequest request,
                                             LLMModel model) -> QCoro::Task<FactCheckOutcome> {
            // Recorded before the check runs, so a pass whose reply is later dropped or fails
            // still counts here.
            provided.append(request);
            FactCheckService::Route route;
            route.backendBaseURL = server.url("/").toString();
            route.backendSession = &network;
            // The text goes out as spoken, and the tests look for the exact transcript line in the
            // request body.
            route.redactsOutbound = false;
            co_return co_await FactCheckService::checkWithSearch(context, request.transcript, request.context,
                request.accessToken, request.extraGuidance, model, request.searchWeb, route,
                request.verbatimTranscript);
        };
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        // attachedContext is read at each call, so a test can empty or fill it while the loop is
        // running.
        seam::factCheckCollaborators(*state).promptContext = [this](const QString &query) {
            contextQueries.append(query);
            return attachedContext;
        };
        // A second build must not inherit lines from the first: either way the store starts with
        // one unchecked line, enough for the first pass to act on.
        lines.clear();
        say(u"Revenue was 4 million last quarter."_s);
        seam::setStatus(*state, appstate::RecordingStatus { appstate::RecordingStatus::recording });
    }

    // The switch turned on during the call: a fresh loop, asleep on the clock.
    void startLoop()
    {
        state->liveWatches().setFactCheckDuringCallsEnabled(true);
        // The loop has to reach its first sleep before the clock moves, since the delay counts
        // from there.
        settle();
    }
    void say(const QString &text)
    {
        // The size is read before the append, so the first line is stamped at the base time, the
        // second one second later, and the order by time matches the order in the list.
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text,
            QDateTime::fromSecsSinceEpoch(1'800'000'000 + lines.size(), Qt::UTC)));
        seam::setTranscript(*state, lines);
    }
    void settle()
    {
        // Qt events and clock tasks can each set off more work for the other, so the two are run
        // in turns. Five rounds is a fixed limit and not a wait for the network; what depends on a
        // reply needs waitUntil.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            clock.settle();
        }
    }
    void pass(std::chrono::milliseconds time)
    {
        clock.advance(time);
        settle();
    }
    // Counts over the whole test and leaves out requests to other paths. Tests with several rounds
    // take the count beforehand and compare with that.
    int checkRequests() const
    {
        const QList<RecordedRequest> requests = server.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [](const RecordedRequest &request) { return request.path == factCheckPath; }));
    }
    // The pass in flight has ended and given its job back.
    bool passEnded()
    {
        // Also true when no pass has started yet, so call it only after the request or its claims
        // have been seen.
        return waitUntil([&] { return queue->activeCount() == 0; });
    }
    // Keeps a pass in flight for as long as a test needs: its request has arrived, but the body is
    // held until releaseHeldParts().
    void replyHeld(const QByteArray &body)
    {
        Response response(200);
        response.header("Content-Type", "application/json").chunked().heldPart(body);
        server.on("POST", factCheckPath, response);
    }
    // Reads the newest request whatever its path, and needs at least one to have arrived.
    QJsonObject sentBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }
    const QList<FactClaim> &claims() const { return state->factCheck().claims().value(); }

    ManualClock clock;
    std::shared_ptr<BackgroundLLMQueue> queue = std::make_shared<BackgroundLLMQueue>();
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QList<TranscriptEntry> lines;
    QString attachedContext = u"Board memo: revenue was 4 million."_s;
    QStringList contextQueries;
    QStringList historyReads;
    QList<appstate::FactCheckProviderRequest> provided;
};

TEST_F(LiveFactCheck, checksAt325SecondsWithoutTheWebThenOnlyAfterANewLineAndKeepsWebCheckedClaims)
{
    server.on("POST", factCheckPath, Response::json(twoClaims));
    state->liveWatches().setCallGoal(u"Close the Q3 numbers"_s);
    startLoop();
    // The first delay only leads into the first interval: nothing is sent at 25 seconds, nor at 25
    // + 299 = 324, and the request goes out at 325.
    pass(25s);
    pass(299s);
    EXPECT_EQ(checkRequests(), 0) << "nothing before the first delay and one interval";
    pass(1s);
    ASSERT_TRUE(waitUntil([&] { return claims().size() == 2; }));
    // The claims may be in place a moment before the job is given back, so both are awaited.
    ASSERT_TRUE(passEnded());

    ASSERT_EQ(checkRequests(), 1);
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer at-1");
    EXPECT_FALSE(sentBody().contains(u"searchWeb"_s)) << "the live check never asks for a web search";
    EXPECT_EQ(sentBody().value(u"context"_s).toString(), attachedContext);
    EXPECT_TRUE(sentBody().value(u"transcript"_s).toString().contains(u"Revenue was 4 million last quarter."_s));
    ASSERT_FALSE(contextQueries.isEmpty());
    // The query for attached context is the call's goal, a newline, and then the transcript.
    EXPECT_TRUE(contextQueries.constLast().startsWith(u"Close the Q3 numbers\n"_s));
    EXPECT_TRUE(contextQueries.constLast().contains(u"Revenue was 4 million last quarter."_s));
    EXPECT_EQ(historyReads, QStringList { u"factcheck"_s });
    ASSERT_EQ(provided.size(), 1);
    EXPECT_FALSE(provided.constLast().searchWeb);
    EXPECT_EQ(provided.constLast().verbatimTranscript, state->conversation().transcriptText());
    EXPECT_EQ(claims().constFirst().text, u"Revenue was 4 million"_s);

    pass(300s);
    EXPECT_EQ(checkRequests(), 1) << "no new line since the last pass";

    // An on-demand web check settled one claim; a live pass that finds nothing keeps it.
    const FactClaim web = liveClaim(u"Growth tripled"_s, u"web"_s);
    seam::setFactClaims(*state, { liveClaim(u"Old live claim"_s), web });
    // The first claim differs from the web-checked one in case and by a trailing space, yet counts
    // as the same text. The seeded live claim is missing from this reply and so goes, which leaves
    // the web claim and the new margin claim.
    server.on("POST", factCheckPath, Response::json(R"({"claims":[{"claim":"growth tripled ","status":"needs_context"},
            {"claim":"Margin is 30%","status":"unverifiable"}]})"));
    say(u"Growth tripled and the margin is 30%."_s);
    pass(300s);
    // The list has two claims before and after this pass, so its size can't show that the pass is
    // over; the request count can.
    ASSERT_TRUE(waitUntil([&] { return checkRequests() == 2; }));
    ASSERT_TRUE(passEnded());
    ASSERT_EQ(claims().size(), 2);
    EXPECT_EQ(claims()[0], web) << "the web verdict stands over the live pass's claim of the same text";
    EXPECT_EQ(claims()[1].text, u"Margin is 30%"_s);

    server.on("POST", factCheckPath, Response::json(R"({"claims":[]})"));
    seam::setFactClaims(*state, { liveClaim(u"Old live claim"_s) });
    say(u"Nothing else to add."_s);
    pass(300s);
    ASSERT_TRUE(waitUntil([&] { return checkRequests() == 3; }));
    ASSERT_TRUE(passEnded());
    EXPECT_TRUE(claims().isEmpty()) << "a pass that finds nothing empties the live claims";
}

// A model the app reaches itself needs no account token: the live check still runs, with none.
TEST_F(LiveFactCheck, runsWithoutAManagedTokenWhenItsModelIsNotReachedThroughTheBackend)
{
    // Signs the same account in again with an empty token in place of the one buildStore() gave
    // it.
    signIn(account(u"u-1"_s, QString()));
    server.on("POST", factCheckPath, Response::json(twoClaims));
    startLoop();
    pass(25s);
    pass(300s);
    ASSERT_TRUE(waitUntil([&] { return claims().size() == 2; }));
    ASSERT_TRUE(passEnded());
    ASSERT_EQ(provided.size(), 1);
    EXPECT_FALSE(provided.constLast().accessToken.has_value() && !provided.constLast().accessToken->isEmpty());
}

TEST_F(LiveFactCheck, theTestDelayReplacesBothTheFirstDelayAndTheInterval)
{
    // One second in nanoseconds. It stands in for both waits, so the first request comes at 1 + 1
    // = 2 seconds and not at 325.
    buildStore(1'000'000'000);
    server.on("POST", factCheckPath, Response::json(twoClaims));
    startLoop();
    pass(1s);
    EXPECT_EQ(checkRequests(), 0);
    pass(1s);
    ASSERT_TRUE(waitUntil([&] { return checkRequests() == 1; })) << "the first pass two seconds after the start";
    ASSERT_TRUE(passEnded());
    say(u"And churn halved."_s);
    pass(1s);
    ASSERT_TRUE(waitUntil([&] { return checkRequests() == 2; })) << "the next a second later";
}

TEST_F(LiveFactCheck, aPassActsOnlyWhenEveryGateIsOpenAndTheLoopKeepsTickingThroughAPause)
{
    // Each row shuts one gate while the others stay open, and its open step must undo the close
    // fully, or the next row would be blocked for the wrong reason.
    struct Case
    {
        const char *name;
        std::function<void()> close;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "the call is paused",
            [this] { seam::setStatus(*state, appstate::RecordingStatus { appstate::RecordingStatus::paused }); },
            [this] { seam::setStatus(*state, appstate::RecordingStatus { appstate::RecordingStatus::recording }); } },
        { "nothing is attached to the call", [this] { attachedContext = u" \n"_s; },
            [this] { attachedContext = u"Board memo"_s; } },
        { "an answer streams", [this] { seam::setAnswerStreaming(*state, true); },
            [this] { seam::setAnswerStreaming(*state, false); } },
        { "two other watches hold the queue",
            [this] {
                // Two reservations are enough to keep the fact check from running. Both must be
                // finished again, or the active count would not drop to zero and passEnded() would
                // fail.
                ASSERT_TRUE(queue->reserve(u"agenda"_s, 1));
                ASSERT_TRUE(queue->reserve(u"rhetoric"_s, 1));
            },
            [this] {
                queue->finish(u"agenda"_s);
                queue->finish(u"rhetoric"_s);
            } },
    };
    server.on("POST", factCheckPath, Response::json(twoClaims));
    startLoop();
    // The first delay is used up once here; from then on every row moves in whole intervals.
    pass(25s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each row, so that a missing request is due to the closed gate and not
        // to an unchanged transcript.
        say(u"A new figure: "_s + QString::fromUtf8(c.name));
        const int before = checkRequests();
        c.close();
        pass(300s);
        pass(300s);
        EXPECT_EQ(checkRequests(), before);
        c.open();
        // No line is added after the gate opens: the one from the start of the row was skipped,
        // not marked as checked, and is still due.
        pass(300s);
        ASSERT_TRUE(waitUntil([&] { return checkRequests() == before + 1; })) << "the next tick acts again";
        ASSERT_TRUE(passEnded());
    }
    EXPECT_TRUE(state->liveWatches().holdsWatchLoop(appstate::LiveWatches::Watch::factCheck));
}

TEST_F(LiveFactCheck, aResultThatWentStaleOrFailedChangesNothingAndGivesItsJobBack)
{
    struct Case
    {
        const char *name;
        std::function<void()> change; // while the reply is held
        QByteArray reply = twoClaims;
        bool loopEnds = false;
        bool claimsCleared = false;
    };
    // Rows that stop after the change use the defaults: a good reply, a loop that goes on and
    // claims left alone. In the wrong-type row the first claim is well formed, but the second
    // spoils the whole reply, so neither is stored. In the last row the empty flag outweighs the
    // claim sent with it.
    const Case cases[] = {
        { "the switch is turned off", [this] { state->liveWatches().setFactCheckDuringCallsEnabled(false); }, twoClaims,
            true },
        { "another account signs in", [this] { signIn(account(u"u-2"_s, u"at-2"_s)); }, twoClaims, true },
        { "the meeting history changes",
            [this] { seam::setMeetingHistoryRevision(*state, state->contextState().meetingHistoryRevision + 1); } },
        { "the Google Workspace context changes", [this] { seam::setGoogleWorkspaceContextGeneration(*state, 99); } },
        { "the workspace is reset for a new call",
            [this] { state->workspace().resetForNewRecording(std::nullopt, false, false); }, twoClaims, true, true },
        { "the reply has a claim of the wrong type", [] {}, R"({"claims":[{"claim":"Churn halved"},{"claim":7}]})" },
        { "the checker gave up", [] {}, R"({"empty":true,"claims":[{"claim":"Churn halved"}]})" },
    };
    const QList<FactClaim> earlier { liveClaim(u"Earlier claim"_s) };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have left another account signed in.
        signIn(account(u"u-1"_s));
        say(u"Line before: "_s + QString::fromUtf8(c.name));
        // Switching off and on starts a new loop with its full first delay, whether the row before
        // ended its loop or left it in the middle of an interval.
        state->liveWatches().setFactCheckDuringCallsEnabled(false);
        startLoop();
        seam::setFactClaims(*state, earlier);
        seam::setFactCheckError(*state, u"The last on-demand check failed."_s);
        replyHeld(c.reply);
        const int before = checkRequests();
        pass(25s);
        pass(300s);
        ASSERT_TRUE(waitUntil([&] { return checkRequests() == before + 1; }));
        // The change must land while the body is still held, so that the pass finds it only when
        // its reply arrives.
        c.change();
        server.releaseHeldParts();
        ASSERT_TRUE(passEnded()) << "the reservation is released on every path";
        settle();
        EXPECT_EQ(claims(), c.claimsCleared ? QList<FactClaim>() : earlier);
        if (!c.claimsCleared)
            EXPECT_EQ(state->factCheck().error().value(), u"The last on-demand check failed."_s)
                << "the live check never writes the on-demand check's error";
        EXPECT_FALSE(state->factCheck().search().value());

        // A loop that ended asks nothing more; one that goes on checks the next new line.
        server.on("POST", factCheckPath, Response::json(twoClaims));
        say(u"Line after: "_s + QString::fromUtf8(c.name));
        pass(300s);
        if (c.loopEnds) {
            // A second interval shows that the loop has ended and did not just skip one tick.
            pass(300s);
            EXPECT_EQ(checkRequests(), before + 1);
        } else {
            ASSERT_TRUE(waitUntil([&] { return checkRequests() == before + 2; }));
            ASSERT_TRUE(passEnded());
        }
    }
}

TEST_F(LiveFactCheck, aPassDefersToAnOnDemandCheckAndItsResult)
{
    // The on-demand check waits in its research step until the clock says so.
    std::chrono::milliseconds research = 1s;
    // The wait is captured by reference and read at each call, so raising it later affects only
    // the on-demand check started after that.
    seam::factCheckCollaborators(*state).researchEvidence
        = [this, &research](TaskContext context, std::shared_ptr<LLMGateway>, LLMModel) -> QCoro::Task<QString> {
        co_await clock.sleep(context, research);
        co_return QString();
    };
    startLoop();
    pass(25s);
    replyHeld(twoClaims);
    pass(300s);
    ASSERT_TRUE(waitUntil([&] { return checkRequests() == 1; }));

    // An on-demand check starts while the live pass waits: the live result is dropped.
    state->factCheck().run(std::nullopt, true);
    ASSERT_TRUE(state->factCheck().checking().value());
    // Applies to the on-demand check's own request; the live pass still gets the held reply it is
    // waiting for.
    server.on("POST", factCheckPath, Response::json(twoClaims));
    server.releaseHeldParts();
    ASSERT_TRUE(passEnded());
    settle();
    EXPECT_TRUE(claims().isEmpty()) << "the live result does not land in the on-demand check's sheet";
    // Ends the research step, after which the on-demand check posts to the same path as the second
    // request.
    pass(1s);
    ASSERT_TRUE(waitUntil([&] { return !state->factCheck().checking().value(); }));
    EXPECT_EQ(claims().size(), 2);
    ASSERT_EQ(provided.size(), 2);
    EXPECT_FALSE(provided[0].searchWeb);
    EXPECT_TRUE(provided[1].searchWeb);

    // While an on-demand check runs, a live pass keeps out of its way.
    research = 1h;
    state->factCheck().run(std::nullopt, false);
    say(u"One more figure."_s);
    pass(300s);
    pass(300s);
    // Two intervals make 600 seconds, well short of the hour of research, so neither the sleeping
    // on-demand check nor the live pass has sent anything.
    EXPECT_EQ(checkRequests(), 2);
    EXPECT_EQ(queue->activeCount(), 0) << "nothing was reserved";
    state->conversation().stopAnswer();
}

} // namespace

} // namespace VELMORA_UNITY_ID

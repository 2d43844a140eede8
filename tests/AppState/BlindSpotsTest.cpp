/*
 * Drives the store's blind spot scan loop on a manual clock and checks when it scans, what it
 * sends and what the store keeps afterwards. The fixture sets up a recording call, and its
 * scripted provider records each request in requests and takes its reply from the front of
 * replies. Tests raise wake-up flags through the seam, move time with run() and then read the
 * assistant state, the pacing record and the background queue. The order matters: a reply has to
 * be queued before the clock reaches the scan that takes it, and say() has to change the
 * transcript before another scan of the same run can go. The last test needs no store and checks
 * the rendered request payload.
 */
#include "AppStateTestFixture.h"

#include "AI/BackgroundLLMQueue.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Workspace/Workspace.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"
#include "support/RunAsync.h"

#include <deque>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using appstate::BlindSpotProviderRequest;
using appstate::BlindSpotWakeReason;

// One scripted reply of the scan provider: held open on the store's clock for `hold`, then the
// result, a failure, or a model's answer read as the direct road reads it.
struct ScanReply
{
    // Left as built it holds no suggestions, and the store books such a scan as empty. A test that
    // queues nothing therefore gets empty scans, which also stretch the cadence of the scans after
    // them.
    BrainstormService::SuggestionResult result;
    // The text of the Error thrown in place of a result. It wins over modelAnswer, because the
    // provider looks at it first.
    std::optional<QString> failure;
    std::chrono::milliseconds hold { 0 };
    // Replaces result.suggestions when set. The text goes through BrainstormService::directCards
    // with the request's transcript, so an unreadable one leaves the provider as an error and ends
    // as a failed scan.
    std::optional<QString> modelAnswer = {};
};

// Builds a card that shows as soon as its scan succeeds. The kind is a risk because a question can
// be made to wait during a call, which would upset the tests that count suggestions right after a
// scan. The evidence is a word found in the lines the fixture speaks.
Suggestion card(const QString &title)
{
    Suggestion suggestion;
    suggestion.title = title;
    suggestion.detail = u"Nobody asked who signs off."_s;
    suggestion.kind = SuggestionKind::risk;
    suggestion.evidence = u"budget"_s;
    return suggestion;
}

// A recording call with a goal and an eligible transcript, its store on a manual clock and its
// scans answered by a scripted provider.
class BlindSpotLoop : public StoreFixture
{
protected:
    // Brings the call to the point where start() is enough to get a scan 120 s later. Provider and
    // hook capture this, so they reach the members through the fixture for as long as the store
    // lives.
    BlindSpotLoop()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.backgroundLLMQueue = queue;
        dependencies.blindSpotSuggestionProvider
            = [this](TaskContext context,
                  BlindSpotProviderRequest request) -> QCoro::Task<BrainstormService::SuggestionResult> {
            // Recorded before the hold, so requests.size() counts scans that were sent, including
            // one still waiting for its reply or one whose result is dropped later.
            requests.append(request);
            ScanReply reply;
            if (!replies.empty()) {
                reply = replies.front();
                replies.pop_front();
            }
            // A reply with no hold comes back without the clock moving. Tests rely on this when
            // they expect a scan and its result right after start().
            if (reply.hold > 0ms)
                co_await clock.sleep(context, reply.hold);
            if (reply.failure)
                throw Error(*reply.failure);
            if (reply.modelAnswer)
                reply.result.suggestions = BrainstormService::directCards(*reply.modelAnswer, request.transcript);
            co_return reply.result;
        };
        dependencies.hooks.meetingHistoryBeforeProvider = [this](QString) -> QCoro::Task<void> {
            // Runs before the provider is called, so a test can change the store between the
            // opening of an attempt and its request. While the function is empty the hook does
            // nothing.
            if (beforeProvider)
                beforeProvider();
            co_return;
        };
        // The seams and the transcript below act on the store built here, so the rebuild has to
        // come before them.
        rebuildStore(std::move(dependencies));
        seam::setCurrentSessionID(*state, sessionID);
        seam::setStatus(*state, appstate::RecordingStatus::recording);
        for (int line = 0; line < 4; ++line)
            say(u"We still need to agree the budget for the third quarter before the board meets again next week."_s);
        state->liveWatches().setCallGoal(u"Agree the Q3 budget"_s);
        // Lets a refresh debounce, which takes 1.2 s, run out during set-up. The flag is then
        // cleared, so the loop a test starts waits its full interval and is not woken early by
        // what the constructor did.
        run(1500ms);
        seam::setBlindSpotRefreshRequested(*state, false);
    }
    ~BlindSpotLoop() override
    {
        // Ends the run first, then gives its tasks a second of clock time to finish while the
        // provider, the clock and the queue still exist. The members of this class are gone before
        // the base destructor runs, so the store cannot be left for the base to destroy.
        state->liveWatches().invalidateBlindSpotWork();
        run(1s);
        // The store sleeps on this fixture's clock: it goes first.
        state.reset();
    }

    // Appends one line and hands the store the whole list again. The line is stamped with the
    // manual clock, so lines said without a run() between them share one time.
    void say(const QString &text)
    {
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now()));
        seam::setTranscript(*state, lines);
    }
    // Advances the clock, then settles so that the tasks it woke have run before the test reads
    // the store. A raised flag is noticed at a half-second check, which is why many tests use
    // run(500ms) after setting one.
    void run(std::chrono::milliseconds by)
    {
        clock.advance(by);
        clock.settle();
    }
    // Settles without advancing, so whatever a test sees straight after this call happened with no
    // wait.
    void start()
    {
        state->liveWatches().startBrainstorming();
        clock.settle();
    }
    const AppStateAssistantState &store() const { return state->assistant(); }
    const BackgroundSpendSessionState &pacing() const { return state->liveWatches().backgroundSpendState(); }
    appstate::BlindSpotRunIdentity identity() const
    {
        return { state->liveWatches().blindSpotGeneration(), sessionID };
    }
    // Rebuilds the name under which the run's job is reserved in the queue, with the session ID in
    // upper case and the generation at the end. The generation is read at the time of the call, so
    // take the key before anything that starts another run.
    QString key() const
    {
        return u"brainstorm:"_s + sessionID.toString(QUuid::WithoutBraces).toUpper() + u':'
            + QString::number(state->liveWatches().blindSpotGeneration());
    }

    ManualClock clock;
    // Shared with the store, which lets a test fill the queue with other jobs or check that a scan
    // has given its place back.
    std::shared_ptr<BackgroundLLMQueue> queue = std::make_shared<BackgroundLLMQueue>();
    QUuid sessionID = QUuid::fromString(u"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"_s);
    QList<TranscriptEntry> lines;
    QList<BlindSpotProviderRequest> requests;
    // Taken from the front, one for each provider call. An attempt that is closed before the
    // provider is reached uses none up.
    std::deque<ScanReply> replies;
    std::function<void()> beforeProvider;
};

// A start is refused while suggestions are snoozed or the call is paused, and a second start of a
// running loop must not open a new generation, since results are tied to the generation they began
// under.
TEST_F(BlindSpotLoop, startsOnceAndOnlyWhileTheCallMayScan)
{
    seam::setSuggestionsSnoozedThisCall(*state, true);
    start();
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    seam::setSuggestionsSnoozedThisCall(*state, false);
    seam::setStatus(*state, appstate::RecordingStatus::paused);
    start();
    EXPECT_FALSE(store().brainstormTask);

    seam::setStatus(*state, appstate::RecordingStatus::recording);
    const int before = state->liveWatches().blindSpotGeneration();
    start();
    EXPECT_TRUE(store().blindSpotLoopRunning.value());
    EXPECT_EQ(state->liveWatches().blindSpotGeneration(), before + 1);
    start();
    EXPECT_EQ(state->liveWatches().blindSpotGeneration(), before + 1) << "a running loop is left alone";

    // The loop ends by itself once its run is no longer current, and leaves a later start free.
    seam::setSuggestionsSnoozedThisCall(*state, true);
    // Snoozing does not stop the loop on the spot. It notices at its wake-up after 120 s and ends
    // there without a request, so the clock has to pass that point before the flags are read.
    run(121s);
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    EXPECT_FALSE(store().brainstormTask);
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(BlindSpotLoop, theFirstScanComesAfterAWholeIntervalWithTheCallsInputs)
{
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    start();
    // Stops half a second short of the interval and then covers the rest: 119.5 s brings no
    // request, 120 s brings the first.
    run(119500ms);
    EXPECT_TRUE(requests.isEmpty());
    run(500ms);
    ASSERT_EQ(requests.size(), 1);

    const BlindSpotProviderRequest &request = requests.first();
    // The first argument is the probe tick, which stands at 1 for the first scan. The request
    // names the first probe of the list, while its guidance opens with the briefs of the whole
    // list.
    const QStringList probes = BlindSpotProbeRotation::probeIDs(1, 4);
    EXPECT_EQ(request.goal, u"Agree the Q3 budget"_s);
    EXPECT_EQ(request.transcript, state->conversation().transcriptText());
    EXPECT_EQ(request.probe, probes.first());
    ASSERT_TRUE(request.guidance);
    EXPECT_TRUE(request.guidance->startsWith(BlindSpotProbeRotation::lensBriefs(probes)));
    EXPECT_FALSE(request.accessToken) << "signed out: the scan goes without a token";
    EXPECT_FALSE(request.canProbe) << "connected apps are off";
    EXPECT_FALSE(request.grounded);
    EXPECT_TRUE(request.externalSources.isEmpty());

    // An empty scan: recorded, counted, the reservation released.
    EXPECT_EQ(store().blindSpotLastOutcome, u"empty"_s);
    EXPECT_EQ(store().blindSpotLastResultCount, 0);
    EXPECT_EQ(store().blindSpotLastProbeIDs, probes);
    EXPECT_TRUE(store().lastEmptyBlindSpotScanAt.value());
    EXPECT_FALSE(store().blindSpotScanInFlight.value());
    EXPECT_TRUE(store().blindSpotLoopRunning.value());
    const appstate::BlindSpotActivity activity = state->blindSpots().blindSpotActivity();
    EXPECT_EQ(activity.attempts, 1);
    EXPECT_EQ(activity.successes, 1);
    EXPECT_EQ(activity.emptyResults, 1);
    EXPECT_EQ(activity.probeTick, 1);
    EXPECT_EQ(pacing().consecutiveEmptyBlindSpotScans, 1);
    // This count is the mark from which new speech is measured for the next timed scan, so it has
    // to equal the length of the transcript that was just scanned.
    EXPECT_EQ(pacing().charactersAtLastRun.value(u"brainstorm"_s),
        text::characterCount(state->conversation().transcriptText()));
    EXPECT_EQ(queue->activeCount(), 0);
}

// The scans add up to five: the first at 120 s, the manual one, then those after 240 s, 360 s and
// 120 s. The closing check of a probe tick of 5 therefore also proves that the paused wake-ups did
// not move the rotation.
TEST_F(BlindSpotLoop, newSpeechGatesTimedScansOnlyAndEmptyScansStretchTheCadence)
{
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);

    // Under 90 new characters a timed wake-up pauses; a manual request scans at once.
    const qsizetype before = text::characterCount(state->conversation().transcriptText());
    say(u"Sure, sounds fine."_s);
    ASSERT_LT(text::characterCount(state->conversation().transcriptText()) - before, 90);
    // 150 s is past the 120 s interval, so the scan is due and the missing speech is what holds it
    // back. The rising evaluation count shows that the loop is still checking.
    run(150s);
    EXPECT_EQ(requests.size(), 1);
    const int evaluations = store().blindSpotCycleEvaluations;
    EXPECT_GT(evaluations, 1) << "the paused checks repeat every half second";
    seam::setBlindSpotManualScanRequested(*state, true);
    run(500ms);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(store().blindSpotManualScanRequested);

    // Two empty scans: 240 s; three: 360 s; a scan with cards brings back 120 s.
    const auto speakAndWait = [&](std::chrono::seconds quiet) {
        // This line is 94 characters long, so by itself it passes the gate of 90. A shorter one
        // would leave the scan paused and make the cadence look longer than it is.
        say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
        const qsizetype asked = requests.size();
        // Checks the interval from both sides. For 240 s there must be no scan at 239 s and one at
        // 240 s, counted from the scan before, so the lambda has to be called right after a scan.
        run(quiet - 1s);
        EXPECT_EQ(requests.size(), asked) << quiet.count();
        run(1s);
        EXPECT_EQ(requests.size(), asked + 1) << quiet.count();
    };
    speakAndWait(240s);
    EXPECT_EQ(pacing().consecutiveEmptyBlindSpotScans, 3);
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off on the budget?"_s) } } });
    speakAndWait(360s);
    EXPECT_EQ(pacing().consecutiveEmptyBlindSpotScans, 0);
    EXPECT_EQ(store().suggestions.value().size(), 1);
    EXPECT_EQ(store().blindSpotLastOutcome, u"succeeded"_s);
    EXPECT_FALSE(store().lastEmptyBlindSpotScanAt.value());
    speakAndWait(120s);
    EXPECT_EQ(pacing().probeTick, 5);
    EXPECT_EQ(requests.last().probe, BlindSpotProbeRotation::probeIDs(5, 4).first());
}

// A due scan has two gates here, the streaming answer and the need for new speech. Each is lifted
// in turn to show that the scan goes at the next check and that the profile flag is used up by one
// scan.
TEST_F(BlindSpotLoop, aStreamingAnswerHoldsTheScanAndANewProfileLiftsTheGate)
{
    replies.push_back({});
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } } });
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);

    // Due while an answer streams: the checks repeat every half second until it has finished.
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    seam::setAnswerStreaming(*state, true);
    run(130s);
    EXPECT_EQ(requests.size(), 1);
    seam::setAnswerStreaming(*state, false);
    run(500ms);
    ASSERT_EQ(requests.size(), 2);

    // A new analysis profile scans at the next timed wake-up without new speech, once.
    CallAnalysisProfile profile;
    profile.lens = CallAnalysisLens::risks;
    seam::setCallAnalysisProfile(*state, profile);
    seam::setBlindSpotProfileRefreshPending(*state, true);
    run(120s);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.last().analysisProfile, profile);
    EXPECT_FALSE(store().blindSpotProfileRefreshPending);
    // That third scan came back empty and no line was said after it, so twice the interval brings
    // nothing once the profile flag has been taken.
    run(240s);
    EXPECT_EQ(requests.size(), 3);
}

// The wait is worked out again from the last scan and not from the wake-up. The flag is raised 30
// s after the scan, and 90.5 s later the next one has gone, whereas a wait begun afresh would have
// run until about 150 s.
TEST_F(BlindSpotLoop, aScheduleWakeUpRecomputesTheWaitWithoutScanning)
{
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    run(30s);
    seam::setBlindSpotScheduleRefreshRequested(*state, true);
    run(500ms);
    EXPECT_FALSE(store().blindSpotScheduleRefreshRequested);
    EXPECT_EQ(requests.size(), 1);
    run(90s);
    EXPECT_EQ(requests.size(), 2);
}

// No loop runs here, so the waits are called by hand. Refresh goes before manual, and the flag not
// taken stays up for the next wait. With both flags down, a wait of zero ends as elapsed.
TEST_F(BlindSpotLoop, oneWaitTakesOneFlagInOrder)
{
    seam::setBlindSpotManualScanRequested(*state, true);
    seam::setBlindSpotRefreshRequested(*state, true);
    appstate::BlindSpots &blindSpots = state->blindSpots();
    EXPECT_EQ(runAsync(blindSpots.waitForNextBlindSpotCycle(state->lifetime(), 100)), BlindSpotWakeReason::refresh);
    EXPECT_TRUE(store().blindSpotManualScanRequested);
    EXPECT_EQ(runAsync(blindSpots.waitForNextBlindSpotCycle(state->lifetime(), 100)), BlindSpotWakeReason::manual);
    EXPECT_EQ(runAsync(blindSpots.waitForNextBlindSpotCycle(state->lifetime(), 0)), BlindSpotWakeReason::elapsed);
}

// The requests come at 0, 0.5 and 1 s, and each starts the 1.2 s debounce over. At 2.1 s the flag
// is still down, though the first request alone would have raised it at 1.2 s; at 2.2 s it goes
// up.
TEST_F(BlindSpotLoop, refreshRequestsAreDebouncedOnTheStoresClock)
{
    for (int request = 0; request < 3; ++request) {
        state->liveWatches().requestBlindSpotRefresh();
        run(500ms);
    }
    run(600ms);
    EXPECT_FALSE(store().blindSpotRefreshRequested) << "1.1 s after the last request";
    run(100ms);
    EXPECT_TRUE(store().blindSpotRefreshRequested);

    // A debounce pending at an invalidation never sets its flag.
    seam::setBlindSpotRefreshRequested(*state, false);
    state->liveWatches().requestBlindSpotRefresh();
    state->liveWatches().invalidateBlindSpotWork();
    run(2s);
    EXPECT_FALSE(store().blindSpotRefreshRequested);
}

// The attempt is closed inside the invalidation itself, before the clock moves. The reply held for
// 30 s then finds its run gone and counts as neither a success nor a failure.
TEST_F(BlindSpotLoop, invalidationDuringAScanClosesTheAttemptAndDropsItsResult)
{
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } }, .hold = 30s });
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(store().blindSpotScanInFlight.value());
    EXPECT_FALSE(queue->reserve(key(), 0)) << "the run's job is in flight";

    state->liveWatches().invalidateBlindSpotWork();
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    EXPECT_TRUE(store().blindSpotLastCompletedAt);
    EXPECT_FALSE(store().blindSpotScanInFlight.value());
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    EXPECT_FALSE(store().brainstormTask);

    // Goes well past the 30 s hold, so a late result would have had time to show its card or leave
    // its place in the queue taken.
    run(60s);
    EXPECT_TRUE(store().suggestions.value().isEmpty());
    EXPECT_EQ(store().blindSpotSuccesses, 0);
    EXPECT_EQ(store().blindSpotFailures, 0);
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    EXPECT_EQ(queue->activeCount(), 0) << "released on the cancelled path too";
}

// Connected-app context switched mid-call: the scan under the old selection is dropped and the
// loop starts over under the new one, timed scans and the find-now control alike.
TEST_F(BlindSpotLoop, aChangedConnectedAppSelectionRestartsTheScansForTheRestOfTheCall)
{
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } }, .hold = 30s });
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    // Both values are read before the switch, since the test compares the new generation with the
    // old one and flips the setting whichever way it stood.
    const int generation = state->liveWatches().blindSpotGeneration();
    const bool connected = store().useConnectedAppsInPrompts.value();

    state->assistantSettings().setUseConnectedAppsInPrompts(!connected);
    clock.settle();
    EXPECT_GT(state->liveWatches().blindSpotGeneration(), generation);
    EXPECT_TRUE(store().blindSpotLoopRunning.value()) << "the pane's \"Watching this call\" is true";
    // The scan cut off by the change is made up at once under the new selection.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.last().canProbe, !connected);
    EXPECT_FALSE(store().blindSpotScanInFlight.value());
    EXPECT_EQ(queue->activeCount(), 0);
    run(60s);
    EXPECT_TRUE(store().suggestions.value().isEmpty()) << "the old selection's result is dropped";

    for (int scan = 0; scan < 3; ++scan) {
        say(u"Finance wants the vendor quote reviewed again before anyone signs the renewal this quarter."_s);
        run(120s);
    }
    // A lower bound, because the replies are empty by now and the growing interval decides how
    // many of the three 120 s steps bring a scan.
    EXPECT_GE(requests.size(), 3) << "timed scans go on after the change";

    const qsizetype before = requests.size();
    say(u"Legal wants the renewal clause checked before the vendor gets an answer on the new terms."_s);
    state->blindSpots().requestManualScan();
    run(500ms);
    EXPECT_EQ(requests.size(), before + 1) << "the find-now control scans";

    // Switched back: one more restart, and the scans still go on (empty scans have stretched
    // the cadence meanwhile).
    state->assistantSettings().setUseConnectedAppsInPrompts(connected);
    say(u"The board also asked who owns the rollout plan once the budget is agreed at next week's review."_s);
    // Long enough to cover the 360 s reached after three empty scans, so the check does not depend
    // on how far the cadence has stretched.
    run(900s);
    EXPECT_GE(requests.size(), before + 2);
    EXPECT_TRUE(store().blindSpotLoopRunning.value());
}

TEST_F(BlindSpotLoop, aPauseEndsTheScanAndANewCallForgetsTheLastOne)
{
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } }, .hold = 30s });
    start();
    run(120s);
    ASSERT_TRUE(store().blindSpotScanInFlight.value());
    state->recording().pauseRecording();
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    run(60s);
    EXPECT_TRUE(store().suggestions.value().isEmpty());
    EXPECT_EQ(queue->activeCount(), 0);

    // A scan that leaves a probe query and provider attempts, then a new call.
    BrainstormService::ExecutionTrace trace;
    trace.attempts = QList<BrainstormService::ExecutionTrace::ProviderAttempt> { { u"p"_s, u"m"_s, u"ok"_s } };
    replies.push_back({ .result = { .execution = trace, .probeQuery = u"renewal terms"_s } });
    state->recording().resumeRecording();
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    // A resumed call makes up its cut-off scan as it starts, and that scan takes the reply with
    // the probe query. The manual request then meets a transcript already scanned by this run, so
    // the count stays at 2 and the query is not taken by a further scan.
    start();
    seam::setBlindSpotManualScanRequested(*state, true);
    run(500ms);
    ASSERT_EQ(requests.size(), 2);
    ASSERT_TRUE(store().blindSpotPendingProbeQuery);
    state->workspace().resetForNewRecording(std::nullopt, true, false);
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    EXPECT_FALSE(store().blindSpotPendingProbeQuery);
    appstate::BlindSpotActivity cleared;
    // Copied over so that the comparison checks the rest of the record against a freshly built
    // one, while the tick may keep its value.
    cleared.probeTick = pacing().probeTick; // the pacing record is the live watches' to empty
    EXPECT_EQ(state->blindSpots().blindSpotActivity(), cleared);
}

// A scan cut off part-way is owed, not forgotten: the pane says it was dropped while the call is
// paused, and the resumed call makes it up at once instead of an interval later.
TEST_F(BlindSpotLoop, aScanCutOffByAPauseIsMadeUpAsSoonAsTheCallResumes)
{
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } }, .hold = 30s });
    start();
    run(120s);
    ASSERT_TRUE(store().blindSpotScanInFlight.value());
    EXPECT_EQ(state->blindSpots().scanDelay().value(), BlindSpotScanDelay::none);

    state->recording().pauseRecording();
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    // The same cancelled outcome is told apart here: the delay says that a scan is owed, and it
    // goes back to none once the scan has been made up.
    EXPECT_EQ(state->blindSpots().scanDelay().value(), BlindSpotScanDelay::dropped);
    run(60s);
    EXPECT_EQ(requests.size(), 1);

    // Queued before start(), which sends the owed scan at once. Put after it, the scan would find
    // no reply and come back empty.
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } } });
    state->recording().resumeRecording();
    start();
    EXPECT_EQ(requests.size(), 2) << "no wait for the rest of the interval";
    EXPECT_EQ(store().suggestions.value().size(), 1);
    EXPECT_EQ(state->blindSpots().scanDelay().value(), BlindSpotScanDelay::none);
    run(60s);
    EXPECT_EQ(requests.size(), 2) << "made up once";
}

// Two ways for a result to lose its ground. A moved meeting history closes the attempt before the
// request and leaves the loop running; a sign-in during the provider call drops the result and
// ends the loop.
TEST_F(BlindSpotLoop, aResultOutlivingItsHistoryOrAccountIsDropped)
{
    // The meeting history moving before the provider call closes the attempt before it is sent;
    // the loop goes on.
    beforeProvider
        = [this] { seam::setMeetingHistoryRevision(*state, state->contextState().meetingHistoryRevision + 1); };
    start();
    run(120s);
    EXPECT_TRUE(requests.isEmpty());
    // The attempt is counted when it opens, so it stands at 1 although nothing was sent.
    EXPECT_EQ(store().blindSpotAttempts, 1);
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    EXPECT_FALSE(store().blindSpotScanInFlight.value());
    EXPECT_TRUE(store().blindSpotLoopRunning.value());
    EXPECT_EQ(queue->activeCount(), 0);

    // An account signing in during the provider call: the result is dropped and the boundary
    // ends the loop.
    beforeProvider = nullptr;
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } }, .hold = 30s });
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    seam::setBlindSpotManualScanRequested(*state, true);
    run(500ms);
    ASSERT_EQ(requests.size(), 1);
    signIn(account(u"user-2"_s));
    run(30s);
    EXPECT_EQ(store().blindSpotLastOutcome, u"cancelled"_s);
    EXPECT_TRUE(store().suggestions.value().isEmpty());
    EXPECT_EQ(store().blindSpotSuccesses, 0);
    EXPECT_FALSE(store().blindSpotLoopRunning.value());
    EXPECT_EQ(queue->activeCount(), 0);
}

TEST_F(BlindSpotLoop, aFailureIsShownUntilTheNextSuccess)
{
    BrainstormService::ExecutionTrace trace;
    trace.correlationId = u"corr-1"_s;
    trace.provider = u"openai"_s;
    // The list is optional, so it has to be set before the loop can append through it.
    trace.attempts = QList<BrainstormService::ExecutionTrace::ProviderAttempt>();
    for (int attempt = 0; attempt < 12; ++attempt)
        trace.attempts->append({ u"p"_s + QString::number(attempt), u"m"_s, u"timeout"_s });
    replies.push_back({ .result = { .execution = trace } });
    replies.push_back({ .failure = u"HTTP 502"_s });
    replies.push_back({ .result = { .suggestions = { card(u"Who signs off?"_s) } } });
    start();
    run(120s);
    EXPECT_EQ(store().blindSpotLastBackendCorrelationID, u"corr-1"_s);
    // Twelve attempts went in and eight are kept, so the stored list stays bounded however many
    // providers were tried.
    EXPECT_EQ(state->blindSpots().lastProviderAttempts().size(), 8);

    seam::setBlindSpotManualScanRequested(*state, true);
    // The line is there to change the transcript: a manual request passes the speech gate, but one
    // run does not scan the same window twice.
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    run(500ms);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(store().blindSpotLastOutcome, u"failed"_s);
    EXPECT_EQ(store().blindSpotFailures, 1);
    EXPECT_FALSE(store().blindSpotLastResultCount);
    EXPECT_FALSE(store().blindSpotLastProvider) << "cleared when the attempt opened";
    EXPECT_TRUE(state->blindSpots().lastProviderAttempts().isEmpty());
    EXPECT_EQ(store().blindSpotFailureMessage.value(),
        u"Blind Spot couldn't reach an AI provider. Retrying automatically."_s);
    EXPECT_EQ(pacing().consecutiveEmptyBlindSpotScans, 1) << "a failure is no empty scan";

    seam::setBlindSpotManualScanRequested(*state, true);
    say(u"Finance also asked whether the contingency line covers the new hires planned for October."_s);
    run(500ms);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(store().blindSpotFailureMessage.value());
    EXPECT_EQ(store().blindSpotLastOutcome, u"succeeded"_s);
    EXPECT_EQ(store().suggestions.value().size(), 1);
}

// An answer the scan cannot read is a failed scan that says why, never a scan that found nothing:
// the panel shows the failure, which outranks "found nothing to flag".
TEST_F(BlindSpotLoop, anAnswerTheScanCannotReadIsAFailureWithItsReason)
{
    const QString prose = u"The last scan failed: the model answered in prose instead of the list of cards it was "
                          u"asked for. The next scan tries again."_s;
    // The two messages tell plain prose from JSON of the wrong shape. The last case below parses
    // as JSON, but its title is a number and not a text, and that is enough to count as malformed.
    const QString malformed = u"The last scan failed: the model's reply was not the list of cards it was asked for. "
                              u"The next scan tries again."_s;
    struct Case
    {
        const char *name;
        QString answer;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        { "an empty list", uR"({"suggestions":[]})"_s, std::nullopt },
        { "prose", u"Nothing stands out so far, the budget talk seems fine."_s, prose },
        { "an object without the list", uR"({"title":"Budget","kind":"risk"})"_s, malformed },
        { "broken JSON", uR"({"suggestions":[{"title":1}]})"_s, malformed },
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replies.push_back({ .modelAnswer = c.answer });
        const qsizetype sent = requests.size();
        const int empties = pacing().consecutiveEmptyBlindSpotScans;
        const int emptyResults = store().blindSpotEmptyResults;
        seam::setBlindSpotManualScanRequested(*state, true);
        // The case's name goes into the line, so each round has a new transcript and its manual
        // request is not skipped as an unchanged window.
        say(u"Finance asked again about "_s + QString::fromLatin1(c.name)
            + u" and whether the contingency line covers the new hires."_s);
        // The first round waits out the opening interval of the run. The later ones need just the
        // next half-second check to notice the manual flag.
        run(sent == 0 ? 121s : 500ms);
        ASSERT_EQ(requests.size(), sent + 1);
        const std::optional<QString> shown = store().blindSpotFailureMessage.value();
        EXPECT_EQ(shown, c.failure);
        EXPECT_EQ(store().blindSpotLastOutcome, c.failure ? u"failed"_s : u"empty"_s);
        // A failure must leave both empty counts alone, or unreadable answers would stretch the
        // cadence as if the call had nothing to flag.
        EXPECT_EQ(pacing().consecutiveEmptyBlindSpotScans, empties + (c.failure ? 0 : 1));
        EXPECT_EQ(store().blindSpotEmptyResults, emptyResults + (c.failure ? 0 : 1));
    }
}

TEST_F(BlindSpotLoop, aFullQueueOrAnUnchangedWindowSkipsTheScan)
{
    ASSERT_TRUE(queue->reserve(u"agenda"_s, 1));
    ASSERT_TRUE(queue->reserve(u"factcheck"_s, 1));
    start();
    run(121s);
    EXPECT_TRUE(requests.isEmpty()) << "two background jobs already run";
    // Freeing a place does not bring the skipped scan forward. The loop waits a whole interval
    // again, so nothing has gone 119 s later, at 240 s, and the scan comes with the next second.
    queue->finish(u"agenda"_s);
    // Before a call's first reserved scan every wait is a whole interval.
    run(119s);
    EXPECT_TRUE(requests.isEmpty());
    run(1s);
    ASSERT_EQ(requests.size(), 1);
    queue->finish(u"factcheck"_s);

    // The same window, goal and profile are not scanned twice by one run.
    seam::setBlindSpotManualScanRequested(*state, true);
    run(500ms);
    EXPECT_EQ(requests.size(), 1);
    // A scan skipped for an unchanged window must leave no reservation behind, or it would take up
    // a place that other background jobs need.
    EXPECT_EQ(queue->activeCount(), 0);
}

// A scan can leave a query for the next one to look up. It is cut to 320 characters when stored,
// used up by the scan after it and dropped at an account change, so one account's query does not
// reach another's scan.
TEST_F(BlindSpotLoop, theProbeQueryIsBoundedAndGoesWithTheAccount)
{
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    replies.push_back({ .result = { .probeQuery = QString(400, u'q') } });
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.first().canProbe);
    ASSERT_TRUE(store().blindSpotPendingProbeQuery);
    EXPECT_EQ(store().blindSpotPendingProbeQuery->size(), 320);

    // The next scan takes it; an account change drops it.
    seam::setBlindSpotManualScanRequested(*state, true);
    say(u"The vendor quote came in higher than expected, so finance wants another review of the numbers."_s);
    run(500ms);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(store().blindSpotPendingProbeQuery);
    seam::setBlindSpotPendingProbeQuery(*state, u"renewal terms"_s);
    ASSERT_TRUE(state->notifications());
    // Posted straight through the notifications object, and the checks follow without a settle, so
    // the query and the loop must be gone by the time post() returns.
    state->notifications()->post(KestromSessionNotifications::accountContextChangedName());
    EXPECT_FALSE(store().blindSpotPendingProbeQuery);
    EXPECT_FALSE(store().blindSpotLoopRunning.value()) << "an account boundary ends the loop";
}

TEST_F(BlindSpotLoop, aSyntheticCallsScanLeavesItsTrace)
{
    // A trace is kept when the call's goal equals this text; with another goal the scan runs the
    // same way and leaves none.
    seam::setSyntheticBlindSpotTraceGoal(*state, u"Agree the Q3 budget"_s);
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    const std::optional<appstate::BlindSpotDevTrace> &trace = store().lastSyntheticBlindSpotTrace;
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->generation, identity().generation);
    EXPECT_EQ(trace->sessionID, u"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"_s);
    EXPECT_EQ(trace->goal, u"Agree the Q3 budget"_s);
    EXPECT_EQ(trace->transcript, requests.first().transcript);
    EXPECT_EQ(trace->probe, requests.first().probe);
    EXPECT_EQ(trace->requestPayload, appstate::BlindSpots::blindSpotRequestPayload(requests.first()));
    // The lookup is stamped at both ends even though no one is signed in and the request goes
    // without a token.
    EXPECT_TRUE(trace->tokenLookupStartedAt && trace->tokenLookupCompletedAt);
    EXPECT_TRUE(trace->providerStartedAt && trace->providerCompletedAt);
    EXPECT_FALSE(trace->grounded);

    // A closed attempt is never closed again.
    state->blindSpots().terminalizeActiveBlindSpotAttemptBeforeInvalidation(identity());
    EXPECT_EQ(store().blindSpotLastOutcome, u"empty"_s);
}

TEST_F(BlindSpotLoop, anotherGoalLeavesNoTrace)
{
    seam::setSyntheticBlindSpotTraceGoal(*state, u"Another goal"_s);
    start();
    run(120s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(store().lastSyntheticBlindSpotTrace);
}

// The payload ends up in the development trace, so the access token is left out. The keys are in
// alphabetical order to give one fixed text to compare, and priorTitles is written as
// priorSuggestions.
TEST(BlindSpotRequestPayload, rendersSortedWithoutTheTokenAndOptionalMembersOnlyWhenSet)
{
    BlindSpotProviderRequest request;
    request.goal = u"g"_s;
    request.transcript = u"t"_s;
    request.priorTitles = { u"a"_s };
    request.accessToken = u"secret-token"_s;
    request.probe = u"p"_s;
    request.theme = u"general"_s;
    request.canProbe = true;
    // The token and canProbe are both set above, yet neither is in the expected text. The unset
    // guidance, context and profile leave no key at all, and neither does the empty source list.
    EXPECT_EQ(appstate::BlindSpots::blindSpotRequestPayload(request),
        u"{\"goal\":\"g\",\"grounded\":false,\"priorSuggestions\":[\"a\"],\"probe\":\"p\",\"theme\":\"general\","
        u"\"transcript\":\"t\"}"_s);

    request.guidance = u"lens"_s;
    request.context = u"notes"_s;
    request.analysisProfile.mode = BlindSpotMode::missedOpportunities;
    // The sources are rendered as their number and not their content, so one default source is
    // enough to give a count of 1.
    request.externalSources = { OpportunityEvidenceSource {} };
    const QString full = *appstate::BlindSpots::blindSpotRequestPayload(request);
    EXPECT_TRUE(full.contains(u"\"guidance\":\"lens\""_s));
    EXPECT_TRUE(full.contains(u"\"context\":\"notes\""_s));
    EXPECT_TRUE(full.contains(u"\"analysisProfile\":{"_s));
    EXPECT_TRUE(full.contains(u"\"externalSourceCount\":1"_s));
    EXPECT_FALSE(full.contains(u"secret-token"_s));
    EXPECT_FALSE(full.contains(u"canProbe"_s));
}

} // namespace VELMORA_UNITY_ID

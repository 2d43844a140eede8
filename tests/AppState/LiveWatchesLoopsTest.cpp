#include "LoopbackAnswerFixture.h"

#include "AI/BackgroundLLMQueue.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Platform/Async/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <deque>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using Status = appstate::RecordingStatus;

namespace {

// A chat stream whose whole text is `text`, or (held) whose text waits for the test's release.
Response watchReply(const QString &text, bool held = false)
{
    const QByteArray event
        = "data: " + QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact) + "\n\n";
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    if (held)
        response.heldPart(event + "data: [DONE]\n\n");
    else
        response.part(std::chrono::milliseconds(1), event + "data: [DONE]\n\n");
    return response;
}

// A recording call on the store's manual clock whose watches ask the loopback backend; each
// request is told apart by its watch's system text, and answered from that watch's script.
class WatchLoops : public LoopbackAnswerFixture
{
protected:
    enum class Asker { agenda, rhetoric, facilitation, user };

    WatchLoops()
    {
        AppStateDependencies dependencies;
        dependencies.llm = loopbackBackendGateway(network, server);
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.backgroundLLMQueue = queue;
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        UserDefaults &settings = state->userDefaults();
        settings.setBool(QString(Config::Keys::rhetoric), true);
        settings.setBool(QString(Config::Keys::facilitation), true);
        settings.setBool(u"copilot.clarify"_s, false);
        seam::setStatus(*state, Status::recording);
        seam::setRecordingStartedAt(*state, clock.now());
        for (int i = 0; i < 5; ++i)
            say(u"We still have not settled who owns the migration plan or when the vendor contract renews."_s);
        server.on("POST", chatPath, [this](const RecordedRequest &request) {
            const Asker asker = askerOf(request.body);
            asked[int(asker)] += 1;
            bodies[int(asker)].append(QJsonDocument::fromJson(request.body).object());
            std::deque<Response> &script = scripts[int(asker)];
            if (script.empty())
                return watchReply(u"NONE"_s);
            Response next = script.front();
            script.pop_front();
            return next;
        });
    }
    ~WatchLoops() override { state.reset(); }

    static Asker askerOf(const QByteArray &body)
    {
        if (body.contains("silent analyst on a live call"))
            return Asker::agenda;
        if (body.contains("rhetoric watchdog"))
            return Asker::rhetoric;
        if (body.contains("meeting facilitator watching"))
            return Asker::facilitation;
        return Asker::user;
    }

    void say(const QString &text)
    {
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, clock.now()));
        seam::setTranscript(*state, lines);
    }
    // Enough new speech for a watch's next run.
    void speakAtLength() { say(QString(300, u'w')); }

    // Runs the starters and lets each new task reach its first wait.
    void start(std::initializer_list<void (appstate::LiveWatches::*)()> starters)
    {
        const int sleeping = clock.sleeperCount();
        for (auto starter : starters)
            (state->liveWatches().*starter)();
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= sleeping + int(starters.size()); }));
    }
    // Moves call time to `seconds` after the recording's start; each check woken on the way runs
    // up to its request.
    void advanceTo(int seconds)
    {
        clock.settle();
        clock.advance(std::chrono::seconds(seconds) - clock.uptime());
    }
    bool recordedSpend(const QString &watch) const
    {
        return state->liveWatches().backgroundSpendState().charactersAtLastRun.contains(watch);
    }
    QString rhetoricNote() const { return state->assistant().rhetoricNote.value(); }
    QString facilitationNote() const { return state->assistant().facilitationNote.value(); }
    int askedBy(Asker asker) const { return asked[int(asker)]; }

    ManualClock clock;
    std::shared_ptr<BackgroundLLMQueue> queue = std::make_shared<BackgroundLLMQueue>();
    QList<TranscriptEntry> lines;
    std::deque<Response> scripts[4];
    int asked[4] = {};
    QList<QJsonObject> bodies[4];
};

TEST_F(WatchLoops, theNoteWatchesTakeTheirTurnsAndAFailedRequestKeepsTheNote)
{
    scripts[int(Asker::rhetoric)]
        = { watchReply(u"\"The 40% figure has no source.\""_s), Response(400, "no"), watchReply(u"NONE."_s) };
    scripts[int(Asker::facilitation)] = { watchReply(u"Steer back to the migration owner."_s) };
    start({ &appstate::LiveWatches::startRhetoricLoop, &appstate::LiveWatches::startFacilitationLoop });

    advanceTo(334);
    EXPECT_FALSE(recordedSpend(u"rhetoric"_s)) << "the first check comes 35 + 300 s into the call";
    advanceTo(335);
    ASSERT_TRUE(waitUntil([&] { return rhetoricNote() == u"The 40% figure has no source"_s; }));
    advanceTo(340);
    EXPECT_FALSE(recordedSpend(u"facilitation"_s)) << "340 s falls in the rhetoric watch's window";
    advanceTo(640);
    ASSERT_TRUE(waitUntil([&] { return facilitationNote() == u"Steer back to the migration owner"_s; }));
    EXPECT_EQ(askedBy(Asker::rhetoric), 1);
    // The fast audit model of the selected one, and the recent transcript after each watch's lead.
    const UserDefaults &settings = state->userDefaults();
    const QString fastModel
        = LLMCatalog::fastAudit(Config::selectedModel(settings), Config::llmViaBackend(), settings).id;
    const QJsonObject rhetoricBody = bodies[int(Asker::rhetoric)].constFirst();
    const QJsonObject facilitationBody = bodies[int(Asker::facilitation)].constFirst();
    EXPECT_EQ(rhetoricBody.value(u"model"_s).toString(), fastModel);
    EXPECT_EQ(facilitationBody.value(u"model"_s).toString(), fastModel);
    EXPECT_EQ(rhetoricBody.value(u"user"_s).toString(),
        u"Recent transcript:\n"_s + state->conversation().promptTranscript(6000));
    EXPECT_TRUE(facilitationBody.value(u"user"_s).toString().startsWith(
        u"Meeting goal: (no explicit goal set)\n\nRecent transcript:\n"_s));

    // The rhetoric watch's next window: its request fails and the note it showed stays.
    speakAtLength();
    advanceTo(1235);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::rhetoric) == 2 && queue->activeCount() == 0; }));
    EXPECT_EQ(rhetoricNote(), u"The 40% figure has no source"_s);

    // Its next run needs new speech again, since the failed one counted; NONE then clears the note.
    speakAtLength();
    advanceTo(2135);
    ASSERT_TRUE(waitUntil([&] { return rhetoricNote().isEmpty() && facilitationNote().isEmpty(); }));
    EXPECT_EQ(askedBy(Asker::rhetoric), 3);
    EXPECT_EQ(askedBy(Asker::facilitation), 2) << "once more at 1540 s, in its own window";
    EXPECT_EQ(askedBy(Asker::agenda) + askedBy(Asker::user), 0);
    ASSERT_TRUE(waitUntil([&] { return queue->activeCount() == 0; }));
}

TEST_F(WatchLoops, theAgendaWatchMergesGroundedCardsInItsOwnWindowAndNotOutsideAMeeting)
{
    const QString finding = uR"({"findings":[{"title":"Owner missing","detail":"Name one.","kind":"agenda",)"
                            uR"("evidence":"who owns the migration plan"},{"title":"Invented","kind":"framing",)"
                            uR"("evidence":"a quote nobody ever said out loud"}]})"_s;
    scripts[int(Asker::agenda)] = { watchReply(u"Here: "_s + finding) };
    start({ &appstate::LiveWatches::startAgendaChecking });
    advanceTo(620);
    EXPECT_FALSE(recordedSpend(u"agenda"_s)) << "checks at 320 and 620 s fall outside its window";
    advanceTo(920);
    ASSERT_TRUE(waitUntil([&] { return !state->assistant().suggestions.value().isEmpty(); }));
    const QList<Suggestion> cards = state->assistant().suggestions.value();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.constFirst().title, u"Owner missing"_s);
    EXPECT_EQ(cards.constFirst().kind, SuggestionKind::advice);
    ASSERT_TRUE(waitUntil([&] { return queue->activeCount() == 0; }));

    // A lecture gets no agenda check at all, whatever the rotation says.
    seam::setRecordingContextSelection(*state, RecordingContextSelection(RecordingContextSelection::Mode::lecture));
    speakAtLength();
    advanceTo(1820 + 900);
    EXPECT_EQ(askedBy(Asker::agenda), 1);
}

TEST_F(WatchLoops, aPauseEndsTheAgendaWatchTheOthersTickOnAndTheResumeStartsItAgain)
{
    start({ &appstate::LiveWatches::startAgendaChecking, &appstate::LiveWatches::startRhetoricLoop });
    advanceTo(100);
    state->recording().pauseRecording();
    ASSERT_EQ(state->recording().status().value(), Status(Status::paused));
    advanceTo(700);
    EXPECT_TRUE(state->liveWatches().backgroundSpendState().charactersAtLastRun.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);

    state->recording().resumeRecording();
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= 2; }));
    // The restarted agenda watch checks at 700 + 320 and 1020 s (its window); the rhetoric watch,
    // never restarted, keeps its 35 s phase and spends at 1235 s.
    advanceTo(1240);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::agenda) == 1 && askedBy(Asker::rhetoric) == 1; }));
}

// A switch flipped during a pause only stores its setting; the resume makes each watch follow it:
// one switched off sends nothing more, one switched on starts from its first delay.
TEST_F(WatchLoops, switchesFlippedDuringAPauseTakeEffectAtTheResume)
{
    using Watch = appstate::LiveWatches::Watch;
    appstate::LiveWatches &watches = state->liveWatches();
    watches.setFacilitationDuringCallsEnabled(false);
    watches.setFactCheckDuringCallsEnabled(true);
    start({ &appstate::LiveWatches::startRhetoricLoop });
    ASSERT_TRUE(watches.holdsWatchLoop(Watch::factCheck));
    advanceTo(100);
    state->recording().pauseRecording();
    watches.setRhetoricDuringCallsEnabled(false);
    watches.setFactCheckDuringCallsEnabled(false);
    watches.setFacilitationDuringCallsEnabled(true);
    EXPECT_TRUE(watches.holdsWatchLoop(Watch::rhetoric)) << "a pause starts and stops nothing";
    EXPECT_FALSE(watches.holdsWatchLoop(Watch::facilitation));
    advanceTo(700);

    state->recording().resumeRecording();
    for (const Watch watch : { Watch::rhetoric, Watch::factCheck })
        EXPECT_FALSE(watches.holdsWatchLoop(watch)) << int(watch);
    ASSERT_TRUE(watches.holdsWatchLoop(Watch::facilitation));
    // The facilitation watch checks at 700 + 40 + 300 x k s and spends in its window (1640 s);
    // the rhetoric watch's next window (1235 s) passes without a request.
    advanceTo(1700);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::facilitation) == 1; }));
    EXPECT_EQ(askedBy(Asker::rhetoric), 0);
    EXPECT_FALSE(recordedSpend(u"rhetoric"_s));

    // Switched back on during a second pause: the resume starts it again.
    state->recording().pauseRecording();
    watches.setRhetoricDuringCallsEnabled(true);
    state->recording().resumeRecording();
    EXPECT_TRUE(watches.holdsWatchLoop(Watch::rhetoric));
    EXPECT_TRUE(watches.holdsWatchLoop(Watch::facilitation));
}

TEST_F(WatchLoops, aWatchSwitchedOnLateWaitsItsFirstDelayAndThenForItsWindowOfCallTime)
{
    advanceTo(7 * 60);
    state->liveWatches().setRhetoricDuringCallsEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= 1; }));
    // Checks at 755 s (the facilitation watch's window) and 1055 s (the agenda watch's) spend nothing.
    advanceTo(1350);
    EXPECT_FALSE(recordedSpend(u"rhetoric"_s));
    advanceTo(1355);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::rhetoric) == 1; }));
}

TEST_F(WatchLoops, aSwitchOrAnAccountChangeDropsTheReplyOfAWatchInFlightAndFreesItsQueueKey)
{
    scripts[int(Asker::rhetoric)] = { watchReply(u"Late note."_s, true) };
    start({ &appstate::LiveWatches::startRhetoricLoop });
    advanceTo(335);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::rhetoric) == 1; }));
    EXPECT_EQ(queue->activeCount(), 1);
    signOut();
    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return queue->activeCount() == 0; }));
    EXPECT_EQ(rhetoricNote(), QString());

    // Switched off mid-request: the request is abandoned, its key given back, nothing written.
    signIn(account(u"u-1"_s));
    scripts[int(Asker::rhetoric)] = { watchReply(u"Another late note."_s, true) };
    speakAtLength();
    state->liveWatches().setRhetoricDuringCallsEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= 1; }));
    advanceTo(335 + 1200);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::rhetoric) == 2; }));
    state->liveWatches().setRhetoricDuringCallsEnabled(false);
    EXPECT_FALSE(state->liveWatches().holdsWatchLoop(appstate::LiveWatches::Watch::rhetoric));
    ASSERT_TRUE(waitUntil([&] { return queue->activeCount() == 0; }));
    server.releaseHeldParts();
    EXPECT_EQ(rhetoricNote(), QString());
}

// The user's questions first: with the two background jobs the queue admits held open on the
// backend, a typed question still streams at once.
TEST_F(WatchLoops, aTypedQuestionStreamsItsFirstPieceWhileTwoWatchRequestsAreHeldOpen)
{
    scripts[int(Asker::rhetoric)] = { watchReply(u"Held rhetoric."_s, true) };
    scripts[int(Asker::facilitation)] = { watchReply(u"Held facilitation."_s, true) };
    scripts[int(Asker::user)] = { chatStream({ "The budget is forty" }, QByteArray(" thousand.")) };
    start({ &appstate::LiveWatches::startRhetoricLoop, &appstate::LiveWatches::startFacilitationLoop });
    advanceTo(335);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::rhetoric) == 1; }));
    advanceTo(640);
    ASSERT_TRUE(waitUntil([&] { return askedBy(Asker::facilitation) == 1; }));
    ASSERT_EQ(queue->activeCount(), BackgroundLLMQueue::maxConcurrent);

    state->composer().ask(u"What is the budget?"_s);
    // The answer publishes its pieces at each drain of its buffer, on the store's clock.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(AIStreamDeltaBuffer::drainInterval);
        return state->liveAnswer().answer().value().text == u"The budget is forty"_s;
    }));
    EXPECT_EQ(askedBy(Asker::user), 1);
    EXPECT_EQ(queue->activeCount(), BackgroundLLMQueue::maxConcurrent) << "both watch requests are still open";
    EXPECT_TRUE(rhetoricNote().isEmpty() && facilitationNote().isEmpty());

    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(AIStreamDeltaBuffer::drainInterval);
        return !state->liveAnswer().streaming().value() && queue->activeCount() == 0;
    }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"The budget is forty thousand."_s);
    // The answer streamed meanwhile, so the watches' replies still land once it is over.
    EXPECT_EQ(rhetoricNote(), u"Held rhetoric"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

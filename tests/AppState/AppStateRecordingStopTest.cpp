/*
 * Drives a call to its stop against a scripted engine and a clock moved by hand, and checks what
 * the stop waits for, what it clears and what it reports. A test begins a call, feeds audio or
 * sets state through the seams, presses stop, then answers the engine or advances the clock before
 * it asserts. Where nothing is outstanding the stop has already reached idle when pressStop
 * returns; where a chunk or a speaker pass is outstanding the status stays at stopping, and the
 * test must release it or let the drain limit pass. Coroutines move on in settle, so assertions
 * about their effects come after it.
 */
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "Persistence/SessionStore.h"
#include "RecordingLifecycleFixture.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Audio/AudioTestSignals.h"
#include "Audio/SessionAudioRecorder.h"
#include "Diagnostics/SessionLog.h"
#include "Persistence/PrivateFiles.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "support/CheckoutRevision.h"
#include "support/RequiredPeers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

// Adds one helper to the shared lifecycle fixture, which supplies the store, the engine, the clock
// and the recorded events these tests read.
class AppStateRecordingStop : public RecordingLifecycleFixture
{
protected:
    // Tests assert this is 1 before reading the last event, so that a missing event fails there
    // instead of taking the last element of an empty list. The count covers whatever has been
    // recorded since the list was last cleared.
    int callsEnded() const { return int(eventNames().count(u"call_ended"_s)); }
};

// An on-device speaker labeller whose speakers are known only once the call's audio has ended.
class FinishingLabeller final : public LocalDiarizedTranscription
{
public:
    using TranscriptionService::transcribe;
    // Gives no words, so a transcript line seen in a test with this labeller is one the test put
    // there itself.
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    void appendSystemSamples(std::span<const qint16>, qint64) override { }
    // With hold set, the coroutine parks on a continuation that the test resumes through held.
    // That lets a test change the store, or move the clock, while the stop is still waiting on
    // this call.
    QCoro::Task<void> finishAudio(TaskContext) override
    {
        // Counted on entry, before the hold, so a pass that never completes still shows that the
        // stop asked for it once.
        ++finishes;
        if (hold)
            co_await withCheckedContinuation<bool>([this](CheckedContinuation<bool> reply) { held = reply; },
                { .name = "labeller.finish", .fallback = false });
        // The value the continuation resumes with is dropped: true and the fallback false both end
        // here, and what marks a failed pass is the failed flag.
        finished = true;
    }
    bool speakerFailed() const override { return failed; }
    // A speaker pass that gave up keeps nothing for the relabel.
    QList<SpeakerSegment> recordingSpeakerSegments() const override
    {
        // Segments appear only after finishAudio has run to its end, so a relabel that read them
        // earlier would find none and leave the line's speaker as it was.
        return finished && !failed ? QList<SpeakerSegment> { { u"speaker_0"_s, 0, 4 } } : QList<SpeakerSegment> {};
    }

    bool hold = false;
    bool failed = false;
    bool finished = false;
    int finishes = 0;
    // Empty until finishAudio has been entered with hold set. Tests first assert that the status
    // is stopping, then dereference it.
    std::optional<CheckedContinuation<bool>> held;
};

// Covers the whole drain: chunks already sent, remainders flushed by the stop, the second hearings
// those lead to, and then the save. The generation may move on only after that, since moving it
// earlier would cancel work that still belongs to this call.
TEST_F(AppStateRecordingStop, EveryChunkInFlightWhenStopIsPressedEndsUpInTheFinishedCall)
{
    beginCall();
    // Read before the stop so the end of the test can check that the generation went up by exactly
    // one.
    const int generation = state->recording().chunkGeneration();
    const QString far = u"the vendor sent new prices and they went up again this quarter"_s;
    const QString near = u"then we go back to them with a counter offer on Monday morning"_s;
    // A chunk is cut at 6 s: 6.5 s leaves 0.5 s in the buffer, and the 8 s below leaves 2 s. Both
    // tracks therefore have a remainder for the stop to flush.
    feed(tone(6.5), *state->transcriptionRoute().systemChunker()); // one chunk in flight, 0.5 s buffered
    feed(tone(8.0), *state->transcriptionRoute().micChunker()); // one chunk in flight, 2 s buffered
    settle();
    ASSERT_EQ(engine->pending.size(), 2u);

    pressStop();
    // The stop waits: the two chunks in flight and the two flushed remainders are still out.
    EXPECT_EQ(state->recording().status().value(), Status(Status::stopping));
    // Two chunks sent before the stop plus one flushed remainder per track makes four.
    ASSERT_EQ(engine->pending.size(), 4u);
    // Nothing has been cancelled while the stop waits; a cancel at this point would lose the four
    // requests still out.
    EXPECT_TRUE(engine->cancelledBefore.isEmpty());

    // The engine finishes them after the stop was pressed, out of order across tracks.
    // As many words as speech of those lengths holds: far fewer would be heard again.
    for (const QString &text : { far, near, u"far tail"_s, u"near tail of two seconds"_s })
        engine->answer(text);
    settle();
    // Each track's first chunk, heard alone, is heard again with its tail; those hearings stop
    // short of the tails' words, so every line stays as it came.
    ASSERT_EQ(engine->pending.size(), 2u);
    // Returning the same words as the first hearing gives the second one nothing to add, so the
    // transcript must keep four lines and not gain or merge any.
    for (const QString &text : { far, near })
        engine->answer(text);
    settle();

    EXPECT_EQ(state->recording().status().value(), Status(Status::idle));
    QStringList texts = transcriptTexts();
    // Sorted because arrival order is not what is checked here. In the sorted list the far line
    // precedes the near one, as "the " sorts before "then".
    texts.sort();
    EXPECT_EQ(texts, (QStringList { u"far tail"_s, u"near tail of two seconds"_s, far, near }));
    // And the saved call holds them all.
    ASSERT_TRUE(state->savedCalls().sessionStore());
    // Without this flag the test would pass when the session is missing from the store, because
    // the entry count inside the loop would never be checked.
    bool saved = false;
    for (const SavedSession &session : state->savedCalls().sessionStore()->list()) {
        if (session.id == state->contextState().currentSessionID) {
            saved = true;
            EXPECT_EQ(session.entries.size(), 4);
        }
    }
    EXPECT_TRUE(saved);
    // Only then did the generation move on, and the live engine's queue with it.
    EXPECT_EQ(state->recording().chunkGeneration(), generation + 1);
    EXPECT_EQ(engine->cancelledBefore, QList<int> { generation + 1 });
    EXPECT_EQ(engine->shutdowns, 0); // the live engine is kept
    ASSERT_EQ(callsEnded(), 1);
    EXPECT_EQ(events.last().second.value(u"transcriptEntries"_s).toInt(), 4);
}

// The drain has an upper bound, so an engine that never answers cannot keep the call in stopping.
// Words that arrive after the bound must not enter the transcript.
TEST_F(AppStateRecordingStop, AStuckEngineHoldsTheStopOnlyUntilTheDrainLimitAndItsLateLineIsDropped)
{
    beginCall();
    feed(tone(6.0), *state->transcriptionRoute().micChunker());
    settle();
    ASSERT_EQ(engine->pending.size(), 1u);

    pressStop();
    // One second short of the limit the stop still waits; the further second below lands exactly
    // on the limit and is enough to end it.
    clock.advance(appstate::stopDrainLimit - 1s);
    settle();
    EXPECT_EQ(state->recording().status().value(), Status(Status::stopping));
    clock.advance(1s);
    settle();
    EXPECT_EQ(state->recording().status().value(), Status(Status::idle));

    // The request is still pending in the scripted engine after the store went idle, which lets
    // the answer come late.
    engine->answer(u"too late"_s);
    settle();
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
}

// Sets the per-call state to values that differ from the cleared ones, stops, and checks both
// sides: what must be gone, and what must survive for the passes that run after the call.
TEST_F(AppStateRecordingStop, TheStopTearsTheCallDownAndKeepsWhatThePostCallPassesNeed)
{
    beginCall();
    // The clock moves only when a test advances it, so this equals the time the call began and the
    // expected stop time is this plus 42 s.
    const QDateTime startedAt = clock.now();
    state->retainedAudio().recorder()->reset();
    // 48,500 samples: three full seconds at 16,000 a second and 500 over. The retained length
    // below reads 3, so the part second is not counted.
    std::vector<qint16> samples(16000 * 3 + 500, 100);
    state->retainedAudio().recorder()->append(samples);
    // From here to the ticking, state is set by hand so that the empty and false checks after the
    // stop show a real clearing and not a value that was never set.
    test::seam::setIdleNoticeAt(*state, startedAt);
    test::seam::setIdleDismissedAt(*state, startedAt);
    test::seam::setIdleRecordingNotice(*state, u"Still recording — 10 min of silence"_s);
    state->cloudStream().setProvisional(u"interim"_s, TranscriptSource::system);
    test::seam::setPendingPracticeRecording(*state, true);
    test::seam::setActiveSessionUsesManagedAudio(*state, true);
    test::seam::setManagedAudioRouteRetirementRequired(*state, true);
    state->savedCalls().startAutosave();
    auto retired = std::make_shared<ScriptedTranscriber>();
    // The retiring list must be emptied and its transcribers shut down, except the one still in
    // use. Hence one shutdown for the retired one and none for the live engine, though both are
    // listed.
    test::seam::setRetiringTranscribers(
        *state, { { retired.get(), retired }, { engine.get(), engine } }); // the live engine listed again
    state->recording().startTicking();
    clock.advance(42s);

    pressStop();
    ASSERT_EQ(state->recording().status().value(), Status(Status::idle));

    EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
    EXPECT_FALSE(state->recording().idleNoticeAt());
    EXPECT_FALSE(state->recording().idleDismissedAt());
    EXPECT_FALSE(state->recording().idleRecordingNotice().value());
    EXPECT_EQ(state->recording().stoppedAt(), startedAt.addSecs(42));
    EXPECT_EQ(state->retainedAudio().seconds().value(), 3);
    // The route lease is handed on, not dropped: the final pass holds the same lease while the
    // active chunk lease below is empty.
    EXPECT_EQ(state->finalPass().postStopRouteLease(), lease);
    EXPECT_FALSE(state->recording().generationToken());
    EXPECT_FALSE(state->transcriptionRoute().activeChunkRouteLease());
    EXPECT_FALSE(state->transcriptionRoute().micChunker());
    EXPECT_FALSE(state->transcriptionRoute().systemChunker());
    EXPECT_FALSE(state->recording().tickTask());
    EXPECT_TRUE(state->recordingState().provisional.value().isEmpty());
    EXPECT_FALSE(state->recording().pendingPracticeRecording().value());
    EXPECT_FALSE(state->transcriptionRoute().activeSessionUsesManagedAudio());
    EXPECT_FALSE(state->transcriptionRoute().managedAudioRouteRetirementRequired());
    EXPECT_FALSE(state->savedCalls().autosaves());
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().isEmpty());
    EXPECT_EQ(retired->shutdowns, 1);
    EXPECT_EQ(engine->shutdowns, 0);
    EXPECT_FALSE(state->recording().stopTask());

    // No more samples are retained after the stop.
    state->retainedAudio().recorder()->append(samples);
    // The count stays at 48,500; had the second append been kept it would be 97,000.
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), qint64(samples.size()));

    ASSERT_EQ(callsEnded(), 1);
    const QVariantMap fields = events.last().second;
    EXPECT_EQ(fields.value(u"durationSeconds"_s).toDouble(), 42.0);
    // The event carries the stop time in seconds since the epoch, with the milliseconds as its
    // fraction.
    EXPECT_EQ(
        fields.value(u"recordingStoppedAt"_s).toDouble(), double(startedAt.addSecs(42).toMSecsSinceEpoch()) / 1000.0);
    EXPECT_EQ(fields.value(u"transcriptEntries"_s).toInt(), 0);
    EXPECT_EQ(fields.value(u"assistantAttempts"_s).toInt(), 0);
}

// The toggle acts on a recording or paused call and leaves starting and stopping alone. Repeated
// presses, and a stop from the notification, must join the stop already running and not report the
// call's end twice.
TEST_F(AppStateRecordingStop, TheToggleStopsARecordingOrPausedCallOnceAndIgnoresTransitions)
{
    struct Case
    {
        Status status;
        bool stops;
    };
    const Case cases[] = { { Status::starting, false }, { Status::stopping, false }, { Status::paused, true },
        { Status::recording, true } };
    for (const Case &c : cases) {
        beginCall();
        // Drops events from beginCall and from the previous case, so the count below belongs to
        // this case alone.
        events.clear();
        // Set after beginCall, which would otherwise leave its own status in place of the one
        // under test.
        test::seam::setStatus(*state, c.status);
        state->recording().toggleRecording();
        state->recording().toggleRecording(); // a second press while the first stop runs
        // No settle comes between the three requests, so the later two arrive before the test has
        // let the first one finish.
        state->recording().stopFromNotification();
        settle();
        EXPECT_EQ(callsEnded(), c.stops ? 1 : 0) << int(c.status.kind);
        // For a transition the status must be the very one that was set: an ignored press changes
        // nothing.
        EXPECT_EQ(state->recording().status().value(), c.stops ? Status(Status::idle) : c.status) << int(c.status.kind);
    }
}

// The call lasts 30 s, well past the ten seconds that would otherwise earn the question, so the
// missing backend is the only thing holding it back.
TEST_F(AppStateRecordingStop, WithoutABackendForTheAnswerNoCallAsksForFeedback)
{
    AppStateDependencies dependencies = lifecycleDependencies();
    // A single space, not an empty string: a blank address has to count as no backend too. The
    // store is rebuilt because it takes its dependencies when it is made.
    dependencies.feedbackBaseURL = u" "_s;
    rebuildStore(std::move(dependencies));
    beginCall();
    clock.advance(30s);
    pressStop();
    ASSERT_EQ(state->recording().status().value(), Status(Status::idle));
    EXPECT_FALSE(state->recording().showFirstMeetingFeedback().value());
    EXPECT_FALSE(UserDefaults::standard().boolValue(u"feedback.firstMeeting.asked"_s)) << "nothing was asked";
}

// Calls under ten seconds neither ask nor count. The lengths run in order against the same
// defaults: 9.999 s leaves the count at 0, 10 s makes it 1 and asks, 25 s makes it 2 and stays
// silent.
TEST_F(AppStateRecordingStop, TheFirstCallOfTenSecondsOrMoreAsksForFeedbackOnce)
{
    AppStateDependencies dependencies = lifecycleDependencies();
    dependencies.feedbackBaseURL = u"https://backend.example"_s;
    rebuildStore(std::move(dependencies));
    struct Case
    {
        std::chrono::milliseconds length;
        bool asks;
    };
    const Case cases[] = { { 9'999ms, false }, { 10s, true }, { 25s, false } };
    for (const Case &c : cases) {
        // Lowered before each call, or the flag raised by the 10 s call would still be up when the
        // 25 s call is checked.
        test::seam::setShowFirstMeetingFeedback(*state, false);
        beginCall();
        clock.advance(c.length);
        pressStop();
        ASSERT_EQ(state->recording().status().value(), Status(Status::idle));
        EXPECT_EQ(state->recording().showFirstMeetingFeedback().value(), c.asks) << c.length.count();
    }
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_TRUE(defaults.boolValue(u"feedback.firstMeeting.asked"_s));
    EXPECT_EQ(defaults.integer(u"feedback.recordedMeetingCount"_s), 2) << "the short call is not counted";

    // Only the call that makes the count 1 asks, even with the flag still down.
    test::seam::setShowFirstMeetingFeedback(*state, false);
    // With the count at 1 and the asked flag removed, the next call makes it 2. It must stay
    // silent on the count alone.
    defaults.setInteger(u"feedback.recordedMeetingCount"_s, 1);
    defaults.removeObject(u"feedback.firstMeeting.asked"_s);
    beginCall();
    clock.advance(30s);
    pressStop();
    EXPECT_FALSE(state->recording().showFirstMeetingFeedback().value());
    EXPECT_EQ(defaults.integer(u"feedback.recordedMeetingCount"_s), 2);
}

// The stop waits for the labeller to finish, then renames the far side's line from its segments.
// The line keeps "Them" when the pass failed, when the generation changed during the wait, or when
// the drain limit came first.
TEST_F(AppStateRecordingStop, AnOnDeviceSpeakerLabellerFinishesAndRelabelsTheFarSideUnlessAnotherCallBegan)
{
    enum class Finish { done, speakerPassFailed, anotherCallBegins, never };
    const struct
    {
        Finish finish;
        QString speaker;
    } cases[] = {
        { Finish::done, u"Speaker 0"_s },
        { Finish::speakerPassFailed, u"Them"_s },
        { Finish::anotherCallBegins, u"Them"_s },
        { Finish::never, u"Them"_s },
    };
    for (const auto &c : cases) {
        const auto labeller = std::make_shared<FinishingLabeller>();
        labeller->failed = c.finish == Finish::speakerPassFailed;
        // Both cases need the stop caught midway; they differ in whether the labeller is released
        // before the stop ends or after it.
        labeller->hold = c.finish == Finish::anotherCallBegins || c.finish == Finish::never;
        seam::enterRunningCall(*state, { .startedAt = clock.now(), .transcriber = labeller });
        // A far-side line from the local engine, tied by recording ID to samples 0 to 32,000 of
        // this labeller's audio. Its range and the labeller's segment both begin at 0, so the done
        // case can match them and name the speaker.
        seam::setTranscript(*state,
            { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"words"_s, clock.now(), u"Them"_s,
                TranscriptionEngine::local, std::nullopt, std::nullopt, std::nullopt,
                LocalAudioSampleRange { labeller->recordingID(), 0, 32000 }) });
        seam::setOpportunityIsRunning(*state, true);

        pressStop();
        if (c.finish == Finish::anotherCallBegins) {
            ASSERT_EQ(state->recording().status().value(), Status(Status::stopping));
            // Moving the generation stands in for a new call. It has to happen before the labeller
            // is resumed, so that the stop wakes to find its generation outdated.
            seam::setChunkGeneration(*state, state->recording().chunkGeneration() + 1);
            labeller->held->resume(true);
            settle();
        } else if (c.finish == Finish::never) {
            ASSERT_EQ(state->recording().status().value(), Status(Status::stopping));
            clock.advance(appstate::stopDrainLimit); // the stop waits no longer than for a drain
            settle();
        }
        ASSERT_EQ(state->recording().status().value(), Status(Status::idle)) << int(c.finish);
        // Holds for the never case as well, because the count goes up before the wait.
        EXPECT_EQ(labeller->finishes, 1);
        ASSERT_EQ(state->recordingState().transcript.value().size(), 1);
        EXPECT_EQ(state->recordingState().transcript.value().first().speaker(), c.speaker) << int(c.finish);
        EXPECT_FALSE(state->assistant().opportunityIsRunning.value()); // blind-spot work ends with the call
        if (c.finish == Finish::never) {
            labeller->held->resume(true); // finishing after the stop changes nothing
            settle();
            EXPECT_EQ(state->recordingState().transcript.value().first().speaker(), c.speaker);
        }
    }
}

// A hand-off to the cloud engine that is still open when the stop comes must be resolved and
// removed, or it could complete into a call that has ended. Here the stop claims the rollback.
TEST_F(AppStateRecordingStop, AStopSettlesACloudHandOffThatIsStillConnecting)
{
    beginCall();
    // The test keeps its own shared pointer, so the resolution can still be read after the store
    // has dropped the pending hand-off.
    auto handoffState = std::make_shared<DeepgramHandoffState>();
    appstate::PendingDeepgramHandoff handoff;
    handoff.previousTranscriber = engine;
    handoff.state = handoffState;
    // Carries the running call's token, so the hand-off belongs to the call being stopped.
    handoff.generationToken = state->recording().generationToken();
    test::seam::setPendingDeepgramHandoff(*state, handoff);

    pressStop();
    EXPECT_EQ(handoffState->resolution(), DeepgramHandoffState::Resolution::rollbackClaimed);
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_EQ(state->recording().status().value(), Status(Status::idle));
}

} // namespace

namespace {

// Runs two calls on one store. The first has no transcript and must be reported as ended and then
// abandoned; the second has one line and must be reported as ended only. The log must show the
// same outcome.
TEST_F(AppStateRecordingStop, AStopReportsTheOutcomeThroughTheSinkAndWritesTheSessionLogWithItsMarks)
{
    const std::optional<BuildInfo::Identity> checkout = checkoutIdentity();
    if (!checkout)
        VELMORA_SKIP_OR_FAIL("git, to read the checkout's revision");
    const InstalledBuildIdentity installed;
    QTemporaryDir logs;
    auto recorder = std::make_shared<SessionBehaviourRecorder>();
    AppStateDependencies dependencies = lifecycleDependencies();
    dependencies.behaviourRecorder = recorder;
    dependencies.sessionLogFolder = logs.path();
    rebuildStore(std::move(dependencies));
    // Gives an empty string unless the folder holds exactly one file, so a missing or an extra log
    // fails the text checks.
    const auto readLog = [&logs] {
        const QStringList names = QDir(logs.path()).entryList(QDir::Files);
        return names.size() == 1 ? QString::fromUtf8(*PrivateFiles::readWhole(logs.filePath(names.first())))
                                 : QString();
    };

    beginCall();
    state->usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings); // the funnel's alone
    seam::setMeetingTitle(*state, u"Falcon rollout"_s);
    // 75.9 s falls in the one to five minute bucket, and the log prints it as 1m 15s: 75 whole
    // seconds, with the 0.9 cut off and not rounded up.
    clock.advance(75'900ms);
    pressStop();
    ASSERT_EQ(state->recording().status().value(), Status(Status::idle));
    // Guards the index below, which counts back two from the end: the session's end comes first
    // and the abandonment last.
    ASSERT_GE(analytics.size(), 2);
    EXPECT_EQ(analytics.at(analytics.size() - 2), AnalyticsEvent::sessionEnded(DurationBucket::under5m, false, false));
    EXPECT_EQ(analytics.last(), AnalyticsEvent::recordingAbandoned(DurationBucket::under5m));
    const QString withoutLines = readLog();
    EXPECT_TRUE(withoutLines.contains(u"| title | Falcon rollout |\n"_s)) << withoutLines.toStdString();
    EXPECT_TRUE(withoutLines.contains(u"| duration | 1m 15s |\n"_s));
    const QString build = checkout->build.isEmpty() ? u"unknown"_s : checkout->build;
    // The log shows the first 12 characters of the revision. A checkout with no commit or build
    // falls back to the words the log uses for them.
    const QString commit = checkout->commit.isEmpty() ? u"unbaked"_s : checkout->commit.left(12);
    EXPECT_TRUE(withoutLines.contains(u"| build | "_s + build + u" · "_s + commit + u" |\n"_s))
        << "a build made before the last commit bakes the old revision: rebuild";
    // The match runs into the start of the next mark, and the one below into the next heading, so
    // together they fix the order of the two marks and that the abandonment closes the list.
    EXPECT_TRUE(withoutLines.contains(u"session_ended — duration=1-5m had_transcript=false used_ai=false\n"
                                      u"- `"_s));
    EXPECT_TRUE(withoutLines.contains(u"recording_abandoned — duration=1-5m\n\n## Blind-spot scans"_s));
    EXPECT_FALSE(withoutLines.contains(u"surface_opened"_s));
    EXPECT_TRUE(withoutLines.contains(u"Empty — nothing was transcribed."_s));

    analytics.clear();
    recorder->reset();
    // The first call's log has to go, because readLog accepts a folder with one file only.
    for (const QString &name : QDir(logs.path()).entryList(QDir::Files))
        QFile::remove(logs.filePath(name));
    beginCall();
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Ship on Friday"_s, clock.now(), u"Ana"_s) });
    clock.advance(2s);
    pressStop();
    ASSERT_FALSE(analytics.isEmpty());
    EXPECT_EQ(analytics.last(), AnalyticsEvent::sessionEnded(DurationBucket::under1m, true, false))
        << "a call with transcript is not abandoned";
    const QString withLine = readLog();
    EXPECT_TRUE(withLine.contains(u"** Ship on Friday\n"_s) && withLine.contains(u"**Ana:**"_s))
        << withLine.toStdString();
}

// Two questions are asked 70 s apart, and both must be in the log under the time they were asked,
// not the time of the stop. The second is never superseded, so the stop itself has to bring it
// into the log.
TEST_F(AppStateRecordingStop, TheSessionLogHoldsEveryExchangeAtItsOwnTimeAndTheOutcomeSaysTheAssistantAnswered)
{
    QTemporaryDir logs;
    AppStateDependencies dependencies = lifecycleDependencies();
    dependencies.behaviourRecorder = std::make_shared<SessionBehaviourRecorder>();
    dependencies.sessionLogFolder = logs.path();
    rebuildStore(std::move(dependencies));
    // An answer as a typed question runs one: supersede, begin, stream, end.
    const auto answer = [&](const QString &prompt, const QString &text) {
        // Closes the exchange before this one: the second question ends the first, while on the
        // first question there is no earlier one.
        state->conversation().supersedeActiveAI(AIExchangeStatus::superseded, clock.now());
        state->conversation().beginAssistantAnswer(
            prompt, std::nullopt, std::nullopt, QUuid::createUuid(), clock.now(), u"m"_s);
        seam::setAnswerStreaming(*state, true);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, text);
        // Ends the streaming but leaves the exchange as the live one, which is the state the
        // second answer is in when stop is pressed.
        seam::setAnswerStreaming(*state, false);
    };
    // The log's headings use local time, so the expected text is converted the same way and the
    // test does not depend on the machine's time zone.
    const auto stamp = [](const QDateTime &at) { return at.toLocalTime().toString(u"HH:mm:ss"_s); };

    beginCall();
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Ship on Friday"_s, clock.now(), u"Ana"_s) });
    clock.advance(5s);
    const QDateTime firstAsked = clock.now();
    answer(u"Who owns the budget?"_s, u"Dana owns it."_s);
    clock.advance(70s);
    const QDateTime secondAsked = clock.now();
    answer(u"When do we ship?"_s, u"On Friday."_s);
    // 5 + 70 + 70 makes a call of 145 s, which is why the under five minutes bucket is expected.
    clock.advance(70s);
    pressStop();

    ASSERT_FALSE(analytics.isEmpty());
    EXPECT_EQ(analytics.last(), AnalyticsEvent::sessionEnded(DurationBucket::under5m, true, true))
        << "two answers were given";
    const QStringList names = QDir(logs.path()).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const QString log = QString::fromUtf8(*PrivateFiles::readWhole(logs.filePath(names.first())));
    EXPECT_FALSE(log.contains(u"No prompts were run."_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"### "_s + stamp(firstAsked) + u"\n\n**Asked:** Who owns the budget?"_s))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(u"### "_s + stamp(secondAsked) + u"\n\n**Asked:** When do we ship?\n\n**Answered:** On Friday."_s))
        << "the last exchange, still live at the stop, is logged";
    EXPECT_TRUE(log.contains(u"used_ai=true"_s));
}

// The store is destroyed while its stop is suspended on a pending chunk. When the engine answers
// later, the waiting stop must not resume into the destroyed store, and no cancel may reach the
// engine.
TEST_F(AppStateRecordingStop, AStoreReleasedWhileItsStopWaitsIsLeftAlone)
{
    beginCall();
    feed(tone(6.0), *state->transcriptionRoute().micChunker());
    settle();
    pressStop();
    ASSERT_EQ(state->recording().status().value(), appstate::RecordingStatus(appstate::RecordingStatus::stopping));
    state.reset();
    settle();
    // The engine outlives the store here, so the chunk can still be answered and the old wait
    // given its chance to wake.
    engine->answer(u"after the store"_s);
    settle();
    EXPECT_TRUE(engine->cancelledBefore.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID

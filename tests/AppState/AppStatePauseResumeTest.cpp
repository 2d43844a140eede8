/*
 * Checks what pausing and resuming a call do to the audio, the status, the time figures, the
 * events and the work in progress. The tests begin a call through the fixture, force further state
 * through the seam functions, and then drive pauseRecording() and resumeRecording(). Audio fed to
 * the microphone chunker shows up as requests pending at the fixture's engine, which the test
 * answers by hand. The test also moves the clock itself, so chunk sizes and pause lengths can be
 * compared exactly.
 */
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "RecordingLifecycleFixture.h"

#include "Audio/AudioTestSignals.h"
#include "Audio/SessionAudioRecorder.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

class AppStatePauseResume : public RecordingLifecycleFixture
{
};

TEST_F(AppStatePauseResume, PauseSendsTheSpeechSinceTheLastChunkBoundaryToTheEngineAndKeepsItOutAfterwards)
{
    beginCall();
    // These two values are seeded so that their later reset is visible: the pause must clear the
    // running flag, and the chunk text must be gone after resuming.
    test::seam::setOpportunityIsRunning(*state, true);
    test::seam::setLastChunkText(*state, { { TranscriptSource::mic, u"before"_s } });
    feed(tone(8.0), *state->transcriptionRoute().micChunker()); // one 6 s chunk, 2 s buffered
    settle();
    ASSERT_EQ(engine->pending.size(), 1u);
    engine->answer(u"the first six seconds of the call hold the opening words of this meeting"_s);
    clock.advance(90s);

    state->recording().pauseRecording();
    settle();
    // The 2 s after the boundary are transcribed, not thrown away.
    ASSERT_EQ(engine->pending.size(), 1u);
    // The engine gets 16000 samples a second: the first chunk took 6 s of the 8 s, and the other 2
    // s make 32000.
    EXPECT_EQ(engine->chunkSamples(0), 32000);
    engine->answer(u"said just before the pause"_s);
    settle();
    EXPECT_EQ(transcriptTexts(),
        (QStringList { u"the first six seconds of the call hold the opening words of this meeting"_s,
            u"said just before the pause"_s }));

    EXPECT_EQ(state->recording().status().value(), Status(Status::paused));
    EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
    EXPECT_EQ(state->recording().elapsed().pausedAt, clock.now());
    EXPECT_EQ(eventNames(), QStringList { u"recording_paused"_s });
    EXPECT_EQ(analytics, QList<AnalyticsEvent> { AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume) });
    EXPECT_FALSE(state->assistant().opportunityIsRunning.value()); // blind-spot work is abandoned

    // Audio captured while paused never reaches the engine.
    feed(tone(7.0), *state->transcriptionRoute().micChunker());
    // 7 s is more than the 6 s a chunk needs, so an open gate would have produced a request here.
    settle();
    EXPECT_TRUE(engine->pending.empty());

    clock.advance(30s);
    state->recording().resumeRecording();
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    EXPECT_TRUE(state->recordingState().liveAudioCaptureGate->accepting());
    // The flushed chunk's text is not stitched onto the first chunk after the pause.
    EXPECT_TRUE(state->recordingState().lastChunkText.isEmpty());
    // The pause began at one reading of the clock and ended 30 s later. On resuming, that span is
    // added to the total and pausedAt is cleared.
    EXPECT_EQ(state->recording().elapsed().accumulatedPause, 30.0);
    EXPECT_FALSE(state->recording().elapsed().pausedAt);
    EXPECT_EQ(eventNames(), (QStringList { u"recording_paused"_s, u"recording_resumed"_s }));
    EXPECT_EQ(analytics.size(), 1); // resuming sends none

    // The first chunk after resuming holds only audio captured after it.
    feed(tone(6.0), *state->transcriptionRoute().micChunker());
    settle();
    ASSERT_EQ(engine->pending.size(), 1u);
    // 6 s at 16000 samples a second are 96000. Had the 7 s fed during the pause been kept, the 13
    // s together would have given two chunks.
    EXPECT_EQ(engine->chunkSamples(0), 96000);
    engine->answer(u"said after resuming the call once the pause was over and everyone was back"_s);
    settle();
    EXPECT_EQ(transcriptTexts(),
        (QStringList { u"the first six seconds of the call hold the opening words of this meeting"_s,
            u"said just before the pause"_s,
            u"said after resuming the call once the pause was over and everyone was back"_s }));
}

TEST_F(AppStatePauseResume, PauseActsOnlyOnARecordingCallAndResumeOnlyOnAPausedOne)
{
    beginCall();
    // Pairs a starting status with the expected effect of each action; where the flag is false,
    // the action must leave the gate alone and record no event.
    struct Case
    {
        Status from;
        bool pauses;
        bool resumes;
    };
    const Case cases[] = {
        { Status::starting, false, false },
        { Status::stopping, false, false },
        { Status::idle, false, false },
        { Status::paused, false, true },
        { Status::recording, true, false },
        { Status::makeError(u"Microphone unavailable"_s), false, false },
    };
    for (const Case &c : cases) {
        test::seam::setStatus(*state, c.from);
        // The gate is preset to the opposite of what a pause leaves behind, so a pause that is
        // ignored is seen as a gate still open.
        state->recordingState().liveAudioCaptureGate->setAccepting(true);
        events.clear();
        analytics.clear();
        state->recording().pauseRecording();
        // A call that was paused already doesn't count as newly paused: in that row the status is
        // still paused, but the second condition makes the result false, as the table expects.
        EXPECT_EQ(state->recording().status().value().kind == Status::paused && c.from.kind != Status::paused, c.pauses)
            << int(c.from.kind);
        EXPECT_EQ(!state->recordingState().liveAudioCaptureGate->accepting(), c.pauses) << int(c.from.kind);
        EXPECT_EQ(!events.isEmpty(), c.pauses) << int(c.from.kind);
        EXPECT_EQ(analytics.size(), c.pauses ? 1 : 0) << int(c.from.kind);

        // The status is set again because the first half may have changed it: the recording row is
        // paused by now, and resuming would succeed where the table says false.
        test::seam::setStatus(*state, c.from);
        state->recordingState().liveAudioCaptureGate->setAccepting(false);
        events.clear();
        analytics.clear();
        state->recording().resumeRecording();
        EXPECT_EQ(state->recording().status().value().kind == Status::recording && c.from.kind != Status::recording,
            c.resumes)
            << int(c.from.kind);
        EXPECT_EQ(state->recordingState().liveAudioCaptureGate->accepting(), c.resumes) << int(c.from.kind);
        EXPECT_EQ(!events.isEmpty(), c.resumes) << int(c.from.kind);
        EXPECT_TRUE(analytics.isEmpty()) << int(c.from.kind);
    }
}

TEST_F(AppStatePauseResume, APauseBreaksTheRetainedTimelineOnlyOnceRetentionHasBegun)
{
    for (const bool retaining : { false, true }) {
        beginCall();
        test::seam::setRetainedAudioTimelineDiscontinuous(*state, false);
        // A start time stands for retention having begun. Without one there is no retained
        // timeline to break, and the flag must stay false.
        test::seam::setSessionAudioStart(*state, retaining ? std::optional<QDateTime>(clock.now()) : std::nullopt);
        state->recording().pauseRecording();
        EXPECT_EQ(state->retainedAudio().timelineDiscontinuous(), retaining);
    }
}

TEST_F(AppStatePauseResume, APauseSettlesAPendingCloudHandOffByItsResolution)
{
    enum class Prepared { connecting, healthyWithLease, healthyWithoutLease, alreadyClaimed };
    struct Case
    {
        Prepared prepared;
        DeepgramHandoffState::Resolution after;
    };
    const Case cases[] = {
        { Prepared::connecting, DeepgramHandoffState::Resolution::rollbackClaimed },
        { Prepared::healthyWithLease, DeepgramHandoffState::Resolution::healthy },
        { Prepared::healthyWithoutLease, DeepgramHandoffState::Resolution::healthy },
        { Prepared::alreadyClaimed, DeepgramHandoffState::Resolution::rollbackClaimed },
    };
    for (const Case &c : cases) {
        beginCall();
        test::seam::setActiveSessionEngine(*state, TranscriptionEngine(TranscriptionEngine::deepgram));
        auto handoffState = std::make_shared<DeepgramHandoffState>();
        // These three steps bring the hand-off to healthy, a result the pause must keep. The
        // connecting row is left unresolved, so the pause claims the rollback itself.
        if (c.prepared == Prepared::healthyWithLease || c.prepared == Prepared::healthyWithoutLease) {
            handoffState->markReady(DeepgramHandoffState::Track::system);
            handoffState->markReady(DeepgramHandoffState::Track::microphone);
            handoffState->markRoutesCutOver();
        } else if (c.prepared == Prepared::alreadyClaimed) {
            handoffState->claimRollback();
        }
        appstate::PendingDeepgramHandoff handoff;
        handoff.previousTranscriber = engine;
        if (c.prepared != Prepared::healthyWithoutLease)
            handoff.previousRouteLease = std::make_shared<TranscriptionRouteLease>();
        // The test keeps its own shared pointer, so the resolution can still be read after the
        // pause has dropped the pending hand-off.
        handoff.state = handoffState;
        handoff.preReadyBuffer = std::make_shared<DeepgramPreReadyBuffer>();
        handoff.generationToken = state->recording().generationToken();
        test::seam::setPendingDeepgramHandoff(*state, handoff);

        state->recording().pauseRecording();
        EXPECT_EQ(handoffState->resolution(), c.after) << int(c.prepared);
        EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff()) << int(c.prepared);
        EXPECT_EQ(state->recording().status().value(), Status(Status::paused));
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

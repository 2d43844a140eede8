/*
 * Drives the recording clock and its two checks, for capture tracks that fall quiet and for long
 * silence, with a clock moved by hand. Elapsed time comes from advancing that clock, while the two
 * checks are called directly with chosen times, so no test waits for real minutes. Times count
 * from the start of the call, so beginCall() has to come first. Flags and notices stay in the
 * store from one check to the next, and several tests depend on that.
 */
#include "AppState/RecordingSession/RecordingSession.h"
#include "RecordingLifecycleFixture.h"

#include "Audio/AudioTestSignals.h"
#include "Audio/AudioTrackDiagnostics.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

class AppStateRecordingClock : public RecordingLifecycleFixture
{
protected:
    AppStateRecordingClock()
    {
        // Both diagnostics read the manual clock, so the age of a track's last buffer follows
        // clock.advance() and not real time.
        test::seam::setCaptureDiagnostics(*state, std::make_shared<AudioTrackDiagnostics>(0.0025f, &clock),
            std::make_shared<AudioTrackDiagnostics>(0.015f, &clock));
    }

    // A line spoken at `at` (only its time matters to the idle guard).
    void speak(const QDateTime &at)
    {
        QList<TranscriptEntry> lines = state->recordingState().transcript.value();
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"hello"_s, at));
        test::seam::setTranscript(*state, lines);
    }
    // Calls the check with a made-up present and leaves the clock where it is. The call must have
    // begun, since the start time is dereferenced without a test.
    void idleCheckAt(std::chrono::seconds sinceStart)
    {
        const QDateTime start = *state->recording().startedAt();
        state->recording().checkForIdleRecording(start, start.addSecs(sinceStart.count()));
    }
};

TEST_F(AppStateRecordingClock, TheClockPublishesWholeSecondsAndEndsWithTheStore)
{
    beginCall();
    QList<double> published;
    // Connected before the ticking starts, so the first published second can't be missed.
    QObject::connect(&state->recording().clock(), &RecordingClockState::elapsedChanged, state.get(),
        [&] { published.append(state->recording().clock().elapsed()); });
    state->recording().startTicking();
    settle();
    for (int tick = 0; tick < 12; ++tick)
        clock.advance(250ms);
    // Twelve steps of 250 ms make three seconds. The steps in between publish nothing, as the
    // value changes only on whole seconds.
    EXPECT_EQ(published, (QList<double> { 1, 2, 3 }));

    // Paused, the clock keeps counting wall time.
    state->recording().pauseRecording();
    clock.advance(1s);
    EXPECT_EQ(state->recording().clock().elapsed(), 4);
}

TEST_F(AppStateRecordingClock, ATrackIsReportedStaleOnceWhenItNeverDeliveredOrWentQuiet)
{
    struct Case
    {
        std::optional<std::chrono::milliseconds> lastBufferAfterStart; // none: never
        std::chrono::milliseconds checkedAfterStart;
        bool stale;
    };
    // A track that never delivered may take 8 s and is stale past that. Once it has delivered, the
    // time counts from its last buffer: with a buffer at 1 s, a check at 13 s sees 12 s and
    // passes, while one at 13.5 s sees 12.5 s and reports it.
    const Case cases[] = {
        { std::nullopt, 8s, false },
        { std::nullopt, 8'250ms, true },
        { 1s, 13s, false },
        { 1s, 13'500ms, true },
        { 0ms, 7s, false },
    };
    for (const Case &c : cases) {
        beginCall();
        const QDateTime start = clock.now();
        // The far side already reported: not checked again.
        test::seam::setReportedStaleTracks(*state, true, false);
        // Forgets the buffers of the previous case, so the rows without a buffer really start from
        // nothing.
        state->recordingState().micCaptureDiagnostics->reset();
        if (c.lastBufferAfterStart) {
            clock.advance(*c.lastBufferAfterStart);
            const Signal block = tone(0.1);
            state->recordingState().micCaptureDiagnostics->record(block.view());
            clock.advance(c.checkedAfterStart - *c.lastBufferAfterStart);
        } else {
            clock.advance(c.checkedAfterStart);
        }
        state->recording().checkCaptureTracksForStaleness(start);
        EXPECT_EQ(state->recording().reportedStaleMicTrack(), c.stale) << c.checkedAfterStart.count();
        EXPECT_TRUE(state->recording().reportedStaleSystemTrack());
    }
}

TEST_F(AppStateRecordingClock, SilenceGetsOneNoticeAtTenMinutesAndAPauseAtTwenty)
{
    beginCall();
    idleCheckAt(60s);
    idleCheckAt(599s);
    EXPECT_FALSE(state->recording().idleRecordingNotice().value());

    idleCheckAt(600s);
    EXPECT_EQ(state->recording().idleRecordingNotice().value(), u"Still recording — 10 min of silence"_s);
    EXPECT_EQ(state->recording().idleNoticeAt(), state->recording().startedAt()->addSecs(600));
    // Clears the notice but not the time it was given, and that time is what holds back a second
    // notice at 659 s and 1199 s.
    test::seam::setIdleRecordingNotice(*state, std::nullopt);
    idleCheckAt(659s);
    idleCheckAt(1199s);
    EXPECT_FALSE(state->recording().idleRecordingNotice().value()); // one notice per stretch of silence
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));

    idleCheckAt(1200s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::paused));
    EXPECT_EQ(state->recording().idleRecordingNotice().value(), u"Recording paused after 20 min of silence"_s);
}

TEST_F(AppStateRecordingClock, KeepingASilentCallHoldsTheGuardUntilSomeoneSpeaksAgain)
{
    beginCall();
    const QDateTime start = *state->recording().startedAt();
    speak(start.addSecs(-30)); // before the start: counts as the start
    idleCheckAt(659s);
    EXPECT_EQ(state->recording().idleRecordingNotice().value(), u"Still recording — 10 min of silence"_s);
    // Dismissed at 900 s with no speech since, so the checks at 1200 s and 3000 s, both past the
    // pause limit, leave the call running.
    test::seam::setIdleDismissedAt(*state, start.addSecs(900));
    idleCheckAt(1200s);
    idleCheckAt(3000s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));

    speak(start.addSecs(3100)); // new speech re-arms it
    // The silence now counts from the line at 3100 s, so twenty minutes are up at 4300 s.
    idleCheckAt(3100s + 1200s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::paused));
}

TEST_F(AppStateRecordingClock, WithTheGuardOffOrTheCallNotRecordingSilenceChangesNothing)
{
    beginCall();
    UserDefaults::standard().setBool(u"recording.idleGuard"_s, false);
    // 1300 s lies beyond both the notice and the pause limit, so it is the switch that keeps the
    // call running.
    idleCheckAt(1300s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    EXPECT_FALSE(state->recording().idleRecordingNotice().value());

    UserDefaults::standard().setBool(u"recording.idleGuard"_s, true);
    test::seam::setStatus(*state, Status::stopping);
    idleCheckAt(1300s);
    EXPECT_EQ(state->recording().status().value(), Status(Status::stopping));
    // Not even the time of a notice is noted while the call is stopping.
    EXPECT_FALSE(state->recording().idleNoticeAt());
}

} // namespace

} // namespace VELMORA_UNITY_ID

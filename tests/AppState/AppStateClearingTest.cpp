/*
 * Checks what the store forgets when a call is cleared, and when it explains that the far side was
 * not split into speakers. The clearing tests begin a call through the recording fixture, plant
 * recognisable values through the test seams, call clearAll and read the result back through the
 * store's own accessors. One table test passes plain arguments to farSideSeparation and so needs
 * no store. The last test plants a transcript and then moves the status to see when the final pass
 * offers its note.
 */
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "RecordingLifecycleFixture.h"

#include "Audio/AudioTestSignals.h"
#include "Audio/SessionAudioRecorder.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Status = appstate::RecordingStatus;

class AppStateClearing : public RecordingLifecycleFixture
{
protected:
    // Plants values that differ from the cleared ones, so a later expectation of empty, null, 0 or
    // false can hold only because the clear did the work.
    void fillCall()
    {
        test::seam::setTranscript(*state,
            QList<TranscriptEntry> {
                TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"far"_s, clock.now()) });
        test::seam::setFactCheckError(*state, u"offline"_s);
        test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"An answer"_s);
        test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::submittedPromptPreview, u"What did we decide?"_s);
        test::seam::setStepSeq(*state, 4);
        // A clear leaves the recorder empty and sealed, so the reset comes before the append when
        // the loop fills the call a second time.
        state->retainedAudio().recorder()->reset();
        state->retainedAudio().recorder()->append(std::vector<qint16>(1600, 7));
        test::seam::setSessionAudioStart(*state, clock.now());
        test::seam::setSessionAudioAccountScopeID(*state, u"user-1"_s);
        // The offset of 800 lies inside the 1600 samples appended above.
        test::seam::setLocalFinalPassSampleOffset(*state, 800);
        test::seam::setRetainedAudioTimelineDiscontinuous(*state, true);
        test::seam::setRetainedAudioSeconds(*state, 9);
    }
};

TEST_F(AppStateClearing, ClearingForgetsTheCallAndItsAudioAndKeepsTheDialogOnlyWhenAsked)
{
    for (const bool keepDialog : { false, true }) {
        beginCall();
        fillCall();
        // Both counters are read after the call is filled, so the exact steps of one expected
        // below belong to clearAll alone.
        const quint64 revision = state->retainedAudio().revision();
        const int generation = state->recording().chunkGeneration();

        state->workspace().clearAll(keepDialog);

        EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
        EXPECT_FALSE(state->factCheck().error().value());
        EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);
        EXPECT_TRUE(state->retainedAudio().recorder()->isSealed());
        EXPECT_FALSE(state->retainedAudio().start());
        EXPECT_FALSE(state->retainedAudio().accountScopeID());
        EXPECT_EQ(state->finalPass().intervalSampleOffset(), 0);
        EXPECT_FALSE(state->retainedAudio().timelineDiscontinuous());
        EXPECT_FALSE(state->recording().startedAt());
        EXPECT_EQ(state->recording().elapsed(), RecordingElapsed {});
        EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
        EXPECT_EQ(state->retainedAudio().revision(), revision + 1);
        EXPECT_EQ(state->recording().chunkGeneration(), generation + 1);
        EXPECT_EQ(state->retainedAudio().seconds().value(), 9); // left for whoever shows it
        EXPECT_EQ(state->recording().status().value(), Status(Status::recording)); // not touched

        // The answer text, its submitted prompt and the step number stay or go together: with
        // keepDialog the step is still 4, without it 0.
        EXPECT_EQ(state->liveAnswer().answer().value().text, keepDialog ? u"An answer"_s : QString());
        EXPECT_EQ(state->liveAnswer().answer().value().submittedPromptPreview.has_value(), keepDialog);
        EXPECT_EQ(state->liveAnswer().stepSeq(), keepDialog ? 4 : 0);
    }
}

TEST_F(AppStateClearing, ALateChunkOfTheClearedCallIsNotAdmitted)
{
    beginCall();
    // Six seconds of tone complete one chunk, which then waits in the engine unanswered. The clear
    // must happen in that gap for the answer to count as late.
    feed(tone(6.0), *state->transcriptionRoute().systemChunker());
    settle();
    ASSERT_EQ(engine->pending.size(), 1u);
    state->workspace().clearAll(false);
    engine->answer(u"from the old call"_s);
    settle();
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
}

TEST(AppStateFarSideSeparation, TheFirstMatchingCaseDecidesTheFinishedCallsNote)
{
    const QDateTime at(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    const auto line = [&](TranscriptSource source, std::optional<QString> speaker) {
        return TranscriptEntry(QUuid::createUuid(), source, u"text"_s, at, speaker);
    };
    const QList<TranscriptEntry> none;
    const QList<TranscriptEntry> micOnly { line(TranscriptSource::mic, u"You"_s) };
    // A far-side line counts as unnamed both with the generic label and with no speaker at all.
    // One line such as "Speaker 2" is enough to make the list named.
    const QList<TranscriptEntry> them { line(TranscriptSource::system, u"Them"_s), line(TranscriptSource::system, {}) };
    const QList<TranscriptEntry> named { line(TranscriptSource::system, u"Them"_s),
        line(TranscriptSource::system, u"Speaker 2"_s) };
    struct Case
    {
        QList<TranscriptEntry> transcript;
        bool canDiarize;
        bool route;
        bool viaBackend;
        bool signedIn;
        FarSideSeparation expected;
    };
    // The rows follow the order of the decision. The first three set canDiarize and route to true,
    // which shows that the transcript outranks them. With unnamed lines, canDiarize wins over
    // route, and only when both are false do the last two flags matter: a backend route without
    // sign-in asks for the sign-in, the other combinations listed ask for the user's own key.
    const Case cases[] = {
        { none, true, true, true, false, FarSideSeparation::noFarSideLines },
        { micOnly, true, true, true, false, FarSideSeparation::noFarSideLines },
        { named, true, true, true, false, FarSideSeparation::speakersNamed },
        { them, true, true, true, false, FarSideSeparation::labelAvailable },
        { them, false, true, true, false, FarSideSeparation::audioReleased },
        { them, false, false, false, false, FarSideSeparation::needsOwnKey },
        { them, false, false, true, true, FarSideSeparation::needsOwnKey },
        { them, false, false, true, false, FarSideSeparation::needsSignIn },
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            appstate::farSideSeparation(c.transcript, c.canDiarize, c.route, c.viaBackend, c.signedIn), c.expected)
            << int(c.expected.value);
}

TEST_F(AppStateClearing, TheFarSideNoteWaitsUntilTheCallIsOver)
{
    test::seam::setTranscript(*state,
        QList<TranscriptEntry> {
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"far"_s, clock.now(), u"Them"_s) });
    // The transcript already qualifies for a note, so these four statuses are the only thing
    // holding it back.
    for (const Status &status :
        { Status(Status::recording), Status(Status::paused), Status(Status::starting), Status(Status::stopping) }) {
        test::seam::setStatus(*state, status);
        EXPECT_FALSE(state->finalPass().farSideSeparationNote()) << int(status.kind);
    }
    test::seam::setStatus(*state, Status::idle);
    const std::optional<QString> note = state->finalPass().farSideSeparationNote();
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->startsWith(u"Everyone on the far side was recorded as one speaker"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

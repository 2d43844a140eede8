/*
 * Re-decodes the far-side audio of a stopped call with a scripted engine and checks whether the
 * result replaces the live lines or is refused with a recorded reason. The store's clock and
 * sleeper are one manual clock, so waiting ends when drive() advances it between turns of the
 * event loop. A typical test sets up a stopped call, scripts replies, failures or hooks, schedules
 * a pass, drives until its task is gone and reads the verdict from the last diagnostics record.
 * The engine factory and the callbacks write into fixture members, which show which models were
 * built and how much audio was still held during decoding. Settlement and the opening of retention
 * are also tested directly.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/AudioChunkBuffer.h"
#include "Audio/SessionAudioRecorder.h"
#include "Dev/DevCallDiagnostics.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"
#include "support/SpeechFixture.h"

#include <QCoreApplication>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Reason = LocalFinalPass::Reason;
using Engine = ScriptedTranscriptionService;

// A 300 Hz sine at 16,000 samples a second, so tone(20) gives 320,000 samples. The replies are
// scripted, so the tone supplies length and a non-silent signal, not words.
std::vector<qint16> tone(double seconds)
{
    std::vector<qint16> samples(size_t(std::llround(seconds * 16000)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qint16(6000 * std::sin(2 * M_PI * 300 * double(i) / 16000));
    return samples;
}

// One diagnostics event as the store reported it; the verdict's reason, outcome, model and trigger
// are looked up in its fields.
struct Recorded
{
    QString event;
    QVariantMap fields;
};

// A call that stopped on the on-device engine, with its far-side audio retained and a pass
// ready to be scheduled; tests change what they need before scheduling.
class FinalPassTest : public StoreFixture
{
protected:
    // Builds the store with the default dependencies. A test that needs others calls build()
    // again, which replaces this store.
    FinalPassTest() { build(finalPassDependencies()); }

    // The manual clock, the recorded diagnostics, a session store and the counted pass engines,
    // the retained audio discarded after a pass; a test adds its own and passes them to build().
    AppStateDependencies finalPassDependencies()
    {
        AppStateDependencies dependencies;
        // The same object tells the time and serves the sleeps, so a sleeping pass resumes when
        // the test advances the clock, without any real waiting.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        // Appends events in the order they arrive and without filtering by name, so lastRecord()
        // is the latest event of whatever kind.
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  records.append({ event, fields });
              });
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/calls"_s);
        dependencies.hooks.keepRetainedAudioAfterLocalFinalPassOverride = false;
        dependencies.localFinalPassServiceFactory = [this](QString model, QString language, QString glossary) {
            // Records the arguments as one string, such as "small|en|Kubernetes", so a test can
            // compare models, language, glossary and their order at once.
            built.append(model + u'|' + language + u'|' + glossary);
            auto engine = std::make_shared<Engine>();
            // The model is captured by value, so each engine answers for its own model and a
            // failing primary leaves the fallback able to reply.
            engine->reply = [this, model](int index, const Engine::Call &call) { return replyFor(model, index, call); };
            // Keeps a share in the engine, so its calls and shutdown count can still be read after
            // the pass has released it.
            engines.append(engine);
            return engine;
        };
        // Reads the fallback when a pass asks for it, so a test may set it after the store was
        // built.
        dependencies.localFinalPassModelSelector = [this](QString sessionModel, LocalFinalPassTrigger) {
            return LocalFinalPass::ModelSelection { sessionModel, fallback };
        };
        return dependencies;
    }
    // The settings go in after the rebuild, because they are state of the new store. Their model,
    // language and glossary are the values that reach the engine factory.
    void build(AppStateDependencies dependencies)
    {
        rebuildStore(std::move(dependencies));
        auto settings = std::make_shared<RecordingSettingsSnapshot>();
        settings->engine = TranscriptionEngine::local;
        settings->localModel = u"small"_s;
        settings->language = u"en"_s;
        settings->glossary = u"Kubernetes"_s;
        settings->postStopFinalPassEnabled = true;
        test::seam::setActiveRecordingSettings(*state, settings);
    }

    // Retains `samples` as the call's far-side audio from the call's start, stopped at their end.
    void stoppedCall(const std::vector<qint16> &samples, const QList<TranscriptEntry> &lines)
    {
        // Retention has to open before the samples are appended: a recorder sealed by an earlier
        // discard drops what it is given.
        state->recordingStart().beginSessionAudioRetention(nullptr, callStart);
        state->finalPass().openInterval(callStart);
        state->retainedAudio().recorder()->append(samples);
        // A stopped call keeps its start and its owner, as the recording start set them.
        test::seam::setRecordingStartedAt(*state, callStart);
        test::seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
        // Multiplies before dividing to keep the milliseconds: 320,000 samples give 20,000 ms. The
        // retained seconds below are whole seconds, so audio with a fraction would make the two
        // durations differ.
        test::seam::setRecordingStoppedAt(*state, callStart.addMSecs(qint64(samples.size()) * 1000 / 16000));
        test::seam::setRetainedAudioSeconds(*state, int(samples.size() / 16000));
        test::seam::setTranscript(*state, lines);
    }

    // Builds a far-side line that starts the given number of seconds into the call and lasts five
    // seconds: 1 gives a span from 1,000 to 6,000 ms.
    TranscriptEntry farSide(const QString &text, double at, std::optional<QString> speaker = std::nullopt) const
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text,
            callStart.addMSecs(qint64(at * 1000)), speaker, TranscriptionEngine::local, std::nullopt, std::nullopt,
            callStart.addMSecs(qint64((at + 5) * 1000)));
    }
    // A microphone line has no end time. The pass replaces far-side lines, so lines built here
    // have to survive it.
    TranscriptEntry mine(const QString &text, double at) const
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, callStart.addMSecs(qint64(at * 1000)),
            u"You"_s, TranscriptionEngine::local);
    }

    // Runs the scheduled pass to its end on the manual clock.
    bool runPass(LocalFinalPassTrigger trigger = LocalFinalPassTrigger::automatic)
    {
        state->finalPass().scheduleLocalFinalPass(trigger);
        // A pass refused at scheduling leaves no task, so this returns true for it at once. True
        // means that the pass is over; the record tells how it ended.
        return drive([this] { return !state->finalPass().task(); });
    }
    // Each step handles events, tests the condition, runs the hook and then moves the clock. The
    // defaults allow 4,000 steps of 25 ms, so 100 seconds of manual time, before it gives up.
    template<typename Done> bool drive(Done done, std::chrono::milliseconds step = 25ms, int steps = 4000)
    {
        for (int i = 0; i < steps; ++i) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            // Runs before the clock moves, so a waiter that wakes after the advance already sees
            // what the hook changed.
            if (onStep)
                onStep();
            clock.advance(step);
        }
        return done();
    }

    QString replyFor(const QString &model, int index, const Engine::Call &)
    {
        // What the engine still holds while it decodes: the audio must not be gone yet.
        samplesDuringDecode = state->retainedAudio().recorder()->sampleCount();
        // Runs while the pass awaits its reply, so a change made here falls between the start of
        // the decode and the verdict.
        if (onDecode)
            onDecode();
        // Thrown after the hook and the sample count, so both have taken effect even for a model
        // that fails.
        if (failingModels.contains(model))
            throw Error(u"decoder crashed on "_s + model);
        // Later windows repeat the last reply; stitching drops what only repeats.
        return replies.isEmpty() ? QString() : replies.value(index, replies.last());
    }

    // Gives an empty map when nothing was recorded; a comparison with an expected reason then
    // fails instead of reading past the list.
    QVariantMap lastRecord() const { return records.isEmpty() ? QVariantMap() : records.last().fields; }

    // Declared before callStart, whose initialiser reads it; members are initialised in the order
    // of their declaration.
    ManualClock clock;
    // Long enough ago that the quiet time after the stop has passed.
    const QDateTime callStart = clock.now().addSecs(-600);
    QList<Recorded> records;
    QStringList built;
    QList<std::shared_ptr<Engine>> engines;
    QStringList replies;
    QSet<QString> failingModels;
    // Empty means that the selector offers no second model, so a failing primary ends the pass.
    std::optional<QString> fallback;
    std::function<void()> onDecode;
    std::function<void()> onStep;
    // Starts at -1 so that "no decode took place" differs from "decoded with no audio held".
    qint64 samplesDuringDecode = -1;
};

} // namespace

// Follows an accepted pass through its effects: the far-side line is replaced, its speaker and
// polish carry over, the microphone line stays, and the audio is released after the decode.
TEST_F(FinalPassTest, anAcceptedPassReplacesTheFarSideLinesOfSpokenAudioAndReleasesTheAudioAfterItsVerdict)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    const QString path
        = SpeechFixture::make(u"We will ship the cluster upgrade on Friday after the review."_s, {}, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const PcmAudio speech = SpeechFixture::readWav(path);
    std::vector<qint16> samples;
    // Scales floats to 16 bits: 0.5 becomes 16,384. The padding that follows rounds up to the next
    // whole second, so 40,000 samples become 48,000, and an exact 32,000 also grows to 48,000.
    for (float sample : speech.samples)
        samples.push_back(qint16(std::lround(sample * 32767)));
    // Pad to whole seconds so the retained and recorded durations agree.
    samples.resize(size_t((samples.size() / 16000 + 1) * 16000), 0);
    stoppedCall(samples,
        { farSide(u"we will ship the cluster upgrade on friday after review"_s, 0.2, u"Speaker A"_s),
            mine(u"sounds good"_s, 1) });
    // Differs from the live line in one word and writes it in lower case; the final line is
    // expected with the glossary's spelling, "Kubernetes".
    replies = { u"We will ship the kubernetes upgrade on Friday after the review."_s };
    // Accepted polish of the replaced line moves to the line that replaces it.
    const QList<TranscriptEntry> live = state->recordingState().transcript.value();
    ASSERT_EQ(live.size(), 2);
    const QString rewrite = u"We will ship the cluster upgrade on Friday, after review."_s;
    // Polish is keyed by line id. Both lines get an entry, so the test can tell the one that has
    // to move from the one that has to stay.
    test::seam::setPolishedTranscript(*state, { { live[0].id(), rewrite }, { live[1].id(), u"Sounds good."_s } });

    ASSERT_TRUE(runPass());

    ASSERT_EQ(engines.size(), 1);
    EXPECT_EQ(built, QStringList { u"small|en|Kubernetes"_s });
    EXPECT_EQ(engines[0]->calls.first().streamID, u"%1:final-system"_s.arg(state->recording().chunkGeneration()));
    EXPECT_EQ(engines[0]->shutdowns, 1);
    // Taken during the decode: the full recording was still held then, although it is empty by the
    // end of the test.
    EXPECT_EQ(samplesDuringDecode, qint64(samples.size()));
    const QList<TranscriptEntry> lines = state->recordingState().transcript.value();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].text(), u"We will ship the Kubernetes upgrade on Friday after the review."_s);
    EXPECT_EQ(lines[0].speaker(), u"Speaker A"_s);
    EXPECT_TRUE(lines[0].endTimestamp().has_value());
    EXPECT_EQ(lines[1].text(), u"sounds good"_s);
    // The replacement is a new line with its own id, so polish left under the old id would no
    // longer be found.
    EXPECT_NE(lines[0].id(), live[0].id());
    EXPECT_EQ(state->livePolish().polished().value(),
        (QHash<QUuid, QString> { { lines[0].id(), rewrite }, { lines[1].id(), u"Sounds good."_s } }));
    const QVariantMap record = lastRecord();
    EXPECT_EQ(record.value(u"outcome"_s).toString(), u"replaced"_s);
    EXPECT_EQ(record.value(u"reason"_s).toString(), u"accepted"_s);
    EXPECT_EQ(record.value(u"model"_s).toString(), u"small"_s);
    EXPECT_EQ(record.value(u"trigger"_s).toString(), u"automatic"_s);
    EXPECT_EQ(record.value(u"decodeMode"_s).toString(), u"bounded_12s_chunks"_s);
    EXPECT_GT(record.value(u"refinedCharacters"_s).toInt(), 0);
    // Released after the verdict, the run state idle again.
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);
    EXPECT_EQ(state->retainedAudio().seconds().value(), 0);
    EXPECT_FALSE(state->retainedAudio().start());
    EXPECT_FALSE(state->finalPass().intervalStart());
    EXPECT_FALSE(state->finalPass().retranscribing().value());
    EXPECT_FALSE(state->finalPass().scheduledRunID());
    // The new lines also have to reach the session store, under the current session and the
    // account that owns the call.
    const auto saved = state->savedCalls().sessionStore()->load(
        state->contextState().currentSessionID, state->accountScope().historyOwnerID());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries, lines);
}

// Starts each case from a call that would be accepted and changes one thing, so the recorded
// reason can be traced to that change.
TEST_F(FinalPassTest, refusedPassesRecordTheirReasonAndLeaveTheLiveTranscript)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        Reason reason;
        // Empty where the pass is refused before the record names a model.
        QString model;
    };
    // In the second case 20 seconds of audio face a call of 50, because the stop moves 30 seconds
    // later. In the third, eight words are decoded for eight shown but none of them match, so the
    // count agrees and recall fails.
    const Case cases[] = {
        { "paused once", [this] { test::seam::setRetainedAudioTimelineDiscontinuous(*state, true); },
            Reason::discontinuousRetainedAudio, QString() },
        { "stopped long after the audio ends",
            [this] { test::seam::setRecordingStoppedAt(*state, state->recording().stoppedAt()->addSecs(30)); },
            Reason::incompleteRetainedAudio, QString() },
        { "other words decoded", [this] { replies = { u"alpha beta gamma delta epsilon zeta eta theta"_s }; },
            Reason::insufficientLiveTokenRecall, u"small"_s },
        { "a word fewer decoded than shown",
            [this] {
                // Nine of ten shown words come back, each of them correct. The pass is refused for
                // the missing word, not for a mismatch.
                test::seam::setTranscript(
                    *state, { farSide(u"one two three four five six seven eight nine ten"_s, 1) });
                replies = { u"one two three four five six seven eight nine"_s };
            },
            Reason::insufficientWordCoverage, u"small"_s },
        { "a late line while decoding",
            [this] {
                // The transcript gains a line after the decode began, so the result was made for
                // lines that are no longer current.
                onDecode = [this] {
                    auto lines = state->recordingState().transcript.value();
                    lines.append(mine(u"late"_s, 20));
                    test::seam::setTranscript(*state, lines);
                };
            },
            Reason::staleTranscript, u"small"_s },
        { "the decoder fails", [this] { failingModels = { u"small"_s }; }, Reason::decoderFailed, u"small"_s },
        { "the transcript never settles",
            [this] {
                // Adds a line on each step of the drive, so two successive polls never see the
                // same transcript and the pass ends without decoding.
                onStep = [this] {
                    auto lines = state->recordingState().transcript.value();
                    lines.append(mine(u"still talking"_s, 30));
                    test::seam::setTranscript(*state, lines);
                };
            },
            Reason::staleGeneration, QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Errors, hooks and failing models outlast a round and are cleared before the next call is
        // set up; otherwise one case would decide the verdict of the following one.
        test::seam::setLastError(*state, std::nullopt);
        onDecode = {};
        onStep = {};
        failingModels.clear();
        replies = { u"one two three four five six seven eight"_s };
        stoppedCall(tone(20), { farSide(u"one two three four five six seven eight"_s, 1) });
        c.arrange();
        // Taken after the arrangement, because one case swaps the live transcript itself.
        const QList<TranscriptEntry> before = state->recordingState().transcript.value();
        ASSERT_TRUE(runPass());
        // The hooks change the transcript on their own, so it can be compared only in the cases
        // without one.
        if (!onDecode && !onStep)
            EXPECT_EQ(state->recordingState().transcript.value(), before);
        EXPECT_EQ(lastRecord().value(u"reason"_s).toString(), c.reason.rawValue());
        EXPECT_EQ(lastRecord().value(u"outcome"_s).toString(), u"preserved"_s);
        EXPECT_EQ(lastRecord().value(u"model"_s).toString(), c.model);
        // A crashed decoder is the one refusal here that also surfaces as an error to the user;
        // the others stay in the diagnostics.
        EXPECT_EQ(state->contextState().lastError.value().has_value(), c.reason == Reason::decoderFailed);
        // Every verdict, refusal or not, releases the audio (no speaker labelling pending).
        EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);
        EXPECT_FALSE(state->finalPass().retranscribing().value());
    }
}

// The first engine throws, the second gets the same language and glossary, and the verdict names
// the model that delivered the text. The failed engine has to be shut down as well.
TEST_F(FinalPassTest, aFailingPrimaryModelIsRetriedOnceWithTheFallbackWhichTheRecordNames)
{
    fallback = u"base"_s;
    failingModels = { u"small"_s };
    replies = { u"one two three four five six seven eight"_s };
    stoppedCall(tone(20), { farSide(u"one two three four five six seven eight"_s, 1) });
    ASSERT_TRUE(runPass());
    EXPECT_EQ(built, (QStringList { u"small|en|Kubernetes"_s, u"base|en|Kubernetes"_s }));
    EXPECT_EQ(lastRecord().value(u"reason"_s).toString(), u"accepted"_s);
    EXPECT_EQ(lastRecord().value(u"model"_s).toString(), u"base"_s);
    for (const auto &engine : engines)
        EXPECT_EQ(engine->shutdowns, 1);
}

TEST_F(FinalPassTest, schedulingIsRefusedWhileAPassRunsAndUnderAnotherAccount)
{
    stoppedCall(tone(20), { farSide(u"one two three"_s, 1) });
    // The clock is not driven here, so this first pass is still waiting when the second request
    // comes.
    state->finalPass().scheduleLocalFinalPass(LocalFinalPassTrigger::automatic);
    const auto firstRun = state->finalPass().scheduledRunID();
    state->finalPass().scheduleLocalFinalPass(LocalFinalPassTrigger::manual);
    // The refusal is recorded before the scheduling call returns, and the running pass keeps its
    // id.
    EXPECT_EQ(lastRecord().value(u"reason"_s).toString(), u"already_running"_s);
    EXPECT_EQ(lastRecord().value(u"trigger"_s).toString(), u"manual"_s);
    EXPECT_EQ(state->finalPass().scheduledRunID(), firstRun);
    // Without a decision all seven figures are the integer 0.
    for (const char16_t *key : { u"audioCoverage", u"unretainedAudioSeconds", u"audioDurationDeltaSeconds",
             u"liveWords", u"refinedWords", u"liveTokenRecall", u"orderedLiveTokenRecall" })
        EXPECT_EQ(lastRecord().value(QString::fromUtf16(key)), QVariant(0)) << QString::fromUtf16(key).toStdString();
    state->finalPass().cancel();

    // The call's owner was fixed when it was set up, so signing in as someone else leaves its
    // audio with an account that is no longer current.
    signIn(account(u"other"_s));
    // Emptied so that the next record can come only from the attempt under the other account.
    records.clear();
    state->finalPass().scheduleLocalFinalPass(LocalFinalPassTrigger::manual);
    EXPECT_EQ(lastRecord().value(u"reason"_s).toString(), u"not_eligible"_s);
    EXPECT_FALSE(state->finalPass().task());
}

TEST_F(FinalPassTest, aPassCancelledAndRescheduledAtOnceKeepsTheNewPassesTaskAndItsAudio)
{
    replies = { u"one two three four five six seven eight"_s };
    stoppedCall(tone(20), { farSide(u"one two three four five six seven eight"_s, 1) });
    state->finalPass().scheduleLocalFinalPass(LocalFinalPassTrigger::automatic);
    // Steps of 1 ms stop the drive close to the moment retranscription begins, with the first pass
    // still under way.
    ASSERT_TRUE(drive([this] { return state->finalPass().retranscribing().value(); }, 1ms));
    state->finalPass().cancel();
    // Follows the cancel without an event loop turn, so the first run has not wound down when the
    // second takes its place.
    state->finalPass().scheduleLocalFinalPass(LocalFinalPassTrigger::manual);
    const auto second = state->finalPass().scheduledRunID();
    ASSERT_TRUE(second);
    // The first run ends stale; its end touches neither the second pass nor the audio.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->finalPass().scheduledRunID(), second);
    ASSERT_TRUE(drive([this] { return !state->finalPass().task(); }));
    // The first run reports its stale end, then the second its acceptance. This fixture discards
    // the audio after a pass, so the second could not have been accepted if the first run's end
    // had released it.
    EXPECT_EQ(records.first().fields.value(u"reason"_s).toString(), u"stale_generation"_s);
    EXPECT_EQ(records.last().fields.value(u"reason"_s).toString(), u"accepted"_s);
    EXPECT_EQ(records.last().fields.value(u"trigger"_s).toString(), u"manual"_s);
}

TEST_F(FinalPassTest, keptAudioStaysForSpeakerLabellingAndADiscardSealsTheRecorder)
{
    // The override is part of the dependencies, so the store is built a second time with audio
    // kept after the pass.
    AppStateDependencies dependencies = finalPassDependencies();
    dependencies.hooks.keepRetainedAudioAfterLocalFinalPassOverride = true;
    build(std::move(dependencies));
    replies = { u"one two three four five six seven eight"_s };
    const auto samples = tone(20);
    stoppedCall(samples, { farSide(u"one two three four five six seven eight"_s, 1) });
    ASSERT_TRUE(runPass());
    EXPECT_EQ(lastRecord().value(u"reason"_s).toString(), u"accepted"_s);
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), qint64(samples.size()));
    // The audio and its start stay for later use, while the pass's own interval is closed and its
    // offset is back at zero.
    EXPECT_TRUE(state->retainedAudio().start());
    EXPECT_FALSE(state->finalPass().intervalStart());
    EXPECT_EQ(state->finalPass().intervalSampleOffset(), 0);

    // A discard raises the revision by one, which lets a holder of the old number notice that the
    // audio has changed.
    const quint64 revision = state->retainedAudio().revision();
    state->finalPass().discardRetainedAudio();
    EXPECT_EQ(state->retainedAudio().revision(), revision + 1);
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);
    // A whole second, 16,000 samples, is offered after the discard and has to be ignored, so late
    // audio cannot refill a recorder that was given up.
    state->retainedAudio().recorder()->append(tone(1));
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);
    EXPECT_FALSE(state->retainedAudio().start());
    EXPECT_FALSE(state->retainedAudio().accountLifecycleRevision());
}

// Calls settle() directly and measures how much manual time it takes, from below and with one
// second of slack above.
TEST_F(FinalPassTest, settlementWaitsForDrainQuietTimeAndTwoStablePolls)
{
    struct Case
    {
        const char *name;
        double secondsSinceStop;
        bool chunkStuckInFlight;
        std::chrono::milliseconds settlesAfter;
    };
    // The drain gives up on a chunk that never finishes after its limit, then the polls run.
    const Case cases[] = {
        { "long after the stop", 10, false, 100ms },
        { "right after the stop", 0, false, 3100ms },
        { "a chunk that never finishes", 10, true, 30'100ms },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set relative to the present clock, because earlier cases have already moved it forward.
        test::seam::setRecordingStoppedAt(*state, clock.now().addMSecs(-qint64(c.secondsSinceStop * 1000)));
        auto lease = std::make_shared<TranscriptionRouteLease>();
        // Enters the lease without leaving it again, which is how a chunk that never finishes
        // looks to the drain.
        if (c.chunkStuckInFlight)
            ASSERT_TRUE(lease->tryEnter());
        test::seam::setPostStopRouteLease(*state, lease);
        const auto started = clock.uptime();
        auto handle
            = async::spawn(TaskContext(), [this](TaskContext context) { return state->finalPass().settle(context); });
        // 10,000 steps of 5 ms allow 50 seconds, enough for the longest case, and the small step
        // keeps the measured time close to the real waits.
        ASSERT_TRUE(drive([&] { return handle.isFinished(); }, 5ms, 10'000));
        // Settlement also succeeds when the drain gave up, so a stuck chunk delays the pass
        // without preventing it.
        EXPECT_TRUE(runAsync(handle.value()));
        EXPECT_GE(clock.uptime() - started, c.settlesAfter);
        EXPECT_LT(clock.uptime() - started, c.settlesAfter + 1s);
    }
}

// Retention and interval have to open together or not at all. That takes a request, explicit or
// from the settings, and a system track to record from.
TEST_F(FinalPassTest, aSwitchToTheDeviceOpensRetentionAndTheIntervalOnlyWhenAskedForAndPossible)
{
    struct Case
    {
        const char *name;
        // Empty leaves the decision to the recording's settings. A value overrides them, as in the
        // last case, where false wins over a flag that is on.
        std::optional<bool> enabled;
        bool settingsFlag;
        bool chunker;
        bool opens;
    };
    const Case cases[] = {
        { "the recording's settings decide: on", std::nullopt, true, true, true },
        { "the recording's settings decide: off", std::nullopt, false, true, false },
        { "asked for, but no system track", true, true, false, false },
        { "not asked for", false, true, true, false },
    };
    const QDateTime switchedAt = clock.now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closes what the previous case opened and seals the recorder, so a case that opens has to
        // unseal it again.
        state->finalPass().discardRetainedAudio();
        // Works on a copy and installs it, so the snapshot that others may share keeps its flag.
        auto settings
            = std::make_shared<RecordingSettingsSnapshot>(*state->transcriptionRoute().activeRecordingSettings());
        settings->postStopFinalPassEnabled = c.settingsFlag;
        test::seam::setActiveRecordingSettings(*state, settings);
        // A null chunker stands for a recording without a system track.
        test::seam::setSystemChunker(*state,
            c.chunker ? std::make_shared<AudioChunkBuffer>(
                6, u"system"_s, 0, 0, state->recordingState().liveAudioCaptureGate, nullptr)
                      : nullptr);
        state->finalPass().beginLocalFallbackAudioRetentionIfEnabled(c.enabled, switchedAt);
        EXPECT_EQ(state->finalPass().intervalStart().has_value(), c.opens);
        EXPECT_EQ(state->retainedAudio().start().has_value(), c.opens);
        if (c.opens) {
            EXPECT_EQ(*state->finalPass().intervalStart(), switchedAt);
            EXPECT_FALSE(state->retainedAudio().recorder()->isSealed());
            EXPECT_TRUE(state->finalPass().retainedAudioOwnerIsCurrent());
        }
    }
    // An open interval is kept as it is.
    state->finalPass().beginLocalFallbackAudioRetentionIfEnabled(true, switchedAt.addSecs(60));
    // The last case left the interval closed and a chunker in place, so the call at 60 seconds
    // opens it and this one, at 120, must not move its start.
    state->finalPass().beginLocalFallbackAudioRetentionIfEnabled(true, switchedAt.addSecs(120));
    EXPECT_EQ(state->finalPass().intervalStart(), switchedAt.addSecs(60));
}

} // namespace VELMORA_UNITY_ID

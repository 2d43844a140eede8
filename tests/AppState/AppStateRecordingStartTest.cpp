// The store's recording start: consent and barriers, the start sequence with its three endings,
// retention of the far side's audio, the capture callbacks and notes, practice and appearance.
#include "AppState/CallContext/CallContext.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateTestFixture.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/Permissions.h"
#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Audio/PulseConnection.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"
#include "support/RunAsync.h"
#include "support/SpokenSeams.h"

#include <cmath>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using S = appstate::RecordingStatus;

namespace {

// A transcriber that counts what the store does with it.
class CountingService final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    // Counts before it throws, so a failed preparation is counted too.
    QCoro::Task<void> prewarm(TaskContext) override
    {
        ++prewarms;
        if (prewarmFailure)
            throw Error(*prewarmFailure);
        co_return;
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext, int beforeGeneration) override
    {
        cancelledBefore = beforeGeneration;
        co_return;
    }
    std::optional<QString> prewarmFailure;
    int prewarms = 0;
    int shutdowns = 0;
    // The bound given to the last cancellation; empty means that none was asked for.
    std::optional<int> cancelledBefore;
};

// One second of a 48 kHz stereo tone, loud enough to pass every voice gate.
struct Tone
{
    // 48000 frames of two channels, so 96000 values.
    std::vector<float> samples = std::vector<float>(48000 * 2);
    Tone()
    {
        // i / 2 is the frame number, which gives both channels of a frame the same value. The peak
        // of 0.3 is far above the voice thresholds of 0.0025 and 0.015 checked below.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * std::sin(float(i / 2) * 0.05f);
    }
    // The last argument counts frames, not values: 48000 frames read all 96000 floats.
    AudioBuffer buffer() const
    {
        return AudioBuffer::interleaved({ 48000, 2, AudioFormat::SampleType::float32, true }, samples.data(), 48000);
    }
};

// The hooks reach the members below through this each time they run. A test can therefore change a
// permission or a failure between two starts without rebuilding the store, and can read what the
// last start did from the same members.
class RecordingStartTest : public StoreFixture
{
protected:
    RecordingStartTest() { build(startDependencies()); }

    // The counting factory, the permission checks and capture stand-ins the members script, the
    // analytics and call diagnostics recorded; a test adds its own and passes them to build().
    AppStateDependencies startDependencies()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        // An injected factory: the store must build through it, not the engine factory.
        dependencies.transcriptionServiceFactory
            = [this](TranscriptionEngine, QString, QString, QString, std::optional<QString>) {
                  // The service is made first but joins the list only after the failure check, so
                  // after a failed build service() is null and nothing is counted.
                  auto service = std::make_shared<CountingService>();
                  if (buildFailure)
                      throw Error(*buildFailure);
                  // Copied when the service is built, so a preparation failure has to be set
                  // before the start that should meet it.
                  service->prewarmFailure = prewarmFailure;
                  built.push_back(service);
                  return service;
              };
        dependencies.hooks.microphonePermissionOverride = [this](TaskContext context) -> QCoro::Task<Permission> {
            // Runs while the start is waiting for this answer, which lets a test change the
            // account in the middle of a start.
            if (duringMicrophoneCheck)
                duringMicrophoneCheck(context);
            co_return microphone;
        };
        dependencies.hooks.screenRecordingPermissionOverride = [this](TaskContext) -> QCoro::Task<bool> {
            // Counts each question, because a refused system capture is asked about a second time.
            ++screenChecks;
            co_return screenRecording;
        };
        AppStateDependencies::CaptureStandIns captures;
        captures.startSystem
            = [this](TaskContext context, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            order << u"system"_s;
            // Kept so that a test can push audio in as the capture thread would, after the start
            // has ended.
            systemBuffer = std::move(onBuffer);
            // Taken before any failure is thrown. A failed start drops its token from the store,
            // and this reference is how a test can still look at it.
            tokenSeen = state->recording().generationToken();
            if (duringSystemStart)
                duringSystemStart(context);
            if (systemFailure)
                throw SoundServerError(*systemFailure);
            co_return;
        };
        captures.stopSystem = [this](TaskContext) -> QCoro::Task<void> {
            order << u"stop system"_s;
            co_return;
        };
        captures.startMicrophone
            = [this](TaskContext, bool, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            // Noted before the failure is thrown, so a microphone that failed to start still
            // appears in the order.
            order << u"mic"_s;
            micBuffer = std::move(onBuffer);
            if (micFailure)
                throw SoundServerError(*micFailure);
            co_return;
        };
        // Both stops go into the same list as the starts, so one comparison checks the order of
        // the whole start and its undoing.
        captures.stopMicrophone = [this] { order << u"stop mic"_s; };
        dependencies.hooks.captureStandIns = captures;
        dependencies.analytics = [this](const AnalyticsEvent &event) { events.push_back(event); };
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  diagnostics.append({ event, fields });
              });
        return dependencies;
    }
    // Replaces the store and gives consent for recording. The consent test takes that consent away
    // again after calling this, so the order there matters.
    void build(AppStateDependencies dependencies)
    {
        rebuildStore(std::move(dependencies));
        // Every start builds its transcriber from the counting factory, not the one the store
        // made at construction.
        built.clear();
        test::seam::dropTranscriber(*state);
        UserDefaults::standard().setBool(u"consent.recording"_s, true);
    }

    // Schedules a start and waits for its task to end.
    void start()
    {
        // A start refused at the barrier makes no task and would fail the assertion below, so
        // tests of such refusals call scheduleRecordingStart() themselves. That assertion leaves
        // only this helper, and the calling test goes on.
        const auto task = state->recordingStart().scheduleRecordingStart();
        ASSERT_TRUE(task);
        runAsync(task->wait());
    }

    // The newest transcriber built since build(), or null when there is none.
    CountingService *service() const { return built.empty() ? nullptr : built.back().get(); }

    ManualClock clock;
    std::vector<std::shared_ptr<CountingService>> built;
    Permission microphone = Permission::granted;
    bool screenRecording = true;
    int screenChecks = 0;
    std::function<void(TaskContext)> duringMicrophoneCheck;
    std::function<void(TaskContext)> duringSystemStart;
    // While this and the failures below are empty, the matching step succeeds.
    std::optional<QString> systemFailure;
    std::optional<QString> micFailure;
    std::optional<QString> prewarmFailure;
    std::optional<QString> buildFailure;
    QStringList order;
    std::function<void(const AudioBuffer &)> systemBuffer;
    std::function<void(const AudioBuffer &)> micBuffer;
    // Holds the token of the last start beyond the point where the store lets go of it.
    std::shared_ptr<RecordingGenerationToken> tokenSeen;
    std::vector<AnalyticsEvent> events;
    QList<QPair<QString, QVariantMap>> diagnostics;
};

} // namespace

TEST_F(RecordingStartTest, AStartBringsUpTheRouteAndBothCapturesInOrderAndPublishesRecording)
{
    // Leftovers of an earlier call: its stop time and its idle notice. The start must clear both,
    // or the new call would begin with an end already set.
    test::seam::setRecordingStoppedAt(*state, clock.now().addSecs(-600)); // the previous call's stop
    test::seam::setIdleRecordingNotice(*state, u"Still recording — 12 min of silence"_s);
    start();

    EXPECT_EQ(state->recording().status().value(), S(S::recording));
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
    EXPECT_EQ(order, (QStringList { u"system"_s, u"mic"_s }));
    EXPECT_EQ(state->recording().startedAt(), clock.now());
    // The elapsed time is described by the start, no end and zero seconds, all set in the same
    // step that publishes the start time.
    EXPECT_EQ(state->recording().elapsed(), (RecordingElapsed { clock.now(), std::nullopt, 0 }));
    EXPECT_EQ(state->recording().stoppedAt(), std::nullopt);
    EXPECT_EQ(state->recording().idleRecordingNotice().value(), std::nullopt);
    ASSERT_TRUE(state->recording().generationToken());
    // The token carries the generation of this start. It counts as current while it agrees with
    // the store's number, which is how later work is matched to its call.
    EXPECT_EQ(state->recording().generationToken()->generation(), state->recording().chunkGeneration());
    ASSERT_TRUE(state->transcriptionRoute().activeChunkRouteLease());
    EXPECT_TRUE(state->transcriptionRoute().activeChunkRouteLease()->isAccepting());
    ASSERT_TRUE(state->transcriptionRoute().systemChunker() && state->transcriptionRoute().micChunker());
    EXPECT_EQ(state->transcriptionRoute().systemChunker()->label(), u"system"_s);
    EXPECT_EQ(state->transcriptionRoute().micChunker()->label(), u"mic"_s);
    EXPECT_EQ(state->transcriptionRoute().systemChunker()->overlapSeconds(), 1.5);
    EXPECT_EQ(state->transcriptionRoute().systemChunker()->boundarySlackSeconds(), 1);
    // The far side has a lower voice threshold than the microphone, 0.0025 against 0.015, so
    // quieter sound counts as speech there.
    EXPECT_FLOAT_EQ(state->transcriptionRoute().systemChunker()->vadThreshold(), 0.0025f);
    EXPECT_FLOAT_EQ(state->transcriptionRoute().micChunker()->vadThreshold(), 0.015f);
    EXPECT_TRUE(state->recordingState().liveAudioCaptureGate->accepting());
    ASSERT_TRUE(service());
    // One preparation for one start; a second would mean that the route had been set up twice.
    EXPECT_EQ(service()->prewarms, 1);
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(),
        state->transcriptionRoute().activeRecordingSettings()->engine);
    EXPECT_TRUE(state->transcriptionRoute().recordingAccountContext());
    EXPECT_FALSE(state->recording().startTask()); // the task clears itself
    EXPECT_TRUE(state->recording().funnelRecordedSessionIDs().contains(state->contextState().currentSessionID));
    std::erase_if(events, [](const AnalyticsEvent &event) {
        return event.kind == AnalyticsEvent::Kind::transcriptionReadiness; // the model preparation's own
    });
    EXPECT_EQ(events,
        (std::vector<AnalyticsEvent> { AnalyticsEvent::recordingIntent(RecordingOrigin::ordinary),
            AnalyticsEvent::recordingStartedSuccessfully(RecordingOrigin::ordinary) }));
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_EQ(diagnostics[0].first, u"call_started"_s);
    const QVariantMap fields = diagnostics[0].second;
    // QUuid writes its digits in lower case, so they are raised here to match the form used in the
    // diagnostics.
    EXPECT_EQ(fields.value(u"sessionID"_s).toString(),
        state->contextState().currentSessionID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(fields.value(u"recordingStartedAt"_s).toDouble(), double(clock.now().toSecsSinceEpoch()));
    EXPECT_EQ(fields.value(u"activeTranscriptionEngine"_s).toString(),
        state->transcriptionRoute().activeSessionEngine()->rawValue());
    // The keys of a QVariantMap come out sorted, so this list is in alphabetical order and not in
    // the order of the settings.
    EXPECT_EQ(fields.value(u"watchSettings"_s).toMap().keys(),
        (QStringList { u"agenda"_s, u"blindSpot"_s, u"facilitation"_s, u"factCheck"_s, u"rhetoric"_s }));
}

// The header's date is the call's start: a call started long after the launch is not dated by it.
TEST_F(RecordingStartTest, ACallStartedLaterIsDatedByItsStart)
{
    const QDateTime launched = state->recording().sessionDate().value();
    clock.advance(std::chrono::minutes(90));
    start();
    EXPECT_EQ(state->recording().status().value(), S(S::recording));
    // Shows that the two dates really differ; otherwise the next check would also pass for a call
    // dated by the launch.
    EXPECT_NE(launched, clock.now());
    EXPECT_EQ(state->recording().sessionDate().value(), clock.now());
}

TEST_F(RecordingStartTest, TheCallsChunkersCutRealSpeechInItsPausesAndLoseNoSample)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    const auto talk = spokenTalk(&error);
    ASSERT_TRUE(talk) << qPrintable(error);
    start();
    // Buffers of the settings this call's chunkers were made with, fed the talk.
    for (const auto &chunker :
        { state->transcriptionRoute().systemChunker(), state->transcriptionRoute().micChunker() }) {
        ASSERT_TRUE(chunker);
        SCOPED_TRACE(chunker->label().toStdString());
        const auto chunks = cutThrough(talk->samples, chunker->chunkSeconds(), chunker->overlapSeconds(),
            chunker->boundarySlackSeconds(), chunker->vadThreshold());
        // Where a pause lies within the last second before a full chunk, the cut is in it.
        const QStringList faults = seamFaults(*talk, talk->samples, chunks, qsizetype(chunker->chunkSeconds() * 16000),
            qsizetype(chunker->overlapSeconds() * 16000), 16000);
        EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(u'\n'));
    }
}

TEST_F(RecordingStartTest, AStartAppliesTheContextPreparedToApplyByItselfForTheMeetingAboutToBegin)
{
    // The meeting begins ten minutes after the clock's present time and lasts half an hour.
    const QDateTime begins = clock.now().addSecs(600);
    const UpcomingMeeting soon { u"evt-1"_s, u"Acme review"_s, begins, begins.addSecs(1800), {} };
    // The notes are set just to be saved with the meeting and are emptied again below. Any notes
    // found after the start must then have come from the saved context.
    test::seam::setContextNotes(*state, u"prepared notes"_s);
    ASSERT_TRUE(state->eventPrep().savePreparedContext(soon, true));
    test::seam::setContextNotes(*state, QString());
    test::seam::setUpcomingMeetings(*state, { soon });
    start();
    EXPECT_EQ(state->recording().status().value(), S(S::recording));
    EXPECT_EQ(state->contextState().contextNotes.value(), u"prepared notes"_s);
}

TEST_F(RecordingStartTest, StartsThatMayNotRunLeaveTheStoreAsItWas)
{
    // The four states in which a call is already under way. A task is still made for each of them,
    // as start() requires, but its body must end without touching anything.
    for (const S &before : { S(S::starting), S(S::recording), S(S::paused), S(S::stopping) }) {
        test::seam::setStatus(*state, before);
        // A number set by hand, so that even a single step of the generation would show.
        test::seam::setChunkGeneration(*state, 7);
        start();
        EXPECT_EQ(state->recording().status().value(), before) << int(before.kind);
        EXPECT_EQ(state->recording().chunkGeneration(), 7);
        EXPECT_TRUE(order.isEmpty());
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(RecordingStartTest, RefusedCaptureChecksEndInTheirErrorWithNothingStarted)
{
    struct Case
    {
        Permission microphone;
        bool screen;
        QString error;
        int screenChecks;
    };
    // A denied microphone ends the checks before the system audio is asked about, hence 0. When
    // system audio is refused it is asked about twice before the start gives up, hence 2.
    const Case cases[] = {
        { Permission::denied, true,
            u"Microphone access denied. Open your system's sound settings → Input, choose a microphone Brindove can "
            u"open, then quit and reopen the app."_s,
            0 },
        { Permission::granted, false,
            u"System audio can't be captured: the sound server (PipeWire or PulseAudio) offers no output to record. "
            u"Check that it runs with an output device, then quit and reopen the app."_s,
            2 },
    };
    for (const Case &c : cases) {
        microphone = c.microphone;
        screenRecording = c.screen;
        screenChecks = 0;
        events.clear();
        // The previous case left an error status behind; each case begins from idle.
        test::seam::setStatus(*state, S::idle);
        start();
        EXPECT_EQ(state->recording().status().value(), S::makeError(c.error));
        EXPECT_EQ(state->contextState().lastError.value(), c.error);
        EXPECT_EQ(screenChecks, c.screenChecks);
        // The account noted for the recording and its authorization are let go again, so a refused
        // start holds neither.
        EXPECT_FALSE(state->transcriptionRoute().recordingAccountContext());
        EXPECT_FALSE(state->transcriptionRoute().recordingManagedAudioAuthorization());
        EXPECT_TRUE(order.isEmpty());
        EXPECT_FALSE(state->recording().startTask());
    }
    // The second check's answer is what analytics hears.
    EXPECT_EQ(events.back(),
        AnalyticsEvent::permissionResult(
            AnalyticsEvent::PermissionKind::systemAudio, AnalyticsEvent::PermissionOutcome::denied));
}

TEST_F(RecordingStartTest, ACaptureThatFailsAfterTheRouteIsPreparedUndoesEverythingTheStartSetUp)
{
    struct Case
    {
        bool systemFails;
        QStringList order;
    };
    // The undoing runs in a fixed order, microphone first and system second. It covers both tracks
    // even when the microphone was never started, as in the first row.
    const Case cases[] = {
        { true, { u"system"_s, u"stop mic"_s, u"stop system"_s } },
        { false, { u"system"_s, u"mic"_s, u"stop mic"_s, u"stop system"_s } },
    };
    for (const Case &c : cases) {
        order.clear();
        // Puts the status back to idle after the previous case, then makes one of the two captures
        // fail and clears the failure of the other.
        test::seam::setStatus(*state, S::idle);
        (c.systemFails ? systemFailure : micFailure) = u"No default source to record from."_s;
        (c.systemFails ? micFailure : systemFailure) = std::nullopt;
        // Read afresh for each case, because every failed start moves the generation on by one and
        // does not take it back.
        const int generationBefore = state->recording().chunkGeneration();
        std::shared_ptr<TranscriptionRouteLease> lease;
        // Catches the lease while the start holds it. Afterwards the store has dropped it, and
        // this reference is what shows that it was also closed.
        duringSystemStart = [&](TaskContext) { lease = state->transcriptionRoute().activeChunkRouteLease(); };
        start();

        const QString error = u"Failed to start capture: No default source to record from."_s;
        EXPECT_EQ(state->recording().status().value(), S::makeError(error));
        EXPECT_EQ(state->contextState().lastError.value(), error);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(state->recording().chunkGeneration(), generationBefore + 1);
        ASSERT_TRUE(tokenSeen);
        EXPECT_EQ(tokenSeen->generation(), RecordingGenerationToken::abandonedGeneration); // never current again
        EXPECT_FALSE(state->recording().generationToken());
        EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
        ASSERT_TRUE(lease);
        // Closing the lease matters as well as dropping it: whoever still holds it must find that
        // it takes no more chunks.
        EXPECT_FALSE(lease->isAccepting());
        EXPECT_FALSE(state->transcriptionRoute().activeChunkRouteLease());
        EXPECT_FALSE(state->transcriptionRoute().systemChunker() || state->transcriptionRoute().micChunker());
        ASSERT_TRUE(service());
        EXPECT_EQ(service()->shutdowns, 1);
        // The bound lies one above the generation of the failed start. From 0 the start moves to 1
        // and the bound is 2, so chunks of the failed start itself are cancelled along with older
        // ones.
        EXPECT_EQ(service()->cancelledBefore, generationBefore + 2);
        EXPECT_FALSE(state->transcriptionRoute().transcriber()); // the next start builds a fresh one
        EXPECT_FALSE(state->transcriptionRoute().activeRecordingSettings()
            || state->transcriptionRoute().activeSessionEngine() || state->engineSelection().pinnedLanguageMonitor());
        EXPECT_FALSE(state->recording().startedAt());
        EXPECT_FALSE(state->transcriptionRoute().recordingAccountContext());
        // The meter is set back to zero, so no level from the failed start stays on screen.
        EXPECT_EQ(state->recordingState().audioMeter->level(), 0.0);
    }
    // And the next start works on a fresh transcriber.
    systemFailure = micFailure = std::nullopt;
    // The last lambda refers to a variable of the loop above that no longer exists, so it must be
    // gone before another start would call it.
    duringSystemStart = {};
    start();
    EXPECT_EQ(state->recording().status().value(), S(S::recording));
    // Two failed starts and this one built a transcriber each. Had a shut-down service been used
    // again, there would be fewer.
    EXPECT_EQ(built.size(), 3u);
}

TEST_F(RecordingStartTest, ATranscriberThatCannotBePreparedEndsTheStartAndKeepsThePreviousCallsAudio)
{
    // Three seconds of audio at 16000 samples a second, standing for what the previous call left
    // in the recorder.
    const std::vector<qint16> previous(48000, 1000);
    state->retainedAudio().recorder()->append(previous);
    buildFailure = u"The model file is damaged."_s;
    start();
    const QString error = u"Failed to start capture: The model file is damaged."_s;
    EXPECT_EQ(state->recording().status().value(), S::makeError(error));
    EXPECT_TRUE(order.isEmpty());
    // The build fails before the new call takes over the recorder, so not a sample of the earlier
    // audio is lost.
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 48000);
    // A later interval begins after the audio already held.
    state->finalPass().openInterval(clock.now());
    EXPECT_EQ(state->finalPass().intervalSampleOffset(), 48000);
    // The factory threw before it listed the service, so there is nothing to shut down here,
    // unlike after a failed capture.
    EXPECT_FALSE(service());
    EXPECT_FALSE(state->transcriptionRoute().transcriber());
    EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
    EXPECT_FALSE(
        state->transcriptionRoute().recordingAccountContext() || state->transcriptionRoute().activeRecordingSettings());
}

TEST_F(RecordingStartTest, CancellingOrChangingAccountMidStartReturnsQuietlyToIdle)
{
    // The three points of a start at which the test steps in, in the order in which the start
    // reaches them.
    enum class When { settle, microphoneCheck, systemStart };
    struct Case
    {
        const char *name;
        When when;
        bool cancel; // else the account changes
        bool gateClosed;
        // The generation moves once the start has got as far as the captures. Ending earlier
        // leaves the number alone, which is why the first two rows have 0 and the others 1.
        int generationStep;
    };
    const Case cases[] = {
        { "sign-in while the start settles", When::settle, false, true, 0 },
        { "sign-in while the microphone is checked", When::microphoneCheck, false, true, 0 },
        { "cancelled after system capture began", When::systemStart, true, true, 1 },
        { "sign-out after system capture began", When::systemStart, false, true, 1 },
    };
    for (const Case &c : cases) {
        // Declared ahead of act, which runs inside the start and needs the handle to cancel it. It
        // is filled when the start is scheduled.
        std::optional<TaskHandle<void>> task;
        // Without a cancel the account is flipped: signed in becomes signed out and the other way
        // round. The case names follow from who is signed in when the start begins.
        auto act = [&](TaskContext) {
            if (c.cancel)
                task->cancel();
            else if (Config::kestromSessionSnapshot().session)
                signOut();
            else
                signIn(account(u"someone-else"_s));
        };
        AppStateDependencies dependencies = startDependencies();
        // Only the first case steps in at the settling stage; the others leave that hook as it
        // was.
        if (c.when == When::settle)
            dependencies.hooks.startRecordingSettleOverride = [&](TaskContext context) -> QCoro::Task<void> {
                act(context);
                co_return;
            };
        build(std::move(dependencies));
        signOut();
        // An error left by an earlier attempt. A start that ends quietly must clear both the
        // status and the message, not put the old ones back.
        test::seam::setStatus(*state, S::makeError(u"an earlier error"_s));
        test::seam::setLastError(*state, u"an earlier error"_s);
        order.clear();
        const int generationBefore = state->recording().chunkGeneration();
        // The late cases start with an owner signed in, so that acting during the start is a
        // sign-out. The early ones start signed out, so that acting is a sign-in.
        if (c.when == When::systemStart)
            signIn(account(u"owner"_s));
        // A null function for the other cases removes what the previous case installed, whose
        // references are no longer valid.
        duringMicrophoneCheck = c.when == When::microphoneCheck ? std::function<void(TaskContext)>(act) : nullptr;
        duringSystemStart = c.when == When::systemStart ? std::function<void(TaskContext)>(act) : nullptr;
        task = state->recordingStart().scheduleRecordingStart();
        ASSERT_TRUE(task) << c.name;
        runAsync(task->wait());

        EXPECT_EQ(state->recording().status().value(), S(S::idle)) << c.name;
        EXPECT_EQ(state->contextState().lastError.value(), std::nullopt) << c.name;
        EXPECT_EQ(state->recordingState().liveAudioCaptureGate->accepting(), !c.gateClosed) << c.name;
        EXPECT_EQ(state->recording().chunkGeneration(), generationBefore + c.generationStep) << c.name;
        EXPECT_FALSE(state->transcriptionRoute().recordingAccountContext()) << c.name;
        EXPECT_FALSE(state->recording().startedAt()) << c.name;
        EXPECT_FALSE(state->recording().startTask()) << c.name;
        // Once the system capture has been started it has to be stopped again, even though the
        // start ends without an error.
        if (c.when == When::systemStart)
            EXPECT_TRUE(order.contains(u"stop system"_s)) << c.name;
    }
}

TEST_F(RecordingStartTest, ConsentAndBarriersDecideWhetherAStartTaskIsMade)
{
    // Counts how often the body of a start task runs, as opposed to how often a start is asked
    // for.
    int bodies = 0;
    // What the account subsystem answers about an unfinished deletion; nothing pending when empty.
    std::function<appstate::AccountDeletionAttempt(const QString &)> deletionAttempt;
    AppStateDependencies dependencies = startDependencies();
    dependencies.hooks.recordingStartBeforeTaskBody = [&](TaskContext) -> QCoro::Task<void> {
        ++bodies;
        co_return;
    };
    // Looks at the variable on each call, so the cases below can change the answer after the store
    // has been built.
    dependencies.accountDeletionAttemptCheck = [&](const QString &id) {
        return deletionAttempt ? deletionAttempt(id) : appstate::AccountDeletionAttempt::none;
    };
    build(std::move(dependencies));
    // Taken away after build(), which had just given it. Without consent the request opens the
    // question and makes no task.
    UserDefaults::standard().setBool(u"consent.recording"_s, false);
    state->recordingStart().beginRecordingIfConsented();
    EXPECT_TRUE(state->recording().showRecordingConsent().value());
    EXPECT_FALSE(state->recording().startTask());
    // A text that reads like yes was never the user's answer.
    UserDefaults::standard().setString(u"consent.recording"_s, u"yes"_s);
    state->recordingStart().beginRecordingIfConsented();
    EXPECT_FALSE(state->recording().startTask());

    // Two requests in quick succession share one task, and the start runs once.
    UserDefaults::standard().setBool(u"consent.recording"_s, true);
    state->recordingStart().beginRecordingIfConsented();
    const auto first = state->recording().startTask();
    // A request made while a task is pending gets that task back. Waiting for the second handle
    // therefore waits for the one start, and its body and both captures run once.
    const auto second = state->recordingStart().scheduleRecordingStart();
    ASSERT_TRUE(first && second);
    runAsync(second->wait());
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(order, (QStringList { u"system"_s, u"mic"_s }));
    EXPECT_FALSE(state->recording().startTask());
    // The start above left the store recording; from idle, a refusal below can only come from the
    // barrier under test.
    test::seam::setStatus(*state, S::idle);

    signIn(account(u"owner"_s));
    // The form in which deletion records name an account: a fixed prefix and the account's id, as
    // the last test of the file shows.
    const QString owner = u"account:owner"_s;
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QString error;
    };
    // Each row raises one barrier and gives the message that goes with it. The answers for
    // unreadable records and for an unfinished deletion differ, because the first depends on the
    // keyring and the second on the user finishing the deletion.
    const Case cases[] = {
        { "an account deletion runs", [&] { test::seam::setAccountDeletionInProgress(*state, true); },
            u"Wait for account deletion to finish before starting a call."_s },
        { "the deletion records cannot be read",
            [&] {
                deletionAttempt = [](const QString &) { return appstate::AccountDeletionAttempt::recordsUnavailable; };
            },
            u"Account deletion recovery is unavailable. Recording and sign-out are blocked for this account until "
            u"access to the keyring is restored."_s },
        { "a deletion is unfinished",
            [&] {
                deletionAttempt = [&](const QString &id) {
                    // Also checks that the account subsystem is asked about the owner's prefixed
                    // id and not the bare account id.
                    EXPECT_EQ(id, owner);
                    return appstate::AccountDeletionAttempt::pending;
                };
            },
            u"Account deletion is unfinished for this account. Reopen Settings and finish deletion before recording or "
            u"signing out."_s },
        { "a purge of synced copies is queued",
            [&] { ASSERT_TRUE(MeetingDeletionOutbox::enqueueAccountPurge({}, owner, UserDefaults::standard())); },
            u"Finish deleting synced meeting copies before starting a new call. Connect to the internet and try again."_s },
        { "a synced deletion runs", [&] { test::seam::setDeletingSyncedMeetings(*state, true); },
            u"Wait for synced meeting deletion to finish before starting a call."_s },
    };
    // Lowers every barrier that an earlier row may have raised, so that each row meets its own
    // alone. The queued purge is stored in the user defaults and has to be forgotten there.
    for (const Case &c : cases) {
        test::seam::setAccountDeletionInProgress(*state, false);
        deletionAttempt = {};
        test::seam::setDeletingSyncedMeetings(*state, false);
        MeetingDeletionOutbox::forgetState(owner, false, UserDefaults::standard());
        test::seam::setLastError(*state, std::nullopt);
        c.arrange();
        // No task at all is returned, so there is nothing to wait for and the body never runs.
        EXPECT_FALSE(state->recordingStart().scheduleRecordingStart()) << c.name;
        EXPECT_EQ(state->contextState().lastError.value(), c.error) << c.name;
        EXPECT_EQ(state->recording().status().value(), S(S::idle)) << c.name; // refusals leave the status
    }
    // The queued purge also marks the synced deletion as running.
    EXPECT_TRUE(state->meetingSync().deletingSyncedMeetings().value());
}

TEST_F(RecordingStartTest, AnUnreadableDeletionJournalPointsToItsResetNotToTheNetwork)
{
    signIn(account(u"owner"_s));
    // Queues a deletion for this owner first, so the journal matters for the account before its
    // content is replaced.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({}, u"account:owner"_s, false, UserDefaults::standard()));
    QFile ledger(MeetingDeletionOutbox::productionLedgerURL());
    // Opening for writing alone empties the file, so the text below becomes its whole content.
    ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
    ledger.write("not a journal");
    // Closing writes the text out, so the start below reads it from the disk and not an older
    // journal.
    ledger.close();
    EXPECT_FALSE(state->recordingStart().scheduleRecordingStart());
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Brindove can't read its saved-call deletion journal. Reset it in Settings → Account & Privacy, then start "
        u"the call again."_s);
    EXPECT_EQ(state->recording().status().value(), S(S::idle));
}

TEST_F(RecordingStartTest, ASyncedCopyPurgeQueuedAfterTheBarrierStillStopsTheStartOfThatAccount)
{
    signIn(account(u"owner"_s));
    AppStateDependencies dependencies = startDependencies();
    // This hook runs when the task exists but its body has not begun. The barrier has already let
    // the start through, so the purge can be noticed only by a second check inside the body.
    dependencies.hooks.recordingStartBeforeTaskBody = [&](TaskContext) -> QCoro::Task<void> {
        EXPECT_TRUE(MeetingDeletionOutbox::enqueueAccountPurge({}, u"account:owner"_s, UserDefaults::standard()));
        co_return;
    };
    build(std::move(dependencies));
    start();
    const QString error
        = u"Finish deleting synced meeting copies before starting a new call. Connect to the internet and try again."_s;
    // At the barrier a refusal leaves the status idle. Here the task was already running, so the
    // same message also becomes an error status.
    EXPECT_EQ(state->recording().status().value(), S::makeError(error));
    EXPECT_TRUE(state->meetingSync().deletingSyncedMeetings().value());
    EXPECT_TRUE(order.isEmpty());
    EXPECT_TRUE(events.empty()); // refused before the start began
}

TEST_F(RecordingStartTest, RetentionKeepsTheFarSidesConvertedAudioOnlyWhileTheGateIsOpen)
{
    UserDefaults::standard().setBool(u"transcription.postStopFinalPass"_s, true);
    // The on-device engine with the final pass switched on is one of the combinations that keep
    // the far side's audio.
    test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::local);
    start();
    ASSERT_EQ(state->recording().status().value(), S(S::recording));
    EXPECT_EQ(state->retainedAudio().start(), clock.now());
    EXPECT_EQ(state->finalPass().intervalStart(), clock.now());
    // The recorder is empty when the call begins, so the interval starts at its first sample.
    EXPECT_EQ(state->finalPass().intervalSampleOffset(), 0);
    EXPECT_EQ(state->retainedAudio().accountScopeID(), std::nullopt); // signed out

    const Tone tone;
    // Calls the handler that the store gave to the capture, so the audio takes the same path as in
    // a call: diagnostics, conversion and recorder.
    systemBuffer(tone.buffer());
    const qint64 kept = state->retainedAudio().recorder()->sampleCount();
    EXPECT_NEAR(double(kept), 16000, 500); // one second of the far side, converted (less the resampler's delay)
    micBuffer(tone.buffer());
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), kept); // the microphone is never retained
    EXPECT_GT(state->recordingState().systemCaptureDiagnostics->snapshot().bufferCount, 0);

    // Paused: nothing is kept, and a retention begun now does not reopen the gate.
    state->recordingState().liveAudioCaptureGate->setAccepting(false);
    test::seam::setStatus(*state, S::paused);
    systemBuffer(tone.buffer());
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), kept);
    // Beginning the retention again empties the recorder. It must leave the gate closed, or a
    // paused call would start keeping audio.
    state->recordingStart().beginSessionAudioRetention(state->transcriptionRoute().systemChunker(), clock.now());
    EXPECT_FALSE(state->recordingState().liveAudioCaptureGate->accepting());
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 0);

    // Resumed after a second retention on the same chunker: each block is kept once.
    state->recordingState().liveAudioCaptureGate->setAccepting(true);
    test::seam::setStatus(*state, S::recording);
    systemBuffer(tone.buffer());
    // Two retentions have now been begun on the same chunker. If both were still attached, the one
    // second would be stored twice and the count would be near 32000.
    EXPECT_NEAR(double(state->retainedAudio().recorder()->sampleCount()), 16000, 500);

    // The interval of a call begins once.
    const QDateTime first = *state->finalPass().intervalStart();
    // The second opening, 30 s later, is ignored, so the interval keeps the start of the call.
    state->finalPass().openInterval(first.addSecs(30));
    EXPECT_EQ(state->finalPass().intervalStart(), first);
}

TEST_F(RecordingStartTest, RetentionFollowsTheEngineAndItsPostCallPasses)
{
    struct Case
    {
        TranscriptionEngine engine;
        bool finalPass;
        std::optional<QString> assemblyKey;
        bool assemblyDiarization;
        bool retained;
        bool interval;
    };
    // The local engine keeps audio for the final pass or for diarization with a key; the server
    // engine keeps it for diarization alone. The interval belongs to the local final pass, so it
    // stays unset when the audio is kept just for diarization. The fourth row has a key but
    // diarization switched off, and nothing is kept.
    const Case cases[] = {
        { TranscriptionEngine::local, false, {}, false, false, false },
        { TranscriptionEngine::local, true, {}, false, true, true },
        { TranscriptionEngine::local, false, u"key"_s, true, true, false },
        { TranscriptionEngine::server, true, u"key"_s, false, false, false },
        { TranscriptionEngine::server, false, u"key"_s, true, true, false },
    };
    for (const Case &c : cases) {
        AppStateDependencies dependencies = startDependencies();
        // Reports both engines as available, so the rows with the server engine can be selected.
        dependencies.transcriptionEngineAvailability = [](TranscriptionEngine) { return true; };
        dependencies.assemblyDiarizationAPIKey = c.assemblyKey;
        build(std::move(dependencies));
        UserDefaults::standard().setBool(u"transcription.postStopFinalPass"_s, c.finalPass);
        UserDefaults::standard().setBool(u"transcription.assemblyDiarization"_s, c.assemblyDiarization);
        test::seam::setSelectedTranscriptionEngine(*state, c.engine);
        start();
        ASSERT_EQ(state->recording().status().value(), S(S::recording));
        EXPECT_EQ(state->retainedAudio().start().has_value(), c.retained) << qPrintable(c.engine.rawValue());
        EXPECT_EQ(state->finalPass().intervalStart().has_value(), c.interval) << qPrintable(c.engine.rawValue());
    }
}

TEST_F(RecordingStartTest, AnEngineChangeQueuedDuringTheStartIsAppliedOrReportedOnce)
{
    // The hook below reads this by reference, so a new value takes effect at the next start
    // without a rebuild.
    std::optional<TranscriptionEngine> queued; // the change queued while the start settles
    std::vector<TranscriptionEngine> asked;
    AppStateDependencies dependencies = startDependencies();
    dependencies.transcriptionEngineAvailability = [](TranscriptionEngine) { return true; };
    // Notes each engine asked for and refuses it, which leads the store down the path where a
    // switch fails.
    dependencies.transcriptionEngineSwitchOverride = [&](TranscriptionEngine engine) {
        asked.push_back(engine);
        return false;
    };
    // Puts the change in while the start is under way, after it was scheduled and before recording
    // is published.
    dependencies.hooks.startRecordingSettleOverride = [&](TaskContext) -> QCoro::Task<void> {
        test::seam::setPendingEngineChange(*state, queued);
        co_return;
    };
    build(std::move(dependencies));
    test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::local);
    // Queued while starting: the same engine is only cleared.
    queued = TranscriptionEngine::local;
    start();
    EXPECT_EQ(state->transcriptionRoute().pendingEngineChange().value(), std::nullopt);
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
    // The queued engine is the one already in use, so the switch must not even be tried.
    EXPECT_TRUE(asked.empty());

    // Another engine the switch refuses: the call keeps its engine and says so.
    test::seam::setStatus(*state, S::idle);
    queued = TranscriptionEngine::server;
    start();
    // Asked once and not again after the refusal. The queued change is cleared as well, so it
    // can't come back later in the call.
    EXPECT_EQ(asked, (std::vector<TranscriptionEngine> { TranscriptionEngine::server }));
    EXPECT_EQ(state->transcriptionRoute().pendingEngineChange().value(), std::nullopt);
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(),
        TranscriptionEngine(TranscriptionEngine::local));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Couldn't switch this call to Brindove cloud — large-v3. It is still using On "
        u"this computer — private."_s);
}

TEST_F(RecordingStartTest, ACaptureTrackThatStopsOnItsOwnIsNotedOnlyDuringALiveCall)
{
    struct Case
    {
        S status;
        bool noted;
    };
    // Paused counts as live, since the call can be resumed and would miss the track. While idle or
    // stopping, the end of a capture is expected and leaves no note.
    const Case cases[] = { { S::recording, true }, { S::paused, true }, { S::idle, false }, { S::stopping, false } };
    for (const Case &c : cases) {
        test::seam::setStatus(*state, c.status);
        // The notes and the notice stay in the store between cases, so both are emptied for the
        // counts to belong to this case.
        test::seam::setEngineTransitions(*state, QList<EngineTransitionRecord> {});
        test::seam::setTranscriptionPerformanceNotice(*state, std::nullopt);
        state->recordingStart().noteSystemCaptureStopped(Error(u"the sound server went away"_s));
        state->recordingStart().noteMicrophoneCaptureStopped(Error(u"no source"_s));
        const auto transitions = state->transcriptionRoute().engineTransitions().value();
        // One note for each track. An assertion is used because the checks below read the list by
        // index.
        ASSERT_EQ(transitions.size(), c.noted ? 2 : 0) << int(c.status.kind);
        // Losing a track must not end or pause the call; the other track may still be recording.
        EXPECT_EQ(state->recording().status().value(), c.status);
        if (!c.noted)
            continue;
        EXPECT_EQ(transitions[0].from, u"system-capture"_s);
        EXPECT_EQ(transitions[0].to, u"system-capture-stopped"_s);
        EXPECT_EQ(transitions[0].reason, u"the sound server went away"_s);
        EXPECT_EQ(transitions[1].to, u"microphone-stopped"_s);
        // Both stops have been reported by now, and the notice holds the one for the microphone,
        // which came last.
        EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message,
            u"Your microphone stopped after an audio-device change and could not be restarted — everyone else "
            u"is still being recorded. Stop and start the call to bring your own voice back."_s);
    }
}

TEST_F(RecordingStartTest, TheMicrophoneFeedsTheLevelMeterAtMostTwentyTimesASecond)
{
    auto diagnostics = std::make_shared<AudioTrackDiagnostics>(0.015f);
    // The second argument is null here, so the callback has to do its metering and counting
    // without it.
    const auto callback = state->recordingStart().microphoneBufferCallback(diagnostics, nullptr);
    const Tone tone;
    int updates = 0;
    QObject::connect(state->recordingState().audioMeter.get(), &AudioMeterState::levelChanged,
        state->recordingState().audioMeter.get(), [&] { ++updates; });
    callback(tone.buffer());
    callback(tone.buffer()); // well within 0.05 s of the first
    // The level doesn't arrive during the callback itself but through the event loop, so the first
    // update has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return updates >= 1; }));
    // Delivers whatever else was posted, so a second update would be counted before the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 1);
    EXPECT_GT(state->recordingState().audioMeter->level(), 0.0);
    // The limit applies to the meter alone; the diagnostics count both buffers.
    EXPECT_EQ(diagnostics->snapshot().bufferCount, 2);
}

TEST_F(RecordingStartTest, ALevelPostedByACaptureThreadAfterTheStoreWentIsDropped)
{
    // The capture thread holds its handler past the store; what it posts then must reach nothing.
    auto diagnostics = std::make_shared<AudioTrackDiagnostics>(0.015f);
    const auto callback = state->recordingStart().microphoneBufferCallback(diagnostics, nullptr);
    // The store goes first and the callback is still held, which is the order met when a capture
    // thread ends late.
    state.reset();
    const Tone tone;
    // The callback runs on a real second thread, as in a capture, and is joined before anything is
    // checked.
    std::thread capture([&] { callback(tone.buffer()); });
    capture.join();
    // Delivers anything the callback may have posted. A level sent to the released meter would
    // show up here.
    QCoreApplication::processEvents();
    // The diagnostics are shared with the callback and outlive the store, so the buffer is still
    // counted.
    EXPECT_EQ(diagnostics->snapshot().bufferCount, 1);
}

TEST_F(RecordingStartTest, PracticeCallsAndAppearance)
{
    std::vector<AppAppearance> applied;
    AppStateDependencies dependencies = startDependencies();
    dependencies.appearanceApplier = [&](AppAppearance appearance) { applied.push_back(appearance); };
    build(std::move(dependencies));
    // An empty title and one made of white space both count as missing and get the practice title.
    for (const QString &title : { QString(), u"  \n "_s }) {
        test::seam::setMeetingTitle(*state, title);
        test::seam::setAppScreen(*state, AppScreen::context);
        state->recordingStart().beginPracticeRecording();
        // A second request before the start must change nothing: the pending flag, the title and
        // the screen stay as the first one left them.
        state->recordingStart().beginPracticeRecording();
        EXPECT_TRUE(state->recording().pendingPracticeRecording().value());
        EXPECT_EQ(state->assistant().meetingTitle.value(), u"Practice recording"_s);
        EXPECT_EQ(state->navigation().appScreen().value(), AppScreen::live);
    }
    test::seam::setMeetingTitle(*state, u" Weekly sync"_s);
    state->recordingStart().beginPracticeRecording();
    // A title with any text in it is kept exactly, leading space included, so the trimming serves
    // the check and not the stored value.
    EXPECT_EQ(state->assistant().meetingTitle.value(), u" Weekly sync"_s);
    start();
    // The pending practice request decides the origin of the next start, and the first analytics
    // event already carries it.
    EXPECT_EQ(state->recording().origin(), RecordingOrigin::practice);
    EXPECT_EQ(events.front(), AnalyticsEvent::recordingIntent(RecordingOrigin::practice));

    // Neither building the store nor starting a call applies an appearance; that happens when one
    // is set.
    EXPECT_TRUE(applied.empty());
    state->callContext().setAppearance(AppAppearance::dark);
    state->callContext().setAppearance(AppAppearance::automatic);
    EXPECT_EQ(state->callContext().appAppearance().value(), AppAppearance::automatic);
    // The choice is also saved, so it can be read back from the user defaults and not just from
    // the store.
    EXPECT_EQ(Config::appAppearance(state->userDefaults()), AppAppearance::automatic);
    EXPECT_EQ(applied, (std::vector<AppAppearance> { AppAppearance::dark, AppAppearance::automatic }));
}

TEST_F(RecordingStartTest, PermissionFlagsFollowTheChecksAndAProvenTap)
{
    struct Case
    {
        Permission microphone;
        bool screen;
        bool tapProven;
        bool micGranted, screenGranted, systemGranted;
    };
    // System capture counts as granted when either the screen check passes or a tap has been
    // proven to work: the second row has just the tap and still gets true. An undetermined
    // microphone counts as not granted.
    const Case cases[] = {
        { Permission::granted, true, false, true, true, true },
        { Permission::undetermined, false, true, false, false, true },
        { Permission::denied, false, false, false, false, false },
    };
    for (const Case &c : cases) {
        microphone = c.microphone;
        screenRecording = c.screen;
        UserDefaults::standard().setBool(u"audio.tapCaptureProven"_s, c.tapProven);
        runAsync(state->recordingStart().refreshPermissionStatus(TaskContext()));
        EXPECT_EQ(state->recording().micGranted().value(), c.micGranted);
        EXPECT_EQ(state->recording().screenRecordingGranted().value(), c.screenGranted);
        EXPECT_EQ(state->recording().systemCaptureGranted().value(), c.systemGranted);
    }
}

// White space around the scope is removed before the prefix is added, so " \tabc\n" becomes
// "account:abc". A scope that is blank after trimming is treated like a missing one, and the
// recording then belongs to the device.
TEST(RecordingOwner, IsTheTrimmedAccountScopeOrTheDevice)
{
    EXPECT_EQ(appstate::recordingOwnerID(u" \tabc\n"_s), u"account:abc"_s);
    EXPECT_EQ(appstate::recordingOwnerID(u"  "_s), u"local-device"_s);
    EXPECT_EQ(appstate::recordingOwnerID(std::nullopt), u"local-device"_s);
}

} // namespace VELMORA_UNITY_ID

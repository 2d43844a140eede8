// A call recorded while no engine can decode it: the store's real recording start and stop keep
// both tracks beside the saved call with the reason it has no words, and once the on-device model
// is in (now, after a relaunch, or on request) the words are made from that audio.
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/Permissions.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Persistence/KeptCallAudio.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/TranscriptionService.h"
#include "support/CapturedLog.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using S = appstate::RecordingStatus;
using Reason = PendingTranscript::Reason;

namespace {

// The live engine of a computer without its speech model: every chunk fails, and so does the
// model's preparation until the model is there.
class ModellessEngine final : public TranscriptionService
{
public:
    explicit ModellessEngine(const bool &modelIn)
        : m_modelIn(modelIn)
    { }
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override
    {
        ++chunks;
        throw Error(u"The speech model isn't on this computer yet."_s);
        co_return QString();
    }
    QCoro::Task<void> prewarm(TaskContext) override
    {
        if (!m_modelIn)
            throw Error(u"The speech model isn't on this computer yet."_s);
        co_return;
    }
    int chunks = 0;

private:
    const bool &m_modelIn;
};

// A live engine slower than the call: each chunk waits for a model still being prepared, longer
// than the stop waits for it.
class StalledEngine final : public TranscriptionService
{
public:
    StalledEngine(Sleeper &sleeper, const bool &modelIn)
        : m_sleeper(sleeper)
        , m_modelIn(modelIn)
    { }
    QCoro::Task<void> prewarm(TaskContext) override
    {
        if (!m_modelIn)
            throw Error(u"The speech model is still downloading."_s);
        co_return;
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray) override
    {
        ++chunks;
        co_await m_sleeper.sleep(context, std::chrono::hours(1));
        throw Error(u"The speech model is still being prepared."_s);
    }
    int chunks = 0;

private:
    Sleeper &m_sleeper;
    const bool &m_modelIn;
};

// The pitch of a chunk's tone, from the sign changes of its loud samples over the stretch they
// span (a quiet stretch's dither crosses zero too): what the decoding engine "hears".
double pitchOf(const QByteArray &wav)
{
    const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + 44);
    const qsizetype count = (wav.size() - 44) / 2;
    qsizetype crossings = 0;
    qsizetype first = -1;
    qsizetype last = -1;
    std::optional<bool> positive;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) < 1000)
            continue;
        if (first < 0)
            first = i;
        last = i;
        const bool above = samples[i] > 0;
        if (positive && *positive != above)
            ++crossings;
        positive = above;
    }
    return last > first ? double(crossings) / 2.0 / (double(last - first) / 16000.0) : 0;
}

constexpr double farSidePitch = 300;
constexpr double myPitch = 700;
const QString farSideWords = u"We ship on Friday."_s;
const QString myWords = u"I will write the notes."_s;

class PendingTranscriptsTest : public StoreFixture
{
protected:
    PendingTranscriptsTest() { build(); }
    ~PendingTranscriptsTest() override
    {
        state.reset();
        // The decodes' executors end with the store; nothing of this test runs on.
        QCoreApplication::processEvents();
    }

    AppStateDependencies dependencies()
    {
        AppStateDependencies given;
        given.storeClock = &clock;
        given.sessionStore
            = std::make_shared<SessionStore>(callsFolder.isEmpty() ? home.path() + u"/calls"_s : callsFolder);
        if (sleepOnTheClock)
            given.storeSleeper = &clock;
        given.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/recovery"_s);
        given.transcriptionServiceFactory = [this](TranscriptionEngine, QString, QString, QString,
                                                std::optional<QString>) -> std::shared_ptr<TranscriptionService> {
            if (noLiveEngine)
                return nullptr;
            if (liveEngineStalls) {
                auto engine = std::make_shared<StalledEngine>(clock, modelIn);
                stalled.push_back(engine);
                return engine;
            }
            if (liveEngineWorks) {
                auto engine = std::make_shared<ScriptedTranscriptionService>();
                engine->reply = [](int, const ScriptedTranscriptionService::Call &) { return u"Live words."_s; };
                return engine;
            }
            auto engine = std::make_shared<ModellessEngine>(modelIn);
            live.push_back(engine);
            return engine;
        };
        // The post-call passes' engine: it knows the two voices by their pitch.
        given.localFinalPassServiceFactory = [this](QString model, QString language, QString) {
            built.append(model + u'|' + language);
            auto engine = std::make_shared<ScriptedTranscriptionService>();
            engine->reply = [this](int, const ScriptedTranscriptionService::Call &call) -> QString {
                if (decodeFails)
                    throw Error(u"The decoder ran out of memory."_s);
                const double pitch = pitchOf(call.wav);
                if (std::abs(pitch - farSidePitch) < 50)
                    return farText;
                if (std::abs(pitch - myPitch) < 50)
                    return myText;
                return QString();
            };
            decoders.append(engine);
            return engine;
        };
        given.localModelDownloadedProvider = [this](const QString &) { return modelIn; };
        given.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::granted; };
        given.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        AppStateDependencies::CaptureStandIns captures;
        captures.startSystem
            = [this](TaskContext, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            systemBuffer = std::move(onBuffer);
            co_return;
        };
        captures.stopSystem = [](TaskContext) -> QCoro::Task<void> { co_return; };
        captures.startMicrophone
            = [this](TaskContext, bool, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
            micBuffer = std::move(onBuffer);
            co_return;
        };
        captures.stopMicrophone = [] {};
        given.hooks.captureStandIns = captures;
        return given;
    }
    void build()
    {
        rebuildStore(dependencies());
        UserDefaults defaults = UserDefaults::standard();
        defaults.setBool(u"consent.recording"_s, true);
        Config::setTranscriptionEngineValue(TranscriptionEngine::local, defaults);
        // Every start builds its transcriber from the factory above.
        test::seam::dropTranscriber(*state);
    }

    void startCall()
    {
        const auto task = state->recordingStart().scheduleRecordingStart();
        ASSERT_TRUE(task);
        runAsync(task->wait());
        ASSERT_EQ(state->recording().status().value(), S(S::recording));
        callID = state->contextState().currentSessionID;
    }
    // Starts a call, plays the far side's voice, lets 20 seconds pass, plays mine, and stops.
    void recordCall(double farPitch = farSidePitch, double minePitch = myPitch)
    {
        ASSERT_NO_FATAL_FAILURE(startCall());
        ASSERT_NO_FATAL_FAILURE(takeChunkers());
        speak(systemBuffer, farPitch, 8);
        clock.advance(20s);
        speak(micBuffer, minePitch, 8);
        ASSERT_NO_FATAL_FAILURE(stopCall());
    }
    void takeChunkers()
    {
        system = state->transcriptionRoute().systemChunker();
        microphone = state->transcriptionRoute().micChunker();
        ASSERT_TRUE(system && microphone && systemBuffer && micBuffer);
    }
    // Stops the call; where the store sleeps on the test's clock, its time runs on while the stop
    // waits.
    void stopCall()
    {
        state->recording().toggleRecording();
        ASSERT_TRUE(waitUntil([&] {
            if (sleepOnTheClock)
                clock.advance(1s);
            return state->recording().status().value() == S(S::idle);
        }));
    }

    // Seconds of a tone at `pitch` (silence at 0) in 100 ms buffers of 48 kHz stereo, as a
    // capture delivers them.
    void speak(const std::function<void(const AudioBuffer &)> &deliver, double pitch, int seconds)
    {
        std::vector<float> block(4800 * 2);
        for (int buffer = 0; buffer < seconds * 10; ++buffer) {
            for (size_t frame = 0; frame < 4800; ++frame) {
                const double t = double(buffer * 4800 + qint64(frame)) / 48000.0;
                block[frame * 2] = block[frame * 2 + 1] = float(0.3 * std::sin(2 * M_PI * pitch * t));
            }
            deliver(AudioBuffer::interleaved({ 48000, 2, AudioFormat::SampleType::float32, true }, block.data(), 4800));
            QCoreApplication::processEvents();
        }
    }

    // Both sides at once, as a call with the loudspeakers on hears them: the microphone takes in
    // what the far side says.
    void speakTogether(int seconds)
    {
        std::vector<float> far(4800 * 2);
        std::vector<float> near(4800 * 2);
        const AudioFormat format { 48000, 2, AudioFormat::SampleType::float32, true };
        for (int buffer = 0; buffer < seconds * 10; ++buffer) {
            for (size_t frame = 0; frame < 4800; ++frame) {
                const double t = double(buffer * 4800 + qint64(frame)) / 48000.0;
                far[frame * 2] = far[frame * 2 + 1] = float(0.3 * std::sin(2 * M_PI * farSidePitch * t));
                near[frame * 2] = near[frame * 2 + 1] = float(0.3 * std::sin(2 * M_PI * myPitch * t));
            }
            systemBuffer(AudioBuffer::interleaved(format, far.data(), 4800));
            micBuffer(AudioBuffer::interleaved(format, near.data(), 4800));
            QCoreApplication::processEvents();
        }
    }

    // The app is opened again over the same folders, now with the model: the saved call's lines
    // once its words were made, by track.
    QStringList relaunchedWithTheModel()
    {
        system.reset();
        microphone.reset();
        state.reset();
        modelIn = true;
        build();
        if (!waitUntil([&] { return saved() && !saved()->pendingTranscript; }))
            return {};
        return savedLines();
    }
    // The saved call's lines, by track.
    QStringList savedLines() const
    {
        QStringList lines;
        if (const std::optional<SavedSession> call = saved())
            for (const TranscriptEntry &line : call->entries)
                lines.append(trackName(line.source()) + u": "_s + line.text());
        return lines;
    }
    static QString trackName(TranscriptSource source)
    {
        return source == TranscriptSource::mic ? u"mic"_s : u"system"_s;
    }

    std::optional<SavedSession> saved() const
    {
        const std::optional<QByteArray> bytes
            = PrivateFiles::readWhole(state->savedCalls().sessionStore()->fileOf(callID));
        if (!bytes)
            return std::nullopt;
        return SavedSession::decoded(*bytes);
    }
    QString folder() const { return state->pendingTranscripts().folderOf(callID); }
    bool kept() const { return QFileInfo(folder()).isDir(); }

    bool undecodedOnBothTracks() const
    {
        const std::optional<KeptAudioTiming> timing = KeptCallAudio::readTiming(folder());
        return timing && !timing->farSide.undecoded.isEmpty() && !timing->microphone.undecoded.isEmpty();
    }

    // The whole call's audio is on disk, what both buffers converted sample for sample, and the
    // timing written after it counts all of it.
    bool audioWritten() const
    {
        const qint64 far = system->statistics().totalSamplesReceived;
        const qint64 near = microphone->statistics().totalSamplesReceived;
        const std::optional<KeptAudioTiming> timing = KeptCallAudio::readTiming(folder());
        return KeptCallAudio::trackSamples(folder(), KeptTrack::farSide) == far
            && KeptCallAudio::trackSamples(folder(), KeptTrack::microphone) == near && timing
            && timing->farSide.samples == far && timing->microphone.samples == near;
    }

    ManualClock clock;
    QString callsFolder;
    bool sleepOnTheClock = false;
    bool liveEngineStalls = false;
    bool noLiveEngine = false;
    QString farText = farSideWords;
    QString myText = myWords;
    std::vector<std::shared_ptr<StalledEngine>> stalled;
    bool modelIn = false;
    bool decodeFails = false;
    bool liveEngineWorks = false;
    std::vector<std::shared_ptr<ModellessEngine>> live;
    QList<std::shared_ptr<ScriptedTranscriptionService>> decoders;
    QStringList built;
    std::function<void(const AudioBuffer &)> systemBuffer;
    std::function<void(const AudioBuffer &)> micBuffer;
    std::shared_ptr<AudioChunkBuffer> system;
    std::shared_ptr<AudioChunkBuffer> microphone;
    QUuid callID;
};

} // namespace

TEST_F(PendingTranscriptsTest, ACallNoEngineCouldDecodeIsSavedWithBothTracksAndGetsTheirWordsOnceTheModelIsIn)
{
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_FALSE(live.empty());
    EXPECT_GE(live.back()->chunks, 2); // both tracks reached the engine, which decoded nothing
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());

    // Saved, with its reason and both tracks beside it.
    const std::optional<SavedSession> call = saved();
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->entries.isEmpty());
    ASSERT_TRUE(call->pendingTranscript);
    EXPECT_EQ(call->pendingTranscript->reason, Reason::modelNotReady);
    EXPECT_EQ(state->pendingTranscripts().shown().value(), call->pendingTranscript);
    EXPECT_EQ(state->pendingTranscripts().waiting(), QList<QUuid> { callID });
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    EXPECT_GT(system->statistics().totalSamplesReceived, 7 * 16000);
    EXPECT_GT(microphone->statistics().totalSamplesReceived, 7 * 16000);
    // Every sample is kept before the stop, and the chunks' answers come after it: a timing
    // written in between counts all the audio and not yet what no engine decoded.
    std::optional<KeptAudioTiming> timing;
    EXPECT_TRUE(waitUntil([&] {
        timing = KeptCallAudio::readTiming(folder());
        return timing && !timing->farSide.undecoded.isEmpty() && !timing->microphone.undecoded.isEmpty();
    })) << "a track's audio no engine decoded is not in the kept timing";
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->callID, callID);
    EXPECT_FALSE(timing->farSide.undecoded.isEmpty());
    EXPECT_FALSE(timing->microphone.undecoded.isEmpty());
    EXPECT_EQ(QFileInfo(folder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The history row says so.
    const QList<SavedSessionSummary> listed = state->savedCalls().listNow();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed.first().rowMetaLine().contains(u"no transcript yet"_s))
        << listed.first().rowMetaLine().toStdString();
    // Nothing is decoded while the model is missing.
    EXPECT_TRUE(built.isEmpty());

    // The model arrives: the route gets ready, and the words are made from the kept audio.
    modelIn = true;
    state->engineSelection().retryLocalModel();
    ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().waiting().isEmpty(); }));
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built.first(), Config::localWhisperModel(state->userDefaults()) + u'|' + timing->language);
    EXPECT_EQ(decoders.first()->shutdowns, 1);
    const QList<TranscriptEntry> lines = state->recordingState().transcript.value();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].source(), TranscriptSource::system);
    EXPECT_EQ(lines[0].speaker(), u"Them"_s);
    EXPECT_EQ(lines[0].text(), farSideWords);
    EXPECT_EQ(lines[1].source(), TranscriptSource::mic);
    EXPECT_EQ(lines[1].speaker(), u"You"_s);
    EXPECT_EQ(lines[1].text(), myWords);
    // Each at the time its track heard it: mine came twenty seconds after the far side's, counted
    // in whole seconds of the call.
    EXPECT_LT(lines[0].timestamp(), lines[1].timestamp());
    EXPECT_EQ(std::lround(double(lines[0].timestamp().msecsTo(lines[1].timestamp())) / 1000.0), 20);
    EXPECT_FALSE(state->pendingTranscripts().shown().value());
    // Saved again with them, and only then the audio went.
    const std::optional<SavedSession> again = saved();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->entries.size(), 2);
    EXPECT_EQ(again->entries[0].id(), lines[0].id());
    EXPECT_EQ(again->entries[1].id(), lines[1].id());
    EXPECT_FALSE(again->pendingTranscript);
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
}

TEST_F(PendingTranscriptsTest, ADecodeThatFailsKeepsTheAudioAndSaysWhyUntilTheUserAsksAgain)
{
    ASSERT_NO_FATAL_FAILURE(recordCall());
    decodeFails = true;
    modelIn = true;
    state->engineSelection().retryLocalModel();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<PendingTranscript> shown = state->pendingTranscripts().shown().value();
        return shown && shown->reason == Reason::decodeFailed && !state->pendingTranscripts().transcribing().value();
    }));
    EXPECT_EQ(built.size(), 1);
    EXPECT_EQ(decoders.first()->shutdowns, 1);
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
    EXPECT_TRUE(state->pendingTranscripts().shown().value()->explanation().contains(u"ran out of memory"_s));
    // Its save says so too, and the audio stays.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<SavedSession> call = saved();
        return call && call->pendingTranscript && call->pendingTranscript->reason == Reason::decodeFailed;
    }));
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    EXPECT_TRUE(kept());
    // The route getting ready again does not retry it by itself.
    state->pendingTranscripts().transcribeWhenReady();
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->pendingTranscripts().transcribing().value());
    EXPECT_EQ(built.size(), 1);

    // The user's request to transcribe again does.
    decodeFails = false;
    ASSERT_TRUE(state->pendingTranscripts().canTranscribeShownCall());
    state->pendingTranscripts().transcribeShownCall();
    ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().waiting().isEmpty(); }));
    EXPECT_EQ(built.size(), 2);
    EXPECT_EQ(state->recordingState().transcript.value().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
    EXPECT_FALSE(saved()->pendingTranscript);
}

TEST_F(PendingTranscriptsTest, ARelaunchWithTheModelInFindsTheWaitingCallAndMakesItsWords)
{
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    // The app quits before the model came, and is opened again once it is there.
    EXPECT_EQ(relaunchedWithTheModel(), (QStringList { u"system: "_s + farSideWords, u"mic: "_s + myWords }));
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
    EXPECT_TRUE(state->pendingTranscripts().waiting().isEmpty());
}

TEST_F(PendingTranscriptsTest, ACallCutShortBeforeItsStopIsFoundWithItsAudioAtTheNextLaunch)
{
    // Killed after the autosave wrote it, and before any save at all: the recorder's own timing,
    // written as soon as a chunk went undecoded, is what finds the second.
    for (const bool autosaved : { true, false }) {
        SCOPED_TRACE(autosaved ? "after its autosave" : "before any save");
        modelIn = false;
        build();
        ASSERT_NO_FATAL_FAILURE(startCall());
        // A pause ends the far side's first chunk, which the engine cannot decode.
        speak(systemBuffer, farSidePitch, 7);
        speak(systemBuffer, 0, 3);
        ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().shown().value().has_value(); }));
        EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
        ASSERT_TRUE(state->savedCalls().hasUnsavedSpeech()) << "the autosave has it to write, without any line";
        if (autosaved) {
            ASSERT_EQ(state->savedCalls().save(true), appstate::SaveOutcome::written);
            ASSERT_TRUE(saved() && saved()->pendingTranscript);
        } else {
            ASSERT_FALSE(saved());
            ASSERT_TRUE(waitUntil([&] {
                const std::optional<KeptAudioTiming> timing = KeptCallAudio::readTiming(folder());
                return timing && !timing->farSide.undecoded.isEmpty();
            }));
        }

        // The app goes without a stop, and comes back with the model.
        EXPECT_EQ(relaunchedWithTheModel(), QStringList { u"system: "_s + farSideWords });
        ASSERT_TRUE(waitUntil([&] { return !kept(); }));
        EXPECT_EQ(state->savedCalls().listNow().size(), 1);
        state->workspace().deleteSession(callID);
        ASSERT_TRUE(waitUntil([&] { return state->savedCalls().listNow().isEmpty(); }));
    }
}

// The stop's save fails (a file stands where the calls' folder goes) and the app is killed before
// a later one lands: the recorder's timing still finds the call at the next launch.
TEST_F(PendingTranscriptsTest, AStoppedCallWhoseSaveNeverLandedIsFoundByItsAudioAtTheNextLaunch)
{
    callsFolder = home.path() + u"/blocked calls"_s;
    test::write(callsFolder, QByteArray("in the way"));
    build();
    ASSERT_NO_FATAL_FAILURE(recordCall());
    EXPECT_FALSE(saved());
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    ASSERT_TRUE(QFile::remove(callsFolder));
    EXPECT_EQ(relaunchedWithTheModel(), (QStringList { u"system: "_s + farSideWords, u"mic: "_s + myWords }));
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
}

// No engine could be built for the call at all: its audio is kept all the same.
TEST_F(PendingTranscriptsTest, ACallWithNoEngineAtAllKeepsItsAudioForItsWords)
{
    noLiveEngine = true;
    build();
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_TRUE(saved() && saved()->pendingTranscript);
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    // The timing written last, at the close, has what the stop's last chunks were told.
    EXPECT_TRUE(waitUntil([&] { return undecodedOnBothTracks(); }));
    EXPECT_EQ(relaunchedWithTheModel(), (QStringList { u"system: "_s + farSideWords, u"mic: "_s + myWords }));
}

// The engine is still preparing its model when the user presses Stop, and stays so longer than
// the stop waits: the chunks it never answered keep their audio, and the call is saved with it.
TEST_F(PendingTranscriptsTest, ChunksAnEngineNeverAnsweredByTheStopAreKeptAndTranscribedOnceTheModelIsIn)
{
    sleepOnTheClock = true;
    liveEngineStalls = true;
    build();
    const test::CapturedLog log;
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_FALSE(stalled.empty());
    EXPECT_GE(stalled.back()->chunks, 2) << "both tracks' chunks reached the engine before the stop";
    EXPECT_TRUE(log.text().contains(u"still in flight after 30s"_s));

    const std::optional<SavedSession> call = saved();
    ASSERT_TRUE(call) << "a call nobody could decode yet is saved";
    ASSERT_TRUE(call->pendingTranscript);
    EXPECT_EQ(call->pendingTranscript->reason, Reason::modelNotReady);
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    EXPECT_TRUE(waitUntil([&] { return undecodedOnBothTracks(); }));

    // The model arrives: its words are made with no request.
    liveEngineStalls = false;
    modelIn = true;
    state->engineSelection().retryLocalModel();
    ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().waiting().isEmpty(); }));
    EXPECT_EQ(savedLines(), (QStringList { u"system: "_s + farSideWords, u"mic: "_s + myWords }));
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
}

// A decode that hears nothing in voiced audio (a tone, music, a model that returns nothing) keeps
// the audio and says so, in the window and in the saved call.
TEST_F(PendingTranscriptsTest, AKeptCallWhoseDecodeHearsNoWordsKeepsItsAudioAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(recordCall(1500, 1900));
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    modelIn = true;
    state->engineSelection().retryLocalModel();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<SavedSession> call = saved();
        return call && call->pendingTranscript && call->pendingTranscript->reason == Reason::decodeFailed
            && !state->pendingTranscripts().transcribing().value();
    }));
    EXPECT_EQ(built.size(), 1);
    EXPECT_TRUE(state->pendingTranscripts().shown().value()->explanation().contains(u"No words were heard"_s))
        << state->pendingTranscripts().shown().value()->explanation().toStdString();
    EXPECT_EQ(state->pendingTranscripts().waiting(), QList<QUuid> { callID });
    QCoreApplication::processEvents();
    EXPECT_TRUE(kept());
    EXPECT_TRUE(audioWritten());
}

// A call whose decode failed is tried again by itself once something changed that may let an
// engine decode it: the route turning ready (the network back, the model in) or another model.
TEST_F(PendingTranscriptsTest, AFailedDecodeIsTriedAgainWhenTheRouteTurnsReadyOrAModelIsChosen)
{
    enum class Change { routeReady, ownModel };
    for (const Change change : { Change::routeReady, Change::ownModel }) {
        SCOPED_TRACE(change == Change::routeReady ? "the route turns ready" : "a model of one's own is chosen");
        modelIn = false;
        build();
        state->userDefaults().removeObject(GgmlWhisperRuntime::ownModelSettingKey());
        ASSERT_NO_FATAL_FAILURE(recordCall());
        ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
        // Asked for while nothing can decode it.
        decodeFails = true;
        ASSERT_TRUE(state->pendingTranscripts().canTranscribeShownCall());
        state->pendingTranscripts().transcribeShownCall();
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<PendingTranscript> shown = state->pendingTranscripts().shown().value();
            return shown && shown->reason == Reason::decodeFailed
                && !state->pendingTranscripts().transcribing().value();
        }));
        const qsizetype tries = built.size();
        decodeFails = false;
        if (change == Change::routeReady) {
            modelIn = true;
            state->engineSelection().retryLocalModel();
        } else {
            const QString own = home.path() + u"/own-model.bin"_s;
            test::write(own, QByteArray("model"));
            state->userDefaults().setString(GgmlWhisperRuntime::ownModelSettingKey(), own);
        }
        ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().waiting().isEmpty(); }));
        EXPECT_EQ(built.size(), tries + 1);
        EXPECT_EQ(saved()->entries.size(), 2);
        ASSERT_TRUE(waitUntil([&] { return !kept(); }));
        state->userDefaults().removeObject(GgmlWhisperRuntime::ownModelSettingKey());
        state->workspace().deleteSession(callID);
    }
}

// The disk fills while the call records: the kept track stops where its file ends, and the call's
// words say which stretch of it is missing.
TEST_F(PendingTranscriptsTest, AKeptTrackThatCouldNotBeWrittenSaysWhichStretchIsMissing)
{
    test::SmallDisk disk(8 << 20);
    if (!disk.isTmpfs())
        VELMORA_SKIP_OR_FAIL("no file system of the test's own to fill: " << disk.how().toStdString());
    callsFolder = disk.path() + u"/calls"_s;
    build();
    ASSERT_NO_FATAL_FAILURE(startCall());
    ASSERT_NO_FATAL_FAILURE(takeChunkers());
    speak(systemBuffer, farSidePitch, 3);
    ASSERT_TRUE(waitUntil([&] { return KeptCallAudio::trackSamples(folder(), KeptTrack::farSide) > 0; }));
    const test::CapturedLog log;
    ASSERT_TRUE(disk.fill());
    speak(systemBuffer, farSidePitch, 5);
    ASSERT_TRUE(waitUntil([&] { return log.text().contains(u"kept_audio_write_failed"_s); }));
    // Room again before the stop, so the call and its timing are saved.
    disk.free();
    speak(systemBuffer, 0, 2);
    clock.advance(20s);
    speak(micBuffer, myPitch, 8);
    ASSERT_NO_FATAL_FAILURE(stopCall());
    ASSERT_TRUE(saved() && saved()->pendingTranscript);
    const qint64 stored = KeptCallAudio::trackSamples(folder(), KeptTrack::farSide);
    EXPECT_LT(stored, system->statistics().totalSamplesReceived);

    modelIn = true;
    state->engineSelection().retryLocalModel();
    ASSERT_TRUE(waitUntil([&] { return state->pendingTranscripts().waiting().isEmpty(); }));
    const QStringList lines = savedLines();
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"system: "_s + farSideWords);
    EXPECT_TRUE(lines[1].startsWith(u"system: [The far side's audio from "_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(u"couldn't be kept — the disk was full"_s)) << lines[1].toStdString();
    EXPECT_EQ(lines[2], u"mic: "_s + myWords);
}

// A call kept for want of a model gets the live road's words: echoes of the far side are taken out
// of the microphone in the call's own language, where a negation keeps the answer whole, and the
// engine's markers go.
TEST_F(PendingTranscriptsTest, TheKeptRoadTakesEchoesOutInTheCallsLanguage)
{
    struct Case
    {
        const char *language;
        QString far;
        QString mine;
    };
    const Case cases[] = {
        { "ro", u"trebuie să trimitem contractul la echipa juridică azi"_s,
            u"nu trebuie să trimitem contractul la echipa juridică azi"_s },
        { "fr", u"on peut signer le contrat vendredi"_s, u"on peut pas signer le contrat vendredi"_s },
        { "lv", u"mums jānosūta līgums juristiem šodien"_s, u"nekad mums jānosūta līgums juristiem šodien"_s },
        { "it", u"dobbiamo mandare il contratto all'ufficio legale oggi"_s,
            u"mai dobbiamo mandare il contratto all'ufficio legale oggi"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        modelIn = false;
        build();
        state->userDefaults().setString(Config::Keys::transcriptionLanguage, QString::fromLatin1(c.language));
        // The live admission's rules hold too: an engine's inline marker goes.
        farText = u"[MUSIC] "_s + c.far;
        myText = c.mine;
        ASSERT_NO_FATAL_FAILURE(startCall());
        ASSERT_NO_FATAL_FAILURE(takeChunkers());
        speakTogether(6);
        speak(systemBuffer, 0, 2);
        speak(micBuffer, 0, 2);
        ASSERT_NO_FATAL_FAILURE(stopCall());
        EXPECT_EQ(relaunchedWithTheModel(), (QStringList { u"system: "_s + c.far, u"mic: "_s + c.mine }));
        ASSERT_TRUE(waitUntil([&] { return !kept(); }));
        state->workspace().deleteSession(callID);
    }
}

TEST_F(PendingTranscriptsTest, ACallWhoseWordsAllCameKeepsNoAudioAndADeletedOneLosesItsAudio)
{
    liveEngineWorks = true;
    build();
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_TRUE(saved());
    EXPECT_FALSE(saved()->pendingTranscript);
    EXPECT_FALSE(state->pendingTranscripts().shown().value());
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));

    // A call that waits, then is deleted: its audio goes with it and no words are made.
    liveEngineWorks = false;
    build();
    ASSERT_NO_FATAL_FAILURE(recordCall());
    ASSERT_TRUE(waitUntil([&] { return audioWritten(); }));
    state->workspace().deleteSession(callID);
    ASSERT_TRUE(waitUntil([&] { return !kept(); }));
    EXPECT_TRUE(state->pendingTranscripts().waiting().isEmpty());
    modelIn = true;
    state->engineSelection().retryLocalModel();
    QCoreApplication::processEvents();
    EXPECT_TRUE(built.isEmpty());
}

} // namespace VELMORA_UNITY_ID

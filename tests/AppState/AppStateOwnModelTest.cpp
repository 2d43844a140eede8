// A model of the user's own on the store's real road: settings read at each recording's start,
// the engine factory's on-device engine over the ggml runtime, the model loaded by its prewarm.
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateRouteTestSupport.h"
#include "AppStateTestFixture.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/Permissions.h"
#include "Config/ConfigKeys.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/CapturedLog.h"
#include "support/ForwardingWhisperRuntime.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using S = appstate::RecordingStatus;

namespace {

const QString commit = u"0123456789abcdef0123456789abcdef01234567"_s;

// The runtime the factory's engines get, recording what each load made: a model's token context
// tells the three generated models apart.
class RecordingRuntime final : public ForwardingWhisperRuntime
{
public:
    using ForwardingWhisperRuntime::ForwardingWhisperRuntime;
    QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext context, WhisperRuntimeConfiguration configuration) override
    {
        std::shared_ptr<WhisperPipeline> pipeline
            = co_await ForwardingWhisperRuntime::makePipeline(context, configuration);
        loadedContexts.append(pipeline->maximumTokenContext());
        co_return pipeline;
    }

    QList<int> loadedContexts;
};

class OwnModel : public StoreFixture
{
protected:
    OwnModel()
    {
        LocalModelRefusals::shared().forgetAll();
        // The catalogue's "base" on the loopback hub, for a recording with no model of one's own.
        const QByteArray weights = model(448);
        hub.on("GET", ("/tests/whisper-base/resolve/"_L1 + commit + "/ggml-micro.bin"_L1).toUtf8(),
            Response(200, weights).header("Content-Type", "application/octet-stream"));
        WhisperModelSource source;
        source.model = u"base"_s;
        source.manifest = { u"tests/whisper-base"_s, commit, u"openai_whisper-base"_s,
            { { u"ggml-micro.bin"_s, weights.size(),
                QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex() } } };
        GgmlWhisperRuntime::Options options;
        options.models = { source };
        options.hubEndpoint = hub.url(QByteArrayView(""));
        options.threads = 2;
        // As the app's runtime: the model of one's own as the settings name it when it loads.
        options.ownModelPath = [] {
            return UserDefaults::standard().string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString());
        };
        runtime = std::make_shared<RecordingRuntime>(std::make_shared<GgmlWhisperRuntime>(options));
        TranscriptionEngineFactory::setDefaultWhisperRuntime([this] { return runtime; });

        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(u"consent.recording"_s, true);
        defaults.setBool(Config::Keys::localModelHardwareDefaultV2, true); // no one-time migration
        defaults.setString(Config::Keys::transcriptionEngine, u"local"_s);
        defaults.setString(Config::Keys::localModelProvenance, u"user"_s);
        defaults.setString(Config::Keys::localModel, u"base"_s);
        // A language no English-only engine takes: every call goes to the Whisper engine.
        defaults.setString(Config::Keys::transcriptionLanguage, u"de"_s);

        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.localAudioModelsReady = [] { return false; };
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::granted; };
        dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        AppStateDependencies::CaptureStandIns captures;
        captures.startSystem
            = [](TaskContext, std::function<void(const AudioBuffer &)>) -> QCoro::Task<void> { co_return; };
        captures.stopSystem = [](TaskContext) -> QCoro::Task<void> { co_return; };
        captures.startMicrophone
            = [](TaskContext, bool, std::function<void(const AudioBuffer &)>) -> QCoro::Task<void> { co_return; };
        captures.stopMicrophone = [] {};
        dependencies.hooks.captureStandIns = captures;
        setOwnModel(fileA);
        rebuildStore(std::move(dependencies));
    }
    ~OwnModel() override
    {
        if (state)
            runAsync(state->engineSelection().shutDownTranscriber(TaskContext()));
        state.reset();
        async::drainPostedWork();
        TranscriptionEngineFactory::setDefaultWhisperRuntime({});
        LocalModelRefusals::shared().forgetAll();
    }

    // A generated micro model whose decoder window is `textContext` tokens: half of it is the
    // token context its pipeline reports.
    static QByteArray model(int textContext)
    {
        whisper::WhisperModelShape shape = whisper::WhisperModelShape::micro();
        shape.hyper.textContext = textContext;
        return whisper::WhisperModelGenerator::generate(shape, 7);
    }
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(places.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    static void setOwnModel(const QString &path)
    {
        if (path.isEmpty())
            UserDefaults::standard().removeObject(GgmlWhisperRuntime::ownModelSettingKey());
        else
            UserDefaults::standard().setString(GgmlWhisperRuntime::ownModelSettingKey(), path);
    }

    // A recording from the start button to Stop, its model prepared (or refused) meanwhile.
    void record()
    {
        start();
        stop();
    }
    void start()
    {
        const auto task = state->recordingStart().scheduleRecordingStart();
        ASSERT_TRUE(task);
        runAsync(task->wait());
        ASSERT_EQ(state->recording().status().value(), S(S::recording));
        settle();
    }
    // Until the transcription is ready or has failed.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] {
            const auto kind = state->transcriptionRoute().transcriptionState().value().kind;
            return kind == appstate::TranscriptionState::ready || kind == appstate::TranscriptionState::failed;
        }));
    }
    void stop()
    {
        state->recording().toggleRecording();
        ASSERT_TRUE(waitUntil([&] {
            clock.settle();
            return state->recording().status().value() == S(S::idle);
        }));
    }
    std::shared_ptr<TranscriptionService> transcriber() const { return state->transcriptionRoute().transcriber(); }

    ManualClock clock;
    LoopbackHttpServer hub;
    std::shared_ptr<RecordingRuntime> runtime;
    QTemporaryDir places;
    const QString fileA = write(u"ggml-a.bin"_s, model(400));
    const QString fileB = write(u"ggml-b.bin"_s, model(320));
};

} // namespace

// The model of one's own set, changed or cleared between two recordings is the one the next
// recording's engine loads, and the log names its file.
TEST_F(OwnModel, eachRecordingLoadsTheModelOfOnesOwnStoredWhenItStarts)
{
    CapturedLog log;
    record();
    const std::shared_ptr<TranscriptionService> first = state->transcriptionRoute().transcriber();
    EXPECT_EQ(runtime->loadedContexts, QList<int> { 200 });
    EXPECT_EQ(state->transcriptionRoute().transcriberBuild().ownModelPath, fileA);

    // Unchanged: the next recording keeps the engine and its loaded model.
    record();
    EXPECT_EQ(state->transcriptionRoute().transcriber(), first);
    EXPECT_EQ(runtime->loadedContexts, QList<int> { 200 });

    setOwnModel(fileB);
    record();
    EXPECT_NE(state->transcriptionRoute().transcriber(), first);
    EXPECT_EQ(runtime->loadedContexts, (QList<int> { 200, 160 }));
    EXPECT_EQ(state->transcriptionRoute().transcriberBuild().ownModelPath, fileB);
    EXPECT_TRUE(log.text().contains(u"loading the local Whisper model of the user's own, \"%1\""_s.arg(fileB)))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(u"loading the ggml Whisper model of the user's own, \"%1\""_s.arg(fileB)))
        << log.text().toStdString();

    // Cleared: the catalogue's model chosen in the picker, downloaded once.
    setOwnModel({});
    record();
    EXPECT_EQ(runtime->loadedContexts, (QList<int> { 200, 160, 224 }));
    EXPECT_EQ(state->transcriptionRoute().transcriberBuild().ownModelPath, QString());
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState(appstate::TranscriptionState::ready));
    EXPECT_EQ(hub.requests().size(), 1);
}

// A file of one's own that the loader refuses at a recording (cut short after it was chosen) says
// why, and its remedy is one that changes what loads: another file, or the catalogue's model.
TEST_F(OwnModel, aFileThatCannotBeLoadedSaysWhyAndOffersAnotherFileOrTheCatalogue)
{
    const QByteArray whole = model(400);
    const QString cut = write(u"ggml-cut.bin"_s, whole.left(whole.size() / 2));
    setOwnModel(cut);
    record();
    const appstate::TranscriptionState shown = state->transcriptionRoute().transcriptionState().value();
    ASSERT_EQ(shown.kind, appstate::TranscriptionState::failed);
    const QString error = state->contextState().lastError.value().value_or(QString());
    EXPECT_TRUE(
        error.startsWith(u"On-device transcription model couldn't load: The file “%1” is cut short: "_s.arg(cut)))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(u" — choose another file or folder for “Your own model” in Settings → Transcription, or "
                               u"use the catalogue model there."_s))
        << error.toStdString();
    EXPECT_TRUE(runtime->loadedContexts.isEmpty());
}

// The device's route that takes a running call over, by a live switch from the cloud or by a
// failed hand-off to the stream giving the call back, is built with the model of one's own: the
// next recording, nothing changed, keeps that engine and its loaded model.
TEST_F(OwnModel, theDeviceRouteThatTakesACallOverIsBuiltWithTheModelOfOnesOwn)
{
    const auto buffer = [&](const QString &label) {
        return std::make_shared<AudioChunkBuffer>(
            6, label, 0, 0, state->recordingState().liveAudioCaptureGate, nullptr);
    };
    // A call on the cloud engine, switched to this computer while it runs.
    RecordingSettingsSnapshot cloud = RecordingSettingsSnapshot::configured(UserDefaults::standard());
    cloud.engine = TranscriptionEngine::server;
    seam::enterRunningCall(*state,
        { .startedAt = clock.now(),
            .engine = TranscriptionEngine::server,
            .transcriber = std::make_shared<ScriptedEngine>(u"server-"_s),
            .settings = cloud,
            .systemChunker = buffer(u"system"_s),
            .micChunker = buffer(u"mic"_s) });
    ASSERT_TRUE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::local));
    settle();
    const std::shared_ptr<TranscriptionService> switched = transcriber();
    EXPECT_EQ(runtime->loadedContexts, QList<int> { 200 });
    stop();
    record();
    EXPECT_EQ(transcriber(), switched);
    EXPECT_EQ(runtime->loadedContexts, QList<int> { 200 });

    // A call on this computer whose hand-off to the stream fails: its engine takes the call back.
    start();
    const std::shared_ptr<TranscriptionService> device = transcriber();
    const std::shared_ptr<TranscriptionRouteLease> lease = state->transcriptionRoute().activeChunkRouteLease();
    const RecordingSettingsSnapshot settings = *state->transcriptionRoute().activeRecordingSettings();
    const auto streamToken
        = std::make_shared<RecordingGenerationToken>(state->recording().chunkGeneration(), clock.now());
    seam::beginStreamHandoff(*state, streamToken, device, lease, std::make_shared<ScriptedEngine>(u"stream-"_s));
    seam::setActiveSessionEngine(*state, TranscriptionEngine::deepgram);
    state->cloudStream().restoreEngineAfterFailedDeepgramHandoff(
        settings, device, lease, nullptr, streamToken, u"The stream was refused."_s);
    ASSERT_EQ(transcriber(), device);
    ASSERT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::local);
    stop();
    record();
    EXPECT_EQ(transcriber(), device);
    EXPECT_EQ(runtime->loadedContexts, QList<int> { 200 });
}

} // namespace VELMORA_UNITY_ID

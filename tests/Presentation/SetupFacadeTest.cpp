// The setup panel's Retry of the on-device model against a loopback model hub that refuses some
// models: the refusal asked for once per user action however many chunks arrive, its advice
// naming only what can work here, and Retry loading the model chosen since.
#include "Presentation/SetupFacade.h"
#include "AppState/AppState.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigKeys.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Platform/Async.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString commit = u"0123456789abcdef0123456789abcdef01234567"_s;

class SetupFacadeModelRetry : public testing::Test
{
protected:
    SetupFacadeModelRetry()
    {
        LocalModelRefusals::shared().forgetAll();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(Config::Keys::localModelHardwareDefaultV2, true); // no one-time migration
        defaults.setString(Config::Keys::transcriptionEngine, u"local"_s);
        defaults.setString(Config::Keys::localModelProvenance, u"user"_s);
        defaults.setString(Config::Keys::localModel, u"base"_s);
        // Every catalogue model, each its own repository on the loopback hub.
        const QByteArray weights = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
        QList<WhisperModelSource> sources;
        for (const QString &id : { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }) {
            WhisperModelSource source;
            source.model = id;
            source.manifest = { u"tests/whisper-"_s + id, commit, u"openai_whisper-"_s + id,
                { { u"ggml-micro.bin"_s, weights.size(),
                    QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex() } } };
            sources.append(source);
            serve(id, Response(403, "Access denied"));
        }
        model = weights;
        GgmlWhisperRuntime::Options options;
        options.models = sources;
        options.hubEndpoint = hub.url(QByteArrayView(""));
        options.threads = 2;
        runtime = std::make_shared<GgmlWhisperRuntime>(options);

        AppStateDependencies dependencies;
        dependencies.transcriptionServiceFactory
            = [this](TranscriptionEngine, QString language, QString, QString localModel, std::optional<QString>) {
                  LocalWhisperTranscription::Options engine;
                  engine.model = localModel;
                  engine.language = language;
                  engine.temperatureFallbackCount = 0;
                  LocalWhisperTranscription::Environment environment;
                  environment.executor = &mainExecutor();
                  environment.thermalStateProvider = [] { return ThermalState::nominal; };
                  environment.documentsDirectory
                      = [this]() -> std::optional<QString> { return home.home() + u"/Documents"_s; };
                  environment.downloadMonitor = &monitor;
                  return std::make_shared<LocalWhisperTranscription>(
                      runtime, UserDefaults::standard(), std::move(engine), environment);
              };
        store = std::make_unique<AppState>(std::move(dependencies));
        setup = std::make_unique<SetupFacade>(*store, nullptr, [] { return SetupPanelText::KeyringState::unlocked; });
        settings = std::make_unique<TranscriptionSettingsFacade>(*store);
    }
    ~SetupFacadeModelRetry() override
    {
        settings.reset();
        setup.reset();
        if (store)
            runAsync(store->engineSelection().shutDownTranscriber(TaskContext()));
        store.reset();
        async::drainPostedWork();
        LocalModelRefusals::shared().forgetAll();
    }

    void serve(const QString &id, Response response)
    {
        hub.on("GET", ("/tests/whisper-"_L1 + id + "/resolve/"_L1 + commit + "/ggml-micro.bin"_L1).toUtf8(),
            std::move(response));
    }
    // How often the hub was asked for a model's file.
    int asked(const QString &id) const
    {
        const QByteArray path = ("/tests/whisper-"_L1 + id + "/resolve/"_L1).toUtf8();
        int count = 0;
        for (const RecordedRequest &request : hub.requests())
            count += request.path.startsWith(path) ? 1 : 0;
        return count;
    }
    // The user presses Retry on the setup panel; the preparation (after a rebuild of the
    // transcriber, when the settings changed) ends failed or ready.
    appstate::TranscriptionState retry()
    {
        using Kind = appstate::TranscriptionState;
        const TranscriptionService *before = store->transcriptionRoute().transcriber().get();
        setup->prepareLocalModel();
        const auto state = [&] { return store->transcriptionRoute().transcriptionState().value(); };
        EXPECT_TRUE(waitUntil(
            [&] { return store->transcriptionRoute().transcriber().get() != before || state().kind != Kind::failed; },
            std::chrono::seconds(30)));
        EXPECT_TRUE(waitUntil(
            [&] { return state().kind == Kind::failed || state().kind == Kind::ready; }, std::chrono::seconds(30)));
        return state();
    }
    // The chunks of a call on the store's own chunk road.
    void chunks(int count)
    {
        for (int index = 0; index < count; ++index)
            runAsync(store->chunkRoad().dispatchTranscription(TaskContext(), QByteArray(44 + 32000, '\0'),
                         TranscriptSource::system, std::nullopt, nullptr, TranscriptionEngine::local, std::nullopt,
                         std::nullopt, std::nullopt),
                std::chrono::seconds(30));
    }
    QString toast() const { return store->contextState().lastError.value().value_or(QString()); }

    TempHome home;
    LoopbackHttpServer hub;
    LocalModelDownloadMonitor monitor;
    QByteArray model;
    std::shared_ptr<GgmlWhisperRuntime> runtime;
    std::unique_ptr<AppState> store;
    std::unique_ptr<SetupFacade> setup;
    std::unique_ptr<TranscriptionSettingsFacade> settings;
};

} // namespace

TEST_F(SetupFacadeModelRetry, aRefusalIsAskedOncePerUserActionAndRetryLoadsTheModelChosenSince)
{
    const QString refused = u"The model hub this computer reaches doesn't offer the %1 on-device model."_s;
    const QString toast = u"On-device transcription model couldn't load: The model hub this computer reaches "_s
                          u"doesn't offer the %1 on-device model — %2"_s;
    const QString another = u"retry from the audio setup, or pick another on-device model in Settings → "_s
                            u"Transcription."_s;

    // Basic is refused; the chunks of a call and the store's own preparation don't ask again.
    EXPECT_EQ(retry(), appstate::TranscriptionState::makeFailed(refused.arg(u"Basic"_s)));
    EXPECT_EQ(this->toast(), toast.arg(u"Basic"_s, another));
    chunks(10);
    store->engineSelection().prepareLocalModel();
    async::drainPostedWork();
    EXPECT_EQ(asked(u"base"_s), 1);
    // Retry is the user's action: asked again, once.
    retry();
    chunks(3);
    EXPECT_EQ(asked(u"base"_s), 2);

    // Retry after choosing Best loads Best, not Basic again; Better was never asked for.
    settings->chooseLocalModel(u"large-v3-v20240930"_s);
    EXPECT_EQ(retry(), appstate::TranscriptionState::makeFailed(refused.arg(u"Best"_s)));
    EXPECT_EQ(this->toast(), toast.arg(u"Best"_s, another));
    EXPECT_EQ(asked(u"large-v3-v20240930"_s), 1);
    EXPECT_EQ(asked(u"base"_s), 2);

    // Better refused too: no other on-device model is offered.
    settings->chooseLocalModel(u"small"_s);
    EXPECT_EQ(retry(), appstate::TranscriptionState::makeFailed(refused.arg(u"Better"_s)));
    EXPECT_EQ(this->toast(), toast.arg(u"Better"_s, u"retry from the audio setup."_s));

    // The hub offers Better now: the next Retry downloads it, and the chunks go to it.
    serve(u"small"_s, Response(200, model).header("Content-Type", "application/octet-stream"));
    EXPECT_EQ(retry(), appstate::TranscriptionState(appstate::TranscriptionState::ready));
    EXPECT_EQ(asked(u"small"_s), 2);
    chunks(2);
    EXPECT_EQ(asked(u"small"_s), 2);
    EXPECT_EQ(asked(u"base"_s), 2);
    EXPECT_EQ(asked(u"large-v3-v20240930"_s), 1);
}

} // namespace VELMORA_UNITY_ID

// The on-device engine on the real ggml runtime: a generated model published on a loopback
// model hub, downloaded and verified on first use, then real speech decoded chunk by chunk.

#include "ScriptedWhisperRuntime.h"

#include "Config/LocalWhisperModel.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

const QString hubRevision = u"0123456789abcdef0123456789abcdef01234567"_s;

struct Verdict
{
    bool accepted = false;
    QString text;
    friend bool operator==(const Verdict &, const Verdict &) = default;
};

class LocalWhisperGgmlEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
        const QByteArray path = QByteArray("/tests/whisper-ggml/resolve/") + hubRevision.toLatin1() + "/ggml-micro.bin";
        hub.on("GET", path, test::Response(200, model).header("Content-Type", "application/octet-stream"));
        WhisperModelSource source;
        source.model = u"base"_s;
        source.manifest = { u"tests/whisper-ggml"_s, hubRevision, u"openai_whisper-base"_s,
            { { u"ggml-micro.bin"_s, model.size(),
                QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex() } } };
        GgmlWhisperRuntime::Options options;
        options.models = { source };
        options.hubEndpoint = hub.url(QByteArrayView(""));
        options.threads = 2;
        runtime = std::make_shared<GgmlWhisperRuntime>(options);
    }

    void TearDown() override
    {
        for (auto &made : engines) {
            auto shutdown
                = async::spawn(TaskContext(), [&made](TaskContext context) { return made->shutdown(context); });
            test::waitUntil([&] {
                timers.advance(std::chrono::seconds(3));
                return shutdown.isFinished();
            });
        }
        async::drainPostedWork();
        engines.clear();
        async::drainPostedWork();
    }

    LocalWhisperTranscription &engine(const QString &language, QList<Verdict> &verdicts)
    {
        LocalWhisperTranscription::Options options;
        options.model = u"base"_s;
        options.language = language;
        options.glossary = u"Brindove, roadmap"_s;
        // One decode per window: the random model would fall back through every temperature,
        // which under the sanitizers takes minutes.
        options.temperatureFallbackCount = 0;
        options.onSegmentVerdict = [&verdicts](bool accepted, const QString &text) {
            verdicts.append({ accepted, text });
        };
        options.recognizeLanguage
            = [](const QString &) { return std::optional<LocalWhisperTranscription::RecognizedLanguage>(); };
        LocalWhisperTranscription::Environment environment;
        environment.clock = &clock;
        environment.sleeper = &timers;
        environment.executor = &mainExecutor();
        environment.thermalStateProvider = [] { return ThermalState::nominal; };
        environment.documentsDirectory = [this]() -> std::optional<QString> { return documents(); };
        environment.downloadMonitor = &monitor;
        engines.push_back(std::make_unique<LocalWhisperTranscription>(runtime, defaults, options, environment));
        return *engines.back();
    }

    QString documents() const { return home.home() + u"/Documents"_s; }

    static QByteArray speech(const QString &text)
    {
        QString error;
        test::SpeechOptions options;
        options.padSeconds = 0.3;
        const QString path = test::SpeechFixture::make(text, options, &error);
        EXPECT_FALSE(path.isEmpty()) << error.toStdString();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    test::TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    test::SteppedClock clock;
    ManualClock timers;
    LocalModelDownloadMonitor monitor;
    test::LoopbackHttpServer hub;
    QByteArray model;
    std::shared_ptr<GgmlWhisperRuntime> runtime;
    std::vector<std::unique_ptr<LocalWhisperTranscription>> engines;
};

} // namespace

TEST_F(LocalWhisperGgmlEndToEnd, SpeechChunksAreDownloadedForDecodedAndFilteredTheSameWayEveryTime)
{
    VELMORA_REQUIRE_SPEECH();
    const QByteArray first = speech(u"Let us look at the roadmap for the next quarter."_s);
    const QByteArray second = speech(u"The budget review moves to Thursday afternoon."_s);
    ASSERT_GT(first.size(), 44 + 2 * 16000);

    // A pinned language, and the automatic mode that detects and may re-decode.
    for (const QString &language : { u"en"_s, u"multi"_s }) {
        SCOPED_TRACE(language.toStdString());
        QList<Verdict> verdicts;
        LocalWhisperTranscription &engine = this->engine(language, verdicts);
        const QString a = test::runAsync(engine.transcribe(TaskContext(), first, u"1:mic"_s), std::chrono::minutes(2));
        const QString b
            = test::runAsync(engine.transcribe(TaskContext(), second, u"1:system"_s), std::chrono::minutes(2));
        // Pinned, every decoded segment goes through the acceptance filters. (In automatic mode
        // the random model names a language the app doesn't support and the English re-decode
        // explains the audio worse, so the engine keeps nothing of either: no segment is judged.)
        if (language == u"en"_s)
            EXPECT_FALSE(verdicts.isEmpty());
        // Text only ever comes from accepted segments.
        const bool anyAccepted
            = std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.accepted; });
        if (!anyAccepted) {
            EXPECT_EQ(a, QString());
            EXPECT_EQ(b, QString());
        }

        // A second engine on the installed model: no download, the same texts and verdicts.
        QList<Verdict> again;
        LocalWhisperTranscription &repeat = this->engine(language, again);
        EXPECT_EQ(test::runAsync(repeat.transcribe(TaskContext(), first, u"1:mic"_s), std::chrono::minutes(2)), a);
        EXPECT_EQ(test::runAsync(repeat.transcribe(TaskContext(), second, u"1:system"_s), std::chrono::minutes(2)), b);
        EXPECT_EQ(again, verdicts);
    }

    // Downloaded once, verified, and the monitor idle again.
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_TRUE(LocalWhisperModel::isDownloaded(u"base"_s, *runtime, documents()));
    async::drainPostedWork();
    EXPECT_FALSE(monitor.fraction().has_value());
}

} // namespace VELMORA_UNITY_ID

#pragma once

#include "ScriptedWhisperRuntime.h"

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

namespace velmora::test {

// The on-device engine on the real ggml runtime: a generated micro model published on a loopback
// model hub and downloaded on first use. Engines are shut down when the test ends.
class GgmlMicroWhisperTest : public ::testing::Test
{
protected:
    struct Verdict
    {
        bool accepted = false;
        QString text;
        friend bool operator==(const Verdict &, const Verdict &) = default;
    };

    static inline const QString hubRevision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

    void SetUp() override
    {
        model = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
        const QByteArray path = QByteArray("/tests/whisper-ggml/resolve/") + hubRevision.toLatin1() + "/ggml-micro.bin";
        hub.on("GET", path, test::Response(200, model).header("Content-Type", "application/octet-stream"));
        WhisperModelSource source;
        source.model = QStringLiteral("base");
        source.manifest = { QStringLiteral("tests/whisper-ggml"), hubRevision, QStringLiteral("openai_whisper-base"),
            { { QStringLiteral("ggml-micro.bin"), model.size(),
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
        options.model = QStringLiteral("base");
        options.language = language;
        options.glossary = QStringLiteral("Brindove, roadmap");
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
        engines.push_back(std::make_shared<LocalWhisperTranscription>(runtime, defaults, options, environment));
        return *engines.back();
    }

    QString documents() const { return home.home() + QStringLiteral("/Documents"); }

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
    std::vector<std::shared_ptr<LocalWhisperTranscription>> engines;
};

} // namespace velmora::test

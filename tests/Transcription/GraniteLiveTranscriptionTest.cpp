#include "Transcription/GraniteLiveTranscription.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "Platform/Async.h"
#include "Platform/ModelFileInstaller.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/OnceFlag.h"

#include "ScriptedWhisperRuntime.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString revision = u"0123456789abcdef0123456789abcdef01234567"_s;

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What the scripted models saw, written on the backend's thread.
struct ModelLog
{
    std::mutex lock;
    QList<GraniteActivationPrecision> precisions;
    QList<double> contexts;
    QList<int> sampleRates;
    QStringList sources;
    QStringList formatted;
};

class ScriptedRecognizer final : public GraniteRecognizer
{
public:
    ScriptedRecognizer(std::shared_ptr<ModelLog> log, QString raw)
        : m_log(std::move(log))
        , m_raw(std::move(raw))
    { }
    GraniteTranscription transcribe(const GraniteAudio &audio, GraniteActivationPrecision precision, int, int,
        double chunkDuration, double chunkContext, const GraniteCancellationToken *, const ProgressHandler &) override
    {
        std::lock_guard guard(m_log->lock);
        m_log->precisions.append(precision);
        m_log->contexts.append(chunkDuration);
        m_log->contexts.append(chunkContext);
        m_log->sampleRates.append(audio.sampleRate);
        m_log->sources.append(audio.source.toLocalFile());
        return GraniteTranscription::make(m_raw);
    }

private:
    std::shared_ptr<ModelLog> m_log;
    QString m_raw;
};

class ScriptedFormatter final : public GraniteTranscriptFormatter
{
public:
    explicit ScriptedFormatter(std::shared_ptr<ModelLog> log)
        : m_log(std::move(log))
    { }
    GraniteTranscriptFormatterInfo formatterInfo() const override { return { u"scripted"_s, u"none"_s, {} }; }
    PunctuationFormattingResult format(
        const QString &text, const GraniteCancellationToken *, const ProgressHandler &) override
    {
        std::lock_guard guard(m_log->lock);
        m_log->formatted.append(text);
        return { u"Punctuated:"_s + text, {}, {} };
    }

private:
    std::shared_ptr<ModelLog> m_log;
};

// A runtime that names two small pinned models and loads them only from a verified folder.
class ScriptedGraniteRuntime final : public GraniteModelRuntime
{
public:
    static QByteArray weights(const QString &modelID) { return (u"weights of "_s + modelID).toUtf8().repeated(500); }

    std::optional<WhisperModelManifest> modelManifest(const QString &modelID) const override
    {
        WhisperModelManifest manifest;
        manifest.repository = modelID;
        manifest.revision = revision;
        manifest.folder = u"pinned"_s;
        const QByteArray body = weights(modelID);
        manifest.files = { { u"model.safetensors"_s, body.size(), sha(body) } };
        return manifest;
    }
    std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &folder) override
    {
        ++recognizerLoads;
        requireWeights(folder, GraniteModelLoader::defaultModelID());
        return std::make_unique<ScriptedRecognizer>(log, raw);
    }
    std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &folder) override
    {
        ++formatterLoads;
        requireWeights(folder, PunctuationModelLoader::defaultModelID());
        return std::make_unique<ScriptedFormatter>(log);
    }

    std::shared_ptr<ModelLog> log = std::make_shared<ModelLog>();
    QString raw = u"we ship on friday"_s;
    std::atomic<int> recognizerLoads = 0;
    std::atomic<int> formatterLoads = 0;

private:
    static void requireWeights(const QString &folder, const QString &modelID)
    {
        QFile file(QDir(folder).filePath(u"model.safetensors"_s));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != weights(modelID))
            throw GraniteEngineError(u"unverified weights"_s);
    }
};

class GraniteBackendTest : public ::testing::Test
{
protected:
    GraniteBackendTest()
    {
        serve(GraniteModelLoader::defaultModelID());
        serve(PunctuationModelLoader::defaultModelID());
    }

    static QByteArray route(const QString &modelID)
    {
        return (u"/"_s + modelID + u"/resolve/"_s + revision + u"/model.safetensors"_s).toUtf8();
    }
    void serve(const QString &modelID, std::optional<QByteArray> body = std::nullopt)
    {
        hub.on("GET", route(modelID), Response(200, body.value_or(ScriptedGraniteRuntime::weights(modelID))));
    }

    std::shared_ptr<DudodidIDEBackend> makeBackend(std::shared_ptr<GraniteModelRuntime> over)
    {
        DudodidIDEBackend::Environment environment;
        environment.runtime = std::move(over);
        environment.modelRoot = root.path();
        environment.network = &network;
        environment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
        return std::make_shared<DudodidIDEBackend>(environment);
    }

    QString transcribe(GraniteLiveTranscription &engine, qsizetype samples = 1600)
    {
        return runAsync(engine.transcribe(TaskContext(), makeWav(samples), u"1:mic"_s));
    }

    QTemporaryDir root;
    LoopbackHttpServer hub;
    QNetworkAccessManager network;
    std::shared_ptr<ScriptedGraniteRuntime> runtime = std::make_shared<ScriptedGraniteRuntime>();
    std::shared_ptr<DudodidIDEBackend> backend = makeBackend(runtime);
    GraniteLiveTranscription engine { backend };
};

// Places a model folder the way the installer leaves it (or a partial one).
void place(const QString &root, const QString &relative, bool marker = true)
{
    const QDir folder(QDir(root).filePath(u"models/"_s + relative));
    QDir().mkpath(folder.path());
    QFile weights(folder.filePath(u"model.safetensors"_s));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write("w");
    if (marker) {
        QFile done(folder.filePath(ModelFileInstaller::markerName()));
        ASSERT_TRUE(done.open(QIODevice::WriteOnly));
        done.write("{}");
    }
}

} // namespace

TEST_F(GraniteBackendTest, firstChunkFetchesVerifiesAndLoadsBothModelsOnce)
{
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    EXPECT_EQ(transcribe(engine), u"Punctuated:we ship on friday"_s);
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    EXPECT_EQ(hub.requestCount(), 2);

    GraniteLiveTranscription second(backend);
    EXPECT_EQ(transcribe(second), u"Punctuated:we ship on friday"_s);
    EXPECT_EQ(hub.requestCount(), 2);
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 1);

    std::lock_guard guard(runtime->log->lock);
    EXPECT_EQ(runtime->log->precisions, QList<GraniteActivationPrecision>(2, GraniteActivationPrecision::fp16));
    EXPECT_EQ(runtime->log->contexts, (QList<double> { 0, 10.24, 0, 10.24 }));
    EXPECT_EQ(runtime->log->sampleRates, (QList<int> { 16000, 16000 }));
    EXPECT_EQ(runtime->log->sources, (QStringList { u"/live-chunk"_s, u"/live-chunk"_s }));
}

TEST_F(GraniteBackendTest, shortChunksAndBlankRawTextNeverReachTheModelsTheyNeedNot)
{
    EXPECT_EQ(transcribe(engine, 256), QString());
    EXPECT_EQ(runtime->recognizerLoads, 0);
    EXPECT_EQ(hub.requestCount(), 0);

    runtime->raw = u" \n\t "_s;
    EXPECT_EQ(transcribe(engine, 257), QString());
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 0); // the punctuation model is not even fetched
    EXPECT_EQ(hub.requestCount(), 1);
}

TEST_F(GraniteBackendTest, rawTextReachesPunctuationUntrimmed)
{
    auto padded = std::make_shared<ScriptedGraniteRuntime>();
    padded->raw = u"  hello there \n"_s;
    GraniteLiveTranscription over(makeBackend(padded));
    EXPECT_EQ(transcribe(over), u"Punctuated:  hello there \n"_s);
}

TEST_F(GraniteBackendTest, aCorruptDownloadNeverCountsAsInstalledAndTheNextChunkTriesAgain)
{
    QByteArray tampered = ScriptedGraniteRuntime::weights(GraniteModelLoader::defaultModelID());
    tampered[0] = 'X'; // same size, wrong digest
    serve(GraniteModelLoader::defaultModelID(), tampered);
    EXPECT_THROW(transcribe(engine), ModelInstallError);
    EXPECT_EQ(runtime->recognizerLoads, 0);
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    EXPECT_FALSE(QFileInfo::exists(
        root.filePath(u"models/"_s + GraniteModelLoader::defaultModelID()) + u"/pinned/model.safetensors"_s));

    serve(GraniteModelLoader::defaultModelID());
    EXPECT_EQ(transcribe(engine), u"Punctuated:we ship on friday"_s);
    EXPECT_EQ(runtime->recognizerLoads, 1);
}

TEST_F(GraniteBackendTest, thePlatformRuntimeRefusesBeforeFetchingAnything)
{
    GraniteLiveTranscription unavailable(makeBackend(GraniteModelRuntime::platformDefault()));
    try {
        transcribe(unavailable);
        FAIL() << "expected a refusal";
    } catch (const GraniteEngineError &error) {
        EXPECT_EQ(error.message(), u"Granite speech recognition isn't available on this system."_s);
    }
    EXPECT_EQ(hub.requestCount(), 0);
}

TEST_F(GraniteBackendTest, warmUpLoadsBothModelsAndOnlyLogsAFailure)
{
    runAsync(backend->warmUp(TaskContext()));
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 1);
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));

    EXPECT_NO_THROW(runAsync(makeBackend(GraniteModelRuntime::platformDefault())->warmUp(TaskContext())));
}

TEST(GraniteModelsOnDisk, countOnlyBothCompletedInstallations)
{
    const QString speech = u"brindove/granite-speech-5.0-470m-turboctc-mlx-q8/pinned"_s;
    const QString punctuation = u"brindove/punctuation-fullstop-truecase-english-mlx-q8/pinned"_s;
    struct Case
    {
        const char *name;
        std::function<void(const QString &root)> arrange;
        bool ready;
    };
    const Case cases[] = {
        { "no models folder", [](const QString &) {}, false },
        { "speech only", [&](const QString &root) { place(root, speech); }, false },
        { "both",
            [&](const QString &root) {
                place(root, speech);
                place(root, punctuation);
            },
            true },
        { "punctuation without its completion marker",
            [&](const QString &root) {
                place(root, speech);
                place(root, punctuation, false);
            },
            false },
        { "punctuation only as a partial download",
            [&](const QString &root) {
                place(root, speech);
                place(root, u"brindove/punctuation-fullstop-truecase-english-mlx-q8/.pinned.partial-1"_s);
            },
            false },
        { "unrelated model names",
            [&](const QString &root) {
                place(root, u"acme/whisper/pinned"_s);
                place(root, punctuation);
            },
            false },
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        c.arrange(root.path());
        EXPECT_EQ(DudodidIDEBackend::modelsReadyOnDisk(root.path()), c.ready) << c.name;
    }
}

namespace {
class CountingBackend final : public GraniteSpeechBackend
{
public:
    QCoro::Task<QString> transcribeRaw(TaskContext, QList<float>) override { co_return QString(); }
    QCoro::Task<QString> punctuate(TaskContext, QString text) override { co_return text; }
    QCoro::Task<void> warmUp(TaskContext) override
    {
        ++warmUps;
        co_return;
    }
    int warmUps = 0;
};
} // namespace

TEST(GraniteWarmUp, startsOnceHoweverOftenItIsKicked)
{
    OnceFlag once;
    auto counting = std::make_shared<CountingBackend>();
    EXPECT_TRUE(GraniteLiveTranscription::kickBackgroundWarmUp(once, counting));
    EXPECT_FALSE(GraniteLiveTranscription::kickBackgroundWarmUp(once, counting));
    EXPECT_EQ(counting->warmUps, 0); // returns at once; the warm-up runs from the event loop
    ASSERT_TRUE(waitUntil([&] { return counting->warmUps == 1; }));
    async::drainPostedWork();
    EXPECT_EQ(counting->warmUps, 1);
}

} // namespace VELMORA_UNITY_ID

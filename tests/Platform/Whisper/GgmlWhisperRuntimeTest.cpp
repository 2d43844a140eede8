#include "WhisperTestModels.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"

#include "Platform/Async/Errors.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelSources.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

const QString revision = u"89abcdef0123456789abcdef0123456789abcdef"_s;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The generated micro model published as "base" on a loopback hub, with its real digest.
struct LoopbackHub
{
    test::LoopbackHttpServer server;
    QByteArray model = readAll(test::microModelPath());
    QTemporaryDir root;

    WhisperModelSource source() const
    {
        WhisperModelSource made;
        made.model = u"base"_s;
        made.manifest.repository = u"tests/whisper-ggml"_s;
        made.manifest.revision = revision;
        made.manifest.folder = u"openai_whisper-base"_s;
        made.manifest.files = { { u"ggml-micro.bin"_s, model.size(),
            QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex() } };
        return made;
    }
    GgmlWhisperRuntime::Options options() const
    {
        GgmlWhisperRuntime::Options made;
        made.models = { source() };
        made.hubEndpoint = server.url(QByteArrayView(""));
        made.threads = 2;
        return made;
    }
    void serve()
    {
        const QByteArray path = QByteArray("/tests/whisper-ggml/resolve/") + revision.toLatin1() + "/ggml-micro.bin";
        server.on("GET", path, test::Response(200, model).header("Content-Type", "application/octet-stream"));
    }
    QString modelFolder() const { return ModelFileInstaller::installedFolder(root.path(), source().manifest); }
};

QList<float> speechSamples(const QString &text)
{
    QString error;
    const QString wav = test::SpeechFixture::make(text, {}, &error);
    EXPECT_FALSE(wav.isEmpty()) << error.toStdString();
    const test::PcmAudio audio = test::SpeechFixture::readWav(wav);
    return QList<float>(audio.samples.begin(), audio.samples.end());
}

// The options the on-device engine sends with every chunk.
WhisperDecodingOptions engineOptions(const WhisperPipeline &pipeline)
{
    WhisperDecodingOptions options;
    options.language = u"en"_s;
    options.sampleLength = pipeline.maximumTokenContext();
    options.temperatureFallbackCount = 1;
    options.promptTokens = pipeline.tokenizer()->encode(u" budget, release"_s);
    return options;
}

} // namespace

TEST(GgmlWhisperRuntime, EveryCatalogueModelIsItsPublishersCheckpointAtAPinnedCommitHeldToItsDigests)
{
    // The loopback hub serves stand-in bytes of the right length at the first file's path at the
    // pinned commit: each download reaches the right file, and its digest turns the stand-in away.
    LoopbackHub hub;
    GgmlWhisperRuntime::Options options;
    options.hubEndpoint = hub.server.url(QByteArrayView(""));
    GgmlWhisperRuntime runtime(options);
    const struct
    {
        QString model;
        QString repository;
        QString commit;
    } cases[] = {
        { u"base"_s, u"openai/whisper-base"_s, u"e37978b90ca9030d5170a5c07aadb050351a65bb"_s },
        { u"small"_s, u"openai/whisper-small"_s, u"973afd24965f72e36ca33b3055d56a652f456b4d"_s },
        { u"large-v3-v20240930"_s, u"openai/whisper-large-v3-turbo"_s, u"41f01f3fe87f28c78e2fbf8b568835947dd65ed9"_s },
        { u"large-v3"_s, u"openai/whisper-large-v3-turbo"_s, u"41f01f3fe87f28c78e2fbf8b568835947dd65ed9"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        const std::optional<WhisperModelManifest> manifest = runtime.modelManifest(c.model);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->repository, c.repository);
        EXPECT_EQ(manifest->revision, c.commit);
        QStringList paths;
        for (const WhisperModelFile &file : manifest->files) {
            paths.append(file.path);
            EXPECT_TRUE(file.size.has_value());
        }
        EXPECT_EQ(paths,
            (QStringList { u"config.json"_s, u"model.safetensors"_s, u"preprocessor_config.json"_s, u"vocab.json"_s }));
        EXPECT_TRUE(ModelFileInstaller::manifestProblem(*manifest).isEmpty());
        const QByteArray path = "/" + c.repository.toUtf8() + "/resolve/" + c.commit.toUtf8() + "/config.json";
        hub.server.on("GET", path, test::Response(200, QByteArray(qsizetype(*manifest->files[0].size), '{')));
        const int before = hub.server.requestCount();
        try {
            test::runAsync(runtime.downloadModel(TaskContext(), c.model, hub.root.path(), {}, {}, {}, {}));
            ADD_FAILURE() << "stand-in bytes installed";
        } catch (const ModelInstallError &error) {
            EXPECT_TRUE(error.isVerificationFailure()) << error.message().toStdString();
        }
        ASSERT_EQ(hub.server.requestCount(), before + 1);
        EXPECT_EQ(hub.server.requests().constLast().path, path);
        EXPECT_FALSE(runtime.isModelInstalled(c.model, hub.root.path()));
        EXPECT_FALSE(QFileInfo::exists(runtime.modelFolder(c.model, hub.root.path())));
    }
    EXPECT_FALSE(runtime.modelManifest(u"tiny"_s).has_value());
    EXPECT_THROW(
        test::runAsync(runtime.downloadModel(TaskContext(), u"tiny"_s, hub.root.path(), {}, {}, {}, {})), Error);
}

TEST(GgmlWhisperRuntime, AModelWithoutAPublishedDigestIsRefusedBeforeAnyRequest)
{
    LoopbackHub hub;
    GgmlWhisperRuntime::Options options = hub.options();
    options.models[0].manifest.files[0].sha256.clear();
    GgmlWhisperRuntime runtime(options);
    try {
        test::runAsync(runtime.downloadModel(TaskContext(), u"base"_s, hub.root.path(), {}, {}, {}, {}));
        FAIL() << "expected a refusal";
    } catch (const ModelInstallError &error) {
        EXPECT_TRUE(error.message().contains(u"can't be downloaded yet"_s)) << error.message().toStdString();
    }
    EXPECT_EQ(hub.server.requestCount(), 0);
    EXPECT_TRUE(QDir(hub.root.path()).isEmpty());
}

TEST(GgmlWhisperRuntime, AModelPublishedLikeTheCatalogueInstallsDownloadedOrPlacedByHandAndLoads)
{
    const struct
    {
        const char *name;
        bool placedByHand;
    } cases[] = { { "downloaded", false }, { "placed by hand", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHub hub;
        // As the catalogue lists its files: a SHA-1, a rounded size, no pinned commit.
        GgmlWhisperRuntime::Options options = hub.options();
        WhisperModelManifest &manifest = options.models[0].manifest;
        manifest.revision.clear();
        manifest.files[0].size.reset();
        manifest.files[0].sha256.clear();
        manifest.files[0].sha1 = QCryptographicHash::hash(hub.model, QCryptographicHash::Sha1).toHex();
        manifest.files[0].approximateSize = (hub.model.size() >> 20 << 20) + (1 << 20);
        const QString folder = ModelFileInstaller::installedFolder(hub.root.path(), manifest);
        if (c.placedByHand) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(test::microModelPath(), QDir(folder).filePath(u"ggml-micro.bin"_s)));
        } else {
            hub.server.on("GET", "/tests/whisper-ggml/resolve/main/ggml-micro.bin", test::Response(200, hub.model));
        }
        GgmlWhisperRuntime runtime(options);
        QList<double> fractions;
        test::runAsync(runtime.downloadModel(TaskContext(), u"base"_s, hub.root.path(),
            [&fractions](double fraction) { fractions.append(fraction); }, {}, {}, {}));
        EXPECT_EQ(hub.server.requestCount(), c.placedByHand ? 0 : 1);
        ASSERT_FALSE(fractions.isEmpty());
        EXPECT_EQ(fractions.constLast(), 1.0);
        EXPECT_TRUE(ModelFileInstaller::isInstalled(hub.root.path(), manifest));

        WhisperRuntimeConfiguration configuration;
        configuration.model = u"base"_s;
        configuration.modelFolder = folder;
        const std::shared_ptr<WhisperPipeline> pipeline
            = test::runAsync(runtime.makePipeline(TaskContext(), configuration));
        WhisperDecodingOptions decoding = engineOptions(*pipeline);
        EXPECT_EQ(test::runAsync(pipeline->transcribe(TaskContext(), QList<float>(16000, 0.0f), decoding)).size(), 1);
        test::runAsync(pipeline->unloadModels(TaskContext()));
    }
}

TEST(GgmlWhisperRuntime, DownloadsVerifiesLoadsDecodesSpeechAndUnloads)
{
    VELMORA_REQUIRE_SPEECH();
    LoopbackHub hub;
    hub.serve();
    GgmlWhisperRuntime runtime(hub.options());
    QList<double> fractions;
    QList<std::pair<qint64, qint64>> bytes;
    test::runAsync(runtime.downloadModel(
        TaskContext(), u"base"_s, hub.root.path(), [&fractions](double fraction) { fractions.append(fraction); },
        [&bytes](qint64 received, qint64 total) {
            bytes.append({ received, total });
        },
        {}, {}));
    ASSERT_TRUE(ModelFileInstaller::isInstalled(hub.root.path(), *runtime.modelManifest(u"base"_s)));
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.back(), 1.0);
    // The same progress in bytes, up to the whole file.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes.back(), std::pair(qint64(hub.model.size()), qint64(hub.model.size())));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    WhisperRuntimeConfiguration configuration;
    configuration.model = u"base"_s;
    configuration.modelFolder = hub.modelFolder();
    const std::shared_ptr<WhisperPipeline> pipeline
        = test::runAsync(runtime.makePipeline(TaskContext(), configuration));
    ASSERT_TRUE(pipeline);
    ASSERT_NE(pipeline->tokenizer(), nullptr);
    EXPECT_EQ(pipeline->maximumTokenContext(), 224); // half the text context of 448
    EXPECT_GT(pipeline->tokenizer()->specialTokenBegin(), 0);
    for (const int token : pipeline->tokenizer()->encode(u" budget"_s))
        EXPECT_LT(token, pipeline->tokenizer()->specialTokenBegin());

    const QList<float> samples = speechSamples(u"The meeting starts at noon. We review the budget."_s);
    const WhisperDecodingOptions options = engineOptions(*pipeline);
    const QList<WhisperDecodingResult> first = test::runAsync(pipeline->transcribe(TaskContext(), samples, options));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].language, u"en"_s);
    EXPECT_EQ(first[0].seekTime, 0.0f);
    ASSERT_FALSE(first[0].segments.isEmpty());
    const float seconds = float(samples.size()) / 16000.0f;
    for (const WhisperSegment &segment : first[0].segments) {
        EXPECT_LE(0.0f, segment.start);
        EXPECT_LE(segment.start, segment.end);
        EXPECT_LE(segment.end, seconds + 1e-3f);
        ASSERT_EQ(segment.tokenLogProbs.size(), segment.tokens.size());
        for (const float logProb : segment.tokenLogProbs)
            EXPECT_LE(logProb, 0.0f);
        EXPECT_LE(segment.avgLogprob, 0.0f);
        EXPECT_GE(segment.noSpeechProb, 0.0f);
        EXPECT_LE(segment.noSpeechProb, 1.0f);
        EXPECT_GT(segment.compressionRatio, 0.0f);
    }
    // Fixed weights and temperature 0: the same chunk decodes to the same segments.
    const QList<WhisperDecodingResult> again = test::runAsync(pipeline->transcribe(TaskContext(), samples, options));
    ASSERT_EQ(again.size(), 1);
    ASSERT_EQ(again[0].segments.size(), first[0].segments.size());
    for (qsizetype i = 0; i < first[0].segments.size(); ++i) {
        EXPECT_EQ(again[0].segments[i].tokens, first[0].segments[i].tokens);
        EXPECT_EQ(again[0].segments[i].text, first[0].segments[i].text);
    }

    const WhisperLanguageDetection detection = test::runAsync(pipeline->detectLanguage(TaskContext(), samples));
    EXPECT_EQ(detection.logProbabilities.size(), 99);
    ASSERT_TRUE(detection.logProbabilities.contains(detection.language));
    for (auto it = detection.logProbabilities.cbegin(); it != detection.logProbabilities.cend(); ++it)
        EXPECT_LE(it.value(), detection.logProbabilities.value(detection.language));
    WhisperDecodingOptions detect = options;
    detect.language.reset();
    detect.detectLanguage = true;
    EXPECT_EQ(test::runAsync(pipeline->transcribe(TaskContext(), samples, detect))[0].language, detection.language);

    test::runAsync(pipeline->unloadModels(TaskContext()));
    EXPECT_THROW(test::runAsync(pipeline->transcribe(TaskContext(), samples, options)), Error);
}

TEST(GgmlWhisperRuntime, RefusesWhatItCannotLoadOrDecodeWithClearErrors)
{
    LoopbackHub hub;
    hub.serve();
    GgmlWhisperRuntime runtime(hub.options());
    WhisperRuntimeConfiguration configuration;
    configuration.model = u"base"_s;
    // Not downloaded yet, no folder, a model it doesn't have.
    configuration.modelFolder = hub.modelFolder();
    EXPECT_THROW(test::runAsync(runtime.makePipeline(TaskContext(), configuration)), WhisperRuntimeError);
    configuration.modelFolder.clear();
    EXPECT_THROW(test::runAsync(runtime.makePipeline(TaskContext(), configuration)), WhisperRuntimeError);
    configuration.model = u"small"_s;
    configuration.modelFolder = hub.modelFolder();
    EXPECT_THROW(test::runAsync(runtime.makePipeline(TaskContext(), configuration)), WhisperRuntimeError);

    // A file that is not a ggml model fails to load instead of crashing.
    QDir().mkpath(hub.modelFolder());
    QFile junk(QDir(hub.modelFolder()).filePath(u"ggml-micro.bin"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a model at all");
    junk.close();
    configuration.model = u"base"_s;
    EXPECT_THROW(test::runAsync(runtime.makePipeline(TaskContext(), configuration)), Error);
    ASSERT_TRUE(junk.remove());

    test::runAsync(runtime.downloadModel(TaskContext(), u"base"_s, hub.root.path(), {}, {}, {}, {}));
    const std::shared_ptr<WhisperPipeline> pipeline
        = test::runAsync(runtime.makePipeline(TaskContext(), configuration));
    const QList<float> second(16000, 0.0f);
    WhisperDecodingOptions options = engineOptions(*pipeline);
    options.language = u"xx"_s;
    EXPECT_THROW(test::runAsync(pipeline->transcribe(TaskContext(), second, options)), Error);

    // A cancelled caller gets a cancellation, not a result or a failure.
    TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    options.language = u"en"_s;
    EXPECT_THROW(test::runAsync(pipeline->transcribe(cancelled, second, options)), CancellationError);
    EXPECT_THROW(test::runAsync(pipeline->detectLanguage(cancelled, second)), CancellationError);
    // Still usable by the next caller.
    EXPECT_EQ(test::runAsync(pipeline->transcribe(TaskContext(), second, options)).size(), 1);
}

namespace {

TEST(WhisperModelSource, aCatalogueFileListsPlainlyNamedModelsAndNothingElse)
{
    const QTemporaryDir folder;
    const auto write = [&](const QByteArray &text) {
        const QString path = folder.filePath(u"catalogue.json"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    };
    const QByteArray entry = R"({"id":"base","repository":"tests/models","folder":"micro","file":"model.bin",)"
                             R"("sha1":"465707469ff3a37a2b9b8d8f89f2f99de7299dac","size":1234})";
    QString error;
    const QList<WhisperModelSource> read
        = WhisperModelSource::readCatalogueFile(write("{\"models\":[" + entry + "]}"), &error);
    ASSERT_EQ(read.size(), 1) << error.toStdString();
    EXPECT_EQ(read.first().model, u"base"_s);
    EXPECT_EQ(read.first().manifest.repository, u"tests/models"_s);
    EXPECT_EQ(read.first().manifest.folder, u"micro"_s);
    EXPECT_EQ(read.first().manifest.files.first().size, 1234);
    EXPECT_TRUE(read.first().isVerified());

    const std::pair<const char *, QByteArray> refused[] = {
        { "not JSON", "models: base" },
        { "no models", "{\"models\":[]}" },
        { "a folder that climbs out", QByteArray(entry).replace("\"micro\"", "\"..\"") },
        { "a file in a sub-folder", QByteArray(entry).replace("\"model.bin\"", "\"a/model.bin\"") },
        { "a repository of three parts", QByteArray(entry).replace("tests/models", "a/b/c") },
        { "no size", QByteArray(entry).replace(",\"size\":1234", "") },
        { "a repository read as a Qt resource", QByteArray(entry).replace("tests/models", ":tests/models") },
        { "a file read as a Qt resource", QByteArray(entry).replace("\"model.bin\"", "\":model.bin\"") },
    };
    for (const auto &[name, text] : refused) {
        error.clear();
        const QByteArray document
            = text.startsWith('{') && text.contains("\"id\"") ? "{\"models\":[" + text + "]}" : text;
        EXPECT_TRUE(WhisperModelSource::readCatalogueFile(write(document), &error).isEmpty()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    EXPECT_TRUE(WhisperModelSource::readCatalogueFile(folder.filePath(u"absent.json"_s), &error).isEmpty());

    // A mirror's address: every model of the file is fetched there; plain http only on this computer.
    EXPECT_TRUE(read.first().endpoint.isEmpty());
    for (const char *accepted : { "https://mirror.example.org/hub", "http://127.0.0.1:8080" }) {
        const QList<WhisperModelSource> mirrored = WhisperModelSource::readCatalogueFile(
            write("{\"endpoint\":\"" + QByteArray(accepted) + "\",\"models\":[" + entry + "]}"), &error);
        ASSERT_EQ(mirrored.size(), 1) << accepted;
        EXPECT_EQ(mirrored.first().endpoint, QUrl(QString::fromLatin1(accepted)));
    }
    for (const char *endpoint : { "\"http://mirror.example.org\"", "\"ftp://127.0.0.1/\"", "8080",
             "\"https://user:secret@mirror.example.org\"", "\"https://\"" }) {
        error.clear();
        EXPECT_TRUE(WhisperModelSource::readCatalogueFile(
            write("{\"endpoint\":" + QByteArray(endpoint) + ",\"models\":[" + entry + "]}"), &error)
                        .isEmpty())
            << endpoint;
        EXPECT_FALSE(error.isEmpty()) << endpoint;
    }
}

TEST(WhisperModelSource, aCatalogueFileListsACheckpointOnlyPinnedWithTheSizeAndOneDigestOfEachFile)
{
    const QTemporaryDir folder;
    const auto read = [&](const QByteArray &entry, QString *error) {
        QFile file(folder.filePath(u"catalogue.json"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"models\":[" + entry + "]}");
        file.close();
        return WhisperModelSource::readCatalogueFile(file.fileName(), error);
    };
    const QByteArray blob = "\"gitBlobSha1\":\"708cca09e7e8a9364e444efe8b4f9c2691fc5f51\"";
    const QByteArray entry = R"({"id":"base","repository":"openai/whisper-base","folder":"openai_whisper-base",)"
                             R"("revision":"e37978b90ca9030d5170a5c07aadb050351a65bb","checkpoint":[)"
                             R"({"path":"config.json","size":1983,)"
        + blob
        + R"(},)"
          R"({"path":"model.safetensors","size":290403936,)"
          R"("sha256":"07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b"},)"
          R"({"path":"preprocessor_config.json","size":184990,)"
        + blob
        + R"(},)"
          R"({"path":"vocab.json","size":835550,)"
        + blob + R"(}]})";
    QString error;
    const QList<WhisperModelSource> listed = read(entry, &error);
    ASSERT_EQ(listed.size(), 1) << error.toStdString();
    EXPECT_EQ(listed.first().format, WhisperModelSource::Format::checkpoint);
    EXPECT_EQ(listed.first().manifest.revision, u"e37978b90ca9030d5170a5c07aadb050351a65bb"_s);
    EXPECT_EQ(listed.first().manifest.files.size(), 4);
    EXPECT_TRUE(listed.first().isVerified());
    // The built-in catalogue holds to the same rule.
    for (const WhisperModelSource &source : WhisperModelSource::catalogue())
        EXPECT_TRUE(source.isVerified()) << source.model.toStdString();

    const std::pair<const char *, QByteArray> refused[] = {
        { "no commit", QByteArray(entry).replace("\"revision\":\"e37978b90ca9030d5170a5c07aadb050351a65bb\",", "") },
        { "a branch for a commit", QByteArray(entry).replace("e37978b90ca9030d5170a5c07aadb050351a65bb", "main") },
        { "a file missing", QByteArray(entry).replace("vocab.json", "merges.txt") },
        { "a file twice", QByteArray(entry).replace("vocab.json", "config.json") },
        { "a file that climbs out", QByteArray(entry).replace("vocab.json", "../vocab.json") },
        { "no size", QByteArray(entry).replace("\"size\":1983,", "") },
        { "a size as text", QByteArray(entry).replace("\"size\":1983", "\"size\":\"1983\"") },
        { "a malformed digest", QByteArray(entry).replace("07cadb9f", "zzzzzzzz") },
        { "two digests",
            QByteArray(entry).replace(
                "\"size\":290403936,", QByteArray("\"size\":290403936,").append(blob).append(',')) },
        { "a ggml file too",
            QByteArray(entry).replace("\"checkpoint\":", "\"file\":\"ggml-base.bin\",\"checkpoint\":") },
    };
    for (const auto &[name, text] : refused) {
        error.clear();
        EXPECT_TRUE(read(text, &error).isEmpty()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

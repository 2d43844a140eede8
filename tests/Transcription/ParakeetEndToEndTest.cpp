#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/LoopbackHttpServer.h"
#include "support/ModelHubRepository.h"
#include "support/NumpyReference.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>
#include <span>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using namespace velmora::test;

const QString endToEnd = u"Transcription/reference/parakeet_end_to_end.py"_s;

// A SentencePiece model of the micro decoder's 30 pieces, trained here as the real one was.
QString trainTokenizer(const QDir &folder)
{
    QFile corpus(folder.filePath(u"corpus.txt"_s));
    if (!corpus.open(QIODevice::WriteOnly))
        return {};
    corpus.write("the plan is ready and the budget was approved\nwe will ship the release next week\n"
                 "guten morgen zusammen\nbonjour a tous\n");
    corpus.close();
    QProcess trainer;
    trainer.start(QStandardPaths::findExecutable(u"spm_train"_s),
        { u"--input="_s + corpus.fileName(), u"--model_prefix="_s + folder.filePath(u"tokenizer"_s),
            u"--vocab_size=30"_s, u"--model_type=unigram"_s, u"--random_seed=5"_s, u"--num_threads=1"_s,
            u"--character_coverage=1.0"_s, u"--bos_id=-1"_s, u"--eos_id=-1"_s, u"--minloglevel=2"_s });
    if (!trainer.waitForFinished(60000) || trainer.exitCode() != 0)
        return {};
    return folder.filePath(u"tokenizer.model"_s);
}

// SentencePiece's own text for ids.
QString spmDecode(const QString &model, const QList<int> &ids)
{
    QStringList words;
    for (const int id : ids)
        words.append(QString::number(id));
    QProcess decoder;
    decoder.start(QStandardPaths::findExecutable(u"spm_decode"_s), { u"--model="_s + model, u"--input_format=id"_s });
    decoder.write(words.join(u' ').toUtf8() + "\n");
    decoder.closeWriteChannel();
    EXPECT_TRUE(decoder.waitForFinished(30000));
    return QString::fromUtf8(decoder.readAllStandardOutput()).chopped(1);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A 16 kHz mono 16-bit WAV image of `samples`.
QByteArray wavOf(std::span<const float> samples)
{
    QByteArray wav(44, '\0');
    const auto put32 = [&wav](int offset, quint32 value) { qToLittleEndian(value, wav.data() + offset); };
    const auto put16 = [&wav](int offset, quint16 value) { qToLittleEndian(value, wav.data() + offset); };
    std::memcpy(wav.data(), "RIFF", 4);
    put32(4, quint32(36 + samples.size() * 2));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, quint32(samples.size() * 2));
    for (const float sample : samples) {
        char bytes[2];
        qToLittleEndian(qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)), bytes);
        wav.append(bytes, 2);
    }
    return wav;
}

// The engine after Parakeet: answers every chunk at once and keeps what it was given.
class NextEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav) override
    {
        chunks.append(wav);
        co_return u"next engine"_s;
    }
    QList<QByteArray> chunks;
};

// The micro model's training archive on a loopback hub, fetched, verified and converted by the
// app's toolkit when a call starts, and the chunks' text against the float64 reference.
class ParakeetEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(u"spm_train"_s).isEmpty()
            || QStandardPaths::findExecutable(u"spm_decode"_s).isEmpty())
            VELMORA_SKIP_OR_FAIL("sentencepiece (spm_train, spm_decode) is not installed");
        VELMORA_REQUIRE_SPEECH();
        const QDir work(dir.path());
        tokenizer = trainTokenizer(work);
        ASSERT_FALSE(tokenizer.isEmpty());
        const QString archive = work.filePath(u"micro.nemo"_s);
        ASSERT_TRUE(runNumpyScript(endToEnd, { u"archive"_s, archive, tokenizer }));
        hub.files.insert(LocalParakeetToolkit::archiveName(), { readAll(archive), true });
        hub.serve(server);

        toolkit = std::make_shared<LocalParakeetToolkit>(
            LocalParakeetToolkit::Options { .root = work.filePath(u"data/Brindove/Parakeet"_s),
                .hubEndpoint = server.url().adjusted(QUrl::StripTrailingSlash),
                .status = &status });
        runtime = std::make_shared<ParakeetRuntime>(toolkit);
    }

    void TearDown() override
    {
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()));
    }

    // The engine the local route builds with the Parakeet switch on.
    std::shared_ptr<TranscriptionService> engineFor(const QString &language)
    {
        defaults.setBool(u"transcription.parakeetLive"_s, true);
        TranscriptionEngineFactory::Environment engines;
        engines.graniteModelsReady = [] { return false; };
        engines.kickGraniteWarmUp = [] {};
        engines.parakeetRuntime = runtime;
        built.push_back(TranscriptionEngineFactory::make(
            defaults, TranscriptionEngine::local, language, {}, u"base"_s, false, false, false, {}, {}, engines));
        return built.back();
    }

    // The reference's tokens for chunks decoded one after another on one context.
    QList<QList<int>> referenceTokens(const QList<QList<float>> &chunks)
    {
        QStringList arguments { u"transcribe"_s, LocalParakeetToolkit::modelFolder(toolkit->root()),
            dir.filePath(u"reference.json"_s) };
        for (qsizetype index = 0; index < chunks.size(); ++index) {
            const QString path = dir.filePath(u"chunk%1.f32"_s.arg(index));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char *>(chunks[index].constData()), chunks[index].size() * 4);
            arguments.append(path);
        }
        if (!runNumpyScript(endToEnd, arguments))
            return {};
        const QJsonObject result = QJsonDocument::fromJson(readAll(dir.filePath(u"reference.json"_s))).object();
        // The code under test decodes in float32: a decision this close could go either way.
        EXPECT_GT(result.value(u"lead"_s).toDouble(), 1e-3);
        QList<QList<int>> tokens;
        for (const QJsonValue &chunk : result.value(u"chunks"_s).toArray()) {
            QList<int> ids;
            for (const QJsonValue &id : chunk.toArray())
                ids.append(id.toInt());
            tokens.append(ids);
        }
        return tokens;
    }

    QTemporaryDir dir;
    QString tokenizer;
    ModelHubRepository hub { LocalParakeetToolkit::repository(), u"00112233445566778899aabbccddeeff00112233"_s, {} };
    LoopbackHttpServer server;
    ModelDownloadStatus status;
    std::shared_ptr<LocalParakeetToolkit> toolkit;
    std::shared_ptr<ParakeetRuntime> runtime;
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::shared_ptr<TranscriptionService>> built;
};

TEST_F(ParakeetEndToEndTest, speechThroughTheEngineRoadGivesTheReferencesText)
{
    const QString speech = SpeechFixture::make(u"the budget was approved, we ship next week"_s);
    ASSERT_FALSE(speech.isEmpty());
    const QList<float> samples = LocalWhisperTranscription::floatSamples(readAll(speech));
    ASSERT_GT(samples.size(), 32000);
    const qsizetype half = samples.size() / 2;
    const QList<QList<float>> chunks { samples.first(half), samples.mid(half) };

    const std::shared_ptr<TranscriptionService> german = engineFor(u"de"_s);
    ASSERT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(german));
    // An empty chunk loads nothing: the hub has not been asked yet.
    EXPECT_EQ(runAsync(german->transcribe(TaskContext(), wavOf({}), u"1:mic"_s)), QString());
    EXPECT_EQ(server.requestCount(), 0);

    // The call's start fetches, verifies and converts the archive in the background; once it is
    // loaded each chunk decodes from a fresh context. Between them, less than a hop of audio holds
    // no feature frame: it reads as nothing.
    runAsync(german->prewarm(TaskContext()));
    ASSERT_TRUE(waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(2)));
    QStringList texts;
    texts.append(runAsync(german->transcribe(TaskContext(), wavOf(chunks[0]), u"1:mic"_s), std::chrono::minutes(2)));
    EXPECT_EQ(runAsync(german->transcribe(TaskContext(), wavOf(QList<float>(100, 0.2f)), u"1:mic"_s)), QString());
    texts.append(runAsync(german->transcribe(TaskContext(), wavOf(chunks[1]), u"1:mic"_s), std::chrono::minutes(2)));
    EXPECT_TRUE(LocalParakeetToolkit::isReady(toolkit->root()));
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::ready);

    // The reference decodes the samples the engine was given, as 16-bit PCM read them back.
    QList<QList<float>> given;
    for (const QList<float> &chunk : chunks)
        given.append(LocalWhisperTranscription::floatSamples(wavOf(chunk)));
    // Each chunk from a fresh context, as the engine reads it.
    QList<QList<int>> expected;
    for (const QList<float> &chunk : given)
        expected.append(referenceTokens({ chunk }).value(0));
    ASSERT_EQ(expected.size(), 2);
    EXPECT_FALSE(expected[0].isEmpty() && expected[1].isEmpty()) << "the micro model emitted nothing to compare";
    for (qsizetype index = 0; index < 2; ++index)
        EXPECT_EQ(texts[index], spmDecode(tokenizer, expected[index])) << "chunk " << index;

    // Another call language, a fresh stream: the same text for the same audio, the language never
    // reaching the model; the model is not fetched again.
    const int requests = server.requestCount();
    const std::shared_ptr<TranscriptionService> english = engineFor(u"en"_s);
    EXPECT_EQ(runAsync(english->transcribe(TaskContext(), wavOf(chunks[0]), u"2:mic"_s)), texts[0]);
    EXPECT_EQ(server.requestCount(), requests);

    // The second chunk on a stream of its own reads as it did after the first: nothing carries over.
    EXPECT_EQ(runAsync(english->transcribe(TaskContext(), wavOf(chunks[1]), u"3:mic"_s)), texts[1]);
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// While the model is missing, or fetched again because its folder was damaged, no chunk waits for
// it and none is lost: the call's start begins the one download, every chunk meanwhile (the one
// that would have found the damage too) goes to the next engine, and once the model is loaded the
// chunks are Parakeet's.
TEST_F(ParakeetEndToEndTest, whileTheModelIsMissingOrFetchedAgainTheChunksGoToTheNextEngine)
{
    const QString speech = SpeechFixture::make(u"the plan is ready"_s);
    ASSERT_FALSE(speech.isEmpty());
    const QByteArray wav = readAll(speech);
    const QByteArray archive = hub.files.value(LocalParakeetToolkit::archiveName()).bytes;
    const QByteArray archivePath = hub.filePath(LocalParakeetToolkit::archiveName());
    const QString weights = LocalParakeetToolkit::modelFolder(toolkit->root()) + u"/model.safetensors"_s;
    struct Case
    {
        const char *name;
        std::function<void()> before; // what the previous run left
    };
    const QList<Case> cases {
        { "missing", [] {} },
        { "damaged",
            [&] {
                QFile file(weights);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.resize(file.size() / 2));
            } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_NO_FATAL_FAILURE(test.before());
        // A fresh process's runtime; the download stalls halfway until the test lets it go on.
        auto process = std::make_shared<ParakeetRuntime>(toolkit);
        const int fetchesBefore = int(std::count_if(server.requests().cbegin(), server.requests().cend(),
            [&](const RecordedRequest &request) { return request.path == archivePath; }));
        const qsizetype half = archive.size() / 2;
        server.enqueue("GET", archivePath, Response(200, archive.first(half)).heldPart(archive.mid(half)));
        auto next = std::make_shared<NextEngine>();
        ParakeetLiveTranscription engine(u"de"_s, process, next);

        runAsync(engine.prewarm(TaskContext()));
        ASSERT_TRUE(waitUntil(
            [&] {
                const ModelDownloadStatus::State state = status.state();
                return state.phase == ModelDownloadStatus::Phase::downloading && state.receivedBytes >= half;
            },
            std::chrono::minutes(1)));
        for (const QString &stream : { u"1:mic"_s, u"1:system"_s, u"1:mic"_s })
            EXPECT_EQ(runAsync(engine.transcribe(TaskContext(), wav, stream)), u"next engine"_s);
        EXPECT_EQ(next->chunks, QList<QByteArray>(3, wav));
        EXPECT_FALSE(process->isReady());

        server.releaseHeldParts();
        ASSERT_TRUE(waitUntil([&] { return process->isReady(); }, std::chrono::minutes(2)));
        const QString text = runAsync(engine.transcribe(TaskContext(), wav, u"1:mic"_s));
        EXPECT_NE(text, u"next engine"_s);
        EXPECT_EQ(next->chunks.size(), 3);
        EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::ready);
        const int fetches = int(std::count_if(server.requests().cbegin(), server.requests().cend(),
            [&](const RecordedRequest &request) { return request.path == archivePath; }));
        EXPECT_EQ(fetches - fetchesBefore, 1);
    }
}

} // namespace
} // namespace velmora

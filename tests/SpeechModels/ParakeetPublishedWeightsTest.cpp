#include "Config/Config.h"
#include "LiveCallRoad.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Parakeet/ParakeetTokenizer.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoMelSpectrogram.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Transcription/ChunkStitcher.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include "support/NumpyReference.h"
#include "support/PublishedParakeet.h"
#include "support/RealWhisperModels.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/SpokenSeams.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using namespace velmora::test;

const QString endToEnd = u"Transcription/reference/parakeet_end_to_end.py"_s;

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

// Lower case, punctuation gone, words split at spaces.
QStringList words(const QString &text)
{
    static const QRegularExpression notWord(u"[^\\p{L}\\p{N}' ]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().replace(notWord, u" "_s).split(u' ', Qt::SkipEmptyParts);
}

// Word error rate in percent: word edits over the spoken words.
double wordErrorRate(const QString &spoken, const QString &heard)
{
    const QStringList ref = words(spoken), hyp = words(heard);
    std::vector<qsizetype> row(size_t(hyp.size()) + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= hyp.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            row[size_t(j)]
                = std::min({ above + 1, row[size_t(j - 1)] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return 100.0 * double(row.back()) / double(std::max<qsizetype>(ref.size(), 1));
}

// One language: its sentences, each a chunk of one stream, each after the first decoded on the
// context the one before left.
struct Language
{
    const char *voice;
    std::vector<const char16_t *> sentences;
};

// A sentence of the language spoken as the engine gets it: 16-bit PCM read back. Empty, with
// `error` set, when it couldn't be made.
QList<float> spokenSentence(const Language &language, const char16_t *text, QString *error)
{
    SpeechOptions options;
    options.voice = QString::fromLatin1(language.voice);
    options.padSeconds = 0.3;
    options.dither = false;
    const QString speech = SpeechFixture::make(QString::fromUtf16(text), options, error);
    return speech.isEmpty() ? QList<float>() : LocalWhisperTranscription::floatSamples(readAll(speech));
}

// The least speech that shows each behaviour, as the float64 reference's time grows with it: one
// sentence a language, and a second in German for the context carried from chunk to chunk (the
// reference mishears a word of it, so the bound on the word error rate is also seen above zero).
const Language languages[] = {
    { "en-us", { u"The quarterly budget was approved this morning." } },
    { "de", { u"Guten Morgen, wir besprechen heute den Plan.", u"Das Budget für das nächste Jahr ist fertig." } },
    { "fr", { u"Bonjour à tous, nous parlons du budget." } },
    { "es", { u"Buenos días, hoy hablamos del presupuesto." } },
};

// The float64 reference's streams for `arguments` (after the mode and the folder) into `out`, run
// once per machine: kept in the model cache under a key of all it reads, that is its scripts, the
// converted folder's files (the weights by size, time and header: a new conversion rewrites them)
// and every chunk's samples.
bool referenceStreams(const QString &folder, const QStringList &arguments, const QString &out)
{
    QCryptographicHash key(QCryptographicHash::Sha256);
    QStringList scripts { testsSourceDir() + u'/' + endToEnd };
    const QDir parakeet(testsSourceDir() + u"/Platform/Parakeet/reference"_s);
    for (const QString &name : parakeet.entryList({ u"*.py"_s }, QDir::Files, QDir::Name))
        scripts.append(parakeet.filePath(name));
    for (const QString &script : scripts)
        key.addData(QByteArray(QFileInfo(script).fileName().toUtf8() + '\0' + readAll(script)));
    const QDir model(folder);
    for (const QString &name : model.entryList(QDir::Files, QDir::Name)) {
        key.addData(QByteArray(name.toUtf8() + '\0'));
        if (!name.endsWith(u".safetensors"_s)) {
            key.addData(readAll(model.filePath(name)));
            continue;
        }
        const QFileInfo weights(model.filePath(name));
        key.addData(QByteArray(QByteArray::number(weights.size()) + ':'
            + QByteArray::number(weights.lastModified().toMSecsSinceEpoch()) + ':'));
        QFile file(weights.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray length = file.read(8);
        if (length.size() == 8)
            key.addData(file.read(qint64(std::min<quint64>(qFromLittleEndian<quint64>(length.constData()), 1 << 24))));
    }
    for (const QString &argument : arguments)
        key.addData(argument == u"--"_s ? QByteArray("--") : readAll(argument));

    const QString cacheFolder = QDir(modelCacheRoot()).filePath(u"parakeet-reference"_s);
    QDir().mkpath(cacheFolder);
    const QString cached = QDir(cacheFolder).filePath(QString::fromLatin1(key.result().toHex()) + u".json"_s);
    if (!QFile::exists(cached)) {
        // Written apart by each process and moved into place whole: another run on this machine
        // may be making the same one.
        const QString written = cached + u".%1.part"_s.arg(QCoreApplication::applicationPid());
        QFile::remove(written);
        if (!runNumpyScript(endToEnd, QStringList { u"streams"_s, folder, written } + arguments))
            return false;
        if (!test::moveIntoPlace(written, cached) && !QFile::exists(cached))
            return false;
    }
    QFile::remove(out);
    return QFile::copy(cached, out);
}

// Bumped whenever the f32 road's tokens may have changed without its sources, its model or the
// audio changing: how this test hands the audio over.
constexpr int f32TokensVersion = 1;

// The threads the 8-bit check's encoders and decoder share.
constexpr int encoderThreads = 2;

// Everything the f32 road's tokens depend on but the audio: the sources of the encoder, its
// features, the decoder and the kernels under them (names and bytes), the compiler, the build and
// the threads, the converted model's files. Empty when a source or the model can't be read.
QByteArray f32RoadKey(const QDir &model)
{
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QByteArray(QByteArray::number(f32TokensVersion) + '\n' + decodeBuildKind().toLatin1() + '\n'
        + __VERSION__ + '\n' + QByteArray::number(encoderThreads) + " threads\n"));
    const QDir sources(testsSourceDir() + u"/../src/Platform"_s);
    for (const QString &area : { u"Compute"_s, u"Parakeet"_s, u"Speech"_s }) {
        const QDir dir(sources.filePath(area));
        const QStringList names = dir.entryList({ u"*.cpp"_s, u"*.h"_s }, QDir::Files, QDir::Name);
        if (names.isEmpty())
            return {};
        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                return {};
            key.addData(QByteArray((area + u'/' + name).toUtf8() + '\0'));
            key.addData(file.readAll());
        }
    }
    const QByteArray weights = filesDigest({ model.filePath(u"config.json"_s), model.filePath(u"model.safetensors"_s),
        model.filePath(u"tokenizer.model"_s) });
    if (weights.isEmpty())
        return {};
    key.addData(weights);
    return key.result();
}

// The f32 road's tokens for `audio`: as an earlier run on this machine kept them under `road` (see
// f32RoadKey) and the audio's samples, else decode() and kept. `cached` says which.
std::vector<int> f32Tokens(
    const QByteArray &road, std::span<const float> audio, const std::function<std::vector<int>()> &decode, bool *cached)
{
    *cached = false;
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(road);
    key.addData(QByteArrayView(reinterpret_cast<const char *>(audio.data()), qsizetype(audio.size_bytes())));
    const QString folder = sharedFixtureCacheDir() + u"/parakeet-f32-tokens"_s;
    const QString path = folder + u'/' + QString::fromLatin1(key.result().toHex()) + u".json"_s;
    if (QFile file(path); !road.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QJsonDocument kept = QJsonDocument::fromJson(file.readAll());
        if (kept.isArray()) {
            std::vector<int> tokens;
            for (const QJsonValue &token : kept.array())
                tokens.push_back(token.toInt());
            *cached = true;
            return tokens;
        }
    }
    const std::vector<int> tokens = decode();
    // Kept only when the road could be named; written whole or not at all.
    if (!road.isEmpty() && QDir().mkpath(folder)) {
        QJsonArray list;
        for (const int token : tokens)
            list.append(token);
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
            file.commit();
        }
    }
    return tokens;
}

// Where the float32 engine may decide otherwise than the float64 reference: a chunk whose
// closest decision the reference itself takes by less than this margin of the logits.
constexpr double nearTie = 1e-3;

// The hub's published Parakeet TDT 0.6B v3, fetched and converted once per machine by the app's
// own toolkit, then espeak-ng speech in four of its languages through the engine road against
// the float64 reference on the same converted weights.
class ParakeetPublishedWeightsTest : public testing::Test
{
protected:
    // One runtime for the suite, as for the calls of one app session: it never unloads, so each
    // test after the first finds the model loaded.
    struct Loaded
    {
        QString root;
        ModelDownloadStatus status;
        std::shared_ptr<LocalParakeetToolkit> toolkit;
        std::shared_ptr<ParakeetRuntime> runtime;
    };
    static std::unique_ptr<Loaded> &loaded()
    {
        static std::unique_ptr<Loaded> made;
        return made;
    }
    static void TearDownTestSuite() { loaded().reset(); }

    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        if (QStandardPaths::findExecutable(u"spm_decode"_s).isEmpty())
            VELMORA_SKIP_OR_FAIL("sentencepiece (spm_decode) is not installed");
        QElapsedTimer clock;
        clock.start();
        if (!loaded()) {
            auto made = std::make_unique<Loaded>();
            made->root = QDir(modelCacheRoot()).filePath(u"parakeet"_s);
            made->toolkit = std::make_shared<LocalParakeetToolkit>(
                LocalParakeetToolkit::Options { .root = made->root, .status = &made->status, .threads = threads });
            const PublishedParakeet model = fetchPublishedParakeet(*made->toolkit, made->root);
            // The hub serves this model here: under CI a failed fetch fails.
            if (model.fetchFailed)
                VELMORA_SKIP_OR_FAIL(qPrintable(model.why));
            ASSERT_TRUE(model.ready) << qPrintable(model.why);
            made->runtime = std::make_shared<ParakeetRuntime>(made->toolkit);
            loaded() = std::move(made);
        }
        root = loaded()->root;
        toolkit = loaded()->toolkit;
        runtime = loaded()->runtime;
        std::cout << "[ cost ] model ready in " << clock.restart() << " ms\n";
    }

    void TearDown() override
    {
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()));
    }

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

    // As the live-call gate's: the two cores of the smallest machine the tests run on, and a
    // thread count the kept whole-recording decodes can name.
    static constexpr int threads = 2;
    QTemporaryDir dir;
    QString root;
    std::shared_ptr<LocalParakeetToolkit> toolkit;
    std::shared_ptr<ParakeetRuntime> runtime;
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::shared_ptr<TranscriptionService>> built;
};

TEST_F(ParakeetPublishedWeightsTest, speechInFourLanguagesGivesTheReferencesTokensAndWordErrorRates)
{
    // Each sentence spoken, as the engine gets it: 16-bit PCM read back.
    QList<QList<QList<float>>> chunks;
    for (const Language &language : languages) {
        QList<QList<float>> sentences;
        for (const char16_t *text : language.sentences) {
            QString error;
            sentences.append(spokenSentence(language, text, &error));
            ASSERT_FALSE(sentences.back().isEmpty()) << qPrintable(error);
            ASSERT_GT(sentences.back().size(), 16000);
        }
        chunks.append(sentences);
    }

    QElapsedTimer clock;
    clock.start();
    // The engine road: the language's own stream, the sentences one after another.
    QList<QStringList> heard;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        const QString code = QString::fromLatin1(languages[index].voice).left(2);
        const std::shared_ptr<TranscriptionService> engine = engineFor(code);
        ASSERT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(engine)) << qPrintable(code);
        // The call's start loads the model; until it is loaded, chunks go to the next engine.
        runAsync(engine->prewarm(TaskContext()));
        ASSERT_TRUE(waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(3)));
        QStringList texts;
        for (const QList<float> &chunk : chunks[index])
            texts.append(
                runAsync(engine->transcribe(TaskContext(), wavOf(chunk), u"1:"_s + code), std::chrono::minutes(3)));
        heard.append(texts);
    }

    // The reference, every language a stream from a fresh context.
    const QString folder = LocalParakeetToolkit::modelFolder(root);
    QStringList arguments;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        if (index > 0)
            arguments.append(u"--"_s);
        for (qsizetype part = 0; part < chunks[index].size(); ++part) {
            const QList<float> given = LocalWhisperTranscription::floatSamples(wavOf(chunks[index][part]));
            const QString path = dir.filePath(u"chunk%1-%2.f32"_s.arg(index).arg(part));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char *>(given.constData()), given.size() * 4);
            arguments.append(path);
        }
    }
    const qint64 engineTime = clock.restart();
    ASSERT_TRUE(referenceStreams(folder, arguments, dir.filePath(u"reference.json"_s)));
    std::cout << "[ cost ] engine road " << engineTime << " ms, reference " << clock.elapsed() << " ms\n";
    const QJsonArray streams
        = QJsonDocument::fromJson(readAll(dir.filePath(u"reference.json"_s))).object().value(u"streams"_s).toArray();
    ASSERT_EQ(streams.size(), chunks.size());

    const QString tokenizer = QDir(folder).filePath(u"tokenizer.model"_s);
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        const Language &language = languages[index];
        const QJsonObject stream = streams[index].toObject();
        QStringList expected;
        for (qsizetype part = 0; part < chunks[index].size(); ++part) {
            QList<int> ids;
            for (const QJsonValue &id : stream.value(u"chunks"_s).toArray()[part].toArray())
                ids.append(id.toInt());
            expected.append(spmDecode(tokenizer, ids));
            const double lead = stream.value(u"leads"_s).toArray()[part].toDouble();
            if (lead >= nearTie)
                EXPECT_EQ(heard[index][part], expected.back()) << language.voice << " sentence " << part;
            else if (heard[index][part] != expected.back())
                std::cout << "[ near tie ] " << language.voice << " sentence " << part << ": lead " << lead
                          << ", engine \"" << qPrintable(heard[index][part]) << "\", reference \""
                          << qPrintable(expected.back()) << "\"\n";
        }
        QStringList said;
        for (const char16_t *text : language.sentences)
            said.append(QString::fromUtf16(text));
        const QString spoken = said.join(u' ');
        const double engineRate = wordErrorRate(spoken, heard[index].join(u' '));
        const double referenceRate = wordErrorRate(spoken, expected.join(u' '));
        std::cout << "[ WER ] " << language.voice << ": engine " << engineRate << " %, reference " << referenceRate
                  << " % (\"" << qPrintable(heard[index].join(u" | "_s)) << "\")\n";
        EXPECT_LE(engineRate, referenceRate + 1.0) << language.voice;
        // The model hears these voices: a mapping or feature fault would make it far worse.
        EXPECT_LE(referenceRate, 35.0) << language.voice << ": " << qPrintable(expected.join(u" | "_s));
    }
}

// The encoder with its products' inputs as 8-bit codes beside the f32 encoder on the published
// weights: each sentence of the four languages and then the 50 s talk decoded from a fresh context
// by both, every token sequence that differs printed, and the word error rate of the coded encoder
// no worse than the f32 one's by more than a point. The f32 road's tokens are its reference here,
// kept per machine under everything they depend on (f32RoadKey): the coded road decodes every run.
TEST_F(ParakeetPublishedWeightsTest, eightBitActivationsHearTheFourLanguagesAsTheF32EncoderDoes)
{
    const QDir folder(LocalParakeetToolkit::modelFolder(root));
    QFile configFile(folder.filePath(u"config.json"_s));
    ASSERT_TRUE(configFile.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(configFile.readAll()).object();
    const QString weights = folder.filePath(u"model.safetensors"_s);
    const std::shared_ptr<const SafetensorsFile> file = SafetensorsFile::open(weights);
    compute::ComputeThreadPool pool(encoderThreads);
    const NemoMelConfig melConfig = NemoMelConfig::fromNemo(config.value(u"preprocessor"_s).toObject());
    const NemoMelSpectrogram features(
        melConfig, NemoMelSpectrogram::readFilters(CheckpointReader(weights, *file), melConfig));
    const FastConformerConfig encoderConfig = FastConformerConfig::fromNemo(config.value(u"encoder"_s).toObject());
    FastConformer f32(file, encoderConfig, u"encoder."_s, &pool), coded(file, encoderConfig, u"encoder."_s, &pool);
    coded.setEightBitActivations(true);
    ASSERT_TRUE(coded.eightBitActivations());
    const ParakeetTDTDecoder decoder(file, config, &pool);
    const ParakeetTokenizer tokenizer(folder.filePath(u"tokenizer.model"_s));

    const QByteArray road = f32RoadKey(folder);
    EXPECT_FALSE(road.isEmpty()) << "the f32 road's sources or the converted model's files can't be read";
    int differing = 0, sentences = 0, kept = 0;
    std::vector<float> lastMel;
    int lastFrames = 0;
    for (const Language &language : languages) {
        QStringList heardF32, heardCoded, said;
        for (const char16_t *text : language.sentences) {
            QString error;
            const QList<float> samples = spokenSentence(language, text, &error);
            ASSERT_FALSE(samples.isEmpty()) << qPrintable(error);
            const std::span<const float> audio(samples.constData(), size_t(samples.size()));
            const int melFrames = features.utteranceFrames(audio.size());
            const std::vector<float> mel = features.compute(audio);
            const auto tokensOf = [&](const std::vector<float> &encoded) {
                ParakeetTDTState state = decoder.freshState();
                return decoder.decode(encoded, int(encoded.size() / size_t(encoderConfig.dModel)), state);
            };
            bool cached = false;
            const std::vector<int> plain = f32Tokens(
                road, audio, [&] { return tokensOf(f32.run(mel, melFrames)); }, &cached);
            kept += cached;
            const std::vector<int> eightBit = tokensOf(coded.run(mel, melFrames));
            lastMel = mel;
            lastFrames = melFrames;
            heardF32.append(tokenizer.decode(plain));
            heardCoded.append(tokenizer.decode(eightBit));
            said.append(QString::fromUtf16(text));
            ++sentences;
            if (plain != eightBit) {
                ++differing;
                std::cout << "[ 8-bit differs ] " << language.voice << ": f32 \"" << qPrintable(heardF32.back())
                          << "\", 8-bit \"" << qPrintable(heardCoded.back()) << "\"\n";
            }
        }
        const double rateF32 = wordErrorRate(said.join(u' '), heardF32.join(u' '));
        const double rateCoded = wordErrorRate(said.join(u' '), heardCoded.join(u' '));
        std::cout << "[ WER ] " << language.voice << ": f32 " << rateF32 << " %, 8-bit " << rateCoded << " %\n";
        EXPECT_LE(rateCoded, rateF32 + 1.0) << language.voice;
    }
    std::cout << "[ 8-bit ] " << differing << " of " << sentences << " sentences decode to other tokens (f32 tokens of "
              << kept << " decoded on an earlier run)\n";
    // The 50 s talk as one recording: its tokens too, and its word error rate.
    {
        QString error;
        const std::optional<SpokenTalk> talk = spokenTalk(&error, u"en-us"_s, 160, false);
        ASSERT_TRUE(talk) << qPrintable(error);
        std::vector<float> audio(talk->samples.size());
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = float(talk->samples[i]) / 32768.0f;
        const int melFrames = features.utteranceFrames(audio.size());
        const std::vector<float> mel = features.compute(audio);
        const auto tokensOf = [&](const FastConformer &encoder) {
            const std::vector<float> encoded = encoder.run(mel, melFrames);
            ParakeetTDTState state = decoder.freshState();
            return decoder.decode(encoded, int(encoded.size() / size_t(encoderConfig.dModel)), state);
        };
        bool cached = false;
        const std::vector<int> plain = f32Tokens(
            road, audio, [&] { return tokensOf(f32); }, &cached);
        const std::vector<int> eightBit = tokensOf(coded);
        const QString said = talkSentences().join(u' ');
        const double rateF32 = wordErrorRate(said, tokenizer.decode(plain));
        const double rateCoded = wordErrorRate(said, tokenizer.decode(eightBit));
        std::cout << "[ WER ] talk of " << audio.size() / 16000.0 << " s: f32 " << rateF32 << " %, 8-bit " << rateCoded
                  << " %, " << (plain == eightBit ? "the same tokens" : "other tokens")
                  << (cached ? " (f32 decoded on an earlier run)" : "") << "\n";
        if (plain != eightBit)
            std::cout << "[ 8-bit differs ] talk: f32 \"" << qPrintable(tokenizer.decode(plain)) << "\", 8-bit \""
                      << qPrintable(tokenizer.decode(eightBit)) << "\"\n";
        EXPECT_LE(rateCoded, rateF32 + 1.0);
    }
    // With f32 inputs again its matrices turn back into the f32 encoder's layout: the same values
    // as the f32 encoder gives the last sentence.
    const std::vector<float> lastF32 = f32.run(lastMel, lastFrames);
    coded.setEightBitActivations(false);
    EXPECT_EQ(coded.run(lastMel, lastFrames), lastF32);
}

// A talk of about 50 s cut by the live chunker at the call's settings (6 s chunks sharing 1.5 s,
// seams moved up to 1 s into pauses, the far side's voice gate), each chunk decoded on the call's
// stream with its place in it and stitched as the live transcript is: as good as the same engine
// on the whole recording. Context carried into a chunk that starts again on words it has read
// loses most of them.
TEST_F(ParakeetPublishedWeightsTest, aLiveTalkCutIntoOverlappingChunksIsHeardAsWellAsTheWholeRecording)
{
    QString error;
    // Without dither, so that the whole recording's decode can be kept per machine.
    const std::optional<SpokenTalk> talk = spokenTalk(&error, u"en-us"_s, 160, false);
    ASSERT_TRUE(talk) << qPrintable(error);
    const std::vector<CutChunk> chunks
        = cutThrough(talk->samples, Config::transcriptionChunkSeconds(), 1.5, 1, 0.0025f);
    ASSERT_GE(chunks.size(), 8u);
    const auto wavOfPCM = [](std::span<const qint16> pcm) {
        std::vector<float> samples;
        samples.reserve(pcm.size());
        for (const qint16 sample : pcm)
            samples.push_back(float(sample) / 32767.0f);
        return wavOf(samples);
    };
    const std::shared_ptr<TranscriptionService> engine = engineFor(u"en"_s);
    ASSERT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(engine));
    runAsync(engine->prewarm(TaskContext()));
    ASSERT_TRUE(waitUntil([&] { return runtime->isReady(); }, std::chrono::minutes(3)));

    QElapsedTimer clock;
    clock.start();
    QString live, last;
    qsizetype lastStart = -1, lastEnd = -1;
    int empty = 0;
    for (const CutChunk &chunk : chunks) {
        const QString text
            = runAsync(engine->transcribeAt(TaskContext(), wavOfPCM(chunk.samples), u"1:system"_s, chunk.start),
                std::chrono::minutes(3))
                  .trimmed();
        std::cout << "[ chunk ] " << chunk.start / 16000.0 << " - " << chunk.end() / 16000.0 << " s: \""
                  << qPrintable(text) << "\"\n";
        // As the road joins them: to the chunk before when it heard something and this one starts
        // inside it, else not at all.
        if (text.isEmpty()) {
            ++empty;
            last.clear();
            continue;
        }
        const bool overlaps = !last.isEmpty() && chunk.start >= lastStart && chunk.start < lastEnd;
        live += u' ' + (overlaps ? ChunkStitcher::stitch(last, text, ChunkStitcher::Seam::sharesAudio) : text);
        last = text;
        lastStart = chunk.start;
        lastEnd = chunk.end();
    }
    const qint64 liveTime = clock.restart();
    // Decoded once per machine and kept under everything it depends on (LiveCallRoad.h).
    std::vector<float> talkSamples;
    talkSamples.reserve(talk->samples.size());
    for (const qint16 sample : talk->samples)
        talkSamples.push_back(float(sample) / 32767.0f);
    const WholeRecordingKey key
        = parakeetWholeRecordingKey(LocalParakeetToolkit::modelFolder(toolkit->root()), threads);
    EXPECT_FALSE(key.modelDigest.isEmpty()) << "the converted model's files can't be read";
    const WholeRecording kept = wholeRecording(key, talkSamples, [&](const QByteArray &wav) {
        return runAsync(engine->transcribe(TaskContext(), wav, u"2:system"_s), std::chrono::minutes(5));
    });
    const QString whole = kept.text;
    const qint64 wholeTime = clock.elapsed();

    const QString spoken = talkSentences().join(u' ');
    const double liveRate = wordErrorRate(spoken, live), wholeRate = wordErrorRate(spoken, whole);
    std::cout << "[ WER ] talk of " << talk->samples.size() / 16000.0 << " s in " << chunks.size() << " chunks ("
              << empty << " empty): live " << liveRate << " %, whole recording " << wholeRate << " % (live " << liveTime
              << " ms, whole " << wholeTime << " ms" << (kept.cached ? ", decoded on an earlier run" : "")
              << ")\n  live: \"" << qPrintable(live.trimmed()) << "\"\n  whole: \"" << qPrintable(whole) << "\"\n";
    EXPECT_LE(wholeRate, 10.0) << qPrintable(whole);
    EXPECT_LE(liveRate, wholeRate + 4.0) << qPrintable(live);
}

} // namespace
} // namespace velmora

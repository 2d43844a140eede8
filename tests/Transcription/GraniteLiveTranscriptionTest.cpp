/*
 * Runs live chunks through GraniteLiveTranscription and DudodidIDEBackend against a loopback model
 * hub, with micro checkpoints and scripted models in place of full ones. A chunk makes the backend
 * fetch both models into a storage root, load them through a GraniteModelRuntime, recognise the
 * audio and pass the raw text on to punctuation. Tests change the served files, the files on disk
 * or the runtime, then read the returned text, the load and request counts and the
 * ModelDownloadStatus. Status changes from the backend arrive as posted work, so the tests drain
 * that before they read them. The last part covers handing a call to a fallback engine and
 * starting a warm-up in the background.
 */
#include "Transcription/GraniteLiveTranscription.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "Platform/Async.h"
#include "Platform/ModelDownloadStatus.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/OnceFlag.h"

#include "ScriptedWhisperRuntime.h"
#include "support/GraniteMicroCheckpoint.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelHubRepository.h"
#include "support/PunctuationMicroCheckpoint.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString revision = u"0123456789abcdef0123456789abcdef01234567"_s;

// What the scripted models saw, written on the backend's thread.
struct ModelLog
{
    // Held by both scripted models while they write and by a test while it reads the lists, since
    // the two sides run on different threads.
    std::mutex lock;
    QList<GraniteActivationPrecision> precisions;
    // Two entries for each chunk, the chunk duration and then the context, so two chunks give four
    // values.
    QList<double> contexts;
    QList<int> sampleRates;
    QStringList sources;
    QStringList formatted;
};

// Gives back its fixed text whatever the audio holds, so a test's result depends only on the path
// the chunk took. The arguments worth checking go into the log.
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

// The prefix proves that a text went through punctuation, and the text behind it is left as it
// came, so its white space can be checked.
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

// A runtime that loads its models only from a folder the model cache finds complete.
class ScriptedGraniteRuntime final : public GraniteModelRuntime
{
public:
    std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &folder) override
    {
        // Counted ahead of the checks, so a load that throws counts as well. The tests rely on
        // this to see that a refused model is not loaded a second time.
        ++recognizerLoads;
        requireModel(folder, GraniteManagedModelKind::speech);
        if (refuse)
            throw GraniteRecognizerError::unsupportedConfiguration(
                u"Tensor w holds values that are not finite numbers."_s);
        // The recognizer takes its own copy of the text, so a test has to set raw before the first
        // chunk loads the model; a later change would not reach it.
        return std::make_unique<ScriptedRecognizer>(log, raw);
    }
    std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &folder) override
    {
        ++formatterLoads;
        requireModel(folder, GraniteManagedModelKind::punctuation);
        return std::make_unique<ScriptedFormatter>(log);
    }

    std::shared_ptr<ModelLog> log = std::make_shared<ModelLog>();
    QString raw = u"we ship on friday"_s;
    bool refuse = false; // the loader refuses the speech model, as a full load of bad weights does
    // Atomic because the loads happen on the backend's thread while the test's thread reads the
    // counters.
    std::atomic<int> recognizerLoads = 0;
    std::atomic<int> formatterLoads = 0;

private:
    static void requireModel(const QString &folder, GraniteManagedModelKind kind)
    {
        // Demands the right kind as well as complete files, so swapped folders or a load started
        // before its download was finished fail here with an exception.
        if (GraniteModelCache::detectedKind(folder) != kind)
            throw GraniteEngineError(u"not a complete model"_s);
    }
};

// The files of a micro speech checkpoint the loader accepts, written once.
QMap<QString, ModelHubRepository::File> loadableSpeechModel()
{
    // The folder is deleted when the lambda returns, so the file contents are read into the map
    // before that. Each fixture gets its own copy of the map, and a test that alters its files
    // leaves the next one's as they were.
    static const QMap<QString, ModelHubRepository::File> files = [] {
        QTemporaryDir folder;
        writeMicroCheckpoint(folder.path(), 4, 3);
        return ModelHubRepository::folderFiles(folder.path());
    }();
    return files;
}

// Gives each test an empty storage root, a hub serving both models, and an engine over the
// scripted runtime. Nothing is requested until a chunk or a warm-up asks for the models.
class GraniteBackendTest : public ::testing::Test
{
protected:
    GraniteBackendTest()
    {
        speech.serve(hub);
        punctuation.serve(hub);
    }

    int requestsFor(const ModelHubRepository &repository) const
    {
        int count = 0;
        // Matches on the repository's id anywhere in the path, so listing and file requests both
        // count.
        for (const RecordedRequest &request : hub.requests())
            count += request.path.contains(repository.id.toUtf8()) ? 1 : 0;
        return count;
    }

    // Backends made here share the fixture's root, hub and status. A second one therefore finds
    // what the first downloaded, but has no models loaded yet.
    std::shared_ptr<DudodidIDEBackend> makeBackend(std::shared_ptr<GraniteModelRuntime> over)
    {
        DudodidIDEBackend::Environment environment;
        environment.runtime = std::move(over);
        environment.modelRoot = root.path();
        environment.network = &network;
        environment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
        environment.downloadStatus = &status;
        return std::make_shared<DudodidIDEBackend>(environment);
    }

    QString transcribe(GraniteLiveTranscription &engine, qsizetype samples = 1600)
    {
        // The default of 1600 samples is a tenth of a second at 16 kHz, well over the length below
        // which a chunk is dropped.
        return runAsync(engine.transcribe(TaskContext(), makeWav(samples), u"1:mic"_s));
    }

    // The order of these members matters. The backend is built from the root, the hub's address,
    // the network manager, the status and the runtime, so they have to be declared before it;
    // being destroyed in reverse order, they also outlive it.
    QTemporaryDir root;
    LoopbackHttpServer hub;
    ModelHubRepository speech { GraniteModelLoader::defaultModelID(), revision, loadableSpeechModel() };
    ModelHubRepository punctuation { PunctuationModelLoader::defaultModelID(), revision,
        ModelHubRepository::punctuationModel() };
    QNetworkAccessManager network;
    ModelDownloadStatus status;
    std::shared_ptr<ScriptedGraniteRuntime> runtime = std::make_shared<ScriptedGraniteRuntime>();
    std::shared_ptr<DudodidIDEBackend> backend = makeBackend(runtime);
    GraniteLiveTranscription engine { backend };
};

// Places a model folder's files under a storage root's models folder.
void place(const QString &root, const QString &id, const QMap<QString, ModelHubRepository::File> &files)
{
    const QDir folder(QDir(root).filePath(u"models/"_s + id));
    // Makes the model's own folder and nothing below it, so the keys have to be plain file names.
    QDir().mkpath(folder.path());
    for (auto file = files.begin(); file != files.end(); ++file) {
        QFile written(folder.filePath(file.key()));
        // A failed ASSERT leaves only this helper, and the calling test goes on; that is also why
        // the helper has to return void.
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(file->bytes);
    }
}

// Renames the speech tokenizer's pieces to letters only, which the micro punctuation model's
// tokenizer spells without an unknown piece: its labels then reach the text.
void spellInLetters(const QString &folder)
{
    QFile file(folder + u"/tokenizer.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject tokenizer = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject model = tokenizer.value(u"model"_s).toObject();
    const QJsonObject vocabulary = model.value(u"vocab"_s).toObject();
    QJsonObject renamed;
    for (auto piece = vocabulary.begin(); piece != vocabulary.end(); ++piece) {
        // The id decides the new spelling and stays the same itself, so the checkpoint's outputs
        // still point at the right pieces.
        const int id = piece->toInt();
        // Keeps the tokenizer's mark for a leading space, so the decoded text still falls into
        // words.
        const QString space = piece.key().startsWith(u"\u0120"_s) ? u"\u0120"_s : QString();
        // The id is written as two letters, the low one first: 30 gives e for 30 % 26 = 4 and b
        // for 30 / 26 = 1, hence eb. The spellings are distinct letters for ids up to 675. Id 0
        // keeps its own name.
        renamed.insert(id == 0 ? piece.key() : space + QChar(u'a' + id % 26) + QChar(u'a' + id / 26), id);
    }
    model.insert(u"vocab"_s, renamed);
    tokenizer.insert(u"model"_s, model);
    // Truncated because the renamed vocabulary can be shorter than the old one, whose tail would
    // otherwise follow the new JSON.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(tokenizer).toJson());
}

// Three seconds of a tone sweeping from 200 Hz to 4 kHz, its loudness rising and falling, so that
// the frames differ and the micro model's ids change along the chunk.
QByteArray sweepWav()
{
    constexpr qsizetype count = 48000;
    // Supplies the header and the right length; the loop then overwrites the silent samples.
    QByteArray wav = makeWav(count, 0);
    double phase = 0;
    for (qsizetype index = 0; index < count; ++index) {
        const double t = double(index) / double(count);
        // Adds up the phase step by step, so the tone has no jumps while its frequency moves;
        // halfway through it is at 2100 Hz. Multiplying the current frequency by the time instead
        // would sweep too fast.
        phase += 2 * M_PI * (200 + 3800 * t) / 16000;
        const double loudness = 0.05 + 0.4 * std::abs(std::sin(5 * M_PI * t));
        // Samples are 16-bit little-endian and start after the 44 header bytes, so sample 100 lies
        // at byte 244. Loudness peaks at 0.45, about 14745, well inside the range of qint16.
        qToLittleEndian(qint16(std::lround(loudness * 32767 * std::sin(phase))), wav.data() + 44 + 2 * index);
    }
    return wav;
}

} // namespace

TEST_F(GraniteBackendTest, firstChunkFetchesVerifiesAndLoadsBothModelsOnce)
{
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    EXPECT_EQ(transcribe(engine), u"Punctuated:we ship on friday"_s);
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    const int fetched = hub.requestCount();
    EXPECT_GT(requestsFor(speech), 0);
    EXPECT_GT(requestsFor(punctuation), 0);

    // A second engine over the same backend shares its loaded models, so the request count and
    // both load counters must stay where the first chunk left them.
    GraniteLiveTranscription second(backend);
    EXPECT_EQ(transcribe(second), u"Punctuated:we ship on friday"_s);
    EXPECT_EQ(hub.requestCount(), fetched);
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 1);

    std::lock_guard guard(runtime->log->lock);
    EXPECT_EQ(runtime->log->precisions, QList<GraniteActivationPrecision>(2, GraniteActivationPrecision::fp16));
    // Each of the two chunks goes in whole, with duration 0 and a context of 10.24.
    EXPECT_EQ(runtime->log->contexts, (QList<double> { 0, 10.24, 0, 10.24 }));
    EXPECT_EQ(runtime->log->sampleRates, (QList<int> { 16000, 16000 }));
    // The path only names the chunk; the samples come from memory.
    EXPECT_EQ(runtime->log->sources, (QStringList { u"/live-chunk"_s, u"/live-chunk"_s }));
}

TEST_F(GraniteBackendTest, shortChunksAndBlankRawTextNeverReachTheModelsTheyNeedNot)
{
    // 256 samples is the longest chunk that is dropped: it gives an empty text without a download
    // or a load. The 257 samples below are the shortest that reach the recognizer.
    EXPECT_EQ(transcribe(engine, 256), QString());
    EXPECT_EQ(runtime->recognizerLoads, 0);
    EXPECT_EQ(hub.requestCount(), 0);

    // Set while no model is loaded yet, since the recognizer copies the text when it is made.
    runtime->raw = u" \n\t "_s;
    EXPECT_EQ(transcribe(engine, 257), QString());
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 0); // the punctuation model is not even fetched
    EXPECT_GT(requestsFor(speech), 0);
    EXPECT_EQ(requestsFor(punctuation), 0);
}

// Blank text stops before punctuation, but that test must not trim what is passed on: the leading
// spaces and the line break have to come out as they went in.
TEST_F(GraniteBackendTest, rawTextReachesPunctuationUntrimmed)
{
    auto padded = std::make_shared<ScriptedGraniteRuntime>();
    padded->raw = u"  hello there \n"_s;
    GraniteLiveTranscription over(makeBackend(padded));
    EXPECT_EQ(transcribe(over), u"Punctuated:  hello there \n"_s);
}

TEST_F(GraniteBackendTest, aCorruptDownloadNeverCountsAsInstalledAndTheNextChunkTriesAgain)
{
    // A reference into the served repository, so changes to it alter what the hub sends from the
    // next request on.
    ModelHubRepository::File &weights = speech.files[u"model.safetensors"_s];
    const QByteArray published = weights.bytes;
    // The listing goes on describing the published bytes while the hub sends altered ones. As the
    // size still fits, only the digest can tell them apart.
    weights.listedAs = published;
    weights.bytes[40] = 'X'; // same size, another digest
    EXPECT_THROW(transcribe(engine), GraniteModelManagementError);
    EXPECT_EQ(runtime->recognizerLoads, 0);
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    // Not even a partial folder is left, so a later look at the disk cannot take the failed
    // download for a model.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(u"models/"_s + speech.id)));

    // The listing still describes these bytes, so content and digest agree again and the same
    // engine succeeds without being rebuilt.
    weights.bytes = published;
    EXPECT_EQ(transcribe(engine), u"Punctuated:we ship on friday"_s);
    EXPECT_EQ(runtime->recognizerLoads, 1);
}

// What the user sees of the download: its bytes as they come, nothing once both models are in,
// and a failure with its reason.
TEST_F(GraniteBackendTest, theDownloadShowsItsBytesAndItsFailure)
{
    QList<ModelDownloadStatus::State> seen;
    QObject::connect(&status, &ModelDownloadStatus::changed, [&] { seen.append(status.state()); });
    EXPECT_EQ(transcribe(engine), u"Punctuated:we ship on friday"_s);
    // Without this the last changes might still be waiting, and both the recorded states and the
    // current one would lag behind the chunk that has just finished.
    async::drainPostedWork();
    ASSERT_FALSE(seen.isEmpty());
    // Looks in the recorded states because the current one has already moved on to ready.
    const auto downloading = std::find_if(seen.cbegin(), seen.cend(),
        [](const ModelDownloadStatus::State &state) { return state.phase == ModelDownloadStatus::Phase::downloading; });
    ASSERT_NE(downloading, seen.cend());
    ASSERT_TRUE(downloading->totalBytes);
    EXPECT_GT(*downloading->totalBytes, 0);
    EXPECT_LE(downloading->receivedBytes, *downloading->totalBytes);
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::ready);

    // A backend over another root downloads again, and this time the weights are wrong.
    QTemporaryDir otherRoot;
    DudodidIDEBackend::Environment environment;
    environment.runtime = runtime;
    environment.modelRoot = otherRoot.path();
    environment.network = &network;
    environment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
    environment.downloadStatus = &status;
    GraniteLiveTranscription failing(std::make_shared<DudodidIDEBackend>(environment));
    ModelHubRepository::File &weights = speech.files[u"model.safetensors"_s];
    // Copied before the byte is changed, so that the listing holds the digest of the sound file.
    weights.listedAs = weights.bytes;
    weights.bytes[40] = 'X';
    EXPECT_THROW(transcribe(failing), GraniteModelManagementError);
    async::drainPostedWork();
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::failed);
    EXPECT_FALSE(status.state().reason.isEmpty());
}

// The app's engine over the platform's runtime: the downloaded checkpoints are what recognise the
// chunk and punctuate its text.
TEST_F(GraniteBackendTest, thePlatformRuntimeTranscribesWithTheDownloadedCheckpoint)
{
    QTemporaryDir made;
    writeMicroCheckpoint(made.path(), 4, 7);
    spellInLetters(made.path());
    QTemporaryDir madePunctuation;
    writePunctuationMicroModel(madePunctuation.path(), 5);
    // The hub's routes read these repositories at each request: they outlive the test body.
    speech.files = ModelHubRepository::folderFiles(made.path());
    punctuation.files = ModelHubRepository::folderFiles(madePunctuation.path());
    speech.serve(hub);
    punctuation.serve(hub);

    const QByteArray wav = sweepWav();
    const GraniteAudio audio { LocalWhisperTranscription::floatSamples(wav), 16000, QUrl::fromLocalFile(u"/c"_s) };
    // The reference text comes from calling the recognizer directly with what the backend passes
    // for a live chunk: fp16, duration 0 and context 10.24. Should the backend's arguments change,
    // these have to follow, or the two texts may differ.
    const QString expected = GraniteCTCRecognizer(made.path())
                                 .transcribe(audio, GraniteActivationPrecision::fp16, 0, 0, 0, 10.24, nullptr, {})
                                 .text;
    // Blank text would never reach punctuation, and the comparison at the end would then prove
    // nothing about it.
    ASSERT_FALSE(expected.trimmed().isEmpty());
    const QString punctuated = PunctuationFormatter(madePunctuation.path()).format(expected, nullptr, {}).text;
    // If the formatter left the text alone, the final check would pass even with punctuation
    // skipped.
    ASSERT_NE(punctuated, expected) << expected.toStdString(); // the micro model's labels change the text
    // The fixture's own backend holds the scripted runtime, so the real models need a backend of
    // their own over the same root.
    GraniteLiveTranscription platform(makeBackend(GraniteModelRuntime::platformDefault()));
    EXPECT_EQ(runAsync(platform.transcribe(TaskContext(), wav, u"1:mic"_s)), punctuated);
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
}

TEST_F(GraniteBackendTest, warmUpLoadsBothModelsAndOnlyLogsAFailure)
{
    runAsync(backend->warmUp(TaskContext()));
    EXPECT_EQ(runtime->recognizerLoads, 1);
    EXPECT_EQ(runtime->formatterLoads, 1);
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));

    // The models are on disk by now, so this warm-up goes on to load them with the platform's
    // runtime. Whether or not they load, nothing may be thrown to whoever awaits it.
    EXPECT_NO_THROW(runAsync(makeBackend(GraniteModelRuntime::platformDefault())->warmUp(TaskContext())));
}

// Rewrites the weights file of the speech model under `root`: `edit` gets the header and the data.
void spoilWeights(const QString &root, const std::function<void(QJsonObject &header, QByteArray &data)> &edit)
{
    QFile file(QDir(root).filePath(u"models/"_s + GraniteModelLoader::defaultModelID() + u"/model.safetensors"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // A safetensors file starts with the header's length as eight little-endian bytes, followed by
    // the JSON header and then the tensor data.
    const auto length = qsizetype(qFromLittleEndian<quint64>(bytes.constData()));
    QJsonObject header = QJsonDocument::fromJson(bytes.mid(8, length)).object();
    QByteArray data = bytes.mid(8 + length);
    edit(header, data);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray prefix(8, '\0');
    // The edited header has its own length, so the prefix is written anew. Tensor offsets count
    // from the start of the data and stay right when the header grows or shrinks.
    qToLittleEndian<quint64>(quint64(json.size()), prefix.data());
    // Empties the file so that nothing of the old content remains behind a shorter new one, and
    // brings the position back from the end, where readAll left it.
    ASSERT_TRUE(file.resize(0));
    file.write(prefix + json + data);
}

// A micro speech checkpoint the loader accepts, with the hub's punctuation files beside it.
void placeLoadable(const QString &root)
{
    // Writes straight to disk what the hub would otherwise deliver, so tests can start with both
    // models installed and no request made.
    const QString folder = QDir(root).filePath(u"models/"_s + GraniteModelLoader::defaultModelID());
    writeMicroCheckpoint(folder, 4, 3);
    place(root, PunctuationModelLoader::defaultModelID(), ModelHubRepository::punctuationModel());
}

// Not-a-number bits over one weight matrix: the header stays sound, only the data is wrong.
void spoilOneMatrix(QJsonObject &header, QByteArray &data)
{
    const QJsonArray offsets = header.value(u"encoder.out.weight"_s).toObject().value(u"data_offsets"_s).toArray();
    // The offsets are a half-open range, so the byte at the second one belongs to another tensor.
    // Four 0xFF bytes read as a 32-bit float have all exponent bits and a fraction set, which is
    // not a number.
    for (qint64 at = offsets[0].toInteger(); at < offsets[1].toInteger(); ++at)
        data[at] = '\xff';
}

// A warm-up after a failed download (Try again, or a later call's kick) shows a new attempt: the
// check, then the bytes or, with the models already on disk, nothing to show.
TEST_F(GraniteBackendTest, aWarmUpAfterAFailedDownloadShowsItsNewAttempt)
{
    using Phase = ModelDownloadStatus::Phase;
    ModelHubRepository::File &weights = speech.files[u"model.safetensors"_s];
    weights.listedAs = weights.bytes;
    weights.bytes[40] = 'X';
    // A warm-up does not throw, so its failure can only be seen in the status.
    runAsync(backend->warmUp(TaskContext()));
    async::drainPostedWork();
    ASSERT_EQ(status.state().phase, Phase::failed);

    QList<Phase> seen;
    QObject::connect(&status, &ModelDownloadStatus::changed, [&] { seen.append(status.state().phase); });
    // The sound bytes are taken back out of listedAs, so this has to happen before the reset on
    // the next line empties it.
    weights.bytes = *weights.listedAs;
    weights.listedAs.reset();
    runAsync(backend->warmUp(TaskContext()));
    async::drainPostedWork();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), Phase::checking);
    EXPECT_TRUE(seen.contains(Phase::downloading));
    EXPECT_EQ(status.state().phase, Phase::ready);
    // The failed attempt never got as far as a load, so the count is one and not two.
    EXPECT_EQ(runtime->recognizerLoads, 1);

    // Both on disk: the check finds them, and the banner has nothing more to say.
    seen.clear();
    // Puts the status back to failed by hand, which is the first phase in the list below. The new
    // backend has nothing loaded and has to look at the disk, and no downloading phase may show
    // up.
    status.reportFailure(u"The hub did not answer."_s);
    runAsync(makeBackend(runtime)->warmUp(TaskContext()));
    async::drainPostedWork();
    EXPECT_EQ(seen, (QList<Phase> { Phase::failed, Phase::checking, Phase::ready }));

    // A speech model an earlier load refused: the check ends as unusable, not left showing.
    QTemporaryDir refusedRoot;
    placeLoadable(refusedRoot.path());
    spoilWeights(refusedRoot.path(), spoilOneMatrix);
    DudodidIDEBackend::Environment environment;
    environment.runtime = GraniteModelRuntime::platformDefault();
    environment.modelRoot = refusedRoot.path();
    environment.network = &network;
    environment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
    environment.downloadStatus = &status;
    // This first warm-up reads the weights in full and finds the bad matrix. The refusal it leaves
    // is what the second backend below meets over the same root.
    runAsync(std::make_shared<DudodidIDEBackend>(environment)->warmUp(TaskContext()));
    async::drainPostedWork();
    ASSERT_EQ(status.state().phase, Phase::unusable);
    seen.clear();
    status.reportFailure(u"The hub did not answer."_s);
    runAsync(std::make_shared<DudodidIDEBackend>(environment)->warmUp(TaskContext()));
    async::drainPostedWork();
    // The new attempt is shown as checking first and has to end in a final phase; stopping at
    // checking would leave the banner up.
    EXPECT_EQ(seen, (QList<Phase> { Phase::failed, Phase::checking, Phase::unusable }));
}

TEST(GraniteModelsOnDisk, countOnlyBothDefaultModelsCompleteAsTheirKinds)
{
    const QString speech = GraniteModelLoader::defaultModelID();
    const QString punctuation = PunctuationModelLoader::defaultModelID();
    auto partial = ModelHubRepository::punctuationModel();
    partial.remove(u"tokenizer.json"_s);
    // Starts from a pair of models that counts as ready and applies one edit, so the edit alone
    // explains the refusal. The inner lambda keeps its own copy of the edit because it is called
    // after this one has returned.
    const auto spoiled = [](std::function<void(QJsonObject &, QByteArray &)> edit) {
        return [edit](const QString &root) {
            placeLoadable(root);
            spoilWeights(root, edit);
        };
    };
    struct Case
    {
        const char *name;
        std::function<void(const QString &root)> arrange;
        bool ready;
    };
    const Case cases[] = {
        { "no models folder", [](const QString &) {}, false },
        { "speech only", [&](const QString &root) { place(root, speech, ModelHubRepository::speechModel()); }, false },
        { "both", placeLoadable, true },
        // Both files in place, but the speech loader refuses them: every chunk would fail.
        { "a speech model with only the two tensors the cache looks for",
            [&](const QString &root) {
                place(root, speech, ModelHubRepository::speechModel());
                place(root, punctuation, ModelHubRepository::punctuationModel());
            },
            false },
        { "an extra tensor", spoiled([](QJsonObject &header, QByteArray &data) {
             // The new tensor takes the four bytes just past the present end, one F32 value. The
             // offsets are computed before the data grows, so header and data agree and only the
             // unknown name is wrong.
             header.insert(u"encoder.extra.weight"_s,
                 QJsonObject { { u"dtype"_s, u"F32"_s }, { u"shape"_s, QJsonArray { 1 } },
                     { u"data_offsets"_s, QJsonArray { data.size(), data.size() + 4 } } });
             data.append(4, '\0');
         }),
            false },
        { "a shape the configuration does not give", spoiled([](QJsonObject &header, QByteArray &) {
             QJsonObject entry = header.value(u"encoder.out.bias"_s).toObject();
             const QJsonArray shape = entry.value(u"shape"_s).toArray();
             const QJsonArray offsets = entry.value(u"data_offsets"_s).toArray();
             ASSERT_EQ(shape.size(), 1);
             // Half the length over the first half of its bytes.
             entry.insert(u"shape"_s, QJsonArray { shape[0].toInteger() / 2 });
             // Halves the byte range along with the shape, so the entry agrees with itself: 8
             // values over bytes 100 to 132 would become 4 over 100 to 116. Only the configuration
             // contradicts it.
             entry.insert(u"data_offsets"_s,
                 QJsonArray {
                     offsets[0], offsets[0].toInteger() + (offsets[1].toInteger() - offsets[0].toInteger()) / 2 });
             header.insert(u"encoder.out.bias"_s, entry);
         }),
            false },
        { "punctuation without its tokenizer",
            [&](const QString &root) {
                place(root, speech, ModelHubRepository::speechModel());
                place(root, punctuation, partial);
            },
            false },
        { "a punctuation model in the speech model's place",
            [&](const QString &root) {
                // These files are complete, but of the other kind, so completeness alone must not
                // make the folder count.
                place(root, speech, ModelHubRepository::punctuationModel());
                place(root, punctuation, ModelHubRepository::punctuationModel());
            },
            false },
    };
    for (const Case &c : cases) {
        // A fresh root for each row, so that neither files nor a refusal carry over to the next.
        QTemporaryDir root;
        c.arrange(root.path());
        EXPECT_EQ(DudodidIDEBackend::modelsReadyOnDisk(root.path()), c.ready) << c.name;
    }
}

// Choosing the engine reads no weight (it runs where the recording starts); the full load on the
// backend's thread finds the bad weights, fails the chunk with the reason, and from then on the
// folder counts as refused, so later calls choose another engine.
TEST_F(GraniteBackendTest, theChoiceReadsNoWeightAndTheLoadsRefusalSticksToTheFolder)
{
    placeLoadable(root.path());
    spoilWeights(root.path(), spoilOneMatrix);
    // The header is still sound, and it is all that this check goes by, so the folder counts as
    // ready until a load has read the data.
    EXPECT_TRUE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    EXPECT_EQ(DudodidIDEBackend::speechModelRefusal(root.path()), std::nullopt);
    EXPECT_EQ(hub.requestCount(), 0);

    GraniteLiveTranscription platform(makeBackend(GraniteModelRuntime::platformDefault()));
    // This engine has no fallback, so the refusal comes out as an exception.
    EXPECT_THROW(runAsync(platform.transcribe(TaskContext(), makeWav(1600), u"1:mic"_s)), GraniteModelRefusedError);
    // Asked through static functions with nothing but the root, so the refusal belongs to the
    // folder and outlasts any one engine.
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path()));
    const std::optional<QString> refusal = DudodidIDEBackend::speechModelRefusal(root.path());
    ASSERT_TRUE(refusal);
    // The reason has to name the tensor as well as what is wrong with it.
    EXPECT_TRUE(refusal->contains(u"encoder.out.weight"_s)) << refusal->toStdString();
    EXPECT_TRUE(refusal->contains(u"not finite"_s)) << refusal->toStdString();
}

// A refused folder tells the user why, beside choosing another engine; a full load's refusal too.
TEST_F(GraniteBackendTest, aRefusedSpeechModelSaysWhy)
{
    placeLoadable(root.path());
    spoilWeights(root.path(), [](QJsonObject &header, QByteArray &data) {
        header.insert(u"encoder.extra.weight"_s,
            QJsonObject { { u"dtype"_s, u"F32"_s }, { u"shape"_s, QJsonArray { 1 } },
                { u"data_offsets"_s, QJsonArray { data.size(), data.size() + 4 } } });
        data.append(4, '\0');
    });
    // Given a status, the check reports the refusal there itself, and it can be read at once
    // without draining posted work.
    EXPECT_FALSE(DudodidIDEBackend::modelsReadyOnDisk(root.path(), &status));
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::unusable);
    EXPECT_TRUE(status.state().reason.contains(u"encoder.extra.weight"_s)) << status.state().reason.toStdString();

    QTemporaryDir other;
    placeLoadable(other.path());
    // Wrong data under a sound header passes the check used above, so here only the full load can
    // find the fault.
    spoilWeights(other.path(), spoilOneMatrix);
    // A status of its own, since the fixture's is already unusable and would prove nothing about
    // this load.
    ModelDownloadStatus loading;
    DudodidIDEBackend::Environment environment;
    environment.runtime = GraniteModelRuntime::platformDefault();
    environment.modelRoot = other.path();
    environment.network = &network;
    environment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
    environment.downloadStatus = &loading;
    GraniteLiveTranscription platform(std::make_shared<DudodidIDEBackend>(environment));
    EXPECT_THROW(transcribe(platform), GraniteModelRefusedError);
    async::drainPostedWork();
    EXPECT_EQ(loading.state().phase, ModelDownloadStatus::Phase::unusable);
    EXPECT_TRUE(loading.state().reason.contains(u"not finite"_s)) << loading.state().reason.toStdString();
}

namespace {
// The engine a call would have had without Granite.
class FallbackEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    // Counts the chunks that arrive, including those that come by way of transcribeAt.
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override
    {
        ++chunks;
        co_return u"from the fallback"_s;
    }
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override
    {
        // Recorded before the chunk is passed on, with an empty value when the caller knew no
        // position.
        starts.push_back(startSample);
        // The overload with a stream ID comes from the base class; without the using declaration
        // the override above would hide it.
        co_return co_await transcribe(context, std::move(wav), std::move(streamID));
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    int chunks = 0;
    int shutdowns = 0;
    std::vector<std::optional<qint64>> starts;
};
} // namespace

// A speech model its loader refuses hands the call to the fallback from the refused chunk on, as a
// failed engine does; the refused file is not loaded again, by this call or the next.
TEST_F(GraniteBackendTest, aRefusedSpeechModelHandsTheCallToTheFallbackEngine)
{
    // Read when the model is loaded, so it has to be set before the first chunk.
    runtime->refuse = true;
    auto fallback = std::make_shared<FallbackEngine>();
    GraniteLiveTranscription call(backend, fallback);
    // The chunk that meets the refusal is not lost: the fallback transcribes that same chunk, and
    // the caller sees its text instead of an exception.
    EXPECT_EQ(transcribe(call), u"from the fallback"_s);
    EXPECT_TRUE(call.isDegraded());
    EXPECT_EQ(transcribe(call), u"from the fallback"_s);
    EXPECT_EQ(fallback->chunks, 2);
    // The fallback learns where a live chunk lies, as it would have without Granite.
    EXPECT_EQ(runAsync(call.transcribeAt(TaskContext(), makeWav(1600), u"1:mic"_s, 48'000)), u"from the fallback"_s);
    // Chunks without a position also reach the fallback through transcribeAt, as empty values, so
    // all three appear here in order.
    EXPECT_EQ(fallback->starts, (std::vector<std::optional<qint64>> { std::nullopt, std::nullopt, 48'000 }));
    // Still one after three chunks: once degraded, the call goes to the fallback without trying
    // the model again.
    EXPECT_EQ(runtime->recognizerLoads, 1);
    async::drainPostedWork();
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::unusable);
    EXPECT_TRUE(status.state().reason.contains(u"not finite"_s)) << status.state().reason.toStdString();

    auto nextFallback = std::make_shared<FallbackEngine>();
    // A new call knows nothing of the earlier one but shares its backend. It reaches its own
    // fallback with no further load, so the refusal is not kept in the call alone.
    GraniteLiveTranscription nextCall(backend, nextFallback);
    EXPECT_EQ(transcribe(nextCall), u"from the fallback"_s);
    EXPECT_EQ(runtime->recognizerLoads, 1);
    runAsync(call.shutdown(TaskContext()));
    // Shutting the call down has to reach the fallback too, which is otherwise left running.
    EXPECT_EQ(fallback->shutdowns, 1);
}

namespace {
// Only warmUp matters here; the other two members just complete the interface and pass through or
// drop what they get.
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

TEST(GraniteWarmUp, startsOnceHoweverOftenItIsKickedWhileItRuns)
{
    // The flag is shared between kicks: it is taken when a warm-up starts and given back when that
    // one ends.
    OnceFlag once;
    auto counting = std::make_shared<CountingBackend>();
    EXPECT_TRUE(GraniteLiveTranscription::kickBackgroundWarmUp(once, counting));
    // Refused although the first warm-up has not begun yet: the flag is taken by the kick itself,
    // not by the work it starts.
    EXPECT_FALSE(GraniteLiveTranscription::kickBackgroundWarmUp(once, counting));
    EXPECT_EQ(counting->warmUps, 0); // returns at once; the warm-up runs from the event loop
    ASSERT_TRUE(waitUntil([&] { return counting->warmUps == 1; }));
    // Gives a wrongly started second warm-up the chance to run and be counted, and lets the first
    // one finish, which the next kick depends on.
    async::drainPostedWork();
    EXPECT_EQ(counting->warmUps, 1);

    // Once it has ended (the factory kicks only while the models are still missing, as after a
    // failed download) a later kick tries again, without a restart.
    EXPECT_TRUE(GraniteLiveTranscription::kickBackgroundWarmUp(once, counting));
    ASSERT_TRUE(waitUntil([&] { return counting->warmUps == 2; }));
    // Lets the second warm-up end while the flag is still in scope.
    async::drainPostedWork();
}

} // namespace VELMORA_UNITY_ID

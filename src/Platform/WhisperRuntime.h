#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The on-device Whisper runtime as the on-device engine uses it: build an instance from a
// configuration, download a model's files with progress, decode sample arrays (16 kHz mono
// floats in -1 ... 1) with decoding options, detect a language, unload. A real runtime
// implements these three classes; the engine never does inference itself.
//
// Threads: every call is made from the engine's executor and must come back to it (run heavy
// work elsewhere with async::runOn). Calls honour their TaskContext's cancellation.

// Where a model stage runs. The engine only ever asks for cpuAndGPU (its compatibility mode,
// after the accelerated path failed); otherwise it leaves the runtime's default.
enum class WhisperComputeUnits { cpuOnly, cpuAndGPU, all };

struct WhisperComputeOptions
{
    WhisperComputeUnits melCompute = WhisperComputeUnits::cpuAndGPU;
    WhisperComputeUnits audioEncoderCompute = WhisperComputeUnits::cpuAndGPU;
    WhisperComputeUnits textDecoderCompute = WhisperComputeUnits::cpuAndGPU;
    friend bool operator==(const WhisperComputeOptions &, const WhisperComputeOptions &) = default;
};

enum class WhisperLogLevel { none, error, info, debug };

struct WhisperRuntimeConfiguration
{
    QString model; // catalogue id, e.g. "small"
    // The folder holding the model's verified files (see WhisperModelManifest).
    QString modelFolder;
    std::optional<WhisperComputeOptions> computeOptions; // absent: the runtime's default
    bool verbose = false;
    WhisperLogLevel logLevel = WhisperLogLevel::info;
    bool prewarm = true;
    bool load = true;
    bool download = true;
    bool useBackgroundDownloadSession = false;
    friend bool operator==(const WhisperRuntimeConfiguration &, const WhisperRuntimeConfiguration &) = default;
};

enum class WhisperTask { transcribe, translate };
enum class WhisperChunkingStrategy { none, vad };

struct WhisperDecodingOptions
{
    bool verbose = false;
    WhisperTask task = WhisperTask::transcribe;
    std::optional<QString> language; // absent: the runtime detects it when detectLanguage is set
    float temperature = 0;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224; // tokens; the engine passes the pipeline's maximumTokenContext()
    int topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    QList<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<QList<int>> promptTokens; // decoder prompt, ids below the first special token
    std::optional<QList<int>> prefixTokens;
    bool suppressBlank = false;
    std::optional<QList<int>> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 1;
    std::optional<WhisperChunkingStrategy> chunkingStrategy; // absent: the runtime's default
    // Samples shorter than the model's 30 s window are encoded over their own length (with a
    // margin), not padded to 30 s, and timestamps stop at their end: a live chunk costs what its
    // seconds do. Longer samples keep 30 s windows.
    bool fitWindowToAudio = false;
    // The samples open on audio a fitted window of this runtime opened on before, at the same
    // place: its encoder rows are taken as that window left them rather than heard again with what
    // follows. Without it only a window of the very same samples is taken.
    bool reuseEncodedOpening = false;
    friend bool operator==(const WhisperDecodingOptions &, const WhisperDecodingOptions &) = default;
};

// One recognised stretch of a decoding window. Times are seconds from the start of the samples.
struct WhisperSegment
{
    float start = 0;
    float end = 0;
    QString text;
    QList<int> tokens;
    QList<float> tokenLogProbs;
    // The mean log-probability of the segment's own text tokens; absent when the runtime gives
    // only its window's (avgLogprob).
    std::optional<float> textLogprob;
    float avgLogprob = 0; // of the window the segment was decoded in
    float compressionRatio = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    // Decoded on a window fitted to the audio's own length (WhisperDecodingOptions'
    // fitWindowToAudio) rather than on a padded 30 s one: its no-speech probability reads higher.
    bool fittedWindow = false;
};

struct WhisperDecodingResult
{
    QList<WhisperSegment> segments;
    QString language; // detected or given code, e.g. "en"
    std::optional<float> seekTime; // the window's start in seconds, when the runtime reports it
};

struct WhisperLanguageDetection
{
    QString language;
    QHash<QString, float> logProbabilities; // natural logarithms by language code
};

class WhisperTokenizer
{
public:
    virtual ~WhisperTokenizer();
    virtual QList<int> encode(const QString &text) const = 0;
    // The id of the first special token (end of text); every lower id is a text token.
    virtual int specialTokenBegin() const = 0;
    // The id of the timestamp 0.00 s, each later one 0.02 s on; none for a model without them.
    virtual std::optional<int> timestampBegin() const { return std::nullopt; }
};

// A loaded model.
class WhisperPipeline
{
public:
    virtual ~WhisperPipeline();
    // Absent when the model has none.
    virtual const WhisperTokenizer *tokenizer() const = 0;
    virtual int maximumTokenContext() const = 0;
    virtual QCoro::Task<QList<WhisperDecodingResult>> transcribe(
        TaskContext context, QList<float> samples, WhisperDecodingOptions options)
        = 0;
    virtual QCoro::Task<WhisperLanguageDetection> detectLanguage(TaskContext context, QList<float> samples) = 0;
    // Releases the model's memory; the pipeline is not used afterwards.
    virtual QCoro::Task<void> unloadModels(TaskContext context) = 0;
};

// One file of a model on the hub, with the digest its publisher lists.
struct WhisperModelFile
{
    QString path; // relative to the model folder, "/"-separated
    // The exact byte count, when the publisher gives one; absent when only approximateSize is known.
    std::optional<qint64> size;
    QByteArray sha256; // lower-case hex; empty when only a SHA-1 is published
    QByteArray sha1 = {}; // lower-case hex; checked when there is no SHA-256
    // Git's blob SHA-1 (of "blob <size>" and a NUL before the bytes), lower-case hex; checked
    // when there is neither of the others. Needs the exact size.
    QByteArray gitBlobSha1 = {};
    // The publisher's rounded figure, for progress and the free-space check when size is absent.
    qint64 approximateSize = 0;

    qint64 expectedSize() const { return size.value_or(approximateSize); }
    friend bool operator==(const WhisperModelFile &, const WhisperModelFile &) = default;
};

// What makes up a model on disk: its hub repository, the revision its files are fetched at, the
// folder name under the repository's folder, and every file with its digest. A model counts as
// installed only when ModelFileInstaller verified all of these in place.
struct WhisperModelManifest
{
    QString repository; // "owner/name"
    // A 40-hex-digit commit id; empty for the hub's main branch, where the digests alone
    // guarantee the bytes.
    QString revision;
    QString folder; // e.g. "openai_whisper-small"
    QList<WhisperModelFile> files;

    // The files' exact sizes, or their approximate ones where no exact size is known.
    qint64 totalSize() const;
    friend bool operator==(const WhisperModelManifest &, const WhisperModelManifest &) = default;
};

class WhisperRuntime
{
public:
    using ProgressHandler = std::function<void(double fraction)>;
    // The bytes on disk so far and the expected total, as the files arrive.
    using ByteProgressHandler = std::function<void(qint64 received, qint64 total)>;
    // Before a downloaded file is checked whole against its digest (seconds for a large one), with
    // the bytes on disk so far; the next byte report means the download goes on.
    using CheckHandler = std::function<void(qint64 received)>;
    // The completed fraction 0 ... 1 of turning the downloaded files into the runtime's own,
    // after the download and before the model counts as installed.
    using ConversionHandler = std::function<void(double fraction)>;

    virtual ~WhisperRuntime();
    // The manifest of what a catalogue model downloads; absent for a model this runtime cannot run.
    virtual std::optional<WhisperModelManifest> modelManifest(const QString &model) const = 0;
    // Whether the model is ready to load under `modelsRoot`, answered at once without hashing.
    // By default: every file of the manifest verified in place by ModelFileInstaller.
    virtual bool isModelInstalled(const QString &model, const QString &modelsRoot) const;
    // The folder makePipeline loads the model from; by default <repository>/<folder> of the
    // manifest under `modelsRoot`. Empty for a model this runtime cannot run.
    virtual QString modelFolder(const QString &model, const QString &modelsRoot) const;
    // The model file or checkpoint folder of the user's own that this runtime loads in place of
    // every catalogue model; empty (the default): the catalogue's.
    virtual QString ownModelPath() const;
    // Downloads and verifies the model's files into `modelsRoot` (the "huggingface/models"
    // folder), reporting the completed fraction 0 ... 1 from any thread. Implementations use
    // ModelFileInstaller, so that a partial or unverified download never counts as installed,
    // with a ModelHubClient on its network manager's thread. The engine calls this only when
    // isModelInstalled() is false, and LocalWhisperModel::isDownloaded answers from it. `bytes`
    // (may be empty) gets the same progress as byte counts, `checking` (may be empty) the start of
    // each file's digest check, and `converting` (may be empty) the progress of a conversion the
    // runtime makes of the download.
    virtual QCoro::Task<void> downloadModel(TaskContext context, QString model, QString modelsRoot,
        ProgressHandler progress, ByteProgressHandler bytes, CheckHandler checking, ConversionHandler converting)
        = 0;
    // Loads (and with `prewarm` warms) the model in `configuration.modelFolder`.
    virtual QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext context, WhisperRuntimeConfiguration configuration)
        = 0;
};

// A runtime failure with a domain and the three texts the engine reads. A failure of the
// accelerated compute path, which a rebuild on CPU/GPU may cure, names one of the markers the
// engine looks for ("MLModelErrorDomain", "ml program", "e5rt", …) in its domain or texts, or
// has the description "Language detection failed".
class WhisperRuntimeError : public Error
{
public:
    WhisperRuntimeError(
        QString domain, QString description, QString failureReason = {}, QString recoverySuggestion = {});
    const QString &domain() const { return m_domain; }
    const QString &failureReason() const { return m_failureReason; }
    const QString &recoverySuggestion() const { return m_recoverySuggestion; }

private:
    QString m_domain;
    QString m_failureReason;
    QString m_recoverySuggestion;
};

} // namespace velmora

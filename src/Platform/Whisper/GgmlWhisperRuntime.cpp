/*
 * Runs on-device Whisper models for the engine by translating its calls into those of the ggml
 * library. A model is looked up, installed by downloadModel, then loaded by makePipeline, which
 * refuses a path where no file lies. The user's own model path, when not empty, takes the place of
 * the catalogue in all of these except the manifest lookup. Loading, decoding, language detection
 * and unloading are jobs on one serial executor that the runtime shares with its pipelines.
 * libraryOptions converts what goes into a decode and engineResults what comes out.
 */
#include "Platform/Whisper/GgmlWhisperRuntime.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/WhisperModelInstall.h"
#include "Platform/Whisper/WhisperRuntime.h"
#include "Platform/Whisper/WhisperTokenizer.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <algorithm>
#include <span>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Info messages are on by default and debug messages are off; logging rules can change that.
Q_LOGGING_CATEGORY(lcGgmlWhisper, "ai.kestrom.velmora.transcription.whisper", QtInfoMsg)

const QString ggmlRuntimeDomain = u"velmora.whisper"_s;

// Gives the engine its tokenizer interface over the library's tokenizer. It holds a share of that
// object, so it can answer without going through the library runtime or its thread.
class GgmlTokenizer final : public WhisperTokenizer
{
public:
    explicit GgmlTokenizer(std::shared_ptr<const whisper::WhisperTokenizer> tokenizer)
        : m_tokenizer(std::move(tokenizer))
    { }
    QList<int> encode(const QString &text) const override { return m_tokenizer->encode(text); }
    // Special tokens are numbered from the end of text upward, so every id below this one is a
    // regular token.
    int specialTokenBegin() const override { return m_tokenizer->endOfText(); }
    std::optional<int> timestampBegin() const override { return m_tokenizer->timestampBegin(); }

private:
    std::shared_ptr<const whisper::WhisperTokenizer> m_tokenizer;
};

whisper::WhisperDecodingOptions libraryOptions(const WhisperDecodingOptions &options)
{
    // Word timestamps, clip timestamps, window seek limits, chunking and concurrent workers have
    // no counterpart in the library: it decodes the samples window after window from the start.
    whisper::WhisperDecodingOptions out;
    out.task = options.task == WhisperTask::translate ? whisper::WhisperDecodingOptions::Task::Translate
                                                      : whisper::WhisperDecodingOptions::Task::Transcribe;
    out.language = options.language;
    // An empty language counts as none. This has to come before the detection flag is worked out,
    // because that line reads the cleaned value.
    if (out.language && out.language->isEmpty())
        out.language.reset();
    // A named language wins over detection: "de" with detectLanguage set gives false here, while
    // "" with it set gives true.
    out.detectLanguage = options.detectLanguage && !out.language;
    out.temperature = options.temperature;
    out.temperatureIncrementOnFallback = options.temperatureIncrementOnFallback;
    out.temperatureFallbackCount = options.temperatureFallbackCount;
    out.sampleLength = options.sampleLength;
    out.topK = options.topK;
    out.skipSpecialTokens = options.skipSpecialTokens;
    out.withoutTimestamps = options.withoutTimestamps;
    out.maxInitialTimestamp = options.maxInitialTimestamp;
    // The library takes plain lists, so an absent prompt and an empty one become the same thing;
    // the prefix and the suppressed tokens are treated alike.
    out.promptTokens = options.promptTokens.value_or(QList<int>());
    out.prefixTokens = options.prefixTokens.value_or(QList<int>());
    out.suppressBlank = options.suppressBlank;
    out.suppressTokens = options.suppressTokens.value_or(QList<int>());
    out.compressionRatioThreshold = options.compressionRatioThreshold;
    out.logProbThreshold = options.logProbThreshold;
    out.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    out.noSpeechThreshold = options.noSpeechThreshold;
    out.fitWindowToAudio = options.fitWindowToAudio;
    out.reuseEncodedOpening = options.reuseEncodedOpening;
    return out;
}

// Copies field by field because the two result types are unrelated. The order of results and
// segments is kept, and no results give an empty list.
QList<WhisperDecodingResult> engineResults(const QList<whisper::WhisperDecodingResult> &results)
{
    QList<WhisperDecodingResult> out;
    out.reserve(results.size());
    for (const whisper::WhisperDecodingResult &result : results) {
        WhisperDecodingResult mapped;
        mapped.language = result.language;
        mapped.seekTime = result.seekTime;
        mapped.segments.reserve(result.segments.size());
        for (const whisper::WhisperSegment &segment : result.segments) {
            WhisperSegment s;
            s.start = segment.start;
            s.end = segment.end;
            s.text = segment.text;
            s.tokens = segment.tokens;
            s.tokenLogProbs = segment.tokenLogProbs;
            s.textLogprob = segment.textLogProb;
            s.avgLogprob = segment.avgLogProb;
            s.compressionRatio = segment.compressionRatio;
            s.noSpeechProb = segment.noSpeechProb;
            s.temperature = segment.temperature;
            s.fittedWindow = segment.fittedWindow;
            mapped.segments.append(s);
        }
        out.append(mapped);
    }
    return out;
}

// A loaded model. The library runtime is only touched on the runtime's thread; the jobs hold
// it by shared pointer, so whichever of them ends last frees it there.
class GgmlWhisperPipeline final : public WhisperPipeline
{
public:
    // The tokenizer and the token context are read from m_runtime, not from the parameter, which
    // has been moved from by then. Both are kept here, so asking for them later doesn't have to
    // wait behind a running decode.
    GgmlWhisperPipeline(std::shared_ptr<SerialExecutor> executor, std::shared_ptr<whisper::WhisperRuntime> runtime)
        : m_executor(std::move(executor))
        , m_runtime(std::move(runtime))
        , m_tokenizer(m_runtime->tokenizer())
        , m_maximumTokenContext(m_runtime->maxTokenContext())
    { }

    // The pointer leads into this object, so it must not be used after the pipeline is gone.
    const WhisperTokenizer *tokenizer() const override { return &m_tokenizer; }
    int maximumTokenContext() const override { return m_maximumTokenContext; }

    // Converts the options first, then hands the decode to the runtime's thread and maps the
    // results once it is done. The job captures the runtime and the samples rather than this
    // object; copying the QList shares its buffer instead of duplicating the audio.
    QCoro::Task<QList<WhisperDecodingResult>> transcribe(
        TaskContext context, QList<float> samples, WhisperDecodingOptions options) override
    {
        const whisper::WhisperDecodingOptions decoding = libraryOptions(options);
        const QList<whisper::WhisperDecodingResult> results = co_await async::runOn(*m_executor, context,
            [runtime = m_runtime, samples, decoding](
                TaskContext work) -> QCoro::Task<QList<whisper::WhisperDecodingResult>> {
                // The span owns nothing: it views the list the job captured, which has to live
                // until the decode returns. The job's stop token goes along so that the library
                // can end early.
                co_return runtime->transcribe(
                    std::span<const float>(samples.constData(), size_t(samples.size())), decoding, work.stopToken());
            });
        co_return engineResults(results);
    }

    QCoro::Task<WhisperLanguageDetection> detectLanguage(TaskContext context, QList<float> samples) override
    {
        // Takes the same route as transcribe(), so a detection asked for during a decode waits its
        // turn.
        const whisper::WhisperLanguageDetection detected = co_await async::runOn(*m_executor, context,
            [runtime = m_runtime, samples](TaskContext work) -> QCoro::Task<whisper::WhisperLanguageDetection> {
                co_return runtime->detectLanguage(
                    std::span<const float>(samples.constData(), size_t(samples.size())), work.stopToken());
            });
        co_return WhisperLanguageDetection { detected.language, detected.logProbabilities };
    }

    QCoro::Task<void> unloadModels(TaskContext context) override
    {
        // After a running decode: the thread takes one job at a time.
        co_await async::runOn(*m_executor, context, [runtime = m_runtime](TaskContext) -> QCoro::Task<void> {
            runtime->unload();
            co_return;
        });
    }

private:
    // Shared with the GgmlWhisperRuntime that made the pipeline, so the executor lives on if that
    // object is destroyed first.
    std::shared_ptr<SerialExecutor> m_executor;
    // Must stay declared before the two members below: members are initialised in order of
    // declaration, and those two are read from this one.
    std::shared_ptr<whisper::WhisperRuntime> m_runtime;
    GgmlTokenizer m_tokenizer;
    int m_maximumTokenContext;
};

} // namespace

// What the load jobs need from the runtime object. They hold it by shared pointer, so a load still
// running doesn't depend on that object being alive.
struct GgmlWhisperRuntime::Shared
{
    // Set in the constructor before any job can run, and only read afterwards.
    int threads = 1;
    // Made by the first load, on the runtime's thread, and shared by every model loaded after.
    std::shared_ptr<compute::ComputeThreadPool> pool;
};

GgmlWhisperRuntime::GgmlWhisperRuntime()
    : GgmlWhisperRuntime(Options {})
{ }

GgmlWhisperRuntime::GgmlWhisperRuntime(Options options)
    : m_options(std::move(options))
    , m_executor(std::make_shared<SerialExecutor>(u"whisper"_s))
    , m_shared(std::make_shared<Shared>())
{
    // Zero or a negative count takes the default. A positive count is used as given, without the
    // default's limit of eight: 12 stays 12.
    m_shared->threads = m_options.threads > 0 ? m_options.threads : defaultThreads();
}

GgmlWhisperRuntime::~GgmlWhisperRuntime() = default;

QUrl GgmlWhisperRuntime::defaultHubEndpoint()
{
    return ModelHubClient::defaultEndpoint();
}

QString GgmlWhisperRuntime::ownModelSettingKey()
{
    return u"transcription.localWhisperModelPath"_s;
}

QString GgmlWhisperRuntime::ownModelPath() const
{
    // The function is asked anew on each call, so the answer may change between two calls. It is
    // tested first because calling an empty std::function throws.
    return m_options.ownModelPath ? m_options.ownModelPath() : QString();
}

int GgmlWhisperRuntime::defaultThreads()
{
    // One hardware thread gives 0, raised to 1; 12 give 6; 32 give 16, cut to 8.
    return std::clamp(compute::ComputeThreadPool::hardwareThreads() / 2, 1, 8);
}

std::optional<WhisperModelManifest> GgmlWhisperRuntime::modelManifest(const QString &model) const
{
    // Looks in the catalogue alone, even when a model of the user's own is set. An unknown name
    // gives no manifest.
    if (const std::optional<WhisperModelSource> source = WhisperModelSource::find(m_options.models, model))
        return source->manifest;
    return std::nullopt;
}

bool GgmlWhisperRuntime::isModelInstalled(const QString &model, const QString &modelsRoot) const
{
    // With a model of the user's own set, the name asked for no longer matters: every choice gets
    // the same answer.
    if (const QString own = ownModelPath(); !own.isEmpty())
        return WhisperModelInstall::isOwnModelReady(modelsRoot, own);
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(m_options.models, model);
    // An unknown name is simply not installed; the test of source also guards the dereference
    // after it.
    return source && WhisperModelInstall::isInstalled(modelsRoot, *source);
}

QString GgmlWhisperRuntime::modelFolder(const QString &model, const QString &modelsRoot) const
{
    // Follows the same choice as isModelInstalled(), so that the folder and the installed state
    // speak of the same model.
    if (const QString own = ownModelPath(); !own.isEmpty())
        return WhisperModelInstall::ownModelFolder(modelsRoot, own);
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(m_options.models, model);
    // An unknown name gives an empty folder, which makePipeline() refuses.
    return source ? WhisperModelInstall::modelFolder(modelsRoot, *source) : QString();
}

// Either prepares the user's own model or installs the catalogue's. The handlers go to the
// installer by position, with converting ahead of checking, the reverse of the order here, so keep
// the braces below in step when adding one.
QCoro::Task<void> GgmlWhisperRuntime::downloadModel(TaskContext context, QString model, QString modelsRoot,
    ProgressHandler progress, ByteProgressHandler bytes, CheckHandler checking, ConversionHandler converting)
{
    if (const QString own = ownModelPath(); !own.isEmpty()) {
        qCInfo(lcGgmlWhisper, "preparing the Whisper model of the user's own, \"%s\"", qUtf8Printable(own));
        co_await WhisperModelInstall::prepareOwnModel(context, own, modelsRoot, std::move(converting));
        // The preparation is given only the conversion handler, so the end is reported here; the
        // byte and check handlers aren't called on this path.
        if (progress)
            progress(1.0);
        co_return;
    }
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(m_options.models, model);
    // Unknown names and models without verified checksums are both refused before any network
    // object is made.
    if (!source)
        throw WhisperRuntimeError(ggmlRuntimeDomain, u"There's no on-device model named \"%1\"."_s.arg(model));
    if (!source->isVerified())
        throw ModelInstallError(u"The on-device model \"%1\" can't be downloaded yet: its published files have no "
                                u"verified checksum in this version."_s.arg(model));
    const bool checkpoint = source->format == WhisperModelSource::Format::checkpoint;
    // The shift by 20 divides by 1048576 and drops the rest: 1600000000 bytes are logged as 1525.
    qCInfo(lcGgmlWhisper, "installing the Whisper model \"%s\" from %s %s (%lld MB)", qUtf8Printable(model),
        checkpoint ? "the checkpoint" : "the ggml file", qUtf8Printable(source->manifest.repository),
        source->manifest.totalSize() >> 20);
    // The hub client belongs to this thread's network manager; the download's replies come back here.
    QNetworkAccessManager network;
    // A model's own endpoint comes before the one in the options. The hub and the network manager
    // are locals of the coroutine, so they last through the awaited install, and the hub, declared
    // second, goes first.
    ModelHubClient hub(network, source->endpoint.isEmpty() ? m_options.hubEndpoint : source->endpoint);
    // The installer skips an empty handler.
    co_await WhisperModelInstall::install(context, hub, *source, modelsRoot,
        { std::move(progress), std::move(bytes), std::move(converting), std::move(checking) });
    qCInfo(lcGgmlWhisper, "the Whisper model \"%s\" is installed and verified", qUtf8Printable(model));
}

// Settles which file to load and checks it on the caller's side, so that simple mistakes are
// reported without queueing behind a running decode.
QCoro::Task<std::shared_ptr<WhisperPipeline>> GgmlWhisperRuntime::makePipeline(
    TaskContext context, WhisperRuntimeConfiguration configuration)
{
    // Read once and used throughout, so a setting changed while the load waits can't mix two
    // models in one call.
    const QString own = ownModelPath();
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(m_options.models, configuration.model);
    // With a model of the user's own the name may be unknown, and source is then empty. Past this
    // check, an empty own path means that source holds a value.
    if (own.isEmpty() && (!source || source->manifest.files.isEmpty()))
        throw WhisperRuntimeError(
            ggmlRuntimeDomain, u"There's no on-device model named \"%1\"."_s.arg(configuration.model));
    // Required in every case, even for a single file of the user's own that is loaded from
    // elsewhere.
    if (configuration.modelFolder.isEmpty())
        throw WhisperRuntimeError(ggmlRuntimeDomain, u"There's no folder to load the on-device model from."_s);
    // A file of the user's own is loaded where it is; a converted folder holds the runtime's file.
    const QString path = own.isEmpty() ? WhisperModelInstall::modelFile(configuration.modelFolder, *source)
        : QFileInfo(own).isFile()      ? QFileInfo(own).absoluteFilePath()
                                  : QDir(configuration.modelFolder).filePath(WhisperModelInstall::convertedFileName());
    // The file may have been moved or deleted since it was installed, so it is looked for again
    // before the load.
    if (!QFileInfo(path).isFile())
        throw WhisperRuntimeError(ggmlRuntimeDomain,
            own.isEmpty() ? u"The on-device model \"%1\" isn't installed."_s.arg(configuration.model)
                          : u"There's no model of your own at “%1” any more."_s.arg(own));

    if (own.isEmpty())
        qCInfo(lcGgmlWhisper, "loading the ggml Whisper model \"%s\" on %d threads",
            qUtf8Printable(configuration.model), m_shared->threads);
    else
        qCInfo(lcGgmlWhisper, "loading the ggml Whisper model of the user's own, \"%s\", on %d threads",
            qUtf8Printable(own), m_shared->threads);
    // Inside the job, own is a flag and no longer the path: true only when the user named a single
    // file. An empty path or a folder to convert gives false.
    std::shared_ptr<whisper::WhisperRuntime> runtime = co_await async::runOn(*m_executor, context,
        [shared = m_shared, path, prewarm = configuration.prewarm, own = QFileInfo(own).isFile()](
            TaskContext) -> QCoro::Task<std::shared_ptr<whisper::WhisperRuntime>> {
            // Needs no lock, because load jobs run one after another on the serial executor. Later
            // loads find the pool and reuse it.
            if (!shared->pool)
                shared->pool = std::make_shared<compute::ComputeThreadPool>(shared->threads);
            whisper::WhisperRuntimeConfiguration load;
            load.modelPath = path;
            load.pool = shared->pool;
            load.prewarm = prewarm;
            try {
                co_return std::shared_ptr<whisper::WhisperRuntime>(whisper::WhisperRuntime::load(load));
            } catch (const whisper::WhisperLoadError &error) {
                // A failed load of the user's own file gets a message made for it. For a catalogue
                // model or a converted folder the library's error passes on unchanged.
                if (!own)
                    throw;
                throw WhisperRuntimeError(ggmlRuntimeDomain, WhisperModelInstall::ownModelLoadProblem(path, error));
            }
        });
    // Handing over the same executor is what keeps this pipeline's jobs in line with later loads
    // and with other pipelines.
    co_return std::make_shared<GgmlWhisperPipeline>(m_executor, std::move(runtime));
}

std::shared_ptr<WhisperRuntime> defaultWhisperRuntime()
{
    GgmlWhisperRuntime::Options options;
    // An unset setting becomes an empty path, which selects the catalogue. The other options keep
    // their defaults.
    options.ownModelPath
        = [] { return UserDefaults::standard().string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString()); };
    return std::make_shared<GgmlWhisperRuntime>(std::move(options));
}

std::shared_ptr<WhisperRuntime> defaultWhisperRuntime(const QString &ownModelPath)
{
    GgmlWhisperRuntime::Options options;
    // The path is copied into the function, so later changes to the setting have no effect on this
    // runtime.
    options.ownModelPath = [ownModelPath] { return ownModelPath; };
    return std::make_shared<GgmlWhisperRuntime>(std::move(options));
}

} // namespace velmora

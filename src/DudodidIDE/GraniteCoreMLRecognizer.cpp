/*
 * Turns audio into text with a Core ML model whose input has one fixed number of feature frames.
 * Construction works in order: configuration and tokenizer first, then compiling and opening the
 * model through a GraniteCoreMLRuntime, then a check of the model's interface, from which the
 * frame limit is taken. transcribe() sends the audio through inference(), whole or as overlapping
 * windows, joins the kept ids and decodes them once with the tokenizer. Both methods write to
 * m_lastPerformance, so calls on one recognizer must not overlap.
 */
#include "DudodidIDE/GraniteCoreMLRecognizer.h"

#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteCoreMLCompiledCache.h"
#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTokenizer.h"
#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <qfloat16.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString operationName = u"Core ML speech transcription"_s;
// Values in one feature row. The model's input shape, the extractor's output and the input buffer
// must agree on it; interfaceFits() and inference() reject any other width.
constexpr int featureWidth = 320;
constexpr qint64 frameWidth = 4; // feature frames per output frame

// Read in both directions by the two raw value functions, so the texts must stay distinct;
// changing one makes values written with the old text unreadable.
constexpr std::array<std::pair<GraniteCoreMLComputeUnits, const char16_t *>, 4> unitNames { {
    { GraniteCoreMLComputeUnits::all, u"all" },
    { GraniteCoreMLComputeUnits::cpuAndGPU, u"cpu-gpu" },
    { GraniteCoreMLComputeUnits::cpuAndNeuralEngine, u"cpu-ne" },
    { GraniteCoreMLComputeUnits::cpuOnly, u"cpu" },
} };

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both methods throw, so a recognizer built on this runtime with a readable tokenizer folder ends
// in invalidModel, with this text behind "load_error=".
class UnavailableCoreMLRuntime final : public GraniteCoreMLRuntime
{
public:
    QString compile(const QString &) override { throw Error(u"Core ML cannot run on Linux"_s); }
    std::unique_ptr<GraniteCoreMLModel> open(const QString &, GraniteCoreMLComputeUnits) override
    {
        throw Error(u"Core ML cannot run on Linux"_s);
    }
};

// Accepts a single batch of at least one row of 320 values. The upper limit, 2147483647 / 320 =
// 6710886 rows, keeps both the row count and the total number of values within int, so the
// constructor may narrow the count. The size test has to come before the indexed reads of the
// shape.
bool interfaceFits(const GraniteCoreMLModel &model)
{
    const std::optional<GraniteCoreMLModel::Feature> input = model.input(u"features"_s);
    const std::optional<GraniteCoreMLModel::Feature> output = model.output(u"frame_ids"_s);
    return input && input->multiArray && input->shape.size() == 3 && input->shape[0] == 1 && input->shape[1] >= 1
        && input->shape[1] <= std::numeric_limits<int>::max() / featureWidth && input->shape[2] == featureWidth
        && output && output->multiArray && output->dataType == u"int32"_s;
}

} // namespace

QString rawValue(GraniteCoreMLComputeUnits units)
{
    return granite_json::nameIn(unitNames, units);
}

std::optional<GraniteCoreMLComputeUnits> graniteCoreMLComputeUnitsFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteCoreMLComputeUnits>(unitNames, raw);
}

// The keys must match those fromJson() asks for, because it refuses an object that lacks one of
// them.
QJsonObject GraniteCoreMLPerformance::toJson() const
{
    QJsonArray durations;
    for (const double duration : predictionDurations)
        durations.append(duration);
    return { { u"chunkCount"_s, chunkCount }, { u"featureExtractionSeconds"_s, featureExtractionSeconds },
        { u"inputCopySeconds"_s, inputCopySeconds }, { u"predictionSeconds"_s, predictionSeconds },
        { u"predictionDurations"_s, durations }, { u"outputCopySeconds"_s, outputCopySeconds } };
}

std::optional<GraniteCoreMLPerformance> GraniteCoreMLPerformance::fromJson(const QJsonObject &object)
{
    GraniteCoreMLPerformance performance;
    const std::optional<int> chunks = granite_json::integer<int>(object.value(u"chunkCount"_s));
    const QJsonValue durations = object.value(u"predictionDurations"_s);
    if (!chunks || !durations.isArray())
        return std::nullopt;
    performance.chunkCount = *chunks;
    // Pairs each key with a pointer to its member, so the four durations share one type check. A
    // missing key reads as undefined, which is not a number and rejects the object.
    for (const auto &[key, field] :
        { std::pair { u"featureExtractionSeconds"_s, &GraniteCoreMLPerformance::featureExtractionSeconds },
            std::pair { u"inputCopySeconds"_s, &GraniteCoreMLPerformance::inputCopySeconds },
            std::pair { u"predictionSeconds"_s, &GraniteCoreMLPerformance::predictionSeconds },
            std::pair { u"outputCopySeconds"_s, &GraniteCoreMLPerformance::outputCopySeconds } }) {
        const QJsonValue value = object.value(key);
        if (!value.isDouble())
            return std::nullopt;
        performance.*field = value.toDouble();
    }
    // One entry that is not a number rejects the whole object. An empty array is valid, and its
    // length is not compared with chunkCount.
    for (const QJsonValue &duration : durations.toArray()) {
        if (!duration.isDouble())
            return std::nullopt;
        performance.predictionDurations.append(duration.toDouble());
    }
    return performance;
}

GraniteCoreMLModel::~GraniteCoreMLModel() = default;
GraniteCoreMLRuntime::~GraniteCoreMLRuntime() = default;

std::shared_ptr<GraniteCoreMLRuntime> GraniteCoreMLRuntime::platformDefault()
{
    return std::make_shared<UnavailableCoreMLRuntime>();
}

// A null runtime is replaced by the platform's. If this constructor throws, the destructor does
// not run, so a temporary compiled copy must be deleted here on each failing path.
GraniteCoreMLRecognizer::GraniteCoreMLRecognizer(const QString &modelURL, const QString &tokenizerURL,
    GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &compiledModelCacheURL,
    std::shared_ptr<GraniteCoreMLRuntime> runtime)
    : m_modelURL(modelURL)
    , m_tokenizerURL(tokenizerURL)
    , m_runtime(runtime ? std::move(runtime) : GraniteCoreMLRuntime::platformDefault())
{
    // Done before the model is touched, so a bad tokenizer folder fails without the cost of
    // compiling. Whatever goes wrong inside is reported as invalidTokenizerDirectory with the
    // cause in its details.
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(
            GraniteModelCache::configurationBytes(QDir(tokenizerURL).filePath(u"config.json"_s)), &error);
        if (document.isNull())
            throw Error(u"config.json is not JSON: "_s + error.errorString());
        m_configuration = GraniteModelConfiguration::fromJson(
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        m_tokenizer = std::make_unique<GraniteTokenizer>(tokenizerURL);
    } catch (...) {
        throw GraniteCoreMLRecognizerError::invalidTokenizerDirectory(
            tokenizerURL, u"underlying="_s + errorDescription(std::current_exception()));
    }
    const auto dropTemporary = [this] {
        if (m_temporaryCompiledModelURL) {
            try {
                GraniteModelCache::removeEntry(*m_temporaryCompiledModelURL);
            } catch (const Error &) {
                // Only litter in the runtime's own folder is left.
            }
            m_temporaryCompiledModelURL.reset();
        }
    };
    try {
        QString compiled = modelURL;
        // A folder ending in ".mlmodelc" is opened where it lies and is never deleted here;
        // anything else is treated as a package to compile.
        if (QFileInfo(modelURL).suffix() != u"mlmodelc"_s) {
            if (compiledModelCacheURL) {
                // The result stays in the cache folder and is not recorded as temporary, so
                // neither a failed open nor the destructor removes it.
                compiled = GraniteCoreMLCompiledCache::compiledModel(modelURL, *compiledModelCacheURL,
                    [this](const QString &package) { return m_runtime->compile(package); });
            } else {
                compiled = m_runtime->compile(modelURL);
                // Recorded before open() is tried, so that the handler below can delete the copy
                // when opening fails.
                m_temporaryCompiledModelURL = compiled;
            }
        }
        m_model = m_runtime->open(compiled, computeUnits);
    } catch (...) {
        // An error while deleting is swallowed inside the lambda, so the current exception
        // afterwards is still the one that stopped the load.
        dropTemporary();
        throw GraniteCoreMLRecognizerError::invalidModel(
            modelURL, u"load_error="_s + errorDescription(std::current_exception()));
    }
    if (!m_model || !interfaceFits(*m_model)) {
        // The model is released before its folder is deleted, the same order as in the destructor.
        m_model.reset();
        dropTemporary();
        throw GraniteCoreMLRecognizerError::invalidModel(
            modelURL, u"expected_input=features[1,frames,320]/float16; expected_output=frame_ids/int32"_s);
    }
    // interfaceFits() has just shown that the input exists, has three dimensions and a row count
    // that fits int.
    m_featureFrameCount = int(m_model->input(u"features"_s)->shape[1]);
    // These settings have to yield rows of featureWidth values; inference() checks that on each
    // call.
    m_featureExtractor
        = std::make_unique<GraniteFeatureExtractor>(m_configuration.sampleRate, 512, 400, 160, 80, 2, true, 3, 8.0f);
}

// The artifact's conversion record is not used here: the model configuration is read from
// config.json in its tokenizer folder.
GraniteCoreMLRecognizer::GraniteCoreMLRecognizer(const GraniteCoreMLModelArtifact &artifact,
    GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &compiledModelCacheURL,
    std::shared_ptr<GraniteCoreMLRuntime> runtime)
    : GraniteCoreMLRecognizer(
        artifact.modelURL, artifact.tokenizerURL, computeUnits, compiledModelCacheURL, std::move(runtime))
{ }

// Chooses the storage's own compiled folder as the cache, so a package compiled this way is not a
// temporary copy.
GraniteCoreMLRecognizer::GraniteCoreMLRecognizer(const QString &modelSource, const GraniteModelStorage &storage,
    GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &hfToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken)
    : GraniteCoreMLRecognizer(modelSource, storage, computeUnits, hfToken, storage.compiledCoreMLDirectory(),
        progressHandler, cancellationToken)
{ }

// Loading runs while the arguments are evaluated, before anything is built, so its errors reach
// the caller unwrapped. The token covers this loading step and is not kept. Passing no cache
// folder leads to a temporary compiled copy.
GraniteCoreMLRecognizer::GraniteCoreMLRecognizer(const QString &modelSource, const GraniteModelStorage &storage,
    GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &hfToken,
    const std::optional<QString> &compiledModelCacheURL,
    const GraniteModelCache::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken)
    : GraniteCoreMLRecognizer(
        GraniteCoreMLModelLoader::load(modelSource, storage, hfToken, progressHandler, cancellationToken), computeUnits,
        compiledModelCacheURL)
{ }

GraniteCoreMLRecognizer::~GraniteCoreMLRecognizer()
{
    // Members are destroyed after this body, so without the explicit reset the folder would be
    // deleted while the model is still open.
    m_model.reset();
    if (m_temporaryCompiledModelURL) {
        try {
            GraniteModelCache::removeEntry(*m_temporaryCompiledModelURL);
        } catch (const Error &) {
            // A copy that cannot be deleted stays in the runtime's own folder.
        }
    }
}

// Gives the plain extractor output: no padding, no frame limit and no change to the performance
// figures.
GraniteFeatures GraniteCoreMLRecognizer::features(const GraniteAudio &audio) const
{
    return (*m_featureExtractor)(audio.samples);
}

// Runs one window through extractor and model and returns one id per four real feature frames. Its
// timings are added to m_lastPerformance, so the caller has to clear that first. The window must
// already fit the model, since nothing is cut here.
std::vector<int> GraniteCoreMLRecognizer::inference(const QList<float> &samples)
{
    GraniteCoreMLPerformance &performance = m_lastPerformance;
    ++performance.chunkCount;
    Clock::time_point start = Clock::now();
    const GraniteFeatures features = (*m_featureExtractor)(samples);
    // predictFrameIDs() takes the raw 16-bit patterns, hence integer storage for the
    // half-precision values.
    std::vector<std::uint16_t> halves(features.values.size());
    qFloatToFloat16(reinterpret_cast<qfloat16 *>(halves.data()), features.values.data(), qsizetype(halves.size()));
    performance.featureExtractionSeconds += secondsSince(start);
    // Rows are copied below as one block, so a different width would shift each row after the
    // first.
    if (features.width != featureWidth)
        throw GraniteCoreMLRecognizerError::predictionFailed(
            u"unexpected_frontend_shape=[1, %1, %2]"_s.arg(features.frames).arg(features.width));
    // Exactly the model's number of frames is still accepted.
    if (features.frames > m_featureFrameCount)
        throw GraniteCoreMLRecognizerError::inputTooLong(features.frames, m_featureFrameCount);
    try {
        start = Clock::now();
        // Rows past the real frames stay zero: the model's one shape, padded at its end.
        std::vector<std::uint16_t> input(size_t(m_featureFrameCount) * featureWidth, 0);
        // With a limit of 3000 frames the buffer holds 960000 values; 2500 real frames fill the
        // first 800000 and leave 160000 at zero. The smaller of both sizes bounds the copy.
        std::memcpy(input.data(), halves.data(), std::min(halves.size(), input.size()) * sizeof(std::uint16_t));
        performance.inputCopySeconds += secondsSince(start);
        start = Clock::now();
        const std::optional<std::vector<std::int32_t>> output = m_model->predictFrameIDs(input);
        const double prediction = secondsSince(start);
        // Recorded before the output is examined, so a prediction without usable output still
        // counts. One that throws adds no duration, which can leave fewer durations than
        // chunkCount.
        performance.predictionSeconds += prediction;
        performance.predictionDurations.append(prediction);
        start = Clock::now();
        if (!output)
            throw GraniteCoreMLRecognizerError::predictionFailed(u"missing_or_invalid_output=frame_ids"_s);
        // Drops the ids that belong to padding, and an incomplete last group of four: 203 real
        // frames give 203 / 4 = 50 ids. The model's own output length is the second bound, so the
        // copy never reads past it.
        const size_t count = std::min(size_t(features.frames / frameWidth), output->size());
        std::vector<int> ids(output->begin(), output->begin() + qsizetype(count));
        performance.outputCopySeconds += secondsSince(start);
        return ids;
    } catch (const GraniteCoreMLRecognizerError &) {
        // Keeps the missing-output error above from being wrapped a second time as an underlying
        // failure.
        throw;
    } catch (...) {
        throw GraniteCoreMLRecognizerError::predictionFailed(
            u"underlying=%1; feature_frames=%2; fixed_frames=%3"_s.arg(errorDescription(std::current_exception()))
                .arg(features.frames)
                .arg(m_featureFrameCount));
    }
}

// The chunk duration is the span each window contributes, and the context is extra audio on either
// side of it. A chunk duration of 0 turns chunking off, and the audio must then fit the model as a
// whole.
GraniteTranscription GraniteCoreMLRecognizer::transcribe(const GraniteAudio &audio,
    std::optional<double> audioChunkDuration, std::optional<double> audioChunkContext,
    const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
{
    using GraniteRecognition::decimal;
    const auto checkCancelled = [&] { GraniteRecognition::checkCancelled(cancellationToken, operationName); };
    const auto report = [&](auto... arguments) { GraniteRecognition::report(progressHandler, arguments...); };
    // Cleared before the first check, so a cancelled or rejected call leaves zeros and not the
    // previous run's figures.
    m_lastPerformance = {};
    checkCancelled();
    GraniteRecognition::checkAudio(audio, m_configuration.sampleRate);
    const double maximum = maximumAudioDuration();
    // For 3000 frames the maximum is 60 s, the context min(15, 20.48) = 15 s and the chunk 60 - 30
    // = 30 s. For 6000 frames it is 120 s, 20.48 s and 79.04 s. A given context of 35 s on the 60
    // s model leaves nothing, so the chunk becomes 0 and the audio is not split.
    const double context = audioChunkContext.value_or(std::min(maximum * 0.25, 20.48));
    const double chunk = audioChunkDuration.value_or(std::max(0.0, maximum - 2 * context));
    // NaN fails every comparison: it counts as negative here.
    if (!(chunk >= 0) || !(context >= 0))
        throw GraniteRecognizerError::unsupportedConfiguration(
            u"Chunk duration and context must be non-negative; chunk_duration=%1, chunk_context=%2."_s.arg(
                decimal(chunk), decimal(context)));
    const int rate = audio.sampleRate;
    const qint64 n = audio.samples.size();
    const double seconds = audio.duration();
    // The small tolerance absorbs rounding. A given chunk of 40 s with the derived 15 s context
    // needs 70 s and is refused by a 60 s model.
    if (chunk > 0 && maximum + 0.0001 < 2 * context + chunk)
        throw GraniteRecognizerError::unsupportedConfiguration(
            u"Core ML chunk plus context exceeds the fixed model input; chunk_duration=%1, context=%2, model_maximum=%3."_s
                .arg(decimal(chunk), decimal(context), decimal(maximum)));

    std::vector<int> ids;
    if (chunk > 0 && seconds > chunk) {
        // At least one sample, because a tiny chunk duration would truncate to 0 and the division
        // below would fail.
        const qint64 step = std::max<qint64>(1, qint64(double(rate) * chunk));
        const qint64 around = std::max<qint64>(0, qint64(double(rate) * context));
        // Rounds up, so a shorter last chunk is included: 100000 samples in steps of 48000 give
        // 147999 / 48000 = 3 chunks.
        const int count = int((n + step - 1) / step);
        for (int k = 0; k < count; ++k) {
            // Cancellation is noticed between chunks; a prediction already running is completed
            // first.
            checkCancelled();
            report(GraniteOperationPhase::transcribing, std::clamp(double(k) / count, 0.0, 1.0),
                u"Transcribing Core ML chunk %1 of %2"_s.arg(k + 1).arg(count), k, count);
            const qint64 start = qint64(k) * step;
            const qint64 end = std::min(n, start + step);
            // The window is cut at the ends of the audio. At 16000 Hz with 30 s chunks, 15 s of
            // context and 70 s of audio, chunk 1 owns samples 480000 to 960000 and reads 240000 to
            // 1120000.
            const qint64 windowStart = std::max<qint64>(0, start - around);
            const qint64 windowEnd = std::min(n, end + around);
            const std::vector<int> window = inference(audio.samples.mid(windowStart, windowEnd - windowStart));
            // Positions are absolute samples in the whole audio, while low and high index into
            // this window. Ids from the context are left out, and the rest are appended in chunk
            // order.
            const auto [low, high] = GraniteRecognition::keptFrames(
                windowStart, start, end, rate, m_configuration.outputFrameRate, qint64(window.size()));
            ids.insert(ids.end(), window.begin() + low, window.begin() + high);
        }
    } else {
        // Matters when chunking is off; otherwise the audio is no longer than a chunk, which fits.
        // The length is reported in frames at 50 per second, rounded up: 61.01 s gives 3051.
        if (seconds > maximum + 0.0001)
            throw GraniteCoreMLRecognizerError::inputTooLong(int(std::ceil(seconds * 50)), m_featureFrameCount);
        report(GraniteOperationPhase::transcribing, 0, u"Transcribing audio with Core ML"_s, 0, 1);
        ids = inference(audio.samples);
    }
    // Catches a cancellation that arrived during the last prediction, before any text is decoded.
    checkCancelled();
    // Decodes the joined ids in one pass, so chunk borders are not visible to the decoder.
    GraniteTranscription transcription
        = GraniteRecognition::decoded(ids, m_configuration.outputFrameRate, *m_tokenizer, seconds, m_modelURL);
    report(GraniteOperationPhase::complete, 1, u"Core ML transcription complete"_s);
    return transcription;
}

QString GraniteCoreMLRecognizer::defaultCompiledModelCacheURL()
{
    return GraniteCoreMLCompiledCache::defaultDirectory();
}

// Static like its neighbours, so the cache can be measured or cleared without opening a model.
qint64 GraniteCoreMLRecognizer::compiledModelCacheSize(const QString &packageURL, const QString &cacheDirectory)
{
    return GraniteCoreMLCompiledCache::compiledModelCacheSize(packageURL, cacheDirectory);
}

qint64 GraniteCoreMLRecognizer::removeCompiledModelCache(const QString &packageURL, const QString &cacheDirectory)
{
    return GraniteCoreMLCompiledCache::removeCompiledModelCache(packageURL, cacheDirectory);
}

} // namespace velmora

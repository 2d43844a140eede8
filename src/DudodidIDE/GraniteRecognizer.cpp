#include "DudodidIDE/GraniteRecognizer.h"

#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteEncoder.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteReducedPrecisionStorage.h"
#include "DudodidIDE/GraniteTokenizer.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString operationName = u"Speech transcription"_s;
constexpr qsizetype minimumSamples = 257;

} // namespace

void GraniteRecognition::report(const std::function<void(const GraniteOperationProgress &)> &handler,
    GraniteOperationPhase phase, double fraction, const QString &message, std::optional<int> chunkIndex,
    std::optional<int> chunkCount)
{
    if (handler)
        handler(GraniteOperationProgress(phase, fraction, message, chunkIndex, chunkCount));
}

void GraniteRecognition::checkCancelled(const GraniteCancellationToken *token, const QString &operation)
{
    if (token)
        token->checkCancellation(operation);
}

QString GraniteRecognition::decimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

void GraniteRecognition::checkAudio(const GraniteAudio &audio, int requiredRate)
{
    const QString source = audio.source.isLocalFile() ? audio.source.toLocalFile() : audio.source.path();
    if (audio.sampleRate != requiredRate)
        throw GraniteAudioError::invalidAudioFormat(
            u"prepared_sample_rate=%1; required_sample_rate=%2; source=%3"_s.arg(audio.sampleRate)
                .arg(requiredRate)
                .arg(source));
    if (audio.samples.size() < minimumSamples)
        throw GraniteAudioError::invalidAudioFormat(
            u"prepared_sample_count=%1; minimum_sample_count=257; source=%2"_s.arg(audio.samples.size()).arg(source));
}

std::pair<qint64, qint64> GraniteRecognition::keptFrames(
    qint64 windowStart, qint64 start, qint64 end, int sampleRate, double frameRate, qint64 frames)
{
    // Halves away from zero.
    const auto index = [&](qint64 samples) { return qint64(std::llround(double(samples) / sampleRate * frameRate)); };
    const qint64 low = std::clamp<qint64>(index(start) - index(windowStart), 0, frames);
    const qint64 high = std::clamp<qint64>(low + index(end) - index(start), low, frames);
    return { low, high };
}

GraniteTranscription GraniteRecognition::decoded(const std::vector<int> &ids, double frameRate,
    const GraniteTokenizer &tokenizer, double duration, const QString &model)
{
    const QList<std::int64_t> frameList(ids.begin(), ids.end());
    const QList<std::int64_t> tokens = GraniteCTCDecoder::collapse(frameList, 0);
    const QList<GraniteTokenTiming> timings = GraniteCTCDecoder::tokenTimings(
        frameList, frameRate, 0, [&](std::int64_t id) { return tokenizer.decode({ id }); });
    const QString text = tokenizer.decode(tokens).trimmed();
    return GraniteTranscription::make(
        text, text, std::nullopt, timings, GraniteCTCDecoder::words(timings), duration, model);
}

GraniteRecognizer::~GraniteRecognizer() = default;

GraniteCTCRecognizer::GraniteCTCRecognizer(const QString &modelFolder)
    : m_folder(modelFolder)
{
    const GraniteModelArtifact artifact = GraniteModelLoader::load(modelFolder);
    m_configuration = artifact.configuration;
    m_encoder = std::make_unique<GraniteEncoder>(artifact);
    m_pool = std::make_unique<compute::ComputeThreadPool>(compute::ComputeThreadPool::hardwareThreads());
    m_features = std::make_unique<GraniteFeatureExtractor>(m_configuration.sampleRate);
    try {
        m_tokenizer = std::make_unique<GraniteTokenizer>(modelFolder);
    } catch (const GraniteDiagnosticError &) {
        throw;
    } catch (...) {
        throw GraniteOperationError::underlying(u"GMLX-RUNTIME-005"_s, u"Speech tokenizer loading"_s,
            u"directory="_s + modelFolder + u"; error="_s + errorDescription(std::current_exception()));
    }
}

GraniteCTCRecognizer::~GraniteCTCRecognizer() = default;

std::vector<int> GraniteCTCRecognizer::frameIDs(
    const QList<float> &samples, GraniteActivationPrecision precision, int tile, int middleTile) const
{
    const GraniteFeatures features = (*m_features)(samples, m_pool.get());
    if (features.frames == 0)
        return {};
    return m_encoder->greedyFrameIDs(features, precision, tile, middleTile, m_pool.get());
}

QList<GraniteActivationStage> GraniteCTCRecognizer::activationAudit(
    const GraniteAudio &audio, GraniteActivationPrecision activationPrecision) const
{
    const bool half = activationPrecision != GraniteActivationPrecision::baseline;
    QList<GraniteActivationStage> stages;
    const auto record = [&](const QString &name, int frames, int width, const std::vector<float> &values) {
        float range[2] = { 0.0f, 0.0f };
        if (!values.empty()) {
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            range[0] = *low;
            range[1] = *high;
        }
        // Rounding is monotonic: the extremes of the stored halves are the halves of the extremes.
        if (half)
            GraniteReducedPrecisionStorage::roundToHalf(range, 2);
        stages.append(GraniteActivationStage { name, { 1, frames, width }, half ? u"float16"_s : u"float32"_s,
            qint64(values.size()) * (half ? 2 : 4), range[0], range[1] });
    };
    GraniteFeatures features = (*m_features)(audio.samples, m_pool.get());
    if (half)
        GraniteReducedPrecisionStorage::roundToHalf(features.values.data(), features.values.size());
    record(u"frontend"_s, features.frames, features.width, features.values);
    // Audio too short for one frame has no encoder stages to show.
    if (features.frames == 0)
        return stages;
    m_encoder->forward(
        features, activationPrecision, m_pool.get(), [&](const QString &stage, const GraniteEncoder::States &states) {
            record(stage, states.frames, states.width, states.values);
        });
    return stages;
}

GraniteTranscription GraniteCTCRecognizer::transcribe(const GraniteAudio &audio,
    GraniteActivationPrecision activationPrecision, int ctcVocabularyTileSize, int middleCTCVocabularyTileSize,
    double audioChunkDuration, double audioChunkContext, const GraniteCancellationToken *cancellationToken,
    const ProgressHandler &progressHandler)
{
    const auto checkCancelled = [&] { GraniteRecognition::checkCancelled(cancellationToken, operationName); };
    const auto report = [&](auto... arguments) { GraniteRecognition::report(progressHandler, arguments...); };
    checkCancelled();
    const int rate = audio.sampleRate;
    const qsizetype n = audio.samples.size();
    GraniteRecognition::checkAudio(audio, m_configuration.sampleRate);
    // NaN fails every comparison: it counts as negative here.
    if (ctcVocabularyTileSize < 0 || middleCTCVocabularyTileSize < 0 || !(audioChunkDuration >= 0)
        || !(audioChunkContext >= 0))
        throw GraniteRecognizerError::unsupportedConfiguration(
            u"Tile sizes and chunk durations must be non-negative; ctc_tile=%1, middle_ctc_tile=%2, chunk_duration=%3, chunk_context=%4."_s
                .arg(ctcVocabularyTileSize)
                .arg(middleCTCVocabularyTileSize)
                .arg(GraniteRecognition::decimal(audioChunkDuration), GraniteRecognition::decimal(audioChunkContext)));
    report(GraniteOperationPhase::extractingFeatures, 0, u"Preparing audio features"_s);
    if (middleCTCVocabularyTileSize != 0 && m_configuration.quantization) {
        const int group = m_configuration.quantization->groupSizeFor(u"encoder.out_mid"_s);
        if (group == 0 || middleCTCVocabularyTileSize % group != 0)
            throw GraniteRecognizerError::unsupportedConfiguration(
                u"Middle CTC vocabulary tile size must be a multiple of %1 for this checkpoint."_s.arg(group));
    }

    std::vector<int> ids;
    const bool chunked = audioChunkDuration > 0 && double(n) / rate > audioChunkDuration;
    if (!chunked) {
        report(GraniteOperationPhase::transcribing, 0, u"Transcribing audio"_s, 0, 1);
        ids = frameIDs(audio.samples, activationPrecision, ctcVocabularyTileSize, middleCTCVocabularyTileSize);
    } else {
        // Bounded far below 2^63 samples: a chunk never exceeds the audio, a context beyond it
        // reaches the ends.
        const qint64 chunk = std::max<qint64>(1, qint64(std::min(double(rate) * audioChunkDuration, double(n))));
        const qint64 context = qint64(std::min(double(rate) * audioChunkContext, double(n)));
        const int count = int((n + chunk - 1) / chunk);
        for (int k = 0; k < count; ++k) {
            checkCancelled();
            report(GraniteOperationPhase::transcribing, double(k) / count,
                u"Transcribing chunk %1 of %2"_s.arg(k + 1).arg(count), k, count);
            const qint64 start = qint64(k) * chunk;
            const qint64 end = std::min<qint64>(n, start + chunk);
            const qint64 windowStart = std::max<qint64>(0, start - context);
            const qint64 windowEnd = std::min<qint64>(n, end + context);
            const std::vector<int> window = frameIDs(audio.samples.mid(windowStart, windowEnd - windowStart),
                activationPrecision, ctcVocabularyTileSize, middleCTCVocabularyTileSize);
            const auto [low, high] = GraniteRecognition::keptFrames(
                windowStart, start, end, rate, m_configuration.outputFrameRate, qint64(window.size()));
            ids.insert(ids.end(), window.begin() + low, window.begin() + high);
        }
    }
    checkCancelled();
    report(GraniteOperationPhase::transcribing, 1, u"Decoding transcript"_s);

    GraniteTranscription transcription
        = GraniteRecognition::decoded(ids, m_configuration.outputFrameRate, *m_tokenizer, audio.duration(), m_folder);
    report(GraniteOperationPhase::complete, 1, u"Transcription complete"_s);
    return transcription;
}

} // namespace velmora

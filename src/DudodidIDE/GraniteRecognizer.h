#pragma once

#include "DudodidIDE/GraniteAudio.h"
#include "DudodidIDE/GraniteModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

class GraniteCancellationToken;

// A loaded Granite speech model (GraniteModelRuntime::loadRecognizer builds one). Calls block on
// the calling thread; an owner runs them one at a time.
class GraniteRecognizer
{
public:
    using ProgressHandler = std::function<void(const GraniteOperationProgress &)>;

    virtual ~GraniteRecognizer();
    // Tile sizes of 0 leave the vocabulary untiled; a chunk duration of 0 decodes in one pass
    // with `audioChunkContext` seconds of context. Throws GraniteEngineError.
    virtual GraniteTranscription transcribe(const GraniteAudio &audio, GraniteActivationPrecision activationPrecision,
        int ctcVocabularyTileSize, int middleCTCVocabularyTileSize, double audioChunkDuration, double audioChunkContext,
        const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
        = 0;
};

class GraniteEncoder;
class GraniteFeatureExtractor;
class GraniteTokenizer;

// What the recognizers share around their models.
namespace GraniteRecognition {

// A progress report to a handler that may be absent.
void report(const std::function<void(const GraniteOperationProgress &)> &handler, GraniteOperationPhase phase,
    double fraction, const QString &message, std::optional<int> chunkIndex = std::nullopt,
    std::optional<int> chunkCount = std::nullopt);
// Throws GraniteOperationError::cancelled(operation) once a given token is set.
void checkCancelled(const GraniteCancellationToken *token, const QString &operation);
// The shortest text that reads back as the same double, with ".0" on whole numbers.
QString decimal(double value);
// Throws GraniteAudioError::invalidAudioFormat for another rate than `requiredRate` or fewer
// than 257 samples.
void checkAudio(const GraniteAudio &audio, int requiredRate);
// The ids of a window starting at sample `windowStart` that belong to the span [start, end):
// output frames round(start · rate / R) ..< round(end · rate / R) by absolute index, so rounding
// never drifts from chunk to chunk. Both ends limited to the window's `frames`.
std::pair<qint64, qint64> keptFrames(
    qint64 windowStart, qint64 start, qint64 end, int sampleRate, double frameRate, qint64 frames);
// Greedy CTC ids (blank 0) as a transcription: the decoded text trimmed, token and word times.
GraniteTranscription decoded(const std::vector<int> &ids, double frameRate, const GraniteTokenizer &tokenizer,
    double duration, const QString &model);

} // namespace GraniteRecognition

// The recognizer over a checkpoint folder: features, the conformer encoder, greedy CTC ids,
// token and word timings. Audio longer than the chunk duration is encoded in chunks with context
// on both sides; each chunk keeps the frames of its own span by absolute index.
class GraniteCTCRecognizer final : public GraniteRecognizer
{
public:
    static constexpr double defaultAudioChunkDuration = 122.88;
    static constexpr double defaultAudioChunkContext = 10.24;

    // Throws GraniteRecognizerError or GraniteOperationError.
    explicit GraniteCTCRecognizer(const QString &modelFolder);
    ~GraniteCTCRecognizer() override;

    // Tiles bound memory only: both CTC heads hold one tile of logits a frame, and the ids agree
    // with the untiled ones but where two tiles tie exactly (the lower id wins).
    GraniteTranscription transcribe(const GraniteAudio &audio, GraniteActivationPrecision activationPrecision,
        int ctcVocabularyTileSize, int middleCTCVocabularyTileSize, double audioChunkDuration, double audioChunkContext,
        const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler) override;

    // A diagnostic pass over the whole audio, no checks and no progress: the features as
    // "frontend", then every stage the encoder reports, each with its shape [1, frames, width],
    // stored type ("float32" for `baseline`, else "float16"), size and value range.
    QList<GraniteActivationStage> activationAudit(
        const GraniteAudio &audio, GraniteActivationPrecision activationPrecision) const;

private:
    std::vector<int> frameIDs(
        const QList<float> &samples, GraniteActivationPrecision precision, int tile, int middleTile) const;

    QString m_folder;
    GraniteModelConfiguration m_configuration;
    std::unique_ptr<GraniteFeatureExtractor> m_features;
    std::unique_ptr<GraniteEncoder> m_encoder;
    std::unique_ptr<compute::ComputeThreadPool> m_pool; // the encoder's products, one worker a hardware thread
    std::unique_ptr<GraniteTokenizer> m_tokenizer;
};

} // namespace velmora

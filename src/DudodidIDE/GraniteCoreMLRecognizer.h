#pragma once

#include "DudodidIDE/GraniteAudio.h"
#include "DudodidIDE/GraniteCoreMLModelLoader.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class GraniteTokenizer;

enum class GraniteCoreMLComputeUnits { all, cpuAndGPU, cpuAndNeuralEngine, cpuOnly };

QString rawValue(GraniteCoreMLComputeUnits units); // "all", "cpu-gpu", "cpu-ne", "cpu"
std::optional<GraniteCoreMLComputeUnits> graniteCoreMLComputeUnitsFromRawValue(const QString &raw);

// Where the latest transcription's time went, in seconds of the monotonic clock.
struct GraniteCoreMLPerformance
{
    int chunkCount = 0;
    double featureExtractionSeconds = 0;
    double inputCopySeconds = 0;
    double predictionSeconds = 0;
    QList<double> predictionDurations;
    double outputCopySeconds = 0;

    QJsonObject toJson() const;
    // None when one of the six keys is missing or of the wrong type.
    static std::optional<GraniteCoreMLPerformance> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteCoreMLPerformance &, const GraniteCoreMLPerformance &) = default;
};

// A compiled fixed-shape model as a runtime opened it.
class GraniteCoreMLModel
{
public:
    struct Feature
    {
        bool multiArray = false;
        QList<qint64> shape;
        QString dataType; // "float16", "float32", "int32", …
    };

    virtual ~GraniteCoreMLModel();
    virtual std::optional<Feature> input(const QString &name) const = 0;
    virtual std::optional<Feature> output(const QString &name) const = 0;
    // One prediction of "features" (half-precision bits filling the input's whole shape). None
    // when the output "frame_ids" is missing or not of 32-bit integers; throws when it fails.
    virtual std::optional<std::vector<std::int32_t>> predictFrameIDs(const std::vector<std::uint16_t> &features) = 0;
};

// What compiles and opens fixed-shape models on this platform.
class GraniteCoreMLRuntime
{
public:
    virtual ~GraniteCoreMLRuntime();
    // A new compiled folder of the package, which the caller then owns. Throws on failure.
    virtual QString compile(const QString &package) = 0;
    virtual std::unique_ptr<GraniteCoreMLModel> open(const QString &compiledModel, GraniteCoreMLComputeUnits units) = 0;

    // Linux has no Core ML: compiling and opening fail, so every model fails to open.
    static std::shared_ptr<GraniteCoreMLRuntime> platformDefault();
};

// A Granite CTC model converted to one fixed input of F stacked feature frames: short audio is
// padded with zero rows, long audio cut into chunks with context on both sides, the ids of each
// chunk's own span kept by absolute frame index. Calls block; one transcription at a time.
class GraniteCoreMLRecognizer final
{
public:
    using ProgressHandler = std::function<void(const GraniteOperationProgress &)>;

    // `modelURL` a package or a compiled ".mlmodelc" folder; `tokenizerURL` the folder of
    // config.json and the tokenizer. A package is compiled into the cache folder, or without one
    // into a temporary copy deleted with the recognizer. Throws GraniteCoreMLRecognizerError.
    GraniteCoreMLRecognizer(const QString &modelURL, const QString &tokenizerURL,
        GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &compiledModelCacheURL,
        std::shared_ptr<GraniteCoreMLRuntime> runtime = GraniteCoreMLRuntime::platformDefault());
    GraniteCoreMLRecognizer(const GraniteCoreMLModelArtifact &artifact, GraniteCoreMLComputeUnits computeUnits,
        const std::optional<QString> &compiledModelCacheURL,
        std::shared_ptr<GraniteCoreMLRuntime> runtime = GraniteCoreMLRuntime::platformDefault());
    // From a model source (GraniteCoreMLModelLoader::load), compiled into the storage's compiled
    // Core ML folder, or into `compiledModelCacheURL`.
    GraniteCoreMLRecognizer(const QString &modelSource, const GraniteModelStorage &storage,
        GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &hfToken,
        const GraniteModelCache::DownloadProgressHandler &progressHandler,
        const GraniteCancellationToken *cancellationToken);
    GraniteCoreMLRecognizer(const QString &modelSource, const GraniteModelStorage &storage,
        GraniteCoreMLComputeUnits computeUnits, const std::optional<QString> &hfToken,
        const std::optional<QString> &compiledModelCacheURL,
        const GraniteModelCache::DownloadProgressHandler &progressHandler,
        const GraniteCancellationToken *cancellationToken);
    ~GraniteCoreMLRecognizer();
    Q_DISABLE_COPY_MOVE(GraniteCoreMLRecognizer)

    // Absent duration or context: derived from the model (context min(F / 50 · 0.25, 20.48) s,
    // chunk the rest). Throws GraniteOperationError (cancelled), GraniteAudioError,
    // GraniteRecognizerError::unsupportedConfiguration or GraniteCoreMLRecognizerError.
    GraniteTranscription transcribe(const GraniteAudio &audio, std::optional<double> audioChunkDuration,
        std::optional<double> audioChunkContext, const GraniteCancellationToken *cancellationToken,
        const ProgressHandler &progressHandler);
    GraniteFeatures features(const GraniteAudio &audio) const;

    const QString &modelURL() const { return m_modelURL; }
    const QString &tokenizerURL() const { return m_tokenizerURL; }
    const GraniteModelConfiguration &configuration() const { return m_configuration; }
    const GraniteFeatureExtractor &featureExtractor() const { return *m_featureExtractor; }
    int featureFrameCount() const { return m_featureFrameCount; }
    double maximumAudioDuration() const { return m_featureFrameCount / 50.0; }
    const GraniteCoreMLPerformance &lastPerformance() const { return m_lastPerformance; }

    static QString defaultCompiledModelCacheURL();
    static qint64 compiledModelCacheSize(const QString &packageURL, const QString &cacheDirectory);
    static qint64 removeCompiledModelCache(const QString &packageURL, const QString &cacheDirectory);

private:
    std::vector<int> inference(const QList<float> &samples);

    QString m_modelURL;
    QString m_tokenizerURL;
    GraniteModelConfiguration m_configuration;
    std::unique_ptr<GraniteFeatureExtractor> m_featureExtractor;
    int m_featureFrameCount = 0;
    GraniteCoreMLPerformance m_lastPerformance;
    std::shared_ptr<GraniteCoreMLRuntime> m_runtime;
    std::unique_ptr<GraniteCoreMLModel> m_model;
    std::unique_ptr<GraniteTokenizer> m_tokenizer;
    std::optional<QString> m_temporaryCompiledModelURL;
};

} // namespace velmora

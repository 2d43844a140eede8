#pragma once

#include "DudodidIDE/GraniteModel.h"
#include "Platform/Speech/LinearLayer.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

class GraniteCancellationToken;
class GraniteModelStorage;
struct GraniteHubConnection;
struct GraniteModelDownloadProgress;

// The "quantization" block of a punctuation model: bits, group size and mode, all required.
using PunctuationQuantizationConfiguration = GraniteQuantizationConfiguration;

// A punctuation model folder's mlx_config.json; every key but "quantization" is required.
struct PunctuationModelConfiguration
{
    QString architecture;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int numHiddenLayers = 0;
    int numAttentionHeads = 0;
    int maxLength = 0; // begin and end ids included
    float layerNormEpsilon = 0;
    QString precision;
    std::optional<PunctuationQuantizationConfiguration> quantization;

    // Throws Error naming the key at fault.
    static PunctuationModelConfiguration fromJson(const QJsonValue &json);
};

// A punctuation model read from its folder: the configuration and every tensor as stored, mapped
// from model.safetensors (the views stay valid while the artifact or a copy of it lives).
struct PunctuationModelArtifact
{
    QString directory;
    PunctuationModelConfiguration configuration;
    QMap<QString, TensorView> weights;
    std::shared_ptr<const SafetensorsFile> file;
};

inline constexpr int punctuationCapitalizationFlags = 16;

// One window's labels, one entry per id (begin and end ids included).
struct PunctuationPredictions
{
    QList<int> ids;
    QList<int> pre;
    QList<int> post;
    QList<std::array<bool, punctuationCapitalizationFlags>> capitalizedCharacters;
    QList<bool> sentenceBoundary;
};

namespace PunctuationModelLoader {

// The hub repository of the default punctuation model.
QString defaultModelID(); // "brindove/punctuation-fullstop-truecase-english-mlx-q8"

// Reads and checks a model folder: its three files, the configuration's ranges, and every tensor
// the configured network reads, by presence, type and shape (packed ones against their
// quantization), so that a prediction never reads outside a tensor. Throws
// GraniteRecognizerError or GraniteOperationError.
PunctuationModelArtifact load(const QString &directory);

using DownloadProgressHandler = std::function<void(const GraniteModelDownloadProgress &)>;

// A model source as its artifact: an absolute path at which something exists is loaded as it is;
// any other text names a punctuation model, found complete in the storage or downloaded into it
// first (the handler hears the download only). The token is checked before and after the
// download: GraniteOperationError::cancelled("Punctuation model loading"). The download's errors
// pass through unchanged.
PunctuationModelArtifact load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken);
// The same over another hub than the public one.
PunctuationModelArtifact load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub);

} // namespace PunctuationModelLoader

// The token classifier of a loaded artifact on the shared compute kernels: f32 arithmetic over
// the stored f32, f16 or packed affine matrices, read in place from the mapping.
class PunctuationNetwork final
{
public:
    explicit PunctuationNetwork(const PunctuationModelArtifact &artifact);

    // The four heads' logits of one window, rows of `positions` entries each.
    struct Logits
    {
        int positions = 0;
        int postWidth = 0, preWidth = 0, boundaryWidth = 0;
        std::vector<float> post, pre, boundary, capitalization; // capitalization: 16 a row
    };
    // `ids` non-empty, at most the position table's rows; throws
    // GraniteRecognizerError::unsupportedConfiguration for an id outside the word table.
    Logits logits(const QList<int> &ids, compute::ComputeThreadPool *pool = nullptr) const;
    PunctuationPredictions predict(const QList<int> &ids, compute::ComputeThreadPool *pool = nullptr) const;

    int vocabularySize() const { return m_word.rows; }

private:
    using Linear = LinearLayer;
    using Norm = NormLayer; // either part empty when the checkpoint has none
    struct Layer
    {
        Linear query, key, value, attentionOutput, intermediate, output;
        Norm attentionNorm, outputNorm;
    };

    // A table that is never packed (`packable` false) is read as stored.
    Linear linear(const PunctuationModelArtifact &artifact, const QString &layer, bool packable = true);
    Norm norm(const PunctuationModelArtifact &artifact, const QString &layer) const;
    void gatherRow(const Linear &table, int row, float *out) const;
    std::vector<float> apply(
        const Linear &linear, const std::vector<float> &input, int positions, compute::ComputeThreadPool *pool) const;
    void normalise(const Norm &norm, std::vector<float> &values, int positions) const;
    // linear(ReLU(linear(x, first)), second)
    std::vector<float> head(const Linear &first, const Linear &second, const std::vector<float> &input, int positions,
        compute::ComputeThreadPool *pool) const;

    PunctuationModelConfiguration m_configuration;
    std::shared_ptr<const SafetensorsFile> m_file;
    std::vector<std::unique_ptr<std::vector<float>>> m_widened; // storage of widened matrices
    Linear m_word, m_position, m_tokenType;
    Norm m_embeddingNorm;
    std::vector<Layer> m_layers;
    Linear m_post0, m_post1, m_pre0, m_pre1, m_boundary0, m_boundary1, m_cap0, m_cap1;
    Linear m_punctuationEmbedding;
};

} // namespace velmora

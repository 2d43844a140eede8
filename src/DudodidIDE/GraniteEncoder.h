#pragma once

#include "DudodidIDE/GraniteModel.h"
#include "Platform/Speech/LinearLayer.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

class SafetensorsFile;
struct GraniteFeatures;
struct GraniteModelArtifact;

// The conformer encoder with its two CTC heads, on the shared compute kernels: f32
// arithmetic over the checkpoint's f32 or f16 matrices, read in place from the mapping.
class GraniteEncoder final
{
public:
    // Throws GraniteRecognizerError for tensors it cannot run (another dtype, or packed ones).
    explicit GraniteEncoder(const GraniteModelArtifact &artifact);

    // Rows × width, row-major.
    struct States
    {
        int frames = 0;
        int width = 0;
        std::vector<float> values;
    };
    using Audit = std::function<void(const QString &stage, const States &states)>;

    // The last layer's states. Except for `baseline`, the features and every layer's output are
    // stored as f16 (or the 8-bit forms). A middle tile size m with 1 ≤ m < V conditions the
    // middle layer a vocabulary tile at a time (no frames × V array is held, and the middle
    // logits are not audited); otherwise it is done whole.
    States encode(const GraniteFeatures &features, GraniteActivationPrecision precision, int middleTile,
        compute::ComputeThreadPool *pool = nullptr, const Audit &audit = {}) const;
    // The CTC logits of the features ([frames / 4, V] with two subsampling layers), untiled.
    States forward(const GraniteFeatures &features, GraniteActivationPrecision precision,
        compute::ComputeThreadPool *pool = nullptr, const Audit &audit = {}) const;
    // The arg-max of every output frame (ties to the lower id). With 1 ≤ tile < V the logits are
    // made a tile at a time, keeping a running maximum: ties across tiles go to the lower id too.
    std::vector<int> greedyFrameIDs(const GraniteFeatures &features, GraniteActivationPrecision precision, int tile,
        int middleTile, compute::ComputeThreadPool *pool = nullptr) const;
    static std::vector<int> greedyFrameIDs(const States &logits);

private:
    using Linear = LinearLayer;
    using Norm = NormLayer;
    struct Layer
    {
        bool subsamples = false;
        Norm normFeedForward1, normSelfAttention, normConvolution, normFeedForward2, normOut;
        Linear feedForward1Linear1, feedForward1Linear2, feedForward2Linear1, feedForward2Linear2;
        Linear query, key, value, output;
        std::vector<float> relativePositions; // (2P + 1) × D
        Linear pointwise1, pointwise2;
        std::vector<float> depthwiseByTap; // K × C: each tap's weights for every channel
        std::vector<float> batchScale, batchShift; // the evaluation batch norm folded per channel
    };

    States apply(const Linear &linear, const States &input, compute::ComputeThreadPool *pool) const;
    // The same into `output`, whose storage is kept when it is large enough.
    void apply(const Linear &linear, const States &input, States &output, compute::ComputeThreadPool *pool) const;
    // Columns [lo, hi) of out(h), computing no others.
    States outputSlice(const States &hidden, int lo, int hi, compute::ComputeThreadPool *pool) const;
    // The share of vocabulary range [lo, hi) of out_mid(p), without its bias; p is hi − lo wide.
    States middleOutputSlice(const States &p, int lo, int hi, compute::ComputeThreadPool *pool) const;
    States tiledMiddleConditioning(const States &hidden, int tile, compute::ComputeThreadPool *pool) const;
    // `wide` holds the frames × 4H inner states (the feed-forward's and the convolution's), kept
    // from layer to layer: fresh arrays that size would be paged in and zeroed every time.
    States feedForward(const Linear &first, const Linear &second, const States &normed, States &wide,
        compute::ComputeThreadPool *pool) const;
    States attention(const Layer &layer, const States &normed, compute::ComputeThreadPool *pool) const;
    States convolution(const Layer &layer, const States &normed, States &wide, compute::ComputeThreadPool *pool) const;
    static States normed(const Norm &norm, const States &input, compute::ComputeThreadPool *pool);
    // hidden += weight · term, frame by frame.
    static void addFrames(States &hidden, const States &term, float weight, compute::ComputeThreadPool *pool);
    // hidden += weight · term, and the norm of the sum.
    static States addNormed(
        States &hidden, const States &term, float weight, const Norm &norm, compute::ComputeThreadPool *pool);

    GraniteModelConfiguration m_configuration;
    std::shared_ptr<const SafetensorsFile> m_file; // the matrices are read in place from it
    Linear m_input, m_out, m_outMiddle;
    std::vector<Layer> m_layers;
};

} // namespace velmora

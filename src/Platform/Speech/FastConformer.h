#pragma once

#include "Platform/Speech/LinearLayer.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// The sizes of a FastConformer encoder: the ×8 depthwise-striding subsampling of log-mel frames,
// then conformer layers (half feed-forward, self-attention with relative positions, convolution,
// half feed-forward, norm).
struct FastConformerConfig
{
    int featIn = 128; // mel bins
    int subsamplingChannels = 256;
    int dModel = 512;
    int layers = 17;
    int heads = 8;
    int feedForward = 2048; // the feed-forwards' inner width
    int convKernel = 9;
    bool xscaling = true; // the layers' input times √d_model
    bool useBias = true; // biases on the layers' linear maps and convolutions
    int posEmbMaxLen = 5000;

    // From the `encoder` section of a NeMo model's config, NeMo's own keys (feat_in, d_model,
    // n_layers, n_heads, ff_expansion_factor, conv_kernel_size, subsampling "dw_striding",
    // subsampling_factor 8, subsampling_conv_channels, xscaling, use_bias, pos_emb_max_len);
    // throws Error naming the key that no encoder here can run.
    static FastConformerConfig fromNemo(const QJsonObject &encoderSection);

    // Mel bins after the three stride-2 convolutions.
    int subsampledBins() const;
    // Frames after them for `melFrames` frames (0 for none).
    static int subsampledFrames(int melFrames);
};

// Every tensor of the encoder, checked against its config as it is read: NeMo's names under a
// prefix ("encoder.pre_encode.conv.0.weight", "encoder.layers.N.self_attn.linear_q.weight", …). The
// matrices stay in the file's mapping (F32, F16, or as `<name>.q8_0` 8-bit blocks).
struct FastConformerWeights
{
    struct Convolution
    {
        std::vector<float> weight, bias; // C × 9 taps (time-major), C
    };
    struct Layer
    {
        NormLayer normFeedForward1, normAttention, normConvolution, normFeedForward2, normOut;
        LinearLayer feedForward1In, feedForward1Out, feedForward2In, feedForward2Out;
        LinearLayer query, key, value, output, position;
        std::vector<float> biasU, biasV; // heads × head width
        LinearLayer pointwise1, pointwise2;
        // The depthwise convolution frame-major with the evaluation batch norm folded in:
        // taps[k][c] = w[c][k] · scale[c], bias[c] = b[c] · scale[c] + shift[c].
        std::vector<float> depthwiseTaps, depthwiseBias; // kernel × width, width
    };

    FastConformerConfig config;
    std::shared_ptr<const SafetensorsFile> file; // the matrices point into its mapping
    Convolution firstConvolution; // 1 → C, 3 × 3, stride 2
    Convolution depthwise[2]; // C → C per channel, 3 × 3, stride 2
    LinearLayer pointwise[2]; // C → C
    LinearLayer preEncodeOut; // C · subsampled bins → d_model
    std::vector<Layer> layers;

    // Throws Error starting with the file's path and naming the tensor.
    static FastConformerWeights read(
        std::shared_ptr<const SafetensorsFile> file, const FastConformerConfig &config, const QString &prefix);
};

// The encoder on the CPU in f32 on the shared compute kernels. Not for concurrent calls: a
// call's buffers are kept for the next. Its q8_0 matrices are rewritten once, as it is made, into
// the kernels' panels in memory of their own (the mapping's pages of them handed back), as
// weights() then shows them; with 8-bit activations the layers' matrices are held as 8-bit rows
// instead.
class FastConformer final
{
public:
    // `pool` (null: the calling thread alone) must outlive the encoder. With `eightBitActivations`
    // as setEightBitActivations(true) sets it, the layers' weights made for that road alone.
    FastConformer(std::shared_ptr<const SafetensorsFile> file, const FastConformerConfig &config,
        const QString &prefix = QStringLiteral("encoder."), compute::ComputeThreadPool *pool = nullptr,
        bool eightBitActivations = false);
    explicit FastConformer(
        FastConformerWeights weights, compute::ComputeThreadPool *pool = nullptr, bool eightBitActivations = false);
    ~FastConformer();
    FastConformer(const FastConformer &) = delete;
    FastConformer &operator=(const FastConformer &) = delete;

    // Whether the layers' products take their inputs as 8-bit codes (each row with a scale and zero
    // point of its own) against 8-bit weights (each row with a scale of its own), summing each
    // output's integer products whole, instead of the f32 inputs: a faster function within the
    // codes' rounding. The weights are made from the stored ones as it is set, and the f32
    // road's dropped. Set it before a run.
    void setEightBitActivations(bool on);
    bool eightBitActivations() const { return m_eightBit; }

    const FastConformerConfig &config() const { return m_weights.config; }
    const FastConformerWeights &weights() const { return m_weights; }

    // A stage's values, frames × width, as they leave it: "pre_encode", "conformer.N".
    using Audit = std::function<void(const char *stage, int frames, int width, const float *values)>;

    // `features` melFrames × feat_in (mel bins within a frame) → subsampledFrames(melFrames) ×
    // d_model. Throws std::invalid_argument when the sizes do not fit.
    std::vector<float> run(std::span<const float> features, int melFrames, const Audit &audit = {}) const;
    // The subsampling alone: subsampledFrames(melFrames) × d_model.
    std::vector<float> subsample(std::span<const float> features, int melFrames, const Audit &audit = {}) const;
    // The layers over the frames of `pieces` one after another (each a whole number of d_model
    // rows, at least one frame in all), the input scaled first when xscaling says so. The frames ×
    // d_model output stays valid until the next call.
    std::span<const float> encode(std::span<const std::span<const float>> pieces, const Audit &audit = {}) const;

private:
    struct Workspace;
    void layer(size_t index) const;

    FastConformerWeights m_weights;
    compute::ComputeThreadPool *m_pool;
    std::unique_ptr<Workspace> m_workspace;
    // The layers' matrices as the file stores them, each road's weights made from them.
    std::vector<compute::kernels::Rows> m_stored;
    bool m_eightBit = false;
};

} // namespace velmora

#pragma once

#include "Platform/Speech/LinearLayer.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QJsonObject>

#include <memory>
#include <span>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// The decoding context one stream carries from chunk to chunk: the prediction network's LSTM
// state per layer before it has read `lastToken`, and that token. A fresh context holds zeros and
// the blank token, which the network reads as its start symbol (the blank's own embedding row).
struct ParakeetTDTState
{
    std::vector<std::vector<float>> hidden; // per layer, pred_hidden values
    std::vector<std::vector<float>> cell; // per layer, pred_hidden values
    int lastToken = -1; // the blank id in a fresh context

    bool operator==(const ParakeetTDTState &) const = default;
};

// The sizes and decoding settings of a TDT decoder, from the runtime folder's config sections.
struct ParakeetTDTConfig
{
    int vocabulary = 8192; // tokens without the blank; the blank's id is this
    int predictionWidth = 640;
    int layers = 2;
    int jointWidth = 640;
    int encoderWidth = 1024;
    std::vector<int> durations { 0, 1, 2, 3, 4 };
    int maxSymbols = 10; // tokens emitted on one frame before the decode moves on

    int blank() const { return vocabulary; }
    // Token logits (vocabulary + blank) then one logit per duration.
    int logitCount() const { return vocabulary + 1 + int(durations.size()); }

    // Reads decoder.vocab_size, decoder.prednet.{pred_hidden,pred_rnn_layers},
    // joint.jointnet.{joint_hidden,encoder_hidden,activation}, the durations NeMo decodes with
    // (loss.tdt_kwargs.durations when loss.loss_name is "tdt", else decoding.durations) and
    // decoding.greedy.max_symbols; refuses decoder.normalization_mode; throws Error naming the
    // key that is wrong.
    static ParakeetTDTConfig fromNemo(const QJsonObject &config);
};

// The token-and-duration transducer's decoder: the prediction network (an embedding, then LSTM
// layers in PyTorch's gate order i, f, g, o), the joint network over relu(enc + pred) and greedy
// duration-aware decoding. The matrices stay in the file's mapping (f32 or f16; bf16 is widened
// on load).
class ParakeetTDTDecoder final
{
public:
    // Throws Error naming the config key, or the file and the tensor, that is wrong. `pool`, when given, spreads the
    // products over its threads and must outlive the decoder.
    ParakeetTDTDecoder(std::shared_ptr<const SafetensorsFile> file, const QJsonObject &config,
        compute::ComputeThreadPool *pool = nullptr);
    ~ParakeetTDTDecoder();
    ParakeetTDTDecoder(const ParakeetTDTDecoder &) = delete;
    ParakeetTDTDecoder &operator=(const ParakeetTDTDecoder &) = delete;

    const ParakeetTDTConfig &config() const { return m_config; }
    ParakeetTDTState freshState() const;

    // Greedy decoding of `frames` encoder frames (frames × encoder width, row-major) from `state`:
    // the tokens emitted, in order. `state` is replaced by the context after the last frame only
    // when decoding succeeds; inputs that disagree with the decoder (the span's size, the state's
    // layers, widths or token) throw std::invalid_argument and leave it as it was.
    std::vector<int> decode(std::span<const float> encoderFrames, int frames, ParakeetTDTState &state) const;

    // The stages, for tests and benchmarks.
    struct Prediction
    {
        std::vector<float> output; // the last layer's hidden values
        ParakeetTDTState state; // the LSTM state after reading the token; lastToken unchanged
    };
    // One step of the prediction network reading `state.lastToken` from its LSTM state.
    Prediction predict(const ParakeetTDTState &state) const;
    // joint.enc over frames × encoder width → frames × joint width.
    std::vector<float> projectEncoder(std::span<const float> encoderFrames, int frames) const;
    // joint.pred over one prediction output → joint width.
    std::vector<float> projectPrediction(std::span<const float> predictionOutput) const;
    // The logits of one projected frame and projected prediction: vocabulary + 1 token logits,
    // then the duration logits.
    std::vector<float> joint(std::span<const float> projectedFrame, std::span<const float> projectedPrediction) const;

private:
    struct Scratch;
    void checkState(const ParakeetTDTState &state) const;
    void step(ParakeetTDTState &state, float *output, Scratch &scratch) const;
    void jointInto(
        const float *projectedFrame, const float *projectedPrediction, float *logits, Scratch &scratch) const;

    struct Layer
    {
        LinearLayer input, recurrent; // 4·width rows; biases bias_ih and bias_hh
    };

    std::shared_ptr<const SafetensorsFile> m_file;
    compute::ComputeThreadPool *m_pool = nullptr;
    ParakeetTDTConfig m_config;
    LinearLayer m_embedding; // (vocabulary + 1) × width, no bias
    std::vector<Layer> m_layers;
    LinearLayer m_encoderProjection, m_predictionProjection, m_output;
};

} // namespace velmora

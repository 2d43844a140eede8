#include "Platform/Speech/FastConformer.h"

#include "Platform/Async/Errors.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/SpeechJson.h"
#include "Platform/Speech/SpeechTiles.h"

#include <QJsonArray>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

namespace velmora {

using namespace speech_tiles;

namespace {

int strided(int length)
{
    return (length - 1) / 2 + 1; // kernel 3, stride 2, padding 1
}

[[noreturn]] void refuse(const QString &what)
{
    throw Error(u"encoder."_s + what);
}

// A 3 × 3 stride-2 convolution of every channel by itself over channels-last planes
// (time × bins × channels), zero-padded by one on each side.
Matrix depthwiseStep(compute::ComputeThreadPool *pool, const FastConformerWeights::Convolution &convolution,
    const Matrix &input, int time, int bins, int channels)
{
    const int outTime = strided(time), outBins = strided(bins);
    Matrix output(outTime * outBins, channels);
    spread(pool, size_t(outTime), [&](size_t task) {
        const int t = int(task);
        for (int f = 0; f < outBins; ++f) {
            float *out = output.row(t * outBins + f);
            std::copy(convolution.bias.begin(), convolution.bias.end(), out);
            for (int dt = 0; dt < 3; ++dt) {
                const int st = 2 * t - 1 + dt;
                if (st < 0 || st >= time)
                    continue;
                for (int df = 0; df < 3; ++df) {
                    const int sf = 2 * f - 1 + df;
                    if (sf < 0 || sf >= bins)
                        continue;
                    const float *in = input.row(st * bins + sf);
                    const float *tap = convolution.weight.data() + dt * 3 + df;
                    for (int c = 0; c < channels; ++c)
                        out[c] += tap[size_t(c) * 9] * in[c];
                }
            }
        }
    });
    return output;
}

// Sinusoids of the positions T − 1 down to −(T − 1), which every layer projects.
void positionEncoding(Matrix &encoding, int t, int d)
{
    const int positions = 2 * t - 1;
    encoding = Matrix(positions, d);
    for (int row = 0; row < positions; ++row) {
        const double position = double(t - 1 - row);
        for (int i = 0; i < d; i += 2) {
            const double angle = position * std::exp(-double(i) * std::log(10000.0) / double(d));
            encoding.row(row)[i] = float(std::sin(angle));
            if (i + 1 < d)
                encoding.row(row)[i + 1] = float(std::cos(angle));
        }
    }
}

} // namespace

FastConformerConfig FastConformerConfig::fromNemo(const QJsonObject &encoder)
{
    // Every size a positive whole number below a bound no real model nears.
    const auto size = [&](const QString &key) {
        const std::optional<int> value = speech_json::integer<int>(encoder.value(key));
        if (!value || *value < 1 || *value > 65536)
            refuse(u"%1 is not a size from 1 to 65536"_s.arg(key));
        return *value;
    };
    const auto flag = [&](const QString &key, bool fallback) {
        const QJsonValue value = encoder.value(key);
        if (value.isUndefined() || value.isNull())
            return fallback;
        if (!value.isBool())
            refuse(u"%1 is not true or false"_s.arg(key));
        return value.toBool();
    };
    // Settings this encoder has one way of running; absent means NeMo's default, which is it.
    const auto only = [&](const QString &key, const QJsonValue &expected) {
        const QJsonValue value = encoder.value(key);
        if (!value.isUndefined() && !value.isNull() && value != expected)
            refuse(u"%1 is not %2"_s.arg(key,
                expected.isString()      ? u"\""_s + expected.toString() + u"\""_s
                    : expected.isArray() ? u"[-1, -1]"_s
                                         : (expected.toBool() ? u"true"_s : u"false"_s)));
    };
    FastConformerConfig config;
    config.featIn = size(u"feat_in"_s);
    config.dModel = size(u"d_model"_s);
    config.layers = size(u"n_layers"_s);
    config.heads = size(u"n_heads"_s);
    config.convKernel = size(u"conv_kernel_size"_s);
    const int expansion = size(u"ff_expansion_factor"_s);
    if (qint64(expansion) * config.dModel > 65536 * 4)
        refuse(u"ff_expansion_factor is too large"_s);
    config.feedForward = expansion * config.dModel;
    // NeMo's -1: as many channels as d_model.
    const QJsonValue channels = encoder.value(u"subsampling_conv_channels"_s);
    config.subsamplingChannels
        = speech_json::integer<int>(channels) == -1 ? config.dModel : size(u"subsampling_conv_channels"_s);
    if (encoder.value(u"subsampling"_s).toString() != u"dw_striding")
        refuse(u"subsampling is not \"dw_striding\""_s);
    if (speech_json::integer<int>(encoder.value(u"subsampling_factor"_s)) != 8)
        refuse(u"subsampling_factor is not 8"_s);
    only(u"self_attention_model"_s, u"rel_pos"_s);
    only(u"conv_norm_type"_s, u"batch_norm"_s);
    only(u"causal_downsampling"_s, false);
    only(u"untie_biases"_s, true);
    only(u"att_context_size"_s, QJsonArray { -1, -1 });
    config.xscaling = flag(u"xscaling"_s, true);
    config.useBias = flag(u"use_bias"_s, true);
    if (encoder.contains(u"pos_emb_max_len"_s))
        config.posEmbMaxLen = size(u"pos_emb_max_len"_s);
    if (config.dModel % config.heads != 0)
        refuse(u"d_model is no multiple of n_heads"_s);
    if (config.convKernel % 2 == 0)
        refuse(u"conv_kernel_size is even"_s);
    // The convolution module sees as many frames after each one as before it; NeMo's "causal"
    // and lopsided contexts see fewer after.
    const QJsonValue context = encoder.value(u"conv_context_size"_s);
    const int half = (config.convKernel - 1) / 2;
    if (!context.isUndefined() && !context.isNull() && context != QJsonValue(QJsonArray { half, half }))
        refuse(u"conv_context_size is not null or [%1, %1]"_s.arg(half));
    // Time reduction between the layers, and a projection of the output, are steps this encoder
    // does not have.
    if (const QJsonValue reduction = encoder.value(u"reduction"_s); !reduction.isUndefined() && !reduction.isNull())
        refuse(u"reduction is not null"_s);
    if (const QJsonValue out = encoder.value(u"feat_out"_s);
        !out.isUndefined() && !out.isNull() && speech_json::integer<int>(out) != -1)
        refuse(u"feat_out is not -1"_s);
    return config;
}

int FastConformerConfig::subsampledBins() const
{
    return strided(strided(strided(featIn)));
}

int FastConformerConfig::subsampledFrames(int melFrames)
{
    return melFrames < 1 ? 0 : strided(strided(strided(melFrames)));
}

FastConformerWeights FastConformerWeights::read(
    std::shared_ptr<const SafetensorsFile> file, const FastConformerConfig &c, const QString &prefix)
{
    FastConformerWeights weights;
    weights.config = c;
    weights.file = std::move(file);
    const CheckpointReader read(weights.file->path(), *weights.file);
    const int channels = c.subsamplingChannels, d = c.dModel, dk = c.dModel / c.heads;
    const QString pre = prefix + u"pre_encode."_s;
    weights.firstConvolution = { read.floats(pre + u"conv.0.weight"_s, { channels, 1, 3, 3 }),
        read.floats(pre + u"conv.0.bias"_s, { channels }) };
    for (int stage = 0; stage < 2; ++stage) {
        const QString depthwise = pre + u"conv.%1"_s.arg(2 + 3 * stage);
        weights.depthwise[stage] = { read.floats(depthwise + u".weight"_s, { channels, 1, 3, 3 }),
            read.floats(depthwise + u".bias"_s, { channels }) };
        weights.pointwise[stage] = read.linear(pre + u"conv.%1"_s.arg(3 + 3 * stage), channels, channels, true, 2);
    }
    weights.preEncodeOut = read.linear(pre + u"out"_s, d, channels * c.subsampledBins());

    const bool bias = c.useBias;
    for (int index = 0; index < c.layers; ++index) {
        const QString p = prefix + u"layers.%1."_s.arg(index);
        Layer layer;
        layer.normFeedForward1 = read.norm(p + u"norm_feed_forward1"_s, d);
        layer.normAttention = read.norm(p + u"norm_self_att"_s, d);
        layer.normConvolution = read.norm(p + u"norm_conv"_s, d);
        layer.normFeedForward2 = read.norm(p + u"norm_feed_forward2"_s, d);
        layer.normOut = read.norm(p + u"norm_out"_s, d);
        layer.feedForward1In = read.linear(p + u"feed_forward1.linear1"_s, c.feedForward, d, bias);
        layer.feedForward1Out = read.linear(p + u"feed_forward1.linear2"_s, d, c.feedForward, bias);
        layer.feedForward2In = read.linear(p + u"feed_forward2.linear1"_s, c.feedForward, d, bias);
        layer.feedForward2Out = read.linear(p + u"feed_forward2.linear2"_s, d, c.feedForward, bias);
        layer.query = read.linear(p + u"self_attn.linear_q"_s, d, d, bias);
        layer.key = read.linear(p + u"self_attn.linear_k"_s, d, d, bias);
        layer.value = read.linear(p + u"self_attn.linear_v"_s, d, d, bias);
        layer.output = read.linear(p + u"self_attn.linear_out"_s, d, d, bias);
        layer.position = read.linear(p + u"self_attn.linear_pos"_s, d, d, false);
        layer.biasU = read.floats(p + u"self_attn.pos_bias_u"_s, { c.heads, dk });
        layer.biasV = read.floats(p + u"self_attn.pos_bias_v"_s, { c.heads, dk });
        layer.pointwise1 = read.linear(p + u"conv.pointwise_conv1"_s, 2 * d, d, bias, 1);
        layer.pointwise2 = read.linear(p + u"conv.pointwise_conv2"_s, d, d, bias, 1);
        const std::vector<float> depthwise = read.floats(p + u"conv.depthwise_conv.weight"_s, { d, 1, c.convKernel });
        const std::vector<float> depthwiseBias
            = bias ? read.floats(p + u"conv.depthwise_conv.bias"_s, { d }) : std::vector<float>(size_t(d), 0.0f);
        const std::vector<float> weight = read.floats(p + u"conv.batch_norm.weight"_s, { d });
        const std::vector<float> shift = read.floats(p + u"conv.batch_norm.bias"_s, { d });
        const std::vector<float> mean = read.floats(p + u"conv.batch_norm.running_mean"_s, { d });
        const std::vector<float> variance = read.floats(p + u"conv.batch_norm.running_var"_s, { d });
        // Frame-major taps with the batch norm folded in, so a frame's channels run as one vector.
        layer.depthwiseTaps.resize(size_t(c.convKernel) * size_t(d));
        layer.depthwiseBias.resize(size_t(d));
        for (int channel = 0; channel < d; ++channel) {
            if (variance[size_t(channel)] < 0)
                read.fail(u"tensor %1conv.batch_norm.running_var holds a negative variance"_s.arg(p));
            const float scale = weight[size_t(channel)] / std::sqrt(variance[size_t(channel)] + 1e-5f);
            for (int k = 0; k < c.convKernel; ++k)
                layer.depthwiseTaps[size_t(k) * size_t(d) + size_t(channel)]
                    = depthwise[size_t(channel) * size_t(c.convKernel) + size_t(k)] * scale;
            layer.depthwiseBias[size_t(channel)]
                = depthwiseBias[size_t(channel)] * scale + (shift[size_t(channel)] - mean[size_t(channel)] * scale);
        }
        weights.layers.push_back(std::move(layer));
    }
    return weights;
}

// The buffers of one call, kept for the next: a stream of windows of one length allocates and
// faults in nothing again, and the position encoding is made once per length.
struct FastConformer::Workspace
{
    int frames = -1;
    // The stream and the normed input of its next module; the feed-forward's inner values; a
    // product's output before it is added to the stream.
    Matrix hidden, normed, inner, result;
    // Attention: queries with either position bias, keys, values, projected positions, the heads'
    // mix.
    Matrix queriesU, queriesV, keys, values, encoding, positions, mixed;
    // The convolution module: the pointwise product to twice the width, its gated half padded by
    // half a kernel each side (the padding stays zero), the convolved frames.
    Matrix doubled, gated, convolved;
    ThreadScores scores;
    // With 8-bit activations: the codes of the products' inputs, written as their rows are done.
    bool coded = false;
    RowCodes normedCodes, innerCodes, encodingCodes, mixedCodes, convolvedCodes;

    void prepare(const FastConformerConfig &config, int t, int threads, bool eightBit)
    {
        if (frames == t && coded == eightBit)
            return;
        frames = t;
        coded = eightBit;
        const int d = config.dModel;
        hidden = Matrix(t, d);
        normed = Matrix(t, d);
        inner = Matrix(t, config.feedForward);
        result = Matrix(t, d);
        queriesU = Matrix(t, d);
        queriesV = Matrix(t, d);
        keys = Matrix(t, d);
        values = Matrix(t, d);
        positionEncoding(encoding, t, d);
        positions = Matrix(2 * t - 1, d);
        mixed = Matrix(t, d);
        doubled = Matrix(t, 2 * d);
        gated = Matrix(t + config.convKernel - 1, d, true);
        convolved = Matrix(t, d);
        scores.prepare(t, threads, true);
        if (coded) {
            normedCodes.prepare(t, d);
            innerCodes.prepare(t, config.feedForward);
            encodingCodes.prepare(2 * t - 1, d);
            encodingCodes.codeRows(encoding, 0, 2 * t - 1);
            mixedCodes.prepare(t, d);
            convolvedCodes.prepare(t, d);
        }
    }
    // The codes where a product takes them, else null.
    const RowCodes *codesOf(const RowCodes &codes) const { return coded ? &codes : nullptr; }
};

namespace {

// The layers' matrices, which products of 8-bit activations can take.
template<class Use> void forEachLayerMatrix(FastConformerWeights &weights, Use &&use)
{
    for (FastConformerWeights::Layer &layer : weights.layers)
        for (LinearLayer *linear : { &layer.feedForward1In, &layer.feedForward1Out, &layer.feedForward2In,
                 &layer.feedForward2Out, &layer.query, &layer.key, &layer.value, &layer.output, &layer.position,
                 &layer.pointwise1, &layer.pointwise2 })
            use(*linear);
}

// Hands the mapping's pages of a matrix's stored rows back to the kernel, once they are held
// another way: the weights are then held once, and the rows read again from the file if a road
// needs them.
void releaseStored(const FastConformerWeights &weights, const kernels::Rows &stored, const LinearLayer &linear)
{
    const std::span bytes(
        static_cast<const std::byte *>(stored.data), stored.bytesFor(size_t(linear.rows) * stored.stride));
    if (weights.file && weights.file->maps(bytes))
        releaseMappedPages(bytes);
}

// A q8_0 matrix as panels (kernels::q8RowsToPanels) in memory of its own, so that no run gathers a
// product's weights from their rows again.
void storeAsPanels(const FastConformerWeights &weights, LinearLayer &linear)
{
    kernels::Rows &w = linear.weight;
    if (w.storage != kernels::Storage::Q8_0 || linear.rows % 16 != 0 || linear.columns % 32 != 0
        || w.stride != size_t(linear.columns))
        return;
    const size_t bytes = w.bytesFor(size_t(linear.rows) * w.stride);
    auto panels = std::make_shared<std::vector<float>>((bytes + 3) / 4);
    kernels::q8RowsToPanels(w.data, panels->data(), size_t(linear.rows), size_t(linear.columns));
    releaseStored(weights, w, linear);
    w.data = panels->data();
    w.storage = kernels::Storage::Q8_0Panels;
    linear.owned = std::move(panels);
}

} // namespace

void FastConformer::setEightBitActivations(bool on)
{
    if (on == m_eightBit)
        return;
    m_eightBit = on;
    // One road's weights at a time: each matrix's 8-bit rows are made from its stored rows and the
    // f32 road's panels dropped, or the other way round. The matrices are made in parallel.
    std::vector<LinearLayer *> linears;
    forEachLayerMatrix(m_weights, [&](LinearLayer &linear) { linears.push_back(&linear); });
    spread(m_pool, linears.size(), [&](size_t index) {
        LinearLayer &linear = *linears[index];
        const kernels::Rows &stored = m_stored[index];
        if (on) {
            linear.eightBit = std::make_shared<const kernels::Int8Weights>(
                kernels::Int8Weights::quantize(stored, linear.rows, linear.columns));
            if (linear.weight.storage == kernels::Storage::Q8_0Panels) {
                linear.weight = stored;
                linear.owned.reset();
            }
            releaseStored(m_weights, stored, linear);
        } else {
            linear.eightBit.reset();
            storeAsPanels(m_weights, linear);
        }
    });
}

FastConformer::FastConformer(std::shared_ptr<const SafetensorsFile> file, const FastConformerConfig &config,
    const QString &prefix, compute::ComputeThreadPool *pool, bool eightBitActivations)
    : FastConformer(FastConformerWeights::read(std::move(file), config, prefix), pool, eightBitActivations)
{ }

FastConformer::FastConformer(FastConformerWeights weights, compute::ComputeThreadPool *pool, bool eightBitActivations)
    : m_weights(std::move(weights))
    , m_pool(pool)
    , m_workspace(std::make_unique<Workspace>())
{
    forEachLayerMatrix(m_weights, [&](const LinearLayer &linear) { m_stored.push_back(linear.weight); });
    for (LinearLayer *linear : { &m_weights.pointwise[0], &m_weights.pointwise[1], &m_weights.preEncodeOut })
        storeAsPanels(m_weights, *linear);
    // The layers' matrices made once, for the road asked for.
    m_eightBit = !eightBitActivations;
    setEightBitActivations(eightBitActivations);
}

FastConformer::~FastConformer() = default;

std::vector<float> FastConformer::run(std::span<const float> features, int melFrames, const Audit &audit) const
{
    const std::vector<float> chunk = subsample(features, melFrames, audit);
    const std::span<const float> pieces[] = { chunk };
    const std::span<const float> output = encode(pieces, audit);
    return { output.begin(), output.end() };
}

std::vector<float> FastConformer::subsample(std::span<const float> features, int melFrames, const Audit &audit) const
{
    const FastConformerConfig &config = m_weights.config;
    const int bins = config.featIn, channels = config.subsamplingChannels;
    if (melFrames < 1 || features.size() != size_t(melFrames) * size_t(bins))
        throw std::invalid_argument("features do not hold melFrames × " + std::to_string(bins) + " values");
    compute::ComputeThreadPool *pool = m_pool;

    // Channels-last planes of time × bins.
    int time = strided(melFrames), width = strided(bins);
    Matrix plane(time * width, channels);
    {
        // The single-channel first convolution straight from the features, each output's nine
        // taps (zero past the edges) times every channel's weights at once, its bias and ReLU in
        // the same pass: as a product over patches, nine-long dot products were mostly the
        // horizontal sums of their tiles.
        const FastConformerWeights::Convolution &first = m_weights.firstConvolution;
        std::vector<float> taps(size_t(9) * size_t(channels));
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < 9; ++k)
                taps[size_t(k) * size_t(channels) + size_t(c)] = first.weight[size_t(c) * 9 + size_t(k)];
        spread(pool, size_t(time), [&](size_t task) {
            const int t = int(task);
            for (int f = 0; f < width; ++f) {
                float patch[9];
                for (int dt = 0; dt < 3; ++dt)
                    for (int df = 0; df < 3; ++df) {
                        const int st = 2 * t - 1 + dt, sf = 2 * f - 1 + df;
                        patch[dt * 3 + df] = st >= 0 && st < melFrames && sf >= 0 && sf < bins
                            ? features[size_t(st) * size_t(bins) + size_t(sf)]
                            : 0.0f;
                    }
                float *out = plane.row(t * width + f);
                std::fill(out, out + channels, 0.0f);
                for (int k = 0; k < 9; ++k) {
                    const float x = patch[k];
                    const float *w = taps.data() + size_t(k) * size_t(channels);
                    for (int c = 0; c < channels; ++c)
                        out[c] += x * w[c];
                }
                for (int c = 0; c < channels; ++c)
                    out[c] = std::max(out[c] + first.bias[size_t(c)], 0.0f);
            }
        });
    }
    for (int stage = 0; stage < 2; ++stage) {
        const Matrix depthwise = depthwiseStep(pool, m_weights.depthwise[stage], plane, time, width, channels);
        time = strided(time);
        width = strided(width);
        plane = apply(pool, m_weights.pointwise[stage], depthwise);
        relu(plane);
    }
    // Each frame's channels one after another, bins within them.
    Matrix flat(time, channels * width);
    for (int t = 0; t < time; ++t)
        for (int f = 0; f < width; ++f)
            for (int c = 0; c < channels; ++c)
                flat.row(t)[c * width + f] = plane.row(t * width + f)[c];
    const Matrix chunk = apply(pool, m_weights.preEncodeOut, flat);
    if (audit)
        audit("pre_encode", chunk.frames, chunk.width, chunk.values.data());
    return { chunk.values.begin(), chunk.values.end() };
}

std::span<const float> FastConformer::encode(std::span<const std::span<const float>> pieces, const Audit &audit) const
{
    const FastConformerConfig &config = m_weights.config;
    const int d = config.dModel;
    size_t total = 0;
    for (const std::span<const float> piece : pieces) {
        if (piece.size() % size_t(d) != 0)
            throw std::invalid_argument(
                "a piece of the encoder's input is no whole number of rows of " + std::to_string(d) + " values");
        total += piece.size();
    }
    if (total == 0)
        throw std::invalid_argument("the encoder's input holds no frame");
    const int frames = int(total / size_t(d));
    Workspace &w = *m_workspace;
    w.prepare(config, frames, m_pool ? m_pool->threadCount() : 1, m_eightBit);

    // The pieces scaled as the layers' input, and normed for the first layer's feed-forward in
    // the same pass.
    std::vector<const float *> sources;
    sources.reserve(size_t(frames));
    for (const std::span<const float> piece : pieces)
        for (size_t row = 0; row < piece.size(); row += size_t(d))
            sources.push_back(piece.data() + row);
    const float scale = config.xscaling ? std::sqrt(float(d)) : 1.0f;
    const NormLayer *firstNorm = m_weights.layers.empty() ? nullptr : &m_weights.layers[0].normFeedForward1;
    spread(m_pool, size_t(frames), [&](size_t task) {
        const int frame = int(task);
        const float *source = sources[task];
        float *row = w.hidden.row(frame);
        for (int c = 0; c < d; ++c)
            row[c] = source[c] * scale;
        if (firstNorm)
            kernels::layerNorm(row, w.normed.row(frame), size_t(d), firstNorm->weight.data(), firstNorm->bias.data());
        if (firstNorm && w.coded)
            w.normedCodes.codeRows(w.normed, frame, 1);
    });
    std::string stage;
    for (size_t index = 0; index < m_weights.layers.size(); ++index) {
        layer(index);
        if (audit) {
            stage = "conformer." + std::to_string(index);
            audit(stage.c_str(), w.hidden.frames, w.hidden.width, w.hidden.values.data());
        }
    }
    return { w.hidden.values.data(), w.hidden.values.size() };
}

void FastConformer::layer(size_t index) const
{
    const FastConformerConfig &config = m_weights.config;
    const FastConformerWeights::Layer &layer = m_weights.layers[index];
    const NormLayer *nextNorm
        = index + 1 < m_weights.layers.size() ? &m_weights.layers[index + 1].normFeedForward1 : nullptr;
    compute::ComputeThreadPool *pool = m_pool;
    Workspace &w = *m_workspace;
    const int t = w.frames, d = config.dModel, heads = config.heads, dk = d / heads;
    // Each module adds its output to the stream tile by tile, and then its rows are normed for the
    // next module by all the threads, so a module is three or four parallel regions.
    // The next module's input normed, and coded when its products take codes.
    const auto normInto = [&](const NormLayer &norm, int first, int count) {
        normRows(norm, w.hidden, w.normed, first, count);
        if (w.coded)
            w.normedCodes.codeRows(w.normed, first, count);
    };
    // Codes of rows that many tasks wrote a part of: a row's scale needs all of it.
    const auto codeWholeRows = [&](const Matrix &rows, RowCodes &codes) {
        if (w.coded)
            spread(pool, size_t(t), [&](size_t i) { codes.code(rows.row(int(i)), int(i)); });
    };
    const auto feedForward = [&](const LinearLayer &in, const LinearLayer &out, const auto &normNext) {
        multiply(pool, { Product(in, w.normed, w.inner, w.codesOf(w.normedCodes)) }, [&](const Tile &tile) {
            for (int i = tile.i0; i < tile.i0 + tile.rows; ++i)
                swish(w.inner.row(i) + tile.j0, size_t(tile.columns));
        });
        codeWholeRows(w.inner, w.innerCodes);
        addProduct(pool, out, w.inner, w.result, w.hidden, 0.5f, normNext, w.codesOf(w.innerCodes));
    };

    feedForward(layer.feedForward1In, layer.feedForward1Out,
        [&](int first, int count) { normInto(layer.normAttention, first, count); });

    // Relative-position self-attention: content and position scores per head, the position of key
    // j seen from query i being i − j. The queries take either position bias as their tiles are
    // written.
    multiply(pool,
        { Product(layer.query, w.normed, w.queriesU, w.codesOf(w.normedCodes)),
            Product(layer.key, w.normed, w.keys, w.codesOf(w.normedCodes)),
            Product(layer.value, w.normed, w.values, w.codesOf(w.normedCodes)),
            Product(layer.position, w.encoding, w.positions, w.codesOf(w.encodingCodes)) },
        [&](const Tile &tile) {
            if (tile.product != 0)
                return;
            for (int i = tile.i0; i < tile.i0 + tile.rows; ++i) {
                float *u = w.queriesU.row(i), *v = w.queriesV.row(i);
                for (int j = tile.j0; j < tile.j0 + tile.columns; ++j) {
                    v[j] = u[j] + layer.biasV[size_t(j)];
                    u[j] += layer.biasU[size_t(j)];
                }
            }
        });
    {
        const float scale = 1.0f / std::sqrt(float(dk));
        const int rowBlocks = blocks(t, tileRows);
        // A head's block of query rows sees positions t − i0 − rows up to 2t − 2 − i0 only.
        spread(pool, size_t(heads) * size_t(rowBlocks), [&](size_t task) {
            const size_t offset = task / size_t(rowBlocks) * size_t(dk);
            const int i0 = int(task % size_t(rowBlocks)) * tileRows, rows = std::min(tileRows, t - i0);
            const int lowest = t - i0 - rows, span = t + rows - 1;
            float *content = w.scores.ofThisThread();
            float *positional = content + size_t(rows) * size_t(t);
            kernels::gemmNTPanelBlock(rows, t, dk, w.queriesU.row(i0) + offset, size_t(d),
                { w.keys.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, content, size_t(t));
            kernels::gemmNTPanelBlock(rows, span, dk, w.queriesV.row(i0) + offset, size_t(d),
                { w.positions.row(lowest) + offset, kernels::Storage::F32, size_t(d) }, nullptr, positional,
                size_t(span));
            for (int i = 0; i < rows; ++i) {
                float *scores = content + size_t(i) * size_t(t);
                const float *shifted = positional + size_t(i) * size_t(span) + size_t(rows - 1 - i);
                for (int j = 0; j < t; ++j)
                    scores[j] += shifted[j];
            }
            mixHead(content, rows, t, scale, w.values.values.data() + offset, w.mixed.row(i0) + offset, dk, d);
        });
    }
    codeWholeRows(w.mixed, w.mixedCodes);
    addProduct(
        pool, layer.output, w.mixed, w.result, w.hidden, 1.0f,
        [&](int first, int count) { normInto(layer.normConvolution, first, count); }, w.codesOf(w.mixedCodes));

    // Pointwise to twice the width, the gated linear unit, the depthwise convolution (zero-padded
    // K / 2 frames each side) with the evaluation batch norm, swish, and pointwise back.
    const int half = config.convKernel / 2;
    multiply(pool, { Product(layer.pointwise1, w.normed, w.doubled, w.codesOf(w.normedCodes)) }, [](const Tile &) {});
    alongRows(pool, t, [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            gatedUnit(w.doubled.row(i), w.doubled.row(i) + d, w.gated.row(i + half), size_t(d));
    });
    {
        constexpr int framesPerTask = 8;
        spread(pool, size_t(blocks(t, framesPerTask)), [&](size_t task) {
            const int first = int(task) * framesPerTask, last = std::min(t, first + framesPerTask);
            for (int frame = first; frame < last; ++frame) {
                float *out = w.convolved.row(frame);
                std::copy(layer.depthwiseBias.begin(), layer.depthwiseBias.end(), out);
                for (int k = 0; k < config.convKernel; ++k) {
                    const float *in = w.gated.row(frame + k);
                    const float *tap = layer.depthwiseTaps.data() + size_t(k) * size_t(d);
                    for (int c = 0; c < d; ++c)
                        out[c] += tap[c] * in[c];
                }
                swish(out, size_t(d));
                if (w.coded)
                    w.convolvedCodes.code(out, frame);
            }
        });
    }
    addProduct(
        pool, layer.pointwise2, w.convolved, w.result, w.hidden, 1.0f,
        [&](int first, int count) { normInto(layer.normFeedForward2, first, count); }, w.codesOf(w.convolvedCodes));

    // The second feed-forward, then the layer's norm and the next layer's first, in place.
    feedForward(layer.feedForward2In, layer.feedForward2Out, [&](int first, int count) {
        normRows(layer.normOut, w.hidden, w.hidden, first, count);
        if (nextNorm)
            normInto(*nextNorm, first, count);
    });
}

} // namespace velmora

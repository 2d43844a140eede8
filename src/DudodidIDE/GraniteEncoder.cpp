#include "DudodidIDE/GraniteEncoder.h"

#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteReducedPrecisionStorage.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/LinearLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace kernels = compute::kernels;

namespace {

[[noreturn]] void refuse(const QString &message)
{
    throw GraniteRecognizerError::unsupportedConfiguration(message);
}

std::vector<float> tensorFloats(const GraniteModelArtifact &artifact, const QString &name)
{
    const TensorView view = artifact.weights.value(name);
    std::optional<std::vector<float>> values = view.floats();
    if (!values)
        refuse(u"Tensor %1 is stored as %2."_s.arg(name, view.dtype));
    return std::move(*values);
}

// Calls body(first, end) over runs of frames, spread over the pool: the element-wise passes
// between the products would otherwise run on one thread while the others wait.
template<class Body> void forFrames(compute::ComputeThreadPool *pool, int frames, Body &&body)
{
    constexpr int run = 32;
    const size_t tasks = size_t((frames + run - 1) / run);
    auto task = [&](size_t index) {
        const int first = int(index) * run;
        body(first, std::min(frames, first + run));
    };
    if (pool && tasks > 1)
        pool->parallelFor(tasks, task);
    else
        for (size_t index = 0; index < tasks; ++index)
            task(index);
}

} // namespace

GraniteEncoder::GraniteEncoder(const GraniteModelArtifact &artifact)
    : m_configuration(artifact.configuration)
    , m_file(artifact.file)
{
    const std::optional<GraniteQuantizationConfiguration> &quantization = m_configuration.quantization;
    // A packed matrix: its codes, scales and offsets stay in the mapping.
    const auto packed = [&](const QString &module, const TensorView &view) {
        const TensorView scales = artifact.weights.value(module + u".scales"_s);
        const TensorView offsets = artifact.weights.value(module + u".biases"_s);
        const int bits = quantization->bits;
        const int group = quantization->groupSizeFor(module);
        if (view.dtype != u"U32" || scales.dtype != offsets.dtype || scales.shape != offsets.shape)
            refuse(u"Tensor %1.weight is not packed as its quantization says."_s.arg(module));
        if (scales.dtype != u"F16" && scales.dtype != u"BF16" && scales.dtype != u"F32")
            refuse(u"Tensor %1.scales is stored as %2."_s.arg(module, scales.dtype));
        return affineRows(view, scales, offsets, bits, group);
    };
    const auto isPacked
        = [&](const QString &module) { return quantization && artifact.weights.contains(module + u".scales"_s); };
    const auto linear = [&](const QString &module, bool bias) {
        const TensorView view = artifact.weights.value(module + u".weight"_s);
        Linear result;
        result.rows = int(view.shape.value(0));
        if (isPacked(module)) {
            result.weight = packed(module, view);
            result.columns = int(result.weight.stride);
        } else {
            result.columns = int(view.shape.value(1));
            if (view.dtype == u"F32")
                result.weight = { view.data, kernels::Storage::F32, size_t(result.columns) };
            else if (view.dtype == u"F16")
                result.weight = { view.data, kernels::Storage::F16, size_t(result.columns) };
            else
                refuse(u"Tensor %1.weight is stored as %2."_s.arg(module, view.dtype));
        }
        if (bias)
            result.bias = tensorFloats(artifact, module + u".bias"_s);
        return result;
    };
    // A small table every row of which is read: widened once.
    const auto table = [&](const QString &module) {
        if (!isPacked(module))
            return tensorFloats(artifact, module + u".weight"_s);
        const kernels::Rows rows = packed(module, artifact.weights.value(module + u".weight"_s));
        const size_t count = size_t(artifact.weights.value(module + u".weight"_s).shape.value(0));
        std::vector<float> values(count * rows.stride);
        for (size_t row = 0; row < count; ++row)
            kernels::decodeAffineRow(rows, row, values.data() + row * rows.stride, rows.stride);
        return values;
    };
    const auto norm = [&](const QString &module) {
        return Norm { tensorFloats(artifact, module + u".weight"_s), tensorFloats(artifact, module + u".bias"_s) };
    };
    m_input = linear(u"encoder.input_linear"_s, true);
    m_out = linear(u"encoder.out"_s, true);
    m_outMiddle = linear(u"encoder.out_mid"_s, true);
    for (int index = 0; index < m_configuration.numHiddenLayers; ++index) {
        const QString p = u"encoder.layers.%1."_s.arg(index);
        Layer layer;
        layer.subsamples = m_configuration.subsampleLayers.contains(index);
        layer.normFeedForward1 = norm(p + u"norm_feed_forward1"_s);
        layer.normSelfAttention = norm(p + u"norm_self_att"_s);
        layer.normConvolution = norm(p + u"norm_conv"_s);
        layer.normFeedForward2 = norm(p + u"norm_feed_forward2"_s);
        layer.normOut = norm(p + u"norm_out"_s);
        layer.feedForward1Linear1 = linear(p + u"feed_forward1.linear1"_s, true);
        layer.feedForward1Linear2 = linear(p + u"feed_forward1.linear2"_s, true);
        layer.feedForward2Linear1 = linear(p + u"feed_forward2.linear1"_s, true);
        layer.feedForward2Linear2 = linear(p + u"feed_forward2.linear2"_s, true);
        layer.query = linear(p + u"self_attn.q_proj"_s, false);
        layer.key = linear(p + u"self_attn.k_proj"_s, false);
        layer.value = linear(p + u"self_attn.v_proj"_s, false);
        layer.output = linear(p + u"self_attn.o_proj"_s, true);
        layer.relativePositions = table(p + u"self_attn.rel_pos_emb"_s);
        layer.pointwise1 = linear(p + u"conv.pointwise_lin1"_s, true);
        layer.pointwise2 = linear(p + u"conv.pointwise_lin2"_s, true);
        // [C, K, 1] as stored; kept tap-major, C weights a tap.
        const std::vector<float> depthwise = tensorFloats(artifact, p + u"conv.depthwise_conv.weight"_s);
        const size_t kernel = size_t(m_configuration.convKernelSize);
        const size_t channels = kernel == 0 ? 0 : depthwise.size() / kernel;
        layer.depthwiseByTap.resize(depthwise.size());
        for (size_t channel = 0; channel < channels; ++channel)
            for (size_t tap = 0; tap < kernel; ++tap)
                layer.depthwiseByTap[tap * channels + channel] = depthwise[channel * kernel + tap];
        const std::vector<float> weight = tensorFloats(artifact, p + u"conv.norm.weight"_s);
        const std::vector<float> bias = tensorFloats(artifact, p + u"conv.norm.bias"_s);
        const std::vector<float> mean = tensorFloats(artifact, p + u"conv.norm.running_mean"_s);
        const std::vector<float> variance = tensorFloats(artifact, p + u"conv.norm.running_var"_s);
        for (size_t channel = 0; channel < weight.size(); ++channel) {
            const float scale = weight[channel] / std::sqrt(variance[channel] + 1e-5f);
            layer.batchScale.push_back(scale);
            layer.batchShift.push_back(bias[channel] - mean[channel] * scale);
        }
        m_layers.push_back(std::move(layer));
    }
}

GraniteEncoder::States GraniteEncoder::apply(
    const Linear &linear, const States &input, compute::ComputeThreadPool *pool) const
{
    States output;
    apply(linear, input, output, pool);
    return output;
}

void GraniteEncoder::apply(
    const Linear &linear, const States &input, States &output, compute::ComputeThreadPool *pool) const
{
    output.frames = input.frames;
    output.width = linear.rows;
    output.values.resize(size_t(input.frames) * size_t(linear.rows));
    if (input.frames > 0)
        kernels::gemmNT(pool, input.frames, linear.rows, linear.columns, input.values.data(), size_t(input.width),
            linear.weight, linear.bias.empty() ? nullptr : linear.bias.data(), output.values.data(),
            size_t(linear.rows));
}

void GraniteEncoder::addFrames(States &hidden, const States &term, float weight, compute::ComputeThreadPool *pool)
{
    forFrames(pool, hidden.frames, [&](int first, int end) {
        const size_t from = size_t(first) * size_t(hidden.width);
        const size_t to = size_t(end) * size_t(hidden.width);
        for (size_t i = from; i < to; ++i)
            hidden.values[i] += weight * term.values[i];
    });
}

GraniteEncoder::States GraniteEncoder::normed(const Norm &norm, const States &input, compute::ComputeThreadPool *pool)
{
    States output { input.frames, input.width, std::vector<float>(input.values.size()) };
    forFrames(pool, input.frames, [&](int first, int end) {
        for (int frame = first; frame < end; ++frame)
            kernels::layerNorm(input.values.data() + size_t(frame) * size_t(input.width),
                output.values.data() + size_t(frame) * size_t(input.width), size_t(input.width), norm.weight.data(),
                norm.bias.data());
    });
    return output;
}

GraniteEncoder::States GraniteEncoder::addNormed(
    States &hidden, const States &term, float weight, const Norm &norm, compute::ComputeThreadPool *pool)
{
    States output { hidden.frames, hidden.width, std::vector<float>(hidden.values.size()) };
    const size_t width = size_t(hidden.width);
    forFrames(pool, hidden.frames, [&](int first, int end) {
        for (int frame = first; frame < end; ++frame) {
            float *row = hidden.values.data() + size_t(frame) * width;
            const float *add = term.values.data() + size_t(frame) * width;
            for (size_t i = 0; i < width; ++i)
                row[i] += weight * add[i];
            kernels::layerNorm(
                row, output.values.data() + size_t(frame) * width, width, norm.weight.data(), norm.bias.data());
        }
    });
    return output;
}

GraniteEncoder::States GraniteEncoder::feedForward(const Linear &first, const Linear &second, const States &normed,
    States &inner, compute::ComputeThreadPool *pool) const
{
    apply(first, normed, inner, pool);
    forFrames(pool, inner.frames, [&](int from, int end) {
        kernels::silu(
            inner.values.data() + size_t(from) * size_t(inner.width), size_t(end - from) * size_t(inner.width));
    });
    return apply(second, inner, pool);
}

GraniteEncoder::States GraniteEncoder::attention(
    const Layer &layer, const States &normed, compute::ComputeThreadPool *pool) const
{
    const States q = apply(layer.query, normed, pool);
    const States k = apply(layer.key, normed, pool);
    const States v = apply(layer.value, normed, pool);
    const int heads = m_configuration.numAttentionHeads;
    const int d = m_configuration.headDimension;
    const int w = m_configuration.contextSize;
    const int p = m_configuration.maxPositionEmbeddings;
    const float scale = 1.0f / std::sqrt(float(d));
    const int t = normed.frames;
    const int a = heads * d;
    States mixed { t, a, std::vector<float>(size_t(t) * size_t(a), 0.0f) };
    // Whole blocks of W frames, then one shorter block of the rest; no block sees another. Each
    // block's head is one task: it writes only its own rows' columns of the head. Inside a block
    // of L ≤ W frames every distance c − r lies in (−L, L), unclipped, so the positional scores
    // are one product of the queries with the table's 2L − 1 rows around P, read back along
    // the diagonals.
    const int blocks = (t + w - 1) / w;
    auto blockHead = [&](size_t task) {
        const int start = int(task / size_t(heads)) * w;
        const int head = int(task % size_t(heads));
        const int length = std::min(w, t - start);
        const int distances = 2 * length - 1;
        std::vector<float> scores(size_t(length) * size_t(length)), positional(size_t(length) * size_t(distances));
        const size_t column = size_t(start) * size_t(a) + size_t(head) * size_t(d);
        const float *query = q.values.data() + column;
        kernels::gemmNTBlock(length, length, d, query, size_t(a),
            { k.values.data() + column, kernels::Storage::F32, size_t(a) }, nullptr, scores.data(), size_t(length));
        kernels::gemmNTBlock(length, distances, d, query, size_t(a),
            { layer.relativePositions.data() + size_t(p - (length - 1)) * size_t(d), kernels::Storage::F32, size_t(d) },
            nullptr, positional.data(), size_t(distances));
        for (int c = 0; c < length; ++c) {
            float *row = scores.data() + size_t(c) * size_t(length);
            const float *diagonal = positional.data() + size_t(c) * size_t(distances) + size_t(c + length - 1);
            for (int r = 0; r < length; ++r)
                row[r] = row[r] * scale + diagonal[-r] * scale;
            kernels::softmax(row, size_t(length));
        }
        kernels::gemmNNBlock(length, d, length, scores.data(), size_t(length), v.values.data() + column, size_t(a),
            mixed.values.data() + column, size_t(a));
    };
    const size_t tasks = size_t(blocks) * size_t(heads);
    if (pool && tasks > 1)
        pool->parallelFor(tasks, blockHead);
    else
        for (size_t task = 0; task < tasks; ++task)
            blockHead(task);
    return apply(layer.output, mixed, pool);
}

GraniteEncoder::States GraniteEncoder::convolution(
    const Layer &layer, const States &normed, States &doubled, compute::ComputeThreadPool *pool) const
{
    apply(layer.pointwise1, normed, doubled, pool);
    const int c = doubled.width / 2;
    const int kernel = m_configuration.convKernelSize;
    const int before = kernel / 2;
    const int t = normed.frames;
    // Gated linear unit, zero-padded K / 2 frames before and the rest of K − 1 after.
    std::vector<float> gated(size_t(t + kernel - 1) * size_t(c), 0.0f);
    forFrames(pool, t, [&](int first, int end) {
        for (int frame = first; frame < end; ++frame) {
            const float *row = doubled.values.data() + size_t(frame) * size_t(doubled.width);
            float *out = gated.data() + size_t(frame + before) * size_t(c);
            kernels::gateSigmoid(row, row + c, out, size_t(c));
        }
    });
    const int stride = layer.subsamples ? 2 : 1;
    const int frames = t == 0 ? 0 : (t - 1) / stride + 1;
    States convolved { frames, c, std::vector<float>(size_t(frames) * size_t(c)) };
    // Tap by tap over whole rows of channels, which the compiler can widen.
    forFrames(pool, frames, [&](int first, int end) {
        std::vector<float> sums(static_cast<size_t>(c));
        for (int frame = first; frame < end; ++frame) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            for (int tap = 0; tap < kernel; ++tap) {
                const float *input = gated.data() + size_t(frame * stride + tap) * size_t(c);
                const float *weights = layer.depthwiseByTap.data() + size_t(tap) * size_t(c);
                for (int channel = 0; channel < c; ++channel)
                    sums[size_t(channel)] += weights[channel] * input[channel];
            }
            float *out = convolved.values.data() + size_t(frame) * size_t(c);
            for (int channel = 0; channel < c; ++channel)
                out[channel]
                    = sums[size_t(channel)] * layer.batchScale[size_t(channel)] + layer.batchShift[size_t(channel)];
            kernels::silu(out, size_t(c));
        }
    });
    return apply(layer.pointwise2, convolved, pool);
}

GraniteEncoder::States GraniteEncoder::outputSlice(
    const States &hidden, int lo, int hi, compute::ComputeThreadPool *pool) const
{
    States output { hidden.frames, hi - lo, std::vector<float>(size_t(hidden.frames) * size_t(hi - lo)) };
    if (hidden.frames > 0)
        kernels::gemmNT(pool, hidden.frames, hi - lo, m_out.columns, hidden.values.data(), size_t(hidden.width),
            m_out.weight.from(size_t(lo)), m_out.bias.empty() ? nullptr : m_out.bias.data() + lo, output.values.data(),
            size_t(hi - lo));
    return output;
}

GraniteEncoder::States GraniteEncoder::middleOutputSlice(
    const States &p, int lo, int hi, compute::ComputeThreadPool *pool) const
{
    States output { p.frames, m_outMiddle.rows, std::vector<float>(size_t(p.frames) * size_t(m_outMiddle.rows)) };
    if (p.frames > 0)
        kernels::gemmNT(pool, p.frames, m_outMiddle.rows, hi - lo, p.values.data(), size_t(p.width),
            m_outMiddle.weight.columnsFrom(size_t(lo)), nullptr, output.values.data(), size_t(m_outMiddle.rows));
    return output;
}

GraniteEncoder::States GraniteEncoder::tiledMiddleConditioning(
    const States &hidden, int tile, compute::ComputeThreadPool *pool) const
{
    const int vocabulary = m_out.rows;
    const size_t frames = size_t(hidden.frames);
    // First pass: each frame's softmax normaliser, a running maximum and sum over the tiles.
    std::vector<float> top(frames), total(frames);
    for (int lo = 0; lo < vocabulary; lo += tile) {
        const int hi = std::min(vocabulary, lo + tile);
        const States z = outputSlice(hidden, lo, hi, pool);
        for (size_t frame = 0; frame < frames; ++frame) {
            const float *row = z.values.data() + frame * size_t(z.width);
            const float most = *std::max_element(row, row + z.width);
            const float shifted = lo == 0 ? most : std::max(top[frame], most);
            float sum = lo == 0 ? 0.0f : total[frame] * std::exp(top[frame] - shifted);
            for (int i = 0; i < z.width; ++i)
                sum += std::exp(row[i] - shifted);
            top[frame] = shifted;
            total[frame] = sum;
        }
    }
    // Second pass: each tile's probabilities through its share of out_mid.
    States result { hidden.frames, m_outMiddle.rows, std::vector<float>(frames * size_t(m_outMiddle.rows), 0.0f) };
    for (int lo = 0; lo < vocabulary; lo += tile) {
        const int hi = std::min(vocabulary, lo + tile);
        States p = outputSlice(hidden, lo, hi, pool);
        for (size_t frame = 0; frame < frames; ++frame)
            for (int i = 0; i < p.width; ++i) {
                float &value = p.values[frame * size_t(p.width) + size_t(i)];
                value = std::exp(value - top[frame]) / total[frame];
            }
        const States part = middleOutputSlice(p, lo, hi, pool);
        for (size_t i = 0; i < result.values.size(); ++i)
            result.values[i] += part.values[i];
    }
    if (!m_outMiddle.bias.empty())
        for (size_t frame = 0; frame < frames; ++frame)
            for (int i = 0; i < result.width; ++i)
                result.values[frame * size_t(result.width) + size_t(i)] += m_outMiddle.bias[size_t(i)];
    return result;
}

GraniteEncoder::States GraniteEncoder::forward(const GraniteFeatures &features, GraniteActivationPrecision precision,
    compute::ComputeThreadPool *pool, const Audit &audit) const
{
    States logits = apply(m_out, encode(features, precision, 0, pool, audit), pool);
    if (audit)
        audit(u"encoder.final_logits"_s, logits);
    return logits;
}

std::vector<int> GraniteEncoder::greedyFrameIDs(const GraniteFeatures &features, GraniteActivationPrecision precision,
    int tile, int middleTile, compute::ComputeThreadPool *pool) const
{
    const States hidden = encode(features, precision, middleTile, pool);
    const int vocabulary = m_out.rows;
    if (tile <= 0 || tile >= vocabulary)
        return greedyFrameIDs(apply(m_out, hidden, pool));
    std::vector<int> ids(size_t(hidden.frames), 0);
    std::vector<float> best(size_t(hidden.frames));
    for (int lo = 0; lo < vocabulary; lo += tile) {
        const States z = outputSlice(hidden, lo, std::min(vocabulary, lo + tile), pool);
        for (int frame = 0; frame < z.frames; ++frame) {
            const float *row = z.values.data() + size_t(frame) * size_t(z.width);
            const float *most = std::max_element(row, row + z.width);
            if (lo == 0 || *most > best[size_t(frame)]) {
                best[size_t(frame)] = *most;
                ids[size_t(frame)] = lo + int(most - row);
            }
        }
    }
    return ids;
}

GraniteEncoder::States GraniteEncoder::encode(const GraniteFeatures &features, GraniteActivationPrecision precision,
    int middleTile, compute::ComputeThreadPool *pool, const Audit &audit) const
{
    States input { features.frames, features.width, features.values };
    if (input.width != m_input.columns)
        refuse(u"Features of width %1 do not fit the encoder's input of %2."_s.arg(input.width).arg(m_input.columns));
    if (precision != GraniteActivationPrecision::baseline)
        GraniteReducedPrecisionStorage::roundToHalf(input.values.data(), input.values.size());
    States hidden = apply(m_input, input, pool);
    if (audit)
        audit(u"encoder.input_projection"_s, hidden);
    const int layers = int(m_layers.size());
    States wide;
    for (int index = 0; index < layers; ++index) {
        const Layer &layer = m_layers[size_t(index)];
        // Each residual sum is normed in the same pass over the frames, while its rows are in cache.
        const States first = feedForward(layer.feedForward1Linear1, layer.feedForward1Linear2,
            normed(layer.normFeedForward1, hidden, pool), wide, pool);
        const States attended = attention(layer, addNormed(hidden, first, 0.5f, layer.normSelfAttention, pool), pool);
        const States convolved
            = convolution(layer, addNormed(hidden, attended, 1.0f, layer.normConvolution, pool), wide, pool);
        States secondInput;
        if (layer.subsamples) {
            const int pairs = hidden.frames / 2;
            const size_t width = size_t(hidden.width);
            States averaged { pairs, hidden.width, std::vector<float>(size_t(pairs) * width) };
            forFrames(pool, pairs, [&](int first, int end) {
                for (int frame = first; frame < end; ++frame) {
                    const float *even = hidden.values.data() + size_t(2 * frame) * width;
                    const float *odd = even + width;
                    const float *conv = convolved.values.data() + size_t(frame) * width;
                    float *out = averaged.values.data() + size_t(frame) * width;
                    for (size_t i = 0; i < width; ++i)
                        out[i] = (even[i] + odd[i]) / 2.0f + conv[i];
                }
            });
            hidden = std::move(averaged);
            secondInput = normed(layer.normFeedForward2, hidden, pool);
        } else {
            secondInput = addNormed(hidden, convolved, 1.0f, layer.normFeedForward2, pool);
        }
        const States second
            = feedForward(layer.feedForward2Linear1, layer.feedForward2Linear2, secondInput, wide, pool);
        hidden = addNormed(hidden, second, 0.5f, layer.normOut, pool);
        if (audit)
            audit(u"encoder.layer.%1"_s.arg(index), hidden);
        if (layers > 1 && index + 1 == layers / 2 && middleTile >= 1 && middleTile < m_out.rows) {
            const States conditioning = tiledMiddleConditioning(hidden, middleTile, pool);
            for (size_t i = 0; i < hidden.values.size(); ++i)
                hidden.values[i] += conditioning.values[i];
            if (audit)
                audit(u"encoder.middle_conditioned"_s, hidden);
        } else if (layers > 1 && index + 1 == layers / 2) {
            States middle = apply(m_out, hidden, pool);
            if (audit)
                audit(u"encoder.middle_logits"_s, middle);
            forFrames(pool, middle.frames, [&](int first, int end) {
                for (int frame = first; frame < end; ++frame)
                    kernels::softmax(middle.values.data() + size_t(frame) * size_t(middle.width), size_t(middle.width));
            });
            addFrames(hidden, apply(m_outMiddle, middle, pool), 1.0f, pool);
            if (audit)
                audit(u"encoder.middle_conditioned"_s, hidden);
        }
        switch (precision) {
        case GraniteActivationPrecision::baseline:
            break;
        case GraniteActivationPrecision::fp16:
            forFrames(pool, hidden.frames, [&](int first, int end) {
                GraniteReducedPrecisionStorage::roundToHalf(hidden.values.data() + size_t(first) * size_t(hidden.width),
                    size_t(end - first) * size_t(hidden.width));
            });
            break;
        case GraniteActivationPrecision::fp8Emulated:
            GraniteReducedPrecisionStorage::fp8RoundTrip(hidden.values.data(), hidden.values.size());
            break;
        case GraniteActivationPrecision::int8Emulated:
            GraniteReducedPrecisionStorage::int8RoundTrip(hidden.values.data(), hidden.values.size());
            break;
        }
    }
    return hidden;
}

std::vector<int> GraniteEncoder::greedyFrameIDs(const States &logits)
{
    std::vector<int> ids(size_t(logits.frames));
    for (int frame = 0; frame < logits.frames; ++frame) {
        const float *row = logits.values.data() + size_t(frame) * size_t(logits.width);
        ids[size_t(frame)] = int(std::max_element(row, row + logits.width) - row);
    }
    return ids;
}

} // namespace velmora

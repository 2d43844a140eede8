#include "Platform/Sortformer/SortformerNetwork.h"

#include "Platform/Whisper/WhisperKernels.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

namespace kernels = whisper::whisperkernels;
using whisper::WhisperThreadPool;

namespace {

// Leaves new elements unset: every product writes all of its output, and zeroing each layer's
// few megabytes first cost the step's serial part more than its norms.
template<class T> struct Unset : std::allocator<T>
{
    template<class U> struct rebind
    {
        using other = Unset<U>;
    };
    Unset() = default;
    template<class U> Unset(const Unset<U> &) noexcept { }
    template<class U> void construct(U *place) noexcept { ::new (static_cast<void *>(place)) U; }
    template<class U, class... Arguments> void construct(U *place, Arguments &&...arguments)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// Frames × width, row-major; zeroed only when asked.
struct Matrix
{
    int frames = 0;
    int width = 0;
    std::vector<float, Unset<float>> values;

    Matrix() = default;
    Matrix(int frames, int width, bool zeroed = false)
        : frames(frames)
        , width(width)
    {
        if (zeroed)
            values.assign(size_t(frames) * size_t(width), 0.0f);
        else
            values.resize(size_t(frames) * size_t(width));
    }
    float *row(int frame) { return values.data() + size_t(frame) * size_t(width); }
    const float *row(int frame) const { return values.data() + size_t(frame) * size_t(width); }
};

int strided(int length)
{
    return (length - 1) / 2 + 1; // kernel 3, stride 2, padding 1
}

float swish(float x)
{
    return x / (1.0f + std::exp(-x));
}

// Calls task(i) for i < count on the pool, or in order without one.
template<class Task> void spread(WhisperThreadPool *pool, size_t count, Task &&task)
{
    if (pool)
        pool->parallelFor(count, task);
    else
        for (size_t i = 0; i < count; ++i)
            task(i);
}

Matrix apply(WhisperThreadPool *pool, const GraniteLinear &linear, const float *input, int frames, size_t stride)
{
    Matrix output(frames, linear.rows);
    if (frames > 0)
        kernels::gemmNT(pool, frames, linear.rows, linear.columns, input, stride, linear.weight,
            linear.bias.empty() ? nullptr : linear.bias.data(), output.values.data(), size_t(linear.rows));
    return output;
}

Matrix apply(WhisperThreadPool *pool, const GraniteLinear &linear, const Matrix &input)
{
    return apply(pool, linear, input.values.data(), input.frames, size_t(input.width));
}

Matrix normed(WhisperThreadPool *pool, const GraniteNorm &norm, const Matrix &input)
{
    Matrix output(input.frames, input.width);
    spread(pool, size_t(input.frames), [&](size_t frame) {
        kernels::layerNorm(
            input.row(int(frame)), output.row(int(frame)), size_t(input.width), norm.weight.data(), norm.bias.data());
    });
    return output;
}

// Swish of every value, a frame a task.
void swishRows(WhisperThreadPool *pool, Matrix &matrix)
{
    spread(pool, size_t(matrix.frames), [&](size_t frame) {
        float *row = matrix.row(int(frame));
        for (int i = 0; i < matrix.width; ++i)
            row[i] = swish(row[i]);
    });
}

void addScaled(Matrix &into, const Matrix &add, float scale)
{
    for (size_t i = 0; i < into.values.size(); ++i)
        into.values[i] += scale * add.values[i];
}

// A 3 × 3 stride-2 convolution of every channel by itself over channels-last planes
// (time × bins × channels), zero-padded by one on each side.
Matrix depthwiseStep(WhisperThreadPool *pool, const SortformerCheckpoint::Convolution &convolution, const Matrix &input,
    int time, int bins, int channels)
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

void relu(Matrix &matrix)
{
    for (float &value : matrix.values)
        value = std::max(value, 0.0f);
}

} // namespace

SortformerNetwork::SortformerNetwork(const QString &modelFolder, int threads)
    : m_checkpoint(SortformerCheckpoint::open(modelFolder))
    , m_pool(std::make_unique<WhisperThreadPool>(threads > 0 ? threads : WhisperThreadPool::hardwareThreads()))
{ }

SortformerNetwork::~SortformerNetwork() = default;

int SortformerNetwork::preEncodedFrames(int melFrames)
{
    return melFrames < 1 ? 0 : strided(strided(strided(melFrames)));
}

SortformerNetwork::Output SortformerNetwork::run(std::span<const float> features, int melFrames,
    std::span<const float> speakerCache, int cacheFrames, std::span<const float> fifo, int fifoFrames) const
{
    return run(features, melFrames, speakerCache, cacheFrames, fifo, fifoFrames, {});
}

namespace {

// Relative-position self-attention of the conformer: content and position scores per head, the
// position of key j seen from query i being i − j.
Matrix relativeAttention(WhisperThreadPool *pool, const SortformerNetworkConfig &config,
    const SortformerCheckpoint::ConformerLayer &layer, const Matrix &encoding, const Matrix &input)
{
    const int t = input.frames, d = config.width, heads = config.heads, dk = d / heads;
    const Matrix q = apply(pool, layer.query, input);
    const Matrix k = apply(pool, layer.key, input);
    const Matrix v = apply(pool, layer.value, input);
    const int positions = 2 * t - 1;
    const Matrix p = apply(pool, layer.position, encoding);
    Matrix mixed(t, d);
    const float scale = 1.0f / std::sqrt(float(dk));
    spread(pool, size_t(heads), [&](size_t head) {
        const size_t offset = head * size_t(dk);
        std::vector<float> withU(size_t(t) * size_t(dk)), withV(size_t(t) * size_t(dk));
        for (int i = 0; i < t; ++i)
            for (int j = 0; j < dk; ++j) {
                const float value = q.row(i)[offset + size_t(j)];
                withU[size_t(i) * size_t(dk) + size_t(j)] = value + layer.biasU[offset + size_t(j)];
                withV[size_t(i) * size_t(dk) + size_t(j)] = value + layer.biasV[offset + size_t(j)];
            }
        std::vector<float> content(size_t(t) * size_t(t)), positional(size_t(t) * size_t(positions));
        kernels::gemmNTBlock(t, t, dk, withU.data(), size_t(dk),
            { k.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, content.data(), size_t(t));
        kernels::gemmNTBlock(t, positions, dk, withV.data(), size_t(dk),
            { p.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, positional.data(),
            size_t(positions));
        for (int i = 0; i < t; ++i) {
            float *scores = content.data() + size_t(i) * size_t(t);
            const float *shifted = positional.data() + size_t(i) * size_t(positions) + size_t(t - 1 - i);
            for (int j = 0; j < t; ++j)
                scores[j] += shifted[j];
            kernels::softmax(scores, size_t(t), scale);
        }
        kernels::gemmNNBlock(t, dk, t, content.data(), size_t(t), v.values.data() + offset, size_t(d),
            mixed.values.data() + offset, size_t(d));
    });
    return apply(pool, layer.output, mixed);
}

// Sinusoids of the positions T − 1 down to −(T − 1), which every layer projects.
Matrix positionEncoding(int t, int d)
{
    const int positions = 2 * t - 1;
    Matrix encoding(positions, d);
    for (int row = 0; row < positions; ++row) {
        const double position = double(t - 1 - row);
        for (int i = 0; i < d; i += 2) {
            const double angle = position * std::exp(-double(i) * std::log(10000.0) / double(d));
            encoding.row(row)[i] = float(std::sin(angle));
            if (i + 1 < d)
                encoding.row(row)[i + 1] = float(std::cos(angle));
        }
    }
    return encoding;
}

// Plain scaled dot-product self-attention of the transformer.
Matrix plainAttention(
    WhisperThreadPool *pool, int heads, const SortformerCheckpoint::TransformerLayer &layer, const Matrix &input)
{
    const int t = input.frames, d = input.width, dk = d / heads;
    const Matrix q = apply(pool, layer.query, input);
    const Matrix k = apply(pool, layer.key, input);
    const Matrix v = apply(pool, layer.value, input);
    Matrix mixed(t, d);
    const float scale = 1.0f / std::sqrt(float(dk));
    spread(pool, size_t(heads), [&](size_t head) {
        const size_t offset = head * size_t(dk);
        std::vector<float> scores(size_t(t) * size_t(t));
        kernels::gemmNTBlock(t, t, dk, q.values.data() + offset, size_t(d),
            { k.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, scores.data(), size_t(t));
        for (int i = 0; i < t; ++i)
            kernels::softmax(scores.data() + size_t(i) * size_t(t), size_t(t), scale);
        kernels::gemmNNBlock(t, dk, t, scores.data(), size_t(t), v.values.data() + offset, size_t(d),
            mixed.values.data() + offset, size_t(d));
    });
    return apply(pool, layer.output, mixed);
}

// Pointwise to twice the width, the gated linear unit, the depthwise convolution (zero-padded
// K / 2 frames each side), the evaluation batch norm, swish, and pointwise back.
Matrix convolutionModule(WhisperThreadPool *pool, const SortformerNetworkConfig &config,
    const SortformerCheckpoint::ConformerLayer &layer, const Matrix &input)
{
    const int t = input.frames, d = config.width, kernel = config.convKernel, half = kernel / 2;
    const Matrix doubled = apply(pool, layer.pointwise1, input);
    Matrix gated(t + kernel - 1, d, true);
    spread(pool, size_t(t), [&](size_t frame) {
        const float *row = doubled.row(int(frame));
        float *out = gated.row(int(frame) + half);
        for (int c = 0; c < d; ++c)
            out[c] = row[c] / (1.0f + std::exp(-row[d + c]));
    });
    Matrix convolved(t, d);
    spread(pool, size_t(t), [&](size_t task) {
        const int frame = int(task);
        float *out = convolved.row(frame);
        for (int c = 0; c < d; ++c) {
            float sum = layer.depthwiseBias[size_t(c)];
            const float *taps = layer.depthwise.data() + size_t(c) * size_t(kernel);
            for (int tap = 0; tap < kernel; ++tap)
                sum += taps[tap] * gated.row(frame + tap)[c];
            out[c] = swish(sum * layer.batchScale[size_t(c)] + layer.batchShift[size_t(c)]);
        }
    });
    return apply(pool, layer.pointwise2, convolved);
}

void conformerFeedForward(
    WhisperThreadPool *pool, const GraniteNorm &norm, const GraniteLinear &in, const GraniteLinear &out, Matrix &hidden)
{
    Matrix inner = apply(pool, in, normed(pool, norm, hidden));
    swishRows(pool, inner);
    addScaled(hidden, apply(pool, out, inner), 0.5f);
}

} // namespace

SortformerNetwork::Output SortformerNetwork::run(std::span<const float> features, int melFrames,
    std::span<const float> speakerCache, int cacheFrames, std::span<const float> fifo, int fifoFrames,
    const Audit &audit) const
{
    const SortformerNetworkConfig &config = m_checkpoint.config;
    const int bins = config.melBins, d = config.width, channels = config.subsamplingChannels;
    if (melFrames < 1 || features.size() != size_t(melFrames) * size_t(bins))
        throw std::invalid_argument("features do not hold melFrames × " + std::to_string(bins) + " values");
    if (cacheFrames < 0 || speakerCache.size() != size_t(cacheFrames) * size_t(d))
        throw std::invalid_argument("the speaker cache does not hold cacheFrames × " + std::to_string(d) + " values");
    if (fifoFrames < 0 || fifo.size() != size_t(fifoFrames) * size_t(d))
        throw std::invalid_argument("the FIFO does not hold fifoFrames × " + std::to_string(d) + " values");
    WhisperThreadPool *pool = m_pool.get();
    const auto report = [&](const char *stage, const Matrix &matrix) {
        if (audit)
            audit(stage, matrix.frames, matrix.width, matrix.values.data());
    };

    // Pre-encode, channels-last planes of time × bins.
    int time = strided(melFrames), width = strided(bins);
    Matrix plane(time * width, channels);
    {
        // The single-channel first convolution as a product over 3 × 3 patches.
        Matrix patches(time * width, 9, true);
        for (int t = 0; t < time; ++t)
            for (int f = 0; f < width; ++f)
                for (int dt = 0; dt < 3; ++dt)
                    for (int df = 0; df < 3; ++df) {
                        const int st = 2 * t - 1 + dt, sf = 2 * f - 1 + df;
                        if (st >= 0 && st < melFrames && sf >= 0 && sf < bins)
                            patches.row(t * width + f)[dt * 3 + df] = features[size_t(st) * size_t(bins) + size_t(sf)];
                    }
        kernels::gemmNT(pool, patches.frames, channels, 9, patches.values.data(), 9,
            { m_checkpoint.firstConvolution.weight.data(), kernels::Storage::F32, 9 },
            m_checkpoint.firstConvolution.bias.data(), plane.values.data(), size_t(channels));
        relu(plane);
    }
    for (int stage = 0; stage < 2; ++stage) {
        const Matrix depthwise = depthwiseStep(pool, m_checkpoint.depthwise[stage], plane, time, width, channels);
        time = strided(time);
        width = strided(width);
        plane = apply(pool, m_checkpoint.pointwise[stage], depthwise);
        relu(plane);
    }
    // Each frame's channels one after another, bins within them.
    Matrix flat(time, channels * width);
    for (int t = 0; t < time; ++t)
        for (int f = 0; f < width; ++f)
            for (int c = 0; c < channels; ++c)
                flat.row(t)[c * width + f] = plane.row(t * width + f)[c];
    const Matrix chunk = apply(pool, m_checkpoint.preEncodeOut, flat);
    report("pre_encode", chunk);

    Output output;
    output.embeddings.assign(chunk.values.begin(), chunk.values.end());
    output.embeddingFrameCount = chunk.frames;

    // The speaker cache, the FIFO and the chunk, scaled as the encoder's input.
    const int frames = cacheFrames + fifoFrames + chunk.frames;
    Matrix hidden(frames, d);
    std::copy(speakerCache.begin(), speakerCache.end(), hidden.values.begin());
    std::copy(fifo.begin(), fifo.end(), hidden.values.begin() + std::ptrdiff_t(speakerCache.size()));
    std::copy(chunk.values.begin(), chunk.values.end(),
        hidden.values.begin() + std::ptrdiff_t(speakerCache.size() + fifo.size()));
    if (config.xscaling) {
        const float scale = std::sqrt(float(d));
        for (float &value : hidden.values)
            value *= scale;
    }
    const Matrix encoding = positionEncoding(frames, d);
    std::string stage;
    for (size_t index = 0; index < m_checkpoint.conformer.size(); ++index) {
        const SortformerCheckpoint::ConformerLayer &layer = m_checkpoint.conformer[index];
        conformerFeedForward(pool, layer.normFeedForward1, layer.feedForward1In, layer.feedForward1Out, hidden);
        addScaled(
            hidden, relativeAttention(pool, config, layer, encoding, normed(pool, layer.normAttention, hidden)), 1.0f);
        addScaled(hidden, convolutionModule(pool, config, layer, normed(pool, layer.normConvolution, hidden)), 1.0f);
        conformerFeedForward(pool, layer.normFeedForward2, layer.feedForward2In, layer.feedForward2Out, hidden);
        hidden = normed(pool, layer.normOut, hidden);
        stage = "conformer." + std::to_string(index);
        report(stage.c_str(), hidden);
    }

    Matrix states = apply(pool, m_checkpoint.projection, hidden);
    report("projection", states);
    for (size_t index = 0; index < m_checkpoint.transformer.size(); ++index) {
        const SortformerCheckpoint::TransformerLayer &layer = m_checkpoint.transformer[index];
        addScaled(states, plainAttention(pool, config.transformerHeads, layer, states), 1.0f);
        states = normed(pool, layer.norm1, states);
        Matrix inner = apply(pool, layer.feedForwardIn, states);
        relu(inner);
        addScaled(states, apply(pool, layer.feedForwardOut, inner), 1.0f);
        states = normed(pool, layer.norm2, states);
        stage = "transformer." + std::to_string(index);
        report(stage.c_str(), states);
    }

    relu(states);
    Matrix speakerHidden = apply(pool, m_checkpoint.hiddenToHidden, states);
    relu(speakerHidden);
    Matrix logits = apply(pool, m_checkpoint.hiddenToSpeakers, speakerHidden);
    for (float &value : logits.values)
        value = 1.0f / (1.0f + std::exp(-value));
    report("predictions", logits);
    output.predictions.assign(logits.values.begin(), logits.values.end());
    return output;
}

} // namespace velmora

#include "Platform/Sortformer/SortformerNetwork.h"

#include "Platform/Whisper/WhisperKernels.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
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
    size_t stride() const { return size_t(width); }
};

int strided(int length)
{
    return (length - 1) / 2 + 1; // kernel 3, stride 2, padding 1
}

int blocks(int length, int block)
{
    return (length + block - 1) / block;
}

// Calls use(offset, count, e) over pieces of x with e[i] = exp(−x[offset + i]), the exponentials
// by the kernels' vector code: the activations' scalar exp was most of a layer's work beside its
// products.
template<class Use> void negatedExponentials(const float *x, size_t n, Use &&use)
{
    constexpr size_t piece = 256;
    float e[piece];
    for (size_t offset = 0; offset < n; offset += piece) {
        const size_t count = std::min(piece, n - offset);
        for (size_t i = 0; i < count; ++i)
            e[i] = -x[offset + i];
        kernels::expShiftSum(e, count, 0.0f);
        use(offset, count, e);
    }
}

// x ← x · sigmoid(x).
void swish(float *x, size_t n)
{
    negatedExponentials(x, n, [x](size_t offset, size_t count, const float *e) {
        for (size_t i = 0; i < count; ++i)
            x[offset + i] /= 1.0f + e[i];
    });
}

// out ← value · sigmoid(gate), the gated linear unit.
void gatedUnit(const float *value, const float *gate, float *out, size_t n)
{
    negatedExponentials(gate, n, [&](size_t offset, size_t count, const float *e) {
        for (size_t i = 0; i < count; ++i)
            out[offset + i] = value[offset + i] / (1.0f + e[i]);
    });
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

Matrix apply(WhisperThreadPool *pool, const LinearLayer &linear, const float *input, int frames, size_t stride)
{
    Matrix output(frames, linear.rows);
    if (frames > 0)
        kernels::gemmNT(pool, frames, linear.rows, linear.columns, input, stride, linear.weight,
            linear.bias.empty() ? nullptr : linear.bias.data(), output.values.data(), size_t(linear.rows));
    return output;
}

Matrix apply(WhisperThreadPool *pool, const LinearLayer &linear, const Matrix &input)
{
    return apply(pool, linear, input.values.data(), input.frames, size_t(input.width));
}

void relu(float *values, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        values[i] = std::max(values[i], 0.0f);
}

void relu(Matrix &matrix)
{
    relu(matrix.values.data(), matrix.values.size());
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

// The tiles the products of a step are cut into, as the kernels' own threaded product cuts them.
constexpr int tileRows = 64, tileColumns = 64;

// C = A · Bᵀ + bias, one of the products a region runs together.
struct Product
{
    int m = 0, n = 0, k = 0;
    const float *a = nullptr;
    size_t lda = 0;
    kernels::Rows b;
    const float *bias = nullptr;
    float *c = nullptr;
    size_t ldc = 0;

    Product(const LinearLayer &linear, const Matrix &input, Matrix &output)
        : m(input.frames)
        , n(linear.rows)
        , k(linear.columns)
        , a(input.values.data())
        , lda(input.stride())
        , b(linear.weight)
        , bias(linear.bias.empty() ? nullptr : linear.bias.data())
        , c(output.values.data())
        , ldc(output.stride())
    { }
    int rowBlocks() const { return blocks(m, tileRows); }
    size_t tiles() const { return size_t(rowBlocks()) * size_t(blocks(n, tileColumns)); }
};

// One written tile of a region's products: which product, and its rows and columns.
struct Tile
{
    size_t product;
    int i0, rows, j0, columns;
};

// Runs the products in one parallel region, each tile by the kernels and then `finish(tile)` in
// the same task: what only needs the tile's values waits for no other thread.
template<class Finish> void multiply(WhisperThreadPool *pool, std::initializer_list<Product> products, Finish &&finish)
{
    const Product *list = products.begin();
    size_t total = 0;
    for (const Product &product : products)
        total += product.tiles();
    spread(pool, total, [&](size_t task) {
        size_t index = 0;
        while (task >= list[index].tiles())
            task -= list[index++].tiles();
        const Product &p = list[index];
        // Down the rows of one column block first: its rows of B stay in the cache.
        const int rowBlocks = p.rowBlocks();
        const int i0 = int(task % size_t(rowBlocks)) * tileRows, j0 = int(task / size_t(rowBlocks)) * tileColumns;
        const int rows = std::min(tileRows, p.m - i0), columns = std::min(tileColumns, p.n - j0);
        kernels::gemmNTBlock(rows, columns, p.k, p.a + size_t(i0) * p.lda, p.lda, p.b.from(size_t(j0)),
            p.bias ? p.bias + j0 : nullptr, p.c + size_t(i0) * p.ldc + size_t(j0), p.ldc);
        finish(Tile { index, i0, rows, j0, columns });
    });
}

// Counts the finished tiles of each row block of one product, so that the task that finishes a
// block's last tile goes on with its whole rows (a norm) inside the same region.
class RowBlocks
{
public:
    RowBlocks(int frames, int columns)
        : m_columnBlocks(blocks(columns, tileColumns))
        , m_done(std::make_unique<std::atomic<int>[]>(size_t(blocks(frames, tileRows))))
    { }
    // Whether `tile` was the last of its row block; its task then sees every other tile's values.
    bool completes(const Tile &tile)
    {
        return m_done[size_t(tile.i0 / tileRows)].fetch_add(1, std::memory_order_acq_rel) + 1 == m_columnBlocks;
    }

private:
    int m_columnBlocks;
    std::unique_ptr<std::atomic<int>[]> m_done;
};

// into[tile] += scale · add[tile].
void addTile(Matrix &into, const Matrix &add, const Tile &tile, float scale)
{
    for (int i = tile.i0; i < tile.i0 + tile.rows; ++i) {
        float *out = into.row(i) + tile.j0;
        const float *in = add.row(i) + tile.j0;
        for (int j = 0; j < tile.columns; ++j)
            out[j] += scale * in[j];
    }
}

// into += scale · (input · Wᵀ + b), the product a tile at a time through `result`; the task that
// completes a block of rows then hands them to rowsDone(first, count) in the same region.
template<class RowsDone>
void addProduct(WhisperThreadPool *pool, const LinearLayer &linear, const Matrix &input, Matrix &result, Matrix &into,
    float scale, RowsDone &&rowsDone)
{
    RowBlocks rows(input.frames, linear.rows);
    multiply(pool, { Product(linear, input, result) }, [&](const Tile &tile) {
        addTile(into, result, tile, scale);
        if (rows.completes(tile))
            rowsDone(tile.i0, tile.rows);
    });
}

// The softmax of each of `rows` rows of scores over t keys, then their mix of one head's values
// (dk columns of rows `width` apart) into `out`.
void mixHead(float *scores, int rows, int t, float scale, const float *values, float *out, int dk, int width)
{
    for (int i = 0; i < rows; ++i)
        kernels::softmax(scores + size_t(i) * size_t(t), size_t(t), scale);
    kernels::gemmNNBlock(rows, dk, t, scores, size_t(t), values, size_t(width), out, size_t(width));
}

void normRows(const NormLayer &norm, const Matrix &input, Matrix &output, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        kernels::layerNorm(input.row(i), output.row(i), size_t(input.width), norm.weight.data(), norm.bias.data());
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

// The buffers of one step, kept for the next: the steady window has the same frames every step,
// so nothing is allocated or faulted in again, and the position encoding is made once.
struct SortformerNetwork::Workspace
{
    int frames = -1;
    // The encoder: its stream and the normed input of its next module; the feed-forward's inner
    // values; a product's output before it is added to the stream.
    Matrix hidden, normed, inner, result;
    // Attention: queries with either position bias, keys, values, projected positions, the heads'
    // mix.
    Matrix queriesU, queriesV, keys, values, encoding, positions, mixed;
    // The convolution module: the pointwise product to twice the width, its gated half padded by
    // half a kernel each side (the padding stays zero), the convolved frames.
    Matrix doubled, gated, convolved;
    // The transformer, as the encoder's.
    Matrix states, queries, transformerKeys, transformerValues, transformerMixed, transformerInner, transformerResult;
    // Every thread's scores and position scores of one head and block of query rows.
    std::vector<float> scores;
    size_t scoresPerThread = 0;

    void prepare(const SortformerNetworkConfig &config, int t, int threads)
    {
        if (frames == t)
            return;
        frames = t;
        const int d = config.width, dt = config.transformerWidth;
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
        states = Matrix(t, dt);
        queries = Matrix(t, dt);
        transformerKeys = Matrix(t, dt);
        transformerValues = Matrix(t, dt);
        transformerMixed = Matrix(t, dt);
        transformerInner = Matrix(t, config.transformerInner);
        transformerResult = Matrix(t, dt);
        scoresPerThread = size_t(tileRows) * size_t(t) + size_t(tileRows) * size_t(t + tileRows - 1);
        scores.assign(scoresPerThread * size_t(threads), 0.0f);
    }
    float *scoresOfThisThread() { return scores.data() + size_t(WhisperThreadPool::threadIndex()) * scoresPerThread; }
};

SortformerNetwork::SortformerNetwork(const QString &modelFolder, int threads)
    : m_checkpoint(SortformerCheckpoint::open(modelFolder))
    , m_pool(std::make_unique<WhisperThreadPool>(threads > 0 ? threads : WhisperThreadPool::hardwareThreads()))
    , m_workspace(std::make_unique<Workspace>())
{
    // Each layer's depthwise taps frame-major with the batch norm folded in, so a frame's
    // channels run as one vector: taps[k][c] = w[c][k] · scale[c], bias[c] · scale[c] + shift[c].
    const int d = m_checkpoint.config.width, kernel = m_checkpoint.config.convKernel;
    for (const SortformerCheckpoint::ConformerLayer &layer : m_checkpoint.conformer) {
        ConvolutionTaps &taps = m_convolutionTaps.emplace_back();
        taps.taps.resize(size_t(kernel) * size_t(d));
        taps.bias.resize(size_t(d));
        for (int c = 0; c < d; ++c) {
            const float scale = layer.batchScale[size_t(c)];
            for (int k = 0; k < kernel; ++k)
                taps.taps[size_t(k) * size_t(d) + size_t(c)]
                    = layer.depthwise[size_t(c) * size_t(kernel) + size_t(k)] * scale;
            taps.bias[size_t(c)] = layer.depthwiseBias[size_t(c)] * scale + layer.batchShift[size_t(c)];
        }
    }
}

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

void SortformerNetwork::conformerLayer(size_t index) const
{
    const SortformerNetworkConfig &config = m_checkpoint.config;
    const SortformerCheckpoint::ConformerLayer &layer = m_checkpoint.conformer[index];
    const NormLayer *nextNorm
        = index + 1 < m_checkpoint.conformer.size() ? &m_checkpoint.conformer[index + 1].normFeedForward1 : nullptr;
    WhisperThreadPool *pool = m_pool.get();
    Workspace &w = *m_workspace;
    const int t = w.frames, d = config.width, heads = config.heads, dk = d / heads;
    // Each module adds its output to the stream tile by tile; the task that completes a block of
    // rows norms them for the next module, so a module is two or three parallel regions.
    const auto feedForward = [&](const LinearLayer &in, const LinearLayer &out, const auto &normNext) {
        multiply(pool, { Product(in, w.normed, w.inner) }, [&](const Tile &tile) {
            for (int i = tile.i0; i < tile.i0 + tile.rows; ++i)
                swish(w.inner.row(i) + tile.j0, size_t(tile.columns));
        });
        addProduct(pool, out, w.inner, w.result, w.hidden, 0.5f, normNext);
    };

    feedForward(layer.feedForward1In, layer.feedForward1Out,
        [&](int first, int count) { normRows(layer.normAttention, w.hidden, w.normed, first, count); });

    // Relative-position self-attention: content and position scores per head, the position of key
    // j seen from query i being i − j. The queries take either position bias as their tiles are
    // written.
    multiply(pool,
        { Product(layer.query, w.normed, w.queriesU), Product(layer.key, w.normed, w.keys),
            Product(layer.value, w.normed, w.values), Product(layer.position, w.encoding, w.positions) },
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
            float *content = w.scoresOfThisThread();
            float *positional = content + size_t(rows) * size_t(t);
            kernels::gemmNTBlock(rows, t, dk, w.queriesU.row(i0) + offset, size_t(d),
                { w.keys.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, content, size_t(t));
            kernels::gemmNTBlock(rows, span, dk, w.queriesV.row(i0) + offset, size_t(d),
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
    addProduct(pool, layer.output, w.mixed, w.result, w.hidden, 1.0f,
        [&](int first, int count) { normRows(layer.normConvolution, w.hidden, w.normed, first, count); });

    // Pointwise to twice the width, the gated linear unit, the depthwise convolution (zero-padded
    // K / 2 frames each side) with the evaluation batch norm, swish, and pointwise back.
    const int half = config.convKernel / 2;
    {
        RowBlocks rows(t, 2 * d);
        multiply(pool, { Product(layer.pointwise1, w.normed, w.doubled) }, [&](const Tile &tile) {
            if (!rows.completes(tile))
                return;
            for (int i = tile.i0; i < tile.i0 + tile.rows; ++i)
                gatedUnit(w.doubled.row(i), w.doubled.row(i) + d, w.gated.row(i + half), size_t(d));
        });
    }
    {
        const ConvolutionTaps &taps = m_convolutionTaps[index];
        constexpr int framesPerTask = 8;
        spread(pool, size_t(blocks(t, framesPerTask)), [&](size_t task) {
            const int first = int(task) * framesPerTask, last = std::min(t, first + framesPerTask);
            for (int frame = first; frame < last; ++frame) {
                float *out = w.convolved.row(frame);
                std::copy(taps.bias.begin(), taps.bias.end(), out);
                for (int k = 0; k < config.convKernel; ++k) {
                    const float *in = w.gated.row(frame + k);
                    const float *tap = taps.taps.data() + size_t(k) * size_t(d);
                    for (int c = 0; c < d; ++c)
                        out[c] += tap[c] * in[c];
                }
                swish(out, size_t(d));
            }
        });
    }
    addProduct(pool, layer.pointwise2, w.convolved, w.result, w.hidden, 1.0f,
        [&](int first, int count) { normRows(layer.normFeedForward2, w.hidden, w.normed, first, count); });

    // The second feed-forward, then the layer's norm and the next layer's first, in place.
    feedForward(layer.feedForward2In, layer.feedForward2Out, [&](int first, int count) {
        normRows(layer.normOut, w.hidden, w.hidden, first, count);
        if (nextNorm)
            normRows(*nextNorm, w.hidden, w.normed, first, count);
    });
}

void SortformerNetwork::transformerLayer(size_t index) const
{
    const SortformerNetworkConfig &config = m_checkpoint.config;
    const SortformerCheckpoint::TransformerLayer &layer = m_checkpoint.transformer[index];
    WhisperThreadPool *pool = m_pool.get();
    Workspace &w = *m_workspace;
    const int t = w.frames, d = config.transformerWidth, heads = config.transformerHeads, dk = d / heads;

    // Plain scaled dot-product self-attention, each head by blocks of query rows.
    multiply(pool,
        { Product(layer.query, w.states, w.queries), Product(layer.key, w.states, w.transformerKeys),
            Product(layer.value, w.states, w.transformerValues) },
        [](const Tile &) {});
    const float scale = 1.0f / std::sqrt(float(dk));
    const int rowBlocks = blocks(t, tileRows);
    spread(pool, size_t(heads) * size_t(rowBlocks), [&](size_t task) {
        const size_t offset = task / size_t(rowBlocks) * size_t(dk);
        const int i0 = int(task % size_t(rowBlocks)) * tileRows, rows = std::min(tileRows, t - i0);
        float *scores = w.scoresOfThisThread();
        kernels::gemmNTBlock(rows, t, dk, w.queries.row(i0) + offset, size_t(d),
            { w.transformerKeys.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, scores, size_t(t));
        mixHead(scores, rows, t, scale, w.transformerValues.values.data() + offset, w.transformerMixed.row(i0) + offset,
            dk, d);
    });
    // Post-norm: each sum is normed in place by the task that completes its rows.
    addProduct(pool, layer.output, w.transformerMixed, w.transformerResult, w.states, 1.0f,
        [&](int first, int count) { normRows(layer.norm1, w.states, w.states, first, count); });
    multiply(pool, { Product(layer.feedForwardIn, w.states, w.transformerInner) }, [&](const Tile &tile) {
        for (int i = tile.i0; i < tile.i0 + tile.rows; ++i)
            relu(w.transformerInner.row(i) + tile.j0, size_t(tile.columns));
    });
    addProduct(pool, layer.feedForwardOut, w.transformerInner, w.transformerResult, w.states, 1.0f,
        [&](int first, int count) { normRows(layer.norm2, w.states, w.states, first, count); });
}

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

    // The speaker cache, the FIFO and the chunk, scaled as the encoder's input, and normed for
    // the first layer's feed-forward in the same pass.
    const int frames = cacheFrames + fifoFrames + chunk.frames;
    Workspace &w = *m_workspace;
    w.prepare(config, frames, m_pool->threadCount());
    const float scale = config.xscaling ? std::sqrt(float(d)) : 1.0f;
    const NormLayer *firstNorm = m_checkpoint.conformer.empty() ? nullptr : &m_checkpoint.conformer[0].normFeedForward1;
    spread(pool, size_t(frames), [&](size_t task) {
        const int frame = int(task);
        const float *source = frame < cacheFrames ? speakerCache.data() + size_t(frame) * size_t(d)
            : frame < cacheFrames + fifoFrames    ? fifo.data() + size_t(frame - cacheFrames) * size_t(d)
                                                  : chunk.row(frame - cacheFrames - fifoFrames);
        float *row = w.hidden.row(frame);
        for (int c = 0; c < d; ++c)
            row[c] = source[c] * scale;
        if (firstNorm)
            kernels::layerNorm(row, w.normed.row(frame), size_t(d), firstNorm->weight.data(), firstNorm->bias.data());
    });
    std::string stage;
    for (size_t index = 0; index < m_checkpoint.conformer.size(); ++index) {
        conformerLayer(index);
        stage = "conformer." + std::to_string(index);
        report(stage.c_str(), w.hidden);
    }

    multiply(pool, { Product(m_checkpoint.projection, w.hidden, w.states) }, [](const Tile &) {});
    report("projection", w.states);
    for (size_t index = 0; index < m_checkpoint.transformer.size(); ++index) {
        transformerLayer(index);
        stage = "transformer." + std::to_string(index);
        report(stage.c_str(), w.states);
    }

    Matrix states = w.states;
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

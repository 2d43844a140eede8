#include "Platform/Whisper/WhisperModel.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

// Older C libraries lack the name; kernels before 6.1 answer it with EINVAL.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

using namespace Qt::StringLiterals;

namespace velmora::whisper {

namespace wk = compute::kernels;

namespace {

constexpr int attentionRowBlock = 32;

// Self-attention over the text is spread over the threads from this many floats of keys and
// values: a step's text cache has left the caches by the time the next step reads it, so even a
// few dozen positions cost more read from memory by one thread than a hand-off.
constexpr size_t selfAttentionSpreadFloats = 4096;

// A step's input rows as 8-bit codes, for the products of the 8-bit decoder.
struct CodedRows
{
    size_t stride = 0;
    std::vector<uint8_t> bytes;
    std::vector<float> scales;
    std::vector<int32_t> zeros;

    void code(const float *values, int rows, int columns)
    {
        stride = wk::int8Padded(size_t(columns));
        bytes.resize(size_t(rows) * stride);
        scales.resize(size_t(rows));
        zeros.resize(size_t(rows));
        for (int r = 0; r < rows; ++r)
            wk::quantizeActivationRow(values + size_t(r) * size_t(columns), size_t(columns),
                bytes.data() + size_t(r) * stride, &scales[size_t(r)], &zeros[size_t(r)]);
    }
};

// One task of a decoding step's products: a block of one product's columns, and its input's
// codes on the 8-bit decoder.
struct ProductPiece
{
    const void *product;
    int first, count;
    const CodedRows *codes = nullptr;
};

wk::Storage storageOf(WhisperTensorType type)
{
    switch (type) {
    case WhisperTensorType::F16:
        return wk::Storage::F16;
    case WhisperTensorType::Q8_0:
        return wk::Storage::Q8_0;
    case WhisperTensorType::F32:
        break;
    }
    return wk::Storage::F32;
}

// Scratch rows per thread, reused across calls so attention allocates once per thread.
std::vector<float> &scratch(size_t size)
{
    thread_local std::vector<float> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

// Rows of one encoder task: each runs its rows through a whole stage (a convolution, the
// projections before attention, or the output projection and the MLP) on its own, so threads
// do not meet between the products and the element-wise work between them is spread too. 47
// tasks over a window keep eight threads even; the MLP's hidden rows of a task stay in cache.
constexpr int encoderTaskRows = 32;

// Columns of a task's product at a time, so the weight rows in use stay in cache over its rows.
constexpr int taskColumnBlock = 64;

size_t taskCount(int rows)
{
    return size_t((rows + encoderTaskRows - 1) / encoderTaskRows);
}

// Where the encoder's row tasks start and how many rows each has: whole blocks, then halves and
// quarters towards the end, so the threads finish a stage together rather than wait for the
// last few blocks.
struct RowTask
{
    int first, rows;
};
std::vector<RowTask> rowTasks(int rows, compute::ComputeThreadPool *pool)
{
    const int threads = pool ? pool->threadCount() : 1;
    std::vector<RowTask> tasks;
    for (int t0 = 0; t0 < rows;) {
        int size = encoderTaskRows;
        while (size > encoderTaskRows / 4 && rows - t0 < 2 * threads * size)
            size /= 2;
        size = std::min(size, rows - t0);
        tasks.push_back({ t0, size });
        t0 += size;
    }
    return tasks;
}

template<class Task> void spread(compute::ComputeThreadPool *pool, size_t count, Task &&task)
{
    if (pool)
        pool->parallelFor(count, task);
    else
        for (size_t i = 0; i < count; ++i)
            task(i);
}

// For buffers written whole each window: huge pages then cost no memory, and spare thousands
// of page faults a window (which threads faulting at once serialise on) and the TLB misses of
// strided reads. Not for the text caches, of which a few rows are written.
template<class T> void useHugePages(WhisperBufferOf<T> &buffer)
{
    if (buffer.size() * sizeof(T) >= (size_t(2) << 20))
        madvise(buffer.data(), buffer.size() * sizeof(T), MADV_HUGEPAGE);
}

// The encoder's large intermediates. They live for one window only: kept, they would still be
// resident while the window is decoded, on top of the audio cache and the text caches.
struct EncoderWorkspace
{
    // The first convolution's output becomes the queries and the transposed keys.
    WhisperBuffer first, values, attended;
    // A slice per thread for its task's rows: unfolded input, normed rows, the MLP's hidden rows.
    WhisperBuffer slots;

    static float *sized(WhisperBuffer &buffer, size_t size)
    {
        if (buffer.size() < size) {
            buffer.resize(size);
            useHugePages(buffer);
        }
        return buffer.data();
    }
};

} // namespace

void *whisperMapPages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return data;
}

void whisperUnmapPages(void *data, size_t bytes)
{
    if (data)
        munmap(data, bytes);
}

WhisperModel::WhisperModel(
    std::shared_ptr<const WhisperModelFile> file, WhisperEightBit eightBit, compute::ComputeThreadPool *pool)
    : m_file(std::move(file))
{
    const WhisperHyperparameters &h = hyperparameters();
    // Convolution weights are out × in × 3: rows over the unfolded input.
    m_conv1 = linear("encoder.conv1");
    m_conv2 = linear("encoder.conv2");
    // Positions are read from the mapping like the weights, in whatever type the file has.
    const WhisperTensor *audioPositions = m_file->tensor("encoder.positional_embedding");
    m_audioPositions = { audioPositions->data, storageOf(audioPositions->type), size_t(audioPositions->rowLength()) };
    for (int i = 0; i < h.audioLayers; ++i)
        m_encoder.push_back(block("encoder.blocks." + QByteArray::number(i) + '.', false));
    m_encoderNorm = norm("encoder.ln_post");
    const WhisperTensor *embedding = m_file->tensor("decoder.token_embedding.weight");
    m_tokenEmbedding = { embedding->data, storageOf(embedding->type), size_t(embedding->rowLength()) };
    const WhisperTensor *textPositions = m_file->tensor("decoder.positional_embedding");
    m_textPositions = { textPositions->data, storageOf(textPositions->type), size_t(textPositions->rowLength()) };
    for (int i = 0; i < h.textLayers; ++i)
        m_decoder.push_back(block("decoder.blocks." + QByteArray::number(i) + '.', true));
    m_decoderNorm = norm("decoder.ln");
    useEightBit(eightBit, pool);
}

WhisperModel::~WhisperModel() = default;

void WhisperModel::useEightBit(WhisperEightBit eightBit, compute::ComputeThreadPool *pool)
{
    m_eightBit = eightBit;
    std::vector<Linear *> linears;
    if (eightBit.decoder) {
        const WhisperHyperparameters &h = hyperparameters();
        m_logits.weight = m_tokenEmbedding;
        m_logits.out = h.vocabularySize;
        m_logits.in = h.textState;
        linears.push_back(&m_logits);
        for (Block &b : m_decoder)
            for (Linear *l : { &b.attention.query, &b.attention.key, &b.attention.value, &b.attention.out,
                     &b.cross.query, &b.cross.out, &b.fc1, &b.fc2 })
                linears.push_back(l);
    }
    if (eightBit.encoder) {
        linears.push_back(&m_conv1);
        linears.push_back(&m_conv2);
        for (Block &b : m_encoder)
            for (Linear *l :
                { &b.attention.query, &b.attention.key, &b.attention.value, &b.attention.out, &b.fc1, &b.fc2 })
                linears.push_back(l);
        for (Block &b : m_decoder)
            for (Linear *l : { &b.cross.key, &b.cross.value })
                linears.push_back(l);
    }
    // Every matrix over the whole pool in turn: the embedding alone is most of the decoder's bytes.
    for (Linear *l : linears) {
        l->eightBit
            = std::make_shared<const wk::Int8Weights>(wk::Int8Weights::quantize(l->weight, l->out, l->in, pool));
        const auto *data = static_cast<const std::byte *>(l->weight.data);
        releaseMappedPages({ data, l->weight.bytesFor(size_t(l->out) * l->weight.stride) });
        m_released.push_back(data);
    }
}

WhisperModel::Linear WhisperModel::linear(const QByteArray &name, bool bias) const
{
    // The file was validated: every tensor exists with its expected shape and a plain type.
    const WhisperTensor *w = m_file->tensor(name + ".weight");
    Linear l;
    l.weight = { w->data, storageOf(w->type), 0 };
    l.out = int(w->dims[size_t(w->rank - 1)]);
    l.in = int(w->elementCount() / l.out);
    l.weight.stride = size_t(l.in);
    if (bias)
        l.bias = m_file->tensor(name + ".bias")->toFloats();
    return l;
}

WhisperModel::Norm WhisperModel::norm(const QByteArray &name) const
{
    return { m_file->tensor(name + ".weight")->toFloats(), m_file->tensor(name + ".bias")->toFloats() };
}

WhisperModel::Block WhisperModel::block(const QByteArray &prefix, bool cross) const
{
    auto attention = [&](const QByteArray &name) {
        return Attention { linear(prefix + name + ".query"), linear(prefix + name + ".key", false),
            linear(prefix + name + ".value"), linear(prefix + name + ".out") };
    };
    Block b;
    b.attentionNorm = norm(prefix + "attn_ln");
    b.attention = attention("attn");
    if (cross) {
        b.crossNorm = norm(prefix + "cross_attn_ln");
        b.cross = attention("cross_attn");
    }
    b.mlpNorm = norm(prefix + "mlp_ln");
    b.fc1 = linear(prefix + "mlp.0");
    b.fc2 = linear(prefix + "mlp.2");
    return b;
}

void WhisperModel::apply(const Linear &l, const float *x, int rows, float *y, compute::ComputeThreadPool *pool) const
{
    wk::gemmNT(
        pool, rows, l.out, l.in, x, size_t(l.in), l.weight, l.bias.empty() ? nullptr : l.bias.data(), y, size_t(l.out));
}

void WhisperModel::applyProducts(std::span<const Product> products, int rows, compute::ComputeThreadPool *pool) const
{
    // About two shares per thread over all the products' columns, in whole tiles of six (strips
    // of sixteen for 8-bit weights), so the threads finish together; one block per product on a
    // single thread.
    const int threads = pool ? pool->threadCount() : 1;
    const bool coded = m_eightBit.decoder;
    size_t columns = 0;
    double macs = 0;
    for (const Product &p : products) {
        columns += size_t(p.linear->out);
        macs += double(rows) * p.linear->out * p.linear->in;
    }
    const int tile = coded ? wk::int8StripRows : 6;
    const int block = threads > 1 && macs > double(1 << 16)
        ? std::max(4 * tile, int((columns / size_t(2 * threads) + size_t(tile - 1)) / size_t(tile) * size_t(tile)))
        : std::numeric_limits<int>::max();
    // The tasks' list (and the inputs' codes) keep their memory from step to step. Named through a
    // reference: inside the tasks the thread-local name would be each worker's own, empty list.
    thread_local std::vector<ProductPiece> callerPieces;
    thread_local std::vector<CodedRows> callerCodes;
    std::vector<ProductPiece> &pieces = callerPieces;
    std::vector<CodedRows> &codes = callerCodes;
    if (coded && codes.size() < products.size())
        codes.resize(products.size());
    pieces.clear();
    for (size_t i = 0; i < products.size(); ++i) {
        const CodedRows *input = nullptr;
        if (products[i].linear->eightBit) {
            // Products of one input share its codes.
            for (size_t j = 0; j < i && !input; ++j)
                if (products[j].x == products[i].x && products[j].linear->eightBit
                    && products[j].linear->in == products[i].linear->in)
                    input = &codes[j];
            if (!input) {
                codes[i].code(products[i].x, rows, products[i].linear->in);
                input = &codes[i];
            }
        }
        for (int j0 = 0; j0 < products[i].linear->out; j0 += block)
            pieces.push_back({ &products[i], j0, std::min(block, products[i].linear->out - j0), input });
    }
    auto work = [&](size_t task) {
        const ProductPiece &piece = pieces[task];
        const Product *product = static_cast<const Product *>(piece.product);
        const Linear &l = *product->linear;
        float *y = product->y + piece.first;
        const float *bias = l.bias.empty() ? nullptr : l.bias.data() + piece.first;
        if (piece.codes) {
            const CodedRows &a = *piece.codes;
            wk::gemmInt8NTBlock(rows, piece.count, a.bytes.data(), a.stride, a.scales.data(), a.zeros.data(),
                l.eightBit->view().from(size_t(piece.first)), bias, y, size_t(l.out));
        } else {
            wk::Rows part = l.weight;
            part.data = l.weight.row(size_t(piece.first));
            wk::gemmNTBlock(rows, piece.count, l.in, product->x, size_t(l.in), part, bias, y, size_t(l.out));
        }
        if (product->gelu)
            for (int r = 0; r < rows; ++r)
                wk::gelu(y + size_t(r) * size_t(l.out), size_t(piece.count));
    };
    spread(pieces.size() > 1 ? pool : nullptr, pieces.size(), work);
}

void WhisperModel::applyRows(const Linear &l, const float *x, int rows, float *y) const
{
    if (l.eightBit) {
        // The task's rows as codes once for all the column blocks.
        thread_local CodedRows codes;
        codes.code(x, rows, l.in);
        for (int j0 = 0; j0 < l.out; j0 += taskColumnBlock)
            wk::gemmInt8NTBlock(rows, std::min(taskColumnBlock, l.out - j0), codes.bytes.data(), codes.stride,
                codes.scales.data(), codes.zeros.data(), l.eightBit->view().from(size_t(j0)),
                l.bias.empty() ? nullptr : l.bias.data() + j0, y + j0, size_t(l.out));
        return;
    }
    for (int j0 = 0; j0 < l.out; j0 += taskColumnBlock) {
        wk::Rows part = l.weight;
        part.data = l.weight.row(size_t(j0));
        wk::gemmNTBlock(rows, std::min(taskColumnBlock, l.out - j0), l.in, x, size_t(l.in), part,
            l.bias.empty() ? nullptr : l.bias.data() + j0, y + j0, size_t(l.out));
    }
}

void WhisperModel::layerNormRows(const Norm &n, const float *x, float *y, int rows, int width) const
{
    for (int r = 0; r < rows; ++r)
        wk::layerNorm(x + size_t(r) * size_t(width), y + size_t(r) * size_t(width), size_t(width), n.weight.data(),
            n.bias.data());
}

std::vector<float> WhisperModel::encode(const float *mel, compute::ComputeThreadPool *pool) const
{
    std::vector<float> features;
    encode(mel, features, pool);
    return features;
}

void WhisperModel::encode(const float *mel, std::vector<float> &features, compute::ComputeThreadPool *pool) const
{
    encode(mel, inputFrames(), features, pool);
}

void WhisperModel::encode(const float *mel, int frames, std::vector<float> &x, compute::ComputeThreadPool *pool) const
{
    encodeFrom(mel, frames, x, pool, nullptr, 0);
}

void WhisperModel::encode(const float *mel, int frames, std::vector<float> &x, compute::ComputeThreadPool *pool,
    EncoderMemory &memory, int kept) const
{
    encodeFrom(mel, frames, x, pool, &memory, std::clamp(kept, 0, std::min(memory.positions, frames / 2)));
}

void WhisperModel::encodeFrom(const float *mel, int frames, std::vector<float> &x, compute::ComputeThreadPool *pool,
    EncoderMemory *memory, int from) const
{
    const WhisperHyperparameters &h = hyperparameters();
    if (frames <= 0 || frames % 2 != 0 || frames > inputFrames())
        throw WhisperRuntimeError(u"Whisper window of %1 mel frames can't be encoded"_s.arg(frames));
    const int positions = frames / 2, width = h.audioState;
    const int heads = h.audioHeads, headWidth = width / heads;
    const size_t W = size_t(width);
    const size_t size = size_t(positions) * W;
    EncoderWorkspace w;
    const size_t slotSize = size_t(encoderTaskRows) * std::max({ size_t(m_conv1.in), size_t(m_conv2.in), 6 * W });
    float *slots = EncoderWorkspace::sized(w.slots, slotSize * size_t(pool ? pool->threadCount() : 1));
    auto slot = [&] { return slots + slotSize * size_t(pool ? compute::ComputeThreadPool::threadIndex() : 0); };

    // Both convolutions (kernel 3, padding 1) as products over unfolded inputs, with their GELU.
    float *first = EncoderWorkspace::sized(w.first, std::max(size_t(frames), 2 * size_t(positions)) * W);
    // The first convolution's frames that the new positions read (the second's kernel reaches one
    // frame back), and those positions.
    const int firstFrame = std::max(0, 2 * from - 1);
    std::vector<RowTask> frameTasks = rowTasks(frames - firstFrame, pool),
                         positionTasks = rowTasks(positions - from, pool);
    for (RowTask &task : frameTasks)
        task.first += firstFrame;
    for (RowTask &task : positionTasks)
        task.first += from;
    spread(pool, frameTasks.size(), [&](size_t task) {
        const auto [t0, rows] = frameTasks[task];
        float *unfolded = slot();
        for (int t = t0; t < t0 + rows; ++t) {
            float *row = unfolded + size_t(t - t0) * size_t(m_conv1.in);
            for (int c = 0; c < h.melBins; ++c) {
                for (int k = 0; k < 3; ++k) {
                    const int at = t + k - 1;
                    row[c * 3 + k] = at >= 0 && at < frames ? mel[size_t(c) * size_t(frames) + size_t(at)] : 0.0f;
                }
            }
        }
        applyRows(m_conv1, unfolded, rows, first + size_t(t0) * W);
        wk::gelu(first + size_t(t0) * W, size_t(rows) * W);
    });
    x.resize(size);
    if (from > 0)
        std::copy_n(memory->states.data(), size_t(from) * W, x.data());
    spread(pool, positionTasks.size(), [&](size_t task) {
        const auto [t0, rows] = positionTasks[task];
        float *unfolded = slot();
        for (int t = t0; t < t0 + rows; ++t) {
            float *row = unfolded + size_t(t - t0) * size_t(m_conv2.in);
            for (int k = 0; k < 3; ++k) {
                const int at = 2 * t + k - 1;
                const bool inside = at >= 0 && at < frames;
                const float *source = first + size_t(std::max(at, 0)) * W;
                for (int c = 0; c < width; ++c)
                    row[c * 3 + k] = inside ? source[c] : 0.0f;
            }
        }
        float *out = x.data() + size_t(t0) * W;
        applyRows(m_conv2, unfolded, rows, out);
        wk::gelu(out, size_t(rows) * W);
        for (int t = 0; t < rows; ++t)
            for (int c = 0; c < width; ++c)
                out[size_t(t) * W + size_t(c)] += m_audioPositions.at(size_t(t0 + t), size_t(c));
    });

    // The keys are kept transposed, a channel per row: with a depth of one head's width, a
    // product against key rows would spend more on horizontal sums than on products.
    // Kept, a layer's keys and values lie this window's positions apart: the rows taken from a
    // run over another length move to where this one reads them.
    const size_t stride = size_t(positions);
    if (memory && memory->keys.size() != stride * W * m_encoder.size()) {
        const size_t before = memory->keys.size() / (W * m_encoder.size());
        const size_t rows = std::min(size_t(from), before);
        WhisperBuffer keys, values;
        if (rows == 0) {
            // Nothing to move: the old buffers go before the new ones are mapped.
            memory->keys.release();
            memory->values.release();
        }
        keys.resize(stride * W * m_encoder.size());
        values.resize(stride * W * m_encoder.size());
        for (size_t layer = 0; rows > 0 && layer < m_encoder.size(); ++layer) {
            for (size_t c = 0; c < W; ++c)
                std::copy_n(
                    memory->keys.data() + (layer * W + c) * before, rows, keys.data() + (layer * W + c) * stride);
            std::copy_n(memory->values.data() + layer * before * W, rows * W, values.data() + layer * stride * W);
        }
        memory->keys = std::move(keys);
        memory->values = std::move(values);
    }
    float *q = first;
    float *keysT = first + size;
    float *v = memory ? nullptr : EncoderWorkspace::sized(w.values, size);
    float *attended = EncoderWorkspace::sized(w.attended, size);
    const float scale = 1.0f / std::sqrt(float(headWidth));
    const int newRows = positions - from;
    const size_t rowBlocks = size_t((newRows + attentionRowBlock - 1) / attentionRowBlock);
    for (size_t layer = 0; layer < m_encoder.size(); ++layer) {
        const Block &b = m_encoder[layer];
        if (memory) {
            keysT = memory->keys.data() + layer * stride * W;
            v = memory->values.data() + layer * stride * W;
        }
        spread(pool, positionTasks.size(), [&](size_t task) {
            const auto [t0, rows] = positionTasks[task];
            float *normed = slot();
            float *keys = normed + size_t(encoderTaskRows) * W;
            layerNormRows(b.attentionNorm, x.data() + size_t(t0) * W, normed, rows, width);
            applyRows(b.attention.query, normed, rows, q + size_t(t0) * W);
            applyRows(b.attention.key, normed, rows, keys);
            applyRows(b.attention.value, normed, rows, v + size_t(t0) * W);
            for (int c = 0; c < width; ++c)
                for (int t = 0; t < rows; ++t)
                    keysT[size_t(c) * stride + size_t(t0 + t)] = keys[size_t(t) * W + size_t(c)];
        });
        // Head-major, so the threads work on one head's keys and values at a time.
        spread(pool, size_t(heads) * rowBlocks, [&](size_t task) {
            const int head = int(task / rowBlocks);
            const int r0 = from + int(task % rowBlocks) * attentionRowBlock;
            const int rows = std::min(attentionRowBlock, positions - r0);
            const size_t column = size_t(head * headWidth);
            std::vector<float> &scores = scratch(size_t(attentionRowBlock) * size_t(positions));
            wk::gemmNNBlock(rows, positions, headWidth, q + size_t(r0) * W + column, W, keysT + column * stride, stride,
                scores.data(), size_t(positions));
            for (int r = 0; r < rows; ++r)
                wk::softmax(scores.data() + size_t(r) * size_t(positions), size_t(positions), scale);
            wk::gemmNNBlock(rows, headWidth, positions, scores.data(), size_t(positions), v + column, W,
                attended + size_t(r0) * W + column, W);
        });
        const bool last = layer + 1 == m_encoder.size();
        spread(pool, positionTasks.size(), [&](size_t task) {
            const auto [t0, rows] = positionTasks[task];
            const size_t count = size_t(rows) * W;
            float *projected = slot();
            float *normed = projected + size_t(encoderTaskRows) * W;
            float *hidden = normed + size_t(encoderTaskRows) * W;
            float *out = x.data() + size_t(t0) * W;
            applyRows(b.attention.out, attended + size_t(t0) * W, rows, projected);
            for (size_t i = 0; i < count; ++i)
                out[i] += projected[i];
            layerNormRows(b.mlpNorm, out, normed, rows, width);
            applyRows(b.fc1, normed, rows, hidden);
            wk::gelu(hidden, 4 * count);
            applyRows(b.fc2, hidden, rows, projected);
            for (size_t i = 0; i < count; ++i)
                out[i] += projected[i];
            if (last)
                layerNormRows(m_encoderNorm, out, out, rows, width);
        });
    }
    if (m_encoder.empty())
        layerNormRows(m_encoderNorm, x.data() + size_t(from) * W, x.data() + size_t(from) * W, newRows, width);
    if (memory) {
        memory->states = x;
        memory->positions = positions;
    }
}

WhisperModel::AudioCache WhisperModel::audioCache(
    const std::vector<float> &features, compute::ComputeThreadPool *pool) const
{
    AudioCache cache;
    fillAudioCache(features, cache, pool);
    return cache;
}

void WhisperModel::fillAudioCache(
    const std::vector<float> &features, AudioCache &cache, compute::ComputeThreadPool *pool) const
{
    fillAudioCache(features, cache, pool, cache, 0);
}

void WhisperModel::fillAudioCache(const std::vector<float> &features, AudioCache &cache,
    compute::ComputeThreadPool *pool, const AudioCache &earlier, int kept) const
{
    const WhisperHyperparameters &h = hyperparameters();
    const int length = int(features.size() / size_t(h.audioState));
    const int width = h.textState;
    cache.length = length;
    const size_t layerSize = size_t(length) * size_t(width);
    cache.keys.resize(layerSize * m_decoder.size());
    cache.values.resize(layerSize * m_decoder.size());
    useHugePages(cache.keys);
    useHugePages(cache.values);
    // A task per layer and block of rows, through its thread's small buffers straight into the
    // f16 cache. A task's rows lie in one block of positions: the blocks are whole tasks.
    static_assert(audioBlock % encoderTaskRows == 0);
    const int headWidth = width / h.textHeads;
    const size_t slotSize = 2 * size_t(encoderTaskRows) * size_t(width);
    std::vector<float> slots(slotSize * size_t(pool ? pool->threadCount() : 1));
    const size_t inWidth = size_t(h.audioState);
    // Whole tasks' rows are copied; the task that holds the last kept row makes them all again.
    kept = std::clamp(kept, 0, std::min(earlier.length, length)) / encoderTaskRows * encoderTaskRows;
    if (kept > 0) {
        const size_t earlierLayer = size_t(earlier.length) * size_t(width);
        const size_t headSize = size_t(length) * size_t(headWidth),
                     earlierHead = size_t(earlier.length) * size_t(headWidth);
        spread(pool, m_decoder.size() * size_t(h.textHeads), [&](size_t task) {
            const size_t l = task / size_t(h.textHeads), head = task % size_t(h.textHeads);
            const uint16_t *fromKeys = earlier.keys.data() + l * earlierLayer + head * earlierHead;
            const uint16_t *fromValues = earlier.values.data() + l * earlierLayer + head * earlierHead;
            uint16_t *keys = cache.keys.data() + l * layerSize + head * headSize;
            uint16_t *values = cache.values.data() + l * layerSize + head * headSize;
            std::copy_n(fromKeys, size_t(kept) * size_t(headWidth), keys);
            // Values lie a block of positions at a time, a channel per row of the block's length.
            for (int p0 = 0; p0 < kept; p0 += audioBlock) {
                const int from = std::min(audioBlock, earlier.length - p0), to = std::min(audioBlock, length - p0);
                const int rows = std::min(audioBlock, kept - p0);
                for (int channel = 0; channel < headWidth; ++channel)
                    std::copy_n(fromValues + size_t(p0) * size_t(headWidth) + size_t(channel) * size_t(from), rows,
                        values + size_t(p0) * size_t(headWidth) + size_t(channel) * size_t(to));
            }
        });
    }
    const size_t skipped = size_t(kept / encoderTaskRows);
    const size_t blocks = taskCount(length) - skipped;
    spread(pool, m_decoder.size() * blocks, [&](size_t task) {
        const size_t l = task / blocks;
        const int t0 = int(task % blocks + skipped) * encoderTaskRows, rows = std::min(encoderTaskRows, length - t0);
        float *projected = slots.data() + slotSize * size_t(pool ? compute::ComputeThreadPool::threadIndex() : 0);
        float *transposed = projected + size_t(encoderTaskRows) * size_t(width);
        uint16_t *keys = cache.keys.data() + l * layerSize;
        uint16_t *values = cache.values.data() + l * layerSize;
        const size_t headSize = size_t(length) * size_t(headWidth);
        applyRows(m_decoder[l].cross.key, features.data() + size_t(t0) * inWidth, rows, projected);
        for (int t = 0; t < rows; ++t)
            for (int head = 0; head < h.textHeads; ++head)
                wk::toHalves(projected + size_t(t) * size_t(width) + size_t(head * headWidth),
                    keys + size_t(head) * headSize + size_t(t0 + t) * size_t(headWidth), size_t(headWidth));
        applyRows(m_decoder[l].cross.value, features.data() + size_t(t0) * inWidth, rows, projected);
        for (int t = 0; t < rows; ++t)
            for (int c = 0; c < width; ++c)
                transposed[size_t(c) * size_t(rows) + size_t(t)] = projected[size_t(t) * size_t(width) + size_t(c)];
        const int p0 = t0 / audioBlock * audioBlock, blockLength = std::min(audioBlock, length - p0);
        for (int c = 0; c < width; ++c) {
            const int head = c / headWidth, channel = c % headWidth;
            wk::toHalves(transposed + size_t(c) * size_t(rows),
                values + size_t(head) * headSize + size_t(p0) * size_t(headWidth)
                    + size_t(channel) * size_t(blockLength) + size_t(t0 - p0),
                size_t(rows));
        }
    });
}

WhisperModel::HugePages WhisperModel::touchWeights(compute::ComputeThreadPool *pool) const
{
    // A token reads the decoder's weights once, tens to hundreds of megabytes: through pages of
    // 4 KiB, whose frames lie wherever the page cache found room, it ran 10 to 25 % slower than
    // over the same bytes in huge pages, at any thread count. So the kernel is asked to move the
    // mapping's whole 2 MiB pieces into huge pages of the page cache: once per cached file (later
    // loads find them so), and without a copy of the weights beside the cache. Where the kernel
    // cannot (no huge pages for files, no memory for them), the weights stay as they were. The
    // 8-bit roads read their own copies, and a huge page would map their released rows back in.
    constexpr size_t huge = size_t(2) << 20;
    const std::span<const std::byte> mapped = m_file->mapping();
    const auto start = (reinterpret_cast<uintptr_t>(mapped.data()) + huge - 1) & ~uintptr_t(huge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(mapped.data()) + mapped.size()) & ~uintptr_t(huge - 1);
    HugePages answer;
    if (m_released.empty() && !mapped.empty() && end > start) {
        answer.asked = (end - start) / huge;
        std::atomic<size_t> moved = 0, lackingMemory = 0;
        spread(pool, answer.asked, [&](size_t i) {
            if (madvise(reinterpret_cast<void *>(start + i * huge), huge, MADV_COLLAPSE) == 0)
                moved.fetch_add(1, std::memory_order_relaxed);
            else if (errno == ENOMEM || errno == EAGAIN)
                lackingMemory.fetch_add(1, std::memory_order_relaxed);
        });
        answer.moved = moved;
        answer.lackingMemory = lackingMemory;
    }
    // Pieces of a megabyte: enough of them for every thread.
    constexpr size_t page = 4096, piece = 256 * page;
    std::vector<std::pair<const std::byte *, size_t>> pieces;
    for (const WhisperTensor &t : m_file->tensors()) {
        // Biases and norms were copied on load; the 8-bit decoder's matrices were handed back.
        // Either read would map a page-cache folio around it, the released rows beside it too.
        if (t.rank == 1 || std::find(m_released.begin(), m_released.end(), t.data) != m_released.end())
            continue;
        for (size_t at = 0; at < t.byteCount; at += piece)
            pieces.emplace_back(t.data + at, std::min(piece, t.byteCount - at));
    }
    spread(pool, pieces.size(), [&](size_t i) {
        // Volatile, so the reads are not optimised away.
        const auto *bytes = reinterpret_cast<const volatile unsigned char *>(pieces[i].first);
        for (size_t at = 0; at < pieces[i].second; at += page)
            (void)bytes[at];
        (void)bytes[pieces[i].second - 1];
    });
    return answer;
}

WhisperModel::TextCache WhisperModel::newTextCache() const
{
    const WhisperHyperparameters &h = hyperparameters();
    TextCache cache;
    const size_t size = size_t(h.textLayers) * size_t(h.textContext) * size_t(h.textState);
    cache.keys.resize(size);
    cache.values.resize(size);
    return cache;
}

void WhisperModel::decode(std::span<const Lane> lanes, const AudioCache &audio, std::span<const int> logitRows,
    float *logits, compute::ComputeThreadPool *pool) const
{
    const WhisperHyperparameters &h = hyperparameters();
    const int width = h.textState, heads = h.textHeads, headWidth = width / heads, context = h.textContext;
    std::vector<int> laneStart;
    int rows = 0;
    for (const Lane &lane : lanes) {
        if (lane.cache->length + int(lane.tokens.size()) > context)
            throw WhisperRuntimeError(u"Whisper decoder context of %1 tokens exceeded"_s.arg(context));
        laneStart.push_back(rows);
        rows += int(lane.tokens.size());
    }
    if (rows == 0)
        return;

    std::vector<float> x(size_t(rows) * size_t(width));
    for (size_t l = 0; l < lanes.size(); ++l) {
        for (size_t i = 0; i < lanes[l].tokens.size(); ++i) {
            const int token = lanes[l].tokens[i];
            if (token < 0 || token >= h.vocabularySize)
                throw WhisperRuntimeError(u"Whisper token %1 is outside the vocabulary"_s.arg(token));
            const int position = lanes[l].cache->length + int(i);
            float *row = x.data() + size_t(laneStart[l] + int(i)) * size_t(width);
            for (int c = 0; c < width; ++c)
                row[c]
                    = m_tokenEmbedding.at(size_t(token), size_t(c)) + m_textPositions.at(size_t(position), size_t(c));
        }
    }

    std::vector<float> normed(x.size()), q(x.size()), k(x.size()), v(x.size()), attended(x.size()), projected(x.size());
    std::vector<float> hidden(size_t(rows) * size_t(4 * width));
    const float scale = 1.0f / std::sqrt(float(headWidth));
    const size_t layerStride = size_t(context) * size_t(width);
    const size_t audioLayer = size_t(audio.length) * size_t(width);
    const size_t audioHead = size_t(audio.length) * size_t(headWidth);
    // A few rows (a token of each lane) go through the products together in one run; a long
    // prompt's rows through the blocked products, unless they are 8-bit.
    auto products = [&](std::span<const Product> list) {
        if (rows <= 8 || m_eightBit.decoder) {
            applyProducts(list, rows, pool);
            return;
        }
        for (const Product &p : list) {
            apply(*p.linear, p.x, rows, p.y, pool);
            if (p.gelu)
                wk::gelu(p.y, size_t(rows) * size_t(p.linear->out));
        }
    };
    // The audio cache's blocks of positions, of a fixed size, so a head's sums do not depend on
    // the thread count and decoding gives the same tokens on any machine: 8 blocks of a 30 s
    // window give a single token 48 to 64 tasks.
    const size_t rowBlocks = size_t((rows + attentionRowBlock - 1) / attentionRowBlock);
    const size_t positionBlocks = size_t(std::max(1, (audio.length + audioBlock - 1) / audioBlock));
    std::vector<float> partialTops(size_t(heads) * size_t(rows) * positionBlocks);
    std::vector<float> partialSums(partialTops.size());
    std::vector<float> partialOut(partialTops.size() * size_t(headWidth));
    for (size_t layer = 0; layer < m_decoder.size(); ++layer) {
        const Block &b = m_decoder[layer];
        layerNormRows(b.attentionNorm, x.data(), normed.data(), rows, width);
        const Product qkv[] = { { &b.attention.query, normed.data(), q.data() },
            { &b.attention.key, normed.data(), k.data() }, { &b.attention.value, normed.data(), v.data() } };
        products(qkv);
        for (size_t l = 0; l < lanes.size(); ++l) {
            TextCache &cache = *lanes[l].cache;
            const size_t at = layer * layerStride + size_t(cache.length) * size_t(width);
            const size_t count = lanes[l].tokens.size() * size_t(width);
            std::memcpy(cache.keys.data() + at, k.data() + size_t(laneStart[l]) * size_t(width), count * sizeof(float));
            std::memcpy(
                cache.values.data() + at, v.data() + size_t(laneStart[l]) * size_t(width), count * sizeof(float));
        }
        // Causal self-attention, one task per lane and head.
        auto attendSelf = [&](size_t task) {
            const size_t l = task / size_t(heads);
            const int head = int(task % size_t(heads));
            const TextCache &cache = *lanes[l].cache;
            const int count = int(lanes[l].tokens.size());
            const int keys = cache.length + count;
            std::vector<float> &scores = scratch(size_t(count) * size_t(keys));
            const size_t base = layer * layerStride + size_t(head * headWidth);
            const float *queries = q.data() + size_t(laneStart[l]) * size_t(width) + size_t(head * headWidth);
            wk::gemmNTBlock(count, keys, headWidth, queries, size_t(width),
                { cache.keys.data() + base, wk::Storage::F32, size_t(width) }, nullptr, scores.data(), size_t(keys));
            for (int r = 0; r < count; ++r) {
                float *row = scores.data() + size_t(r) * size_t(keys);
                for (int s = cache.length + r + 1; s < keys; ++s)
                    row[s] = -std::numeric_limits<float>::infinity();
                wk::softmax(row, size_t(keys), scale);
            }
            wk::gemmNNBlock(count, headWidth, keys, scores.data(), size_t(keys), cache.values.data() + base,
                size_t(width), attended.data() + size_t(laneStart[l]) * size_t(width) + size_t(head * headWidth),
                size_t(width));
        };
        size_t selfFloats = 0;
        for (const Lane &lane : lanes)
            selfFloats += 2 * size_t(lane.cache->length + int(lane.tokens.size())) * size_t(width);
        if (pool && selfFloats >= selfAttentionSpreadFloats)
            pool->parallelFor(lanes.size() * size_t(heads), attendSelf);
        else
            for (size_t task = 0; task < lanes.size() * size_t(heads); ++task)
                attendSelf(task);
        const Product selfOut[] = { { &b.attention.out, attended.data(), projected.data() } };
        products(selfOut);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += projected[i];

        // Attention over the audio: every row against the same keys. A task takes one head, a
        // block of rows and a block of positions, so a single token still has work for every
        // thread: each block keeps its own maximum and sum, and the blocks of a head are combined
        // after the run.
        layerNormRows(b.crossNorm, x.data(), normed.data(), rows, width);
        const Product crossQuery[] = { { &b.cross.query, normed.data(), q.data() } };
        products(crossQuery);
        auto attendAudio = [&](size_t task) {
            const int head = int(task / (rowBlocks * positionBlocks));
            const size_t rest = task % (rowBlocks * positionBlocks);
            const int r0 = int(rest / positionBlocks) * attentionRowBlock;
            const int block = int(rest % positionBlocks);
            const int count = std::min(attentionRowBlock, rows - r0);
            const int p0 = block * audioBlock, length = std::min(audioBlock, audio.length - p0);
            std::vector<float> &scores = scratch(size_t(attentionRowBlock) * size_t(audioBlock));
            const size_t piece = layer * audioLayer + size_t(head) * audioHead + size_t(p0) * size_t(headWidth);
            wk::gemmNTBlock(count, length, headWidth, q.data() + size_t(r0) * size_t(width) + size_t(head * headWidth),
                size_t(width), { audio.keys.data() + piece, wk::Storage::F16, size_t(headWidth) }, nullptr,
                scores.data(), size_t(length));
            for (int r = 0; r < count; ++r) {
                const size_t slot = (size_t(head) * size_t(rows) + size_t(r0 + r)) * positionBlocks + size_t(block);
                partialSums[slot] = wk::expScaled(
                    scores.data() + size_t(r) * size_t(length), size_t(length), scale, &partialTops[slot]);
            }
            wk::gemmNTBlock(count, headWidth, length, scores.data(), size_t(length),
                { audio.values.data() + piece, wk::Storage::F16, size_t(length) }, nullptr,
                partialOut.data()
                    + ((size_t(head) * size_t(rows) + size_t(r0)) * positionBlocks + size_t(block)) * size_t(headWidth),
                positionBlocks * size_t(headWidth));
        };
        spread(pool, size_t(heads) * rowBlocks * positionBlocks, attendAudio);
        for (int head = 0; head < heads; ++head) {
            for (int r = 0; r < rows; ++r) {
                const size_t first = (size_t(head) * size_t(rows) + size_t(r)) * positionBlocks;
                float top = -std::numeric_limits<float>::infinity();
                for (size_t p = 0; p < positionBlocks; ++p)
                    top = std::max(top, partialTops[first + p]);
                float *out = attended.data() + size_t(r) * size_t(width) + size_t(head * headWidth);
                std::fill(out, out + headWidth, 0.0f);
                if (!std::isfinite(top))
                    continue;
                float total = 0.0f;
                for (size_t p = 0; p < positionBlocks; ++p) {
                    const float weight = std::exp(partialTops[first + p] - top);
                    total += weight * partialSums[first + p];
                    const float *part = partialOut.data() + (first + p) * size_t(headWidth);
                    for (int c = 0; c < headWidth; ++c)
                        out[c] += weight * part[c];
                }
                const float inverse = 1.0f / total;
                for (int c = 0; c < headWidth; ++c)
                    out[c] *= inverse;
            }
        }
        const Product crossOut[] = { { &b.cross.out, attended.data(), projected.data() } };
        products(crossOut);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += projected[i];

        layerNormRows(b.mlpNorm, x.data(), normed.data(), rows, width);
        const Product up[] = { { &b.fc1, normed.data(), hidden.data(), true } };
        products(up);
        const Product down[] = { { &b.fc2, hidden.data(), projected.data() } };
        products(down);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += projected[i];
    }
    for (const Lane &lane : lanes)
        lane.cache->length += int(lane.tokens.size());

    std::vector<float> selected(logitRows.size() * size_t(width));
    for (size_t i = 0; i < logitRows.size(); ++i)
        wk::layerNorm(x.data() + size_t(logitRows[i]) * size_t(width), selected.data() + i * size_t(width),
            size_t(width), m_decoderNorm.weight.data(), m_decoderNorm.bias.data());
    if (m_logits.eightBit) {
        const Product output[] = { { &m_logits, selected.data(), logits } };
        applyProducts(output, int(logitRows.size()), pool);
        return;
    }
    wk::gemmNT(pool, int(logitRows.size()), h.vocabularySize, width, selected.data(), size_t(width), m_tokenEmbedding,
        nullptr, logits, size_t(h.vocabularySize));
}

} // namespace velmora::whisper

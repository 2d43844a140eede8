#include "Platform/Sortformer/SortformerNetwork.h"

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/SpeechTiles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

using namespace speech_tiles;

// The transformer's buffers of one step, kept for the next: the steady window has the same
// frames every step, so nothing is allocated or faulted in again.
struct SortformerNetwork::Workspace
{
    int frames = -1;
    Matrix states, queries, keys, values, mixed, inner, result;
    ThreadScores scores;

    void prepare(const SortformerNetworkConfig &config, int t, int threads)
    {
        if (frames == t)
            return;
        frames = t;
        const int dt = config.transformerWidth;
        states = Matrix(t, dt);
        queries = Matrix(t, dt);
        keys = Matrix(t, dt);
        values = Matrix(t, dt);
        mixed = Matrix(t, dt);
        inner = Matrix(t, config.transformerInner);
        result = Matrix(t, dt);
        scores.prepare(t, threads, false);
    }
};

SortformerNetwork::SortformerNetwork(const QString &modelFolder, int threads)
    : m_checkpoint(SortformerCheckpoint::open(modelFolder))
    , m_pool(std::make_unique<compute::ComputeThreadPool>(
          threads > 0 ? threads : compute::ComputeThreadPool::hardwareThreads()))
    , m_encoder(std::move(m_checkpoint.encoder), m_pool.get())
    , m_workspace(std::make_unique<Workspace>())
{ }

SortformerNetwork::~SortformerNetwork() = default;

int SortformerNetwork::preEncodedFrames(int melFrames)
{
    return FastConformerConfig::subsampledFrames(melFrames);
}

SortformerNetwork::Output SortformerNetwork::run(std::span<const float> features, int melFrames,
    std::span<const float> speakerCache, int cacheFrames, std::span<const float> fifo, int fifoFrames) const
{
    return run(features, melFrames, speakerCache, cacheFrames, fifo, fifoFrames, {});
}

void SortformerNetwork::transformerLayer(size_t index) const
{
    const SortformerNetworkConfig &config = m_checkpoint.config;
    const SortformerCheckpoint::TransformerLayer &layer = m_checkpoint.transformer[index];
    compute::ComputeThreadPool *pool = m_pool.get();
    Workspace &w = *m_workspace;
    const int t = w.frames, d = config.transformerWidth, heads = config.transformerHeads, dk = d / heads;

    // Plain scaled dot-product self-attention, each head by blocks of query rows.
    multiply(pool,
        { Product(layer.query, w.states, w.queries), Product(layer.key, w.states, w.keys),
            Product(layer.value, w.states, w.values) },
        [](const Tile &) {});
    const float scale = 1.0f / std::sqrt(float(dk));
    const int rowBlocks = blocks(t, tileRows);
    spread(pool, size_t(heads) * size_t(rowBlocks), [&](size_t task) {
        const size_t offset = task / size_t(rowBlocks) * size_t(dk);
        const int i0 = int(task % size_t(rowBlocks)) * tileRows, rows = std::min(tileRows, t - i0);
        float *scores = w.scores.ofThisThread();
        kernels::gemmNTBlock(rows, t, dk, w.queries.row(i0) + offset, size_t(d),
            { w.keys.values.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, scores, size_t(t));
        mixHead(scores, rows, t, scale, w.values.values.data() + offset, w.mixed.row(i0) + offset, dk, d);
    });
    // Post-norm: the sums normed in place, a few rows a task, once the product is done.
    addProduct(pool, layer.output, w.mixed, w.result, w.states, 1.0f,
        [&](int first, int count) { normRows(layer.norm1, w.states, w.states, first, count); });
    multiply(pool, { Product(layer.feedForwardIn, w.states, w.inner) }, [&](const Tile &tile) {
        for (int i = tile.i0; i < tile.i0 + tile.rows; ++i)
            relu(w.inner.row(i) + tile.j0, size_t(tile.columns));
    });
    addProduct(pool, layer.feedForwardOut, w.inner, w.result, w.states, 1.0f,
        [&](int first, int count) { normRows(layer.norm2, w.states, w.states, first, count); });
}

SortformerNetwork::Output SortformerNetwork::run(std::span<const float> features, int melFrames,
    std::span<const float> speakerCache, int cacheFrames, std::span<const float> fifo, int fifoFrames,
    const Audit &audit) const
{
    const SortformerNetworkConfig &config = m_checkpoint.config;
    const int bins = config.melBins, d = config.width;
    if (melFrames < 1 || features.size() != size_t(melFrames) * size_t(bins))
        throw std::invalid_argument("features do not hold melFrames × " + std::to_string(bins) + " values");
    if (cacheFrames < 0 || speakerCache.size() != size_t(cacheFrames) * size_t(d))
        throw std::invalid_argument("the speaker cache does not hold cacheFrames × " + std::to_string(d) + " values");
    if (fifoFrames < 0 || fifo.size() != size_t(fifoFrames) * size_t(d))
        throw std::invalid_argument("the FIFO does not hold fifoFrames × " + std::to_string(d) + " values");
    compute::ComputeThreadPool *pool = m_pool.get();
    const auto report = [&](const char *stage, const Matrix &matrix) {
        if (audit)
            audit(stage, matrix.frames, matrix.width, matrix.values.data());
    };

    Output output;
    output.embeddings = m_encoder.subsample(features, melFrames, audit);
    output.embeddingFrameCount = int(output.embeddings.size() / size_t(d));
    // The speaker cache, the FIFO and the chunk through the conformer layers together.
    const std::span<const float> pieces[] = { speakerCache, fifo, output.embeddings };
    const std::span<const float> encoded = m_encoder.encode(pieces, audit);
    const int frames = int(encoded.size() / size_t(d));

    Workspace &w = *m_workspace;
    w.prepare(config, frames, m_pool->threadCount());
    kernels::gemmNT(pool, frames, m_checkpoint.projection.rows, m_checkpoint.projection.columns, encoded.data(),
        size_t(d), m_checkpoint.projection.weight, m_checkpoint.projection.bias.data(), w.states.values.data(),
        w.states.stride());
    report("projection", w.states);
    std::string stage;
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

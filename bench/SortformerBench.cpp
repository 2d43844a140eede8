// One streaming step of the diarizer's network at the steady window (a speaker cache of 188
// frames, a FIFO of 188 and a chunk of 14 pre-encoded frames from 112 mel frames, about 53 GMAC)
// on a checkpoint of the published model's sizes with random f32 weights, written once to a
// temporary folder: "step/steady" at 2, 4 and 8 threads, beside the bare products of its shapes
// through the same kernels and weights ("products/steady"). Goals: the step within 1.3× the
// products, and at most 0.35 × 0.48 s at 8 threads (one step a chunk, so the diarizer keeps up
// with a third of the time). The products score every head against all 2T − 1 positions; the
// step scores each block of query rows against only the T + 63 it sees.
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Sortformer/SortformerCheckpoint.h"
#include "Platform/Sortformer/SortformerNetwork.h"
#include "RandomValues.h"
#include "support/SortformerMicroCheckpoint.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace velmora;
using namespace velmora::compute;
namespace kernels = velmora::compute::kernels;

namespace {

constexpr int melFrames = 112, cacheFrames = 188, fifoFrames = 188;

const QString &publishedFolder()
{
    static QTemporaryDir dir;
    static const QString folder = test::writeSortformerModel(
        dir.filePath(QStringLiteral("sortformer")), 5, test::SortformerModelShape::published());
    return folder;
}

using velmora::bench::randomValues;

void steadyStep(benchmark::State &state)
{
    const SortformerNetwork network(publishedFolder(), int(state.range(0)));
    const int width = network.config().width;
    const std::vector<float> features = randomValues(size_t(melFrames) * size_t(network.config().melBins), 1);
    const std::vector<float> cache = randomValues(size_t(cacheFrames) * size_t(width), 2);
    const std::vector<float> fifo = randomValues(size_t(fifoFrames) * size_t(width), 3);
    for (auto _ : state) {
        const SortformerNetwork::Output output = network.run(features, melFrames, cache, cacheFrames, fifo, fifoFrames);
        benchmark::DoNotOptimize(output.predictions.data());
    }
    state.counters["chunk_s"] = 0.48;
}

// C = A · Bᵀ for a linear layer of the checkpoint on `frames` rows.
void product(compute::ComputeThreadPool &pool, const LinearLayer &linear, int frames, std::vector<float> &a,
    std::vector<float> &c)
{
    kernels::gemmNT(&pool, frames, linear.rows, linear.columns, a.data(), size_t(linear.columns), linear.weight,
        linear.bias.empty() ? nullptr : linear.bias.data(), c.data(), size_t(linear.rows));
}

// The attention products of every head: content and (with positions) position scores, then the
// mix; keys, positions and values alike read from `k`.
void attentionProducts(compute::ComputeThreadPool &pool, int heads, int frames, int positions, int headWidth,
    const std::vector<float> &q, const std::vector<float> &k, std::vector<float> &out,
    std::vector<std::vector<float>> &scratch)
{
    const int width = heads * headWidth;
    pool.parallelFor(size_t(heads), [&](size_t head) {
        std::vector<float> &scores = scratch[head];
        const size_t offset = head * size_t(headWidth);
        kernels::gemmNTBlock(frames, frames, headWidth, q.data() + offset, size_t(width),
            { k.data() + offset, kernels::Storage::F32, size_t(width) }, nullptr, scores.data(), size_t(frames));
        if (positions > 0)
            kernels::gemmNTBlock(frames, positions, headWidth, q.data() + offset, size_t(width),
                { k.data() + offset, kernels::Storage::F32, size_t(width) }, nullptr,
                scores.data() + size_t(frames) * size_t(frames), size_t(positions));
        kernels::gemmNNBlock(frames, headWidth, frames, scores.data(), size_t(frames), k.data() + offset, size_t(width),
            out.data() + offset, size_t(width));
    });
}

void steadyProducts(benchmark::State &state)
{
    const SortformerCheckpoint checkpoint = SortformerCheckpoint::open(publishedFolder());
    const SortformerNetworkConfig &config = checkpoint.config;
    compute::ComputeThreadPool pool(int(state.range(0)));
    const int chunk = SortformerNetwork::preEncodedFrames(melFrames);
    const int frames = cacheFrames + fifoFrames + chunk, positions = 2 * frames - 1;
    const int channels = config.subsamplingChannels;
    const int planes[3] = { 56 * 64, 28 * 32, 14 * 16 };
    // Every operand large enough for the largest product it takes part in.
    const size_t largest = size_t(planes[0]) * size_t(channels) + size_t(positions) * size_t(config.feedForward);
    std::vector<float> a = randomValues(largest, 4), c(largest), q = randomValues(largest, 5),
                       k = randomValues(largest, 6);
    std::vector<std::vector<float>> scratch(size_t(std::max(config.heads, config.transformerHeads)),
        std::vector<float>(size_t(frames) * size_t(frames + positions)));
    const std::vector<float> patches = randomValues(size_t(planes[0]) * 9, 7);
    for (auto _ : state) {
        kernels::gemmNT(&pool, planes[0], channels, 9, patches.data(), 9,
            { checkpoint.encoder.firstConvolution.weight.data(), kernels::Storage::F32, 9 },
            checkpoint.encoder.firstConvolution.bias.data(), c.data(), size_t(channels));
        product(pool, checkpoint.encoder.pointwise[0], planes[1], a, c);
        product(pool, checkpoint.encoder.pointwise[1], planes[2], a, c);
        product(pool, checkpoint.encoder.preEncodeOut, chunk, a, c);
        for (const FastConformerWeights::Layer &layer : checkpoint.encoder.layers) {
            for (const LinearLayer *linear :
                { &layer.feedForward1In, &layer.feedForward1Out, &layer.query, &layer.key, &layer.value, &layer.output,
                    &layer.pointwise1, &layer.pointwise2, &layer.feedForward2In, &layer.feedForward2Out })
                product(pool, *linear, frames, a, c);
            product(pool, layer.position, positions, a, c);
            attentionProducts(pool, config.heads, frames, positions, config.width / config.heads, q, k, c, scratch);
        }
        product(pool, checkpoint.projection, frames, a, c);
        for (const SortformerCheckpoint::TransformerLayer &layer : checkpoint.transformer) {
            for (const LinearLayer *linear :
                { &layer.query, &layer.key, &layer.value, &layer.output, &layer.feedForwardIn, &layer.feedForwardOut })
                product(pool, *linear, frames, a, c);
            attentionProducts(pool, config.transformerHeads, frames, 0,
                config.transformerWidth / config.transformerHeads, q, k, c, scratch);
        }
        product(pool, checkpoint.hiddenToHidden, frames, a, c);
        product(pool, checkpoint.hiddenToSpeakers, frames, a, c);
        benchmark::DoNotOptimize(c.data());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const auto &[name, function] :
        { std::pair { "step/steady", &steadyStep }, { "products/steady", &steadyProducts } })
        benchmark::RegisterBenchmark(name, function)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

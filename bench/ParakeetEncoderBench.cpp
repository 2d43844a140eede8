// The speech encoder of the published model's shapes (random weights, its matrices as q8_0,
// written once a run to a temporary folder, or to --model-dir DIR and kept there) on the 1,000
// feature frames of 10 s of audio.
//
// "products/q8" at 2 and 8 threads: the bare products of the encoder's 8-bit matrices on the
// frame counts they see in one encoder run, through the same kernels and the file's own bytes.
// "products/all" adds the f32 products the encoder also runs: the first convolution as a product
// over 3 × 3 patches, and every head's content and position scores and its mix.
#include "ParakeetRealShape.h"
#include "Platform/Whisper/WhisperKernels.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;
namespace kernels = velmora::whisper::whisperkernels;
namespace shape = velmora::bench::parakeetshape;

namespace {

constexpr double audioSeconds = 10.0;
constexpr int melFrames = 1000; // 10 ms a frame

// Seconds of work per second of audio: the audio's seconds over the run's time, inverted.
benchmark::Counter realTimeFactor()
{
    return benchmark::Counter(
        audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

QString modelDirectory; // --model-dir, else a temporary folder

const bench::ParakeetShapeModel &model()
{
    static QTemporaryDir temporary;
    static const bench::ParakeetShapeModel written = [] {
        const QString folder = modelDirectory.isEmpty() ? temporary.filePath(u"parakeet"_s) : modelDirectory;
        return bench::writeParakeetRealShapeModel(folder);
    }();
    return written;
}

// The file mapped read-only, as the runtime reads its matrices in place.
const uchar *mapping()
{
    static QFile file(model().folder + u"/model.safetensors"_s);
    static const uchar *map = [] {
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot open %s", qPrintable(file.fileName()));
        return file.map(0, file.size());
    }();
    return map;
}

std::vector<float> randomValues(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float &value : values)
        value = normal(random);
    return values;
}

// One 8-bit matrix of the file, in place.
struct Matrix
{
    kernels::Rows rows;
    int outputs = 0, inputs = 0;
    const float *bias = nullptr;
};

Matrix matrix(const QString &module, bool bias = true)
{
    const bench::ParakeetShapeTensor &t = model().tensors[module + u".weight.q8_0"_s];
    Matrix m;
    m.outputs = int(t.shape[0]);
    m.inputs = int(t.shape[1] / 34 * 32);
    m.rows = { mapping() + t.fileOffset, kernels::Storage::Q8_0, size_t(m.inputs) };
    if (bias) {
        const bench::ParakeetShapeTensor &b = model().tensors[module + u".bias"_s];
        m.bias = reinterpret_cast<const float *>(mapping() + b.fileOffset);
    }
    return m;
}

// The encoder's frames after each stride-2 step of the subsampling, and its positions.
constexpr int strided(int length)
{
    return (length - 1) / 2 + 1;
}
constexpr int time1 = strided(melFrames), time2 = strided(time1), frames = strided(time2);
constexpr int bins1 = strided(int(shape::melBins)), bins2 = strided(bins1), bins3 = strided(bins2);
constexpr int positions = 2 * frames - 1;

struct Product
{
    Matrix matrix;
    int rows; // input frames
};

std::vector<Product> eightBitProducts()
{
    std::vector<Product> list;
    list.push_back({ matrix(u"encoder.pre_encode.conv.3"_s), time2 * bins2 });
    list.push_back({ matrix(u"encoder.pre_encode.conv.6"_s), frames * bins3 });
    list.push_back({ matrix(u"encoder.pre_encode.out"_s), frames });
    for (int layer = 0; layer < shape::layers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const QString &module : { u"feed_forward1.linear1"_s, u"feed_forward1.linear2"_s, u"self_attn.linear_q"_s,
                 u"self_attn.linear_k"_s, u"self_attn.linear_v"_s, u"self_attn.linear_out"_s, u"conv.pointwise_conv1"_s,
                 u"conv.pointwise_conv2"_s, u"feed_forward2.linear1"_s, u"feed_forward2.linear2"_s })
            list.push_back({ matrix(p + module), frames });
        list.push_back({ matrix(p + u"self_attn.linear_pos"_s, false), positions });
    }
    return list;
}

// Every operand sized for the largest product it takes part in.
struct Operands
{
    std::vector<float> a, c;
    Operands()
        : a(randomValues(size_t(time2 * bins2) * size_t(shape::inner), 1))
        , c(size_t(time2 * bins2) * size_t(shape::inner))
    { }
};

void runEightBit(WhisperThreadPool &pool, const std::vector<Product> &list, Operands &o)
{
    for (const Product &p : list)
        kernels::gemmNT(&pool, p.rows, p.matrix.outputs, p.matrix.inputs, o.a.data(), size_t(p.matrix.inputs),
            p.matrix.rows, p.matrix.bias, o.c.data(), size_t(p.matrix.outputs));
}

void eightBit(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    WhisperThreadPool pool(int(state.range(0)));
    Operands operands;
    double macs = 0;
    for (const Product &p : list)
        macs += double(p.rows) * p.matrix.outputs * p.matrix.inputs;
    for (auto _ : state) {
        runEightBit(pool, list, operands);
        benchmark::DoNotOptimize(operands.c.data());
    }
    state.counters["GMAC"] = macs / 1e9;
    state.counters["rtf"] = realTimeFactor();
}

// The f32 products beside them: the single-channel first convolution as a product over 3 × 3
// patches, then each layer's content and position scores of every head and its mix.
void everyProduct(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    WhisperThreadPool pool(int(state.range(0)));
    Operands operands;
    const bench::ParakeetShapeTensor &first = model().tensors[u"encoder.pre_encode.conv.0.weight"_s];
    const bench::ParakeetShapeTensor &firstBias = model().tensors[u"encoder.pre_encode.conv.0.bias"_s];
    const kernels::Rows firstRows { mapping() + first.fileOffset, kernels::Storage::F32, 9 };
    const int d = int(shape::width), dk = d / int(shape::heads);
    const std::vector<float> patches = randomValues(size_t(time1 * bins1) * 9, 2);
    const std::vector<float> q = randomValues(size_t(positions) * size_t(d), 3),
                             k = randomValues(size_t(positions) * size_t(d), 4);
    std::vector<float> mixed(size_t(frames) * size_t(d));
    std::vector<std::vector<float>> scores(
        size_t(shape::heads), std::vector<float>(size_t(frames) * (frames + positions)));
    for (auto _ : state) {
        kernels::gemmNT(&pool, time1 * bins1, int(shape::channels), 9, patches.data(), 9, firstRows,
            reinterpret_cast<const float *>(mapping() + firstBias.fileOffset), operands.c.data(),
            size_t(shape::channels));
        runEightBit(pool, list, operands);
        for (int layer = 0; layer < shape::layers; ++layer)
            pool.parallelFor(size_t(shape::heads), [&](size_t head) {
                float *s = scores[head].data();
                const size_t offset = head * size_t(dk);
                kernels::gemmNTBlock(frames, frames, dk, q.data() + offset, size_t(d),
                    { k.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, s, size_t(frames));
                kernels::gemmNTBlock(frames, positions, dk, q.data() + offset, size_t(d),
                    { k.data() + offset, kernels::Storage::F32, size_t(d) }, nullptr, s + size_t(frames) * frames,
                    size_t(positions));
                kernels::gemmNNBlock(frames, dk, frames, s, size_t(frames), k.data() + offset, size_t(d),
                    mixed.data() + offset, size_t(d));
            });
        benchmark::DoNotOptimize(operands.c.data());
        benchmark::DoNotOptimize(mixed.data());
    }
    state.counters["rtf"] = realTimeFactor();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--model-dir") == 0 && i + 1 < argc)
            modelDirectory = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    for (const auto &[name, function] : { std::pair { "products/q8", &eightBit }, { "products/all", &everyProduct } })
        benchmark::RegisterBenchmark(name, function)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

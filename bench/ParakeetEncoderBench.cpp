// The speech encoder of the published model's shapes (random weights, its matrices as q8_0,
// written once a run to a temporary folder, or to --model-dir DIR and kept there) on the 1,000
// feature frames of 10 s of audio.
//
// "encoder" at 2 and 8 threads: the encoder on those frames (its real-time factor, time over the
// audio's seconds, as "rtf"), each run followed by the bare products below on the same cores, so a
// loaded machine weighs on both alike: the medians of both and their ratio ("vs_products"). Goals:
// a real-time factor ≤ 0.15 at 2 threads and ≤ 0.05 at 8, and ≤ 1.3× the products.
//
// "alone" at 1, 2 and 4 threads: the encoder by itself, run after run, for a profiler's samples
// (the median as "median_ms").
//
// "chunk" at 2 and 8 threads: the encoder and then the greedy duration-aware decoder over its
// frames, from a fresh decoder state, as one chunk of 10 s goes through both (real-time factor as
// "rtf"; the tokens the random weights emit as "tokens"). The log-mel features are not in it.
//
// "model/load": the resident memory the loaded encoder adds, after the load and after its first
// run, beside the bytes the file stores for it ("stored_MB", the encoder's tensors); then with the
// decoder loaded and run as well, beside the whole file. Goal: ≤ 1.3× the stored weights. Run it
// first or alone: it reads /proc/self/status.
//
// "products/q8" at 2 and 8 threads: the bare products of the encoder's 8-bit matrices on the
// frame counts they see in one encoder run, through the same kernels and the file's own bytes.
// "products/f32" runs the same products with the weights decoded to f32 beforehand (layer 0's
// matrices standing in for every layer's, the same bytes per product): what the products cost
// without decoding the 8-bit blocks, for where the time goes.
// "products/q8-panels" runs the 8-bit products another way, for comparison with "products/q8": each
// task decodes one block of 64 weight rows to f32 once and multiplies every input row by it with
// the f32 kernel, so each weight is decoded once a product instead of once per four input rows.
// "products/codes" runs them on inputs made 8-bit codes beforehand (kernels::quantizeCodes), each
// block's integer products summed with both scales. "products/int8" runs them as
// --eight-bit-activations runs the encoder's: on 8-bit weight rows made beforehand and inputs coded
// per row, each output's integer products summed over the whole row.
// "products/all" adds the f32 products the encoder also runs: the first convolution as a product
// over 3 × 3 patches, and every head's content and position scores and its mix.
//
// With --onnx the same encoder, written by bench/onnx/export-encoder.py into the model folder as an
// ONNX graph (f32 weights decoded from the q8_0 blocks, or with --onnx-weights q8 as 8-bit blocks
// of 32), runs in ONNX Runtime for node (bench/onnx/run-encoder.js, installed by
// `scripts/install-deps --bench`) at the same thread count: "onnx" alone, and "side-by-side",
// ours and ONNX Runtime's inference taking turns on the same cores, with both medians and their
// ratio ("vs_onnx", goal ≤ 1.0). Pin the whole program with taskset: the runner inherits its cores.
// --check-onnx runs both once on the same features and prints how far apart their outputs are.
// --eight-bit-activations runs our encoder with its products' inputs as 8-bit codes
// (FastConformer::setEightBitActivations).
//
// With --onnx-python PY (a Python with pip's onnxruntime and onnx, say a venv's) the graphs are
// written and run by that Python (bench/onnx/run-encoder.py, the same session options and
// protocol as the node runner), and "roads" at 1, 2, 4 and 8 threads runs four encoders in turn on
// the same cores, each iteration starting with another: ours with f32 activations, ours with 8-bit
// activations, ONNX Runtime's f32 graph and its dynamic int8 graph (quantize-encoder.py:
// quantize_dynamic with per_channel and reduce_range). It prints each median and ours ÷ theirs:
// "f32_vs_ort_f32", "8bit_vs_ort_int8" and "best_vs_ort_best" (our faster road against theirs).
// Goal: best_vs_ort_best ≤ 1.0, beyond ≤ 0.8.
//
// --real-model DIR runs all of it on a runtime folder the app converted (the published weights,
// read in place and never written; the ONNX graphs go to --graph-dir DIR, default the system's
// temporary folder). With --speech WAV (16 kHz mono 16-bit) as well, "speech" at 2 and 8 threads:
// the log-mel, the encoder and the decoder over that recording from a fresh decoder state, as the
// engine runs one chunk (real-time factor as "rtf", the tokens it emits as "tokens"). --check-onnx
// with --speech (given once or more) compares the 8-bit roads with the f32 encoder on those
// recordings instead: each cut into pieces of at most 10 s, each piece's relative L2 distance from
// the f32 road's output and whether the decoder's tokens change (compareOnSpeech).
#include "Median.h"
#include "ParakeetRealShape.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoMelSpectrogram.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "RandomValues.h"
#include "RunnerIdle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::compute;
namespace kernels = velmora::compute::kernels;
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
QString realModel; // --real-model: an existing runtime folder, read only
QString graphDirectory; // --graph-dir: where the ONNX graphs of a real model go
QStringList speechFiles; // --speech, once or more
bool withOnnx = false; // --onnx
bool checkOnnx = false; // --check-onnx
QString onnxWeights = u"f32"_s; // --onnx-weights f32|q8
bool eightBitActivations = false; // --eight-bit-activations
QString onnxPython; // --onnx-python

// Where an existing folder's tensors lie in its file, from the safetensors header.
bench::ParakeetShapeModel readModel(const QString &folder)
{
    bench::ParakeetShapeModel read;
    read.folder = folder;
    QFile file(folder + u"/model.safetensors"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(file.fileName()));
    read.fileBytes = file.size();
    quint64 length = 0;
    if (file.read(reinterpret_cast<char *>(&length), 8) != 8 || length > (64u << 20))
        qFatal("%s is no safetensors file", qPrintable(file.fileName()));
    const QJsonObject header = QJsonDocument::fromJson(file.read(qint64(length))).object();
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == u"__metadata__")
            continue;
        const QJsonObject entry = it.value().toObject();
        bench::ParakeetShapeTensor tensor;
        tensor.name = it.key();
        tensor.dtype = entry.value(u"dtype"_s).toString();
        for (const QJsonValue size : entry.value(u"shape"_s).toArray())
            tensor.shape.append(size.toInteger());
        const QJsonArray offsets = entry.value(u"data_offsets"_s).toArray();
        tensor.fileOffset = 8 + qint64(length) + offsets.at(0).toInteger();
        tensor.bytes = offsets.at(1).toInteger() - offsets.at(0).toInteger();
        read.tensors.insert(tensor.name, tensor);
    }
    return read;
}

const bench::ParakeetShapeModel &model()
{
    static QTemporaryDir temporary;
    static const bench::ParakeetShapeModel written = [] {
        if (!realModel.isEmpty())
            return readModel(realModel);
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

using velmora::bench::randomValues;

// One 8-bit matrix of the file, in place.
struct Matrix
{
    kernels::Rows rows;
    int outputs = 0, inputs = 0;
    const float *bias = nullptr;
};

Matrix matrix(const QString &module, bool bias = true)
{
    Matrix m;
    if (!model().tensors.contains(module + u".weight.q8_0"_s)) {
        // A matrix the converter kept in f32 (the published subsampling's pointwise convolutions).
        const bench::ParakeetShapeTensor &t = model().tensors[module + u".weight"_s];
        if (t.dtype != u"F32" || t.shape.size() < 2)
            qFatal("%s is neither q8_0 nor f32", qPrintable(module));
        m.outputs = int(t.shape[0]);
        m.inputs = int(t.bytes / 4 / t.shape[0]);
        m.rows = { mapping() + t.fileOffset, kernels::Storage::F32, size_t(m.inputs) };
    } else {
        const bench::ParakeetShapeTensor &t = model().tensors[module + u".weight.q8_0"_s];
        m.outputs = int(t.shape[0]);
        m.inputs = int(t.shape[1] / 34 * 32);
        m.rows = { mapping() + t.fileOffset, kernels::Storage::Q8_0, size_t(m.inputs) };
    }
    // The published model has no biases on its encoder's products.
    if (bias && model().tensors.contains(module + u".bias"_s)) {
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

// Operands as large as the largest product of the list takes and gives.
struct Operands
{
    std::vector<float> a, c;
    explicit Operands(const std::vector<Product> &list)
    {
        size_t in = 0, out = 0;
        for (const Product &p : list) {
            in = std::max(in, size_t(p.rows) * size_t(p.matrix.inputs));
            out = std::max(out, size_t(p.rows) * size_t(p.matrix.outputs));
        }
        a = randomValues(in, 1);
        c.resize(out);
    }
};

void runEightBit(compute::ComputeThreadPool &pool, const std::vector<Product> &list, Operands &o)
{
    for (const Product &p : list)
        kernels::gemmNT(&pool, p.rows, p.matrix.outputs, p.matrix.inputs, o.a.data(), size_t(p.matrix.inputs),
            p.matrix.rows, p.matrix.bias, o.c.data(), size_t(p.matrix.outputs));
}

void eightBit(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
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

void decodedProducts(benchmark::State &state)
{
    std::vector<Product> list = eightBitProducts();
    // Each distinct matrix of the subsampling and of layer 0 decoded once; later layers reuse layer 0's.
    std::map<QString, std::vector<float>> decoded;
    const auto decode = [&](const Matrix &m) {
        std::vector<float> values(size_t(m.outputs) * size_t(m.inputs));
        for (int r = 0; r < m.outputs; ++r)
            for (int c = 0; c < m.inputs; ++c)
                values[size_t(r) * size_t(m.inputs) + size_t(c)] = m.rows.at(size_t(r), size_t(c));
        return values;
    };
    const int perLayer = 11, first = 3;
    for (size_t i = 0; i < list.size(); ++i) {
        const size_t source = i < size_t(first) ? i : size_t(first) + (i - size_t(first)) % size_t(perLayer);
        const QString key = QString::number(source);
        if (!decoded.count(key))
            decoded[key] = decode(list[source].matrix);
        list[i].matrix.rows = { decoded[key].data(), kernels::Storage::F32, size_t(list[i].matrix.inputs) };
    }
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
    for (auto _ : state) {
        runEightBit(pool, list, operands);
        benchmark::DoNotOptimize(operands.c.data());
    }
    state.counters["rtf"] = realTimeFactor();
}

// Rows [first, first + count) of a q8_0 matrix as f32, row after row.
__attribute__((target("avx2,fma,f16c"))) void decodeRows(const Matrix &m, int first, int count, float *out)
{
    const size_t blocks = size_t(m.inputs) / 32;
    for (int r = 0; r < count; ++r) {
        const char *row = static_cast<const char *>(m.rows.row(size_t(first + r)));
        float *to = out + size_t(r) * size_t(m.inputs);
        for (size_t b = 0; b < blocks; ++b) {
            const char *block = row + b * 34;
            std::uint16_t half;
            std::memcpy(&half, block, 2);
            const __m256 scale = _mm256_set1_ps(_cvtsh_ss(half));
            for (int i = 0; i < 32; i += 8) {
                const __m256i codes
                    = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + 2 + i)));
                _mm256_storeu_ps(to + b * 32 + size_t(i), _mm256_mul_ps(_mm256_cvtepi32_ps(codes), scale));
            }
        }
    }
}

void panelProducts(benchmark::State &state)
{
    if (kernels::activeLevel() == kernels::Level::Scalar)
        return state.SkipWithError("needs AVX2");
    const std::vector<Product> list = eightBitProducts();
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
    constexpr int panelRows = 64;
    std::vector<std::vector<float>> panels(size_t(pool.threadCount()), std::vector<float>(size_t(panelRows) * 4096));
    for (auto _ : state) {
        for (const Product &p : list) {
            const int columnBlocks = (p.matrix.outputs + panelRows - 1) / panelRows;
            pool.parallelFor(size_t(columnBlocks), [&](size_t task) {
                const int j0 = int(task) * panelRows, columns = std::min(panelRows, p.matrix.outputs - j0);
                float *panel = panels[size_t(compute::ComputeThreadPool::threadIndex())].data();
                decodeRows(p.matrix, j0, columns, panel);
                kernels::gemmNTBlock(p.rows, columns, p.matrix.inputs, operands.a.data(), size_t(p.matrix.inputs),
                    { panel, kernels::Storage::F32, size_t(p.matrix.inputs) },
                    p.matrix.bias ? p.matrix.bias + j0 : nullptr, operands.c.data() + j0, size_t(p.matrix.outputs));
            });
        }
        benchmark::DoNotOptimize(operands.c.data());
    }
    state.counters["rtf"] = realTimeFactor();
}

// The same products with their inputs as 8-bit codes (made once beforehand) where the weights are
// q8_0, cut into the encoder's tiles of 64 × 64.
void codedProducts(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
    std::vector<char> codes(kernels::codeBytes(operands.a.size() / 32 * 32));
    kernels::quantizeCodes(operands.a.data(), codes.data(), operands.a.size() / 32 * 32);
    constexpr int tile = 64;
    for (auto _ : state) {
        for (const Product &p : list) {
            const Matrix &m = p.matrix;
            if (m.rows.storage != kernels::Storage::Q8_0 || m.inputs % 32 != 0) {
                kernels::gemmNT(&pool, p.rows, m.outputs, m.inputs, operands.a.data(), size_t(m.inputs), m.rows, m.bias,
                    operands.c.data(), size_t(m.outputs));
                continue;
            }
            const int rowBlocks = (p.rows + tile - 1) / tile, columnBlocks = (m.outputs + tile - 1) / tile;
            pool.parallelFor(size_t(rowBlocks) * size_t(columnBlocks), [&](size_t task) {
                const int i0 = int(task % size_t(rowBlocks)) * tile, j0 = int(task / size_t(rowBlocks)) * tile;
                kernels::gemmCodesNTBlock(std::min(tile, p.rows - i0), std::min(tile, m.outputs - j0), m.inputs,
                    codes.data() + kernels::codeBytes(size_t(i0) * size_t(m.inputs)), size_t(m.inputs),
                    m.rows.from(size_t(j0)), m.bias ? m.bias + j0 : nullptr,
                    operands.c.data() + size_t(i0) * size_t(m.outputs) + size_t(j0), size_t(m.outputs));
            });
        }
        benchmark::DoNotOptimize(operands.c.data());
    }
    state.counters["rtf"] = realTimeFactor();
}

// The same products on 8-bit weight rows (made once beforehand) and inputs coded per row, cut into
// the encoder's tiles of 128 × 64.
void int8Products(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
    std::map<const void *, kernels::Int8Weights> weights;
    for (const Product &p : list)
        if (!weights.count(p.matrix.rows.data))
            weights.emplace(
                p.matrix.rows.data, kernels::Int8Weights::quantize(p.matrix.rows, p.matrix.outputs, p.matrix.inputs));
    size_t widest = 0, rows = 0;
    for (const Product &p : list) {
        widest = std::max(widest, kernels::int8Padded(size_t(p.matrix.inputs)));
        rows = std::max(rows, size_t(p.rows));
    }
    std::vector<uint8_t> codes(rows * widest);
    std::vector<float> scales(rows);
    std::vector<int32_t> zeros(rows);
    constexpr int tileRows = 128, tileColumns = 64;
    for (auto _ : state) {
        for (const Product &p : list) {
            const Matrix &m = p.matrix;
            const size_t stride = kernels::int8Padded(size_t(m.inputs));
            pool.parallelFor(size_t(p.rows), [&](size_t i) {
                kernels::quantizeActivationRow(operands.a.data() + i * size_t(m.inputs), size_t(m.inputs),
                    codes.data() + i * stride, &scales[i], &zeros[i]);
            });
            const kernels::Int8Matrix b = weights.at(m.rows.data).view();
            const int rowBlocks = (p.rows + tileRows - 1) / tileRows,
                      columnBlocks = (m.outputs + tileColumns - 1) / tileColumns;
            pool.parallelFor(size_t(rowBlocks) * size_t(columnBlocks), [&](size_t task) {
                const int i0 = int(task % size_t(rowBlocks)) * tileRows,
                          j0 = int(task / size_t(rowBlocks)) * tileColumns;
                kernels::gemmInt8NTBlock(std::min(tileRows, p.rows - i0), std::min(tileColumns, m.outputs - j0),
                    codes.data() + size_t(i0) * stride, stride, scales.data() + i0, zeros.data() + i0,
                    b.from(size_t(j0)), m.bias ? m.bias + j0 : nullptr,
                    operands.c.data() + size_t(i0) * size_t(m.outputs) + size_t(j0), size_t(m.outputs));
            });
        }
        benchmark::DoNotOptimize(operands.c.data());
    }
    state.counters["rtf"] = realTimeFactor();
}

// The f32 products beside them: the single-channel first convolution as a product over 3 × 3
// patches, then each layer's content and position scores of every head and its mix.
void everyProduct(benchmark::State &state)
{
    const std::vector<Product> list = eightBitProducts();
    compute::ComputeThreadPool pool(int(state.range(0)));
    Operands operands(list);
    const bench::ParakeetShapeTensor &first = model().tensors[u"encoder.pre_encode.conv.0.weight"_s];
    const bench::ParakeetShapeTensor &firstBias = model().tensors[u"encoder.pre_encode.conv.0.bias"_s];
    const kernels::Rows firstRows { mapping() + first.fileOffset, kernels::Storage::F32, 9 };
    const int d = int(shape::width), dk = d / int(shape::heads);
    const std::vector<float> patches = randomValues(size_t(time1 * bins1) * 9, 2);
    const std::vector<float> q = randomValues(size_t(positions) * size_t(d), 3),
                             k = randomValues(size_t(positions) * size_t(d), 4);
    std::vector<float> planes(size_t(time1 * bins1) * size_t(shape::channels)), mixed(size_t(frames) * size_t(d));
    std::vector<std::vector<float>> scores(
        size_t(shape::heads), std::vector<float>(size_t(frames) * (frames + positions)));
    for (auto _ : state) {
        kernels::gemmNT(&pool, time1 * bins1, int(shape::channels), 9, patches.data(), 9, firstRows,
            reinterpret_cast<const float *>(mapping() + firstBias.fileOffset), planes.data(), size_t(shape::channels));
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

using bench::median;

// The model's encoder as an ONNX graph, exported once into the model folder. Empty with `error`
// set when it cannot be written.
QString onnxGraph(QString &error)
{
    const QString folder = realModel.isEmpty() ? model().folder
        : graphDirectory.isEmpty()             ? QDir::tempPath()
                                               : graphDirectory;
    const QString graph
        = folder + u"/encoder-"_s + (realModel.isEmpty() ? QString() : u"published-"_s) + onnxWeights + u".onnx"_s;
    if (QFileInfo::exists(graph) && QFileInfo::exists(graph + u".data"_s))
        return graph;
    QProcess exporter;
    exporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    exporter.start(onnxPython.isEmpty() ? u"/usr/bin/python3"_s : onnxPython,
        { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/export-encoder.py"), model().folder, graph, u"--weights"_s,
            onnxWeights });
    if (!exporter.waitForFinished(15 * 60 * 1000) || exporter.exitStatus() != QProcess::NormalExit
        || exporter.exitCode() != 0) {
        error = u"export-encoder.py failed (is python3-onnx installed? scripts/install-deps --bench)"_s;
        QFile::remove(graph);
        return {};
    }
    return graph;
}

// ONNX Runtime's dynamic int8 graph of the f32 one, written beside it once by --onnx-python.
QString onnxInt8Graph(QString &error)
{
    const QString graph = onnxGraph(error);
    if (graph.isEmpty())
        return {};
    QString quantized = graph;
    quantized.replace(u".onnx"_s, u"-int8-dynamic.onnx"_s);
    if (QFileInfo::exists(quantized))
        return quantized;
    QProcess quantizer;
    quantizer.setProcessChannelMode(QProcess::ForwardedChannels);
    quantizer.start(onnxPython, { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/quantize-encoder.py"), graph, quantized });
    if (!quantizer.waitForFinished(30 * 60 * 1000) || quantizer.exitStatus() != QProcess::NormalExit
        || quantizer.exitCode() != 0) {
        error = u"quantize-encoder.py failed (does --onnx-python have onnxruntime?)"_s;
        QFile::remove(quantized);
        return {};
    }
    return quantized;
}

// ONNX Runtime in a process that stays up (node, or the Python of --onnx-python): each call is one
// timed inference on the same features of melFrames frames, as the runner measures it.
class OnnxRunner
{
public:
    OnnxRunner(const QString &graph, int threads)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments { graph, u"--threads"_s, QString::number(threads), u"--bins"_s,
            QString::number(shape::melBins), u"--frames"_s, QString::number(melFrames), u"--serve"_s };
        if (onnxPython.isEmpty())
            m_process.start(
                u"node"_s, QStringList { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/run-encoder.js") } + arguments);
        else
            m_process.start(
                onnxPython, QStringList { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/run-encoder.py") } + arguments);
        m_ready = m_process.waitForStarted() && readLine() == "ready";
    }
    ~OnnxRunner()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    // Returns once the runner's threads stopped spinning after its last run.
    void awaitIdle() const { bench::awaitProcessIdle(m_process.processId()); }
    // Milliseconds of one inference, or a negative value when the runner failed.
    double once()
    {
        m_process.write("run\n");
        bool ok = false;
        const double ms = readLine().toDouble(&ok);
        return ok ? ms : -1.0;
    }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10 * 60 * 1000))
                return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    bool m_ready = false;
};

// ONNX Runtime alone, its own times per iteration.
void onnxAlone(benchmark::State &state)
{
    QString error;
    const QString graph = onnxGraph(error);
    if (graph.isEmpty())
        return state.SkipWithError(qPrintable(error));
    OnnxRunner onnx(graph, int(state.range(0)));
    if (!onnx.ready())
        return state.SkipWithError("run-encoder.js did not start (scripts/install-deps --bench installs it)");
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = onnx.once();
        if (ms < 0)
            return state.SkipWithError("run-encoder.js failed");
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = median(times);
    state.counters["rtf_median"] = median(times) / 1000 / audioSeconds;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QJsonObject modelConfig()
{
    QFile config(model().folder + u"/config.json"_s);
    if (!config.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(config.fileName()));
    return QJsonDocument::fromJson(config.readAll()).object();
}

// The encoder as the app loads it: the file mapped, the config's encoder section, the pool.
struct Encoder
{
    std::unique_ptr<compute::ComputeThreadPool> pool;
    std::unique_ptr<FastConformer> conformer;

    explicit Encoder(int threads, bool eightBit = eightBitActivations)
        : pool(std::make_unique<compute::ComputeThreadPool>(threads))
    {
        conformer = std::make_unique<FastConformer>(SafetensorsFile::open(model().folder + u"/model.safetensors"_s),
            FastConformerConfig::fromNemo(modelConfig().value(u"encoder"_s).toObject()), u"encoder."_s, pool.get(),
            eightBit);
    }
};

const std::vector<float> &features()
{
    static const std::vector<float> values = randomValues(size_t(melFrames) * size_t(shape::melBins), 11);
    return values;
}

void encoderRun(benchmark::State &state)
{
    const Encoder encoder(int(state.range(0)));
    const std::vector<Product> list = eightBitProducts();
    Operands operands(list);
    benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
    runEightBit(*encoder.pool, list, operands);
    std::vector<double> ours, products;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
        ours.push_back(millisecondsSince(start));
        state.SetIterationTime(ours.back() / 1000);
        start = Clock::now();
        runEightBit(*encoder.pool, list, operands);
        benchmark::DoNotOptimize(operands.c.data());
        products.push_back(millisecondsSince(start));
    }
    state.counters["median_ms"] = median(ours);
    state.counters["products_ms"] = median(products);
    state.counters["vs_products"] = median(ours) / median(products);
    state.counters["rtf"] = median(ours) / 1000 / audioSeconds;
}

void encoderAlone(benchmark::State &state)
{
    const Encoder encoder(int(state.range(0)));
    benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
    std::vector<double> ours;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
        ours.push_back(millisecondsSince(start));
        state.SetIterationTime(ours.back() / 1000);
    }
    state.counters["median_ms"] = median(ours);
}

void wholeChunk(benchmark::State &state)
{
    const Encoder encoder(int(state.range(0)));
    const ParakeetTDTDecoder decoder(
        SafetensorsFile::open(model().folder + u"/model.safetensors"_s), modelConfig(), encoder.pool.get());
    std::vector<double> times;
    size_t tokens = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const std::vector<float> encoded = encoder.conformer->run(features(), melFrames);
        ParakeetTDTState decoding = decoder.freshState();
        tokens = decoder.decode(encoded, int(encoded.size() / size_t(shape::width)), decoding).size();
        times.push_back(millisecondsSince(start));
        state.SetIterationTime(times.back() / 1000);
    }
    state.counters["median_ms"] = median(times);
    state.counters["rtf"] = median(times) / 1000 / audioSeconds;
    state.counters["tokens"] = double(tokens);
}

// The samples of a 16 kHz mono 16-bit WAV file (its data chunk), scaled to [-1, 1].
std::vector<float> speechSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0 || bytes.size() < data + 8)
        qFatal("%s has no data chunk", qPrintable(path));
    std::vector<float> samples;
    for (qsizetype at = data + 8; at + 1 < bytes.size(); at += 2) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + at, 2);
        samples.push_back(float(value) / 32768.0f);
    }
    return samples;
}

void speechChunk(benchmark::State &state)
{
    const Encoder encoder(int(state.range(0)));
    const std::shared_ptr<const SafetensorsFile> file = SafetensorsFile::open(model().folder + u"/model.safetensors"_s);
    const ParakeetTDTDecoder decoder(file, modelConfig(), encoder.pool.get());
    const NemoMelConfig melConfig = NemoMelConfig::fromNemo(modelConfig().value(u"preprocessor"_s).toObject());
    const NemoMelSpectrogram mel(
        melConfig, NemoMelSpectrogram::readFilters(CheckpointReader(file->path(), *file), melConfig));
    const std::vector<float> samples = speechSamples(speechFiles.front());
    const double seconds = double(samples.size()) / 16000.0;
    std::vector<double> times;
    size_t tokens = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const std::vector<float> features = mel.compute(samples);
        const std::vector<float> encoded = encoder.conformer->run(features, mel.utteranceFrames(samples.size()));
        ParakeetTDTState decoding = decoder.freshState();
        tokens = decoder.decode(encoded, int(encoded.size() / size_t(shape::width)), decoding).size();
        times.push_back(millisecondsSince(start));
        state.SetIterationTime(times.back() / 1000);
    }
    state.counters["median_ms"] = median(times);
    state.counters["audio_s"] = seconds;
    state.counters["rtf"] = median(times) / 1000 / seconds;
    state.counters["tokens"] = double(tokens);
}

// A field of /proc/self/status in kilobytes ("VmRSS:").
qint64 statusKilobytes(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read whole: a file of /proc has no size, so its end is only known by reading to it.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void modelLoad(benchmark::State &state)
{
    qint64 stored = 0;
    for (const bench::ParakeetShapeTensor &tensor : model().tensors)
        if (tensor.name.startsWith(u"encoder."_s))
            stored += tensor.bytes;
    double loaded = 0, ran = 0, whole = 0;
    for (auto _ : state) {
        const qint64 before = statusKilobytes("VmRSS:");
        const Encoder encoder(int(state.range(0)));
        loaded = double(statusKilobytes("VmRSS:") - before) * 1024;
        const std::vector<float> encoded = encoder.conformer->run(features(), melFrames);
        ran = double(statusKilobytes("VmRSS:") - before) * 1024;
        const ParakeetTDTDecoder decoder(
            SafetensorsFile::open(model().folder + u"/model.safetensors"_s), modelConfig(), encoder.pool.get());
        ParakeetTDTState decoding = decoder.freshState();
        benchmark::DoNotOptimize(decoder.decode(encoded, int(encoded.size() / size_t(shape::width)), decoding).data());
        whole = double(statusKilobytes("VmRSS:") - before) * 1024;
    }
    state.counters["loaded_MB"] = loaded / 1e6;
    state.counters["after_run_MB"] = ran / 1e6;
    state.counters["stored_MB"] = double(stored) / 1e6;
    state.counters["vs_stored"] = ran / double(stored);
    // With the decoder loaded and run too, beside the whole file.
    state.counters["with_decoder_MB"] = whole / 1e6;
    state.counters["file_MB"] = double(model().fileBytes) / 1e6;
    state.counters["vs_file"] = whole / double(model().fileBytes);
}

// Ours and ONNX Runtime's, one inference each in turn on the same cores.
void sideBySide(benchmark::State &state)
{
    QString error;
    const QString graph = onnxGraph(error);
    if (graph.isEmpty())
        return state.SkipWithError(qPrintable(error));
    const int threads = int(state.range(0));
    OnnxRunner onnx(graph, threads);
    if (!onnx.ready())
        return state.SkipWithError("run-encoder.js did not start (scripts/install-deps --bench installs it)");
    const Encoder encoder(threads);
    benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        onnx.awaitIdle();
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(encoder.conformer->run(features(), melFrames).data());
        ours.push_back(millisecondsSince(start));
        state.SetIterationTime(ours.back() / 1000);
        theirs.push_back(onnx.once());
        if (theirs.back() < 0)
            return state.SkipWithError("run-encoder.js failed");
    }
    state.counters["median_ms"] = median(ours);
    state.counters["onnx_ms"] = median(theirs);
    state.counters["vs_onnx"] = median(ours) / median(theirs);
    state.counters["rtf"] = median(ours) / 1000 / audioSeconds;
    state.counters["onnx_rtf"] = median(theirs) / 1000 / audioSeconds;
}

// Our two roads and ONNX Runtime's two, one inference each in turn on the same cores, each
// iteration starting with the next of them, so that a change in the machine's load weighs on all.
void fourRoads(benchmark::State &state)
{
    QString error;
    const QString f32Graph = onnxGraph(error), int8Graph = f32Graph.isEmpty() ? QString() : onnxInt8Graph(error);
    if (int8Graph.isEmpty())
        return state.SkipWithError(qPrintable(error));
    const int threads = int(state.range(0));
    OnnxRunner ortF32(f32Graph, threads), ortInt8(int8Graph, threads);
    if (!ortF32.ready() || !ortInt8.ready())
        return state.SkipWithError("run-encoder.py did not start");
    const Encoder f32(threads, false), eightBit(threads, true);
    for (const Encoder *encoder : { &f32, &eightBit })
        benchmark::DoNotOptimize(encoder->conformer->run(features(), melFrames).data());
    std::vector<double> times[4];
    int first = 0;
    for (auto _ : state) {
        double total = 0;
        for (int turn = 0; turn < 4; ++turn) {
            const int road = (first + turn) % 4;
            ortF32.awaitIdle();
            ortInt8.awaitIdle();
            double ms = 0;
            if (road < 2) {
                const Clock::time_point start = Clock::now();
                benchmark::DoNotOptimize((road == 0 ? f32 : eightBit).conformer->run(features(), melFrames).data());
                ms = millisecondsSince(start);
            } else {
                ms = (road == 2 ? ortF32 : ortInt8).once();
                if (ms < 0)
                    return state.SkipWithError("run-encoder.py failed");
            }
            times[road].push_back(ms);
            total += ms;
        }
        state.SetIterationTime(total / 1000);
        first = (first + 1) % 4;
    }
    const double oursF32 = median(times[0]), ours8 = median(times[1]), theirsF32 = median(times[2]),
                 theirs8 = median(times[3]);
    state.counters["ours_f32_ms"] = oursF32;
    state.counters["ours_8bit_ms"] = ours8;
    state.counters["ort_f32_ms"] = theirsF32;
    state.counters["ort_int8_ms"] = theirs8;
    state.counters["f32_vs_ort_f32"] = oursF32 / theirsF32;
    state.counters["8bit_vs_ort_int8"] = ours8 / theirs8;
    state.counters["best_vs_ort_best"] = std::min(oursF32, ours8) / std::min(theirsF32, theirs8);
}

// One run of an ONNX graph on frame-major features, by the configured runner; empty on failure.
std::vector<float> onnxOutput(const QString &graph, const std::vector<float> &values)
{
    QTemporaryDir scratch;
    const QString input = scratch.filePath(u"features.f32"_s), output = scratch.filePath(u"encoded.f32"_s);
    QFile in(input);
    if (!in.open(QIODevice::WriteOnly)
        || in.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 4))
            != qint64(values.size() * 4))
        qFatal("cannot write %s", qPrintable(input));
    in.close();
    QProcess runner;
    runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments { graph, u"--threads"_s, u"4"_s, u"--bins"_s, QString::number(shape::melBins),
        u"--input"_s, input, u"--output"_s, output };
    if (onnxPython.isEmpty())
        runner.start(u"node"_s, QStringList { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/run-encoder.js") } + arguments);
    else
        runner.start(onnxPython, QStringList { QStringLiteral(VELMORA_BENCH_ONNX_DIR "/run-encoder.py") } + arguments);
    if (!runner.waitForFinished(10 * 60 * 1000) || runner.exitCode() != 0) {
        std::fprintf(stderr, "the ONNX runner failed\n");
        return {};
    }
    QFile out(output);
    if (!out.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(output));
    const QByteArray bytes = out.readAll();
    std::vector<float> encoded(size_t(bytes.size()) / 4);
    std::memcpy(encoded.data(), bytes.constData(), encoded.size() * 4);
    return encoded;
}

// ‖x − reference‖ / ‖reference‖.
double relativeDistance(const std::vector<float> &x, const std::vector<float> &reference)
{
    double difference = 0, norm = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double d = double(x[i]) - double(reference[i]);
        difference += d * d;
        norm += double(reference[i]) * double(reference[i]);
    }
    return std::sqrt(difference / norm);
}

// Both encoders once on the same features; 0 when their outputs agree to a part in 10⁴ of the
// output's norm.
int compareWithOnnx()
{
    QString error;
    const QString graph = onnxGraph(error);
    if (graph.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const std::vector<float> theirs = onnxOutput(graph, features());
    if (theirs.empty())
        return 1;
    const Encoder encoder(4);
    const std::vector<float> ours = encoder.conformer->run(features(), melFrames);
    if (theirs.size() != ours.size()) {
        std::fprintf(stderr, "ONNX Runtime gave %zu values, ours %zu\n", theirs.size(), ours.size());
        return 1;
    }
    double largest = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(double(ours[i]) - double(theirs[i])));
    const double relative = relativeDistance(theirs, ours);
    std::printf("ours and ONNX Runtime (%s weights) on %d frames: largest difference %.3g, relative %.3g\n",
        qPrintable(onnxWeights), int(ours.size() / size_t(shape::width)), largest, relative);
    return relative <= 1e-4 ? 0 : 1;
}

// The 8-bit roads against the f32 encoder on real speech: each --speech recording cut into pieces
// of at most 10 s (a recording up to 12 s is one piece, as a sentence is), each piece's log-mel run
// through our f32 road (the reference, the same weights ONNX Runtime's f32 graph holds), our 8-bit
// road and ONNX Runtime's f32 and dynamic int8 graphs. Prints each piece's relative L2 distance from
// the reference and whether the greedy decoder's tokens differ from the reference's, then the
// medians, the largest distances and the counts of pieces with other tokens.
int compareOnSpeech()
{
    QString error;
    const QString f32Graph = onnxGraph(error), int8Graph = f32Graph.isEmpty() ? QString() : onnxInt8Graph(error);
    if (int8Graph.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const Encoder f32(4, false), eightBit(4, true);
    const std::shared_ptr<const SafetensorsFile> file = SafetensorsFile::open(model().folder + u"/model.safetensors"_s);
    const ParakeetTDTDecoder decoder(file, modelConfig(), f32.pool.get());
    const NemoMelConfig melConfig = NemoMelConfig::fromNemo(modelConfig().value(u"preprocessor"_s).toObject());
    const NemoMelSpectrogram mel(
        melConfig, NemoMelSpectrogram::readFilters(CheckpointReader(file->path(), *file), melConfig));
    const auto tokensOf = [&](const std::vector<float> &encoded) {
        ParakeetTDTState state = decoder.freshState();
        return decoder.decode(encoded, int(encoded.size() / size_t(shape::width)), state);
    };
    constexpr size_t piece = 160000, wholeUpTo = 192000, shortest = 16000;
    std::vector<double> ours8Distances, ortF32Distances, ortInt8Distances;
    int pieces = 0, ours8Changed = 0, ortInt8Changed = 0, ortF32Changed = 0;
    std::printf("%-40s %8s %10s %10s %10s  %s\n", "piece", "seconds", "ours 8-bit", "ORT int8", "ORT f32",
        "tokens other than f32's (ours 8-bit, ORT int8)");
    for (const QString &path : speechFiles) {
        const std::vector<float> samples = speechSamples(path);
        const size_t step = samples.size() <= wholeUpTo ? samples.size() : piece;
        for (size_t start = 0; start < samples.size(); start += step) {
            const size_t count = std::min(step, samples.size() - start);
            if (count < shortest)
                break;
            const std::vector<float> chunk(
                samples.begin() + ptrdiff_t(start), samples.begin() + ptrdiff_t(start + count));
            const std::vector<float> values = mel.compute(chunk);
            const int frames = mel.utteranceFrames(chunk.size());
            const std::vector<float> reference = f32.conformer->run(values, frames);
            const std::vector<float> ours8 = eightBit.conformer->run(values, frames);
            // The runner takes every frame the features hold; the encoder reads the utterance's.
            const std::vector<float> utterance(values.begin(), values.begin() + ptrdiff_t(frames) * shape::melBins);
            const std::vector<float> ortF32 = onnxOutput(f32Graph, utterance),
                                     ortInt8 = onnxOutput(int8Graph, utterance);
            if (ortF32.size() != reference.size() || ortInt8.size() != reference.size()) {
                std::fprintf(stderr, "ONNX Runtime gave %zu and %zu values, ours %zu\n", ortF32.size(), ortInt8.size(),
                    reference.size());
                return 1;
            }
            const std::vector<int> expected = tokensOf(reference);
            const bool ours8Other = tokensOf(ours8) != expected, ortInt8Other = tokensOf(ortInt8) != expected;
            ortF32Changed += tokensOf(ortF32) != expected;
            ours8Changed += ours8Other;
            ortInt8Changed += ortInt8Other;
            ++pieces;
            ours8Distances.push_back(relativeDistance(ours8, reference));
            ortInt8Distances.push_back(relativeDistance(ortInt8, reference));
            ortF32Distances.push_back(relativeDistance(ortF32, reference));
            const QString name
                = QFileInfo(path).fileName() + u" @"_s + QString::number(double(start) / 16000.0) + u"s"_s;
            std::printf("%-40s %8.1f %10.4f %10.4f %10.2g  %s, %s\n", qPrintable(name), double(count) / 16000.0,
                ours8Distances.back(), ortInt8Distances.back(), ortF32Distances.back(), ours8Other ? "other" : "same",
                ortInt8Other ? "other" : "same");
        }
    }
    const auto largest = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%d pieces: relative L2 median (largest) ours 8-bit %.4f (%.4f), ORT int8 %.4f (%.4f), ORT f32 %.2g; "
                "pieces with tokens other than f32's: ours 8-bit %d, ORT int8 %d, ORT f32 %d\n",
        pieces, median(ours8Distances), largest(ours8Distances), median(ortInt8Distances), largest(ortInt8Distances),
        median(ortF32Distances), ours8Changed, ortInt8Changed, ortF32Changed);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--model-dir") == 0 && i + 1 < argc)
            modelDirectory = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--real-model") == 0 && i + 1 < argc)
            realModel = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--graph-dir") == 0 && i + 1 < argc)
            graphDirectory = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--speech") == 0 && i + 1 < argc)
            speechFiles.append(QString::fromLocal8Bit(argv[++i]));
        else if (std::strcmp(argv[i], "--onnx") == 0)
            withOnnx = true;
        else if (std::strcmp(argv[i], "--check-onnx") == 0)
            checkOnnx = true;
        else if (std::strcmp(argv[i], "--eight-bit-activations") == 0)
            eightBitActivations = true;
        else if (std::strcmp(argv[i], "--onnx-python") == 0 && i + 1 < argc)
            onnxPython = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--onnx-weights") == 0 && i + 1 < argc)
            onnxWeights = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    if (onnxWeights != u"f32" && onnxWeights != u"q8")
        qFatal("--onnx-weights is f32 or q8");
    if (checkOnnx)
        return speechFiles.isEmpty() ? compareWithOnnx() : compareOnSpeech();
    benchmark::RegisterBenchmark("model/load", &modelLoad)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("encoder", &encoderRun)
        ->Arg(2)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(7);
    benchmark::RegisterBenchmark("alone", &encoderAlone)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(15);
    benchmark::RegisterBenchmark("chunk", &wholeChunk)
        ->Arg(2)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    for (const auto &[name, function] : { std::pair { "products/q8", &eightBit }, { "products/f32", &decodedProducts },
             { "products/q8-panels", &panelProducts }, { "products/codes", &codedProducts },
             { "products/int8", &int8Products }, { "products/all", &everyProduct } })
        benchmark::RegisterBenchmark(name, function)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    if (!speechFiles.isEmpty())
        benchmark::RegisterBenchmark("speech", &speechChunk)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    if (!onnxPython.isEmpty() && onnxWeights == u"f32")
        benchmark::RegisterBenchmark("roads", &fourRoads)
            ->Arg(1)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    if (withOnnx) {
        benchmark::RegisterBenchmark("side-by-side", &sideBySide)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(9);
        benchmark::RegisterBenchmark("onnx", &onnxAlone)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(7);
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The Granite engine's front end on 122.88 s of audio (one chunk at the recognizer's default):
// the log-mel features with deltas and stacked frames ("features/granite") beside the Whisper
// runtime's log-mel of the same samples ("features/whisper", 80 bands, one thread). Goal: the
// first on one thread within 1.5× the second ("features/granite/8" spreads it over 8 threads).
//
// The feed-forward pair of one real-shape encoder layer (H 1024 → 4096 → 1024) on the frames of
// that chunk, its weights as 8-bit affine codes in groups of 64 ("products/q8") and as f16
// ("products/f16"), at 2 and 8 threads. Goal: q8 at most 1.0× f16.
//
// A checkpoint of the published model's shapes (16 layers, H 1024, V 16384, 8-bit codes in groups of
// 64, random values, written once to a temporary folder): the encoder on the 6,144 feature frames
// of that chunk at 2 and 8 threads ("encoder/real-shape", real-time factor as a counter) beside
// the bare products of its shapes through the same kernels and weights ("products/real-shape");
// goals ≤ 1.3× and a real-time factor ≤ 0.3 at 2 threads. Its load ("model/load-real-shape",
// resident growth as a counter) beside a bare sequential read of the file ("read/bare"); goals
// ≤ 1.2× and growth ≤ 1.1× the file.
//
// With --model DIR --wav FILE it times that checkpoint's recognizer instead: the load
// ("model/load"), then one transcription of the file at `fp16` ("model/transcribe", real-time
// factor as a counter), and prints the text once.
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteEncoder.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "GraniteRealShape.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperModelGenerator.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

constexpr double chunkSeconds = 122.88;

// Two tones under a slow swell: energy in several bands, no silence the log floor would hide.
QList<float> testSignal()
{
    QList<float> samples(qsizetype(std::lround(chunkSeconds * 16000)));
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const float t = float(i) / 16000.0f;
        samples[i] = 0.2f * std::sin(t * 2200.0f) * std::sin(t * 3.0f) + 0.05f * std::sin(t * 9100.0f);
    }
    return samples;
}

void graniteFeatures(benchmark::State &state)
{
    const QList<float> samples = testSignal();
    const GraniteFeatureExtractor extractor;
    compute::ComputeThreadPool pool(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor(samples, &pool).values.data());
    state.counters["audio_s"] = chunkSeconds;
}

void whisperFeatures(benchmark::State &state)
{
    const QList<float> samples = testSignal();
    const std::vector<float> filters = WhisperModelGenerator::melFilterBank(80);
    for (auto _ : state) {
        const WhisperMelFeatures mel
            = WhisperMelFeatures::compute(samples.constData(), size_t(samples.size()), filters, 80);
        benchmark::DoNotOptimize(mel.at(0, 0));
    }
    state.counters["audio_s"] = chunkSeconds;
}

namespace wk = compute::kernels;

// One matrix in both stored forms, from the same random values.
struct Matrix
{
    int rows = 0, columns = 0;
    std::vector<uint16_t> halves;
    std::vector<uint8_t> codes; // 8-bit codes: the bit stream is the bytes in order
    std::vector<uint16_t> scales, offsets;

    Matrix(int r, int c, std::mt19937 &random)
        : rows(r)
        , columns(c)
        , halves(size_t(r) * size_t(c))
        , codes(halves.size())
        , scales(halves.size() / 64)
        , offsets(scales.size())
    {
        std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(float(c)));
        std::vector<float> values(halves.size());
        for (float &value : values)
            value = normal(random);
        for (size_t g = 0; g < scales.size(); ++g) {
            const auto first = values.begin() + ptrdiff_t(g * 64);
            const auto [least, most] = std::minmax_element(first, first + 64);
            const float scale = std::max((*most - *least) / 255.0f, 1e-6f);
            scales[g] = compute::floatToHalf(scale);
            offsets[g] = compute::floatToHalf(*least);
            for (size_t i = 0; i < 64; ++i)
                codes[g * 64 + i] = uint8_t(std::clamp(std::lround((first[ptrdiff_t(i)] - *least) / scale), 0L, 255L));
        }
        for (size_t i = 0; i < values.size(); ++i)
            halves[i] = compute::floatToHalf(values[i]);
    }
    wk::Rows rows_(bool affine) const
    {
        if (!affine)
            return { halves.data(), wk::Storage::F16, size_t(columns) };
        wk::Rows result { codes.data(), wk::Storage::Affine, size_t(columns) };
        result.scales = scales.data();
        result.offsets = offsets.data();
        result.bits = 8;
        result.groupSize = 64;
        return result;
    }
};

void products(benchmark::State &state, bool affine)
{
    const int threads = int(state.range(0));
    const int frames = int(std::lround(chunkSeconds * 12.5));
    std::mt19937 random(1);
    static const Matrix up(4096, 1024, random), down(1024, 4096, random);
    std::vector<float> input(size_t(frames) * 1024), middle(size_t(frames) * 4096), output(input.size());
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float &value : input)
        value = normal(random);
    compute::ComputeThreadPool pool(threads);
    for (auto _ : state) {
        wk::gemmNT(&pool, frames, 4096, 1024, input.data(), 1024, up.rows_(affine), nullptr, middle.data(), 4096);
        wk::gemmNT(&pool, frames, 1024, 4096, middle.data(), 4096, down.rows_(affine), nullptr, output.data(), 1024);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["frames"] = frames;
}

// The checkpoint, written on first use and removed at exit.
const QString &realShapeFolder()
{
    static QTemporaryDir dir;
    static const QString folder = [] {
        bench::writeRealShapeCheckpoint(dir.path());
        return dir.path();
    }();
    return folder;
}

GraniteFeatures chunkFeatures()
{
    const int frames = int(std::lround(chunkSeconds * 50));
    GraniteFeatures features { frames, 320, std::vector<float>(size_t(frames) * 320) };
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float &value : features.values)
        value = normal(random);
    return features;
}

const GraniteModelArtifact &realShapeArtifact()
{
    static const GraniteModelArtifact artifact = GraniteModelLoader::load(realShapeFolder());
    return artifact;
}

void realShapeEncoder(benchmark::State &state)
{
    static const GraniteEncoder encoder(realShapeArtifact());
    static const GraniteFeatures features = chunkFeatures();
    compute::ComputeThreadPool pool(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.forward(features, GraniteActivationPrecision::fp16, &pool).values.data());
    state.counters["rtf"]
        = benchmark::Counter(chunkSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The products of one forward pass, each against the checkpoint's own packed rows.
void realShapeProducts(benchmark::State &state)
{
    const GraniteModelArtifact &artifact = realShapeArtifact();
    const auto rows = [&](const QString &module) {
        const TensorView weight = artifact.weights.value(module + u".weight"_s);
        wk::Rows result { weight.data, wk::Storage::Affine, size_t(weight.shape.value(1)) * 4 };
        result.scales = artifact.weights.value(module + u".scales"_s).data;
        result.offsets = artifact.weights.value(module + u".biases"_s).data;
        result.bits = 8;
        result.groupSize = 64;
        return std::pair { result, int(weight.shape.value(0)) };
    };
    struct Product
    {
        wk::Rows weight;
        int m, n, k;
    };
    std::vector<Product> products;
    const auto add = [&](const QString &module, int frames) {
        const auto [weight, n] = rows(module);
        products.push_back({ weight, frames, n, int(weight.stride) });
    };
    const GraniteModelConfiguration &c = artifact.configuration;
    int frames = int(std::lround(chunkSeconds * 50));
    add(u"encoder.input_linear"_s, frames);
    for (int layer = 0; layer < c.numHiddenLayers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        const int after = c.subsampleLayers.contains(layer) ? frames / 2 : frames;
        for (const QString &name : { u"feed_forward1.linear1"_s, u"feed_forward1.linear2"_s, u"self_attn.q_proj"_s,
                 u"self_attn.k_proj"_s, u"self_attn.v_proj"_s, u"self_attn.o_proj"_s, u"conv.pointwise_lin1"_s })
            add(p + name, frames);
        for (const QString &name : { u"conv.pointwise_lin2"_s, u"feed_forward2.linear1"_s, u"feed_forward2.linear2"_s })
            add(p + name, after);
        frames = after;
        if (layer + 1 == c.numHiddenLayers / 2) {
            add(u"encoder.out"_s, frames);
            add(u"encoder.out_mid"_s, frames);
        }
    }
    add(u"encoder.out"_s, frames);
    size_t largestA = 0, largestC = 0;
    for (const Product &product : products) {
        largestA = std::max(largestA, size_t(product.m) * size_t(product.k));
        largestC = std::max(largestC, size_t(product.m) * size_t(product.n));
    }
    std::vector<float> a(largestA, 0.01f), out(largestC);
    compute::ComputeThreadPool pool(int(state.range(0)));
    for (auto _ : state) {
        for (const Product &product : products)
            wk::gemmNT(&pool, product.m, product.n, product.k, a.data(), size_t(product.k), product.weight, nullptr,
                out.data(), size_t(product.n));
        benchmark::DoNotOptimize(out.data());
    }
}

qint64 residentBytes()
{
    QFile status(u"/proc/self/statm"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return status.readAll().split(' ').value(1).toLongLong() * 4096;
}

void realShapeLoad(benchmark::State &state)
{
    const QString folder = realShapeFolder();
    qint64 growth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        growth = residentBytes() - before;
        benchmark::DoNotOptimize(&encoder);
    }
    state.counters["growth_MB"] = double(growth) / 1e6;
    state.counters["file_MB"] = double(QFileInfo(folder + u"/model.safetensors"_s).size()) / 1e6;
}

void bareRead(benchmark::State &state)
{
    const QString path = realShapeFolder() + u"/model.safetensors"_s;
    std::vector<char> buffer(8 << 20);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        qint64 total = 0;
        while (const qint64 got = file.read(buffer.data(), qint64(buffer.size())))
            total += got > 0 ? got : 0;
        benchmark::DoNotOptimize(total);
    }
}

void modelLoad(benchmark::State &state, const QString &folder)
{
    for (auto _ : state) {
        const GraniteCTCRecognizer recognizer(folder);
        benchmark::DoNotOptimize(&recognizer);
    }
}

void modelTranscribe(benchmark::State &state, GraniteCTCRecognizer &recognizer, const GraniteAudio &audio)
{
    bool printed = false;
    for (auto _ : state) {
        const GraniteTranscription result = recognizer.transcribe(audio, GraniteActivationPrecision::fp16, 0, 0,
            GraniteCTCRecognizer::defaultAudioChunkDuration, GraniteCTCRecognizer::defaultAudioChunkContext, nullptr,
            {});
        if (!printed) {
            std::printf("%s\n", result.text.toUtf8().constData());
            printed = true;
        }
    }
    state.counters["audio_s"] = audio.duration();
    state.counters["rtf"] = benchmark::Counter(
        audio.duration(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // --model and --wav are ours; the rest go to Google Benchmark.
    QString modelFolder;
    QString wavPath;
    std::vector<char *> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if ((argument == u"--model"_s || argument == u"--wav"_s) && i + 1 < argc)
            (argument == u"--model"_s ? modelFolder : wavPath) = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }

    std::unique_ptr<GraniteCTCRecognizer> recognizer;
    GraniteAudio audio;
    if (!modelFolder.isEmpty() || !wavPath.isEmpty()) {
        if (modelFolder.isEmpty() || wavPath.isEmpty()) {
            std::fprintf(stderr, "--model and --wav go together\n");
            return 1;
        }
        try {
            recognizer = std::make_unique<GraniteCTCRecognizer>(modelFolder);
            audio = GraniteAudioInput::load(QUrl::fromLocalFile(QFileInfo(wavPath).absoluteFilePath()));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        benchmark::RegisterBenchmark("model/load", modelLoad, modelFolder)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("model/transcribe", modelTranscribe, std::ref(*recognizer), std::cref(audio))
            ->Unit(benchmark::kMillisecond);
    } else {
        benchmark::RegisterBenchmark("features/granite", graniteFeatures)
            ->Arg(1)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("features/whisper", whisperFeatures)->Unit(benchmark::kMillisecond);
        for (const bool affine : { true, false })
            benchmark::RegisterBenchmark(affine ? "products/q8" : "products/f16", products, affine)
                ->Arg(2)
                ->Arg(8)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark("encoder/real-shape", realShapeEncoder)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("products/real-shape", realShapeProducts)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("model/load-real-shape", realShapeLoad)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("read/bare", bareRead)->Unit(benchmark::kMillisecond);
    }

    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The Granite engine's front end on 122.88 s of audio (one chunk at the recognizer's default):
// the log-mel features with deltas and stacked frames ("features/granite") beside the Whisper
// runtime's log-mel of the same samples ("features/whisper", 80 bands, one thread). Goal: the
// first within 1.5× the second.
//
// The feed-forward pair of one real-shape encoder layer (H 1024 → 4096 → 1024) on the frames of
// that chunk, its weights as 8-bit affine codes in groups of 64 ("products/q8") and as f16
// ("products/f16"), at 2 and 8 threads. Goal: q8 at most 1.0× f16.
//
// With --model DIR --wav FILE it times that checkpoint's recognizer instead: the load
// ("model/load"), then one transcription of the file at `fp16` ("model/transcribe", real-time
// factor as a counter), and prints the text once.
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "Platform/Whisper/WhisperKernels.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <QCoreApplication>
#include <QFileInfo>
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
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor(samples).values.data());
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

namespace wk = whisperkernels;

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
            scales[g] = whisperFloatToHalf(scale);
            offsets[g] = whisperFloatToHalf(*least);
            for (size_t i = 0; i < 64; ++i)
                codes[g * 64 + i] = uint8_t(std::clamp(std::lround((first[ptrdiff_t(i)] - *least) / scale), 0L, 255L));
        }
        for (size_t i = 0; i < values.size(); ++i)
            halves[i] = whisperFloatToHalf(values[i]);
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
    WhisperThreadPool pool(threads);
    for (auto _ : state) {
        wk::gemmNT(&pool, frames, 4096, 1024, input.data(), 1024, up.rows_(affine), nullptr, middle.data(), 4096);
        wk::gemmNT(&pool, frames, 1024, 4096, middle.data(), 4096, down.rows_(affine), nullptr, output.data(), 1024);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["frames"] = frames;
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
        benchmark::RegisterBenchmark("features/granite", graniteFeatures)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("features/whisper", whisperFeatures)->Unit(benchmark::kMillisecond);
        for (const bool affine : { true, false })
            benchmark::RegisterBenchmark(affine ? "products/q8" : "products/f16", products, affine)
                ->Arg(2)
                ->Arg(8)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }

    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

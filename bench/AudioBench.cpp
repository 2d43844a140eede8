// One hour of 48 kHz stereo float capture through the chunk buffer (conversion, voice gate,
// chunking) against libsoxr alone on the same audio, and the memory of one hour of retained audio.
#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioConverter.h"
#include "Audio/SessionAudioRecorder.h"
#include "Platform/Audio/AudioBuffer.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace velmora;

namespace {

// Pushes the same synthetic hour, block by block, through three paths: the full chunk buffer, the
// converter by itself, and a bare soxr resampler fed with mono. The blocks come from one cached
// minute, and cutting them is timed in all three, so that cost is common to them. A fourth
// benchmark fills a recorder to its cap and reports memory instead of throughput. Each runs a
// single iteration, as one pass is already an hour of audio.
constexpr int kRate = 48000;
constexpr int kBlock = 4096;
// Integer division drops the last half block: 172,800,000 / 4096 = 42,187.5 becomes 42,187 blocks,
// 2,048 frames short of the hour.
constexpr int kHourBlocks = kRate * 3600 / kBlock;

// One minute of speech-like audio (a tone in noise, with pauses), reused for the hour.
const std::vector<float> &minute()
{
    static const std::vector<float> audio = [] {
        std::vector<float> samples(size_t(kRate) * 60 * 2);
        // The fixed seed gives every benchmark and every run of the same build identical noise.
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            // Three-second stretches alternate: frames 0 to 143,999 carry the tone, the next
            // 144,000 only noise, so the voice gate meets both speech and silence.
            const bool talking = (i / (kRate * 3)) % 2 == 0;
            const float voice = talking ? 0.2f * float(std::sin(2 * M_PI * 220 * double(i) / kRate)) : 0.0f;
            samples[2 * i] = voice + noise(random);
            samples[2 * i + 1] = voice + noise(random);
        }
        return samples;
    }();
    return audio;
}

AudioBuffer block(int index)
{
    const auto &audio = minute();
    const size_t frames = audio.size() / 2;
    // The modulus leaves room for a whole block, so the read never passes the end of the minute.
    // It also shifts each pass: block 703 would start at frame 2,879,488 and wraps to 3,584 rather
    // than 0, so later passes cut the audio at different places.
    const size_t at = (size_t(index) * kBlock) % (frames - kBlock);
    return AudioBuffer::interleaved(
        { double(kRate), 2, AudioFormat::SampleType::float32, true }, audio.data() + at * 2, kBlock);
}

void BM_ChunkBufferOneHour(benchmark::State &state)
{
    minute(); // made before timing starts
    for (auto _ : state) {
        qint64 chunks = 0;
        AudioChunkBuffer buffer(6.0, QStringLiteral("bench"), 1.5, 0, {},
            [&](const QByteArray &, const AudioChunkBuffer::ChunkTiming &) { ++chunks; });
        std::vector<double> perBuffer;
        // Reserved up front so that growing the vector doesn't add to the hour being timed.
        perBuffer.reserve(kHourBlocks);
        for (int i = 0; i < kHourBlocks; ++i) {
            const auto started = std::chrono::steady_clock::now();
            buffer.append(block(i));
            perBuffer.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        }
        std::sort(perBuffer.begin(), perBuffer.end());
        // After sorting, index 41,765 of 42,187 is the 99th percentile: the slow appends, such as
        // those that complete a chunk, which an average would hide.
        state.counters["p99_us"] = perBuffer[size_t(double(perBuffer.size()) * 0.99)];
        state.counters["chunks"] = double(chunks);
        benchmark::DoNotOptimize(chunks);
    }
    state.SetItemsProcessed(state.iterations() * kHourBlocks * kBlock);
}
BENCHMARK(BM_ChunkBufferOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SoxrAloneOneHour(benchmark::State &state)
{
    minute();
    for (auto _ : state) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One channel from 48 kHz to 16 kHz. The resampler lives across all blocks because its
        // filter carries history from one to the next.
        soxr_t resampler = soxr_create(kRate, 16000, 1, nullptr, &io, &quality, nullptr);
        std::vector<float> mono(kBlock);
        // A block yields about 4096 / 3 = 1,365 samples, so an output buffer of 4,096 leaves ample
        // room for uneven delivery.
        std::vector<qint16> out(kBlock);
        size_t produced = 0;
        for (int i = 0; i < kHourBlocks; ++i) {
            AudioConverter::toMono(block(i), mono.data());
            size_t done = 0, made = 0;
            soxr_process(resampler, mono.data(), kBlock, &done, out.data(), out.size(), &made);
            produced += made;
        }
        soxr_delete(resampler);
        benchmark::DoNotOptimize(produced);
    }
    state.SetItemsProcessed(state.iterations() * kHourBlocks * kBlock);
}
BENCHMARK(BM_SoxrAloneOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ConverterOneHour(benchmark::State &state)
{
    minute();
    for (auto _ : state) {
        AudioConverter converter;
        size_t produced = 0;
        for (int i = 0; i < kHourBlocks; ++i) {
            std::span<const qint16> out;
            converter.convert(block(i), out);
            produced += out.size();
        }
        benchmark::DoNotOptimize(produced);
    }
    state.SetItemsProcessed(state.iterations() * kHourBlocks * kBlock);
}
BENCHMARK(BM_ConverterOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RetainedAudioOneHour(benchmark::State &state)
{
    // The size of one capture block after 3:1 conversion, so the recorder grows in realistic
    // steps.
    std::vector<qint16> converted(kBlock / 3, 1000);
    for (auto _ : state) {
        SessionAudioRecorder recorder(60);
        for (qint64 written = 0; written < recorder.cap(); written += qint64(converted.size()))
            recorder.append(converted);
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["retained_MB"] = double(recorder.sampleCount()) * 2 / 1e6;
        // Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process, so
        // benchmarks run earlier count too; filter to this one alone for a clean figure.
        state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
    }
}
BENCHMARK(BM_RetainedAudioOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

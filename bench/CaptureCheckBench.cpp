// The capture check and the readiness snapshot, as often as the setup panel uses them:
// - the level of one 4,096-frame block against a plain loop over the same samples (goal: at most
//   1.2 times the loop);
// - a whole six-second check whose captures deliver 5 ms fragments from their own threads: the
//   main thread's queue of level passes must stay bounded and the meters repaint at most 60 times
//   a second;
// - one read of the readiness snapshot against one settings read (goal: at most 50 µs; nothing is
//   taken again per read, so no D-Bus call and no file access).
#include "AppState/AppState.h"
#include "AppState/Readiness/Readiness.h"
#include "Audio/AudioLevel.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Onboarding/CaptureProbeSource.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Audio/AudioBuffer.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 4096;

std::vector<float> stereoTone(qsizetype frames)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (qsizetype i = 0; i < frames; ++i) {
        const float value = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / kRate));
        samples[size_t(2 * i)] = value;
        samples[size_t(2 * i + 1)] = -value;
    }
    return samples;
}

void BM_RawRMS4096(benchmark::State &state)
{
    const std::vector<float> samples = stereoTone(kBlock);
    const AudioBuffer buffer = AudioBuffer::interleaved(
        { double(kRate), 2, AudioFormat::SampleType::float32, true }, samples.data(), kBlock);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioLevel::rawRMS(buffer));
}
BENCHMARK(BM_RawRMS4096);

// The same first channel, summed in single precision by hand.
void BM_PlainLoopRMS4096(benchmark::State &state)
{
    const std::vector<float> samples = stereoTone(kBlock);
    for (auto _ : state) {
        const float *data = samples.data();
        benchmark::DoNotOptimize(data);
        float sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum += data[2 * i] * data[2 * i];
        benchmark::DoNotOptimize(std::sqrt(sum / float(kBlock)));
    }
}
BENCHMARK(BM_PlainLoopRMS4096);

// A capture that hands 5 ms stereo fragments to the check's re-blocking from its own thread, in
// real time, and notes how many level passes wait on the main thread after each fragment.
class PacedSource final : public CaptureProbeSource
{
public:
    explicit PacedSource(CaptureProbeRunner *&runner)
        : m_runner(runner)
    { }
    QCoro::Task<void> start(TaskContext, LevelHandler onLevel) override
    {
        m_running = true;
        m_thread = std::thread([this, onLevel = std::move(onLevel)] {
            ProbeLevelBlocks blocks(onLevel);
            const qsizetype fragment = kRate / 200;
            const std::vector<float> samples = stereoTone(fragment);
            const AudioFormat format { double(kRate), 2, AudioFormat::SampleType::float32, true };
            auto next = std::chrono::steady_clock::now();
            while (m_running) {
                blocks.append(AudioBuffer::interleaved(format, samples.data(), fragment));
                maxQueued = std::max(maxQueued.load(), m_runner->queuedLevelPasses());
                next += 5ms;
                std::this_thread::sleep_until(next);
            }
        });
        co_return;
    }
    QCoro::Task<void> stop(TaskContext) override
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        co_return;
    }
    std::atomic<int> maxQueued { 0 };

private:
    CaptureProbeRunner *&m_runner;
    std::atomic<bool> m_running { false };
    std::thread m_thread;
};

void BM_SixSecondCheckWith5msFragments(benchmark::State &state)
{
    for (auto _ : state) {
        CaptureProbeRunner *runner = nullptr;
        auto mic = std::make_shared<PacedSource>(runner);
        auto system = std::make_shared<PacedSource>(runner);
        CaptureProbeRunner probe(mic, system, 6s, [](const AnalyticsEvent &) {});
        runner = &probe;
        int repaints = 0;
        QObject::connect(&probe, &CaptureProbeRunner::levelsChanged, &probe, [&] { ++repaints; });
        TaskScope scope;
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        const TaskHandle<void> run = scope.spawn([&](TaskContext context) -> QCoro::Task<void> {
            co_await probe.run(std::move(context));
            loop.quit();
        });
        loop.exec();
        const double seconds = double(timer.elapsed()) / 1000.0;
        state.counters["repaints_per_s"] = double(repaints) / seconds;
        state.counters["max_queued_passes"] = double(std::max(mic->maxQueued.load(), system->maxQueued.load()));
        state.counters["check_s"] = seconds;
    }
}
BENCHMARK(BM_SixSecondCheckWith5msFragments)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

struct Store
{
    std::unique_ptr<AppState> state = std::make_unique<AppState>(AppStateDependencies {});
};

void BM_ReadinessSnapshotCurrent(benchmark::State &state)
{
    Store store;
    const int taken = store.state->readiness().recomputations();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.state->readiness().current());
    state.counters["snapshots_taken"] = double(store.state->readiness().recomputations() - taken);
}
BENCHMARK(BM_ReadinessSnapshotCurrent)->Unit(benchmark::kMicrosecond);

void BM_OneSettingsRead(benchmark::State &state)
{
    Store store;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.state->userDefaults().boolean(u"consent.recording"_s));
}
BENCHMARK(BM_OneSettingsRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}

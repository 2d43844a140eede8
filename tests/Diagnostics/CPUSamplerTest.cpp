// The CPU sampler: the arithmetic of its windows and streak, and real samples taken on its own
// thread while busy threads burn (and end) and the main thread is held up.
#include "Diagnostics/CPUSampler.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

TEST(CPUSamplerMeter, threeSaturatedWindowsInARowAreLoggedAndALowerOneStartsTheCountAgain)
{
    CPUSampler::Meter meter;
    std::chrono::nanoseconds wall = 0ns;
    double cpu = 0;
    meter.begin(cpu, wall);
    // Each window is 5 s; the percent is of one core.
    const auto window = [&](double percent) {
        wall += 5s;
        cpu += 5.0 * percent / 100.0;
        return meter.tick(cpu, wall);
    };
    struct Step
    {
        double percent;
        bool saturated;
        int streak;
    };
    const Step steps[] = {
        { 90, false, 1 },
        { 90, false, 2 },
        { 90, true, 3 },
        { 90, true, 4 },
        { 84.9, false, 0 },
        { 85, false, 1 },
        { 200, false, 2 },
        { 200, true, 3 },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.percent);
        const CPUSampler::Meter::Tick tick = window(step.percent);
        ASSERT_TRUE(tick.sample);
        EXPECT_NEAR(tick.sample->cpuPercent, step.percent, 1e-6);
        EXPECT_DOUBLE_EQ(tick.sample->wallSeconds, 5.0);
        EXPECT_EQ(tick.saturated, step.saturated);
        EXPECT_EQ(meter.streak(), step.streak);
    }
    EXPECT_EQ(CPUSampler::saturationLine({ 199.97, 5.9 }), u"sustained CPU load: 199% over 5s window"_s);
}

TEST(CPUSamplerMeter, aWindowOfHalfASecondGivesNoSampleButMovesTheReadingsOn)
{
    CPUSampler::Meter meter;
    meter.begin(10.0, 0s);
    EXPECT_TRUE(meter.tick(11.0, 5s).sample);
    EXPECT_EQ(meter.streak(), 0) << "20 % is below the threshold";
    EXPECT_FALSE(meter.tick(11.5, 5500ms).sample) << "exactly 0.5 s";
    const auto next = meter.tick(12.5, 6600ms);
    ASSERT_TRUE(next.sample);
    EXPECT_NEAR(next.sample->cpuPercent, 100.0 / 1.1, 1e-6) << "measured from the short window's readings";

    EXPECT_FALSE(meter.tick(std::nullopt, 20s).sample) << "a failed reading skips the tick";
    meter.begin(std::nullopt, 0s);
    EXPECT_FALSE(meter.tick(1.0, 5s).sample) << "a failed start reading keeps it silent";
    EXPECT_FALSE(meter.tick(2.0, 10s).sample);
}

TEST(CPUSampler, samplesOnItsOwnThreadCountingEndedThreadsWhileTheMainThreadIsHeldUp)
{
    CPUSampler sampler(1500ms);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<CPUSampler::Sample> samples;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> onMainThread { false };
    sampler.onSample = [&](const CPUSampler::Sample &sample) {
        if (std::this_thread::get_id() == mainThread)
            onMainThread = true;
        const std::lock_guard guard(lock);
        samples.push_back(sample);
        arrived.notify_all();
    };
    sampler.start();
    EXPECT_TRUE(sampler.isRunning());
    // Two threads each burn 0.8 s of their own processor time and end.
    std::atomic<double> burned { 0 };
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&burned] {
            const auto spent = [] {
                timespec now {};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
            };
            volatile double sink = 0;
            while (spent() < 0.8)
                sink = sink + 1.0;
            burned = burned + spent();
        });
    for (std::thread &thread : busy)
        thread.join();
    const std::size_t beforeEnd = [&] {
        const std::lock_guard guard(lock);
        return samples.size();
    }();
    // The main thread processes no events while it waits: samples still come, and the ones up to
    // the first after the threads ended hold all their time.
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 30s, [&] { return samples.size() > beforeEnd; }));
    double measured = 0;
    for (const CPUSampler::Sample &sample : samples) {
        EXPECT_GT(sample.wallSeconds, 0.5);
        measured += sample.cpuPercent * sample.wallSeconds / 100.0;
    }
    guard.unlock();
    EXPECT_GE(measured, burned.load()) << "the ended threads' time is the process's";
    EXPECT_FALSE(onMainThread);

    sampler.stop();
    EXPECT_FALSE(sampler.isRunning());
    const std::size_t afterStop = [&] {
        const std::lock_guard guard(lock);
        return samples.size();
    }();
    std::this_thread::sleep_for(1800ms);
    const std::lock_guard after(lock);
    EXPECT_EQ(samples.size(), afterStop) << "no sample after stop()";
}

} // namespace

} // namespace VELMORA_UNITY_ID

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QString>

namespace velmora {

class SerialExecutor;

// Samples this process's processor load (user + system time of every thread, ended ones too,
// over wall time, in percent of one core) on a thread of its own, so a stalled main thread is
// measured rather than waited for. Each sample goes to onSample on that thread; while the load
// stays at 85 % or more for three samples in a row, each one is logged as an error.
class CPUSampler final
{
public:
    struct Sample
    {
        double cpuPercent = 0;
        double wallSeconds = 0;
    };

    // The arithmetic of one tick, apart from the clocks: the readings, the window rule and the
    // saturation streak.
    class Meter
    {
    public:
        struct Tick
        {
            std::optional<Sample> sample; // none for a window of 0.5 s or less
            bool saturated = false; // the third or later sample in a row at 85 % or more
        };
        void begin(std::optional<double> cpuSeconds, std::chrono::nanoseconds wall);
        Tick tick(std::optional<double> cpuSeconds, std::chrono::nanoseconds wall);
        void reset();
        int streak() const { return m_streak; }

    private:
        std::optional<double> m_lastCPU;
        std::optional<std::chrono::nanoseconds> m_lastWall;
        int m_streak = 0;
    };

    explicit CPUSampler(std::chrono::milliseconds interval);
    ~CPUSampler();
    CPUSampler(const CPUSampler &) = delete;
    CPUSampler &operator=(const CPUSampler &) = delete;

    // Called on the sampler's thread; set before start().
    std::function<void(const Sample &)> onSample;

    // (Re)starts from fresh readings and a zero streak; the first sample comes one period later.
    void start();
    // Stops and forgets the readings: once it returns, no sample is delivered.
    void stop();
    bool isRunning() const { return m_running.load(); }

    // The process's user + system CPU seconds so far, ended threads included; none when the
    // clock cannot be read.
    static std::optional<double> processCPUSeconds();
    // "sustained CPU load: <percent>% over <window>s window", both truncated.
    static QString saturationLine(const Sample &sample);

private:
    struct State;

    std::chrono::milliseconds m_interval;
    std::atomic<bool> m_running { false };
    // Held while a sample is delivered and while stop() retires the run, so no sample follows it.
    std::mutex m_delivery;
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace velmora

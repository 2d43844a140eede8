#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace velmora {

// Samples this process's processor load (user + system time over wall time, in percent of one
// core) on a timer. Each sample goes to onSample with the load and the window it covers.
class CPUSampler final : public QObject
{
    Q_OBJECT

public:
    explicit CPUSampler(std::chrono::milliseconds interval, QObject *parent = nullptr);
    ~CPUSampler() override;

    std::function<void(double percent, double windowSeconds)> onSample;

    // Begins sampling; restarts when already running.
    void start();
    // Cancels the timer and resets the counters.
    void stop();
    bool isRunning() const;

    // The process's user + system CPU seconds so far; none when /proc cannot be read.
    static std::optional<double> processCPUSeconds();

private:
    void sample();

    std::chrono::milliseconds m_interval;
    QTimer *m_timer = nullptr;
    std::optional<double> m_lastCPU;
    std::chrono::steady_clock::time_point m_lastWall;
};

} // namespace velmora

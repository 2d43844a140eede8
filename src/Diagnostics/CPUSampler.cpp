/*
 * Turns two clocks into a load figure: on a timer tick, the growth in process CPU time is divided
 * by the growth in steady-clock time since the previous reading. start() and stop() each bump a
 * shared run number and then post their work to the executor, so a queued job or tick of a
 * superseded run can tell and quit. The timer and the meter are touched only on the executor's
 * thread and need no lock; m_delivery guards the run change and the hand-over of a sample.
 */
#include "Diagnostics/CPUSampler.h"

#include "Config/Log.h"
#include "Platform/Async/Executor.h"

#include <QString>
#include <QTimer>

#include <time.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr double saturationPercent = 85.0;
constexpr int saturationStreak = 3;
constexpr std::chrono::milliseconds minimumWindow { 500 };

std::chrono::nanoseconds monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

// What only the sampler's thread touches, but for the run number that stop() bumps.
struct CPUSampler::State
{
    Meter meter;
    QTimer *timer = nullptr; // on the sampler's thread while running
    std::atomic<quint64> run { 0 };
};

void CPUSampler::Meter::begin(std::optional<double> cpuSeconds, std::chrono::nanoseconds wall)
{
    reset();
    m_lastCPU = cpuSeconds;
    m_lastWall = wall;
}

CPUSampler::Meter::Tick CPUSampler::Meter::tick(std::optional<double> cpuSeconds, std::chrono::nanoseconds wall)
{
    // A failed reading skips the tick; a failed start reading keeps the sampler silent until
    // the next start.
    if (!cpuSeconds || !m_lastCPU || !m_lastWall)
        return {};
    const double previousCPU = *m_lastCPU;
    const double window = std::chrono::duration<double>(wall - *m_lastWall).count();
    m_lastCPU = cpuSeconds;
    m_lastWall = wall;
    // The readings have already moved on, so a window of 500 ms or less is dropped rather than
    // added to the next one, and the streak keeps its count.
    if (window <= std::chrono::duration<double>(minimumWindow).count())
        return {};
    // CPU time is summed over threads, so the figure can pass 100: in a 2-second window, 1.8 CPU
    // seconds give 90 and 3 give 150.
    const double percent = (*cpuSeconds - previousCPU) / window * 100.0;
    if (percent >= saturationPercent)
        ++m_streak;
    else
        m_streak = 0;
    return { Sample { percent, window }, m_streak >= saturationStreak };
}

void CPUSampler::Meter::reset()
{
    m_lastCPU.reset();
    m_lastWall.reset();
    m_streak = 0;
}

CPUSampler::CPUSampler(std::chrono::milliseconds interval)
    : m_interval(interval)
    , m_state(std::make_shared<State>())
    , m_executor(std::make_unique<SerialExecutor>(u"cpu-sampler"_s))
{ }

CPUSampler::~CPUSampler()
{
    stop();
    // The timer lives on the sampler's thread and goes there, before the thread ends.
    m_executor->post([state = m_state] {
        delete state->timer;
        state->timer = nullptr;
    });
    m_executor.reset();
}

void CPUSampler::start()
{
    stop();
    quint64 run = 0;
    {
        const std::lock_guard lock(m_delivery);
        run = ++m_state->run;
        m_running = true;
    }
    // Both readings are taken before posting, so time the job spends queued counts towards the
    // first window.
    const std::chrono::nanoseconds startedAt = monotonicNow();
    const std::optional<double> startCPU = processCPUSeconds();
    m_executor->post([this, state = m_state, run, startedAt, startCPU, interval = m_interval] {
        if (state->run.load() != run)
            return;
        state->meter.begin(startCPU, startedAt);
        if (!state->timer) {
            state->timer = new QTimer;
            state->timer->setTimerType(Qt::PreciseTimer);
        }
        // The previous run's handler holds an older run number; left connected, it would still
        // feed the meter on each timeout.
        QObject::disconnect(state->timer, nullptr, nullptr, nullptr);
        // The sampler outlives its thread's jobs and timer (its destructor waits for both).
        QObject::connect(state->timer, &QTimer::timeout, state->timer, [this, state, run] {
            const Meter::Tick tick = state->meter.tick(processCPUSeconds(), monotonicNow());
            if (!tick.sample)
                return;
            // The run is compared under the lock that stop() takes to bump it, so a tick overtaken
            // by stop() ends here. onSample runs with this lock held and must not call start() or
            // stop().
            const std::lock_guard lock(m_delivery);
            if (state->run.load() != run)
                return;
            if (tick.saturated)
                qCCritical(Log::general, "%s", qUtf8Printable(saturationLine(*tick.sample)));
            if (onSample)
                onSample(*tick.sample);
        });
        state->timer->start(interval);
    });
}

void CPUSampler::stop()
{
    {
        const std::lock_guard lock(m_delivery);
        ++m_state->run;
        m_running = false;
    }
    m_executor->post([state = m_state] {
        if (state->timer)
            state->timer->stop();
        state->meter.reset();
    });
}

std::optional<double> CPUSampler::processCPUSeconds()
{
    timespec spent {};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent) != 0)
        return std::nullopt;
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

QString CPUSampler::saturationLine(const Sample &sample)
{
    return u"sustained CPU load: %1% over %2s window"_s.arg(qint64(sample.cpuPercent)).arg(qint64(sample.wallSeconds));
}

} // namespace velmora

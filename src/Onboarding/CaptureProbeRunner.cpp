/*
 * Runs one capture check: starts the system source, then the microphone, waits for the set
 * duration, stops both and turns what was heard into a verdict. Levels cross from the capture
 * threads through a mutex-guarded Meter: the handlers made in startSource add to it and post
 * drain, which moves the sums into the members on the main thread and signals. The run number in
 * the Meter gates this path, so run() sets it before the sources start and zeroes it before they
 * stop.
 */
#include "CaptureProbeRunner.h"

#include "CaptureProbeSource.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Async/ThreadHop.h"

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

// What the capture threads hand over: per track the latest level, the highest one and the count
// of signal blocks since the main thread's last pass. `run` is the run whose levels are taken;
// 0 while none listens, so levels that arrive or wait in the queue after the stop are dropped.
struct CaptureProbeRunner::Meter
{
    struct Accumulated
    {
        double latest = 0;
        double peak = 0;
        int signalBlocks = 0;
        // Set when a pass is posted and cleared when one takes the sums; blocks in between only
        // add to them.
        bool passQueued = false;
    };

    std::mutex mutex;
    quint64 run = 0;
    Accumulated mic;
    Accumulated system;
    CaptureProbeRunner *runner = nullptr; // read on the main thread only

    Accumulated &of(Track track) { return track == Track::mic ? mic : system; }
};

namespace {

AnalyticsEvent::AudioCheckVerdict reported(CaptureProbe::Verdict verdict)
{
    switch (verdict) {
    case CaptureProbe::Verdict::pass:
        return AnalyticsEvent::AudioCheckVerdict::pass;
    case CaptureProbe::Verdict::micOnly:
        return AnalyticsEvent::AudioCheckVerdict::micOnly;
    case CaptureProbe::Verdict::systemOnly:
        return AnalyticsEvent::AudioCheckVerdict::systemOnly;
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case CaptureProbe::Verdict::silent:
        break;
    }
    return AnalyticsEvent::AudioCheckVerdict::silent;
}

// Rethrows the stored exception so that the catch clauses can sort it by type; the first match
// wins, so the timeout's own wording comes first. The pointer must not be null.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        // With kStartTimeout at 5000 ms this reads "did not start within 5 seconds"; the cast
        // drops fractions of a second.
        return u"did not start within %1 seconds"_s.arg(
            std::chrono::duration_cast<std::chrono::seconds>(CaptureProbeRunner::kStartTimeout).count());
    } catch (const Error &error) {
        return error.userMessage();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

} // namespace

CaptureProbeRunner::CaptureProbeRunner(std::shared_ptr<CaptureProbeSource> mic,
    std::shared_ptr<CaptureProbeSource> system, std::chrono::milliseconds duration, Reporter report, Sleeper *sleeper,
    QObject *parent)
    : QObject(parent)
    , m_mic(std::move(mic))
    , m_system(std::move(system))
    , m_duration(duration)
    , m_report(std::move(report))
    , m_sleeper(sleeper ? *sleeper : systemSleeper())
    , m_meter(std::make_shared<Meter>())
{
    m_meter->runner = this;
}

CaptureProbeRunner::~CaptureProbeRunner()
{
    // Handlers and queued passes hold the Meter weakly and may have locked it just now; the
    // cleared fields turn them away. The guard ends before the members are destroyed.
    std::lock_guard lock(m_meter->mutex);
    m_meter->run = 0;
    m_meter->runner = nullptr;
}

int CaptureProbeRunner::queuedLevelPasses() const
{
    std::lock_guard lock(m_meter->mutex);
    return int(m_meter->mic.passQueued) + int(m_meter->system.passQueued);
}

void CaptureProbeRunner::drain(Track track)
{
    // Copied under the lock and applied outside it: a slot on levelsChanged may call
    // queuedLevelPasses(), which takes the same mutex.
    Meter::Accumulated taken;
    {
        std::lock_guard lock(m_meter->mutex);
        Meter::Accumulated &pending = m_meter->of(track);
        taken = pending;
        // Also clears passQueued, so the next block posts a new pass. This comes before the run
        // check, so a stopped run leaves no flag behind.
        pending = {};
        if (m_meter->run == 0)
            return; // stopped meanwhile: the meters stay at rest and the verdict as decided
    }
    if (track == Track::mic) {
        m_micLevel = taken.latest;
        m_micPeak = std::max(m_micPeak, taken.peak);
        m_micSignalBuffers += taken.signalBlocks;
    } else {
        // Blocks are not counted here, since the verdict takes only the peak of this track.
        m_systemLevel = taken.latest;
        m_systemPeak = std::max(m_systemPeak, taken.peak);
    }
    Q_EMIT levelsChanged();
}

QCoro::Task<void> CaptureProbeRunner::startSource(
    TaskContext context, CaptureProbeSource &source, Track track, QString prefix, QStringList &failures)
{
    const quint64 run = m_runs;
    std::weak_ptr<Meter> weak = m_meter;
    CaptureProbeSource::LevelHandler onLevel = [weak, track, run](double level) {
        const std::shared_ptr<Meter> meter = weak.lock();
        if (!meter)
            return;
        std::lock_guard lock(meter->mutex);
        // A handler keeps the number of the run it was made for: one from run 1 is ignored while
        // run 2 listens.
        if (meter->run != run)
            return;
        Meter::Accumulated &pending = meter->of(track);
        // Blocks of 0.2, 0.6 and 0.4 between two passes leave latest 0.4 and peak 0.6, so a short
        // loud block still reaches the peak.
        pending.latest = level;
        pending.peak = std::max(pending.peak, level);
        if (level >= CaptureProbe::kLevelThreshold)
            ++pending.signalBlocks;
        if (pending.passQueued)
            return;
        pending.passQueued = true;
        async::postToMainThread(weak, [track](Meter &alive) {
            if (alive.runner)
                alive.runner->drain(track);
        });
    };
    try {
        co_await async::withDeadline(
            context, m_sleeper, kStartTimeout, [&source, onLevel = std::move(onLevel)](TaskContext child) mutable {
                return source.start(std::move(child), std::move(onLevel));
            });
    } catch (const CancellationError &) {
        // The check was called off while starting: not a failure of the source.
    } catch (...) {
        // The failure is noted rather than rethrown, so the check goes on with the other source.
        failures.append(prefix + describe(std::current_exception()));
    }
}

QCoro::Task<void> CaptureProbeRunner::run(TaskContext context)
{
    if (m_isRunning)
        co_return;
    m_isRunning = true;
    m_verdict.reset();
    m_startFailure.reset();
    m_micPeak = 0;
    m_systemPeak = 0;
    m_micSignalBuffers = 0;
    // Counts from 1, so a live run never equals the 0 that means nobody listens.
    const quint64 run = ++m_runs;
    {
        std::lock_guard lock(m_meter->mutex);
        m_meter->run = run;
        m_meter->mic = {};
        m_meter->system = {};
    }
    Q_EMIT stateChanged();

    // Stopping must finish even when the check itself was cancelled.
    const TaskContext cleanup = context.unlinked();
    QStringList failures;
    co_await startSource(context, *m_system, Track::system, u"system audio: "_s, failures);
    co_await startSource(context, *m_mic, Track::mic, u"microphone: "_s, failures);

    if (m_duration.count() > 0 && !context.isCancelled()) {
        try {
            co_await m_sleeper.sleep(context, m_duration);
        } catch (const CancellationError &) {
            // Only the wait ends early.
        }
    }

    {
        // Closed before the sources stop, so blocks delivered during shutdown do not count. A pass
        // still queued finds 0 and discards its sums.
        std::lock_guard lock(m_meter->mutex);
        m_meter->run = 0;
    }
    co_await m_mic->stop(cleanup);
    co_await m_system->stop(cleanup);
    m_micLevel = 0;
    m_systemLevel = 0;
    Q_EMIT levelsChanged();
    m_startFailure = failures.isEmpty() ? std::nullopt : std::optional<QString>(failures.join(u" · "_s));
    // Kept in a local as well: a slot on the last stateChanged may start another run, which resets
    // m_verdict before the report below.
    const CaptureProbe::Verdict verdict = CaptureProbe::verdict(m_micPeak, m_micSignalBuffers, m_systemPeak);
    m_verdict = verdict;
    m_isRunning = false;
    Q_EMIT stateChanged();
    if (m_report)
        m_report(AnalyticsEvent::audioCheckResult(reported(verdict), AnalyticsEvent::AudioCheckStimulus::userAudio));
}

} // namespace velmora

/*
 * Smooths the input level, floors the clock to whole seconds, rate-limits level samples, batches
 * streamed answer text and runs guidance work one piece at a time. The meter and the clock write
 * their bindable properties without a lock. The gate and the text buffer keep their state behind
 * one, so different threads may call them. Answer text enters through append, leaves in batches
 * through takePending, which drain calls after each sleep, and is read whole by finish.
 */
#include "AppStateHelpers.h"

#include "Platform/Async.h"
#include "Platform/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

AudioMeterState::AudioMeterState(QObject *parent)
    : QObject(parent)
{ }

void AudioMeterState::update(double rawLevel)
{
    // `!(x >= 0)` also catches not-a-number.
    const double x = !(rawLevel >= 0.0) ? 0.0 : std::min(rawLevel, 1.0);
    const double current = m_level.value();
    // The weights of each branch add up to 1, so a level within 0 to 1 stays there. From 0, two
    // raw samples of 1.0 give 0.6 and then 0.84; a following 0 only lowers it to 0.6888.
    const double next = x > current ? 0.6 * x + 0.4 * current : 0.18 * x + 0.82 * current;
    if (next == current) {
        // The property only notifies on a change; the meter publishes every sample.
        Q_EMIT levelChanged();
        return;
    }
    m_level.setValue(next);
}

RecordingClockState::RecordingClockState(QObject *parent)
    : QObject(parent)
{ }

void RecordingClockState::tick(double elapsedSeconds)
{
    // Negative and not-a-number both count as 0.
    const double whole = elapsedSeconds > 0.0 ? std::floor(elapsedSeconds) : 0.0;
    if (whole != m_elapsed.value())
        m_elapsed.setValue(whole);
}

void RecordingClockState::reset()
{
    if (m_elapsed.value() != 0.0)
        m_elapsed.setValue(0.0);
}

bool AudioLevelUpdateGate::admit(double uptimeSeconds)
{
    return m_lastSampleAt.withLock([uptimeSeconds](std::optional<double> &last) {
        // With no earlier sample the first is admitted. A rejected one leaves the stored time
        // alone: after 10.00 is admitted, 10.03 is rejected and 10.06 passes. Testing and storing
        // under one lock keeps two threads from both passing on the same old time.
        if (last && uptimeSeconds - *last < minimumInterval)
            return false;
        last = uptimeSeconds;
        return true;
    });
}

bool AudioLevelUpdateGate::admitNow()
{
    return admit(SystemInfo::uptimeSeconds());
}

void AIStreamDeltaBuffer::append(const QString &delta)
{
    if (delta.isEmpty())
        return;
    // The lock keeps a reference to the delta in each list; the text is joined outside it.
    m_text.withLock([&delta](Text &text) {
        text.pending.append(delta);
        text.complete.append(delta);
    });
}

QString AIStreamDeltaBuffer::takePending()
{
    return m_text.withLock([](Text &text) { return std::exchange(text.pending, QStringList()); }).join(QString());
}

QString AIStreamDeltaBuffer::finish()
{
    QStringList dropped;
    const QStringList complete = m_text.withLock([&dropped](Text &text) {
        // Swapping instead of clearing lets the dropped pieces be destroyed after the lock is
        // released. The complete list stays, so a second call returns the same text.
        dropped.swap(text.pending);
        return text.complete;
    });
    return complete.join(QString());
}

QCoro::Task<void> AIStreamDeltaBuffer::drain(TaskContext context, Sleeper &sleeper,
    std::shared_ptr<AIStreamDeltaBuffer> buffer, std::function<bool()> stillCurrent,
    std::function<void(const QString &)> publish)
{
    while (!context.isCancelled()) {
        co_await sleeper.sleep(context, drainInterval);
        // Checked after the sleep and before the take, so an outdated drain leaves the pending
        // text in the buffer instead of publishing it.
        if (!stillCurrent())
            co_return;
        const QString pending = buffer->takePending();
        if (!pending.isEmpty())
            publish(pending);
    }
}

BundledSkillGuidanceWorker::BundledSkillGuidanceWorker()
    : m_executor(std::make_unique<SerialExecutor>(u"BundledSkillGuidanceWorker"_s))
{ }

BundledSkillGuidanceWorker &BundledSkillGuidanceWorker::shared()
{
    // Function-local static: thread-safe one-time creation; deliberately never destroyed, so no
    // caller can reach a stopped worker during process exit.
    static BundledSkillGuidanceWorker *const worker = new BundledSkillGuidanceWorker();
    return *worker;
}

QCoro::Task<std::optional<QString>> BundledSkillGuidanceWorker::guidance(
    TaskContext context, std::function<std::optional<QString>()> compute)
{
    if (context.isCancelled())
        co_return std::nullopt;
    try {
        // Awaited inside the try, so that a CancellationError thrown along the way reaches the
        // catch below; other exceptions are not caught here.
        co_return co_await async::runOn(*m_executor, context,
            [compute = std::move(compute)](TaskContext inner) -> QCoro::Task<std::optional<QString>> {
                // The task may have been cancelled while the work waited its turn on the executor,
                // so this is asked again before compute starts.
                if (inner.isCancelled())
                    co_return std::nullopt;
                co_return compute();
            });
    } catch (const CancellationError &) {
        // A caller cancelled on the way to the worker gets no guidance, not a failure.
        co_return std::nullopt;
    }
}

TranscriptionPerformanceNotice::Action TranscriptionPerformanceNotice::Action::makeUseLighterLocalModel(
    const QString &modelID)
{
    return Action { useLighterLocalModel, modelID };
}

bool operator==(const TranscriptionPerformanceNotice::Action &a, const TranscriptionPerformanceNotice::Action &b)
{
    if (a.kind != b.kind)
        return false;
    return a.kind != TranscriptionPerformanceNotice::Action::useLighterLocalModel || a.modelID == b.modelID;
}

} // namespace velmora

#include "moc_AppStateHelpers.cpp"

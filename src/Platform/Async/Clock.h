#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

class TaskContext;
namespace detail {
class PostQueue;
} // namespace detail

// Time as the app reads it, injected so that cadences, timeouts and retries can be tested
// with a manual clock.
class Clock
{
public:
    virtual ~Clock();
    // Monotonic time since an arbitrary origin; for durations and deadlines.
    virtual std::chrono::milliseconds uptime() const = 0;
    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;
};

// Waiting, injected for the same reason.
class Sleeper
{
public:
    virtual ~Sleeper();
    // Resumes after `duration`; throws CancellationError as soon as `context` is cancelled
    // (stopping the timer underneath). A duration of zero or less still yields once.
    virtual QCoro::Task<void> sleep(TaskContext context, std::chrono::milliseconds duration) = 0;
};

Clock &systemClock();
Sleeper &systemSleeper();

// A clock that moves only when told, and a sleeper driven by it. advance() and settle() belong to
// the thread that owns it (a test's main thread); reading the time and sleeping work from any
// thread: capture threads stamp with it, and work on other executors sleeps on it.
class ManualClock final : public Clock, public Sleeper
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    Q_DISABLE_COPY_MOVE(ManualClock)
    ~ManualClock() override;

    std::chrono::milliseconds uptime() const override;
    QDateTime now() const override;
    QCoro::Task<void> sleep(TaskContext context, std::chrono::milliseconds duration) override;

    // Moves time forward, waking each sleeper due on the way in deadline order and letting
    // the work it resumes run (so it can sleep again) before moving on: on this thread and on
    // every executor a woken sleeper was on.
    void advance(std::chrono::milliseconds by);
    // Lets already-resumed work run without moving time, on this thread and on the executors of
    // sleepers woken so far.
    void settle();
    int sleeperCount() const;
    // The earliest deadline of a waiting sleeper, if any.
    std::optional<std::chrono::milliseconds> nextDeadline() const;

private:
    struct Waiter;
    void wakeDue();

    QDateTime m_start;
    std::atomic<std::chrono::milliseconds> m_elapsed { std::chrono::milliseconds(0) };
    // Guards the waiters, the sequence and the woken queues; never held while resuming.
    mutable std::mutex m_mutex;
    quint64 m_sequence = 0;
    std::multimap<std::pair<std::chrono::milliseconds, quint64>, std::shared_ptr<Waiter>> m_waiters;
    // The queues of other threads that woken sleepers resumed on, until their work has run.
    std::vector<std::shared_ptr<detail::PostQueue>> m_wokenQueues;
};

} // namespace velmora

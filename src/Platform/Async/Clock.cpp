/*
 * Supplies real time and waiting through Qt timers, and a manual clock whose sleepers are entries
 * in a map ordered by deadline. A manual sleep files its waiter there; advance() steps the time
 * from one deadline to the next, wakeDue() removes and resumes the waiters that are due, and
 * settle() lets the resumed work run before time moves again. The mutex guards the map and the
 * list of woken queues and is released before a continuation is resumed.
 */
#include "Clock.h"

#include "Continuation.h"
#include "Executor.h"
#include "TaskContext.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace velmora {

Clock::~Clock() = default;
Sleeper::~Sleeper() = default;

namespace {

class SystemClock final : public Clock
{
public:
    // The origin of uptime() is the construction, which for systemClock() is its first call.
    SystemClock() { m_timer.start(); }
    std::chrono::milliseconds uptime() const override { return std::chrono::milliseconds(m_timer.elapsed()); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

private:
    QElapsedTimer m_timer;
};

class SystemSleeper final : public Sleeper
{
public:
    QCoro::Task<void> sleep(TaskContext context, std::chrono::milliseconds duration) override
    {
        context.checkCancellation();
        if (duration <= std::chrono::milliseconds::zero()) {
            co_await async::yield();
            // yield() is not given the context, so a cancellation that arrives during it is
            // noticed only here.
            context.checkCancellation();
            co_return;
        }
        // The timer lives on the sleeping thread and is deleted on whichever path ends first.
        auto timer = std::make_shared<QPointer<QTimer>>();
        auto start = [timer, duration](CheckedContinuation<void> continuation) {
            auto *t = new QTimer();
            t->setSingleShot(true);
            t->setTimerType(Qt::PreciseTimer);
            // With the timer as the connection's context object, deleting it also drops the lambda
            // and the continuation handle inside.
            QObject::connect(t, &QTimer::timeout, t, [t, continuation]() {
                continuation.resume();
                t->deleteLater();
            });
            *timer = t;
            t->start(duration);
        };
        ContinuationOptions<void> options { .name = "sleep", .context = context };
        options.onCancel = [timer]() {
            // The QPointer is null once a fired timer has been deleted, so a late cancellation
            // touches nothing.
            if (QTimer *t = timer->data()) {
                t->stop();
                t->deleteLater();
            }
        };
        co_await withCheckedContinuation<void>(std::move(start), std::move(options));
    }
};

} // namespace

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

Sleeper &systemSleeper()
{
    static SystemSleeper sleeper;
    return sleeper;
}

struct ManualClock::Waiter
{
    // Empty until the sleep suspends and files the waiter in the map.
    std::optional<CheckedContinuation<void>> continuation;
    // The sleeping thread's queue: advance() waits for the work it resumes there.
    std::shared_ptr<detail::PostQueue> queue;
};

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
{ }

ManualClock::~ManualClock()
{
    // Sleepers still waiting resume with CancellationError rather than hang.
    decltype(m_waiters) waiters;
    {
        const std::lock_guard lock(m_mutex);
        waiters.swap(m_waiters);
    }
    for (auto &[key, waiter] : waiters) {
        if (waiter->continuation)
            waiter->continuation->resumeThrowing(CancellationError());
    }
}

std::chrono::milliseconds ManualClock::uptime() const
{
    return m_elapsed;
}

QDateTime ManualClock::now() const
{
    // Derived from the same counter as uptime(), so the two move together: a start of 09:00
    // advanced by 1500 ms reads 09:00:01.500.
    return m_start.addMSecs(m_elapsed.load().count());
}

QCoro::Task<void> ManualClock::sleep(TaskContext context, std::chrono::milliseconds duration)
{
    context.checkCancellation();
    auto waiter = std::make_shared<Waiter>();
    waiter->queue = detail::currentQueue();
    std::pair<std::chrono::milliseconds, quint64> key;
    {
        const std::lock_guard lock(m_mutex);
        // The sequence number keeps keys unique and wakes equal deadlines in call order; a
        // negative duration counts as zero. At 100 ms, sleeps of 50, 50 and -5 get the keys (150,
        // 1), (150, 2) and (100, 3), and the third is due at once.
        key = std::make_pair(m_elapsed.load() + std::max(duration, std::chrono::milliseconds::zero()), ++m_sequence);
    }
    auto start = [this, waiter, key](CheckedContinuation<void> continuation) {
        bool due = false;
        {
            const std::lock_guard lock(m_mutex);
            waiter->continuation = std::move(continuation);
            m_waiters.emplace(key, waiter);
            // Covers zero durations, and time that another thread moved past the deadline after
            // the key was computed.
            due = key.first <= m_elapsed.load();
        }
        if (due)
            wakeDue();
    };
    ContinuationOptions<void> options { .name = "manualClock.sleep", .context = context };
    options.onCancel = [this, key]() {
        const std::lock_guard lock(m_mutex);
        // The key is unique, so this removes this sleeper alone, or nothing when it was already
        // woken.
        auto [begin, end] = m_waiters.equal_range(key);
        m_waiters.erase(begin, end);
    };
    co_await withCheckedContinuation<void>(std::move(start), std::move(options));
}

void ManualClock::wakeDue()
{
    const std::shared_ptr<detail::PostQueue> own = detail::currentQueue();
    for (;;) {
        std::shared_ptr<Waiter> waiter;
        {
            // The map is read afresh each round because the lock is dropped to resume, and
            // sleepers may come or go meanwhile.
            const std::lock_guard lock(m_mutex);
            if (m_waiters.empty() || m_waiters.begin()->first.first > m_elapsed.load())
                return;
            waiter = m_waiters.begin()->second;
            m_waiters.erase(m_waiters.begin());
            // The calling thread's queue is left out: under advance(), settle() drains that one
            // directly.
            if (waiter->queue && waiter->queue != own)
                m_wokenQueues.push_back(waiter->queue);
        }
        if (waiter->continuation)
            waiter->continuation->resume();
    }
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const auto target = m_elapsed.load() + by;
    // Work already posted gets to register its sleeps at the old time, before the clock moves.
    settle();
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_waiters.empty() || m_waiters.begin()->first.first > target)
                break;
            // Time stops at each deadline, so a sleeper that sleeps again counts from there:
            // advance(100) from 0 with a repeated 30 ms sleep stops at 30, 60 and 90, then ends at
            // 100. The max keeps an overdue deadline from turning time back.
            m_elapsed = std::max(m_elapsed.load(), m_waiters.begin()->first.first);
        }
        wakeDue();
        settle();
    }
    m_elapsed = target;
    settle();
}

void ManualClock::settle()
{
    // Until this thread and every executor a sleeper woke on have run what they were given (work
    // resumed elsewhere may hand work back here, and the other way round). Bounded, so that a
    // thread that never runs its queue fails the test instead of hanging it.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        async::drainPostedWork();
        bool busy = false;
        {
            const std::lock_guard lock(m_mutex);
            std::erase_if(
                m_wokenQueues, [](const std::shared_ptr<detail::PostQueue> &queue) { return queue->pending() == 0; });
            busy = !m_wokenQueues.empty();
        }
        if (!busy)
            return;
        if (waited.elapsed() > 10'000)
            return;
        QThread::usleep(200);
    }
}

int ManualClock::sleeperCount() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_waiters.size());
}

std::optional<std::chrono::milliseconds> ManualClock::nextDeadline() const
{
    const std::lock_guard lock(m_mutex);
    if (m_waiters.empty())
        return std::nullopt;
    // A point on the uptime() scale, not the time left.
    return m_waiters.begin()->first.first;
}

} // namespace velmora

#pragma once

#include <QtGlobal>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QString;

namespace velmora {

namespace detail {

// A thread's queue of jobs, run in order by that thread's Qt event loop. Held by shared_ptr so
// that a job posted after the thread ended is dropped instead of reaching a dead object.
class PostQueue final
{
public:
    explicit PostQueue(QObject *target);
    Q_DISABLE_COPY_MOVE(PostQueue)

    // Thread-safe. False when the thread is gone and the job was dropped.
    bool post(std::function<void()> job);
    int pending() const noexcept { return m_pending.load(std::memory_order_acquire); }
    bool isCurrentThread() const;
    void detach();

private:
    mutable std::mutex m_mutex;
    QObject *m_target;
    std::atomic<int> m_pending { 0 };
};

// The queue of the calling thread, created on first use. The thread must run a Qt event loop.
std::shared_ptr<PostQueue> currentQueue();

} // namespace detail

// Where a coroutine runs: a thread with an event loop, one job at a time, in the order posted.
// A coroutine that suspends lets the next job run, which is how actors are
// re-entrant at suspension points.
class Executor
{
public:
    virtual ~Executor();
    // Thread-safe; runs `job` on this executor after the jobs already posted.
    virtual void post(std::function<void()> job) = 0;
    virtual bool isCurrent() const = 0;
};

// The application's main thread (the main actor).
Executor &mainExecutor();

// The executor of the calling thread.
Executor &currentExecutor();

// An actor's executor: its own named thread, serial and in order.
class SerialExecutor final : public Executor
{
public:
    explicit SerialExecutor(const QString &name);
    Q_DISABLE_COPY_MOVE(SerialExecutor)
    // Stops the thread after the jobs already posted; cancel the actor's tasks first.
    ~SerialExecutor() override;

    void post(std::function<void()> job) override;
    bool isCurrent() const override;
    QThread *thread() const { return m_thread.get(); }

private:
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<detail::PostQueue> m_queue;
};

namespace async {

// `co_await async::hopTo(executor)` continues the coroutine on `executor`. A no-op when already
// there. Return to the caller's executor before co_returning, or start the work with runOn(),
// which does that for you.
struct HopAwaiter
{
    Executor &executor;
    bool await_ready() const { return executor.isCurrent(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        executor.post([handle]() { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

inline HopAwaiter hopTo(Executor &executor)
{
    return HopAwaiter { executor };
}

// `co_await async::yield()` lets the jobs already queued on this thread run first.
struct YieldAwaiter
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        detail::currentQueue()->post([handle]() { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

inline YieldAwaiter yield()
{
    return {};
}

// Runs this thread's queued jobs (and anything they queue in turn) until none is left or
// `maxRounds` event-loop passes went by. True when the queue emptied. For tests and clocks.
bool drainPostedWork(int maxRounds = 10000);

} // namespace async

} // namespace velmora

#pragma once

#include <QtGlobal>

#include <atomic>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QString;

namespace velmora {

namespace detail {

// A thread's queue of jobs, run in order by that thread's Qt event loop. Held by shared_ptr so
// that a job posted after the thread ended is refused instead of reaching a dead object. Every
// job it accepts runs: what is still queued when the thread ends runs on it before it goes.
class PostQueue final
{
public:
    explicit PostQueue(QObject *target);
    Q_DISABLE_COPY_MOVE(PostQueue)

    // Thread-safe. False when the thread is gone and the job was refused (it never runs).
    [[nodiscard]] bool post(std::function<void()> job);
    int pending() const noexcept { return m_pending.load(std::memory_order_acquire); }
    bool isCurrentThread() const;
    // On the queue's thread: runs the oldest job (one per event its post() queued).
    void runNext();
    // On the queue's thread as it ends: refuses new jobs, then runs the accepted ones.
    void detachAndRunRest();

private:
    mutable std::mutex m_mutex;
    QObject *m_target;
    // The jobs themselves travel here, under the mutex, not inside Qt's events: the hand-off is
    // then one the thread sanitizer can see.
    std::deque<std::function<void()>> m_jobs;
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
    // Thread-safe; runs `job` on this executor after the jobs already posted. False when the
    // executor's thread has ended: the job is refused and never runs, so the caller must resume
    // whatever waits on it some other way.
    virtual bool post(std::function<void()> job) = 0;
    virtual bool isCurrent() const = 0;
};

// Thrown into a coroutine that hopped to an executor whose thread had already ended.
class ExecutorGoneError;

// The application's main thread (the main actor).
Executor &mainExecutor();
// Binds mainExecutor() to the calling thread, the main one, before any other thread starts; the
// app and the test main call it right after creating the application object. Until then a
// post from another thread is accepted too, never by blocking on the main thread.
void initializeMainExecutor();

// The executor of the calling thread, bound to it: from any other thread isCurrent() is false
// and post() reaches that thread (false once it has ended). Stays valid for the process.
Executor &currentExecutor();

namespace detail {
// A main-thread executor of its own, made as mainExecutor() is, for tests of its first use.
std::unique_ptr<Executor> makeApplicationExecutor();
// Posts `handle.resume()` to the executor, or to this thread's queue; false when refused.
bool postResumption(Executor &executor, std::coroutine_handle<> handle);
bool postResumptionHere(std::coroutine_handle<> handle);
} // namespace detail

// An actor's executor: its own named thread, serial and in order.
class SerialExecutor final : public Executor
{
public:
    explicit SerialExecutor(const QString &name);
    Q_DISABLE_COPY_MOVE(SerialExecutor)
    // Stops the thread after the jobs already posted; cancel the actor's tasks first. Safe on the
    // executor's own thread too (its last owner let go inside one of its jobs): the thread then
    // ends after the current job and the queued ones.
    ~SerialExecutor() override;

    bool post(std::function<void()> job) override;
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
// An executor whose thread has ended refuses the hop: the coroutine goes on where it was and the
// co_await throws ExecutorGoneError.
struct HopAwaiter
{
    Executor &executor;
    bool await_ready() const { return executor.isCurrent(); }
    // Once the post is accepted the coroutine may already run (and this awaiter be gone) on the
    // other thread, so nothing is written here after it: where the coroutine goes on tells
    // whether the hop was taken. The post is out of line so that none of its temporaries can
    // live in the coroutine's frame.
    bool await_suspend(std::coroutine_handle<> handle) { return detail::postResumption(executor, handle); }
    void await_resume() const
    {
        if (!executor.isCurrent())
            throwExecutorGone();
    }
    [[noreturn]] static void throwExecutorGone();
};

inline HopAwaiter hopTo(Executor &executor)
{
    return HopAwaiter { executor };
}

// `co_await async::yield()` lets the jobs already queued on this thread run first. On a thread
// that is ending (its queue refuses jobs) it goes on at once.
struct YieldAwaiter
{
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) { return detail::postResumptionHere(handle); }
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

/*
 * Drives the serial executor, the checked continuation and the lock wrapper with real threads, and
 * checks the order, thread and outcome that the awaiting side sees. Several continuation tests
 * share one pattern: a coroutine awaits withCheckedContinuation, its start function stashes the
 * handle in a local optional, and the test then resumes, cancels or drops that handle from
 * outside. Those tests spawn the coroutine and call async::drainPostedWork() first, because there
 * is no handle until the body has run to its suspension. Locals are captured by reference, so the
 * tests wait for their tasks before returning.
 */
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runAsync;
using velmora::test::waitUntil;

namespace {

TEST(SerialExecutor, runsOneJobAtATimeInPostingOrderUnderLoad)
{
    SerialExecutor executor(QStringLiteral("test.serial"));
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::atomic<int> active { 0 };
    std::atomic<int> overlaps { 0 };
    std::atomic<int> total { 0 };
    std::vector<std::vector<int>> seen(producers); // touched only on the executor

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                executor.post([&, p, i] {
                    // fetch_add returns the count before this job, so anything but 0 means another
                    // job was still between its own fetch_add and fetch_sub.
                    if (active.fetch_add(1) != 0)
                        ++overlaps;
                    EXPECT_TRUE(executor.isCurrent());
                    seen[p].push_back(i);
                    active.fetch_sub(1);
                    // Counted last, after the write to seen: once the main thread reads the full
                    // total, the plain vectors are complete and can be read there without a lock.
                    ++total;
                });
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Joining the producers only proves that the jobs were posted, not that they ran. The wait
    // ends at 4 * 2000 = 8000 finished jobs.
    ASSERT_TRUE(waitUntil([&] { return total.load() == producers * perProducer; }));
    EXPECT_EQ(overlaps.load(), 0);
    for (const auto &values : seen) {
        // The size check catches lost or repeated jobs, which a sorted but shorter list would
        // hide.
        ASSERT_EQ(int(values.size()), perProducer);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "each producer's jobs ran in order";
    }
}

TEST(SerialExecutor, isReentrantAtSuspensionPointsAndHopsBackToTheMainThread)
{
    SerialExecutor executor(QStringLiteral("test.actor"));
    QThread *mainThread = QThread::currentThread();
    std::vector<std::string> log; // touched only on the executor
    std::atomic<bool> releaseFirst { false };

    // Both bodies are spawned on the same executor, so the second can only run while the first is
    // suspended. If a suspended job kept the executor busy, the first would poll for a flag that
    // nobody could set.
    auto first = async::spawn(
        TaskContext(),
        [&](TaskContext context) -> QCoro::Task<void> {
            log.push_back("first starts");
            // Suspends on the actor; the second job runs meanwhile.
            while (!releaseFirst.load())
                co_await systemSleeper().sleep(context, 1ms);
            // The sleep must resume on the executor and not on the timer's thread, since log has
            // no lock of its own.
            EXPECT_TRUE(executor.isCurrent());
            log.push_back("first resumes");
        },
        &executor);
    auto second = async::spawn(
        TaskContext(),
        [&](TaskContext) -> QCoro::Task<void> {
            log.push_back("second runs");
            // Set after the log entry, so "second runs" is in place before the first job can leave
            // its loop.
            releaseFirst = true;
            co_return;
        },
        &executor);

    auto hops = [&]() -> QCoro::Task<bool> {
        co_await first.wait();
        co_await second.wait();
        // Sampled before any explicit hop: waiting for tasks that ended on the executor must by
        // itself resume this coroutine on the main thread.
        const bool backOnMain = QThread::currentThread() == mainThread;
        co_await async::hopTo(executor);
        const bool onActor = executor.isCurrent();
        co_await async::hopTo(mainExecutor());
        // The last comparison is evaluated after the hop to mainExecutor(), so it checks the way
        // back.
        co_return backOnMain &&onActor &&QThread::currentThread() == mainThread;
    };
    EXPECT_TRUE(runAsync(hops()));
    // Read from the main thread only after both tasks were awaited, when no job writes to log any
    // more.
    EXPECT_EQ(log, (std::vector<std::string> { "first starts", "second runs", "first resumes" }));
}

TEST(RunOn, returnsTheResultOnTheCallersThread)
{
    SerialExecutor executor(QStringLiteral("test.runOn"));
    QThread *mainThread = QThread::currentThread();
    auto run = [&]() -> QCoro::Task<std::pair<bool, bool>> {
        // The body returns the thread it ran on, so that both comparisons can be made in the
        // caller after it has resumed.
        QThread *ranOn = co_await async::runOn(
            executor, TaskContext(), [](TaskContext) -> QCoro::Task<QThread *> { co_return QThread::currentThread(); });
        co_return std::make_pair(ranOn == executor.thread(), QThread::currentThread() == mainThread);
    };
    auto [onExecutor, backOnMain] = runAsync(run());
    EXPECT_TRUE(onExecutor);
    EXPECT_TRUE(backOnMain);
}

// Records the names of misused continuations for as long as it lives, then puts the earlier
// handler back. The installed handler holds this object's address, so the object must stay where
// it was built.
class MisuseCapture
{
public:
    MisuseCapture()
        : m_previous(async::setContinuationMisuseHandler([this](const char *name) { names.emplace_back(name); }))
    { }
    ~MisuseCapture() { async::setContinuationMisuseHandler(m_previous); }
    // Declared before m_previous so that it is constructed before the handler that appends to it
    // is installed. The destructor body restores the old handler before this vector is destroyed.
    std::vector<std::string> names;

private:
    async::MisuseHandler m_previous;
};

TEST(CheckedContinuation, aSecondResumeIsCaughtAndIgnored)
{
    MisuseCapture misuse;
    std::optional<CheckedContinuation<int>> saved;
    auto wait = [&]() -> QCoro::Task<int> {
        co_return co_await withCheckedContinuation<int>(
            [&](CheckedContinuation<int> c) { saved = c; }, { .name = "test.double" });
    };
    auto handle = async::spawn(TaskContext(), [&](TaskContext) { return wait(); });
    // Lets the spawned body reach its suspension; before that, saved is still empty.
    async::drainPostedWork();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->resume(1));
    // The second resume returns false, its value 2 is dropped and the awaiter still gets 1. The
    // misuse handler is told the name given in the options.
    EXPECT_FALSE(saved->resume(2));
    EXPECT_EQ(runAsync(handle.value()), 1);
    EXPECT_EQ(misuse.names, std::vector<std::string> { "test.double" });
}

TEST(CheckedContinuation, resumedFromAnotherThreadContinuesOnTheAwaitingThread)
{
    QThread *mainThread = QThread::currentThread();
    auto wait = [&]() -> QCoro::Task<bool> {
        // The thread takes its own copy of the handle, because the start function's parameter is
        // gone once that function returns, possibly before the detached thread runs.
        int value = co_await withCheckedContinuation<int>(
            [](CheckedContinuation<int> c) { std::thread([c] { c.resume(9); }).detach(); });
        co_return value == 9 && QThread::currentThread() == mainThread;
    };
    EXPECT_TRUE(runAsync(wait()));
}

TEST(CheckedContinuation, anAbandonedContinuationResumesWithItsFallback)
{
    // The start function keeps no copy, so the last handle dies when it returns. That must resume
    // the awaiter, here with -1, or it would wait for good.
    auto withFallback = []() -> QCoro::Task<int> {
        co_return co_await withCheckedContinuation<int>(
            [](CheckedContinuation<int>) { /* owner drops it */ }, { .fallback = -1 });
    };
    EXPECT_EQ(runAsync(withFallback()), -1);

    auto withoutFallback = []() -> QCoro::Task<void> {
        co_await withCheckedContinuation<void>([](CheckedContinuation<void>) {}, { .name = "test.abandoned" });
    };
    EXPECT_THROW(runAsync(withoutFallback()), ContinuationAbandonedError);

    // An exception from the start function reaches the awaiter as it is, although the handle is
    // dropped by the same unwinding and could have been taken for abandoned.
    auto startThrows = []() -> QCoro::Task<void> {
        co_await withCheckedContinuation<void>([](CheckedContinuation<void>) { throw TimeoutError(); });
    };
    EXPECT_THROW(runAsync(startThrows()), TimeoutError);
}

TEST(CheckedContinuation, cancellationAbortsTheWorkAndALateResumeIsNoMisuse)
{
    MisuseCapture misuse;
    TaskContext context = TaskContext().child();
    std::optional<CheckedContinuation<int>> saved;
    bool aborted = false;
    auto wait = [&]() -> QCoro::Task<int> {
        // The awaiting coroutine runs under a fresh context; only the context in the options ties
        // this wait to the cancel() below.
        co_return co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) { saved = c; },
            { .context = context, .onCancel = [&] { aborted = true; } });
    };
    auto handle = async::spawn(TaskContext(), [&](TaskContext) { return wait(); });
    async::drainPostedWork();
    context.cancel();
    EXPECT_THROW(runAsync(handle.value()), CancellationError);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(saved->resume(3)) << "the operation reporting after the abort is ignored";
    EXPECT_TRUE(misuse.names.empty());

    // Already cancelled: the work is never started.
    bool started = false;
    auto never = [&]() -> QCoro::Task<void> {
        co_await withCheckedContinuation<void>(
            [&](CheckedContinuation<void> c) {
                started = true;
                c.resume();
            },
            { .context = context });
    };
    EXPECT_THROW(runAsync(never()), CancellationError);
    EXPECT_FALSE(started);
}

// Cancelling destroys the last handle from inside onCancel, so abandonment and cancellation
// compete. The fallback makes a wrong winner visible: the await would return -1 instead of
// throwing.
TEST(CheckedContinuation, abortingThatDropsTheLastHandleStillEndsInCancellation)
{
    TaskContext context = TaskContext().child();
    std::optional<CheckedContinuation<int>> saved;
    auto wait = [&]() -> QCoro::Task<int> {
        // The abort releases the only handle, as an aborted network reply does.
        co_return co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) { saved = c; },
            { .fallback = -1, .context = context, .onCancel = [&] { saved.reset(); } });
    };
    auto handle = async::spawn(TaskContext(), [&](TaskContext) { return wait(); });
    async::drainPostedWork();
    context.cancel();
    EXPECT_THROW(runAsync(handle.value()), CancellationError);
}

TEST(LockGuarded, keepsEveryUpdateUnderContention)
{
    // Four threads push 5000 values each, so one lost update would leave fewer than 20000.
    // exchange() then hands back the old contents and leaves the empty vector behind.
    LockGuarded<std::vector<int>> values;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
                values.withLock([i](std::vector<int> &v) { v.push_back(i); });
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(values.withLock([](const std::vector<int> &v) { return v.size(); }), 20000u);
    EXPECT_EQ(values.exchange({}).size(), 20000u);
    EXPECT_TRUE(values.get().empty());
}

} // namespace

} // namespace VELMORA_UNITY_ID

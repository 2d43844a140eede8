// The async layer's promises at the edges: nothing resumes as if a cancellation never happened,
// no resumption vanishes with a thread, executors are bound to their threads and may go from
// their own, and the manual clock drives sleepers on other executors.
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <stdexcept>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runAsync;
using velmora::test::waitUntil;

namespace {

// --- A value never outruns a cancellation -------------------------------------------------

TEST(Cancellation, aBodyThatFinishesAfterItsCallerWasCancelledHandsBackNoValue)
{
    SerialExecutor worker(QStringLiteral("test.late"));
    // Each body cancels its caller and then returns a value anyway, as work that ignores the
    // cancellation would.
    const TaskContext viaRunOn = TaskContext().child();
    EXPECT_THROW(runAsync(async::runOn(worker, viaRunOn,
                     [viaRunOn](TaskContext) -> QCoro::Task<int> {
                         viaRunOn.cancel();
                         co_return 42;
                     })),
        CancellationError)
        << "runOn";

    const TaskContext viaSpawn = TaskContext().child();
    auto handle = async::spawn(viaSpawn, [viaSpawn](TaskContext) -> QCoro::Task<int> {
        viaSpawn.cancel();
        co_return 7;
    });
    EXPECT_THROW(runAsync(handle.value()), CancellationError) << "a spawned task's value()";

    const TaskContext viaGroup = TaskContext().child();
    auto inGroup = [viaGroup]() -> QCoro::Task<std::optional<int>> {
        co_return co_await async::withTaskGroup<int>(
            viaGroup, [viaGroup](TaskGroup<int> &group) -> QCoro::Task<std::optional<int>> {
                group.add([viaGroup](TaskContext) -> QCoro::Task<int> {
                    viaGroup.cancel();
                    co_return 1;
                });
                co_return co_await group.next();
            });
    };
    EXPECT_THROW(runAsync(inGroup()), CancellationError) << "TaskGroup::next()";

    // A task cancelled only after it finished keeps its value.
    auto finished = async::spawn(TaskContext(), [](TaskContext) -> QCoro::Task<int> { co_return 3; });
    runAsync(finished.wait());
    finished.cancel();
    EXPECT_EQ(runAsync(finished.value()), 3);
}

// --- No resumption vanishes ---------------------------------------------------------------

// The executor of a thread that has ended, and whether a job it accepted on its way out ran.
// The thread hands its executor over with a latch, which the thread sanitizer sees.
class EndedThread final : public QThread
{
public:
    EndedThread()
    {
        start();
        m_taken.wait();
        wait();
    }
    Executor *executor = nullptr;
    std::atomic<bool> lastJobRan { false };
    std::atomic<bool> accepted { false };

private:
    void run() override
    {
        executor = &currentExecutor();
        // Accepted just before the thread ends: it must still run.
        accepted = executor->post([this]() { lastJobRan = true; });
        m_taken.count_down();
    }
    std::latch m_taken { 1 };
};

TEST(Executor, aThreadThatEndsRunsWhatItAcceptedAndRefusesTheRest)
{
    EndedThread ended;
    EXPECT_TRUE(ended.accepted);
    EXPECT_TRUE(ended.lastJobRan);
    EXPECT_FALSE(ended.executor->post([] { ADD_FAILURE() << "ran on a thread that had ended"; }));
    EXPECT_FALSE(ended.executor->isCurrent());
}

TEST(Executor, hoppingToAnEndedThreadThrowsInsteadOfNeverResuming)
{
    EndedThread ended;
    auto hop = [&]() -> QCoro::Task<void> { co_await async::hopTo(*ended.executor); };
    EXPECT_THROW(runAsync(hop()), ExecutorGoneError);
    EXPECT_THROW(
        runAsync(async::runOn(*ended.executor, TaskContext(), [](TaskContext) -> QCoro::Task<int> { co_return 1; })),
        ExecutorGoneError);
}

// A thread with an event loop that hands over its executor.
class LoopThread final : public QThread
{
public:
    Executor *executor() const
    {
        m_taken.wait();
        return m_executor;
    }

private:
    void run() override
    {
        m_executor = &currentExecutor();
        m_taken.count_down();
        exec();
    }
    Executor *m_executor = nullptr;
    mutable std::latch m_taken { 1 };
};

TEST(Executor, currentExecutorIsBoundToTheThreadThatTookIt)
{
    LoopThread thread;
    thread.start();
    Executor &executor = *thread.executor();
    EXPECT_FALSE(executor.isCurrent()) << "taken on another thread";
    std::atomic<QThread *> ranOn { nullptr };
    EXPECT_TRUE(executor.post([&]() { ranOn = QThread::currentThread(); }));
    ASSERT_TRUE(waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &thread) << "a post reaches the thread it was taken on";
    thread.quit();
    thread.wait();
    EXPECT_FALSE(executor.post([] {}));
}

TEST(Executor, theMainExecutorsFirstPostFromAWorkerNeverWaitsOnTheMainThread)
{
    // A fresh main executor, as the app had before anything bound it: a sound-server thread
    // posts first while the main thread is joining that very thread.
    const std::unique_ptr<Executor> fresh = detail::makeApplicationExecutor();
    std::atomic<bool> ran { false };
    std::atomic<bool> accepted { false };
    std::thread worker([&]() { accepted = fresh->post([&]() { ran = QThread::currentThread() == qApp->thread(); }); });
    worker.join();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(waitUntil([&] { return ran.load(); })) << "runs on the main thread";
}

TEST(SerialExecutor, theLastOwnerMayLetGoOnTheExecutorsOwnThread)
{
    auto executor = std::make_shared<SerialExecutor>(QStringLiteral("test.selfRelease"));
    std::atomic<bool> queuedRan { false };
    std::atomic<bool> released { false };
    executor->post([keep = executor, &released]() mutable {
        keep.reset(); // the last reference, on the executor's own thread
        released = true;
    });
    executor->post([&]() { queuedRan = true; });
    executor.reset();
    EXPECT_TRUE(waitUntil([&] { return released && queuedRan; })) << "the queued job still ran";
}

// Run as a child by the next test: an executor let go by a static at exit, after the
// application object is gone and no thread is delivered its events any more.
TEST(SerialExecutor, DISABLED_letGoAtExit)
{
    struct LetGoAtExit
    {
        std::unique_ptr<SerialExecutor> executor = std::make_unique<SerialExecutor>(QStringLiteral("test.atExit"));
        ~LetGoAtExit()
        {
            executor->post([] { std::fputs("queued job ran\n", stdout); });
            executor.reset();
            std::fputs("let go\n", stdout);
            std::fflush(stdout);
        }
    };
    static LetGoAtExit held;
}

TEST(SerialExecutor, anExecutorLetGoAfterTheApplicationEndedStillEndsAndRunsWhatItHeld)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=SerialExecutor.DISABLED_letGoAtExit"),
            QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << "the process never ended: " << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("queued job ran\nlet go\n")) << output.constData();
}

// --- Continuations ------------------------------------------------------------------------

TEST(CheckedContinuation, itsContextIsHeldByValueNotByTheAddressOfAGoneVariable)
{
    std::optional<CheckedContinuation<int>> saved;
    // The awaiter outlives the parameter it was given: a pointer to it would dangle.
    auto make = [&saved](TaskContext context) {
        return withCheckedContinuation<int>(
            [&saved](CheckedContinuation<int> continuation) { saved = continuation; }, { .context = context });
    };
    const TaskContext context = TaskContext().child();
    auto awaitIt = [&]() -> QCoro::Task<int> { co_return co_await make(context); };
    auto task = awaitIt();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    context.cancel();
    EXPECT_THROW(runAsync(std::move(task)), CancellationError);
}

TEST(CheckedContinuation, aStartThatThrowsStillReportsALaterSecondResume)
{
    int misuses = 0;
    const auto previous = async::setContinuationMisuseHandler([&](const char *) { ++misuses; });
    std::optional<CheckedContinuation<int>> kept;
    auto awaitIt = [&]() -> QCoro::Task<int> {
        co_return co_await withCheckedContinuation<int>([&](CheckedContinuation<int> continuation) {
            kept = continuation;
            throw std::runtime_error("start failed");
        });
    };
    EXPECT_THROW(runAsync(awaitIt()), std::runtime_error);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->resume(1));
    EXPECT_EQ(misuses, 1) << "a failed start is not a cancellation";
    async::setContinuationMisuseHandler(previous);
}

// --- The manual clock and other executors -------------------------------------------------

TEST(ManualClock, advanceWakesSleepersOnOtherExecutorsAndWaitsForTheirWork)
{
    ManualClock clock;
    SerialExecutor worker(QStringLiteral("test.sleeper"));
    std::atomic<int> woke { 0 };
    auto handle = async::spawn(
        TaskContext(),
        [&](TaskContext context) -> QCoro::Task<void> {
            for (int i = 0; i < 3; ++i) {
                co_await clock.sleep(context, 1s);
                ++woke;
            }
        },
        &worker);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    for (int round = 1; round <= 3; ++round) {
        clock.advance(1s);
        EXPECT_EQ(woke.load(), round) << "the worker's resumed work ran before advance() returned";
    }
    runAsync(handle.wait());
}

} // namespace

} // namespace VELMORA_UNITY_ID

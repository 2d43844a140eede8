/*
 * Exercises how tasks are started, cancelled, awaited and tied to the lifetime of an owner. A
 * spawned coroutine does nothing until the event loop or its executor runs it, so the tests first
 * bring it to a known point with settle(), waitUntil or a latch, and then cancel or close and look
 * at the result. Sleeps on a ManualClock that is not advanced serve as work that only cancellation
 * can end. Cancellation reaches a coroutine as a CancellationError thrown from its await, and
 * counters and logs captured by reference record who unwound and in what order.
 */
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runAsync;
using velmora::test::waitUntil;

namespace {

TEST(TaskContext, cancellationFlowsDownNeverUpNorIntoUnlinkedContexts)
{
    TaskContext root;
    TaskContext parent = root.child();
    TaskContext child = parent.child();
    TaskContext grandchild = child.child();
    TaskContext sibling = parent.child();
    TaskContext unlinked = child.unlinked();

    // The chain is root, parent, child, grandchild, with sibling beside child. Cancelling in the
    // middle shows both directions at once: grandchild below is reached, while parent above and
    // sibling beside it are not.
    child.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());
    EXPECT_FALSE(unlinked.isCancelled());

    parent.cancel();
    EXPECT_TRUE(sibling.isCancelled());
    EXPECT_FALSE(unlinked.isCancelled());

    root.cancel(); // the root can't be cancelled
    EXPECT_FALSE(root.isCancelled());
    EXPECT_THROW(child.checkCancellation(), CancellationError);
    EXPECT_NO_THROW(root.checkCancellation());
}

TEST(TaskContext, cancellationHandlersRunOnceAndNotAfterReset)
{
    TaskContext context = TaskContext().child();
    int ran = 0;
    int dropped = 0;
    // The returned handler object stands for the registration, so it is kept in a local; calling
    // reset() on it, as done for the second one, withdraws the callback.
    CancellationHandler kept = context.onCancel([&] { ++ran; });
    CancellationHandler reset = context.onCancel([&] { ++dropped; });
    reset.reset();
    context.cancel();
    context.cancel();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 0);

    // Registered after the fact: runs at once.
    int late = 0;
    CancellationHandler afterwards = context.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(TaskContext, receiverHandlersAreQueuedAndSkippedOnceTheReceiverIsGone)
{
    TaskContext context = TaskContext().child();
    auto *alive = new QObject();
    auto *gone = new QObject();
    int aliveRan = 0;
    int goneRan = 0;
    CancellationHandler a = context.onCancel(alive, [&] { ++aliveRan; });
    CancellationHandler b = context.onCancel(gone, [&] { ++goneRan; });
    context.cancel();
    EXPECT_EQ(aliveRan, 0) << "queued, not run inside cancel()";
    // The deletion has to fall between cancel() and the drain. At that point the callback is
    // pending but has not run, which is the one moment when a vanished receiver matters.
    delete gone;
    async::drainPostedWork();
    EXPECT_EQ(aliveRan, 1);
    EXPECT_EQ(goneRan, 0);
    delete alive;
}

TEST(ErrorKinds, cancellationIsNeverAFailureAndTimeoutIsNeverACancellation)
{
    // Takes the error by value as its own type, because throw uses the static type of its operand.
    // With a const Error & parameter every error would be thrown as a plain Error and the
    // subclasses would go untested.
    auto caughtAsError = [](auto error) {
        try {
            throw error;
        } catch (const Error &) {
            return true;
        } catch (...) {
            return false;
        }
    };
    // CancellationError is outside the Error hierarchy, so a catch (const Error &) around task
    // code lets a cancellation pass through instead of reporting it as a failure.
    EXPECT_FALSE(caughtAsError(CancellationError()));
    EXPECT_TRUE(caughtAsError(TimeoutError()));
    EXPECT_TRUE(caughtAsError(Error(QStringLiteral("boom"))));

    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError())));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(TimeoutError())));
    EXPECT_FALSE(isCancellation(nullptr));
    EXPECT_TRUE(isTimeout(std::make_exception_ptr(TimeoutError())));
    EXPECT_FALSE(isTimeout(std::make_exception_ptr(CancellationError())));
    EXPECT_EQ(TimeoutError().userMessage(), QStringLiteral("The operation timed out."));
}

// Catching this subclass by its own type after it has travelled through a task shows that the
// exception arrives intact and is not flattened to Error.
struct DomainError final : Error
{
    DomainError()
        : Error(QStringLiteral("domain"))
    { }
};

TEST(Task, startsFromTheEventLoopAndDeliversValueOrTypedError)
{
    bool started = false;
    auto ok = async::spawn(TaskContext(), [&](TaskContext) -> QCoro::Task<int> {
        started = true;
        co_return 42;
    });
    EXPECT_FALSE(started) << "spawn() must not run the body synchronously";
    EXPECT_EQ(runAsync(ok.value()), 42);
    EXPECT_TRUE(ok.isFinished());
    // A finished task can be awaited again.
    EXPECT_EQ(runAsync(ok.value()), 42);

    auto failing = async::spawn(TaskContext(), [](TaskContext) -> QCoro::Task<void> {
        // Suspends once, so the throw happens after a resumption and not during the first run of
        // the body.
        co_await async::yield();
        throw DomainError();
    });
    EXPECT_THROW(runAsync(failing.value()), DomainError);
    EXPECT_NO_THROW(runAsync(failing.wait())) << "wait() never rethrows";
}

TEST(Task, cancellingATaskReachesItsChildrenAndGrandchildren)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto parent = async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
        auto child = async::spawn(context, [&](TaskContext childContext) -> QCoro::Task<void> {
            auto grandchild = async::spawn(childContext, [&](TaskContext c) -> QCoro::Task<void> {
                try {
                    co_await clock.sleep(c, 1h);
                } catch (const CancellationError &) {
                    log.push_back("grandchild cancelled");
                    throw;
                }
            });
            // wait() is used because value() would rethrow the grandchild's CancellationError here
            // and skip the log line. Since wait() swallows the outcome, the checkCancellation()
            // below is what makes the child itself end as cancelled, and the parent then gets that
            // error from child.value().
            co_await grandchild.wait();
            log.push_back("child saw grandchild end");
            childContext.checkCancellation();
        });
        co_await child.value();
    });
    clock.settle();
    // Three tasks are alive but only the grandchild sleeps; the other two are suspended on the
    // task below them.
    EXPECT_EQ(clock.sleeperCount(), 1);

    parent.cancel();
    EXPECT_THROW(runAsync(parent.value()), CancellationError);
    EXPECT_EQ(log, (std::vector<std::string> { "grandchild cancelled", "child saw grandchild end" }));
    EXPECT_EQ(clock.sleeperCount(), 0) << "the sleep underneath was really removed";
}

TEST(Task, cancelledBeforeItStartsNeverRunsItsBody)
{
    bool ran = false;
    auto handle = async::spawn(TaskContext(), [&](TaskContext) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    // Nothing has run the event loop since spawn(), so the cancellation is in place before the
    // body could begin.
    handle.cancel();
    EXPECT_THROW(runAsync(handle.value()), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(TaskLocal, childTasksSeeTheParentsValueAcrossThreadsAndCanShadowIt)
{
    static const TaskLocal<QString> scope { QStringLiteral("none") };
    SerialExecutor worker(QStringLiteral("test.worker"));

    TaskContext base;
    EXPECT_EQ(scope.get(base), QStringLiteral("none"));
    // bind() returns a new context carrying the value and leaves base as it was, which the last
    // check of this test confirms.
    TaskContext scoped = scope.bind(base, QStringLiteral("workspace"));

    auto seen = runAsync(async::spawn(scoped, [&](TaskContext context) -> QCoro::Task<QStringList> {
        QStringList values { scope.get(context) };
        // A grandchild on another thread still sees it.
        values << co_await async::runOn(
            worker, context, [&](TaskContext c) -> QCoro::Task<QString> { co_return scope.get(c); });
        // Shadowing in a child leaves the parent's value alone.
        TaskContext shadowed = scope.bind(context, QStringLiteral("personal"));
        values << scope.get(shadowed) << scope.get(context);
        co_return values;
    }).value());
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("workspace"), QStringLiteral("workspace"), QStringLiteral("personal"),
            QStringLiteral("workspace") }));
    EXPECT_EQ(scope.get(base), QStringLiteral("none"));
}

TEST(OwnedTasks, destroyingTheOwnerCancelsItsTasks)
{
    ManualClock clock;
    int cancelled = 0;
    auto sleeper = [&](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await clock.sleep(context, 10min);
        } catch (const CancellationError &) {
            ++cancelled;
            throw;
        }
    };
    // Declared outside the block so that the handle outlives the owner and can still be asked
    // whether its task finished.
    AnyTaskHandle first;
    {
        OwnedTasks owned;
        first = async::spawn(TaskContext(), sleeper);
        owned.add(first);
        owned.add(async::spawn(TaskContext(), sleeper));
        clock.settle();
        EXPECT_EQ(owned.activeCount(), 2);
    }
    // Gives the two cancelled sleepers their turn to resume and unwind before the counter is read.
    clock.settle();
    EXPECT_EQ(cancelled, 2);
    EXPECT_TRUE(first.isFinished());

    OwnedTasks owned;
    owned.add(async::spawn(TaskContext(), sleeper));
    clock.settle();
    // No settle() is needed afterwards: awaiting the result covers the unwinding, so the counter
    // has already gone from 2 to 3.
    runAsync(owned.cancelAllAndWait());
    EXPECT_EQ(cancelled, 3);
    EXPECT_EQ(owned.activeCount(), 0);
}

// An owner whose member coroutine touches the owner while it unwinds, as the store's do.
class ScopedOwner final
{
public:
    explicit ScopedOwner(ManualClock &clock, std::vector<std::string> &log)
        : m_clock(clock)
        , m_log(log)
    { }
    // Closing in the destructor body matters because the members still exist there. The tasks
    // unwind through code that reads m_name and m_log, so they must be finished before member
    // destruction starts.
    ~ScopedOwner() { m_scope.close(); }

    void start()
    {
        // The lambda holds a bare this, which is valid only because the destructor does not return
        // before the scope's tasks have unwound.
        m_scope.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await work(context); });
    }

private:
    QCoro::Task<void> work(TaskContext context)
    {
        // A local guard whose destructor runs however the coroutine is left, including by the
        // CancellationError thrown from the sleep below.
        struct Unwind
        {
            ScopedOwner &owner;
            ~Unwind() { owner.m_log.push_back("unwound with " + owner.m_name); }
        } unwind { *this };
        co_await m_clock.sleep(context, 1h);
    }

    ManualClock &m_clock;
    std::vector<std::string> &m_log;
    std::string m_name = "the owner alive";
    // Declared last and therefore destroyed first, ahead of the m_name that its tasks read.
    TaskScope m_scope;
};

TEST(TaskScope, closingCancelsEveryTaskAndWaitsUntilTheyHaveUnwound)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto owner = std::make_unique<ScopedOwner>(clock, log);
    owner->start();
    owner->start();
    clock.settle();
    owner.reset();
    EXPECT_EQ(log, (std::vector<std::string> { "unwound with the owner alive", "unwound with the owner alive" }))
        << "both tasks unwound before the owner's members went";

    // Work on another executor is cancelled and its hop back is awaited too; a task started
    // after close() never runs its body.
    SerialExecutor worker(QStringLiteral("test.scope"));
    // Declared after worker, so it is destroyed before the executor its task runs on.
    TaskScope scope;
    auto remote
        = scope.spawn([&](TaskContext context) -> QCoro::Task<void> { co_await clock.sleep(context, 1h); }, &worker);
    // The sleep is entered on the worker's thread, so its arrival is polled for.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    EXPECT_TRUE(scope.close());
    EXPECT_TRUE(remote.isFinished());
    bool ran = false;
    auto late = scope.spawn([&](TaskContext) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    clock.settle();
    EXPECT_TRUE(late.isFinished());
    EXPECT_FALSE(ran);
}

// Inside a Closing every scope is cancelled before any is waited on, the wait is one for all, and a
// scope once waited on is never waited on again.
TEST(TaskScope, aClosingCancelsEveryScopeBeforeWaitingOnAnyAndWaitsOnce)
{
    ManualClock clock;
    auto first = std::make_unique<TaskScope>();
    auto second = std::make_unique<TaskScope>();
    std::vector<bool> otherCancelledWhenUnwinding;
    // Each task notes whether the other scope was already closed when it unwound. Closing and
    // waiting on one scope at a time would record false for the first task, because the second
    // scope would still be open.
    const auto sleepUntilCancelled = [&](const TaskScope &other) {
        return [&clock, &other, &otherCancelledWhenUnwinding](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await clock.sleep(context, 1h);
            } catch (const CancellationError &) {
                otherCancelledWhenUnwinding.push_back(other.isClosed());
            }
        };
    };
    first->spawn(sleepUntilCancelled(*second));
    second->spawn(sleepUntilCancelled(*first));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; }));
    {
        TaskScope::Closing closing;
        EXPECT_FALSE(first->close()) << "inside a closing, close() only cancels";
        EXPECT_FALSE(second->close());
        // Still empty after both close() calls: the tasks unwind during closing.wait(), when both
        // scopes are already marked closed.
        EXPECT_TRUE(otherCancelledWhenUnwinding.empty());
        EXPECT_TRUE(closing.wait());
    }
    EXPECT_EQ(otherCancelledWhenUnwinding, (std::vector<bool> { true, true }));

    // A task held by blocking work outlives the closing's bound; the scope's later closes (its
    // destructor's too) no longer wait: they run no events.
    SerialExecutor worker(QStringLiteral("test.closing"));
    // Holds the worker's thread inside the job until count_down(), which cancellation cannot
    // interrupt.
    std::latch release(1);
    std::atomic<bool> blocking = false;
    TaskScope held;
    held.spawn([&](TaskContext context) -> QCoro::Task<void> {
        co_await async::runOn(worker, context, [&](TaskContext) -> QCoro::Task<void> {
            blocking = true;
            release.wait();
            co_return;
        });
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    {
        // The latch is still shut when the 20 ms run out, so wait() gives up and returns false
        // with the task unfinished.
        TaskScope::Closing closing(20ms);
        held.close();
        EXPECT_FALSE(closing.wait());
    }
    bool eventRan = false;
    QObject receiver;
    // A probe for event processing: a zero timer fires as soon as events are run, so eventRan
    // stays false only if the close() below runs none.
    QTimer::singleShot(0, &receiver, [&] { eventRan = true; });
    EXPECT_FALSE(held.close());
    EXPECT_FALSE(eventRan) << "a scope already waited on waited again";
    // Lets the job return. The poll that follows makes sure the task has ended before the latch,
    // the flag and the worker it refers to are destroyed.
    release.count_down();
    EXPECT_TRUE(waitUntil([&] { return held.activeCount() == 0; }));
    first.reset();
    second.reset();
}

// Blocking work is abandoned by a cancelled caller: the caller goes on at once, the work runs on
// with what it owns, and work still queued then never runs.
TEST(BlockingWork, aCancelledCallerGoesOnAtOnceAndTheWorkKeepsWhatItOwns)
{
    SerialExecutor worker(QStringLiteral("test.blocking"));
    std::latch release(1);
    std::atomic<bool> queuedRan = false;
    std::atomic<bool> started = false;
    auto owned = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> watched = owned;
    TaskScope scope;
    auto blocked = scope.spawn([&, owned](TaskContext context) -> QCoro::Task<int> {
        // The job copies owned into its own closure, so its reference does not depend on the
        // coroutine that started it, which unwinds while the job is still blocked.
        co_return co_await async::runBlocking(worker, context, [&release, &started, owned] {
            started = true;
            release.wait();
            *owned = 7;
            return 7;
        });
    });
    auto queued = scope.spawn([&](TaskContext context) -> QCoro::Task<void> {
        co_await async::runBlocking(worker, context, [&queuedRan] { queuedRan = true; });
    });
    // Drops the test's own reference, so from here watched tells only whether the task or its job
    // still holds the value.
    owned.reset();
    ASSERT_TRUE(waitUntil([&] { return started && scope.activeCount() == 2; }));

    EXPECT_TRUE(scope.close()) << "the cancelled callers did not wait for the blocked work";
    EXPECT_THROW(runAsync(blocked.value()), CancellationError);
    EXPECT_FALSE(watched.expired()) << "the blocked work still owns what it touches";
    release.count_down();
    // The last reference goes when the finished job's closure is destroyed on the worker's thread,
    // at a moment the test cannot fix, hence the poll.
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); }));
    // The worker ran the blocked job to its end and dropped the one queued behind it.
    std::latch drained(1);
    // The executor is serial, so this job comes after the queued one. Once the latch opens, that
    // one has had its turn, and queuedRan being false means it was dropped and not merely late.
    ASSERT_TRUE(worker.post([&] { drained.count_down(); }));
    drained.wait();
    EXPECT_FALSE(queuedRan);

    // Uncancelled, the value and a failure come back.
    TaskScope fresh;
    // This needs a new scope because the earlier one is closed and would not run a new body.
    EXPECT_EQ(runAsync(fresh
                           .spawn([&](TaskContext context) -> QCoro::Task<int> {
                               co_return co_await async::runBlocking(worker, context, [] { return 3; });
                           })
                           .value()),
        3);
    // std::runtime_error is not an Error, yet it crosses from the worker through the coroutine to
    // the caller with its type unchanged.
    EXPECT_THROW(runAsync(fresh
                              .spawn([&](TaskContext context) -> QCoro::Task<void> {
                                  co_await async::runBlocking(
                                      worker, context, [] { throw std::runtime_error("refused"); });
                              })
                              .value()),
        std::runtime_error);
}

} // namespace

} // namespace VELMORA_UNITY_ID

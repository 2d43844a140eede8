/*
 * Checks that work raced against a time limit and the caller's cancellation ends with whichever
 * comes first. BoundedRun supplies a manual clock, a cancellable caller and work that sleeps on
 * that clock. A test starts a run, lets decide step the clock, then looks at the result, the
 * elapsed time and what became of the loser.
 */
#include "MCP/BoundedAgenticRead.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using velmora::test::runAsync;

namespace {

using Result = BoundedAgenticRead::Result;
using AgenticReadStep::Failure;

// Starts a run as a task of its own and moves the clock in 10 ms steps until it has decided.
struct BoundedRun
{
    ManualClock clock;
    TaskContext caller = TaskContext().child();
    int started = 0;
    std::optional<TaskContext> workContext;
    bool workSawCancellation = false;

    // The start is counted before the sleep, so work that began and was cut off differs from work
    // that was not called. The cancellation is noted and thrown on, so the run still sees it.
    BoundedAgenticRead::Work sleeping(std::chrono::milliseconds delay, QString text = u"found"_s)
    {
        return [this, delay, text](TaskContext context) -> QCoro::Task<QString> {
            ++started;
            workContext = context;
            try {
                co_await clock.sleep(context, delay);
            } catch (const CancellationError &) {
                workSawCancellation = true;
                throw;
            }
            co_return text;
        };
    }

    TaskHandle<Result> start(double seconds, BoundedAgenticRead::Work work)
    {
        return async::spawn(caller, [this, seconds, work](TaskContext context) -> QCoro::Task<Result> {
            co_return co_await BoundedAgenticRead::run(context, clock, seconds, work);
        });
    }

    // Settling first lets work and timer go to sleep before time moves; settling last lets a
    // cancellation reach the loser before a test looks. 1000 steps of 10 ms cover 10 s, enough for
    // the limits used here and far short of the one-hour sleeps.
    Result decide(const TaskHandle<Result> &handle, int steps = 1000)
    {
        clock.settle();
        for (int i = 0; i < steps && !handle.isFinished(); ++i)
            clock.advance(10ms);
        // A cancelled caller still hands back what the run returned.
        Result result = runAsync(handle.valueEvenIfCancelled());
        clock.settle();
        return result;
    }
};

TEST(BoundedAgenticRead, aTimeThatIsNotAPositiveFiniteNumberTimesOutWithoutStartingTheWork)
{
    // One fixture serves the four values, so the final count of 0 speaks for them together.
    BoundedRun run;
    for (const double seconds : { 0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() })
        EXPECT_EQ(run.decide(run.start(seconds, run.sleeping(1ms))), Result::failure(Failure::timedOut)) << seconds;
    EXPECT_EQ(run.started, 0);
}

TEST(BoundedAgenticRead, theFirstOfTextDeadlineAndCancellationDecidesAndTheLoserIsCancelled)
{
    {
        BoundedRun run;
        EXPECT_EQ(run.decide(run.start(1, run.sleeping(10ms))), Result::text(u"found"_s));
        EXPECT_EQ(run.clock.sleeperCount(), 0) << "the timer was cancelled";
        EXPECT_EQ(run.clock.uptime(), 10ms);
    }
    {
        BoundedRun run;
        // 0.2 s is reached in 20 steps of 10 ms. Stepping stops once the handle has finished,
        // which is why the uptime can be compared exactly.
        EXPECT_EQ(run.decide(run.start(0.2, run.sleeping(1h))), Result::failure(Failure::timedOut));
        EXPECT_EQ(run.clock.uptime(), 200ms);
        EXPECT_TRUE(run.workSawCancellation) << "a read past its deadline has its reply aborted";
    }
    {
        BoundedRun run;
        const auto handle = run.start(5, run.sleeping(1h));
        // Work and timer have to be asleep before the caller is cancelled, or this would test an
        // early cancel. decide then adds no time if the run has ended, so the uptime stays at 30
        // ms.
        run.clock.settle();
        run.clock.advance(30ms);
        run.caller.cancel();
        EXPECT_EQ(run.decide(handle), Result::failure(Failure::cancelled));
        EXPECT_EQ(run.clock.uptime(), 30ms);
        EXPECT_TRUE(run.workSawCancellation);
        EXPECT_EQ(run.clock.sleeperCount(), 0);
    }
}

TEST(BoundedAgenticRead, errorsOfTheWorkAreCancelledOrFailedAndAnEarlyCancelStartsNothing)
{
    BoundedRun run;
    EXPECT_EQ(run.decide(run.start(1,
                  [](TaskContext) -> QCoro::Task<QString> {
                      // The co_return below is not reached, but it makes the lambda a coroutine,
                      // so the error comes out when the task is awaited and not from the call. It
                      // counts as cancelled although the caller was not.
                      throw CancellationError();
                      co_return QString();
                  })),
        Result::failure(Failure::cancelled));
    EXPECT_EQ(run.decide(run.start(1,
                  [](TaskContext) -> QCoro::Task<QString> {
                      throw std::runtime_error("connector went away");
                      co_return QString();
                  })),
        Result::failure(Failure::failed));

    BoundedRun early;
    early.caller.cancel();
    // Spawned under a fresh context, so the outer task is not cancelled itself and hands the
    // cancelled caller to run.
    const auto handle = async::spawn(TaskContext(), [&early](TaskContext) -> QCoro::Task<Result> {
        co_return co_await BoundedAgenticRead::run(early.caller, early.clock, 1, early.sleeping(1ms));
    });
    EXPECT_EQ(early.decide(handle), Result::failure(Failure::cancelled));
    EXPECT_EQ(early.started, 0);
}

TEST(BoundedAgenticRead, aWorkThatIgnoresCancellationIsNotWaitedForAndItsLateTextIsDropped)
{
    BoundedRun run;
    std::optional<CheckedContinuation<QString>> held;
    const auto handle = run.start(0.2, [&held](TaskContext) -> QCoro::Task<QString> {
        // No context: this wait does not end on cancellation.
        co_return co_await withCheckedContinuation<QString>(
            [&held](CheckedContinuation<QString> continuation) { held = continuation; }, { .name = "stubborn read" });
    });
    // The continuation has not been resumed yet, so the run returned without waiting for its work.
    EXPECT_EQ(run.decide(handle), Result::failure(Failure::timedOut));
    ASSERT_TRUE(held);
    // The run has already returned, so this text cannot change its result.
    held->resume(u"too late"_s);
    run.clock.settle();
    EXPECT_EQ(runAsync(handle.value()), Result::failure(Failure::timedOut));
}

} // namespace

} // namespace VELMORA_UNITY_ID

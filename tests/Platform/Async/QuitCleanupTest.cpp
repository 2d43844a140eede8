/*
 * Drives the jobs run before a quit with a hand-moved clock, so the two-second limit is checked
 * without real waiting. Tests register named jobs, start the run through one helper, then advance
 * the clock and read the outcome. That outcome is absent while the run is pending, true when the
 * jobs ended within the limit, even by throwing, and false once the limit has passed. Jobs write
 * to the test's locals by reference, so those locals must outlive the run.
 */
#include "Platform/Async/QuitCleanup.h"
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

struct QuitRun
{
    TaskHandle<bool> handle;
    // An empty optional keeps "still waiting" apart from an answer of false; value() is asked for
    // only once the handle has finished.
    std::optional<bool> result() const
    {
        if (!handle.isFinished())
            return std::nullopt;
        return test::runAsync(handle.value());
    }
};

QuitRun start(QuitCleanup &jobs, ManualClock &clock)
{
    auto handle = async::spawn(TaskContext(), [&](TaskContext context) { return jobs.run(context, clock, 2s); });
    // The test without jobs reads its result without advancing the clock, so the run must get as
    // far as it can before this returns.
    clock.settle();
    return { handle };
}

TEST(QuitCleanup, withNoJobTheQuitGoesOnAtOnce)
{
    QuitCleanup jobs;
    ManualClock clock;
    EXPECT_EQ(start(jobs, clock).result(), true);
}

TEST(QuitCleanup, aNameRegisteredTwiceKeepsOnlyTheSecondJob)
{
    QuitCleanup jobs;
    QStringList ran;
    jobs.setJob(u"transcriber"_s, [&](TaskContext) -> QCoro::Task<void> {
        ran << u"first"_s;
        co_return;
    });
    jobs.setJob(u"transcriber"_s, [&](TaskContext) -> QCoro::Task<void> {
        ran << u"second"_s;
        co_return;
    });
    EXPECT_EQ(jobs.size(), 1u);
    ManualClock clock;
    EXPECT_EQ(start(jobs, clock).result(), true);
    EXPECT_EQ(ran, QStringList { u"second"_s });
}

TEST(QuitCleanup, jobsRunOneAfterTheOtherAndFinishingInTimeLetsTheQuitGoOn)
{
    QuitCleanup jobs;
    ManualClock clock;
    QStringList ran;
    jobs.setJob(u"a"_s, [&](TaskContext context) -> QCoro::Task<void> {
        ran << u"a started"_s;
        co_await clock.sleep(context, 1s);
        ran << u"a done"_s;
    });
    jobs.setJob(u"b"_s, [&](TaskContext) -> QCoro::Task<void> {
        ran << u"b started"_s;
        throw std::runtime_error("b failed on its own");
        // Never reached, but it makes the lambda a coroutine: the throw then ends up in the task
        // instead of leaving the call itself.
        co_return;
    });
    QuitRun quit = start(jobs, clock);
    EXPECT_EQ(quit.result(), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(quit.result(), true) << "a job's failure is its own";
    EXPECT_EQ(ran, (QStringList { u"a started"_s, u"a done"_s, u"b started"_s }));
}

TEST(QuitCleanup, aJobPastTheLimitIsCancelledAndTheQuitDoesNotWaitForIt)
{
    for (const bool honoursCancellation : { true, false }) {
        QuitCleanup jobs;
        ManualClock clock;
        bool cancelled = false;
        bool laterJobSawCancellation = false;
        jobs.setJob(u"a-slow"_s, [&](TaskContext context) -> QCoro::Task<void> {
            if (honoursCancellation) {
                try {
                    co_await clock.sleep(context, 3s);
                } catch (const CancellationError &) {
                    cancelled = true;
                    throw;
                }
            } else {
                // Ignores its cancellation: sleeps on a context nobody cancels.
                co_await clock.sleep(TaskContext(), 3s);
            }
        });
        jobs.setJob(u"b-after"_s, [&](TaskContext context) -> QCoro::Task<void> {
            laterJobSawCancellation = context.isCancelled();
            co_return;
        });
        QuitRun quit = start(jobs, clock);
        // One millisecond short of the 2 s limit. The slow job needs 3 s, so the answer at 2000 ms
        // can only come from the limit.
        clock.advance(1999ms);
        EXPECT_EQ(quit.result(), std::nullopt);
        clock.advance(1ms);
        EXPECT_EQ(quit.result(), false) << honoursCancellation;
        if (honoursCancellation) {
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(laterJobSawCancellation) << "the jobs after it still start, already cancelled";
        }
        // Brings the clock to 4 s, past the 3 s sleep, so the job that ignored cancellation can
        // wake while the locals it refers to still exist.
        clock.advance(2s);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

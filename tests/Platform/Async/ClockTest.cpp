/*
 * Checks sleeping and waking on a hand-driven clock, and cancellation of a real timer. With the
 * ManualClock, coroutines are spawned, settle() lets them run up to their first sleep, and
 * advance() then moves time, so wake-ups can be checked to the millisecond without waiting. The
 * system sleeper runs on real time, so there runAsync is used to wait for the outcome.
 */
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runAsync;

namespace {

// The shape of every watch loop in the app: work, then sleep for the cadence, until cancelled.
QCoro::Task<void> cadenceLoop(
    TaskContext context, Clock &clock, Sleeper &sleeper, std::chrono::milliseconds cadence, QList<QDateTime> &ticks)
{
    // An exception is the only way out, from checkCancellation() or from the sleep, so a cancelled
    // loop ends with CancellationError and never returns normally.
    while (true) {
        context.checkCancellation();
        ticks.push_back(clock.now());
        co_await sleeper.sleep(context, cadence);
    }
}

TEST(ManualClock, drivesACadenceLoopWithoutRealWaiting)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    QList<QDateTime> ticks;
    auto loop = async::spawn(
        TaskContext(), [&](TaskContext context) { return cadenceLoop(context, clock, clock, 5s, ticks); });
    clock.settle();
    ASSERT_EQ(ticks.size(), 1);

    clock.advance(4999ms);
    EXPECT_EQ(ticks.size(), 1);
    clock.advance(1ms);
    EXPECT_EQ(ticks.size(), 2);
    // A big jump still wakes the loop once per cadence, at the exact times.
    clock.advance(1min);
    // Two ticks exist at 5 s. The minute moves the clock from 5 s to 65 s and adds ticks at 10, 15
    // and so on up to 65, which is twelve more.
    ASSERT_EQ(ticks.size(), 14);
    for (int i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], start.addSecs(5 * i));

    loop.cancel();
    EXPECT_THROW(runAsync(loop.value()), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_EQ(clock.now(), start.addMSecs(65000));
}

TEST(ManualClock, wakesSleepersInDeadlineOrderThenInArrivalOrder)
{
    ManualClock clock;
    std::vector<int> order;
    auto sleeper = [&](int id, std::chrono::milliseconds delay) {
        // id and delay are copied because they are parameters of the outer lambda, which has
        // returned before the coroutine body starts.
        return [&, id, delay](TaskContext context) -> QCoro::Task<void> {
            co_await clock.sleep(context, delay);
            order.push_back(id);
        };
    };
    auto a = async::spawn(TaskContext(), sleeper(1, 3s));
    auto b = async::spawn(TaskContext(), sleeper(2, 1s));
    auto c = async::spawn(TaskContext(), sleeper(3, 3s));
    auto d = async::spawn(TaskContext(), sleeper(4, 0s));
    clock.settle();
    EXPECT_EQ(order, std::vector<int> { 4 }) << "a zero sleep only yields";
    clock.advance(10s);
    EXPECT_EQ(order, (std::vector<int> { 4, 2, 1, 3 }));
}

TEST(SystemSleeper, cancellationStopsARealTimerAtOnce)
{
    TaskContext context = TaskContext().child();
    auto handle
        = async::spawn(context, [](TaskContext c) -> QCoro::Task<void> { co_await systemSleeper().sleep(c, 1h); });
    // Lets the body start its sleep, so that cancel() meets a waiting timer and not a task that
    // has yet to begin.
    async::drainPostedWork();
    context.cancel();
    EXPECT_THROW(runAsync(handle.value(), 5s), CancellationError);

    auto shortSleep = [](TaskContext c) -> QCoro::Task<void> { co_await systemSleeper().sleep(c, 2ms); };
    EXPECT_NO_THROW(runAsync(async::spawn(TaskContext(), shortSleep).value()));
}

} // namespace

} // namespace VELMORA_UNITY_ID

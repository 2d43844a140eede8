// The on-device inference slot: however its holder ends, the slot passes on or becomes free, and
// a waiter that stops counting never takes it.
#include "Transcription/InferenceSlot.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

// For `returns` and `throws` the test resumes the gate. For `cancelled` it leaves the gate alone
// and cancels the task, so the wait on the gate is what ends.
enum class HolderExit { returns, throws, cancelled };

// A holder that takes the slot, then waits for `gate` before it ends as `exit` says.
TaskHandle<void> spawnHolder(InferenceSlotQueue &queue, HolderExit exit,
    std::shared_ptr<std::optional<CheckedContinuation<void>>> gate, bool &held)
{
    // `queue` and `held` are captured by reference, so they must outlive the task. That is why
    // each test waits for `holder.isFinished()` before its locals go away.
    return async::spawn(TaskContext(), [&queue, exit, gate, &held](TaskContext context) -> QCoro::Task<void> {
        // The slot lives in the coroutine's frame, so a normal end, an exception and a cancelled
        // wait all give it up by destroying this local; nothing releases it by hand.
        const std::optional<InferenceSlot> slot = co_await queue.acquire(context, [] { return true; });
        held = slot.has_value();
        // The gate is filled only once the holder has run this far, so a test must drain posted
        // work before it dereferences `*gate`.
        co_await withCheckedContinuation<void>(
            [gate](CheckedContinuation<void> continuation) { *gate = continuation; }, { .context = context });
        if (exit == HolderExit::throws)
            throw std::runtime_error("the decode failed");
    });
}

// The acquired slot is a temporary that is gone once the answer is computed. A waiter that gets
// its turn therefore gives the slot up at once, and its bool says only whether it had it.
TaskHandle<bool> spawnWaiter(InferenceSlotQueue &queue, std::function<bool()> admit)
{
    return async::spawn(TaskContext(), [&queue, admit](TaskContext context) -> QCoro::Task<bool> {
        co_return (co_await queue.acquire(context, admit)).has_value();
    });
}

TEST(InferenceSlot, everyWayOutOfTheHolderPassesTheSlotOnAndThenFreesIt)
{
    for (const HolderExit exit : { HolderExit::returns, HolderExit::throws, HolderExit::cancelled }) {
        SCOPED_TRACE(int(exit));
        int freed = 0;
        InferenceSlotQueue queue([&freed] { ++freed; });
        auto gate = std::make_shared<std::optional<CheckedContinuation<void>>>();
        bool held = false;
        const TaskHandle<void> holder = spawnHolder(queue, exit, gate, held);
        // Spawned after the holder, so it has to queue behind it.
        const TaskHandle<bool> next = spawnWaiter(queue, [] { return true; });
        ASSERT_TRUE(async::drainPostedWork());
        ASSERT_TRUE(held);
        ASSERT_TRUE(gate->has_value());
        EXPECT_TRUE(queue.isTaken());
        EXPECT_FALSE(next.isFinished()) << "the second one waits its turn";

        if (exit == HolderExit::cancelled)
            holder.cancel();
        else
            (*gate)->resume();
        EXPECT_TRUE(velmora::test::runAsync(next.value()));
        ASSERT_TRUE(velmora::test::waitUntil([&] { return holder.isFinished(); }));
        EXPECT_FALSE(queue.isTaken());
        // Passing the slot from the holder to the waiter does not count as freeing it: two owners,
        // one call.
        EXPECT_EQ(freed, 1) << "free only once the second holder is done too";
    }
}

TEST(InferenceSlot, aWaiterThatStopsCountingNeverTakesTheSlot)
{
    int freed = 0;
    InferenceSlotQueue queue([&freed] { ++freed; });
    auto gate = std::make_shared<std::optional<CheckedContinuation<void>>>();
    bool held = false;
    const TaskHandle<void> holder = spawnHolder(queue, HolderExit::returns, gate, held);
    bool stale = false;
    const TaskHandle<bool> refusedAtOnce = spawnWaiter(queue, [] { return false; });
    // `admit` reads `stale` by reference: true when this waiter joins, false when its turn comes.
    const TaskHandle<bool> staleByItsTurn = spawnWaiter(queue, [&stale] { return !stale; });
    const TaskHandle<bool> cancelledWhileWaiting = spawnWaiter(queue, [] { return true; });
    const TaskHandle<bool> letGoAsStale = spawnWaiter(queue, [&stale] { return !stale; });
    ASSERT_TRUE(async::drainPostedWork());
    ASSERT_TRUE(held);
    // Answered while the holder still has the slot, so a refused waiter does not queue at all.
    EXPECT_FALSE(velmora::test::runAsync(refusedAtOnce.value()));

    cancelledWhileWaiting.cancel();
    EXPECT_THROW(velmora::test::runAsync(cancelledWhileWaiting.value()), CancellationError);
    // This must come before the gate is resumed, or `staleByItsTurn` would still be admitted and
    // take the slot.
    stale = true;
    (*gate)->resume();
    EXPECT_FALSE(velmora::test::runAsync(staleByItsTurn.value()));
    EXPECT_FALSE(velmora::test::runAsync(letGoAsStale.value()));
    ASSERT_TRUE(velmora::test::waitUntil([&] { return holder.isFinished(); }));
    EXPECT_FALSE(queue.isTaken());
    // The slot went past all the remaining waiters and was freed once, by the holder's end.
    EXPECT_EQ(freed, 1);
}

TEST(InferenceSlot, lettingWaitersGoLeavesTheHolderItsSlot)
{
    InferenceSlotQueue queue;
    auto gate = std::make_shared<std::optional<CheckedContinuation<void>>>();
    bool held = false;
    const TaskHandle<void> holder = spawnHolder(queue, HolderExit::returns, gate, held);
    bool stale = false;
    const TaskHandle<bool> staleOne = spawnWaiter(queue, [&stale] { return !stale; });
    const TaskHandle<bool> currentOne = spawnWaiter(queue, [] { return true; });
    ASSERT_TRUE(async::drainPostedWork());
    stale = true;
    // Asks the waiters' `admit` again: `staleOne` now says no and ends with false, `currentOne`
    // still says yes and keeps waiting.
    queue.letGoUnadmitted();
    EXPECT_FALSE(velmora::test::runAsync(staleOne.value()));
    EXPECT_FALSE(currentOne.isFinished());
    // Ends even a waiter whose `admit` says yes, with an empty result and not a
    // `CancellationError`.
    queue.letGoAll();
    EXPECT_FALSE(velmora::test::runAsync(currentOne.value()));
    EXPECT_TRUE(queue.isTaken());
    (*gate)->resume();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return holder.isFinished(); }));
    EXPECT_FALSE(queue.isTaken());
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Runs task groups, firstOf and withDeadline on a manual clock, so that hours of sleep cost no
 * real time and the order of completion is exact. sleepy() makes children, and drive() spawns the
 * task under test and advances the clock until it finishes; the deadline test does its own
 * stepping so that it can cancel the parent partway. Children record that they were cancelled,
 * which lets a test prove that the losers had unwound before the result or error reached the
 * caller.
 */
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runAsync;

namespace {

struct Failure final : Error
{
    Failure()
        : Error(QStringLiteral("child failed"))
    { }
};

// A child that sleeps on the manual clock, then returns or throws.
auto sleepy(ManualClock &clock, std::chrono::milliseconds delay, int value, std::vector<int> *cancelled = nullptr,
    bool fail = false)
{
    // The clock and the cancelled list are held by address and must outlive the child; the other
    // values are copied because the body runs after sleepy() has returned.
    return [&clock, delay, value, cancelled, fail](TaskContext context) -> QCoro::Task<int> {
        try {
            co_await clock.sleep(context, delay);
        } catch (const CancellationError &) {
            if (cancelled)
                cancelled->push_back(value);
            // Rethrown so that the child ends as cancelled; swallowing it would go on to return a
            // value.
            throw;
        }
        // Checked only after the sleep, so the failure falls at a known clock time.
        if (fail)
            throw Failure();
        co_return value;
    };
}

// Drives `task` by advancing the manual clock until it finishes.
template<typename T>
T drive(ManualClock &clock, QCoro::Task<T> task, std::chrono::milliseconds step = 1s, int steps = 1000)
{
    auto handle = async::spawn(
        TaskContext(), [task = std::move(task)](TaskContext) mutable -> QCoro::Task<T> { co_return co_await task; });
    // The default limit is 1000 steps of 1s, or 1000s. That is less than the 1h and 2h sleeps used
    // below, so those children can end only by being cancelled, never by waking up.
    for (int i = 0; i < steps && !handle.isFinished(); ++i)
        clock.advance(step);
    return runAsync(handle.value());
}

TEST(TaskGroup, yieldsResultsInCompletionOrder)
{
    ManualClock clock;
    auto values = drive(
        clock, async::withTaskGroup<int>(TaskContext(), [&](TaskGroup<int> &group) -> QCoro::Task<std::vector<int>> {
            group.add(sleepy(clock, 30s, 3));
            group.add(sleepy(clock, 10s, 1));
            group.add(sleepy(clock, 20s, 2));
            co_return co_await group.collectAll();
        }));
    EXPECT_EQ(values, (std::vector<int> { 1, 2, 3 }));
    // The children sleep side by side: the clock stops at the longest delay, 30s, where running
    // them one after another would need 60s.
    EXPECT_EQ(clock.uptime(), 30s);
}

TEST(TaskGroup, firstErrorCancelsTheRestAndWaitsForThemBeforeRethrowing)
{
    ManualClock clock;
    std::vector<int> cancelled;
    bool rethrown = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await async::withTaskGroup<int>(TaskContext(), [&](TaskGroup<int> &group) -> QCoro::Task<void> {
                // Fails at 5s without recording itself, since it leaves through Failure and not
                // through CancellationError. Only children 2 and 3 end up in cancelled.
                group.add(sleepy(clock, 5s, 1, &cancelled, /*fail*/ true));
                group.add(sleepy(clock, 1h, 2, &cancelled));
                group.add(sleepy(clock, 2h, 3, &cancelled));
                co_await group.collectAll();
            });
        } catch (const Failure &) {
            rethrown = true;
            // Both siblings were cancelled and finished before the error came out.
            EXPECT_EQ(cancelled.size(), 2u);
        }
    };
    drive(clock, run());
    EXPECT_TRUE(rethrown);
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_LT(clock.uptime(), 1h);
}

TEST(TaskGroup, bodyEndWaitsForChildrenAndABodyErrorCancelsThem)
{
    ManualClock clock;
    std::vector<int> finished;
    auto child = [&](int value, std::chrono::milliseconds delay) {
        return [&, value, delay](TaskContext context) -> QCoro::Task<void> {
            co_await clock.sleep(context, delay);
            finished.push_back(value);
        };
    };
    drive(clock, async::withTaskGroup<void>(TaskContext(), [&](TaskGroup<void> &group) -> QCoro::Task<void> {
        group.add(child(1, 10s));
        group.add(child(2, 20s));
        co_return; // returns at once; the group still waits
    }));
    EXPECT_EQ(finished, (std::vector<int> { 1, 2 }));

    std::vector<int> cancelled;
    auto throwing = [&]() -> QCoro::Task<bool> {
        try {
            co_await async::withTaskGroup<int>(TaskContext(), [&](TaskGroup<int> &group) -> QCoro::Task<void> {
                group.add(sleepy(clock, 1h, 7, &cancelled));
                // Gives the child a turn to enter its sleep before the body throws. Its catch
                // block around the sleep is what records the 7.
                co_await async::yield();
                throw Failure();
            });
        } catch (const Failure &) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(drive(clock, throwing()));
    EXPECT_EQ(cancelled, std::vector<int> { 7 });
}

TEST(FirstOf, returnsTheFirstFinisherAndCancelsTheOthers)
{
    ManualClock clock;
    std::vector<int> cancelled;
    std::vector<std::function<QCoro::Task<int>(TaskContext)>> bodies { sleepy(clock, 40s, 4, &cancelled),
        sleepy(clock, 15s, 15, &cancelled), sleepy(clock, 90s, 9, &cancelled) };
    // Each body returns its own delay in seconds or a digit of it, so 15 identifies the one that
    // wakes first, at 15s.
    EXPECT_EQ(drive(clock, async::firstOf<int>(TaskContext(), bodies)), 15);
    // Sorted because the order in which the losers are cancelled is not part of what is checked.
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, (std::vector<int> { 4, 9 }));
}

struct DeadlineCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters, digits and underscores only.
    const char *name;
    std::chrono::milliseconds work;
    std::chrono::milliseconds deadline;
    bool cancelParent;
    const char *expected; // "value", "timeout" or "cancelled"
    friend void PrintTo(const DeadlineCase &c, std::ostream *os) { *os << c.name; }
};

class Deadline : public testing::TestWithParam<DeadlineCase>
{
};

TEST_P(Deadline, racesTheWorkAndAwaitsTheLoser)
{
    const DeadlineCase &c = GetParam();
    ManualClock clock;
    TaskContext parent = TaskContext().child();
    bool workCleanedUp = false;
    std::string outcome;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            int v
                = co_await async::withDeadline(parent, clock, c.deadline, [&](TaskContext context) -> QCoro::Task<int> {
                      try {
                          co_await clock.sleep(context, c.work);
                      } catch (const CancellationError &) {
                          workCleanedUp = true;
                          throw;
                      }
                      co_return 5;
                  });
            outcome = v == 5 ? "value" : "wrong value";
        } catch (const TimeoutError &) {
            outcome = "timeout";
            // Set by the work's own catch block, so it is true here only if the work was cancelled
            // and had unwound before the timeout was thrown.
            EXPECT_TRUE(workCleanedUp) << "the loser finished before the timeout came out";
        } catch (const CancellationError &) {
            outcome = "cancelled";
        }
    };
    auto handle = async::spawn(TaskContext(), [&](TaskContext) { return run(); });
    // One second in, neither side has finished in any of the cases, so a parent cancelled now
    // interrupts both the work and the timer.
    clock.advance(1s);
    if (c.cancelParent)
        parent.cancel();
    // 200 further steps of 1s reach past the longest work, 60s, and the limit keeps a task that
    // never ends from looping here.
    for (int i = 0; i < 200 && !handle.isFinished(); ++i)
        clock.advance(1s);
    runAsync(handle.value());
    EXPECT_EQ(outcome, c.expected);
    // When the work wins at 5s, the 30s timer would still be asleep unless it had been cancelled,
    // and the count would be 1.
    EXPECT_EQ(clock.sleeperCount(), 0) << "no timer or work left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, Deadline,
    testing::Values(DeadlineCase { "workWins", 5s, 30s, false, "value" },
        DeadlineCase { "deadlineWins", 60s, 10s, false, "timeout" },
        DeadlineCase { "parentCancelledIsNotATimeout", 60s, 10s, true, "cancelled" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace VELMORA_UNITY_ID

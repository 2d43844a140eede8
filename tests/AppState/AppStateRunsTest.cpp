// A store run that is started again: the old one is cancelled as the new one is spawned, the
// field keeps the new handle, and the store's lifetime bounds it.
#include "AppState/AppStateRuns.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Records when its body starts and how it ends; waits until cancelled.
auto waitingRun(std::vector<QString> &events, QString name)
{
    return [&events, name](TaskContext context) -> QCoro::Task<void> {
        events.push_back(name + u" started");
        try {
            co_await systemSleeper().sleep(context, std::chrono::hours(1));
        } catch (const CancellationError &) {
            events.push_back(name + u" cancelled");
            throw;
        }
    };
}

TEST(AppStateRuns, aRestartCancelsTheOldRunAndKeepsTheNewOne)
{
    TaskScope lifetime;
    std::vector<QString> events;
    std::optional<AnyTaskHandle> run;
    const AnyTaskHandle first = appstate::restartRun(lifetime, run, waitingRun(events, u"first"_s));
    ASSERT_TRUE(async::drainPostedWork());
    const AnyTaskHandle second = appstate::restartRun(lifetime, run, waitingRun(events, u"second"_s));
    EXPECT_TRUE(first.isCancelled()) << "cancelled at once, not when the new body starts";
    ASSERT_TRUE(velmora::test::waitUntil([&] { return first.isFinished(); }));
    ASSERT_TRUE(async::drainPostedWork());
    // The old body unwinds from the event loop, so it may end after the new one began.
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events, (std::vector<QString> { u"first started"_s, u"first cancelled"_s, u"second started"_s }));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->context().isCancelled(), false);
    EXPECT_FALSE(second.isFinished());

    // The lifetime bounds whichever run the field holds.
    EXPECT_TRUE(lifetime.close());
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(events.back(), u"second cancelled"_s);
}

TEST(AppStateRuns, aRunStartedAfterTheLifetimeClosedNeverRunsItsBody)
{
    TaskScope lifetime;
    lifetime.close();
    std::vector<QString> events;
    std::optional<TaskHandle<void>> run;
    appstate::restartRun(lifetime, run, waitingRun(events, u"late"_s));
    ASSERT_TRUE(velmora::test::waitUntil([&] { return run->isFinished(); }));
    EXPECT_TRUE(events.empty());
}

} // namespace

} // namespace VELMORA_UNITY_ID

// Guards against a compiler that destroys the temporaries of a co_await expression twice (as
// g++ 12 does): every coroutine in the app passes lambdas, options and converted arguments
// this way. Under AddressSanitizer a double destruction is also a reported double free.
#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using velmora::test::runAsync;

namespace {

int liveObjects = 0;

struct Counted
{
    Counted() { ++liveObjects; }
    Counted(const Counted &) { ++liveObjects; }
    Counted(Counted &&) noexcept { ++liveObjects; }
    ~Counted() { --liveObjects; }
};

struct Options
{
    const char *name = "x";
    std::optional<Counted> value;
    std::function<void()> callback;
};

QCoro::Task<int> takes(std::function<void()> first, Options options)
{
    co_await async::yield();
    first();
    if (options.callback)
        options.callback();
    co_return options.value ? 1 : 0;
}

TEST(CoroutineTemporaries, areDestroyedExactlyOnce)
{
    const int before = liveObjects;
    auto body = [&]() -> QCoro::Task<int> {
        Counted local;
        int sum = 0;
        sum += co_await takes([local] {}, { .value = Counted(), .callback = [local] {} });
        sum += co_await takes([local] {}, Options { .name = "y", .value = local });
        co_return sum;
    };
    EXPECT_EQ(runAsync(body()), 2);
    EXPECT_EQ(liveObjects, before);
}

} // namespace

} // namespace VELMORA_UNITY_ID

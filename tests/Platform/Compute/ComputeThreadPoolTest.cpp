#include "Platform/Compute/ComputeThreadPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace VELMORA_UNITY_ID {

using velmora::compute::ComputeThreadPool;

// A process pinned to a few cores (taskset, a CI runner's quota) sizes its pools to those cores:
// more threads than it may run on only take turns on them.
TEST(ComputeThreadPool, HardwareThreadsAreTheCoresTheThreadMayRunOn)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            first = cpu;
    ASSERT_GE(first, 0);
    EXPECT_EQ(ComputeThreadPool::hardwareThreads(), CPU_COUNT(&allowed));

    int pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0)
            pinned = ComputeThreadPool::hardwareThreads();
        else
            pinned = -1;
    }).join();
    ASSERT_NE(pinned, -1) << "this machine refused to pin a thread";
    EXPECT_EQ(pinned, 1);
}

} // namespace VELMORA_UNITY_ID

// The Linux capture checks against the private sound server.
#include "Audio/Permissions.h"
#include "PulseTestSupport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

TEST(Permissions, theDefaultSourceOpensAndTheDefaultOutputHasAMonitor)
{
    VELMORA_REQUIRE_PULSE(connection);
    EXPECT_EQ(runAsync(Permissions::requestMicrophone(TaskContext())), Permission::granted);
    EXPECT_TRUE(runAsync(Permissions::screenRecordingAuthorized(TaskContext())));
}

} // namespace VELMORA_UNITY_ID

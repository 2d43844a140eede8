/*
 * Checks, from a table of distances, when a live view keeps following its newest content.
 */
#include "Presentation/LiveScrollPolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

TEST(LiveScrollPolicyTest, followingResumesWithin24AndIsReleasedBeyond160)
{
    struct Case
    {
        double distance;
        bool following;
        bool readerDriven;
        bool follows;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Between 24 and 160 the previous state decides: 150 keeps following, while 25 doesn't start
    // it. When the reader scrolls, the release point drops to 24, so 30 lets go. NaN counts as
    // following, infinity doesn't.
    const Case cases[] {
        { 20, false, false, true },
        { 24, false, false, true },
        { 25, false, false, false },
        { 150, true, false, true },
        { 160, true, false, true },
        { 161, true, false, false },
        { 30, true, true, false }, // the reader's own scroll releases beyond 24
        { 24, true, true, true },
        { -40, false, false, true }, // content shorter than the view
        { infinity, false, false, true },
        { nan, false, true, true },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LiveScrollPolicy::follows(c.distance, c.following, c.readerDriven), c.follows)
            << c.distance << " following " << c.following << " reader " << c.readerDriven;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Fixes the arithmetic that limits background scans: how long to wait between them, which watch
 * gets a tick, and which probe lenses a scan uses. Empty scans stretch the interval, and the wait
 * is then counted from the last scan. Both rotations depend only on the counter passed in, so
 * zero, negative and very large counters are tested too.
 */
#include "Models/AI/BackgroundSpendPolicy.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(BackgroundSpendPolicy, IntervalDoublesFromTheSecondEmptyScanWithinItsBounds)
{
    struct Case
    {
        int empty;
        uint64_t base, cap, expected;
    };
    // The first empty scan changes nothing; each further one doubles the base until the cap. Three
    // empty scans would give 480 and are held at 360, while four under the high cap give 120 times
    // 8, or 960. A negative count behaves like zero.
    const Case cases[] = {
        { -3, 120, 360, 120 },
        { 0, 120, 360, 120 },
        { 1, 120, 360, 120 },
        { 2, 120, 360, 240 },
        { 3, 120, 360, 360 },
        { 40, 120, 360, 360 },
        { 4, 120, 60, 120 }, // a cap below the base never lowers it
        { 4, 120, 10'000, 960 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackgroundSpendPolicy::blindSpotInterval(c.empty, c.base, c.cap), c.expected) << c.empty;
}

TEST(BackgroundSpendPolicy, WaitCountsWholeSecondsUpToTheDueTime)
{
    // Without an earlier scan the whole interval is waited.
    EXPECT_EQ(BackgroundSpendPolicy::blindSpotWaitSeconds(120, std::nullopt, 5000.0), 120u);
    // The scan is due at 1120, so 19.8 seconds remain and round up to 20; rounding down would wake
    // too early. Once the due time has passed the result is 0, not a wrapped unsigned number.
    EXPECT_EQ(BackgroundSpendPolicy::blindSpotWaitSeconds(120, 1000.0, 1100.2), 20u);
    EXPECT_EQ(BackgroundSpendPolicy::blindSpotWaitSeconds(120, 1000.0, 1500.0), 0u);
    EXPECT_EQ(BackgroundSpendPolicy::blindSpotWaitSeconds(120, 1000.0, 1119.9999), 1u);
    EXPECT_EQ(BackgroundSpendPolicy::blindSpotWaitSeconds(120, 1000.0, 1120.0), 0u);
}

TEST(BackgroundSpendPolicy, RotationGivesEachWatchOneTickInThree)
{
    EXPECT_EQ(BackgroundSpendPolicy::watch(1), u"agenda"_s);
    EXPECT_EQ(BackgroundSpendPolicy::watch(2), u"rhetoric"_s);
    EXPECT_EQ(BackgroundSpendPolicy::watch(3), u"facilitation"_s);
    EXPECT_EQ(BackgroundSpendPolicy::watch(4), u"agenda"_s);
    // Counters below 1 continue the cycle backwards: 0 lands where 3 does, and -1 where 2 does.
    EXPECT_EQ(BackgroundSpendPolicy::watch(0), u"facilitation"_s);
    EXPECT_EQ(BackgroundSpendPolicy::watch(-1), u"rhetoric"_s);
    EXPECT_EQ(CopilotCadence::blindSpotSeconds(true, false, true, false), 120u);
}

TEST(BlindSpotProbeRotation, WindowShiftsByOneLensPerScanAndWraps)
{
    using L = QStringList;
    // Seven lenses form a ring and scan n starts at position n - 1. Scan 6 therefore takes the
    // last two and wraps to the first two, and scan 0 starts at the last one.
    EXPECT_EQ(
        BlindSpotProbeRotation::probeIDs(1, 4), (L { u"brainstorm"_s, u"whattoask"_s, u"risks"_s, u"unresolved"_s }));
    EXPECT_EQ(
        BlindSpotProbeRotation::probeIDs(2, 4), (L { u"whattoask"_s, u"risks"_s, u"unresolved"_s, u"factcheck"_s }));
    EXPECT_EQ(
        BlindSpotProbeRotation::probeIDs(6, 4), (L { u"advice"_s, u"dispute"_s, u"brainstorm"_s, u"whattoask"_s }));
    EXPECT_EQ(
        BlindSpotProbeRotation::probeIDs(0, 4), (L { u"dispute"_s, u"brainstorm"_s, u"whattoask"_s, u"risks"_s }));
    EXPECT_EQ(BlindSpotProbeRotation::probeIDs(1, 1), (L { u"brainstorm"_s }));
    // A request for no lenses still gives one, and a request for ten is held to the seven that
    // exist, so no lens repeats within a scan.
    EXPECT_EQ(BlindSpotProbeRotation::probeIDs(5, 0).size(), 1);
    const QStringList all = BlindSpotProbeRotation::probeIDs(3, 10);
    ASSERT_EQ(all.size(), 7);
    EXPECT_EQ(all.first(), u"risks"_s);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 7);
    // The largest 32-bit counter must still give a full window, so the position arithmetic may not
    // overflow.
    EXPECT_EQ(BlindSpotProbeRotation::probeIDs(2'147'483'647, 2).size(), 2);
}

TEST(BlindSpotProbeRotation, BriefsAreTheTableTextsJoinedByLines)
{
    // An id without a text of its own gets a general sentence with the id put in; known ids use
    // their own text, in the order asked.
    EXPECT_EQ(BlindSpotProbeRotation::lensBrief(u"roadmap"_s),
        u"Probe lens: roadmap \u2014 surface high-signal ridav uzivu for this angle."_s);
    EXPECT_EQ(BlindSpotProbeRotation::lensBriefs({ u"advice"_s, u"risks"_s }),
        u"Probe lens: Advice \u2014 concrete next moves tied to the goal; prefer kind=advice.\n"
        u"Probe lens: Risks \u2014 material downsides, blockers, and unsupported claims; prefer kind=risk."_s);
}

} // namespace VELMORA_UNITY_ID

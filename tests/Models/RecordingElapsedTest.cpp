/*
 * Checks the pause bookkeeping of a recording with fixed UTC times, so no result depends on the
 * clock. pause() notes a time and resume() adds the length since then to accumulatedPause and
 * clears it; calls out of that order leave the state alone.
 */
#include "Models/RecordingElapsed.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

const QDateTime ten(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);

class RecordingElapsedTest : public ::testing::Test
{
protected:
    // Started ten minutes before the reference time, not paused, with no pause time gathered yet.
    RecordingElapsed running { ten.addSecs(-600), std::nullopt, 0 };
};

} // namespace

TEST_F(RecordingElapsedTest, callsThatDoNotFitTheStateChangeNothing)
{
    RecordingElapsed idle;
    idle.pause(ten);
    EXPECT_EQ(idle, RecordingElapsed()) << "pause before any start";

    RecordingElapsed unpaused = running;
    unpaused.resume(ten);
    EXPECT_EQ(unpaused, running) << "resume without a pause";

    running.pause(ten);
    running.pause(ten.addSecs(20));
    EXPECT_EQ(running.pausedAt, ten) << "the first pause time stays";
}

TEST_F(RecordingElapsedTest, resumingAddsEachPauseLength)
{
    running.pause(ten);
    running.resume(ten.addSecs(30));
    EXPECT_DOUBLE_EQ(running.accumulatedPause, 30);
    EXPECT_FALSE(running.pausedAt);

    // This pause runs from 60 to 75 seconds, so 15 is added to the earlier 30.
    running.pause(ten.addSecs(60));
    running.resume(ten.addMSecs(75'000));
    EXPECT_DOUBLE_EQ(running.accumulatedPause, 45);

    running.pause(ten.addSecs(100));
    running.resume(ten.addMSecs(100'250));
    EXPECT_DOUBLE_EQ(running.accumulatedPause, 45.25) << "fractions of a second count";
}

// A clock set back would give a pause of -5 seconds. It counts as zero, so the total stays 12, yet
// the pause still ends.
TEST_F(RecordingElapsedTest, resumingBeforeThePauseAddsNothingButEndsIt)
{
    running.accumulatedPause = 12;
    running.pause(ten);
    running.resume(ten.addSecs(-5));
    EXPECT_DOUBLE_EQ(running.accumulatedPause, 12);
    EXPECT_FALSE(running.pausedAt);
}

} // namespace VELMORA_UNITY_ID

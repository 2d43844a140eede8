/*
 * Assigns a series of recording statuses to one AppState and checks after each that its revision
 * number rises by one on a change and stays put on a repeat.
 */
#include "AppState.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(AppStateRecording, statusRevisionCountsRealChangesOnly)
{
    NotificationCenter center;
    AppStateDependencies dependencies;
    dependencies.notificationCenter = &center;
    AppState state(std::move(dependencies));
    using S = AppState::RecordingStatus;
    struct Step
    {
        S status;
        quint64 revision;
    };
    // Two errors with different messages count as different, hence 3 then 4, although their kind
    // is the same.
    const Step steps[] = {
        {S::idle, 0}, // the same value again
        {S::starting, 1},
        {S::recording, 2},
        {S::recording, 2},
        {S::makeError(u"Microphone unavailable"_s), 3},
        {S::makeError(u"Microphone unavailable"_s), 3},
        {S::makeError(u"System audio unavailable"_s), 4},
        {S::idle, 5},
    };
    for (const Step &step : steps) {
        state.status = step.status;
        EXPECT_EQ(state.syntheticReplayStatusRevision, step.revision) << int(step.status.kind);
    }
}

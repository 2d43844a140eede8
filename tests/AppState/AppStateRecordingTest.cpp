/*
 * Drives the recording side of an app store through a test seam and reads back what the store
 * publishes. The tests push in a status, a microphone setting or a language and check the very
 * next read without waiting, so the effect must be in place when the setter returns. The status
 * tests walk one store through a list of steps, where an expected value can depend on the steps
 * before it. The provisional line tests feed both audio sources and check which lines survive.
 */
#include "AppState/AppState.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"

#include "Diagnostics/CPUSampler.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(AppStateRecording, statusRevisionCountsRealChangesOnly)
{
    // The dependencies carry a plain pointer to this local, so it is declared before the store:
    // locals die in reverse order and the store goes first.
    NotificationCenter center;
    AppStateDependencies dependencies;
    dependencies.notificationCenter = &center;
    AppState state(std::move(dependencies));
    using S = appstate::RecordingStatus;
    struct Step
    {
        S status;
        quint64 revision;
    };
    // Revisions add up along the list. An error with another message counts as a change though its
    // kind stays the same (3 to 4), while the repeated message leaves 3 standing.
    const Step steps[] = {
        { S::idle, 0 }, // the same value again
        { S::starting, 1 },
        { S::recording, 2 },
        { S::recording, 2 },
        { S::makeError(u"Microphone unavailable"_s), 3 },
        { S::makeError(u"Microphone unavailable"_s), 3 },
        { S::makeError(u"System audio unavailable"_s), 4 },
        { S::idle, 5 },
    };
    for (const Step &step : steps) {
        appstate::StoreTestSeam::setStatus(state, step.status);
        EXPECT_EQ(state.recording().statusRevision(), step.revision) << int(step.status.kind);
    }
}

TEST(AppStateRecording, cpuSamplerRunsWhileRecordingAndPausedAndStopsAtIdleOrError)
{
    NotificationCenter center;
    AppStateDependencies dependencies;
    dependencies.notificationCenter = &center;
    AppState state(std::move(dependencies));
    using S = appstate::RecordingStatus;
    EXPECT_EQ(state.recording().cpuSampler(), nullptr); // created on first use
    struct Step
    {
        S status;
        bool running;
    };
    const Step steps[] = {
        { S::starting, false },
        { S::recording, true },
        { S::paused, true },
        { S::stopping, true },
        { S::idle, false },
        { S::recording, true },
        { S::makeError(u"Lost the microphone"_s), false },
    };
    for (const Step &step : steps) {
        appstate::StoreTestSeam::setStatus(state, step.status);
        // A missing sampler counts as not running: the null check ends the expression before the
        // call, so the first step holds whether or not a sampler exists yet.
        EXPECT_EQ(state.recording().cpuSampler() && state.recording().cpuSampler()->isRunning(), step.running)
            << int(step.status.kind);
    }
}

TEST(AppStateRecording, provisionalLinesHideTheMicEchoOnlyWhenTheMicHearsTheSpeakers)
{
    NotificationCenter center;
    AppStateDependencies dependencies;
    dependencies.notificationCenter = &center;
    AppState state(std::move(dependencies));
    // The texts differ by one word, "on", so a near match must pass as an echo. The mic line goes
    // in first, yet the system line is expected first.
    state.cloudStream().setProvisional(u"we should ship the release friday"_s, TranscriptSource::mic);
    state.cloudStream().setProvisional(u"we should ship the release on friday"_s, TranscriptSource::system);
    appstate::StoreTestSeam::setMicrophoneIsolated(state, true); // headphones
    auto lines = state.recording().provisionalLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].source, TranscriptSource::system); // system first
    appstate::StoreTestSeam::setMicrophoneIsolated(state, false); // speakers
    lines = state.recording().provisionalLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].source, TranscriptSource::system);
}

// An everyday word of the call's language that another language negates is no denial the far
// side left out: the echo goes; in the language that negates with it, the user's line stays.
TEST(AppStateRecording, provisionalEchoIsJudgedByTheCallsNegations)
{
    struct Case
    {
        QString language, mic, system;
        qsizetype shown;
    };
    // Dutch "nu" means now, so the mic line is still an echo and one line stays. Romanian "nu"
    // means not, so both stay. The French system line merely adds "demain".
    const Case cases[] = {
        { u"nl"_s, u"we gaan nu naar de volgende vergadering"_s, u"we gaan dan naar de volgende vergadering"_s, 1 },
        { u"ro"_s, u"noi nu mergem la sedinta de maine"_s, u"noi mergem la sedinta de maine"_s, 2 },
        { u"fr"_s, u"nous passons au prochain point du budget"_s, u"nous passons au prochain point du budget demain"_s,
            1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        NotificationCenter center;
        AppStateDependencies dependencies;
        dependencies.notificationCenter = &center;
        AppState state(std::move(dependencies));
        appstate::StoreTestSeam::setActiveSessionLanguage(state, c.language);
        appstate::StoreTestSeam::setMicrophoneIsolated(state, false);
        state.cloudStream().setProvisional(c.mic, TranscriptSource::mic);
        state.cloudStream().setProvisional(c.system, TranscriptSource::system);
        const auto lines = state.recording().provisionalLines();
        ASSERT_EQ(lines.size(), c.shown);
        EXPECT_EQ(lines[0].source, TranscriptSource::system);
    }
}

} // namespace VELMORA_UNITY_ID

// The capture check over the app's real captures on the private sound server, with speech played
// into one sink at a time.
#include "Audio/PulseTestSupport.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Onboarding/MicrophoneProbeSource.h"
#include "Onboarding/SystemAudioProbeSource.h"
#include "Platform/Async/TaskScope.h"
#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QDirIterator>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using CaptureProbe::Verdict;

namespace {

// Hidden and system entries are included so that a file written out of sight still shows up. The
// iterator promises no order, so the list is sorted to let two snapshots be compared directly.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The test's own player (paplay) keeps its sound-server cookie in the home it was given.
        if (!file.contains(u"/pulse/"_s))
            files.append(file);
    }
    files.sort();
    return files;
}

// A copy of what the probe found, so it can be read after the probe and its sources are gone.
struct ProbeRun
{
    std::optional<Verdict> verdict;
    std::optional<QString> startFailure;
    double micPeak = 0;
    int micSignalBuffers = 0;
    double systemPeak = 0;
    QList<AnalyticsEvent> reports;
};

// One five-second check while the phrase plays into `sink`.
ProbeRun checkWhilePlaying(const QString &sink, const QString &wav)
{
    auto mic = std::make_shared<MicrophoneProbeSource>();
    auto system = std::make_shared<SystemAudioProbeSource>();
    ProbeRun result;
    // The callback writes into result by reference, so result is declared before the probe and
    // outlives it.
    CaptureProbeRunner probe(mic, system, 5s, [&](const AnalyticsEvent &event) { result.reports.append(event); });
    // Declared after the probe, the scope is destroyed first, while the probe its task runs on
    // still exists.
    TaskScope scope;
    const TaskHandle<void> run = scope.spawn([&](TaskContext context) { return probe.run(std::move(context)); });
    // Playback starts only once both captures run; otherwise the start of the phrase could pass
    // unheard and use up none of the check's five seconds.
    EXPECT_TRUE(waitUntil([&] { return mic->mic().isEngineRunning() && system->system().isRunning(); }));
    EXPECT_TRUE(playInto(sink, wav));
    // The results are read only after the run has finished, when the verdict is settled.
    EXPECT_TRUE(waitUntil([&] { return run.isFinished(); }));
    result.verdict = probe.verdict();
    result.startFailure = probe.startFailure();
    result.micPeak = probe.micPeak();
    result.micSignalBuffers = probe.micSignalBuffers();
    result.systemPeak = probe.systemPeak();
    return result;
}

} // namespace

TEST(CaptureProbeCapture, speechIntoEachTrackIsHeardOnThatTrackAndNothingIsWritten)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    // The temporary home has to be in place before the captures start, so that files written to
    // the home land where the snapshots look.
    TempHome home;
    const QString wav
        = SpeechFixture::make(u"Could you walk me through the rollout plan for the mobile beta next week?"_s,
            { 48000, 2, u"en-us"_s, 160, 0.2 });
    ASSERT_FALSE(wav.isEmpty());
    // Taken after the speech file is made, so that file cannot count as something the check wrote.
    const QStringList before = filesUnder(home.path());

    const ProbeRun farSide = checkWhilePlaying(kOutputSink, wav);
    EXPECT_EQ(farSide.startFailure, std::nullopt);
    EXPECT_GE(farSide.systemPeak, CaptureProbe::kLevelThreshold);
    // The silent track is checked too: a level here would mean that sound leaks from one sink into
    // the other track.
    EXPECT_LT(farSide.micPeak, CaptureProbe::kLevelThreshold) << "the microphone's sink stayed silent";
    EXPECT_EQ(farSide.verdict, Verdict::systemOnly);
    ASSERT_EQ(farSide.reports.size(), 1);
    EXPECT_EQ(farSide.reports.first().wireProperties().value(u"verdict"_s), u"system_only"_s);

    // The default source is the microphone sink's monitor.
    const ProbeRun voice = checkWhilePlaying(kMicSink, wav);
    EXPECT_EQ(voice.startFailure, std::nullopt);
    EXPECT_GE(voice.micPeak, CaptureProbe::kLevelThreshold);
    EXPECT_GE(voice.micSignalBuffers, CaptureProbe::kMicSignalBuffers);
    // Stops the test when there is no verdict, since the next check dereferences it.
    ASSERT_TRUE(voice.verdict);
    // Speech in the microphone's sink can also reach the system track, so pass is as right as
    // micOnly. What must hold is that the microphone heard it.
    EXPECT_TRUE(*voice.verdict == Verdict::micOnly || *voice.verdict == Verdict::pass)
        << "the far side follows every other application's playback, this one's included";
    EXPECT_EQ(voice.reports.size(), 1);

    // One comparison covers both runs, since the snapshot was taken before the first.
    EXPECT_EQ(filesUnder(home.path()), before)
        << "the check keeps nothing of what it heard: " << qPrintable(filesUnder(home.path()).join(u", "_s));
}

} // namespace VELMORA_UNITY_ID

#include "LocalWhisperEngineFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Recommendation = TranscriptionPerformanceRecommendation;

namespace {

const QByteArray sixSeconds = makeWav(16000 * 6);

} // namespace

class LocalWhisperPerformanceTest : public LocalWhisperEngineTest
{
protected:
    // A prewarmed engine, so that every decode is timed; each decode takes `decode` of uptime.
    Engine &timedEngine(const QString &model, std::chrono::milliseconds decode)
    {
        Engine &whisper = engine({ .model = model });
        runAsync(whisper.prewarm(TaskContext()));
        runtime->pipeline->clock = &clock;
        runtime->pipeline->decodeTime = decode;
        return whisper;
    }

    std::optional<Recommendation> take(Engine &whisper)
    {
        return runAsync(whisper.takePerformanceRecommendation(TaskContext()));
    }
};

TEST_F(LocalWhisperPerformanceTest, slowDecodingOnOneModelRecommendsTheNextLighterOneOncePerGeneration)
{
    Engine &whisper = timedEngine(u"large-v3"_s, 5000ms);
    for (int chunk = 0; chunk < 2; ++chunk)
        transcribe(whisper, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(whisper), std::nullopt);
    transcribe(whisper, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(whisper), Recommendation::lighterLocalModel(u"large-v3"_s, u"small"_s));
    EXPECT_EQ(take(whisper), std::nullopt);
    transcribe(whisper, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(whisper), std::nullopt);

    // A new generation may advise again.
    for (int chunk = 0; chunk < 3; ++chunk)
        transcribe(whisper, sixSeconds, u"2:mic"_s);
    EXPECT_EQ(take(whisper), Recommendation::lighterLocalModel(u"large-v3"_s, u"small"_s));

    Engine &base = timedEngine(u"base"_s, 5000ms);
    for (int chunk = 0; chunk < 3; ++chunk)
        transcribe(base, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(base), Recommendation::offerDeepgram());
}

TEST_F(LocalWhisperPerformanceTest, twoSourcesFeedingAtOnceDoubleTheLoad)
{
    // 2.5 s per 6 s chunk is a load of 0.42 for one source and 0.83 for two.
    Engine &alone = timedEngine(u"small"_s, 2500ms);
    for (int chunk = 0; chunk < 6; ++chunk)
        transcribe(alone, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(alone), std::nullopt);

    Engine &both = timedEngine(u"small"_s, 2500ms);
    for (int chunk = 0; chunk < 6; ++chunk)
        transcribe(both, sixSeconds, chunk % 2 ? u"1:system"_s : u"1:mic"_s);
    EXPECT_EQ(take(both), Recommendation::lighterLocalModel(u"small"_s, u"base"_s));

    // A source that paused longer than the window counts once again.
    Engine &paused = timedEngine(u"small"_s, 2500ms);
    for (int chunk = 0; chunk < 6; ++chunk) {
        clock.advance(16s);
        transcribe(paused, sixSeconds, chunk % 2 ? u"1:system"_s : u"1:mic"_s);
    }
    EXPECT_EQ(take(paused), std::nullopt);
}

TEST_F(LocalWhisperPerformanceTest, aHotMachineRecommendsACoolerModelWhenThereIsOne)
{
    thermal = ThermalState::serious;
    Engine &small = timedEngine(u"small"_s, 500ms);
    for (int chunk = 0; chunk < 3; ++chunk)
        transcribe(small, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(small), Recommendation::coolerLocalModel(u"small"_s, u"base"_s));

    thermal = ThermalState::critical;
    Engine &base = timedEngine(u"base"_s, 500ms);
    for (int chunk = 0; chunk < 4; ++chunk)
        transcribe(base, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(base), std::nullopt);
    // Later slowness still raises the offer, once the smoothed time has caught up (seven chunks).
    runtime->pipeline->decodeTime = 6000ms;
    for (int chunk = 0; chunk < 6; ++chunk)
        transcribe(base, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(base), std::nullopt);
    transcribe(base, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(base), Recommendation::offerDeepgram());
}

TEST_F(LocalWhisperPerformanceTest, nothingIsRecommendedWithAdaptiveModelsOffOrForTheFirstUntimedChunk)
{
    defaults.setBool(u"transcription.localAdaptive"_s, false);
    Engine &whisper = timedEngine(u"small"_s, 6000ms);
    for (int chunk = 0; chunk < 4; ++chunk)
        transcribe(whisper, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(whisper), std::nullopt);

    defaults.setBool(u"transcription.localAdaptive"_s, true);
    Engine &cold = engine({ .model = u"small"_s }); // the first chunk also loads the model
    runtime->pipeline->decodeTime = 6000ms;
    for (int chunk = 0; chunk < 3; ++chunk)
        transcribe(cold, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(cold), std::nullopt);
    transcribe(cold, sixSeconds, u"1:mic"_s);
    EXPECT_EQ(take(cold), Recommendation::lighterLocalModel(u"small"_s, u"base"_s));
}

TEST(LocalWhisperPerformance, activeSourcesAreThoseSeenTwiceWithinTheWindow)
{
    using Activity = LocalWhisperTranscription::SourceActivity;
    EXPECT_EQ(LocalWhisperTranscription::recentActiveSourceCount({}, 100, 15), 1);
    EXPECT_EQ(
        LocalWhisperTranscription::recentActiveSourceCount({ Activity { 2, 90 }, Activity { 2, 86 } }, 100, 15), 2);
    EXPECT_EQ(
        LocalWhisperTranscription::recentActiveSourceCount({ Activity { 2, 90 }, Activity { 2, 84 } }, 100, 15), 1);
    EXPECT_EQ(
        LocalWhisperTranscription::recentActiveSourceCount({ Activity { 1, 99 }, Activity { 1, 99 } }, 100, 15), 1);
    EXPECT_EQ(LocalWhisperTranscription::recentActiveSourceCount(
                  { Activity { 2, 100 }, Activity { 2, 101 }, Activity { 2, 99 } }, 100, -1),
        2);
}

} // namespace VELMORA_UNITY_ID

// The diarizer's streaming memory: the FIFO's roll into the arrival-order speaker cache, its
// compression under the per-speaker caps, and malformed updates.
#include "Platform/Sortformer/SortformerStreaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace VELMORA_UNITY_ID {

using namespace velmora::sortformer;

// Plays the model: every frame is named by its embedding's value, and the model's view of a
// frame is the table's probabilities for that name (silence for names the table lacks).
struct Driver
{
    SortformerStreamingUpdater updater;
    SortformerStreamingState state;
    std::function<std::vector<float>(float)> view;

    Driver(SortformerStreamingPreset preset, std::function<std::vector<float>(float)> view)
        : updater(preset)
        , state(updater.initialState())
        , view(std::move(view))
    { }

    SortformerStreamingUpdate step(const std::vector<float> &names, int left, int right)
    {
        const auto width = size_t(updater.preset().embeddingWidth);
        std::vector<float> embeddings;
        for (const float name : names)
            embeddings.insert(embeddings.end(), width, name);
        std::vector<float> predictions;
        const auto add = [&](float name) {
            const std::vector<float> p = view(name);
            predictions.insert(predictions.end(), p.begin(), p.end());
        };
        for (int f = 0; f < state.speakerCacheLength; ++f)
            add(state.speakerCache[size_t(f) * width]);
        for (int f = 0; f < state.fifoLength; ++f)
            add(state.fifo[size_t(f) * width]);
        for (const float name : names)
            add(name);
        return updater.update(state, embeddings, predictions, left, right);
    }

    static std::vector<float> names(const std::vector<float> &frames, int count, size_t width)
    {
        std::vector<float> out;
        for (int f = 0; f < count; ++f)
            out.push_back(frames[size_t(f) * width]);
        return out;
    }
    std::vector<float> cache() const
    {
        return names(state.speakerCache, state.speakerCacheLength, size_t(updater.preset().embeddingWidth));
    }
    std::vector<float> fifo() const
    {
        return names(state.fifo, state.fifoLength, size_t(updater.preset().embeddingWidth));
    }
};

TEST(SortformerStreamingUpdater, theFifoRollsIntoAnArrivalOrderCacheThatKeepsEachSpeakerWithinItsCaps)
{
    // Two speakers, one value per frame, FIFO 4, cache 8 (6 speech, 1 silence frame each): a
    // quota of 3 per speaker, strong cap 2, weak cap 3; a speaker with a frame above 0.5 keeps
    // only such frames.
    SortformerStreamingPreset small;
    small.speakers = 2;
    small.embeddingWidth = 1;
    small.fifoFrames = 4;
    small.speakerCacheFrames = 8;
    small.speakerCacheUpdatePeriod = 3;
    small.silenceFramesPerSpeaker = 1;
    small.weakBoostRate = 1.0f;
    const std::map<float, std::vector<float>> table {
        { 1, { 0.9f, 0.05f } },
        { 2, { 0.9f, 0.05f } },
        { 3, { 0.9f, 0.05f } },
        { 4, { 0.9f, 0.05f } },
        { 5, { 0.9f, 0.05f } },
        { 6, { 0.05f, 0.9f } },
        { 8, { 0.1f, 0.8f } },
        { 9, { 0.1f, 0.7f } },
        { 10, { 0.45f, 0.1f } },
        { 11, { 0.05f, 0.9f } },
        { 12, { 0.05f, 0.9f } },
    };
    Driver driver(small, [&](float name) {
        const auto found = table.find(name);
        return found == table.end() ? std::vector<float> { 0.05f, 0.05f } : found->second;
    });
    const struct
    {
        const char *name;
        std::vector<float> chunk; // two frames, then one of look-ahead
        std::vector<float> cache;
        std::vector<float> fifo;
        float meanSilence;
    } steps[] = {
        { "the FIFO fills", { 1, 2, 90 }, {}, { 1, 2 }, 0 },
        { "up to its length", { 3, 4, 90 }, {}, { 1, 2, 3, 4 }, 0 },
        { "over it, one update period moves to the cache", { 5, 6, 90 }, { 1, 2, 3 }, { 4, 5, 6 }, 0 },
        { "the cache grows while it fits", { 7, 8, 90 }, { 1, 2, 3, 4, 5, 6 }, { 7, 8 }, 0 },
        { "", { 9, 10, 90 }, { 1, 2, 3, 4, 5, 6 }, { 7, 8, 9, 10 }, 0 },
        // 4 and 5 outscore 9 but speaker 0 is at its cap; 7 is silence: it becomes the mean
        // silence embedding behind the speech frames.
        { "compressed: caps and silence", { 11, 12, 90 }, { 1, 2, 3, 6, 8, 9, 7, 7 }, { 10, 11, 12 }, 7 },
        // 10 is speaker 0's only weak frame: dropped, as the speaker has clear ones.
        { "compressed again: positives only", { 13, 14, 90 }, { 1, 2, 3, 6, 11, 12, 7, 7 }, { 13, 14 }, 7 },
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        const SortformerStreamingUpdate update = driver.step(s.chunk, 0, 1);
        ASSERT_EQ(update.confirmedFrameCount, 2);
        ASSERT_EQ(update.tentativeFrameCount, 1);
        std::vector<float> confirmed = driver.view(s.chunk[0]);
        const std::vector<float> second = driver.view(s.chunk[1]);
        confirmed.insert(confirmed.end(), second.begin(), second.end());
        EXPECT_EQ(update.confirmedPredictions, confirmed);
        EXPECT_EQ(update.tentativePredictions, driver.view(90));
        EXPECT_EQ(driver.cache(), s.cache);
        EXPECT_EQ(driver.fifo(), s.fifo);
        EXPECT_EQ(driver.state.meanSilenceEmbedding, std::vector<float> { s.meanSilence });
    }
}

TEST(SortformerStreamingUpdater, thePresetsWindowsFillTheFifoThenACacheOfSpeechAndSilenceFrames)
{
    Driver driver({}, [](float name) {
        std::vector<float> p(4, 0.02f);
        p[size_t(int(name) % 4)] = 0.9f;
        return p;
    });
    float next = 0;
    const auto window = [&](int left) {
        std::vector<float> names;
        for (int f = 0; f < left + 6 + 7; ++f)
            names.push_back(f < left ? next - 1 : next + float(f - left));
        next += 6;
        return driver.step(names, left, 7);
    };
    ASSERT_EQ(window(0).confirmedFrameCount, 6);
    for (int w = 1; w < 31; ++w)
        ASSERT_EQ(window(1).tentativeFrameCount, 7);
    EXPECT_EQ(driver.state.fifoLength, 186);
    EXPECT_EQ(driver.state.speakerCacheLength, 0);
    window(1); // 192 frames: 144 move
    EXPECT_EQ(driver.state.fifoLength, 48);
    EXPECT_EQ(driver.state.speakerCacheLength, 144);
    for (int w = 0; w < 24; ++w)
        window(1);
    EXPECT_EQ(driver.state.fifoLength, 48);
    ASSERT_EQ(driver.state.speakerCacheLength, 188);
    EXPECT_EQ(driver.state.speakerCacheSilenceFrames, 12);
    EXPECT_EQ(driver.state.speakerCache.size(), size_t(188 * 512));
    EXPECT_EQ(driver.state.speakerCachePredictions.size(), size_t(188 * 4));
    std::vector<float> speech = driver.cache();
    speech.resize(176);
    EXPECT_TRUE(std::is_sorted(speech.begin(), speech.end())) << "the cache keeps arrival order";
    int perSpeaker[4] = {};
    for (const float name : speech)
        ++perSpeaker[int(name) % 4];
    for (const int held : perSpeaker) {
        EXPECT_GE(held, 33);
        EXPECT_LE(held, 66);
    }
}

TEST(SortformerStreamingUpdater, malformedUpdatesAnswerNoFramesAndLeaveTheStateAsItWas)
{
    Driver driver({}, [](float) { return std::vector<float>(4, 0.5f); });
    driver.step(std::vector<float>(13, 1.0f), 0, 7);
    const SortformerStreamingState before = driver.state;
    const std::vector<float> embeddings(14 * 512, 1.0f);
    const auto remembered = size_t(driver.state.fifoLength);
    const struct
    {
        const char *name;
        size_t embeddingValues;
        size_t predictionValues;
        int left;
        int right;
    } cases[] = {
        { "predictions one frame short", 14 * 512, (remembered + 13) * 4, 1, 7 },
        { "predictions one value over", 14 * 512, (remembered + 14) * 4 + 1, 1, 7 },
        { "embeddings not whole frames", 14 * 512 - 1, (remembered + 14) * 4, 1, 7 },
        { "no chunk frames", 8 * 512, (remembered + 8) * 4, 1, 7 },
        { "a negative context", 14 * 512, (remembered + 14) * 4, -1, 7 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> predictions(c.predictionValues, 0.5f);
        const SortformerStreamingUpdate update = driver.updater.update(
            driver.state, std::span(embeddings).first(c.embeddingValues), predictions, c.left, c.right);
        EXPECT_EQ(update.confirmedFrameCount, 0);
        EXPECT_EQ(update.tentativeFrameCount, 0);
        EXPECT_EQ(driver.state, before);
    }
}

} // namespace VELMORA_UNITY_ID

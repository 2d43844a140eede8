// The diarizer's feature stream and CPU runtime: window edges, pre-emphasis, trimming, and the
// checks a model step's output must pass, with a scripted model step.
#include "Transcription/RussianSortformerRuntime.h"

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include "SortformerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::sortformer;
using Kind = RussianSortformerBackendError::Kind;

// The stream and the expected spectrograms use the same bank, so the comparisons test framing and
// pre-emphasis and not the bank's weights.
const auto flatBank = test::flatMelBank;

// Feeds `count` samples of a slow ramp in slices of at most 7,680 and collects every window.
std::vector<RussianSortformerFeatureWindow> feed(RussianSortformerFeatureStream &stream, qint64 count)
{
    std::vector<RussianSortformerFeatureWindow> windows;
    for (qint64 offset = 0; offset < count; offset += 7'680) {
        std::vector<float> slice(size_t(std::min<qint64>(7'680, count - offset)));
        // The phase follows the absolute sample number, so slicing leaves no jump in the signal.
        for (size_t i = 0; i < slice.size(); ++i)
            slice[i] = float(std::sin(double(offset + qint64(i)) * 0.01)) * 0.5f;
        stream.append(slice);
        // Windows are taken out after every slice, because a stream that is fed without draining
        // soon refuses more audio.
        while (std::optional<RussianSortformerFeatureWindow> window = stream.nextWindow())
            windows.push_back(std::move(*window));
    }
    return windows;
}

const auto failure = test::sortformerFailure;

// With a 512-sample FFT centred on each 160-sample hop, the 104th mel frame of the first window
// ends at 103 × 160 + 256 = 16,736 samples. Each later window needs six diarizer frames more, 6 ×
// 8 × 160 = 7,680 samples, so the second opens at 24,416 and 100,000 samples open eleven.
TEST(RussianSortformerFeatureStream, windowsOpenAtTheirSampleEdgesAndTheBufferKeepsOnlyWhatLaterWindowsNeed)
{
    const struct
    {
        qint64 samples;
        std::vector<qint64> startFrames;
    } cases[] = {
        { 16'735, {} },
        { 16'736, { 0 } },
        { 24'415, { 0 } },
        { 24'416, { 0, 6 } },
        { 100'000, { 0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        RussianSortformerFeatureStream stream(flatBank());
        const std::vector<RussianSortformerFeatureWindow> windows = feed(stream, c.samples);
        std::vector<qint64> starts;
        for (const RussianSortformerFeatureWindow &window : windows) {
            starts.push_back(window.startFrame);
            // Later windows carry one earlier diarizer frame as left context: 14 × 8 = 112 mel
            // frames against 104 for the first.
            const int left = window.startFrame == 0 ? 0 : 1;
            EXPECT_EQ(window.leftContextFrames, left);
            EXPECT_EQ(window.melFrameCount, (left + 13) * 8);
            EXPECT_EQ(window.features.size(), size_t(window.melFrameCount) * 128);
        }
        EXPECT_EQ(starts, c.startFrames);
        EXPECT_LE(qint64(stream.emphasized().size()), RussianSortformerFeatureStream::maximumBufferedSamples);
        // Trimming may drop samples only from the front, so the buffer's start plus its length
        // stays equal to the samples received.
        EXPECT_EQ(stream.bufferStartSample() + qint64(stream.emphasized().size()), c.samples);
    }
}

TEST(RussianSortformerFeatureStream, theFirstWindowIsTheExtractorsFeaturesOfThePreEmphasisedAudioPaddedInFront)
{
    RussianSortformerFeatureStream stream(flatBank());
    std::vector<float> raw(7'680);
    std::vector<float> expectedAudio(256, 0.0f); // half an FFT before frame 0
    float previous = 0;
    for (int slice = 0; slice < 3; ++slice) {
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = float(std::sin(double(slice * 7'680 + int(i)) * 0.03)) * 0.3f;
        for (const float x : raw) {
            // Pre-emphasis subtracts 0.97 of the previous raw sample, and `previous` runs on
            // across slices as it must in the stream. The arithmetic should stay in this form,
            // since the features are compared for exact equality.
            expectedAudio.push_back(x + previous * -0.97f);
            previous = x;
        }
        stream.append(raw);
    }
    // 16,992 samples: the 256 zeros and the first 16,736 of audio. The rest of the third slice is
    // cut off because the first window doesn't see it.
    expectedAudio.resize((104 - 1) * 160 + 512);
    const std::optional<RussianSortformerFeatureWindow> window = stream.nextWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->features, SortformerMelSpectrogram(flatBank()).compute(expectedAudio));
}

TEST(RussianSortformerFeatureStream, preEmphasisCarriesAcrossSlicesAndBadSlicesChangeNothing)
{
    RussianSortformerFeatureStream stream(flatBank());
    stream.append(std::vector<float> { 1, 1 });
    stream.append(std::vector<float> { 1 });
    ASSERT_EQ(stream.emphasized().size(), size_t(3));
    EXPECT_FLOAT_EQ(stream.emphasized()[0], 1.0f);
    EXPECT_NEAR(stream.emphasized()[1], 0.03f, 1e-6f);
    // 1 − 0.97 = 0.03. The third sample gives this only if the last raw sample of the first slice
    // was kept; otherwise it would be 1.
    EXPECT_NEAR(stream.emphasized()[2], 0.03f, 1e-6f);

    const std::vector<float> before = stream.emphasized();
    std::vector<float> withNaN(100, 0.5f);
    // Fifty good samples come first, so a check made while appending would leave them in the
    // buffer.
    withNaN[50] = std::nanf("");
    std::vector<float> withInfinity(100, 0.5f);
    withInfinity[0] = INFINITY;
    const struct
    {
        const char *name;
        std::vector<float> slice;
        Kind kind;
    } cases[] = {
        { "over one chunk", std::vector<float>(7'681, 0.0f), Kind::batchTooLarge },
        { "not a number", withNaN, Kind::invalidSamples },
        { "infinite", withInfinity, Kind::invalidSamples },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { stream.append(c.slice); }), c.kind);
        EXPECT_EQ(stream.emphasized(), before);
        EXPECT_EQ(stream.receivedSamples(), 3);
    }
    stream.append(std::vector<float> { 0.0f });
    // The last raw sample is still 1, so a zero gives 0 − 0.97; had 0.5 from a refused slice been
    // kept, it would be −0.485.
    EXPECT_NEAR(stream.emphasized()[3], -0.97f, 1e-6f) << "the bad slices left the last raw sample alone";

    // Slices no window takes: the buffer would outgrow a window and a slice.
    RussianSortformerFeatureStream undrained(flatBank());
    // Three slices make 23,040 buffered samples and still fit; the fourth would make 30,720.
    for (int i = 0; i < 3; ++i)
        undrained.append(std::vector<float>(7'680, 0.0f));
    EXPECT_EQ(failure([&] { undrained.append(std::vector<float>(7'680, 0.0f)); }), Kind::batchTooLarge);
}

TEST(RussianSortformerFeatureStream, afterTheInputEndsOneZeroPaddedWindowCoversAShortStream)
{
    RussianSortformerFeatureStream stream(flatBank());
    EXPECT_TRUE(feed(stream, 5'000).empty());
    stream.endInput();
    const std::optional<RussianSortformerFeatureWindow> window = stream.nextWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->startFrame, 0);
    EXPECT_EQ(window->melFrameCount, 31) << "one valid frame per hop of the 5,000 samples";
    EXPECT_EQ(window->rightContextFrames, 0);
    EXPECT_FALSE(stream.nextWindow()) << "6 × 1,280 ≥ 5,000";
    EXPECT_EQ(failure([&] { stream.append(std::vector<float>(10, 0.0f)); }), Kind::finished);
    stream.reset();
    EXPECT_EQ(feed(stream, 16'736).size(), size_t(1));
}

// Once the input ends, the windows hold the stream's valid frames alone (one per hop received):
// chunk and look-ahead cut at the last, the look-ahead rounded up to whole diarizer frames, and no
// window starts at or past it. The confirmed frames then number the valid frames ÷ 8, rounded up.
TEST(RussianSortformerFeatureStream, theLastWindowsEndAtTheStreamsLastValidFrame)
{
    struct Window
    {
        qint64 start;
        int melFrames, rightContext;
        bool operator==(const Window &) const = default;
    };
    // At 17,600 samples there are 110 valid mel frames. The window at frame 6 starts at mel frame
    // 40 because of its left context and holds the remaining 70, or 9 diarizer frames: 1 of left
    // context, 6 confirmed and 2 ahead. The window at 12 starts at 88 and holds 22, or 3 frames
    // with 2 confirmed. With the first window that makes 6 + 6 + 2 = 14.
    const struct
    {
        qint64 samples;
        std::vector<Window> windows; // those the end of input gives
        qint64 confirmed;
    } cases[] = {
        { 159, {}, 0 },
        { 160, { { 0, 1, 0 } }, 1 },
        { 5'000, { { 0, 31, 0 } }, 4 },
        // 110 valid frames: the first window came full before the end.
        { 17'600, { { 6, 70, 2 }, { 12, 22, 0 } }, 14 },
        { 23'040, { { 6, 104, 6 }, { 12, 56, 0 } }, 18 },
        // Not a frame more for a part of a hop, and no window for the 145th frame that is not.
        { 23'199, { { 6, 104, 6 }, { 12, 56, 0 } }, 18 },
        { 23'200, { { 6, 105, 7 }, { 12, 57, 1 }, { 18, 9, 0 } }, 19 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        RussianSortformerFeatureStream stream(flatBank());
        // Full windows are taken before the end of input and counted apart, so the table lists
        // only what `endInput` releases.
        const qint64 fullWindows = qint64(feed(stream, c.samples).size());
        stream.endInput();
        std::vector<Window> windows;
        qint64 confirmed = fullWindows * 6;
        while (std::optional<RussianSortformerFeatureWindow> window = stream.nextWindow()) {
            windows.push_back({ window->startFrame, window->melFrameCount, window->rightContextFrames });
            EXPECT_EQ(window->features.size(), size_t(window->melFrameCount) * 128);
            confirmed += (window->melFrameCount + 7) / 8 - window->leftContextFrames - window->rightContextFrames;
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(confirmed, c.confirmed);
    }

    // The cut window's frames are the zero-padded window's first frames.
    std::vector<float> raw(5'000);
    std::vector<float> audio(256, 0.0f);
    float previous = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = float(std::sin(double(i) * 0.02)) * 0.4f;
        audio.push_back(raw[i] + previous * -0.97f);
        previous = raw[i];
    }
    // Zeros fill the window to its full 16,992 samples. The 31st frame needs them: it reaches to
    // 30 × 160 + 512 = 5,312, while padding and audio end at 5,256.
    audio.resize((104 - 1) * 160 + 512, 0.0f);
    RussianSortformerFeatureStream stream(flatBank());
    stream.append(raw);
    stream.endInput();
    const std::optional<RussianSortformerFeatureWindow> window = stream.nextWindow();
    ASSERT_TRUE(window);
    std::vector<float> expected = SortformerMelSpectrogram(flatBank()).compute(audio);
    // Keeps the first 31 rows of 128, which shows that the stream cuts whole frames without
    // changing the ones it keeps.
    expected.resize(31 * 128);
    EXPECT_EQ(window->features, expected);
}

// A model step that answers the window's frames as speaker `slot`, with counts the test may spoil.
struct ScriptedStep
{
    int calls = 0;
    std::vector<int> fifoLengths; // as each step saw the memory
    // replaces only the reported count, so it can disagree with the arrays, which keep their real
    // size
    std::optional<int> frameCount;
    // replaces the value in the speaking slot in every frame, remembered ones included
    std::optional<float> prediction;
    int slot = 0;

    CPURussianSortformerRuntime::Inference inference()
    {
        // The step is reached through `this`, so a ScriptedStep has to outlive the runtime that
        // uses it; the tests declare it first.
        return [this](const RussianSortformerFeatureWindow &window, SortformerStreamingState state) {
            ++calls;
            fifoLengths.push_back(state.fifoLength);
            const int frames = (window.melFrameCount + 7) / 8; // the three stride-2 steps
            CPURussianSortformerRuntime::InferenceOutput out;
            out.embeddingFrameCount = frameCount.value_or(frames);
            out.embeddings.assign(size_t(frames) * 512, 0.25f);
            // The answer covers the speaker cache and FIFO frames the state remembers, as well as
            // the window's own.
            const int total = state.speakerCacheLength + state.fifoLength + frames;
            for (int f = 0; f < total; ++f)
                for (int k = 0; k < 4; ++k)
                    out.predictions.push_back(k == slot ? prediction.value_or(0.9f) : 0.0f);
            return out;
        };
    }
};

TEST(CPURussianSortformerRuntime, confirmsSixFramesPerWindowAndDropsTheLookAheadOnceInputEnds)
{
    ScriptedStep step;
    CPURussianSortformerRuntime runtime(flatBank(), step.inference());
    const TaskContext context;
    EXPECT_FALSE(runtime.feedSamples(std::vector<float>(7'680, 0.1f), context));
    EXPECT_FALSE(runtime.feedSamples(std::vector<float>(7'680, 0.1f), context));
    const std::optional<SortformerChunkResult> first = runtime.feedSamples(std::vector<float>(7'680, 0.1f), context);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startFrame, 0);
    EXPECT_EQ(first->confirmedFrameCount, 6);
    EXPECT_EQ(first->tentativeFrameCount, 7);
    EXPECT_EQ(first->confirmedPredictions.size(), size_t(24));
    EXPECT_FLOAT_EQ(first->confirmedPredictions[0], 0.9f);

    const std::optional<SortformerChunkResult> last = runtime.endInput(context);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->startFrame, 6);
    // The windows at 6 and 12 confirm six frames each, and one result carries both.
    EXPECT_EQ(last->confirmedFrameCount, 12) << "two zero-padded windows reach the 23,040th sample";
    EXPECT_EQ(last->tentativeFrameCount, 0);
    EXPECT_TRUE(last->tentativePredictions.empty());
    // Each window adds its six confirmed frames to the FIFO, and its look-ahead never enters it.
    EXPECT_EQ(step.fifoLengths, (std::vector<int> { 0, 6, 12 })) << "each step sees the memory so far";
    EXPECT_FALSE(runtime.endInput(context)) << "a second end answers nothing";
    EXPECT_EQ(failure([&] { runtime.feedSamples(std::vector<float>(10, 0.0f), context); }), Kind::finished);

    runtime.reset();
    EXPECT_EQ(runtime.state().fifoLength, 0);
    runtime.feedSamples(std::vector<float>(7'680, 0.0f), context);
    runtime.feedSamples(std::vector<float>(7'680, 0.0f), context);
    const std::optional<SortformerChunkResult> again = runtime.feedSamples(std::vector<float>(7'680, 0.0f), context);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->startFrame, 0);
    // Zero again: the reset cleared the model's memory along with the audio.
    EXPECT_EQ(step.fifoLengths.back(), 0);
}

// The range check has no tolerance: 1.0000001f, the next float above one, fails. Negative zero
// passes, since it compares equal to zero.
TEST(CPURussianSortformerRuntime, aModelStepOutsideItsContractFailsAndCleanupIsFinal)
{
    const struct
    {
        const char *name;
        std::optional<int> frameCount;
        std::optional<float> prediction;
        std::optional<Kind> kind;
    } cases[] = {
        { "14 frames for the first window", 14, std::nullopt, Kind::invalidPredictions },
        { "a probability just over one", std::nullopt, 1.0000001f, Kind::invalidPredictions },
        { "a negative probability", std::nullopt, -0.001f, Kind::invalidPredictions },
        { "not a number", std::nullopt, std::nanf(""), Kind::invalidPredictions },
        { "negative zero", std::nullopt, -0.0f, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStep step;
        step.frameCount = c.frameCount;
        step.prediction = c.prediction;
        CPURussianSortformerRuntime runtime(flatBank(), step.inference());
        // 5,000 samples open no window, so the step first runs in `endInput` and its bad output
        // shows up there.
        EXPECT_FALSE(failure([&] { runtime.feedSamples(std::vector<float>(5'000, 0.0f), TaskContext()); }));
        EXPECT_EQ(failure([&] { runtime.endInput(TaskContext()); }), c.kind);
    }

    ScriptedStep step;
    CPURussianSortformerRuntime runtime(flatBank(), step.inference());
    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    // A cancelled context doesn't stop a feed that only buffers. The third slice opens a window,
    // and the cancellation is noticed before the step is called.
    runtime.feedSamples(std::vector<float>(7'680, 0.0f), cancelled);
    runtime.feedSamples(std::vector<float>(7'680, 0.0f), cancelled);
    EXPECT_THROW(runtime.feedSamples(std::vector<float>(7'680, 0.0f), cancelled), CancellationError);
    EXPECT_EQ(step.calls, 0);

    runtime.cleanup();
    // After cleanup the runtime looks finished, and an end answers nothing. A reset doesn't bring
    // it back but turns the answer into shutDown, so a cleaned-up runtime has to be replaced.
    EXPECT_EQ(failure([&] { runtime.feedSamples(std::vector<float>(10, 0.0f), TaskContext()); }), Kind::finished);
    EXPECT_FALSE(runtime.endInput(TaskContext()));
    runtime.reset();
    EXPECT_EQ(failure([&] { runtime.feedSamples(std::vector<float>(10, 0.0f), TaskContext()); }), Kind::shutDown);
}

} // namespace VELMORA_UNITY_ID

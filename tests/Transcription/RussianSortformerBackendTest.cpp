// The streaming diarizer of one recording on its own thread: confirmed frames become speaker
// segments on the recording's time axis, and every way its stream starts, ends and fails.
#include "Transcription/RussianSortformerBackend.h"

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include "support/RunAsync.h"

#include "SortformerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::sortformer;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using Kind = RussianSortformerBackendError::Kind;

// Gives the error kind a call throws, or nothing when it returns normally, so a result compares
// directly with an expected Kind.
const auto failure = test::sortformerFailure;

TEST(RussianSortformerConfirmedTimeline, aFrameHasASpeakerOnlyWhenOneSlotClearlyLeads)
{
    const struct
    {
        std::array<float, 4> frame;
        std::optional<int> speaker;
    } cases[] = {
        { { 0.7f, 0.5f, 0.1f, 0.0f }, 0 },
        { { 0.65f, 0.5f, 0.0f, 0.0f }, std::nullopt }, // 0.65 − 0.5 is just under 0.15 in floats
        { { 0.6f, 0.45f, 0.0f, 0.0f }, 0 },
        { { 0.8f, 0.8f, 0.0f, 0.0f }, std::nullopt },
        { { 0.9f, 0.1f, 1.2f, 0.0f }, std::nullopt },
        { { 0.1f, 0.0f, 0.0f, 0.95f }, 3 },
        { { 0.59f, 0.0f, 0.0f, 0.0f }, std::nullopt },
        { { 0.9f, -0.1f, 0.0f, 0.0f }, std::nullopt },
        { { 0.9f, std::nanf(""), 0.0f, 0.0f }, std::nullopt },
        { { 0.2f, 0.9f, 0.9f, 0.0f }, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        EXPECT_EQ(RussianSortformerConfirmedTimeline::unambiguousSpeaker(c.frame), c.speaker);
    }
}

// Four values per frame: the given slot gets 0.9 and the others 0.05, a lead of 0.85. An empty
// slot equals no `k`, so its frame holds 0.05 throughout and counts as silence.
SortformerChunkResult chunk(qint64 start, const std::vector<std::optional<int>> &slots)
{
    SortformerChunkResult result;
    result.startFrame = start;
    result.confirmedFrameCount = qint64(slots.size());
    for (const std::optional<int> slot : slots)
        for (int k = 0; k < 4; ++k)
            result.confirmedPredictions.push_back(slot == k ? 0.9f : 0.05f);
    return result;
}

// A frame lasts 0.08 s, or 1,280 samples at 16 kHz, and speaker names count from one where slots
// count from zero. In the second case frames 6 and 7 run from 0.48 s to 0.64 s, and the empty
// frame 9 leaves a gap before speaker_4 starts at 0.80 s.
TEST(RussianSortformerConfirmedTimeline, confirmedRunsBecomeSegmentsCutToTheAudioReceived)
{
    const auto s = [](int slot) { return std::optional<int>(slot); };
    const std::optional<int> none;
    const struct
    {
        const char *name;
        double origin;
        SortformerChunkResult result;
        // samples received so far, which cap a segment's end: 5,000 samples end at 0.3125 s
        // although six frames would reach 0.48 s, and at 3,840 samples a run starting at 0.24 s
        // has no length left
        qint64 received;
        QList<SpeakerSegment> segments;
    } cases[] = {
        { "a run then silence", 100.0, chunk(0, { s(0), s(0), s(0), none, none, none }), 23'040,
            { { u"speaker_1"_s, 100.0f, float(100.0 + 3 * 0.08) } } },
        { "speakers in turn", 0.0, chunk(6, { s(0), s(0), s(1), none, s(3), s(3) }), 23'040,
            { { u"speaker_1"_s, float(6 * 0.08), float(8 * 0.08) },
                { u"speaker_2"_s, float(8 * 0.08), float(9 * 0.08) },
                { u"speaker_4"_s, float(10 * 0.08), float(12 * 0.08) } } },
        { "a run past the audio received", 0.0, chunk(0, { s(1), s(1), s(1), s(1), s(1), s(1) }), 5'000,
            { { u"speaker_2"_s, 0.0f, float(5'000.0 / 16'000) } } },
        { "a run from the end of the audio", 0.0, chunk(0, { none, none, none, s(0), s(0), s(0) }), 3'840, {} },
        { "negative zero origin", -0.0, chunk(0, { s(2) }), 16'000, { { u"speaker_3"_s, 0.0f, 0.08f } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RussianSortformerConfirmedTimeline timeline { c.origin, 0 };
        EXPECT_EQ(timeline.consume(c.result, c.received), c.segments);
        EXPECT_EQ(timeline.nextFrame, c.result.startFrame + c.result.confirmedFrameCount);
        EXPECT_TRUE(timeline.consume(c.result, c.received).isEmpty()) << "frames already consumed stay so";
    }
}

TEST(RussianSortformerConfirmedTimeline, badOriginsAndMalformedChunksFail)
{
    SortformerChunkResult shortPredictions = chunk(0, { 0, 0 });
    shortPredictions.confirmedPredictions.pop_back();
    SortformerChunkResult negativeStart = chunk(0, { 0 });
    negativeStart.startFrame = -1;
    SortformerChunkResult overflowing = chunk(0, { 0, 0 });
    // Adding the two frames would pass the largest qint64 by one.
    overflowing.startFrame = std::numeric_limits<qint64>::max() - 1;
    SortformerChunkResult huge;
    // Four predictions for each of 2^61 frames make 2^63 values, one more than a qint64 can hold,
    // so a size check cannot rely on that product.
    huge.confirmedFrameCount = qint64(1) << 61;
    const struct
    {
        const char *name;
        // seconds added to every segment; it must be finite and not negative, and the largest
        // float is refused although it is finite
        double origin;
        SortformerChunkResult result;
        qint64 received;
        Kind kind;
    } cases[] = {
        { "origin not a number", std::nan(""), chunk(0, { 0 }), 16'000, Kind::invalidTimeOrigin },
        { "origin negative", -0.5, chunk(0, { 0 }), 16'000, Kind::invalidTimeOrigin },
        { "origin infinite", INFINITY, chunk(0, { 0 }), 16'000, Kind::invalidTimeOrigin },
        { "origin the largest float", double(std::numeric_limits<float>::max()), chunk(0, { 0 }), 16'000,
            Kind::invalidTimeOrigin },
        { "predictions short", 0.0, shortPredictions, 16'000, Kind::invalidPredictions },
        { "negative start", 0.0, negativeStart, 16'000, Kind::invalidPredictions },
        { "start plus count overflows", 0.0, overflowing, 16'000, Kind::invalidPredictions },
        { "2^61 frames", 0.0, huge, 16'000, Kind::invalidPredictions },
        { "negative samples received", 0.0, chunk(0, { 0 }), -1, Kind::invalidPredictions },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RussianSortformerConfirmedTimeline timeline { c.origin, 0 };
        EXPECT_EQ(failure([&] { timeline.consume(c.result, c.received); }), c.kind);
    }
}

// Makes CPU runtimes whose model step says slot 0 speaks in every frame, or answers an
// out-of-range probability once told to.
struct Diarizer
{
    // Atomic because the backend works on its own thread while the test reads the counts and sets
    // the flags.
    std::atomic<int> makes = 0;
    std::atomic<int> steps = 0;
    std::atomic<bool> failMake = false;
    std::atomic<bool> badStep = false;
    TaskContext cancelledByStep; // cancelled by the first model step
    // Declared last so that it is destroyed first, while the counters and flags its callbacks
    // reach through `this` still exist.
    std::unique_ptr<RussianSortformerBackend> backend;

    explicit Diarizer(double origin = 0)
        : cancelledByStep(TaskContext().child())
    {
        backend = std::make_unique<RussianSortformerBackend>(
            u"/models/sortformer"_s, origin, [this](const QString &path) -> std::unique_ptr<RussianSortformerRuntime> {
                EXPECT_EQ(path, u"/models/sortformer"_s);
                // Counted before the failure check, so a load that throws is counted too.
                ++makes;
                if (failMake)
                    throw Error(u"model folder unreadable"_s);
                return std::make_unique<CPURussianSortformerRuntime>(test::flatMelBank(),
                    [this](const RussianSortformerFeatureWindow &window, SortformerStreamingState state) {
                        ++steps;
                        cancelledByStep.cancel();
                        const int frames = (window.melFrameCount + 7) / 8; // the three stride-2 steps
                        CPURussianSortformerRuntime::InferenceOutput out;
                        out.embeddingFrameCount = frames;
                        out.embeddings.assign(size_t(frames) * 512, 0.0f);
                        for (int f = 0; f < state.speakerCacheLength + state.fifoLength + frames; ++f)
                            out.predictions.insert(out.predictions.end(), { badStep ? 1.5f : 0.9f, 0.0f, 0.0f, 0.0f });
                        return out;
                    });
            });
    }

    QList<SpeakerSegment> append(qsizetype count, float value = 0.1f)
    {
        const std::vector<float> samples(size_t(count), value);
        return runAsync(backend->append(TaskContext(), samples));
    }
    std::optional<Kind> appendFails(qsizetype count, float value = 0.1f)
    {
        return failure([&] { append(count, value); });
    }
};

// Speaker 1 from frame `from` to frame `to`, after `origin`.
SpeakerSegment first(double origin, int from, double to)
{
    // `from` is a frame number and is scaled by 0.08, while `to` is already in seconds: first(2.0,
    // 0, 0.48) runs from 2.0 s to 2.48 s.
    return { u"speaker_1"_s, float(double(from) * 0.08 + origin), float(to + origin) };
}

TEST(RussianSortformerBackend, appendTakesUpToFourSecondsInChunkSlicesAndChecksBeforeLoading)
{
    Diarizer d;
    EXPECT_TRUE(d.append(0).isEmpty());
    EXPECT_EQ(d.appendFails(64'001), Kind::batchTooLarge);
    EXPECT_EQ(d.appendFails(100, std::nanf("")), Kind::invalidSamples);
    EXPECT_EQ(d.makes, 0) << "nothing loads the model before audio is taken";
    // 64,000 samples hold seven windows' audio; each slice's result is its own segment.
    QList<SpeakerSegment> expected;
    // Window w opens at 16,736 + 7,680 × w samples, so the seventh needs 62,816 and an eighth
    // would need 70,496. Adjoining segments from different slices are not merged, hence seven
    // entries of six frames.
    for (int w = 0; w < 7; ++w)
        expected.append(first(0, w * 6, double(w * 6 + 6) * 0.08));
    EXPECT_EQ(d.append(64'000), expected);
    EXPECT_EQ(d.makes, 1);
}

TEST(RussianSortformerBackend, warmupRunsTwoWindowsOfSilenceOnceAndOnlyBeforeAnyAudio)
{
    Diarizer d(2.0);
    runAsync(d.backend->warmup(TaskContext()));
    EXPECT_EQ(d.makes, 1);
    EXPECT_EQ(d.steps, 2);
    runAsync(d.backend->warmup(TaskContext()));
    EXPECT_EQ(d.steps, 2) << "a second warmup does nothing";
    // 16,736 samples are exactly enough for one window; had the warmup's silence stayed in the
    // stream, the segment would start later than frame 0.
    EXPECT_EQ(d.append(16'736), QList<SpeakerSegment> { first(2.0, 0, 0.48) })
        << "the stream starts again at frame 0 and the origin";

    Diarizer started;
    started.append(160); // one mel frame, which the finish runs
    // 160 samples are too few to run a model step, yet taking them is enough to refuse the warmup,
    // which restarts the stream when it is done.
    EXPECT_EQ(failure([&] { runAsync(started.backend->warmup(TaskContext())); }), Kind::streamStarted);
    runAsync(started.backend->finish(TaskContext()));
    runAsync(started.backend->reset(TaskContext(), 0));
    runAsync(started.backend->warmup(TaskContext()));
    // One step came from the finish and two from the new warmup.
    EXPECT_EQ(started.steps, 3) << "after a reset the stream is fresh again";
}

TEST(RussianSortformerBackend, finishCutsTheLastSegmentsToTheAudioAndResetStartsANewStream)
{
    Diarizer d(1.0);
    EXPECT_TRUE(d.append(5'000).isEmpty());
    // 5,000 samples hold 31 mel frames, which round up to 4 diarizer frames or 0.32 s, so the
    // segment is cut to the audio's 0.3125 s and ends at 1.3125 s once the origin is added.
    EXPECT_EQ(runAsync(d.backend->finish(TaskContext())), QList<SpeakerSegment> { first(1.0, 0, 5'000.0 / 16'000) });
    EXPECT_TRUE(runAsync(d.backend->finish(TaskContext())).isEmpty()) << "a second finish answers nothing";
    EXPECT_EQ(d.appendFails(100), Kind::finished);
    runAsync(d.backend->reset(TaskContext(), 5.0));
    EXPECT_EQ(d.append(16'736), QList<SpeakerSegment> { first(5.0, 0, 0.48) });
    EXPECT_EQ(d.makes, 1);

    Diarizer unused;
    EXPECT_TRUE(runAsync(unused.backend->finish(TaskContext())).isEmpty()) << "no model, nothing to flush";
    EXPECT_EQ(unused.makes, 0);
}

TEST(RussianSortformerBackend, loadingFailuresLeaveItUsableAndAConsumptionFailureShutsItDown)
{
    Diarizer d(-1.0);
    // The origin is checked before loading, and a reset with a valid one is enough to recover.
    EXPECT_EQ(d.appendFails(100), Kind::invalidTimeOrigin);
    EXPECT_EQ(d.makes, 0);
    runAsync(d.backend->reset(TaskContext(), 0));
    d.failMake = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first handler would catch a load failure rewrapped in the backend's own type;
        // callers must get the loader's message unchanged.
        try {
            d.append(100);
            ADD_FAILURE() << "the load failed";
        } catch (const RussianSortformerBackendError &) {
            ADD_FAILURE() << "the loader's own error passes through";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), u"model folder unreadable"_s);
        }
    }
    d.failMake = false;
    EXPECT_TRUE(d.append(100).isEmpty());
    EXPECT_EQ(d.makes, 3) << "each call tries to load again until one succeeds";

    d.badStep = true;
    // Unlike a failed load, this happens after audio has entered the stream, and the backend shuts
    // down for good instead of retrying.
    EXPECT_EQ(d.appendFails(16'736), Kind::invalidPredictions);
    // The model answers correctly again, so the failures below can come only from the shut-down
    // state.
    d.badStep = false;
    const struct
    {
        const char *name;
        std::function<void()> call;
    } afterwards[] = {
        { "append", [&] { d.append(100); } },
        { "finish", [&] { runAsync(d.backend->finish(TaskContext())); } },
        { "warmup", [&] { runAsync(d.backend->warmup(TaskContext())); } },
        { "prepare", [&] { runAsync(d.backend->prepare(TaskContext())); } },
    };
    for (const auto &a : afterwards) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(failure(a.call), Kind::shutDown);
    }
    runAsync(d.backend->reset(TaskContext(), 0));
    runAsync(d.backend->shutdown(TaskContext()));
    EXPECT_EQ(d.appendFails(100), Kind::shutDown) << "reset and shutdown change nothing once it is down";
    EXPECT_EQ(d.makes, 3);
}

TEST(RussianSortformerBackend, aCancellationBetweenSlicesEndsTheStreamForGood)
{
    Diarizer d;
    // 32,000 samples would open two windows, at 16,736 and 24,416. The first step cancels the
    // context, and the append stops before the second.
    const std::vector<float> samples(32'000, 0.1f);
    EXPECT_THROW(runAsync(d.backend->append(d.cancelledByStep, samples)), CancellationError);
    EXPECT_EQ(d.steps, 1) << "the slices after the cancellation never reached the model";
    // A fresh context doesn't help, since the cancellation shut down the backend and not just that
    // call.
    EXPECT_EQ(d.appendFails(100), Kind::shutDown);
}

} // namespace VELMORA_UNITY_ID

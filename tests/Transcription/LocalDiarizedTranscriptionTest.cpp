// The diarizing wrapper: chunks through the primary one at a time, far-side audio diarized in
// batches, segments cut to each chunk, and every way speaker labelling ends.
#include "Transcription/LocalDiarizedTranscription.h"

#include "Platform/Async.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"
#include "Transcription/RussianSortformerBackend.h"

#include "ScriptedWhisperRuntime.h"
#include "support/RunAsync.h"
#include "support/SortformerMicroCheckpoint.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// A primary that holds every chunk until the test lets it go.
class HeldPrimary final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        co_return co_await transcribe(context, std::move(wav), std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray, std::optional<QString> streamID) override
    {
        order.append(streamID.value_or(QString()));
        if (!hold)
            co_return u"text"_s;
        co_await withCheckedContinuation<void>(
            [this](CheckedContinuation<void> continuation) { held.push_back(continuation); },
            { .name = "heldPrimary", .context = context });
        co_return u"text"_s;
    }
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override
    {
        starts.push_back(startSample);
        co_return co_await transcribe(context, std::move(wav), std::move(streamID));
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext) override
    {
        co_return TranscriptionPerformanceRecommendation::offerDeepgram();
    }

    bool hold = false;
    QStringList order;
    std::vector<std::optional<qint64>> starts; // each chunk's place, as the primary got it
    std::deque<CheckedContinuation<void>> held;
    int shutdowns = 0;
};

// A diarizer that answers one segment per slice, covering the slice, as speaker_1.
class ScriptedSortformer final : public RussianSortformerBackend
{
public:
    ScriptedSortformer()
        : RussianSortformerBackend(QString(), 0, {})
    { }
    QCoro::Task<void> warmup(TaskContext) override
    {
        ++warmups;
        co_return;
    }
    QCoro::Task<void> reset(TaskContext, double origin) override
    {
        origins.push_back(origin);
        position = origin;
        co_return;
    }
    QCoro::Task<QList<SpeakerSegment>> append(TaskContext context, std::span<const float> samples) override
    {
        slices.push_back(qsizetype(samples.size()));
        if (holdAppend) {
            co_await withCheckedContinuation<void>(
                [this](CheckedContinuation<void> continuation) { heldAppends.push_back(continuation); },
                { .name = "heldDiarizer", .context = context });
        }
        if (failAppend)
            throw RussianSortformerBackendError(RussianSortformerBackendError::Kind::invalidPredictions);
        if (failAppendAsNetwork)
            throw std::invalid_argument("features do not hold melFrames × 128 values");
        firstSamples.push_back(samples.empty() ? 0 : samples.front());
        const double end = position + double(samples.size()) / 16'000;
        QList<SpeakerSegment> segments { { u"speaker_1"_s, float(position), float(end) } };
        position = end;
        co_return segments;
    }
    QCoro::Task<QList<SpeakerSegment>> finish(TaskContext) override
    {
        ++finishes;
        co_return QList<SpeakerSegment> { { u"speaker_2"_s, float(position), float(position + 0.5) } };
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }

    int warmups = 0, finishes = 0, shutdowns = 0;
    bool failAppend = false;
    bool failAppendAsNetwork = false; // the standard library's error, as the network throws it
    bool holdAppend = false; // each slice waits until the test lets it go: a diarizer slower than the call
    std::deque<CheckedContinuation<void>> heldAppends;
    double position = 0;
    std::vector<double> origins;
    std::vector<qsizetype> slices;
    std::vector<float> firstSamples;
};

struct Wrapped
{
    std::shared_ptr<HeldPrimary> primary = std::make_shared<HeldPrimary>();
    std::shared_ptr<ScriptedSortformer> sortformer = std::make_shared<ScriptedSortformer>();
    int made = 0;
    std::shared_ptr<LocalDiarizedTranscription> wrapper;

    explicit Wrapped(bool speakers = true, bool diarizerMakes = true)
    {
        wrapper = std::make_shared<LocalDiarizedTranscription>(primary, speakers,
            [this, diarizerMakes](TaskContext) -> QCoro::Task<std::shared_ptr<RussianSortformerBackend>> {
                ++made;
                if (!diarizerMakes)
                    throw Error(u"pack not installed"_s);
                co_return std::shared_ptr<RussianSortformerBackend>(sortformer);
            });
    }

    void feed(qint64 start, qsizetype length, qint16 value = 16'384)
    {
        const std::vector<qint16> samples(size_t(length), value);
        wrapper->appendSystemSamples(samples, start);
        ASSERT_TRUE(async::drainPostedWork());
    }
    // Makes the diarizer: the preparation batch and its audio never reach it.
    void prepare()
    {
        feed(0, 8'000);
        ASSERT_EQ(sortformer->warmups, 1);
        ASSERT_TRUE(sortformer->slices.empty());
    }
};

TEST(LocalDiarizedTranscription, aChunksSpeakersAreTheStoredSegmentsCutToItAndCountedFromItsStart)
{
    Wrapped w;
    w.prepare();
    w.feed(16'000, 8'000); // the timeline starts here, at 1 s
    ASSERT_EQ(w.sortformer->origins, std::vector<double> { 1.0 });
    // The slice's samples arrive as x / 32768.
    EXPECT_EQ(w.sortformer->firstSamples, std::vector<float> { 0.5f });
    w.sortformer->position = 9.0;
    w.feed(24'000, 8'000); // 9.0 .. 9.5
    w.sortformer->position = 15.5;
    w.feed(32'000, 8'000); // 15.5 .. 16.0
    w.sortformer->position = 9.5;
    w.feed(40'000, 8'000); // 9.5 .. 10.0, ends exactly at the chunk's start
    const struct
    {
        const char *name;
        std::optional<QString> streamID;
        std::optional<qint64> start;
        QList<SpeakerSegment> speakers;
    } cases[] = {
        { "the far side at 10 s", u"3:system"_s, 160'000, { { u"speaker_1"_s, 5.5f, 6.0f } } },
        { "the far side at 9.25 s", u"system"_s, 148'000,
            { { u"speaker_1"_s, 0.0f, 0.25f }, { u"speaker_1"_s, 0.25f, 0.75f } } },
        { "the microphone", u"3:mic"_s, 160'000, {} },
        { "no stream", std::nullopt, 160'000, {} },
        { "no start sample", u"3:system"_s, std::nullopt, {} },
        { "a negative start", u"3:system"_s, -1, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalDiarizedResult result
            = runAsync(w.wrapper->transcribeDetailed(TaskContext(), makeWav(96'000), c.streamID, c.start));
        EXPECT_EQ(result.text, u"text"_s);
        EXPECT_EQ(result.speakers, c.speakers);
        EXPECT_FALSE(result.usedNativeRecognizer);
        // The primary learns the chunk's place too, to carry its context only where the audio continues.
        ASSERT_FALSE(w.primary->starts.empty());
        EXPECT_EQ(w.primary->starts.back(), c.start);
    }
}

TEST(LocalDiarizedTranscription, chunksReachThePrimaryInArrivalOrderAndANinthWaiterIsAnOverload)
{
    Wrapped w(false);
    w.primary->hold = true;
    std::vector<TaskHandle<QString>> calls;
    for (int i = 0; i < 9; ++i)
        calls.push_back(async::spawn(TaskContext(), [&w, i](TaskContext context) -> QCoro::Task<QString> {
            co_return co_await w.wrapper->transcribe(context, makeWav(1'600), QString::number(i) + u":mic"_s);
        }));
    ASSERT_TRUE(async::drainPostedWork());
    ASSERT_EQ(w.primary->order, QStringList { u"0:mic"_s }); // one in the primary, eight waiting
    bool overloaded = false;
    try {
        runAsync(w.wrapper->transcribe(TaskContext(), makeWav(1'600), u"9:mic"_s));
    } catch (const LocalTranscriptionOverloadError &error) {
        overloaded = !error.userMessage().isEmpty();
    }
    EXPECT_TRUE(overloaded) << "the tenth call fails with its own error, not as stale work";
    while (!w.primary->held.empty()) {
        const CheckedContinuation<void> next = w.primary->held.front();
        w.primary->held.pop_front();
        next.resume();
        ASSERT_TRUE(async::drainPostedWork());
    }
    QStringList expected;
    for (int i = 0; i < 9; ++i)
        expected.append(QString::number(i) + u":mic"_s);
    EXPECT_EQ(w.primary->order, expected);
    for (auto &call : calls)
        EXPECT_EQ(runAsync(call.value()), u"text"_s);
}

TEST(LocalDiarizedTranscription, staleChunksFailAsCancelledBeforeAndAfterThePrimary)
{
    Wrapped w(false);
    runAsync(w.wrapper->cancelPendingTranscriptions(TaskContext(), 6));
    EXPECT_THROW(runAsync(w.wrapper->transcribe(TaskContext(), makeWav(1'600), u"5:system"_s)), CancellationError);
    EXPECT_EQ(runAsync(w.wrapper->transcribe(TaskContext(), makeWav(1'600), u"6:system"_s)), u"text"_s);

    // Shut down while a chunk is in the primary: its result is thrown away.
    w.primary->hold = true;
    TaskHandle<QString> inFlight = async::spawn(TaskContext(), [&w](TaskContext context) -> QCoro::Task<QString> {
        co_return co_await w.wrapper->transcribe(context, makeWav(1'600), u"7:mic"_s);
    });
    ASSERT_TRUE(async::drainPostedWork());
    runAsync(w.wrapper->shutdown(TaskContext()));
    w.primary->held.front().resume();
    EXPECT_THROW(runAsync(inFlight.value()), CancellationError);
    EXPECT_THROW(runAsync(w.wrapper->transcribe(TaskContext(), makeWav(1'600))), CancellationError);
    EXPECT_THROW(runAsync(w.wrapper->prewarm(TaskContext())), CancellationError);
    EXPECT_TRUE(w.wrapper->speakerSegments().isEmpty());
    EXPECT_EQ(w.primary->shutdowns, 1);
    EXPECT_TRUE(runAsync(w.wrapper->takePerformanceRecommendation(TaskContext())).has_value());
}

TEST(LocalDiarizedTranscription, aGapInTheFarSideStopsLabellingButKeepsTheConfirmedSegmentsForTheRelabel)
{
    Wrapped w;
    w.prepare();
    w.feed(16'000, 8'000);
    w.feed(24'000, 8'000);
    const QList<SpeakerSegment> confirmed = w.wrapper->recordingSpeakerSegments();
    ASSERT_EQ(confirmed.size(), 2);
    EXPECT_EQ(w.wrapper->speakerSegments(), confirmed);
    w.feed(40'000, 8'000); // 8,000 samples missing
    EXPECT_TRUE(w.wrapper->speakerFailed());
    EXPECT_TRUE(w.wrapper->speakerSegments().isEmpty());
    const LocalDiarizedResult later
        = runAsync(w.wrapper->transcribeDetailed(TaskContext(), makeWav(16'000), u"system"_s, 16'000));
    EXPECT_TRUE(later.speakers.isEmpty());
    runAsync(w.wrapper->finishAudio(TaskContext()));
    EXPECT_EQ(w.wrapper->recordingSpeakerSegments(), confirmed);
    EXPECT_EQ(w.sortformer->finishes, 0);
    EXPECT_EQ(w.sortformer->shutdowns, 1);
}

TEST(LocalDiarizedTranscription, aDiarizerThatFailsIsGivenUpAndNeverAskedToFinish)
{
    const struct
    {
        const char *name;
        bool network; // a standard library error, not an Error
        bool duringFinish; // the failing batch is the one the end of the call drains
    } cases[] = { { "the diarizer's error", false, false }, { "the network's error", true, false },
        { "the network's error in the last batch", true, true } };
    for (const auto &c : cases) {
        Wrapped w;
        w.prepare();
        (c.network ? w.sortformer->failAppendAsNetwork : w.sortformer->failAppend) = true;
        // Below the pump's threshold the batch waits for the end of the call.
        w.feed(16'000, c.duringFinish ? 4'000 : 8'000);
        if (!c.duringFinish) {
            EXPECT_TRUE(w.wrapper->speakerFailed()) << c.name;
            EXPECT_EQ(w.sortformer->shutdowns, 1) << c.name;
        }
        EXPECT_NO_THROW(runAsync(w.wrapper->finishAudio(TaskContext()))) << c.name;
        EXPECT_TRUE(w.wrapper->speakerFailed()) << c.name;
        EXPECT_EQ(w.sortformer->shutdowns, 1) << c.name;
        EXPECT_EQ(w.sortformer->finishes, 0) << c.name;
        EXPECT_TRUE(w.wrapper->recordingSpeakerSegments().isEmpty()) << c.name;
        EXPECT_EQ(runAsync(w.wrapper->transcribe(TaskContext(), makeWav(1'600), u"system"_s)), u"text"_s) << c.name;
    }
    {
        Wrapped w(true, false); // the pack has no diarizer
        w.feed(0, 8'000);
        w.feed(8'000, 8'000);
        EXPECT_EQ(w.made, 1);
        EXPECT_TRUE(w.wrapper->speakerFailed());
    }
}

// A diarizer slower than the call: once the far side's audio piles up past what the buffer holds,
// the call is told once, and from then on every line comes back with its text and no speaker, even
// over audio labelled before; what was confirmed stays for the relabel at the end.
TEST(LocalDiarizedTranscription, aDiarizerThatFallsBehindSaysSoOnceAndLeavesEveryLineUnlabelled)
{
    using R = TranscriptionPerformanceRecommendation;
    Wrapped w;
    w.prepare();
    w.feed(8'000, 32'000); // 0.5 s to 2.5 s, labelled
    ASSERT_EQ(w.wrapper->speakerSegments().size(), 1);
    w.sortformer->holdAppend = true;
    w.feed(40'000, 64'000); // two slices; the diarizer takes the first and does not come back
    ASSERT_EQ(w.sortformer->heldAppends.size(), 1U);
    EXPECT_EQ(runAsync(w.wrapper->takePerformanceRecommendation(TaskContext())), R::offerDeepgram());

    // Thirty seconds of far-side audio fit while it works; the thirty-first does not.
    for (qint64 second = 0; second < 30; ++second)
        w.feed(104'000 + second * 16'000, 16'000);
    EXPECT_FALSE(w.wrapper->speakerFailed());
    w.feed(104'000 + 30 * 16'000, 16'000);
    EXPECT_TRUE(w.wrapper->speakerFailed());

    EXPECT_EQ(runAsync(w.wrapper->takePerformanceRecommendation(TaskContext())), R::speakerLabelsFellBehind());
    EXPECT_EQ(runAsync(w.wrapper->takePerformanceRecommendation(TaskContext())), R::offerDeepgram()); // once
    const LocalDiarizedResult line
        = runAsync(w.wrapper->transcribeDetailed(TaskContext(), makeWav(16'000), u"1:system"_s, 8'000));
    EXPECT_EQ(line.text, u"text"_s);
    EXPECT_TRUE(line.speakers.isEmpty());
    EXPECT_FALSE(line.speakerLabellingActive);
    EXPECT_TRUE(w.wrapper->speakerSegments().isEmpty());

    // The slow slice ends at last: the diarizer stops there instead of working through the rest.
    w.sortformer->holdAppend = false;
    w.sortformer->heldAppends.front().resume();
    w.sortformer->heldAppends.clear();
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(w.sortformer->slices.size(), 2U);
    runAsync(w.wrapper->finishAudio(TaskContext()));
    EXPECT_EQ(w.sortformer->finishes, 0);
    EXPECT_EQ(w.sortformer->shutdowns, 1);
    EXPECT_EQ(w.wrapper->recordingSpeakerSegments().size(), 2);
}

TEST(LocalDiarizedTranscription, theRelabelGetsTheWholeRecordingWhileChunksSeeTheLast90Seconds)
{
    Wrapped w;
    w.prepare();
    // 100 s of far-side audio in 2 s slices, from 0.5 s on.
    for (qint64 start = 8'000; start < 8'000 + 100 * 16'000; start += 32'000)
        w.feed(start, 32'000);
    const QList<SpeakerSegment> recent = w.wrapper->speakerSegments();
    ASSERT_FALSE(recent.isEmpty());
    const float cutoff = float(double(8'000 + 100 * 16'000) / 16'000 - 90);
    for (const SpeakerSegment &segment : recent)
        EXPECT_GE(segment.endSeconds, cutoff);
    EXPECT_EQ(w.wrapper->recordingSpeakerSegments().size(), 50);

    runAsync(w.wrapper->finishAudio(TaskContext()));
    EXPECT_EQ(w.sortformer->finishes, 1);
    EXPECT_EQ(w.sortformer->shutdowns, 1);
    ASSERT_EQ(w.wrapper->recordingSpeakerSegments().size(), 51);
    EXPECT_EQ(w.wrapper->recordingSpeakerSegments().last().speakerID, u"speaker_2"_s);
    runAsync(w.wrapper->finishAudio(TaskContext())); // once only
    EXPECT_EQ(w.sortformer->finishes, 1);
}

TEST(LocalDiarizedTranscription, farSideAudioFromTheCaptureThreadIsDiarizedInSlicesOfAtMostTwoSeconds)
{
    Wrapped w;
    w.prepare();
    std::thread capture([&w] {
        const std::vector<qint16> samples(160, 1);
        for (qint64 i = 0; i < 1'000; ++i) // 10 s in 10 ms blocks
            w.wrapper->appendSystemSamples(samples, 8'000 + i * 160);
    });
    capture.join();
    runAsync(w.wrapper->finishAudio(TaskContext()));
    qsizetype total = 0;
    for (const qsizetype slice : w.sortformer->slices) {
        EXPECT_LE(slice, LocalDiarizedTranscription::sliceSamples);
        total += slice;
    }
    EXPECT_EQ(total, 160'000);
    EXPECT_FALSE(w.wrapper->speakerFailed());
    EXPECT_EQ(w.sortformer->origins, std::vector<double> { 0.5 });
}

TEST(LocalDiarizedTranscription, withoutSpeakerLabelsFarSideAudioIsIgnoredAndFinishingIsImmediate)
{
    Wrapped w(false);
    w.feed(0, 16'000);
    runAsync(w.wrapper->finishAudio(TaskContext()));
    EXPECT_EQ(w.made, 0);
    const LocalDiarizedResult result
        = runAsync(w.wrapper->transcribeDetailed(TaskContext(), makeWav(16'000), u"system"_s, 0));
    EXPECT_TRUE(result.speakers.isEmpty());
    EXPECT_FALSE(result.speakerLabellingActive);
}

// The app's own diarizer: a model folder in place is not enough, the pack must prove its files.
TEST(LocalDiarizedTranscriptionOfThePack, aModelTheInstalledPackDoesNotProveEndsLabellingBeforeItLoads)
{
    TempHome home;
    const QString root = RussianAudioModelPack::shared().root();
    ASSERT_TRUE(root.startsWith(home.path())) << root.toStdString();
    SortformerModelShape shape;
    // What the runtime feeds it and reads back; the rest stays micro.
    shape.melBins = SortformerModelShape::published().melBins;
    shape.width = SortformerModelShape::published().width;
    writeSortformerModel(RussianAudioModelStore::sortformerModelPath(root), 5, shape);

    const auto primary = std::make_shared<HeldPrimary>();
    const auto wrapper = std::make_shared<LocalDiarizedTranscription>(primary, true);
    const std::vector<qint16> samples(16'000, 8'192);
    wrapper->appendSystemSamples(std::span(samples).first(8'000), 0);
    ASSERT_TRUE(async::drainPostedWork());
    // Refused on the main thread, before any model is opened on the diarizer's own.
    EXPECT_TRUE(wrapper->speakerFailed());
    wrapper->appendSystemSamples(samples, 8'000);
    runAsync(wrapper->finishAudio(TaskContext()));
    EXPECT_TRUE(wrapper->speakerFailed());
    EXPECT_TRUE(wrapper->recordingSpeakerSegments().isEmpty());
    EXPECT_EQ(runAsync(wrapper->transcribe(TaskContext(), makeWav(1'600), u"system"_s)), u"text"_s);
}

} // namespace VELMORA_UNITY_ID

/*
 * Feeds one-frame buffers to AudioTrackDiagnostics and short runs of PCM to SessionAudioRecorder,
 * then checks the numbers they report. The diagnostics tests depend on which buffers get measured
 * and, where times matter, on a clock that moves only by hand. The recorder tests follow samples
 * through appending, the cap, sealing and reading back across storage blocks.
 */
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/SessionAudioRecorder.h"
#include "AudioTestSignals.h"
#include "Platform/Async/Clock.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {
// A mono block whose raw RMS is exactly `level` (a constant signal).
// One frame, so that the single-precision RMS gives the level back exactly.
struct Block
{
    std::vector<float> samples;
    explicit Block(float level)
        : samples(1, level)
    { }
    AudioBuffer view() const { return AudioBuffer::interleaved({ 48000, 1 }, samples.data(), 1); }
};
} // namespace

TEST(AudioTrackDiagnostics, measuresTheFirstBufferAfterAResetAndEveryFifth)
{
    ManualClock clock;
    AudioTrackDiagnostics diagnostics(0.0025f, &clock);
    const Block loud(0.2f);
    const Block quiet(0.0001f);
    diagnostics.record(loud.view());
    // Buffers 2 to 4 raise the buffer count but are not measured; the fifth, below, is.
    for (int i = 0; i < 3; ++i)
        diagnostics.record(loud.view());
    auto snapshot = diagnostics.snapshot();
    EXPECT_EQ(snapshot.bufferCount, 4);
    EXPECT_EQ(snapshot.rmsSampleCount, 1);
    // The expected sums fit a gain of 6.5 capped at 1: 0.2 × 6.5 = 1.3 counts as 1.0, and 0.0001 ×
    // 6.5 adds 0.00065.
    EXPECT_DOUBLE_EQ(snapshot.rmsSum, 1.0);

    diagnostics.record(quiet.view());
    snapshot = diagnostics.snapshot();
    EXPECT_EQ(snapshot.rmsSampleCount, 2);
    EXPECT_NEAR(snapshot.rmsSum, 1.00065, 1e-6);
    EXPECT_EQ(snapshot.nonSilentSampleCount, 1) << "0.00065 is not above 0.001";
    EXPECT_DOUBLE_EQ(snapshot.maxRMS, 1.0);
    EXPECT_EQ(snapshot.voicedAt.size(), 1);
    ASSERT_TRUE(snapshot.lastBufferAt);
    EXPECT_DOUBLE_EQ(*snapshot.lastBufferAt, double(clock.now().toMSecsSinceEpoch()) / 1000);

    diagnostics.reset();
    snapshot = diagnostics.snapshot();
    EXPECT_EQ(snapshot.bufferCount, 0);
    EXPECT_FALSE(snapshot.lastBufferAt);
    EXPECT_TRUE(snapshot.voicedAt.isEmpty());
}

TEST(AudioTrackDiagnostics, voicedThresholdDiffersPerTrack)
{
    // The level equals the lower threshold, so reaching the threshold counts as voiced. It also
    // shows that the raw RMS is compared: scaled by 6.5 it would be 0.01625 and pass the 0.015 of
    // the other track as well.
    const Block edge(0.0025f);
    AudioTrackDiagnostics system(0.0025f);
    AudioTrackDiagnostics mic(0.015f);
    system.record(edge.view());
    mic.record(edge.view());
    EXPECT_EQ(system.snapshot().voicedAt.size(), 1);
    EXPECT_EQ(mic.snapshot().voicedAt.size(), 0);
}

TEST(AudioTrackDiagnostics, keepsTheLatest256VoicedTimes)
{
    ManualClock clock;
    AudioTrackDiagnostics diagnostics(0.0025f, &clock);
    const Block loud(0.1f);
    QDateTime firstKept;
    // 1 + 299 × 5 buffers give 300 measurements.
    for (int measurement = 0; measurement < 300; ++measurement) {
        // Of measurements 0 to 299 the last 256 stay, so the oldest one kept is number 44.
        if (measurement == 300 - 256)
            firstKept = clock.now();
        const int buffers = measurement == 0 ? 1 : 5;
        for (int i = 0; i < buffers; ++i)
            diagnostics.record(loud.view());
        // Each measurement needs a time of its own, or the checks on the first and last kept times
        // would prove nothing.
        clock.advance(std::chrono::milliseconds(100));
    }
    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.voicedAt.size(), 256);
    EXPECT_EQ(snapshot.voicedAt.first(), firstKept);
    EXPECT_LT(snapshot.voicedAt.first(), snapshot.voicedAt.last());
}

TEST(SessionAudioRecorder, storesUpToItsCapAndRecordsTruncation)
{
    // SampleCap counts samples, whereas the plain number used further down counts minutes.
    SessionAudioRecorder recorder(SessionAudioRecorder::SampleCap { 10 });
    const std::vector<qint16> eight { 1, 2, 3, 4, 5, 6, 7, 8 };
    const std::vector<qint16> five { 9, 10, 11, 12, 13 };
    recorder.append(eight);
    // 8 + 5 samples overshoot the cap of 10: 9 and 10 are kept, the other three are dropped and
    // the truncation is noted.
    recorder.append(five);
    EXPECT_EQ(recorder.sampleCount(), 10);
    EXPECT_TRUE(recorder.wasTruncated());
    recorder.append(five);
    EXPECT_EQ(recorder.sampleCount(), 10);
    EXPECT_TRUE(recorder.wasTruncated());

    // A negative start reads from the first sample.
    const auto all = recorder.takeSamplesAndReset(-5);
    EXPECT_EQ(all.toVector(), (std::vector<qint16> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(recorder.sampleCount(), 0);
    EXPECT_FALSE(recorder.wasTruncated());

    recorder.append(eight);
    // A start past the end gives nothing but still empties the recorder. Had the eight samples
    // stayed, the take from 6 below would give 7, 8, 1, 2.
    EXPECT_TRUE(recorder.takeSamplesAndReset(100).isEmpty());
    recorder.append(eight);
    EXPECT_EQ(recorder.takeSamplesAndReset(6).toVector(), (std::vector<qint16> { 7, 8 }));
}

TEST(SessionAudioRecorder, ignoresSamplesOnceSealedUntilReset)
{
    SessionAudioRecorder recorder(SessionAudioRecorder::SampleCap { 4 });
    const std::vector<qint16> six { 1, 2, 3, 4, 5, 6 };
    recorder.seal();
    recorder.append(six);
    EXPECT_EQ(recorder.sampleCount(), 0);
    // Samples refused because of the seal do not count as truncation.
    EXPECT_FALSE(recorder.wasTruncated());
    recorder.reset();
    recorder.append(six);
    EXPECT_EQ(recorder.sampleCount(), 4);
    // Unlike a reset, which lifts the seal, a discard empties the recorder and leaves it sealed.
    recorder.discard();
    EXPECT_EQ(recorder.sampleCount(), 0);
    EXPECT_TRUE(recorder.isSealed());
}

TEST(SessionAudioRecorder, keepsLongCallsInBlocksAcrossBlockEdges)
{
    SessionAudioRecorder recorder(60);
    // 60 minutes × 60 s × 16000 samples.
    EXPECT_EQ(recorder.cap(), 57'600'000);
    std::vector<qint16> block(4096);
    qint64 written = 0;
    // Runs past two block edges. The values wrap at 30000 to fit 16 bits, so each sample can be
    // checked from its index alone.
    while (written < SessionAudioRecorder::kBlockSamples * 2 + 1000) {
        for (auto &sample : block)
            sample = qint16(written++ % 30000);
        recorder.append(block);
    }
    // A copy across the block edges leaves the recorder as it was.
    const std::vector<qint16> copied = recorder.copySamples(SessionAudioRecorder::kBlockSamples - 3);
    EXPECT_EQ(recorder.sampleCount(), written);
    EXPECT_TRUE(recorder.copySamples(written + 5).empty());
    const auto taken = recorder.takeSamplesAndReset(SessionAudioRecorder::kBlockSamples - 3);
    EXPECT_EQ(taken.size(), written - SessionAudioRecorder::kBlockSamples + 3);
    EXPECT_EQ(taken.toVector(), copied);
    bool ordered = true;
    qint64 index = SessionAudioRecorder::kBlockSamples - 3;
    taken.forEachSpan([&](std::span<const qint16> span) {
        for (qint16 sample : span)
            ordered = ordered && sample == qint16(index++ % 30000);
    });
    EXPECT_TRUE(ordered);
    // The take starts 3 samples before the edge, so index 3 is the first sample of the second
    // block.
    EXPECT_EQ(taken.at(3), qint16(SessionAudioRecorder::kBlockSamples % 30000));
}

} // namespace VELMORA_UNITY_ID

/*
 * Runs the Sortformer diarizer with a small model written to disk instead of a scripted step, so
 * loading, the network and the streaming code are checked together. One test feeds the runtime
 * directly up to its first window, then sends the same tone through the backend's warmup, append
 * and finish and checks that each segment lies within the audio. The other prepares a backend
 * whose model folder has no model yet, then writes one and prepares the same backend again. Both
 * take the folder path from the model store, so the writer and the loader agree on where the model
 * lies.
 */
#include "Platform/Async/TaskContext.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianSortformerBackend.h"
#include "Transcription/RussianSortformerRuntime.h"

#include "support/RunAsync.h"
#include "support/SortformerMicroCheckpoint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The published model's feature and embedding sizes around one small layer of each kind, so the
// runtime's checks of what the network answers are the real ones.
SortformerModelShape packShaped()
{
    SortformerModelShape shape;
    // The feature stream gives 128 values per mel frame and the runtime takes 512 per embedding
    // frame, so these two sizes can't shrink with the rest. The width also has to divide by the
    // number of heads.
    shape.melBins = 128;
    shape.width = 512;
    shape.layers = 1;
    shape.heads = 8;
    shape.feedForward = 64;
    shape.transformerLayers = 1;
    return shape;
}

std::vector<float> tone(qsizetype count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0));
    return samples;
}

} // namespace

TEST(RussianSortformerOnTheNetwork, thePacksModelFolderRunsBehindTheRuntimeAndTheBackend)
{
    QTemporaryDir root;
    const QString folder = RussianAudioModelStore::sortformerModelPath(root.path());
    writeSortformerModel(folder, 3, packShaped());

    // The first window is the stream's first 16,736 samples: its six frames confirmed, seven ahead.
    const auto runtime = makeCPURussianSortformerRuntime(folder, 2);
    const std::vector<float> samples = tone(64'000);
    std::optional<sortformer::SortformerChunkResult> first;
    // A feed takes at most 7,680 samples, so this goes 7,680, 7,680 and 1,376, and the last slice
    // completes the window.
    for (qsizetype fed = 0; fed < 16'736 && !first;) {
        const qsizetype slice = std::min<qsizetype>(7'680, 16'736 - fed);
        first = runtime->feedSamples(std::span(samples).subspan(size_t(fed), size_t(slice)), TaskContext());
        fed += slice;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startFrame, 0);
    EXPECT_EQ(first->confirmedFrameCount, 6);
    EXPECT_EQ(first->tentativeFrameCount, 7);
    for (float p : first->confirmedPredictions)
        EXPECT_TRUE(p >= 0 && p <= 1) << p;

    // The backend over the pack's factory: every segment lies in the audio it was fed.
    RussianSortformerBackend backend(
        folder, 5.0, [](const QString &modelPath) { return makeCPURussianSortformerRuntime(modelPath, 2); });
    runAsync(backend.warmup(TaskContext()));
    QList<SpeakerSegment> segments = runAsync(backend.append(TaskContext(), samples));
    segments += runAsync(backend.finish(TaskContext()));
    // The origin is 5 s and 64,000 samples last 4 s, so the bounds are 5 and 9. The number of
    // segments is left open because it depends on the network's output.
    for (const SpeakerSegment &segment : segments) {
        EXPECT_TRUE(segment.speakerID.startsWith(u"speaker_"_s)) << segment.speakerID.toStdString();
        EXPECT_GE(segment.startSeconds, 5.0f);
        EXPECT_LE(segment.endSeconds, 9.0f);
        EXPECT_LT(segment.startSeconds, segment.endSeconds);
    }
}

TEST(RussianSortformerOnTheNetwork, aPackWithoutItsModelFailsToPrepareWithTheLoadersTextAndStaysUsable)
{
    QTemporaryDir root;
    const QString folder = RussianAudioModelStore::sortformerModelPath(root.path());
    RussianSortformerBackend backend(
        folder, 0.0, [](const QString &modelPath) { return makeCPURussianSortformerRuntime(modelPath, 1); });
    // Two attempts show that a failure isn't remembered; the same backend object is used up to the
    // last call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runAsync(backend.prepare(TaskContext()));
            ADD_FAILURE() << "prepared without a model";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().contains(folder)) << error.message().toStdString();
        }
    }
    writeSortformerModel(folder, 4, packShaped());
    EXPECT_NO_THROW(runAsync(backend.prepare(TaskContext()))) << "a later call tries again";
}

} // namespace VELMORA_UNITY_ID

#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Sortformer/SortformerStreaming.h"
#include "Transcription/RussianSortformerFeatureStream.h"

#include <QHashFunctions>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class TaskContext;

// Why the streaming diarizer stopped. The wrapper gives up speaker labels on any of them, so they
// carry no text for a person; the message is the case's name, for logs.
class RussianSortformerBackendError final : public Error
{
public:
    enum class Kind {
        invalidSamples,
        invalidPredictions,
        invalidTimeOrigin,
        batchTooLarge,
        finished,
        streamStarted,
        shutDown,
    };
    explicit RussianSortformerBackendError(Kind kind);

    Kind kind() const { return m_kind; }
    bool operator==(const RussianSortformerBackendError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const RussianSortformerBackendError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.kind()), seed);
}

// The model side of the diarizer as the backend drives it, only from the backend's executor.
class RussianSortformerRuntime
{
public:
    virtual ~RussianSortformerRuntime();
    // Takes at most 7,680 samples; answers what the model can now confirm. `context` is checked
    // for cancellation before each model step.
    virtual std::optional<sortformer::SortformerChunkResult> feedSamples(
        std::span<const float> samples, const TaskContext &context)
        = 0;
    // No more audio: the remaining frames are confirmed over zero padding.
    virtual std::optional<sortformer::SortformerChunkResult> endInput(const TaskContext &context) = 0;
    // An empty stream with fresh streaming memory.
    virtual void reset() = 0;
    // Releases the model and the memory for good.
    virtual void cleanup() = 0;
};

// The diarizer's runtime on the CPU: the feature stream, the streaming memory and its updater
// around one model step, `inference`, which sees a window and a copy of the memory.
class CPURussianSortformerRuntime final : public RussianSortformerRuntime
{
public:
    struct InferenceOutput
    {
        // Per-frame speaker probabilities over the speaker cache's frames, the FIFO's, then the
        // window's, `speakers` per frame.
        std::vector<float> predictions;
        std::vector<float> embeddings; // the window's frames, 512 values each
        int embeddingFrameCount = 0;
    };
    using Inference = std::function<InferenceOutput(
        const RussianSortformerFeatureWindow &window, sortformer::SortformerStreamingState state)>;

    // `melFilters`: the checkpoint's 128 × 257 filter bank.
    CPURussianSortformerRuntime(
        std::vector<float> melFilters, Inference inference, sortformer::SortformerStreamingPreset preset = {});

    std::optional<sortformer::SortformerChunkResult> feedSamples(
        std::span<const float> samples, const TaskContext &context) override;
    std::optional<sortformer::SortformerChunkResult> endInput(const TaskContext &context) override;
    void reset() override;
    void cleanup() override;

    const RussianSortformerFeatureStream &stream() const { return m_stream; }
    const sortformer::SortformerStreamingState &state() const { return m_state; }

private:
    std::optional<sortformer::SortformerChunkResult> drain(const TaskContext &context);

    sortformer::SortformerStreamingPreset m_preset;
    RussianSortformerFeatureStream m_stream;
    sortformer::SortformerStreamingUpdater m_updater;
    sortformer::SortformerStreamingState m_state;
    Inference m_inference; // empty after cleanup()
    bool m_finished = false;
};

// The pack's diarizer: the network in the model folder at `modelPath` behind the CPU runtime, on
// `threads` threads (0: the runtime's own choice). Blocks while the checkpoint is opened and
// checked; throws its Error naming the file and the fault.
std::unique_ptr<RussianSortformerRuntime> makeCPURussianSortformerRuntime(const QString &modelPath, int threads = 0);

} // namespace velmora

#pragma once

#include "Platform/Sortformer/SortformerCheckpoint.h"
#include "Platform/Speech/FastConformer.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// The streaming Sortformer diarizer on the CPU: the FastConformer's ×8 pre-encode of a chunk's
// log-mel frames, then its conformer layers, the projection, the transformer and the speaker sigmoids over the
// speaker cache, the FIFO and the chunk together, as one streaming step runs it. f32 arithmetic
// on the shared compute kernels over the checkpoint's matrices, read in place.
class SortformerNetwork final
{
public:
    // Opens "config.json" and "model.safetensors" in `modelFolder`; throws Error naming what is
    // wrong. `threads` 0 takes every hardware thread.
    explicit SortformerNetwork(const QString &modelFolder, int threads = 0);
    ~SortformerNetwork();
    SortformerNetwork(const SortformerNetwork &) = delete;
    SortformerNetwork &operator=(const SortformerNetwork &) = delete;

    const SortformerNetworkConfig &config() const { return m_checkpoint.config; }
    // mel bins × FFT bins (128 × 257), from the checkpoint.
    const std::vector<float> &melFilters() const { return m_checkpoint.melFilters; }

    struct Output
    {
        std::vector<float> predictions; // (cache + FIFO + chunk frames) × speakers, each in [0, 1]
        std::vector<float> embeddings; // chunk frames × width, pre-encoded
        int embeddingFrameCount = 0;
    };
    // A stage's values, frames × width, as they leave it: "pre_encode", "conformer.N",
    // "projection", "transformer.N", "predictions".
    using Audit = std::function<void(const char *stage, int frames, int width, const float *values)>;

    // `features` melFrames × mel bins; `speakerCache` and `fifo` frames × width. Throws
    // std::invalid_argument when a size does not fit. Not for concurrent calls: a step's buffers
    // are kept for the next.
    Output run(std::span<const float> features, int melFrames, std::span<const float> speakerCache, int cacheFrames,
        std::span<const float> fifo, int fifoFrames) const;
    Output run(std::span<const float> features, int melFrames, std::span<const float> speakerCache, int cacheFrames,
        std::span<const float> fifo, int fifoFrames, const Audit &audit) const;

    // Pre-encoded frames for `melFrames` mel frames.
    static int preEncodedFrames(int melFrames);

private:
    struct Workspace;

    // One layer over the workspace's frames, in place.
    void transformerLayer(size_t index) const;

    SortformerCheckpoint m_checkpoint;
    std::unique_ptr<compute::ComputeThreadPool> m_pool;
    FastConformer m_encoder;
    std::unique_ptr<Workspace> m_workspace;
};

} // namespace velmora

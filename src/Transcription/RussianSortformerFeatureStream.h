#pragma once

#include "Platform/Sortformer/SortformerMelSpectrogram.h"
#include "Platform/Sortformer/SortformerStreaming.h"

#include <QtGlobal>

#include <optional>
#include <span>
#include <vector>

namespace velmora {

// The log-mel audio of one diarizer step: its chunk of 6 frames, the context frame before it
// (none at the stream's start) and 7 frames of look-ahead. Once the input has ended the stream has
// one valid mel frame per hop received, and a window holds only those: its chunk and look-ahead
// are cut at the last one (the look-ahead rounded up to whole diarizer frames).
struct RussianSortformerFeatureWindow
{
    qint64 startFrame = 0; // the chunk's first frame, from the stream's start
    int leftContextFrames = 0; // 0 for the first window, else 1
    int melFrameCount = 0; // (left + 6 + 7) × 8 before the input's end
    std::vector<float> features; // melFrameCount × 128, mel frame after mel frame
    int rightContextFrames = 7; // look-ahead diarizer frames

    bool operator==(const RussianSortformerFeatureWindow &) const = default;
};

// Pre-emphasises the far side's samples, keeps only the audio that later windows still need and
// cuts it into log-mel windows. Not thread-safe: used on the diarizer's executor.
class RussianSortformerFeatureStream final
{
public:
    static constexpr qint64 samplesPerFrame = 1'280; // 8 mel hops of 160: 80 ms
    static constexpr qint64 maximumSliceSamples = 7'680; // one chunk
    // A full 112-frame window ((112 − 1) × 160 + 512) and one more slice.
    static constexpr qint64 maximumBufferedSamples = 18'272 + maximumSliceSamples;

    // `melFilters`: 128 × 257 filters from the model checkpoint; throws std::invalid_argument
    // when they are not.
    explicit RussianSortformerFeatureStream(
        std::vector<float> melFilters, sortformer::SortformerStreamingPreset preset = {});

    // Throws RussianSortformerBackendError: `finished` after the input ended, `batchTooLarge`,
    // `invalidSamples` for a non-finite sample (nothing is taken then).
    void append(std::span<const float> samples);
    // The next window once its audio (or the end of input) is there; throws `invalidSamples`
    // when its audio or features are unusable.
    std::optional<RussianSortformerFeatureWindow> nextWindow();
    // No more audio: the last windows are computed over zeros past its end and cut at its last
    // valid frame.
    void endInput() { m_inputEnded = true; }
    void reset();

    bool inputEnded() const { return m_inputEnded; }
    qint64 receivedSamples() const { return m_receivedSamples; }
    qint64 bufferStartSample() const { return m_bufferStartSample; }
    const std::vector<float> &emphasized() const { return m_emphasized; }

private:
    sortformer::SortformerStreamingPreset m_preset;
    sortformer::SortformerMelSpectrogram m_mel;
    std::vector<float> m_emphasized; // from m_bufferStartSample on
    std::vector<float> m_window; // the padded audio of one window
    qint64 m_bufferStartSample = 0;
    qint64 m_receivedSamples = 0;
    float m_previousRawSample = 0;
    qint64 m_nextCoreFrame = 0;
    bool m_inputEnded = false;
};

} // namespace velmora

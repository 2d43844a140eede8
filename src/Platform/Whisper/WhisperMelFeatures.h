#pragma once

#include <cstddef>
#include <vector>

namespace velmora::compute {
class ComputeThreadPool;
}

namespace velmora::whisper {

// Log-mel features of 16 kHz mono audio as the published model reads them: 25 ms Hann windows
// every 10 ms (400-point FFT, reflected edges), the model's mel filters, log10 clamped at 1e-10,
// floored 8 below the maximum and scaled by (x + 4) / 4. The audio is followed by 30 s of
// silence, so every 30 s window that starts inside the audio is complete.
class WhisperMelFeatures final
{
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftSize = 400;
    static constexpr int hop = 160;
    static constexpr int windowFrames = 3000;
    static constexpr int windowSamples = sampleRate * 30;

    // `filters` is melBins × 201, row-major. pool may be null.
    static WhisperMelFeatures compute(const float *samples, size_t count, const std::vector<float> &filters,
        int melBins, compute::ComputeThreadPool *pool = nullptr);

    int melBins() const { return m_melBins; }
    int frames() const { return m_frames; }
    // Frames of the audio itself, without the silence after it.
    int contentFrames() const { return m_contentFrames; }
    float at(int mel, int frame) const { return m_values[size_t(mel) * size_t(m_frames) + size_t(frame)]; }
    // `length` frames from `start` as melBins × length, zeros past the end.
    std::vector<float> window(int start, int length = windowFrames) const;

private:
    int m_melBins = 0;
    int m_frames = 0;
    int m_contentFrames = 0;
    std::vector<float> m_values; // melBins × frames
};

} // namespace velmora::whisper

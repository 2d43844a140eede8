#pragma once

#include <QList>

#include <memory>
#include <vector>

namespace velmora::compute {
class ComputeThreadPool;
}

namespace velmora::whisper { }

namespace velmora {

// The encoder's input: [1, frames, width] float32, row-major.
struct GraniteFeatures
{
    int frames = 0;
    int width = 0;
    std::vector<float> values;

    float at(int frame, int column) const { return values[size_t(frame) * size_t(width) + size_t(column)]; }
};

// Log-mel energies with first-order deltas, stacked frames: 80 bands of a 512-point FFT over a
// 400-point Hann window every 160 samples, log10 floored 8 below the call's maximum, scaled by
// x / 4 + 1, two frames side by side (50 frames of 320 values per second of 16 kHz audio).
class GraniteFeatureExtractor final
{
public:
    GraniteFeatureExtractor(int sampleRate = 16000, int fftSize = 512, int windowLength = 400, int hopLength = 160,
        int melCount = 80, int stackFactor = 2, bool includeDeltas = true, int deltaWindowLength = 3,
        float logMelFloorDB = 8.0f);

    // Input too short to reflect at both edges (at most fftSize / 2 samples once padded) gives
    // no frames. With a pool, long audio is spread over its threads.
    GraniteFeatures operator()(const QList<float> &samples, compute::ComputeThreadPool *pool = nullptr) const;

    int sampleRate() const { return m_sampleRate; }
    int fftSize() const { return m_fftSize; }
    int windowLength() const { return m_windowLength; }
    int hopLength() const { return m_hopLength; }
    int melCount() const { return m_melCount; }
    int stackFactor() const { return m_stackFactor; }
    bool includeDeltas() const { return m_includeDeltas; }
    int deltaWindowLength() const { return m_deltaWindowLength; }
    float logMelFloorDB() const { return m_logMelFloorDB; }
    const std::vector<float> &window() const { return m_window; }
    const std::vector<float> &filterbank() const { return m_filterbank; } // melCount × (fftSize / 2 + 1)

    struct Transform;

private:
    int m_sampleRate;
    int m_fftSize;
    int m_windowLength;
    int m_hopLength;
    int m_melCount;
    int m_stackFactor;
    bool m_includeDeltas;
    int m_deltaWindowLength;
    float m_logMelFloorDB;
    std::vector<float> m_window;
    std::vector<float> m_filterbank;
    std::shared_ptr<const Transform> m_transform; // shared by copies
};

} // namespace velmora

#pragma once

#include "Platform/Speech/NemoMelSpectrogram.h"

#include <span>
#include <vector>

namespace velmora::sortformer {

// Log-mel features of 16 kHz audio that its caller has already emphasized and padded: NeMo's
// log-mel with the diarizer's settings, 512-point frames every 160 samples, each weighted by a
// symmetric 400-point Hann window in its middle, power spectrum through the model's mel filters,
// then log(x + 2^-24), no normalisation.
class SortformerMelSpectrogram final
{
public:
    static constexpr int fftSize = 512;
    static constexpr int bins = fftSize / 2 + 1;
    static constexpr int windowLength = 400;
    static constexpr int hop = 160;

    // `filters` is bands × 257, row-major (the model checkpoint's filter bank). Throws
    // std::invalid_argument for a bank of another size or with non-finite values.
    SortformerMelSpectrogram(std::vector<float> filters, int bands = 128);

    int bands() const { return m_mel.config().features; }
    // Frames that `samples` hold: one per hop while a whole FFT frame fits.
    static int frameCount(size_t samples);
    // frameCount(samples.size()) frames of bands() values, frame after frame.
    std::vector<float> compute(std::span<const float> samples) const { return m_mel.logMel(samples); }

    // The diarizer's settings of NeMo's log-mel.
    static NemoMelConfig settings(int bands);

private:
    NemoMelSpectrogram m_mel;
};

} // namespace velmora::sortformer

#pragma once

#include <span>
#include <vector>

namespace velmora::sortformer {

// Log-mel features of 16 kHz audio that its caller has already padded: 512-point frames every 160
// samples, each weighted by a symmetric 400-point Hann window in its middle, power spectrum
// through the model's mel filters, then log(x + 2^-24). No pre-emphasis and no padding here.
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

    int bands() const { return m_bands; }
    // Frames that `samples` hold: one per hop while a whole FFT frame fits.
    static int frameCount(size_t samples);
    // frameCount(samples.size()) frames of bands() values, frame after frame.
    std::vector<float> compute(std::span<const float> samples) const;

private:
    int m_bands;
    std::vector<float> m_filters;
    std::vector<double> m_window; // fftSize, the Hann window centred
    std::vector<double> m_cos, m_sin; // twiddles, fftSize / 2
};

} // namespace velmora::sortformer

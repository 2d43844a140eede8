#include "Platform/Sortformer/SortformerMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace velmora::sortformer {

SortformerMelSpectrogram::SortformerMelSpectrogram(std::vector<float> filters, int bands)
    : m_bands(bands)
    , m_filters(std::move(filters))
    , m_window(size_t(fftSize), 0.0)
    , m_cos(size_t(fftSize / 2))
    , m_sin(size_t(fftSize / 2))
{
    if (bands <= 0 || m_filters.size() != size_t(bands) * size_t(bins))
        throw std::invalid_argument("mel filter bank of the wrong size");
    if (!std::all_of(m_filters.begin(), m_filters.end(), [](float value) { return std::isfinite(value); }))
        throw std::invalid_argument("mel filter bank with non-finite values");
    // Symmetric: both ends are zero, as the model was trained with.
    const int offset = (fftSize - windowLength) / 2;
    for (int n = 0; n < windowLength; ++n)
        m_window[size_t(offset + n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (windowLength - 1));
    for (int k = 0; k < fftSize / 2; ++k) {
        m_cos[size_t(k)] = std::cos(2.0 * std::numbers::pi * k / fftSize);
        m_sin[size_t(k)] = -std::sin(2.0 * std::numbers::pi * k / fftSize);
    }
}

int SortformerMelSpectrogram::frameCount(size_t samples)
{
    return samples < size_t(fftSize) ? 0 : int((samples - size_t(fftSize)) / size_t(hop)) + 1;
}

std::vector<float> SortformerMelSpectrogram::compute(std::span<const float> samples) const
{
    const int frames = frameCount(samples.size());
    std::vector<float> features(size_t(frames) * size_t(m_bands));
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(fftSize));
    std::vector<double> power(static_cast<size_t>(bins));
    const double floor = std::ldexp(1.0, -24);
    for (int frame = 0; frame < frames; ++frame) {
        const float *x = samples.data() + size_t(frame) * size_t(hop);
        // In-place radix-2: bit-reversed load, then butterflies.
        for (int i = 0, j = 0; i < fftSize; ++i) {
            spectrum[size_t(j)] = { double(x[i]) * m_window[size_t(i)], 0.0 };
            for (int bit = fftSize >> 1; (j ^= bit) < bit; bit >>= 1) { }
        }
        for (int length = 2; length <= fftSize; length <<= 1) {
            const int half = length / 2;
            const int stride = fftSize / length;
            for (int start = 0; start < fftSize; start += length)
                for (int k = 0; k < half; ++k) {
                    const std::complex<double> twiddle(m_cos[size_t(k * stride)], m_sin[size_t(k * stride)]);
                    const std::complex<double> odd = twiddle * spectrum[size_t(start + k + half)];
                    const std::complex<double> even = spectrum[size_t(start + k)];
                    spectrum[size_t(start + k)] = even + odd;
                    spectrum[size_t(start + k + half)] = even - odd;
                }
        }
        for (int k = 0; k < bins; ++k)
            power[size_t(k)] = std::norm(spectrum[size_t(k)]);
        for (int band = 0; band < m_bands; ++band) {
            const float *filter = m_filters.data() + size_t(band) * size_t(bins);
            double energy = 0;
            for (int k = 0; k < bins; ++k)
                energy += double(filter[k]) * power[size_t(k)];
            features[size_t(frame) * size_t(m_bands) + size_t(band)] = float(std::log(energy + floor));
        }
    }
    return features;
}

} // namespace velmora::sortformer

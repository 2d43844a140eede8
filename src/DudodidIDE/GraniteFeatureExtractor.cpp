#include "DudodidIDE/GraniteFeatureExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velmora {

namespace {

// exp(−2πi·j/n) for j < n/2: the twiddles of every stage of an n-point transform.
std::vector<std::complex<double>> twiddles(size_t n)
{
    std::vector<std::complex<double>> table(n / 2);
    for (size_t j = 0; j < table.size(); ++j)
        table[j] = std::polar(1.0, -2.0 * std::numbers::pi * double(j) / double(n));
    return table;
}

// In-place radix-2 transform for powers of two; any other length takes the direct sum. The
// products are written out: std::complex's operator* checks for infinities on every call.
void transform(std::vector<std::complex<double>> &values, const std::vector<std::complex<double>> &table)
{
    const size_t n = values.size();
    if (n == 0 || (n & (n - 1)) != 0) {
        std::vector<std::complex<double>> result(n);
        for (size_t k = 0; k < n; ++k) {
            for (size_t i = 0; i < n; ++i)
                result[k] += values[i] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i % n) / double(n));
        }
        values = std::move(result);
        return;
    }
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(values[i], values[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length) {
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> twiddle = table[k * stride];
                const std::complex<double> even = values[start + k];
                const std::complex<double> value = values[start + k + half];
                const std::complex<double> odd { value.real() * twiddle.real() - value.imag() * twiddle.imag(),
                    value.real() * twiddle.imag() + value.imag() * twiddle.real() };
                values[start + k] = even + odd;
                values[start + k + half] = even - odd;
            }
        }
    }
}

} // namespace

GraniteFeatureExtractor::GraniteFeatureExtractor(int sampleRate, int fftSize, int windowLength, int hopLength,
    int melCount, int stackFactor, bool includeDeltas, int deltaWindowLength, float logMelFloorDB)
    : m_sampleRate(sampleRate)
    , m_fftSize(std::max(fftSize, 2))
    , m_windowLength(std::clamp(windowLength, 0, m_fftSize))
    , m_hopLength(std::max(hopLength, 1))
    , m_melCount(std::max(melCount, 1))
    , m_stackFactor(std::max(stackFactor, 1))
    , m_includeDeltas(includeDeltas)
    , m_deltaWindowLength(deltaWindowLength)
    , m_logMelFloorDB(logMelFloorDB)
    , m_window(size_t(m_fftSize), 0.0f)
{
    // A periodic Hann window in float arithmetic, 2π as the float 6.283185, centred in the frame.
    const int before = (m_fftSize - m_windowLength) / 2;
    for (int i = 0; i < m_windowLength; ++i)
        m_window[size_t(before + i)] = 0.5f - 0.5f * std::cos(6.283185f * float(i) / float(m_windowLength));

    const int bins = m_fftSize / 2 + 1;
    const float melMax = 2595.0f * std::log10(1.0f + (float(m_sampleRate) / 2.0f) / 700.0f);
    std::vector<float> edges(size_t(m_melCount) + 2);
    for (int i = 0; i < m_melCount + 2; ++i) {
        const float mel = melMax * float(i) / float(m_melCount + 1);
        edges[size_t(i)] = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    }
    m_filterbank.assign(size_t(m_melCount) * size_t(bins), 0.0f);
    for (int band = 0; band < m_melCount; ++band) {
        const float low = edges[size_t(band)];
        const float centre = edges[size_t(band) + 1];
        const float high = edges[size_t(band) + 2];
        for (int k = 0; k < bins; ++k) {
            const float frequency = float(m_sampleRate) * float(k) / float(m_fftSize);
            const float rising = (frequency - low) / (centre - low);
            const float falling = (high - frequency) / (high - centre);
            m_filterbank[size_t(band) * size_t(bins) + size_t(k)] = std::max(0.0f, std::min(rising, falling));
        }
    }
}

GraniteFeatures GraniteFeatureExtractor::operator()(const QList<float> &samples) const
{
    const qsizetype count = samples.size();
    const qsizetype analysis = std::max<qsizetype>(count / m_hopLength, 1);
    const qsizetype padded
        = std::max<qsizetype>(m_stackFactor, m_stackFactor * ((analysis + m_stackFactor - 1) / m_stackFactor));
    std::vector<float> signal(samples.begin(), samples.end());
    const size_t reach = size_t(m_hopLength) * size_t(padded - 1) + 1;
    if (signal.size() < reach)
        signal.resize(reach, 0.0f);
    const qsizetype r = m_fftSize / 2;
    const qsizetype n = qsizetype(signal.size());
    GraniteFeatures features;
    const int bandWidth = m_melCount * (m_includeDeltas ? 2 : 1);
    features.width = m_stackFactor * bandWidth;
    // Reflecting needs r + 1 samples at each edge.
    if (n <= r)
        return features;

    // Reflected edges, the edge sample not repeated.
    const auto at = [&](qsizetype index) {
        if (index < 0)
            return signal[size_t(-index)];
        if (index >= n)
            return signal[size_t(2 * (n - 1) - index)];
        return signal[size_t(index)];
    };
    const int bins = m_fftSize / 2 + 1;
    std::vector<float> logMel(size_t(padded) * size_t(m_melCount));
    std::vector<std::complex<double>> frame(static_cast<size_t>(m_fftSize));
    std::vector<float> power(static_cast<size_t>(bins));
    const std::vector<std::complex<double>> table = twiddles(size_t(m_fftSize));
    // Each band's filter is zero outside one run of bins; the sum skips the zeros, which add nothing.
    std::vector<std::pair<int, int>> support(size_t(m_melCount), { 0, 0 });
    for (int band = 0; band < m_melCount; ++band) {
        const float *filter = m_filterbank.data() + size_t(band) * size_t(bins);
        int first = 0;
        while (first < bins && filter[first] == 0.0f)
            ++first;
        int last = bins;
        while (last > first && filter[last - 1] == 0.0f)
            --last;
        support[size_t(band)] = { first, last };
    }
    const auto bandEnergies = [&](qsizetype t) {
        for (int band = 0; band < m_melCount; ++band) {
            const float *filter = m_filterbank.data() + size_t(band) * size_t(bins);
            float energy = 0;
            for (int k = support[size_t(band)].first; k < support[size_t(band)].second; ++k)
                energy += power[size_t(k)] * filter[k];
            logMel[size_t(t) * size_t(m_melCount) + size_t(band)] = std::log10(std::max(energy, 1e-10f));
        }
    };
    const auto squared = [](double real, double imaginary) {
        const float re = float(real);
        const float im = float(imaginary);
        return re * re + im * im;
    };
    const size_t size = size_t(m_fftSize);
    // Two real frames share one complex transform, the first as its real part and the second as
    // its imaginary part; each spectrum is taken back from the bin and its mirror.
    for (qsizetype t = 0; t < padded; t += 2) {
        const bool pair = t + 1 < padded;
        const qsizetype start = t * m_hopLength - r;
        for (int i = 0; i < m_fftSize; ++i) {
            const double first = double(at(start + i) * m_window[size_t(i)]);
            const double second = pair ? double(at(start + m_hopLength + i) * m_window[size_t(i)]) : 0.0;
            frame[size_t(i)] = { first, second };
        }
        transform(frame, table);
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> z = frame[size_t(k)];
            const std::complex<double> mirror = std::conj(frame[(size - size_t(k)) % size]);
            power[size_t(k)] = squared(0.5 * (z.real() + mirror.real()), 0.5 * (z.imag() + mirror.imag()));
        }
        bandEnergies(t);
        if (!pair)
            break;
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> z = frame[size_t(k)];
            const std::complex<double> mirror = std::conj(frame[(size - size_t(k)) % size]);
            // (z - mirror) / 2i
            power[size_t(k)] = squared(0.5 * (z.imag() - mirror.imag()), -0.5 * (z.real() - mirror.real()));
        }
        bandEnergies(t + 1);
    }
    const float maximum = *std::max_element(logMel.begin(), logMel.end());
    for (float &value : logMel)
        value = std::max(value, maximum - m_logMelFloorDB) / 4.0f + 1.0f;

    features.frames = int(padded / m_stackFactor);
    features.values.assign(size_t(padded) * size_t(bandWidth), 0.0f);
    for (qsizetype t = 0; t < padded; ++t) {
        float *row = features.values.data() + size_t(t) * size_t(bandWidth);
        const float *current = logMel.data() + size_t(t) * size_t(m_melCount);
        std::copy_n(current, m_melCount, row);
        if (!m_includeDeltas)
            continue;
        const float *previous = logMel.data() + size_t(std::max<qsizetype>(t - 1, 0)) * size_t(m_melCount);
        const float *next = logMel.data() + size_t(std::min<qsizetype>(t + 1, padded - 1)) * size_t(m_melCount);
        for (int band = 0; band < m_melCount; ++band)
            row[m_melCount + band] = (next[band] - previous[band]) / 2.0f;
    }
    return features;
}

} // namespace velmora

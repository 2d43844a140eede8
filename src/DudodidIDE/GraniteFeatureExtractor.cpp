#include "DudodidIDE/GraniteFeatureExtractor.h"

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Compute/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace velmora {

namespace {

// Eight frames go through the transform side by side, one per lane: every step is the same for
// all of them, so each lane's result is what its frame alone would give.
constexpr int lanes = 8;
using Lanes = float __attribute__((vector_size(sizeof(float) * lanes)));
using LaneBits = int __attribute__((vector_size(sizeof(int) * lanes)));
#define FEATURE_INLINE [[gnu::always_inline]] inline

// log10 of positive normal lanes to a few units in the last place: x = 2^e·m with m in
// [√½, √2), ln m = 2·atanh(s) for s = (m − 1)/(m + 1), |s| < 0.172.
FEATURE_INLINE void log10Lanes(Lanes &x)
{
    const LaneBits bits = __builtin_bit_cast(LaneBits, x);
    LaneBits exponent = (bits >> 23) - 127;
    Lanes m = __builtin_bit_cast(Lanes, (bits & 0x007FFFFF) | 0x3F800000);
    const LaneBits large = m > float(std::numbers::sqrt2);
    m = __builtin_bit_cast(
        Lanes, (__builtin_bit_cast(LaneBits, m * 0.5f) & large) | (__builtin_bit_cast(LaneBits, m) & ~large));
    exponent -= large; // +1 in the lanes halved
    const Lanes s = (m - 1.0f) / (m + 1.0f);
    const Lanes z = s * s;
    Lanes series = Lanes {} + 1.0f / 11.0f;
    for (const float c : { 1.0f / 9.0f, 1.0f / 7.0f, 1.0f / 5.0f, 1.0f / 3.0f, 1.0f })
        series = series * z + c;
    const Lanes e = __builtin_convertvector(exponent, Lanes);
    x = e * float(std::numbers::ln2 / std::numbers::ln10) + (2.0f / float(std::numbers::ln10)) * s * series;
}

} // namespace

// The power spectrum of a real n-point frame in single precision: for n / 2 a power of two the
// even samples as real parts and the odd ones as imaginary parts go through one n/2-point
// radix-2 transform, which the split step separates into the two half-length spectra and joins
// with the n-th roots of unity; any other n takes the direct sum. Then each mel band sums only
// over its filter's non-zero bins (the other terms are exact zeros).
struct GraniteFeatureExtractor::Transform
{
    int size = 0;
    int half = 0;
    bool radix2 = false;
    std::vector<int> order; // bit reversal of half
    std::vector<float> twiddleRe, twiddleIm; // exp(−2πi·j/half), j < half / 2
    std::vector<float> splitRe, splitIm; // exp(−2πi·k/n), k ≤ half
    std::vector<float> directRe, directIm; // exp(−2πi·(k·i mod n)/n), the direct sum's
    compute::spectrum::SparseMelFilters<float> filters;

    Transform(int n, const std::vector<float> &filterbank, int melCount)
        : size(n)
        , half(n / 2)
        , filters(filterbank.data(), melCount, n / 2 + 1)
    {
        radix2 = n % 2 == 0 && half >= 1 && (half & (half - 1)) == 0;
        if (radix2) {
            order.resize(size_t(half));
            for (int i = 0, j = 0; i < half; ++i) {
                order[size_t(i)] = j;
                int bit = half >> 1;
                for (; bit > 0 && (j & bit); bit >>= 1)
                    j ^= bit;
                j |= bit;
            }
            for (int j = 0; j < half / 2; ++j) {
                const double angle = -2.0 * std::numbers::pi * double(j) / double(half);
                twiddleRe.push_back(float(std::cos(angle)));
                twiddleIm.push_back(float(std::sin(angle)));
            }
            for (int k = 0; k <= half; ++k) {
                const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
                splitRe.push_back(float(std::cos(angle)));
                splitIm.push_back(float(std::sin(angle)));
            }
        } else {
            for (int j = 0; j < n; ++j) {
                const double angle = -2.0 * std::numbers::pi * double(j) / double(n);
                directRe.push_back(float(std::cos(angle)));
                directIm.push_back(float(std::sin(angle)));
            }
        }
    }

    // `frame` holds n windowed samples per lane (sample i of every lane at frame[i]); writes
    // half + 1 powers per lane.
    FEATURE_INLINE void power(const Lanes *frame, Lanes *re, Lanes *im, Lanes *power) const
    {
        if (!radix2) {
            for (int k = 0; k <= half; ++k) {
                Lanes sr = {}, si = {};
                for (int i = 0; i < size; ++i) {
                    const size_t j = size_t(k) * size_t(i) % size_t(size);
                    sr += frame[i] * directRe[j];
                    si += frame[i] * directIm[j];
                }
                power[k] = sr * sr + si * si;
            }
            return;
        }
        for (int j = 0; j < half; ++j) {
            const int from = order[size_t(j)];
            re[j] = frame[2 * from];
            im[j] = frame[2 * from + 1];
        }
        // The first level's twiddles are all one.
        for (int base = 0; base + 1 < half; base += 2) {
            const Lanes ar = re[base], ai = im[base], br = re[base + 1], bi = im[base + 1];
            re[base] = ar + br;
            im[base] = ai + bi;
            re[base + 1] = ar - br;
            im[base + 1] = ai - bi;
        }
        for (int length = 4; length <= half; length <<= 1) {
            const int m = length / 2;
            const int stride = half / length;
            for (int base = 0; base < half; base += length) {
                Lanes *xr = re + base, *xi = im + base;
                for (int k = 0; k < m; ++k) {
                    const float wr = twiddleRe[size_t(k * stride)], wi = twiddleIm[size_t(k * stride)];
                    const Lanes br = xr[m + k] * wr - xi[m + k] * wi;
                    const Lanes bi = xr[m + k] * wi + xi[m + k] * wr;
                    const Lanes ar = xr[k], ai = xi[k];
                    xr[k] = ar + br;
                    xi[k] = ai + bi;
                    xr[m + k] = ar - br;
                    xi[m + k] = ai - bi;
                }
            }
        }
        compute::spectrum::splitPower(re, im, splitRe.data(), splitIm.data(), half, power);
    }

    // log10 of each band's filtered power, floored at 1e-10; lane l's band b goes to
    // out[l·stride + b] for the `used` lanes.
    FEATURE_INLINE void bands(const Lanes *power, float *out, size_t stride, int used) const
    {
        const int count = filters.bands();
        for (int band = 0; band < count; ++band) {
            Lanes sum;
            filters.sum(power, band, sum);
            bool finite = true;
            for (int l = 0; l < lanes; ++l)
                finite &= sum[l] <= std::numeric_limits<float>::max();
            // The fast logarithm takes positive normal values only; NaN and infinity (from
            // samples that are not finite) go to the library's.
            Lanes value = sum;
            if (finite) {
                log10Lanes(value);
            } else {
                for (int l = 0; l < lanes; ++l)
                    value[l] = std::log10(sum[l]);
            }
            for (int l = 0; l < used; ++l)
                out[size_t(l) * stride + size_t(band)] = value[l];
        }
    }
};

namespace {

// One batch of up to eight frames, the first starting at `signal`, the next `hop` further on.
// `scratch` holds scratchLanes(n) lanes.
FEATURE_INLINE void batchBody(const GraniteFeatureExtractor::Transform &transform, const float *window,
    const float *signal, int hop, int used, float *out, size_t stride, Lanes *scratch)
{
    const int n = transform.size;
    Lanes *frame = scratch;
    Lanes *re = frame + n;
    Lanes *im = re + transform.half;
    Lanes *power = im + transform.half;
    for (int i = 0; i < n; ++i) {
        Lanes value = {};
        for (int l = 0; l < used; ++l)
            value[l] = signal[size_t(l) * size_t(hop) + size_t(i)] * window[i];
        frame[i] = value;
    }
    transform.power(frame, re, im, power);
    transform.bands(power, out, stride, used);
}

size_t scratchLanes(int n)
{
    return size_t(n) + size_t(n / 2) * 3 + 1;
}

void batchPortable(const GraniteFeatureExtractor::Transform &transform, const float *window, const float *signal,
    int hop, int used, float *out, size_t stride, Lanes *scratch)
{
    batchBody(transform, window, signal, hop, used, out, stride, scratch);
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void batchAvx2(const GraniteFeatureExtractor::Transform &transform, const float *window,
    const float *signal, int hop, int used, float *out, size_t stride, Lanes *scratch)
{
    batchBody(transform, window, signal, hop, used, out, stride, scratch);
}
#endif

using BatchFunction = void (*)(
    const GraniteFeatureExtractor::Transform &, const float *, const float *, int, int, float *, size_t, Lanes *);

BatchFunction batchFunction()
{
#if defined(__x86_64__)
    if (compute::kernels::activeLevel() != compute::kernels::Level::Scalar)
        return batchAvx2;
#endif
    return batchPortable;
}

#undef FEATURE_INLINE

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
    m_transform = std::make_shared<const Transform>(m_fftSize, m_filterbank, m_melCount);
}

GraniteFeatures GraniteFeatureExtractor::operator()(const QList<float> &samples, compute::ComputeThreadPool *pool) const
{
    const qsizetype count = samples.size();
    const qsizetype analysis = std::max<qsizetype>(count / m_hopLength, 1);
    const qsizetype padded
        = std::max<qsizetype>(m_stackFactor, m_stackFactor * ((analysis + m_stackFactor - 1) / m_stackFactor));
    const qsizetype reach = qsizetype(m_hopLength) * (padded - 1) + 1;
    const qsizetype n = std::max(count, reach);
    const qsizetype r = m_fftSize / 2;
    GraniteFeatures features;
    const int bandWidth = m_melCount * (m_includeDeltas ? 2 : 1);
    features.width = m_stackFactor * bandWidth;
    // Reflecting needs r + 1 samples at each edge.
    if (n <= r)
        return features;

    features.frames = int(padded / m_stackFactor);
    features.values.resize(size_t(padded) * size_t(bandWidth));
    float *rows = features.values.data();
    // Frames inside the samples read them in place; those reaching past either edge read a copy
    // of their stretch with the reflections and the zeros that pad the samples out to n.
    const float *data = samples.constData();
    const auto sampleAt = [&](qsizetype index) {
        if (index < 0)
            index = -index;
        else if (index >= n)
            index = 2 * (n - 1) - index;
        return index < count ? data[index] : 0.0f;
    };
    const BatchFunction batch = batchFunction();
    const qsizetype batches = (padded + lanes - 1) / lanes;
    // Long audio goes over the pool in runs of batches, each writing its own frames' rows.
    constexpr qsizetype batchesPerTask = 16;
    const qsizetype tasks = (batches + batchesPerTask - 1) / batchesPerTask;
    auto run = [&](size_t task) {
        std::vector<Lanes> scratch(scratchLanes(m_fftSize));
        std::vector<float> edge;
        const qsizetype end = std::min(batches, qsizetype(task + 1) * batchesPerTask);
        for (qsizetype b = qsizetype(task) * batchesPerTask; b < end; ++b) {
            const qsizetype t = b * lanes;
            const int used = int(std::min<qsizetype>(lanes, padded - t));
            const qsizetype first = t * m_hopLength - r;
            const qsizetype span = qsizetype(used - 1) * m_hopLength + m_fftSize;
            const float *signal = data + first;
            if (first < 0 || first + span > count) {
                edge.resize(size_t(span));
                for (qsizetype i = 0; i < span; ++i)
                    edge[size_t(i)] = sampleAt(first + i);
                signal = edge.data();
            }
            batch(*m_transform, m_window.data(), signal, m_hopLength, used, rows + size_t(t) * size_t(bandWidth),
                size_t(bandWidth), scratch.data());
        }
    };
    if (pool && tasks > 1)
        pool->parallelFor(size_t(tasks), run);
    else
        for (qsizetype task = 0; task < tasks; ++task)
            run(size_t(task));

    // The floor below the call's loudest value and the scaling, then the deltas of the results.
    float maximum = -std::numeric_limits<float>::infinity();
    for (qsizetype t = 0; t < padded; ++t) {
        const float *row = rows + size_t(t) * size_t(bandWidth);
        for (int band = 0; band < m_melCount; ++band)
            maximum = std::max(maximum, row[band]);
    }
    for (qsizetype t = 0; t < padded; ++t) {
        float *row = rows + size_t(t) * size_t(bandWidth);
        for (int band = 0; band < m_melCount; ++band)
            row[band] = std::max(row[band], maximum - m_logMelFloorDB) / 4.0f + 1.0f;
    }
    if (m_includeDeltas) {
        for (qsizetype t = 0; t < padded; ++t) {
            float *row = rows + size_t(t) * size_t(bandWidth);
            const float *previous = rows + size_t(std::max<qsizetype>(t - 1, 0)) * size_t(bandWidth);
            const float *next = rows + size_t(std::min<qsizetype>(t + 1, padded - 1)) * size_t(bandWidth);
            for (int band = 0; band < m_melCount; ++band)
                row[m_melCount + band] = (next[band] - previous[band]) / 2.0f;
        }
    }
    return features;
}

} // namespace velmora

#include "Platform/Whisper/WhisperMelFeatures.h"

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Compute/Spectrum.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace velmora::whisper {

namespace melfeatures {

constexpr int fftSize = WhisperMelFeatures::fftSize;
constexpr int half = fftSize / 2; // the packed complex transform's length
constexpr int bins = WhisperModelFile::fftBins;
static_assert(bins == half + 1);

// Four frames go through the transform side by side, one per lane: every step is the same for
// all of them, so each lane's result is what that frame alone would give.
constexpr int lanes = 4;
using Lanes = double __attribute__((vector_size(sizeof(double) * lanes)));
using LaneBits = long long __attribute__((vector_size(sizeof(long long) * lanes)));
#define MEL_INLINE [[gnu::always_inline]] inline

// The power spectrum of a real 400-point frame: the even samples as real parts and the odd ones
// as imaginary parts go through one 200-point complex transform, which the split step then
// separates into the two half-length spectra and joins with the 400th roots of unity. The
// 200-point transform is iterative decimation in time (radices 4·2·5·5, top level first): the
// input is loaded in digit-reversed order and each level combines its blocks in place with
// twiddles tabulated per level, so the inner loops do neither recursion nor index arithmetic
// beyond a stride.
class RealFft
{
public:
    RealFft()
    {
        constexpr int radices[] = { 4, 2, 5, 5 };
        // Digit reversal: the recursion puts sub-transform r of a size-n block at r·(n/p) and reads
        // its input from offset r at p times the parent's stride.
        int position = 0;
        auto leaves = [&](auto &self, int level, int offset, int stride) -> void {
            if (level == int(std::size(radices))) {
                m_order[size_t(position++)] = offset;
                return;
            }
            const int p = radices[level];
            for (int r = 0; r < p; ++r)
                self(self, level + 1, offset + r * stride, stride * p);
        };
        leaves(leaves, 0, 0, 1);
        static_assert(radices[3] == 5 && radices[2] == 5 && radices[1] == 2 && radices[0] == 4);

        // Levels bottom up; level n = size of its blocks.
        int n = 1;
        for (int level = int(std::size(radices)) - 1; level >= 0; --level) {
            const int p = radices[level];
            const int m = n;
            n *= p;
            m_twiddleOffset[size_t(level)] = m_twiddleRe.size();
            for (int r = 1; r < p; ++r) {
                for (int k = 0; k < m; ++k) {
                    const double angle = -2.0 * std::numbers::pi * double(r * k) / double(n);
                    m_twiddleRe.push_back(std::cos(angle));
                    m_twiddleIm.push_back(std::sin(angle));
                }
            }
        }
        for (int k = 0; k <= half; ++k) {
            const double angle = -2.0 * std::numbers::pi * double(k) / double(fftSize);
            m_splitRe[size_t(k)] = std::cos(angle);
            m_splitIm[size_t(k)] = std::sin(angle);
        }
    }

    // `frame` holds fftSize windowed samples, lanes apart (sample i of lane l at i·lanes + l);
    // writes bins powers per lane.
    MEL_INLINE void power(const double *frame, Lanes *power) const
    {
        alignas(64) Lanes re[half], im[half];
        // The bottom level's blocks of five need no twiddles: it reads the input in place.
        for (int base = 0; base < half; base += 5) {
            Lanes ar[5], ai[5];
            for (int r = 0; r < 5; ++r) {
                const int j = m_order[size_t(base + r)];
                std::memcpy(&ar[r], frame + size_t(2 * j) * lanes, sizeof(Lanes));
                std::memcpy(&ai[r], frame + size_t(2 * j + 1) * lanes, sizeof(Lanes));
            }
            butterfly5(ar, ai, re + base, im + base, 1);
        }
        combine5(re, im, 25, 5, twiddleRe(2), twiddleIm(2));
        combine2(re, im, 50, 25, twiddleRe(1), twiddleIm(1));
        combine4(re, im, 200, 50, twiddleRe(0), twiddleIm(0));
        compute::spectrum::splitPower(re, im, m_splitRe.data(), m_splitIm.data(), half, power);
    }

private:
    const double *twiddleRe(int level) const { return m_twiddleRe.data() + m_twiddleOffset[size_t(level)]; }
    const double *twiddleIm(int level) const { return m_twiddleIm.data() + m_twiddleOffset[size_t(level)]; }

    // Each level: for every block of n and every k < m, the p values at r·m + k (times W_n^(r·k),
    // tabulated at (r − 1)·m + k) go through a p-point transform into k + q·m.
    MEL_INLINE static void twiddle(Lanes &re, Lanes &im, double wr, double wi)
    {
        const Lanes r = re * wr - im * wi;
        im = re * wi + im * wr;
        re = r;
    }

    MEL_INLINE static void combine2(Lanes *re, Lanes *im, int n, int m, const double *wr, const double *wi)
    {
        for (int base = 0; base < half; base += n) {
            Lanes *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                const Lanes ar = xr[k], ai = xi[k];
                Lanes br = xr[m + k], bi = xi[m + k];
                twiddle(br, bi, wr[k], wi[k]);
                xr[k] = ar + br;
                xi[k] = ai + bi;
                xr[m + k] = ar - br;
                xi[m + k] = ai - bi;
            }
        }
    }

    MEL_INLINE static void combine4(Lanes *re, Lanes *im, int n, int m, const double *wr, const double *wi)
    {
        for (int base = 0; base < half; base += n) {
            Lanes *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                Lanes ar[4], ai[4];
                for (int r = 0; r < 4; ++r) {
                    ar[r] = xr[r * m + k];
                    ai[r] = xi[r * m + k];
                }
                for (int r = 1; r < 4; ++r)
                    twiddle(ar[r], ai[r], wr[(r - 1) * m + k], wi[(r - 1) * m + k]);
                const Lanes s02r = ar[0] + ar[2], s02i = ai[0] + ai[2];
                const Lanes d02r = ar[0] - ar[2], d02i = ai[0] - ai[2];
                const Lanes s13r = ar[1] + ar[3], s13i = ai[1] + ai[3];
                const Lanes d13r = ar[1] - ar[3], d13i = ai[1] - ai[3];
                xr[k] = s02r + s13r;
                xi[k] = s02i + s13i;
                xr[2 * m + k] = s02r - s13r;
                xi[2 * m + k] = s02i - s13i;
                // −i·d13 at q = 1, +i·d13 at q = 3.
                xr[m + k] = d02r + d13i;
                xi[m + k] = d02i - d13r;
                xr[3 * m + k] = d02r - d13i;
                xi[3 * m + k] = d02i + d13r;
            }
        }
    }

    // The 5-point transform of ar, ai into x[q·m].
    MEL_INLINE static void butterfly5(const Lanes *ar, const Lanes *ai, Lanes *xr, Lanes *xi, int m)
    {
        const double c1 = 0.30901699437494745, c2 = -0.8090169943749475; // cos 2π/5, cos 4π/5
        const double s1 = 0.9510565162951535, s2 = 0.5877852522924731; // sin 2π/5, sin 4π/5
        const Lanes t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
        const Lanes t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
        const Lanes t3r = ar[1] - ar[4], t3i = ai[1] - ai[4];
        const Lanes t4r = ar[2] - ar[3], t4i = ai[2] - ai[3];
        const Lanes u1r = ar[0] + c1 * t1r + c2 * t2r, u1i = ai[0] + c1 * t1i + c2 * t2i;
        const Lanes u2r = ar[0] + c2 * t1r + c1 * t2r, u2i = ai[0] + c2 * t1i + c1 * t2i;
        // v = s1·t3 + s2·t4 and w = s2·t3 − s1·t4; y1,4 = u1 ∓ i·v, y2,3 = u2 ∓ i·w.
        const Lanes vr = s1 * t3r + s2 * t4r, vi = s1 * t3i + s2 * t4i;
        const Lanes wr = s2 * t3r - s1 * t4r, wi = s2 * t3i - s1 * t4i;
        xr[0] = ar[0] + t1r + t2r;
        xi[0] = ai[0] + t1i + t2i;
        xr[m] = u1r + vi;
        xi[m] = u1i - vr;
        xr[4 * m] = u1r - vi;
        xi[4 * m] = u1i + vr;
        xr[2 * m] = u2r + wi;
        xi[2 * m] = u2i - wr;
        xr[3 * m] = u2r - wi;
        xi[3 * m] = u2i + wr;
    }

    MEL_INLINE static void combine5(Lanes *re, Lanes *im, int n, int m, const double *wr, const double *wi)
    {
        for (int base = 0; base < half; base += n) {
            Lanes *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                Lanes ar[5], ai[5];
                for (int r = 0; r < 5; ++r) {
                    ar[r] = xr[r * m + k];
                    ai[r] = xi[r * m + k];
                }
                for (int r = 1; r < 5; ++r)
                    twiddle(ar[r], ai[r], wr[(r - 1) * m + k], wi[(r - 1) * m + k]);
                butterfly5(ar, ai, xr + k, xi + k, m);
            }
        }
    }

    std::array<int, half> m_order {};
    std::array<size_t, 4> m_twiddleOffset {};
    std::vector<double> m_twiddleRe, m_twiddleIm;
    std::array<double, half + 1> m_splitRe {}, m_splitIm {};
};

const RealFft &realFft()
{
    static const RealFft fft;
    return fft;
}

const std::array<double, fftSize> &hannWindow()
{
    static const std::array<double, fftSize> hann = [] {
        std::array<double, fftSize> w {};
        for (int i = 0; i < fftSize; ++i)
            w[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / fftSize);
        return w;
    }();
    return hann;
}

// log10 of positive normal lanes to about 1e-14 relative, far below the float it becomes:
// x = 2^e·m with m in [√½, √2), ln m = 2·atanh(s) for s = (m − 1)/(m + 1), |s| < 0.172.
MEL_INLINE void log10Lanes(Lanes &x)
{
    const LaneBits bits = __builtin_bit_cast(LaneBits, x);
    LaneBits exponent = (bits >> 52) - 1023;
    Lanes m = __builtin_bit_cast(Lanes, (bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000);
    const LaneBits large = m > std::numbers::sqrt2;
    m = __builtin_bit_cast(
        Lanes, (__builtin_bit_cast(LaneBits, m * 0.5) & large) | (__builtin_bit_cast(LaneBits, m) & ~large));
    exponent -= large; // −1 in the lanes halved
    const Lanes s = (m - 1.0) / (m + 1.0);
    const Lanes z = s * s;
    Lanes series = Lanes {} + 1.0 / 15.0;
    for (const double c : { 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
        series = series * z + c;
    const Lanes e = __builtin_convertvector(exponent, Lanes);
    x = (e * std::numbers::ln2 + 2.0 * s * series) * (1.0 / std::numbers::ln10);
}

// The model's filters without their zeros, in double precision.
struct SparseFilters : compute::spectrum::SparseMelFilters<double>
{
    SparseFilters(const std::vector<float> &filters, int melBins)
        : SparseMelFilters(filters.data(), melBins, bins)
    { }

    // The band values of `used` lanes' power spectra: log10 of the filtered power, clamped;
    // lane l's band m goes to out[m·stride + l].
    MEL_INLINE void apply(const Lanes *power, float *out, size_t stride, int used) const
    {
        const int count = bands();
        constexpr int chunk = 32;
        alignas(64) Lanes sums[chunk];
        for (int from = 0; from < count; from += chunk) {
            const int to = std::min(count, from + chunk);
            bool finite = true;
            for (int m = from; m < to; ++m) {
                Lanes value;
                sum(power, m, value);
                for (int l = 0; l < lanes; ++l)
                    finite &= value[l] <= std::numeric_limits<double>::max();
                sums[m - from] = value;
            }
            // The fast logarithm takes positive normal values only; NaN and infinity (from
            // samples that are not finite) go to the library's.
            if (finite) {
                for (int m = 0; m < to - from; ++m)
                    log10Lanes(sums[m]);
            } else {
                for (int m = 0; m < to - from; ++m)
                    for (int l = 0; l < lanes; ++l)
                        sums[m][l] = std::log10(sums[m][l]);
            }
            for (int m = from; m < to; ++m) {
                using Floats = float __attribute__((vector_size(sizeof(float) * lanes)));
                const Floats values = __builtin_convertvector(sums[m - from], Floats);
                std::memcpy(out + size_t(m) * stride, &values, sizeof(float) * size_t(used));
            }
        }
    }
};

// One batch of frames: their power spectra and band values.
MEL_INLINE void batchBody(
    const RealFft &fft, const SparseFilters &bank, const double *frame, float *out, size_t stride, int used)
{
    alignas(64) Lanes power[bins];
    fft.power(frame, power);
    bank.apply(power, out, stride, used);
}

void batchPortable(
    const RealFft &fft, const SparseFilters &bank, const double *frame, float *out, size_t stride, int used)
{
    batchBody(fft, bank, frame, out, stride, used);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void batchAvx2(
    const RealFft &fft, const SparseFilters &bank, const double *frame, float *out, size_t stride, int used)
{
    batchBody(fft, bank, frame, out, stride, used);
}
#endif

using BatchFunction = void (*)(const RealFft &, const SparseFilters &, const double *, float *, size_t, int);

BatchFunction batchFunction()
{
#if defined(__x86_64__)
    if (compute::kernels::activeLevel() != compute::kernels::Level::Scalar)
        return batchAvx2;
#endif
    return batchPortable;
}

#undef MEL_INLINE

} // namespace melfeatures

WhisperMelFeatures WhisperMelFeatures::compute(const float *samples, size_t count, const std::vector<float> &filters,
    int melBins, compute::ComputeThreadPool *pool)
{
    using namespace melfeatures;
    constexpr int pad = fftSize / 2;
    WhisperMelFeatures out;
    out.m_melBins = melBins;
    const size_t length = count + size_t(windowSamples);
    out.m_frames = int(length / hop);
    out.m_contentFrames = int(count / hop);
    out.m_values.assign(size_t(melBins) * size_t(out.m_frames), 0.0f);
    if (out.m_frames == 0 || melBins == 0)
        return out;

    const RealFft &fft = realFft();
    const std::array<double, fftSize> &hann = hannWindow();
    const SparseFilters bank(filters, melBins);

    // The audio followed by silence, reflected at both ends.
    auto sampleAt = [&](long i) -> double {
        i -= pad;
        if (i < 0)
            i = -i;
        if (i >= long(length))
            i = 2 * (long(length) - 1) - i;
        return size_t(i) < count ? double(samples[i]) : 0.0;
    };

    const BatchFunction batch = batchFunction();
    // A frame of zeros (the silence after the audio, and any digital silence in it) has an
    // all-zero spectrum, so its bands are computed once.
    std::vector<float> silentColumn(static_cast<size_t>(melBins));
    {
        alignas(64) const double zeros[fftSize * lanes] = {};
        batch(fft, bank, zeros, silentColumn.data(), 1, 1);
    }

    constexpr int framesPerTask = 64;
    static_assert(framesPerTask % lanes == 0);
    const size_t tasks = (size_t(out.m_frames) + framesPerTask - 1) / framesPerTask;
    std::vector<float> taskMaxima(tasks);
    auto work = [&](size_t task) {
        alignas(64) double frame[fftSize * lanes];
        std::vector<float> block(size_t(melBins) * framesPerTask);
        const int first = int(task) * framesPerTask;
        const int last = std::min(out.m_frames, first + framesPerTask);
        const int width = last - first;
        for (int group = first; group < last; group += lanes) {
            const int used = std::min(lanes, last - group);
            const long start = long(group) * hop - pad;
            bool silent = true;
            if (start >= long(count)) {
                // Wholly in the silence after the audio (its reflection at the far end stays in
                // it too).
            } else if (used == lanes && start >= 0 && size_t(start) + (lanes - 1) * hop + fftSize <= count) {
                // Four frames inside the audio, hop apart.
                static_assert(lanes == 4);
                const float *x = samples + start;
                LaneBits nonzero = {};
                for (int i = 0; i < fftSize; ++i) {
                    const Lanes v
                        = Lanes { double(x[i]), double(x[i + hop]), double(x[i + 2 * hop]), double(x[i + 3 * hop]) }
                        * hann[size_t(i)];
                    std::memcpy(frame + size_t(i) * lanes, &v, sizeof v);
                    nonzero |= v != 0.0;
                }
                for (int l = 0; l < lanes; ++l)
                    silent &= nonzero[l] == 0;
            } else {
                for (int l = 0; l < lanes; ++l) {
                    const long laneStart = start + long(l) * hop;
                    if (l >= used || laneStart >= long(count)) {
                        // Past the task, or in the silence.
                        for (int i = 0; i < fftSize; ++i)
                            frame[i * lanes + l] = 0.0;
                        continue;
                    }
                    for (int i = 0; i < fftSize; ++i) {
                        const double v = sampleAt(laneStart + pad + i) * hann[size_t(i)];
                        frame[i * lanes + l] = v;
                        silent &= v == 0.0;
                    }
                }
            }
            float *columns = block.data() + (group - first);
            if (silent) {
                for (int m = 0; m < melBins; ++m)
                    for (int l = 0; l < used; ++l)
                        columns[size_t(m) * framesPerTask + size_t(l)] = silentColumn[size_t(m)];
                continue;
            }
            batch(fft, bank, frame, columns, framesPerTask, used);
        }
        float top = block[0];
        for (int m = 0; m < melBins; ++m) {
            const float *row = block.data() + size_t(m) * framesPerTask;
            for (int i = 0; i < width; ++i)
                top = std::max(top, row[i]);
            std::memcpy(out.m_values.data() + size_t(m) * size_t(out.m_frames) + size_t(first), row,
                size_t(width) * sizeof(float));
        }
        taskMaxima[task] = top;
    };
    if (pool)
        pool->parallelFor(tasks, work);
    else
        for (size_t t = 0; t < tasks; ++t)
            work(t);

    const float floor = *std::max_element(taskMaxima.begin(), taskMaxima.end()) - 8.0f;
    const size_t total = out.m_values.size();
    constexpr size_t valuesPerTask = 1 << 15;
    auto scale = [&](size_t task) {
        float *v = out.m_values.data() + task * valuesPerTask;
        const size_t n = std::min(valuesPerTask, total - task * valuesPerTask);
        for (size_t i = 0; i < n; ++i)
            v[i] = (std::max(v[i], floor) + 4.0f) / 4.0f;
    };
    const size_t scaleTasks = (total + valuesPerTask - 1) / valuesPerTask;
    if (pool)
        pool->parallelFor(scaleTasks, scale);
    else
        for (size_t t = 0; t < scaleTasks; ++t)
            scale(t);
    return out;
}

std::vector<float> WhisperMelFeatures::window(int start, int length) const
{
    std::vector<float> out(size_t(m_melBins) * size_t(length), 0.0f);
    const int available = std::clamp(m_frames - start, 0, length);
    for (int m = 0; m < m_melBins && available > 0; ++m)
        std::memcpy(out.data() + size_t(m) * size_t(length),
            m_values.data() + size_t(m) * size_t(m_frames) + size_t(start), size_t(available) * sizeof(float));
    return out;
}

} // namespace velmora::whisper

#include "Platform/Whisper/WhisperMelFeatures.h"

#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora::whisper {

namespace melfeatures {

constexpr int fftSize = WhisperMelFeatures::fftSize;
constexpr int half = fftSize / 2; // the packed complex transform's length
constexpr int bins = WhisperModelFile::fftBins;
static_assert(bins == half + 1);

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

        // Levels bottom up; level n = size of its blocks.
        int n = 1;
        for (int level = int(std::size(radices)) - 1; level >= 0; --level) {
            const int p = radices[level];
            const int m = n;
            n *= p;
            Level &l = m_levels[size_t(level)];
            l.radix = p;
            l.m = m;
            l.n = n;
            l.twiddles = m_twiddleRe.size();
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

    // `frame` holds fftSize windowed samples; writes bins powers.
    void power(const double *frame, double *power) const
    {
        alignas(64) double re[half], im[half];
        for (int i = 0; i < half; ++i) {
            const int j = m_order[size_t(i)];
            re[i] = frame[2 * j];
            im[i] = frame[2 * j + 1];
        }
        for (int level = int(m_levels.size()) - 1; level >= 0; --level) {
            const Level &l = m_levels[size_t(level)];
            const double *wr = m_twiddleRe.data() + l.twiddles;
            const double *wi = m_twiddleIm.data() + l.twiddles;
            switch (l.radix) {
            case 2:
                combine2(re, im, l.n, l.m, wr, wi);
                break;
            case 4:
                combine4(re, im, l.n, l.m, wr, wi);
                break;
            default:
                combine5(re, im, l.n, l.m, wr, wi);
                break;
            }
        }
        // Z[k] = E[k] + i·O[k] with E, O the spectra of the even and odd samples, both Hermitian,
        // so E[k] = (Z[k] + conj Z[200−k]) / 2, O[k] = (Z[k] − conj Z[200−k]) / 2i and
        // X[k] = E[k] + W₄₀₀ᵏ·O[k].
        {
            const double dc = re[0] + im[0], nyquist = re[0] - im[0];
            power[0] = dc * dc;
            power[half] = nyquist * nyquist;
        }
        for (int k = 1; k < half; ++k) {
            const double ar = re[k], ai = im[k], cr = re[half - k], ci = im[half - k];
            const double er = 0.5 * (ar + cr), ei = 0.5 * (ai - ci);
            const double or_ = 0.5 * (ai + ci), oi = 0.5 * (cr - ar);
            const double wr = m_splitRe[size_t(k)], wi = m_splitIm[size_t(k)];
            const double xr = er + wr * or_ - wi * oi;
            const double xi = ei + wr * oi + wi * or_;
            power[k] = xr * xr + xi * xi;
        }
    }

private:
    struct Level
    {
        int radix = 0;
        int m = 0; // the length of the sub-transforms it combines
        int n = 0;
        size_t twiddles = 0; // W_n^(r·k) at twiddles + (r − 1)·m + k
    };

    // Each level: for every block of n and every k < m, the p values at r·m + k (times W_n^(r·k))
    // go through a p-point transform into k + q·m.
    static void combine2(double *re, double *im, int n, int m, const double *wr, const double *wi)
    {
        for (int base = 0; base < half; base += n) {
            double *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                const double ar = xr[k], ai = xi[k];
                const double br = xr[m + k] * wr[k] - xi[m + k] * wi[k];
                const double bi = xr[m + k] * wi[k] + xi[m + k] * wr[k];
                xr[k] = ar + br;
                xi[k] = ai + bi;
                xr[m + k] = ar - br;
                xi[m + k] = ai - bi;
            }
        }
    }

    static void combine4(double *re, double *im, int n, int m, const double *wr, const double *wi)
    {
        for (int base = 0; base < half; base += n) {
            double *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                double ar[4], ai[4];
                ar[0] = xr[k];
                ai[0] = xi[k];
                for (int r = 1; r < 4; ++r) {
                    const double vr = xr[r * m + k], vi = xi[r * m + k];
                    const double tr = wr[(r - 1) * m + k], ti = wi[(r - 1) * m + k];
                    ar[r] = vr * tr - vi * ti;
                    ai[r] = vr * ti + vi * tr;
                }
                const double s02r = ar[0] + ar[2], s02i = ai[0] + ai[2];
                const double d02r = ar[0] - ar[2], d02i = ai[0] - ai[2];
                const double s13r = ar[1] + ar[3], s13i = ai[1] + ai[3];
                const double d13r = ar[1] - ar[3], d13i = ai[1] - ai[3];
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

    static void combine5(double *re, double *im, int n, int m, const double *wr, const double *wi)
    {
        const double c1 = std::cos(2.0 * std::numbers::pi / 5.0), c2 = std::cos(4.0 * std::numbers::pi / 5.0);
        const double s1 = std::sin(2.0 * std::numbers::pi / 5.0), s2 = std::sin(4.0 * std::numbers::pi / 5.0);
        for (int base = 0; base < half; base += n) {
            double *xr = re + base, *xi = im + base;
            for (int k = 0; k < m; ++k) {
                double ar[5], ai[5];
                ar[0] = xr[k];
                ai[0] = xi[k];
                for (int r = 1; r < 5; ++r) {
                    const double vr = xr[r * m + k], vi = xi[r * m + k];
                    const double tr = wr[(r - 1) * m + k], ti = wi[(r - 1) * m + k];
                    ar[r] = vr * tr - vi * ti;
                    ai[r] = vr * ti + vi * tr;
                }
                const double t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
                const double t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
                const double t3r = ar[1] - ar[4], t3i = ai[1] - ai[4];
                const double t4r = ar[2] - ar[3], t4i = ai[2] - ai[3];
                const double u1r = ar[0] + c1 * t1r + c2 * t2r, u1i = ai[0] + c1 * t1i + c2 * t2i;
                const double u2r = ar[0] + c2 * t1r + c1 * t2r, u2i = ai[0] + c2 * t1i + c1 * t2i;
                // v = s1·t3 + s2·t4 and w = s2·t3 − s1·t4; y1,4 = u1 ∓ i·v, y2,3 = u2 ∓ i·w.
                const double vr = s1 * t3r + s2 * t4r, vi = s1 * t3i + s2 * t4i;
                const double wr_ = s2 * t3r - s1 * t4r, wi_ = s2 * t3i - s1 * t4i;
                xr[k] = ar[0] + t1r + t2r;
                xi[k] = ai[0] + t1i + t2i;
                xr[m + k] = u1r + vi;
                xi[m + k] = u1i - vr;
                xr[4 * m + k] = u1r - vi;
                xi[4 * m + k] = u1i + vr;
                xr[2 * m + k] = u2r + wi_;
                xi[2 * m + k] = u2i - wr_;
                xr[3 * m + k] = u2r - wi_;
                xi[3 * m + k] = u2i + wr_;
            }
        }
    }

    std::array<int, half> m_order {};
    std::array<Level, 4> m_levels {};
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

// The model's filters without their zeros: each band's weights from its first non-zero bin to
// its last. The sum over them equals the dense one, whose other terms add exact zeros.
struct SparseFilters
{
    std::vector<int> first; // per band
    std::vector<int> offset; // per band and one past, into weights
    std::vector<double> weights;

    SparseFilters(const std::vector<float> &filters, int melBins)
    {
        first.resize(size_t(melBins));
        offset.resize(size_t(melBins) + 1);
        for (int m = 0; m < melBins; ++m) {
            const float *row = filters.data() + size_t(m) * bins;
            int lo = 0, hi = bins;
            while (lo < bins && row[lo] == 0.0f)
                ++lo;
            while (hi > lo && row[hi - 1] == 0.0f)
                --hi;
            first[size_t(m)] = lo;
            offset[size_t(m)] = int(weights.size());
            for (int b = lo; b < hi; ++b)
                weights.push_back(double(row[b]));
        }
        offset[size_t(melBins)] = int(weights.size());
    }

    // The band values of one frame's power spectrum: log10 of the filtered power, clamped.
    void apply(const double *power, float *column, size_t columnStride) const
    {
        const int bands = int(first.size());
        for (int m = 0; m < bands; ++m) {
            const double *w = weights.data() + offset[size_t(m)];
            const double *p = power + first[size_t(m)];
            const int count = offset[size_t(m) + 1] - offset[size_t(m)];
            double sum = 0.0;
            for (int b = 0; b < count; ++b)
                sum += w[b] * p[b];
            column[size_t(m) * columnStride] = float(std::log10(std::max(sum, 1e-10)));
        }
    }
};

} // namespace melfeatures

WhisperMelFeatures WhisperMelFeatures::compute(
    const float *samples, size_t count, const std::vector<float> &filters, int melBins, WhisperThreadPool *pool)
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

    // A frame of zeros (the silence after the audio, and any digital silence in it) has an
    // all-zero spectrum, so its bands are computed once.
    std::vector<float> silentColumn(static_cast<size_t>(melBins));
    {
        const double zeros[fftSize] = {};
        double power[bins];
        fft.power(zeros, power);
        bank.apply(power, silentColumn.data(), 1);
    }

    constexpr int framesPerTask = 64;
    const size_t tasks = (size_t(out.m_frames) + framesPerTask - 1) / framesPerTask;
    std::vector<float> taskMaxima(tasks);
    auto work = [&](size_t task) {
        alignas(64) double frame[fftSize];
        alignas(64) double power[bins];
        std::vector<float> block(size_t(melBins) * framesPerTask);
        const int first = int(task) * framesPerTask;
        const int last = std::min(out.m_frames, first + framesPerTask);
        const int width = last - first;
        for (int f = first; f < last; ++f) {
            const long start = long(f) * hop - pad;
            bool silent = true;
            if (start >= 0 && size_t(start) + fftSize <= count) {
                const float *x = samples + start;
                for (int i = 0; i < fftSize; ++i) {
                    frame[i] = double(x[i]) * hann[size_t(i)];
                    silent &= frame[i] == 0.0;
                }
            } else if (start >= long(count)) {
                // Wholly in the silence (reflection at the far end stays in it too).
            } else {
                for (int i = 0; i < fftSize; ++i) {
                    frame[i] = sampleAt(start + pad + i) * hann[size_t(i)];
                    silent &= frame[i] == 0.0;
                }
            }
            float *column = block.data() + (f - first);
            if (silent) {
                for (int m = 0; m < melBins; ++m)
                    column[size_t(m) * framesPerTask] = silentColumn[size_t(m)];
                continue;
            }
            fft.power(frame, power);
            bank.apply(power, column, framesPerTask);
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

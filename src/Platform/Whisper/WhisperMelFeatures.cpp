#include "Platform/Whisper/WhisperMelFeatures.h"

#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperThreadPool.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace velmora::whisper {

namespace {

using Complex = std::complex<double>;

// Mixed-radix decimation in time for the 400-point transform (2·2·2·2·5·5).
class Fft
{
public:
    explicit Fft(int n)
        : m_n(n)
        , m_twiddles(size_t(n))
    {
        for (int i = 0; i < n; ++i)
            m_twiddles[size_t(i)] = std::polar(1.0, -2.0 * std::numbers::pi * i / n);
    }

    void transform(const Complex *in, Complex *out) const { step(in, 1, out, m_n); }

private:
    void step(const Complex *in, size_t stride, Complex *out, int n) const
    {
        if (n == 1) {
            out[0] = in[0];
            return;
        }
        int radix = 2;
        while (n % radix != 0)
            ++radix;
        const int m = n / radix;
        for (int r = 0; r < radix; ++r)
            step(in + size_t(r) * stride, stride * size_t(radix), out + size_t(r) * size_t(m), m);
        const int scale = m_n / n; // twiddle of size n from the table of size m_n
        Complex gathered[8];
        for (int k = 0; k < m; ++k) {
            for (int r = 0; r < radix; ++r)
                gathered[r] = out[size_t(r) * size_t(m) + size_t(k)];
            for (int q = 0; q < radix; ++q) {
                const int index = k + q * m;
                Complex sum = gathered[0];
                for (int r = 1; r < radix; ++r)
                    sum += gathered[r] * m_twiddles[size_t((r * index * scale) % m_n)];
                out[size_t(index)] = sum;
            }
        }
    }

    int m_n;
    std::vector<Complex> m_twiddles;
};

} // namespace

WhisperMelFeatures WhisperMelFeatures::compute(
    const float *samples, size_t count, const std::vector<float> &filters, int melBins, WhisperThreadPool *pool)
{
    constexpr int bins = WhisperModelFile::fftBins;
    constexpr int pad = fftSize / 2;
    WhisperMelFeatures out;
    out.m_melBins = melBins;
    const size_t length = count + size_t(windowSamples);
    out.m_frames = int(length / hop);
    out.m_contentFrames = int(count / hop);
    out.m_values.assign(size_t(melBins) * size_t(out.m_frames), 0.0f);

    // The audio followed by silence, reflected at both ends.
    auto sampleAt = [&](long i) -> double {
        i -= pad;
        if (i < 0)
            i = -i;
        if (i >= long(length))
            i = 2 * (long(length) - 1) - i;
        return size_t(i) < count ? double(samples[i]) : 0.0;
    };
    std::vector<double> hann(fftSize);
    for (int i = 0; i < fftSize; ++i)
        hann[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / fftSize);
    const Fft fft(fftSize);

    constexpr int framesPerTask = 64;
    const size_t tasks = (size_t(out.m_frames) + framesPerTask - 1) / framesPerTask;
    auto work = [&](size_t task) {
        Complex frame[fftSize], spectrum[fftSize];
        double power[bins];
        const int first = int(task) * framesPerTask;
        const int last = std::min(out.m_frames, first + framesPerTask);
        for (int f = first; f < last; ++f) {
            const long start = long(f) * hop;
            for (int i = 0; i < fftSize; ++i)
                frame[i] = Complex(sampleAt(start + i) * hann[size_t(i)], 0.0);
            fft.transform(frame, spectrum);
            for (int b = 0; b < bins; ++b)
                power[b] = std::norm(spectrum[b]);
            for (int m = 0; m < melBins; ++m) {
                const float *row = filters.data() + size_t(m) * bins;
                double sum = 0.0;
                for (int b = 0; b < bins; ++b)
                    sum += double(row[b]) * power[b];
                out.m_values[size_t(m) * size_t(out.m_frames) + size_t(f)] = float(std::log10(std::max(sum, 1e-10)));
            }
        }
    };
    if (pool)
        pool->parallelFor(tasks, work);
    else
        for (size_t t = 0; t < tasks; ++t)
            work(t);

    const float top = *std::max_element(out.m_values.begin(), out.m_values.end());
    for (float &v : out.m_values)
        v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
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

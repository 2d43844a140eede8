#include "Platform/Speech/NemoMelSpectrogram.h"

#include "Platform/Async/Errors.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/SpeechJson.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

[[noreturn]] void refuse(const QString &what)
{
    throw Error(u"preprocessor."_s + what);
}

} // namespace

NemoMelConfig NemoMelConfig::fromNemo(const QJsonObject &p)
{
    const auto present = [&](const QString &key) { return !p.value(key).isUndefined() && !p.value(key).isNull(); };
    const auto number = [&](const QString &key, double fallback) {
        if (!present(key))
            return fallback;
        if (!p.value(key).isDouble() || !std::isfinite(p.value(key).toDouble()))
            refuse(u"%1 is not a number"_s.arg(key));
        return p.value(key).toDouble();
    };
    // A count of samples from seconds, which must come to a whole number of them.
    const auto samples = [&](const QString &key, double seconds, int sampleRate) {
        const double count = number(key, seconds) * sampleRate;
        if (!(count >= 1 && count <= 65536) || std::abs(count - std::round(count)) > 1e-6)
            refuse(u"%1 is no whole number of samples"_s.arg(key));
        return int(std::lround(count));
    };
    NemoMelConfig config;
    const std::optional<int> rate = speech_json::integer<int>(p.value(u"sample_rate"_s));
    if (present(u"sample_rate"_s) && (!rate || *rate < 1000 || *rate > 192000))
        refuse(u"sample_rate is not a rate from 1000 to 192000"_s);
    config.sampleRate = rate.value_or(16000);
    config.windowLength = samples(u"window_size"_s, 0.02, config.sampleRate);
    config.hop = samples(u"window_stride"_s, 0.01, config.sampleRate);
    // NeMo's absent n_fft: the next power of two above the window.
    int fft = 1;
    while (fft < config.windowLength)
        fft *= 2;
    if (present(u"n_fft"_s)) {
        const std::optional<int> value = speech_json::integer<int>(p.value(u"n_fft"_s));
        if (!value || *value < 2 || *value > 65536 || (*value & (*value - 1)) != 0)
            refuse(u"n_fft is not a power of two up to 65536"_s);
        fft = *value;
    }
    config.fftSize = fft;
    if (config.windowLength > config.fftSize)
        refuse(u"window_size is longer than n_fft"_s);
    const QString featuresKey = present(u"features"_s) ? u"features"_s : u"nfilt"_s;
    const std::optional<int> features = speech_json::integer<int>(p.value(featuresKey));
    if (present(featuresKey) && (!features || *features < 1 || *features > 4096))
        refuse(u"%1 is not a count from 1 to 4096"_s.arg(featuresKey));
    config.features = features.value_or(64);
    // NeMo's defaults where a key is absent; a null pre-emphasis or normalisation is none.
    config.preemphasis = p.contains(u"preemph"_s) && p.value(u"preemph"_s).isNull() ? 0 : number(u"preemph"_s, 0.97);
    const QJsonValue normalize = p.value(u"normalize"_s);
    if (normalize.isUndefined() || normalize == QJsonValue(u"per_feature"_s))
        config.normalize = Normalize::perFeature;
    else if (normalize.isNull() || normalize == QJsonValue(u"NA"_s) || normalize == QJsonValue(u"none"_s))
        config.normalize = Normalize::none;
    else
        refuse(u"normalize is not \"per_feature\" or \"NA\""_s);
    if (present(u"window"_s) && p.value(u"window"_s).toString() != u"hann")
        refuse(u"window is not \"hann\""_s);
    if (present(u"log"_s) && p.value(u"log"_s) != QJsonValue(true))
        refuse(u"log is not true"_s);
    if (present(u"log_zero_guard_type"_s) && p.value(u"log_zero_guard_type"_s).toString() != u"add")
        refuse(u"log_zero_guard_type is not \"add\""_s);
    config.logGuard = number(u"log_zero_guard_value"_s, config.logGuard);
    if (!(config.logGuard > 0))
        refuse(u"log_zero_guard_value is not above 0"_s);
    if (number(u"mag_power"_s, 2.0) != 2.0)
        refuse(u"mag_power is not 2"_s);
    if (number(u"pad_to"_s, 0) != 0)
        refuse(u"pad_to is not 0"_s);
    if (number(u"frame_splicing"_s, 1) != 1)
        refuse(u"frame_splicing is not 1"_s);
    if (present(u"exact_pad"_s) && p.value(u"exact_pad"_s) != QJsonValue(false))
        refuse(u"exact_pad is not false"_s);
    return config;
}

NemoMelSpectrogram::NemoMelSpectrogram(const NemoMelConfig &config, std::vector<float> filters)
    : m_config(config)
    , m_filters(std::move(filters))
{
    const int n = config.fftSize;
    if (n < 2 || (n & (n - 1)) != 0 || config.windowLength < 2 || config.windowLength > n || config.hop < 1)
        throw std::invalid_argument("mel sizes no radix-2 FFT takes");
    if (config.features <= 0 || m_filters.size() != size_t(config.features) * size_t(config.bins()))
        throw std::invalid_argument("mel filter bank of the wrong size");
    if (!std::all_of(m_filters.begin(), m_filters.end(), [](float value) { return std::isfinite(value); }))
        throw std::invalid_argument("mel filter bank with non-finite values");
    m_window.assign(size_t(n), 0.0);
    m_cos.resize(size_t(n / 2));
    m_sin.resize(size_t(n / 2));
    // Symmetric: both ends are zero, as the models were trained with.
    const int offset = (n - config.windowLength) / 2;
    for (int i = 0; i < config.windowLength; ++i)
        m_window[size_t(offset + i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (config.windowLength - 1));
    for (int k = 0; k < n / 2; ++k) {
        m_cos[size_t(k)] = std::cos(2.0 * std::numbers::pi * k / n);
        m_sin[size_t(k)] = -std::sin(2.0 * std::numbers::pi * k / n);
    }
}

int NemoMelSpectrogram::frameCount(size_t samples) const
{
    const auto n = size_t(m_config.fftSize);
    return samples < n ? 0 : int((samples - n) / size_t(m_config.hop)) + 1;
}

int NemoMelSpectrogram::utteranceFrames(size_t samples) const
{
    return int(samples / size_t(m_config.hop));
}

std::vector<float> NemoMelSpectrogram::logMel(std::span<const float> samples) const
{
    const int n = m_config.fftSize, bins = m_config.bins(), bands = m_config.features, hop = m_config.hop;
    const int frames = frameCount(samples.size());
    std::vector<float> features(size_t(frames) * size_t(bands));
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(n));
    std::vector<double> power(static_cast<size_t>(bins));
    for (int frame = 0; frame < frames; ++frame) {
        const float *x = samples.data() + size_t(frame) * size_t(hop);
        // In-place radix-2: bit-reversed load, then butterflies.
        for (int i = 0, j = 0; i < n; ++i) {
            spectrum[size_t(j)] = { double(x[i]) * m_window[size_t(i)], 0.0 };
            for (int bit = n >> 1; (j ^= bit) < bit; bit >>= 1) { }
        }
        for (int length = 2; length <= n; length <<= 1) {
            const int half = length / 2;
            const int stride = n / length;
            for (int start = 0; start < n; start += length)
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
        for (int band = 0; band < bands; ++band) {
            const float *filter = m_filters.data() + size_t(band) * size_t(bins);
            double energy = 0;
            for (int k = 0; k < bins; ++k)
                energy += double(filter[k]) * power[size_t(k)];
            features[size_t(frame) * size_t(bands) + size_t(band)] = float(std::log(energy + m_config.logGuard));
        }
    }
    return features;
}

std::vector<float> NemoMelSpectrogram::compute(std::span<const float> samples) const
{
    const size_t half = size_t(m_config.fftSize / 2);
    std::vector<float> padded(samples.size() + 2 * half, 0.0f);
    const float emphasis = float(m_config.preemphasis);
    for (size_t i = 0; i < samples.size(); ++i)
        padded[half + i] = i == 0 ? samples[0] : samples[i] - emphasis * samples[i - 1];
    std::vector<float> features = logMel(padded);
    const int frames = utteranceFrames(samples.size()), bands = m_config.features;
    features.resize(size_t(frames) * size_t(bands));
    if (m_config.normalize == NemoMelConfig::Normalize::perFeature && frames > 0) {
        // Each bin over the frames: the mean, and the unbiased deviation plus 1e-5 (1e-5 alone for
        // a single frame).
        for (int band = 0; band < bands; ++band) {
            double sum = 0;
            for (int frame = 0; frame < frames; ++frame)
                sum += features[size_t(frame) * size_t(bands) + size_t(band)];
            const double mean = sum / frames;
            double squares = 0;
            for (int frame = 0; frame < frames; ++frame) {
                const double deviation = features[size_t(frame) * size_t(bands) + size_t(band)] - mean;
                squares += deviation * deviation;
            }
            const double deviation = (frames > 1 ? std::sqrt(squares / (frames - 1)) : 0.0) + 1e-5;
            for (int frame = 0; frame < frames; ++frame) {
                float &value = features[size_t(frame) * size_t(bands) + size_t(band)];
                value = float((value - mean) / deviation);
            }
        }
    }
    return features;
}

std::vector<float> NemoMelSpectrogram::readFilters(const CheckpointReader &read, const NemoMelConfig &config)
{
    const QString name = u"preprocessor.featurizer.fb"_s;
    const TensorView *stored = read.find(name);
    if (stored && stored->shape.size() == 3)
        return read.floats(name, { 1, config.features, config.bins() });
    return read.floats(name, { config.features, config.bins() });
}

} // namespace velmora

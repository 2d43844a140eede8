#pragma once

#include <QJsonObject>

#include <span>
#include <vector>

namespace velmora {

class CheckpointReader;

// The settings of NeMo's log-mel preprocessor that change its values at inference (dither is
// training's alone): power spectra of Hann-windowed frames (the symmetric window, centred in the
// FFT frame), the model's mel filters, log(x + guard), then each mel bin normalised over the
// recording's frames or not at all.
struct NemoMelConfig
{
    enum class Normalize { none, perFeature };

    int sampleRate = 16000;
    int fftSize = 512; // n_fft, a power of two
    int windowLength = 400; // window_size · sample_rate
    int hop = 160; // window_stride · sample_rate
    int features = 128;
    double preemphasis = 0.97; // 0: none
    double logGuard = 1.0 / (1 << 24);
    Normalize normalize = Normalize::perFeature;

    int bins() const { return fftSize / 2 + 1; }

    // From the `preprocessor` section of a NeMo model's config, NeMo's own keys (sample_rate,
    // n_fft, window_size and window_stride in seconds, features, preemph, normalize, window,
    // log_zero_guard_type/value, mag_power, pad_to, frame_splicing); throws Error naming the key
    // that this extractor cannot follow.
    static NemoMelConfig fromNemo(const QJsonObject &preprocessorSection);
};

class NemoMelSpectrogram final
{
public:
    // `filters` features × bins, row-major (the model's filter bank). Throws std::invalid_argument
    // for a bank of another size or with non-finite values, or sizes no FFT here takes.
    NemoMelSpectrogram(const NemoMelConfig &config, std::vector<float> filters);

    const NemoMelConfig &config() const { return m_config; }

    // A whole recording as the preprocessor sees it: pre-emphasis, fftSize / 2 zeros each side,
    // one log-mel frame of `features` values per hop, frame after frame, then the normalisation
    // over those frames. The centred framing makes one frame more, past the recording's last hop:
    // NeMo counts it out of the length, sets it to its pad value and masks it through the
    // subsampling and attention, which leaves the valid frames as if it were not there, so it is
    // not returned.
    std::vector<float> compute(std::span<const float> samples) const;
    // samples / hop: 0 for a recording shorter than a hop.
    int utteranceFrames(size_t samples) const;

    // Samples that the caller already emphasized and padded: one frame per hop while a whole FFT
    // frame fits, log mel without normalisation.
    std::vector<float> logMel(std::span<const float> samples) const;
    int frameCount(size_t samples) const;

    // The bank of a checkpoint, `preprocessor.featurizer.fb`, as [features, bins] or NeMo's own
    // [1, features, bins]; throws Error naming what is wrong.
    static std::vector<float> readFilters(const CheckpointReader &read, const NemoMelConfig &config);

private:
    NemoMelConfig m_config;
    std::vector<float> m_filters;
    std::vector<double> m_window; // fftSize, the Hann window centred
    std::vector<double> m_cos, m_sin; // twiddles, fftSize / 2
};

} // namespace velmora

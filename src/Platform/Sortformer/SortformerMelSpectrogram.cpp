#include "Platform/Sortformer/SortformerMelSpectrogram.h"

#include <utility>

namespace velmora::sortformer {

NemoMelConfig SortformerMelSpectrogram::settings(int bands)
{
    NemoMelConfig config;
    config.sampleRate = 16000;
    config.fftSize = fftSize;
    config.windowLength = windowLength;
    config.hop = hop;
    config.features = bands;
    config.preemphasis = 0; // the stream emphasizes as the audio arrives
    config.normalize = NemoMelConfig::Normalize::none;
    return config;
}

SortformerMelSpectrogram::SortformerMelSpectrogram(std::vector<float> filters, int bands)
    : m_mel(settings(bands), std::move(filters))
{ }

int SortformerMelSpectrogram::frameCount(size_t samples)
{
    return samples < size_t(fftSize) ? 0 : int((samples - size_t(fftSize)) / size_t(hop)) + 1;
}

} // namespace velmora::sortformer

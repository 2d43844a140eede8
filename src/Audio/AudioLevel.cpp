/*
 * Measures one block in two stages: rawRMS gives the root mean square of the first channel, and
 * scaled stretches that for display.
 */
#include "AudioLevel.h"

#include "Platform/Audio/AudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace velmora::AudioLevel {

float rawRMS(const AudioBuffer &buffer)
{
    if (buffer.isEmpty())
        return 0;
    const qsizetype frames = buffer.frames;
    // Steps over the other channels: interleaved stereo reads samples 0, 2, 4, planar audio 0, 1,
    // 2.
    const qsizetype stride = buffer.format.interleaved ? buffer.format.channels : 1;
    float sum = 0;
    if (buffer.format.sampleType == AudioFormat::SampleType::float32) {
        const auto *data = static_cast<const float *>(buffer.planes[0]);
        for (qsizetype i = 0; i < frames; ++i) {
            const float value = data[i * stride];
            sum += value * value;
        }
    } else {
        const auto *data = static_cast<const qint16 *>(buffer.planes[0]);
        for (qsizetype i = 0; i < frames; ++i) {
            const float value = float(data[i * stride]) * (1.0f / 32768.0f);
            sum += value * value;
        }
    }
    return std::sqrt(sum / float(frames));
}

float scaled(float rawRMS)
{
    // A raw 0.1 shows as 0.65, and anything from about 0.154 up shows as full.
    const float level = rawRMS * 6.5f;
    // Tested first because clamp would let not-a-number through.
    if (std::isnan(level))
        return 0;
    return std::clamp(level, 0.0f, 1.0f);
}

} // namespace velmora::AudioLevel

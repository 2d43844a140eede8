#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

namespace velmora {

// The sample layout of a captured block. Capture delivers 32-bit float or 16-bit integer samples,
// interleaved or one plane per channel, at whatever rate the sound server runs.
struct AudioFormat
{
    enum class SampleType { float32, int16 };

    double sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::float32;
    bool interleaved = true;

    bool isValid() const { return sampleRate > 0 && channels > 0; }
    int bytesPerSample() const { return sampleType == SampleType::float32 ? 4 : 2; }
    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// One block of PCM audio as a capture thread hands it on: a view of memory owned by whoever
// delivers it (valid only during the call), so handing a block along never copies or allocates.
// Interleaved data sits in planes[0]; planar data has one plane per channel (at most kMaxPlanes).
struct AudioBuffer
{
    static constexpr int kMaxPlanes = 8;

    AudioFormat format;
    qsizetype frames = 0;
    std::array<const void *, kMaxPlanes> planes {};

    static AudioBuffer interleaved(const AudioFormat &format, const void *data, qsizetype frames)
    {
        AudioBuffer buffer;
        buffer.format = format;
        buffer.format.interleaved = true;
        buffer.frames = frames;
        buffer.planes[0] = data;
        return buffer;
    }

    bool isEmpty() const { return frames <= 0 || planes[0] == nullptr || !format.isValid(); }
    // Sample `frame` of `channel` as a float in -1 ... 1 (16-bit values scaled by 1/32768).
    float sampleAt(int channel, qsizetype frame) const
    {
        const void *plane = format.interleaved ? planes[0] : planes[size_t(channel)];
        const qsizetype index = format.interleaved ? frame * format.channels + channel : frame;
        if (format.sampleType == AudioFormat::SampleType::float32)
            return static_cast<const float *>(plane)[index];
        return float(static_cast<const qint16 *>(plane)[index]) * (1.0f / 32768.0f);
    }
};

} // namespace velmora

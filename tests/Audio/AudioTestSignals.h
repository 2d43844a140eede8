/*
 * Builds sine or silent float audio in memory and feeds it to a sink in blocks that point into the
 * signal's own samples. Positions and counts are in frames, so the index of a sample is its frame
 * times the channel count.
 */
#pragma once

#include "Platform/Audio/AudioBuffer.h"

#include <cmath>
#include <vector>

namespace velmora::test {

// Interleaved float audio for feeding chunk buffers, with the block view over it.
struct Signal
{
    AudioFormat format;
    std::vector<float> samples;

    qsizetype frames() const { return qsizetype(samples.size()) / format.channels; }
    AudioBuffer view(qsizetype from = 0, qsizetype count = -1) const
    {
        // A negative count stands for everything from `from` to the end.
        if (count < 0)
            count = frames() - from;
        return AudioBuffer::interleaved(format, samples.data() + from * format.channels, count);
    }
};

inline Signal tone(double seconds, double rate = 16000, int channels = 1, float amplitude = 0.2f, double hz = 440)
{
    Signal signal { { rate, channels, AudioFormat::SampleType::float32, true }, {} };
    const auto frames = qsizetype(std::llround(seconds * rate));
    signal.samples.resize(size_t(frames * channels));
    // Every channel gets the same value within a frame.
    for (qsizetype i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            signal.samples[size_t(i * channels + c)] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return signal;
}

inline Signal silence(double seconds, double rate = 16000, int channels = 1)
{
    return tone(seconds, rate, channels, 0.0f);
}

// Feeds `signal` in blocks of `block` frames.
template<typename Sink> void feed(const Signal &signal, Sink &sink, qsizetype block = 4096)
{
    // The last block holds what is left: 10000 frames go out as 4096, 4096 and 1808.
    for (qsizetype at = 0; at < signal.frames(); at += block)
        sink.append(signal.view(at, std::min(block, signal.frames() - at)));
}

} // namespace velmora::test

#pragma once

#include "Platform/Audio/AudioBuffer.h"

#include <QString>

#include <span>
#include <vector>

struct soxr;

namespace velmora {

// Converts captured blocks of one track to 16 kHz mono 16-bit samples. One stateful resampler per
// source format, kept from block to block so that the output is continuous; a format change makes
// a new one. Scratch storage grows only when a larger block than any before arrives, so a steady
// stream of blocks converts without allocating.
class AudioConverter final
{
public:
    static constexpr double kTargetRate = 16000;

    AudioConverter() = default;
    Q_DISABLE_COPY_MOVE(AudioConverter)
    ~AudioConverter();

    enum class Status { converted, converterUnavailable, conversionFailed };
    // The converted samples stay valid until the next call. `error` describes a failure.
    Status convert(const AudioBuffer &buffer, std::span<const qint16> &out, QString *error = nullptr);

    // Mono reduction of one block, as the converter sees it: one channel as it is, two averaged,
    // more than two from the first channel only.
    static void toMono(const AudioBuffer &buffer, float *out);

private:
    bool prepare(const AudioFormat &format, QString *error);
    void reset();

    AudioFormat m_sourceFormat;
    soxr *m_resampler = nullptr;
    bool m_passThrough = false;
    std::vector<float> m_mono;
    std::vector<qint16> m_output;
};

} // namespace velmora

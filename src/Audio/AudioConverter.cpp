/*
 * Turns each captured block into 16 kHz mono 16-bit samples in three steps: prepare chooses a path
 * for the block's format, toMono writes one float channel into m_mono, and either a plain scaling
 * loop or soxr fills m_output. The span handed to the caller points into m_output, which the next
 * call overwrites. m_sourceFormat records the format the current path was built for, so blocks of
 * an unchanged format skip the setup.
 */
#include "AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace velmora {

AudioConverter::~AudioConverter()
{
    reset();
}

void AudioConverter::reset()
{
    if (m_resampler)
        soxr_delete(m_resampler);
    m_resampler = nullptr;
    m_sourceFormat = {};
}

// `out` needs room for buffer.frames floats; convert sizes m_mono before calling.
void AudioConverter::toMono(const AudioBuffer &buffer, float *out)
{
    const int channels = buffer.format.channels;
    const qsizetype frames = buffer.frames;
    if (channels == 2 && buffer.format.interleaved && buffer.format.sampleType == AudioFormat::SampleType::float32) {
        // The common capture format, in a loop the compiler can vectorise.
        const auto *data = static_cast<const float *>(buffer.planes[0]);
        // Frame i sits at 2i and 2i + 1, so a left 0.5 and a right -0.25 give 0.125.
        for (qsizetype i = 0; i < frames; ++i)
            out[i] = 0.5f * (data[2 * i] + data[2 * i + 1]);
        return;
    }
    if (channels == 2) {
        for (qsizetype i = 0; i < frames; ++i)
            out[i] = 0.5f * (buffer.sampleAt(0, i) + buffer.sampleAt(1, i));
        return;
    }
    // A straight copy works only where the first plane holds one channel without gaps. Interleaved
    // floats of three or more channels fail this test and are picked out one by one below.
    if (buffer.format.sampleType == AudioFormat::SampleType::float32 && (channels == 1 || !buffer.format.interleaved)) {
        std::copy_n(static_cast<const float *>(buffer.planes[0]), frames, out);
        return;
    }
    for (qsizetype i = 0; i < frames; ++i)
        out[i] = buffer.sampleAt(0, i);
}

bool AudioConverter::prepare(const AudioFormat &format, QString *error)
{
    // The format alone is not enough: after a reset it is the default one, which a default block
    // format could match with no path set up.
    if (m_sourceFormat == format && (m_resampler || m_passThrough))
        return true;
    reset();
    m_passThrough = false;
    // Planar audio needs one plane per channel, hence the cap; interleaved audio has all its
    // channels in the first plane.
    if (!format.isValid() || (!format.interleaved && format.channels > AudioBuffer::kMaxPlanes)) {
        if (error)
            *error = QStringLiteral("unsupported format");
        return false;
    }
    if (format.sampleRate == kTargetRate) {
        m_passThrough = true;
    } else {
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler = soxr_create(format.sampleRate, kTargetRate, 1, &failure, &io, &quality, nullptr);
        if (!m_resampler || failure) {
            if (error)
                *error = QString::fromUtf8(failure ? failure : "soxr_create failed");
            if (m_resampler)
                soxr_delete(m_resampler);
            m_resampler = nullptr;
            return false;
        }
    }
    // Stored last, so after a failure the next block tries the setup again.
    m_sourceFormat = format;
    return true;
}

AudioConverter::Status AudioConverter::convert(const AudioBuffer &buffer, std::span<const qint16> &out, QString *error)
{
    out = {};
    if (!prepare(buffer.format, error))
        return Status::converterUnavailable;
    // Comes after prepare, so even an empty block reports an unsupported format or switches to a
    // new one.
    if (buffer.isEmpty())
        return Status::converted;
    const auto frames = size_t(buffer.frames);
    if (m_mono.size() < frames)
        m_mono.resize(frames);
    toMono(buffer, m_mono.data());
    // 480 frames at 48 kHz give about 160 samples, plus 1024 spare for what the resampler held
    // back from earlier blocks.
    const auto capacity = size_t(kTargetRate / buffer.format.sampleRate * double(frames)) + 1024;
    if (m_output.size() < capacity)
        m_output.resize(capacity);

    if (m_passThrough) {
        // 0.5 becomes 16384, while 1.0 would be 32768, one more than 16 bits hold, and is clamped
        // to 32767.
        for (size_t i = 0; i < frames; ++i)
            m_output[i] = qint16(std::clamp(std::lrint(m_mono[i] * 32768.0f), -32768L, 32767L));
        out = std::span<const qint16>(m_output.data(), frames);
        return Status::converted;
    }
    size_t consumed = 0;
    size_t produced = 0;
    // Never the end of input: the resampler keeps its state for the next block.
    soxr_error_t failure
        = soxr_process(m_resampler, m_mono.data(), frames, &consumed, m_output.data(), m_output.size(), &produced);
    if (failure) {
        if (error)
            *error = QString::fromUtf8(failure);
        return Status::conversionFailed;
    }
    // May be empty although the call succeeded, while the resampler is still gathering input.
    out = std::span<const qint16>(m_output.data(), produced);
    return Status::converted;
}

} // namespace velmora

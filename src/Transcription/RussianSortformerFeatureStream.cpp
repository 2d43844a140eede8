/*
 * Cuts a stream of audio samples into overlapping windows of log-mel features. Samples are
 * pre-emphasised into a buffer as they arrive, and nextWindow computes a window once its
 * look-ahead is there, then drops the audio no later window needs. Positions count from the
 * stream's start, and m_bufferStartSample maps them into the buffer. Callers should draw windows
 * between appends, since only drawing or a reset frees room.
 */
#include "Transcription/RussianSortformerFeatureStream.h"

#include "Transcription/RussianSortformerRuntime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

using Kind = RussianSortformerBackendError::Kind;

constexpr float preEmphasis = 0.97f;

} // namespace

RussianSortformerFeatureStream::RussianSortformerFeatureStream(
    std::vector<float> melFilters, sortformer::SortformerStreamingPreset preset)
    : m_preset(preset)
    , m_mel(std::move(melFilters), preset.melFeatures)
{
    m_emphasized.reserve(size_t(maximumBufferedSamples));
}

void RussianSortformerFeatureStream::append(std::span<const float> samples)
{
    if (m_inputEnded)
        throw RussianSortformerBackendError(Kind::finished);
    // Both checks come before anything is stored, so a refused slice leaves the stream unchanged.
    // Three full slices hold 23,040 samples; a fourth without drawing a window would pass the
    // limit of 25,952.
    if (qint64(samples.size()) > maximumSliceSamples
        || qint64(m_emphasized.size() + samples.size()) > maximumBufferedSamples)
        throw RussianSortformerBackendError(Kind::batchTooLarge);
    if (!std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }))
        throw RussianSortformerBackendError(Kind::invalidSamples);
    for (const float x : samples) {
        // The previous raw sample carries over between calls, so slice borders leave no trace in
        // the result. From the start, samples 1.0 and 1.0 become 1.0 and about 0.03.
        m_emphasized.push_back(x + m_previousRawSample * -preEmphasis);
        m_previousRawSample = x;
    }
    m_receivedSamples += qint64(samples.size());
}

std::optional<RussianSortformerFeatureWindow> RussianSortformerFeatureStream::nextWindow()
{
    const qint64 n = m_nextCoreFrame;
    if (n * samplesPerFrame >= m_receivedSamples)
        return std::nullopt;
    // Mel frames of the whole stream: one per hop, the centred framing's one past the last hop
    // not counted.
    const qint64 subsampling = m_preset.subsampling, streamFrames = m_receivedSamples / m_preset.melHop;
    // A tail shorter than one hop makes no window: 7,700 samples hold 48 whole mel frames, all
    // used by the first chunk, though 20 samples remain.
    if (m_inputEnded && n * subsampling >= streamFrames)
        return std::nullopt;
    const int left = n == 0 ? 0 : m_preset.leftContextFrames;
    const int frames = left + m_preset.chunkFrames + m_preset.rightContextFrames;
    const int melFrames = frames * m_preset.subsampling;
    const qint64 halfFft = sortformer::SortformerMelSpectrogram::fftSize / 2;
    // Frames are centred: the window starts half an FFT before its first frame.
    const qint64 start = (n - left) * samplesPerFrame - halfFft;
    const qint64 needed = qint64(melFrames - 1) * m_preset.melHop + sortformer::SortformerMelSpectrogram::fftSize;
    qint64 end = start + needed;
    if (!m_inputEnded && m_receivedSamples < end)
        return std::nullopt;

    end = std::min(end, m_receivedSamples);
    const qint64 from = std::max<qint64>(start, 0);
    // Guards the copy below against reading outside the buffer.
    if (from < m_bufferStartSample || qint64(m_emphasized.size()) < end - m_bufferStartSample)
        throw RussianSortformerBackendError(Kind::invalidSamples);
    // Zeros stand for audio before the stream's start and, once input has ended, after its end.
    m_window.assign(size_t(needed), 0.0f);
    if (end > from)
        std::copy(m_emphasized.begin() + (from - m_bufferStartSample),
            m_emphasized.begin() + (end - m_bufferStartSample), m_window.begin() + (from - start));
    std::vector<float> features = m_mel.compute(m_window);
    if (sortformer::SortformerMelSpectrogram::frameCount(m_window.size()) != melFrames
        || features.size() != size_t(melFrames) * size_t(m_mel.bands())
        || !std::all_of(features.begin(), features.end(), [](float value) { return std::isfinite(value); }))
        throw RussianSortformerBackendError(Kind::invalidSamples);
    int valid = melFrames, rightContext = m_preset.rightContextFrames;
    // With 10,000 samples in all there are 62 mel frames. The first window keeps 48 and 14 of
    // look-ahead, which rounds up to 2 diarizer frames; the second starts at mel frame 40 and
    // keeps 22, with no look-ahead.
    if (m_inputEnded) {
        const qint64 first = (n - left) * subsampling;
        const qint64 chunkEnd = std::min((n + m_preset.chunkFrames) * subsampling, streamFrames);
        const qint64 right = std::min(qint64(m_preset.rightContextFrames) * subsampling, streamFrames - chunkEnd);
        valid = int(std::min<qint64>(melFrames, chunkEnd + right - first));
        rightContext = int((right + subsampling - 1) / subsampling);
        features.resize(size_t(valid) * size_t(m_mel.bands()));
    }

    // Advanced only after every check has passed, so a throw does not skip a chunk.
    m_nextCoreFrame = n + m_preset.chunkFrames;
    // The next window starts one context frame before its chunk.
    const qint64 trim = std::clamp(
        (m_nextCoreFrame - m_preset.leftContextFrames) * samplesPerFrame - halfFft, qint64(0), m_receivedSamples);
    if (trim - m_bufferStartSample >= 1) {
        m_emphasized.erase(m_emphasized.begin(), m_emphasized.begin() + (trim - m_bufferStartSample));
        m_bufferStartSample = trim;
    }
    return RussianSortformerFeatureWindow { n, left, valid, std::move(features), rightContext };
}

void RussianSortformerFeatureStream::reset()
{
    m_emphasized.clear();
    m_bufferStartSample = 0;
    m_receivedSamples = 0;
    // Otherwise the new stream's first sample would be emphasised against the old stream's last
    // one.
    m_previousRawSample = 0;
    m_nextCoreFrame = 0;
    m_inputEnded = false;
}

} // namespace velmora

#include "AudioChunkBuffer.h"

#include "AudioConverter.h"
#include "Config/Log.h"
#include "LiveAudioCaptureGate.h"
#include "Platform/Async/Clock.h"
#include "VoiceActivity.h"
#include "WAVEncoder.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
double clampedOrZero(double value, double upper)
{
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, std::max(0.0, upper));
}

constexpr qint64 kHeartbeatMs = 30'000;
} // namespace

AudioChunkBuffer::AudioChunkBuffer(double chunkSeconds, QString label, double overlapSeconds,
    double boundarySlackSeconds, std::shared_ptr<LiveAudioCaptureGate> captureGate, ChunkHandler onChunk, Clock *clock)
    : m_chunkSeconds(chunkSeconds)
    , m_overlapSeconds(clampedOrZero(overlapSeconds, chunkSeconds * 0.5))
    , m_boundarySlackSeconds(clampedOrZero(boundarySlackSeconds, chunkSeconds / 3))
    , m_label(std::move(label))
    , m_captureGate(std::move(captureGate))
    , m_clock(clock ? *clock : systemClock())
    , m_onChunk(std::move(onChunk))
    , m_converter(std::make_unique<AudioConverter>())
    , m_lastHeartbeatMs(m_clock.uptime().count())
{
    // A chunk plus the largest block a capture delivers: the accumulator never reallocates then.
    m_accumulator.reserve(size_t(std::max(0.0, chunkSeconds) * kTargetSampleRate) + 16384);
}

AudioChunkBuffer::~AudioChunkBuffer() = default;

float AudioChunkBuffer::vadThreshold() const
{
    std::lock_guard lock(m_lock);
    return m_vadThreshold;
}

void AudioChunkBuffer::setVadThreshold(float threshold)
{
    std::lock_guard lock(m_lock);
    m_vadThreshold = threshold;
}

AudioChunkBuffer::Statistics AudioChunkBuffer::statistics() const
{
    std::lock_guard lock(m_lock);
    return { m_buffersIn, m_chunksEmitted, m_chunksGated, m_convertFailures, m_maxChunkDBFS, m_totalSamplesReceived,
        qint64(m_accumulator.size()) };
}

namespace {

// How far before the searched span a pause is still measured: enough to tell the pause between two
// sentences from the closure of a consonant.
constexpr qsizetype kPauseLookBack = 8000;

// The window edge nearest the middle of the longest run of quiet 30 ms windows that has an edge in
// from ... to, on windows laid from `from` (edges from + k·window) and measured back to `scanFrom`
// and on to `scanTo`; ties go to the edge nearest `prefer`. None when no such window is quiet.
std::optional<qsizetype> quietestEdge(std::span<const qint16> samples, qsizetype scanFrom, qsizetype from, qsizetype to,
    qsizetype scanTo, qsizetype prefer, float threshold)
{
    constexpr qsizetype window = VoiceActivity::kWindowSamples;
    scanFrom = std::max<qsizetype>(0, scanFrom);
    scanTo = std::min(scanTo, qsizetype(samples.size()));
    if (to < from)
        return std::nullopt;
    // Windows [from + j·window, from + (j + 1)·window) for j in first ... last.
    const qsizetype first = -((from - scanFrom) / window);
    const qsizetype last = (scanTo - from) / window - 1;
    const auto quiet = [&](qsizetype j) {
        return VoiceActivity::windowRMS(samples.subspan(size_t(from + j * window), size_t(window))) < threshold;
    };
    std::optional<qsizetype> best;
    qsizetype bestLength = 0;
    for (qsizetype j = first; j <= last;) {
        if (!quiet(j)) {
            ++j;
            continue;
        }
        qsizetype end = j + 1;
        while (end <= last && quiet(end))
            ++end;
        // The edge nearest the run's middle, moved into from ... to but kept off the run's own ends
        // (where a word fades or begins) unless the run is one window long.
        const qsizetype inner = end - j > 1 ? 1 : 0;
        const qsizetype lowEdge = std::max(from + (j + inner) * window, from);
        const qsizetype highEdge = std::min(from + (end - inner) * window, from + (to - from) / window * window);
        if (lowEdge <= highEdge) {
            const qsizetype middle = from + (j + (end - j + 1) / 2) * window;
            const qsizetype edge = std::clamp(middle, lowEdge, highEdge);
            const qsizetype length = end - j;
            if (!best || length > bestLength
                || (length == bestLength && std::abs(edge - prefer) <= std::abs(*best - prefer))) {
                best = edge;
                bestLength = length;
            }
        }
        j = end;
    }
    return best;
}

} // namespace

qsizetype AudioChunkBuffer::quietestBoundary(
    std::span<const qint16> samples, qsizetype target, qsizetype slack, float vadThreshold)
{
    const auto count = qsizetype(samples.size());
    if (slack < 1 || count < target)
        return std::min(count, target);
    constexpr qsizetype window = VoiceActivity::kWindowSamples;
    qsizetype first = target - slack;
    if (first <= window - 1) {
        if (target <= window)
            return target;
        first = window;
    }
    // The first window searched ends at `first`. Nothing past target is looked at: what follows it
    // depends on how the capture happens to block its buffers.
    return quietestEdge(samples, first - window - kPauseLookBack, first, target, target, target, vadThreshold)
        .value_or(target);
}

qsizetype AudioChunkBuffer::quietestStart(
    std::span<const qint16> samples, qsizetype cut, qsizetype overlap, float vadThreshold)
{
    const qsizetype nominal = std::max<qsizetype>(1, cut - overlap);
    const qsizetype forward = overlap / 2;
    // Reaching back costs decoding, never delay; half of what the cut leaves keeps every step long.
    const qsizetype back = std::min(overlap, nominal / 2);
    if (forward < 1 || cut > qsizetype(samples.size()))
        return nominal;
    const qsizetype from = std::max<qsizetype>(1, nominal - back);
    return quietestEdge(samples, from - kPauseLookBack, from, nominal + forward, cut, nominal, vadThreshold)
        .value_or(nominal);
}

float AudioChunkBuffer::pauseLevel(std::span<const qint16> samples, float vadThreshold)
{
    constexpr qsizetype window = VoiceActivity::kWindowSamples;
    constexpr qsizetype run = kPhrasePause / window;
    const qsizetype count = qsizetype(samples.size()) / window;
    if (count < run * 4)
        return vadThreshold;
    std::vector<float> levels(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        levels[size_t(i)] = VoiceActivity::windowRMS(samples.subspan(size_t(i * window), size_t(window)));
    // The quietest stretch as long as a pause between phrases, by its mean window level.
    double sum = 0;
    for (qsizetype i = 0; i < run; ++i)
        sum += levels[size_t(i)];
    double quietest = sum;
    qsizetype quietestStart = 0;
    for (qsizetype i = run; i < count; ++i) {
        sum += levels[size_t(i)] - levels[size_t(i - run)];
        if (sum < quietest) {
            quietest = sum;
            quietestStart = i - run + 1;
        }
    }
    const auto floor = float(quietest / double(run));
    std::vector<float> sorted = levels;
    const auto loud = sorted.begin() + qsizetype(double(count) * 0.9);
    std::nth_element(sorted.begin(), loud, sorted.end());
    // Digital silence, or a floor under the gate, leaves the gate as it is; one no quieter than speech
    // by 20 dB is no pause at all.
    if (2 * floor <= vadThreshold || *loud < 10 * floor)
        return vadThreshold;
    // A noise floor is steady: every window of its stretch lies within a factor of two of its mean.
    // Speech without a pause is quietest across a stop closure, whose windows go from near silence
    // to voice; a level drawn from it would take closures inside words for pauses.
    const auto [least, most]
        = std::minmax_element(levels.begin() + quietestStart, levels.begin() + quietestStart + run);
    if (*least < floor / 2 || *most > 2 * floor)
        return vadThreshold;
    return 2 * floor;
}

bool AudioChunkBuffer::cutInPhrasePause(
    std::span<const qint16> samples, qsizetype cut, qsizetype limit, float vadThreshold)
{
    constexpr qsizetype window = VoiceActivity::kWindowSamples;
    limit = std::min(limit, qsizetype(samples.size()));
    if (cut < 1 || cut > limit)
        return false;
    const auto quiet = [&](qsizetype from) {
        return VoiceActivity::windowRMS(samples.subspan(size_t(from), size_t(window))) < vadThreshold;
    };
    qsizetype before = 0;
    while (before < kPhrasePause && cut - before - window >= 0 && quiet(cut - before - window))
        before += window;
    qsizetype after = 0;
    while (after < kPhrasePause && cut + after + window <= limit && quiet(cut + after))
        after += window;
    constexpr qsizetype side = kPhrasePause / 3;
    return before + after >= kPhrasePause && before >= side && after >= side;
}

void AudioChunkBuffer::noteChunkLevel(std::span<const qint16> chunk)
{
    if (chunk.empty())
        return;
    // Four partial sums: the loop runs on the capture path once per chunk, over 96,000 samples.
    double sums[4] = { 0, 0, 0, 0 };
    const size_t count = chunk.size();
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (size_t lane = 0; lane < 4; ++lane)
            sums[lane] += double(chunk[i + lane]) * double(chunk[i + lane]);
    for (; i < count; ++i)
        sums[0] += double(chunk[i]) * double(chunk[i]);
    const double sum = (sums[0] + sums[1] + sums[2] + sums[3]) / (32768.0 * 32768.0);
    const double rms = std::sqrt(sum / double(count));
    const double dbfs = rms > 0 ? 20 * std::log10(rms) : -120;
    m_maxChunkDBFS = std::max(m_maxChunkDBFS, dbfs);
}

void AudioChunkBuffer::append(const AudioBuffer &buffer)
{
    std::lock_guard lock(m_lock);
    if (m_captureGate && !m_captureGate->accepting())
        return;
    ++m_buffersIn;
    const qint64 nowMs = m_clock.uptime().count();
    if (nowMs - m_lastHeartbeatMs >= kHeartbeatMs) {
        m_lastHeartbeatMs = nowMs;
        qCInfo(Log::audio, "chunker[%s] in=%lld emitted=%lld vadGated=%lld convertFail=%lld gate=%f maxChunk=%lddBFS",
            qUtf8Printable(m_label), m_buffersIn, m_chunksEmitted, m_chunksGated, m_convertFailures,
            double(m_vadThreshold), long(m_maxChunkDBFS));
    }

    std::span<const qint16> converted;
    QString error;
    switch (m_converter->convert(buffer, converted, &error)) {
    case AudioConverter::Status::converted:
        break;
    case AudioConverter::Status::converterUnavailable:
        ++m_convertFailures;
        qCCritical(Log::audio, "chunker[%s] converter unavailable for %g Hz %d ch: %s", qUtf8Printable(m_label),
            buffer.format.sampleRate, buffer.format.channels, qUtf8Printable(error));
        return;
    case AudioConverter::Status::conversionFailed:
        ++m_convertFailures;
        if (m_convertFailures == 1 || m_convertFailures % 100 == 0)
            qCCritical(Log::audio, "chunker[%s] convert failed (#%lld): %s", qUtf8Printable(m_label), m_convertFailures,
                qUtf8Printable(error));
        return;
    }
    if (converted.empty())
        return;

    const qint64 first = m_totalSamplesReceived;
    m_totalSamplesReceived += qint64(converted.size());
    m_accumulator.insert(m_accumulator.end(), converted.begin(), converted.end());
    if (m_sampleHandler)
        m_sampleHandler(converted);
    if (m_timedSampleHandler)
        m_timedSampleHandler(converted, first);
    if (m_keptSampleHandler)
        m_keptSampleHandler(converted, first);

    const auto chunkSamples = qsizetype(m_chunkSeconds * kTargetSampleRate);
    const qsizetype overlapSamples = std::min(chunkSamples - 1, qsizetype(m_overlapSeconds * kTargetSampleRate));
    const auto slackSamples = qsizetype(m_boundarySlackSeconds * kTargetSampleRate);
    if (chunkSamples < 1)
        return; // below one sample is outside the contract; never loop on it
    if (slackSamples > 0)
        dropLeadingQuiet();
    while (qsizetype(m_accumulator.size()) >= chunkSamples) {
        const auto n = qsizetype(m_accumulator.size());
        const qint64 startSample = m_totalSamplesReceived - n;
        const std::span<const qint16> all(m_accumulator.data(), m_accumulator.size());
        // Pauses are measured against this stretch's own floor: a recording's quiet is rarely
        // digital zero. Only the chunk's nominal length is measured, whatever the capture's blocks.
        const float pause
            = slackSamples > 0 ? pauseLevel(all.first(size_t(chunkSamples)), m_vadThreshold) : m_vadThreshold;
        qsizetype cut = quietestBoundary(all, chunkSamples, slackSamples, pause);
        qsizetype limit = chunkSamples;
        bool betweenPhrases = slackSamples > 0 && cutInPhrasePause(all, cut, limit, pause);
        // A gap inside a word is no seam: rather end the chunk at a pause between phrases up to
        // half a chunk earlier, or else wait up to kPhraseLookahead for one, than cut a word in two.
        if (slackSamples > 0 && !betweenPhrases) {
            if (n < chunkSamples + kPhraseLookahead)
                break;
            if (const qsizetype later = quietestBoundary(all, chunkSamples + kPhraseLookahead, kPhraseLookahead, pause);
                cutInPhrasePause(all, later, chunkSamples + kPhraseLookahead, pause)) {
                cut = later;
                limit = chunkSamples + kPhraseLookahead;
                betweenPhrases = true;
            } else if (const qsizetype earlier = quietestBoundary(all, chunkSamples, chunkSamples / 2, pause);
                       cutInPhrasePause(all, earlier, limit, pause)) {
                cut = earlier;
                betweenPhrases = true;
            }
        }
        const auto chunk = all.first(size_t(cut));
        noteChunkLevel(chunk);
        if (m_vadEnabled && !VoiceActivity::isVoiced(chunk, m_vadThreshold)) {
            ++m_chunksGated;
        } else {
            ++m_chunksEmitted;
            if (m_onChunk)
                m_onChunk(WAVEncoder::encode(chunk, int(kTargetSampleRate)),
                    ChunkTiming { double(cut) / kTargetSampleRate, double(n) / kTargetSampleRate, startSample });
        }
        // Compact in place: the next chunk starts overlapSamples before the cut or, with slack, at a
        // cut between phrases or else in the longest pause near cut − overlap (its new words then
        // wait at most half the overlap longer). Nothing past the span the cut was chosen in is
        // looked at, so the seams do not depend on how the capture blocks its buffers.
        const qsizetype drop = slackSamples <= 0 ? std::max<qsizetype>(1, cut - overlapSamples)
            : betweenPhrases                     ? cut
                                                 : quietestStart(all, cut, overlapSamples, pause);
        std::copy(m_accumulator.begin() + drop, m_accumulator.end(), m_accumulator.begin());
        m_accumulator.resize(size_t(n - drop));
        if (slackSamples > 0)
            dropLeadingQuiet();
    }
}

void AudioChunkBuffer::dropLeadingQuiet()
{
    // A track that is quiet while the other side speaks would otherwise fill most of a chunk with
    // silence and leave the speech that follows a sliver at its end, decoded without context. Only
    // whole windows go, from the front, so where chunks begin depends on the samples alone.
    constexpr qsizetype window = VoiceActivity::kWindowSamples;
    const std::span<const qint16> all(m_accumulator.data(), m_accumulator.size());
    const auto quiet = [&](qsizetype from) {
        return VoiceActivity::windowRMS(all.subspan(size_t(from), size_t(window))) < m_vadThreshold;
    };
    qsizetype run = 0;
    while (run + window <= qsizetype(all.size()) && quiet(run))
        run += window;
    const qsizetype dropped = run - kKeptLeadingQuiet;
    if (dropped <= 0)
        return;
    std::copy(m_accumulator.begin() + dropped, m_accumulator.end(), m_accumulator.begin());
    m_accumulator.resize(m_accumulator.size() - size_t(dropped));
}

void AudioChunkBuffer::flush()
{
    std::lock_guard lock(m_lock);
    qCInfo(Log::audio, "chunker[%s] final: in=%lld emitted=%lld vadGated=%lld convertFail=%lld maxChunk=%lddBFS",
        qUtf8Printable(m_label), m_buffersIn, m_chunksEmitted, m_chunksGated, m_convertFailures, long(m_maxChunkDBFS));
    if (m_accumulator.empty())
        return;
    const std::span<const qint16> samples(m_accumulator.data(), m_accumulator.size());
    const auto count = qint64(samples.size());
    if (!(m_vadEnabled && !VoiceActivity::isVoiced(samples, m_vadThreshold)) && m_onChunk) {
        const double seconds = double(count) / kTargetSampleRate;
        m_onChunk(WAVEncoder::encode(samples, int(kTargetSampleRate)),
            ChunkTiming { seconds, seconds, m_totalSamplesReceived - count });
    }
    m_accumulator.clear();
}

void AudioChunkBuffer::reconfigure(ChunkHandler onChunk, SampleHandler onSamples, bool discardBufferedSamples,
    bool flushBufferedSamplesToPreviousHandler)
{
    std::optional<Pending> pending;
    ChunkHandler previous;
    {
        std::lock_guard lock(m_lock);
        if (flushBufferedSamplesToPreviousHandler && !m_accumulator.empty()) {
            const std::span<const qint16> samples(m_accumulator.data(), m_accumulator.size());
            const auto count = qint64(samples.size());
            noteChunkLevel(samples);
            if (m_vadEnabled && !VoiceActivity::isVoiced(samples, m_vadThreshold)) {
                ++m_chunksGated;
            } else {
                ++m_chunksEmitted;
                const double seconds = double(count) / kTargetSampleRate;
                pending = Pending { m_onChunk, WAVEncoder::encode(samples, int(kTargetSampleRate)),
                    ChunkTiming { seconds, seconds, m_totalSamplesReceived - count } };
            }
            m_accumulator.clear();
        }
        // The old handler is released outside the lock, after its last delivery.
        previous = std::exchange(m_onChunk, std::move(onChunk));
        m_sampleHandler = std::move(onSamples);
        if (discardBufferedSamples && !flushBufferedSamplesToPreviousHandler)
            m_accumulator.clear();
    }
    if (pending && pending->handler)
        pending->handler(pending->wav, pending->timing);
}

void AudioChunkBuffer::discardBufferedSamples()
{
    std::lock_guard lock(m_lock);
    m_accumulator.clear();
}

void AudioChunkBuffer::addSampleObserver(SampleHandler observer)
{
    std::lock_guard lock(m_lock);
    if (!m_sampleHandler) {
        m_sampleHandler = std::move(observer);
        return;
    }
    m_sampleHandler
        = [previous = std::move(m_sampleHandler), observer = std::move(observer)](std::span<const qint16> samples) {
              previous(samples);
              observer(samples);
          };
}

void AudioChunkBuffer::setTimedSampleHandler(TimedSampleHandler handler)
{
    std::lock_guard lock(m_lock);
    m_timedSampleHandler = std::move(handler);
}

void AudioChunkBuffer::setKeptSampleHandler(TimedSampleHandler handler)
{
    std::lock_guard lock(m_lock);
    m_keptSampleHandler = std::move(handler);
}

} // namespace velmora

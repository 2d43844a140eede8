/*
 * Keeps running totals and a ring of voiced times for one track, all guarded by m_lock so that
 * recording and reading can happen on different threads. record counts every block but measures
 * just some of them, and snapshot copies everything under one lock so its figures belong together.
 */
#include "AudioTrackDiagnostics.h"

#include "AudioLevel.h"
#include "Platform/Async/Clock.h"

#include <algorithm>

namespace velmora {

// A clock passed in is held by reference and must outlive this object.
AudioTrackDiagnostics::AudioTrackDiagnostics(float voicedThreshold, Clock *clock)
    : m_voicedThreshold(voicedThreshold)
    , m_clock(clock ? *clock : systemClock())
{ }

void AudioTrackDiagnostics::reset()
{
    std::lock_guard lock(m_lock);
    m_bufferCount = 0;
    m_rmsSampleCount = 0;
    m_rmsSum = 0;
    m_maxRMS = 0;
    m_nonSilentSampleCount = 0;
    m_lastBufferAt.reset();
    // The old times stay in the array; a count of zero hides them.
    m_voicedStart = 0;
    m_voicedCount = 0;
}

void AudioTrackDiagnostics::record(const AudioBuffer &buffer)
{
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    {
        std::lock_guard lock(m_lock);
        ++m_bufferCount;
        m_lastBufferAt = double(nowMs) / 1000.0;
        // Blocks 1, 5, 10, 15 and so on go on to be measured.
        if (m_bufferCount != 1 && m_bufferCount % 5 != 0)
            return;
    }
    // The level is measured outside the lock.
    const float raw = AudioLevel::rawRMS(buffer);
    const float level = AudioLevel::scaled(raw);
    std::lock_guard lock(m_lock);
    ++m_rmsSampleCount;
    m_rmsSum += double(level);
    m_maxRMS = std::max(m_maxRMS, double(level));
    if (level > 0.001f)
        ++m_nonSilentSampleCount;
    // The threshold applies to the raw level, whereas the sum and maximum above use the scaled
    // one.
    if (raw >= m_voicedThreshold) {
        if (m_voicedCount < kMaxVoicedTimes) {
            m_voiced[size_t((m_voicedStart + m_voicedCount) % kMaxVoicedTimes)] = nowMs;
            ++m_voicedCount;
        } else {
            // When full, the oldest entry is replaced: with start 0, slot 0 is overwritten and
            // start moves to 1, now the oldest.
            m_voiced[size_t(m_voicedStart)] = nowMs;
            m_voicedStart = (m_voicedStart + 1) % kMaxVoicedTimes;
        }
    }
}

AudioTrackDiagnostics::Snapshot AudioTrackDiagnostics::snapshot() const
{
    std::lock_guard lock(m_lock);
    Snapshot snapshot { m_bufferCount, m_rmsSampleCount, m_rmsSum, m_maxRMS, m_nonSilentSampleCount, m_lastBufferAt,
        {} };
    snapshot.voicedAt.reserve(m_voicedCount);
    for (int i = 0; i < m_voicedCount; ++i)
        snapshot.voicedAt.append(
            QDateTime::fromMSecsSinceEpoch(m_voiced[size_t((m_voicedStart + i) % kMaxVoicedTimes)], Qt::UTC));
    return snapshot;
}

std::optional<double> AudioTrackDiagnostics::lastBufferAt() const
{
    std::lock_guard lock(m_lock);
    return m_lastBufferAt;
}

} // namespace velmora

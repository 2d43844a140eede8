#pragma once

#include <QDateTime>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

struct AudioBuffer;
class Clock;

// What one capture track delivered since the last reset: how many blocks, how loud, when the
// last one arrived and when it last carried voice. Recorded on the capture thread; read by the
// stale-track check, the microphone-line attribution and the call diagnostics.
class AudioTrackDiagnostics final
{
public:
    static constexpr int kMaxVoicedTimes = 256;

    explicit AudioTrackDiagnostics(float voicedThreshold, Clock *clock = nullptr);
    Q_DISABLE_COPY_MOVE(AudioTrackDiagnostics)

    void reset();
    // The first block after a reset and every fifth one are measured; the others only counted.
    void record(const AudioBuffer &buffer);

    struct Snapshot
    {
        int bufferCount = 0;
        int rmsSampleCount = 0;
        double rmsSum = 0;
        double maxRMS = 0;
        int nonSilentSampleCount = 0;
        std::optional<double> lastBufferAt; // seconds since 1970
        QList<QDateTime> voicedAt; // oldest first
    };
    Snapshot snapshot() const;
    std::optional<double> lastBufferAt() const;
    float voicedThreshold() const { return m_voicedThreshold; }

private:
    const float m_voicedThreshold;
    Clock &m_clock;
    mutable std::mutex m_lock;
    int m_bufferCount = 0;
    int m_rmsSampleCount = 0;
    double m_rmsSum = 0;
    double m_maxRMS = 0;
    int m_nonSilentSampleCount = 0;
    std::optional<double> m_lastBufferAt;
    // A fixed ring of the latest voiced times (milliseconds since 1970): no allocation per block.
    std::array<qint64, kMaxVoicedTimes> m_voiced {};
    int m_voicedStart = 0;
    int m_voicedCount = 0;
};

} // namespace velmora

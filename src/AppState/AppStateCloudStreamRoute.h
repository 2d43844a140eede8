#pragma once

// The objects one cloud stream route is made of, shared by its chunk handlers, its sample
// observers and its stream callbacks (on the capture and streamer threads) and by the store's
// main-thread operations. Only the store's cloud route files include this.

#include "AppState.h"

#include <QList>

#include <span>
#include <vector>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class Clock;
class DeepgramStreamer;

// The newest audio of one track as the stream was sent it, with when each block came, so the
// audio the stream never answered for can go to the device if the stream fails. Fixed capacity,
// allocated once: the capture thread appends without allocating.
class RecentTrackAudio final
{
public:
    explicit RecentTrackAudio(qint64 capacitySamples);

    void append(std::span<const qint16> samples, qint64 atMsecs);
    // A final line arrived at `atMsecs`: audio that reached the stream by then is answered.
    void answered(qint64 atMsecs);
    struct Unanswered
    {
        std::vector<qint16> samples;
        qint64 firstCapturedAtMsecs = 0;
    };
    Unanswered takeUnanswered();

private:
    struct Mark
    {
        qint64 endSample = 0; // one past the block's last sample, counted from the route's start
        qint64 atMsecs = 0;
    };
    static constexpr size_t markCapacity = 4096;

    std::vector<qint16> m_ring;
    qint64 m_total = 0;
    qint64 m_answered = 0;
    std::vector<Mark> m_marks; // a ring of markCapacity
    size_t m_markHead = 0; // the oldest
    size_t m_markCount = 0;
};

struct AppState::CloudStreamRoute
{
    // How much of each track is kept for the device, and how far a final line lags the audio it
    // answers for: audio sent in the last two seconds before a line counts as not yet answered.
    static constexpr double recentSecondsPerTrack = 30;
    static constexpr qint64 answerLagMsecs = 2000;

    std::shared_ptr<RecordingGenerationToken> token;
    std::shared_ptr<LiveStreamDegradeState> degrade;
    std::shared_ptr<TranscriptionRouteLease> lease;
    // A hand-off only.
    std::shared_ptr<DeepgramHandoffState> handoffState;
    std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer;
    std::optional<RecordingSettingsSnapshot> restoreSettings;
    std::shared_ptr<TranscriptionService> previousTranscriber;
    std::shared_ptr<TranscriptionRouteLease> previousRouteLease;

    std::shared_ptr<TranscriptionReplayBarrier> systemBarrier;
    std::shared_ptr<TranscriptionReplayBarrier> micBarrier;
    Clock *clock = nullptr; // the system clock when null
    double chunkSeconds = 0;

    QDateTime now() const;
    // The sample observers: what the stream is sent, until the route degrades.
    void streamed(TranscriptSource source, std::span<const qint16> samples);
    void answered(TranscriptSource source, const QDateTime &at);
    // Once the route has degraded: the fallback and the barrier a chunk of `source` waits at.
    struct Degraded
    {
        std::shared_ptr<TranscriptionService> fallback;
        std::shared_ptr<TranscriptionReplayBarrier> barrier;
    };
    std::optional<Degraded> degraded(TranscriptSource source);
    // Degrading: keeps the fallback in the degrade state and hands back the audio the stream
    // never answered for, as chunks of at most `chunkSeconds` stamped `at`, system first, with a
    // closed barrier that later chunks of both tracks wait at until they are replayed; no barrier
    // when there is nothing to replay. Nothing after a first degrade.
    struct Replay
    {
        QList<DeepgramPreReadyBuffer::Chunk> chunks;
        std::shared_ptr<TranscriptionReplayBarrier> barrier;
    };
    Replay degradeTo(const std::shared_ptr<TranscriptionService> &fallback, const QDateTime &at);

private:
    std::mutex m_lock; // taken before the degrade state's own lock, never inside another
    bool m_degraded = false;
    RecentTrackAudio m_system { qint64(recentSecondsPerTrack * 16000) };
    RecentTrackAudio m_mic { qint64(recentSecondsPerTrack * 16000) };
    std::shared_ptr<TranscriptionReplayBarrier> m_degradedBarrier;
};

} // namespace velmora

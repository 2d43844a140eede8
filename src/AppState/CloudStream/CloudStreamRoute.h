#pragma once

// The objects one cloud stream route is made of, shared by its chunk handlers and its stream
// callbacks (on the capture and streamer threads) and by the area's main-thread operations.
// Only the cloud stream's own files include this.

#include "AppState/CloudStream/CloudStream.h"

#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionRoutePrimitives.h"

#include <memory>
#include <optional>

namespace velmora::appstate {

struct CloudStreamRoute
{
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

    QDateTime now() const;
    // Once the route has degraded: the fallback and the barrier a chunk of `source` waits at.
    struct Degraded
    {
        std::shared_ptr<TranscriptionService> fallback;
        std::shared_ptr<TranscriptionReplayBarrier> barrier;
    };
    std::optional<Degraded> degraded(TranscriptSource source) const;
};

// What runs off the area's call stack: the stream callbacks on the streamer threads, the chunk
// handlers on the capture thread and the kept audio's replay. Each holds the area weakly and
// reaches it only on the main thread.
struct CloudStream::Callbacks
{
    using Receiver = std::weak_ptr<CloudStream *>;
    using Route = std::shared_ptr<CloudStreamRoute>;

    // The area while it lives; null once it is gone. Main thread.
    static CloudStream *live(const Receiver &receiver);

    // A final line passed on: ingested on the main thread while the route's generation is current.
    static void passOn(const Receiver &weak, const Route &route, const DeepgramPreReadyBuffer::Result &result);
    // Both tracks ready and the buffers cut over: the staged lines go in, the previous engine retires.
    static void succeed(const Receiver &weak, const Route &route);
    // A pending hand-off is claimed for rollback and settled on the main thread; anything else is
    // a healthy stream (or none to roll back).
    static DeepgramHandoffState::FailureDisposition claimFailure(
        const Receiver &weak, const Route &route, const QString &message);
    // A failure no hand-off takes back degrades the route to the device.
    static void failStream(const Receiver &weak, const Route &route, const QString &message);
    static void install(
        const Receiver &weak, const Route &route, DeepgramStreamer &streamer, TranscriptSource source, bool grant);

    // Replays the kept audio through the previous engine, then opens the barrier and releases the
    // lease whatever happened.
    static QCoro::Task<void> replayKeptAudio(TaskContext context, Receiver weak, CloudStreamContext::TaskBody gate,
        QList<DeepgramPreReadyBuffer::Chunk> chunks, std::shared_ptr<TranscriptionService> previous,
        TranscriptionEngine engine, std::shared_ptr<RecordingGenerationToken> token,
        std::shared_ptr<TranscriptionRouteLease> lease, std::shared_ptr<TranscriptionReplayBarrier> barrier);
};

} // namespace velmora::appstate

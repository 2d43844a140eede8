#pragma once

// The objects one cloud stream route is made of, shared by its chunk handlers and its stream
// callbacks (on the capture and streamer threads) and by the store's main-thread operations.
// Only the store's cloud route files include this.

#include "AppState.h"

#include <memory>
#include <optional>

namespace velmora {

class Clock;
class DeepgramStreamer;

struct AppState::CloudStreamRoute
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

} // namespace velmora

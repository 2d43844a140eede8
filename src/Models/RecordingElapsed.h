#pragma once

#include <QDateTime>

#include <optional>

namespace velmora {

// Pause bookkeeping of the current recording. Calls that do not fit the state are ignored.
struct RecordingElapsed
{
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> pausedAt;
    double accumulatedPause = 0; // seconds of pauses that have ended

    // Starts a pause unless no recording has started or a pause is already running.
    void pause(const QDateTime &at);
    // Ends the running pause, adding its length (never negative) to accumulatedPause.
    void resume(const QDateTime &at);

    bool operator==(const RecordingElapsed &) const = default;
};

} // namespace velmora

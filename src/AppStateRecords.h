#pragma once

// The small value types the store declares for itself: status enumerations, notices, leases,
// requests and task records. They live in namespace velmora::appstate and AppState names each
// one as its own member type (AppState::RecordingStatus), so callers write what they read.

#include <QString>

namespace velmora::appstate {

// Recording state of the current call.
struct RecordingStatus
{
    enum Kind {
        error, // with `message`
        idle,
        starting,
        recording,
        paused,
        stopping,
    };
    Kind kind = idle;
    QString message; // only for error

    constexpr RecordingStatus() = default;
    RecordingStatus(Kind k)
        : kind(k)
    { }
    static RecordingStatus makeError(QString message);

    bool isError() const { return kind == error; }
    friend bool operator==(const RecordingStatus &, const RecordingStatus &) = default;
};

// Preparation state of the transcriber (model download and prewarm).
struct TranscriptionState
{
    enum Kind {
        failed, // with `reason`
        idle,
        preparing,
        ready,
    };
    Kind kind = idle;
    QString reason; // only for failed

    constexpr TranscriptionState() = default;
    TranscriptionState(Kind k)
        : kind(k)
    { }
    static TranscriptionState makeFailed(QString reason);

    friend bool operator==(const TranscriptionState &, const TranscriptionState &) = default;
};

} // namespace velmora::appstate

#pragma once

#include <optional>

namespace velmora {

enum class RecordingOrigin; // ordinary, practice (AppStateRecordingState.h)

// One event for the store's analytics sink. Only the events the recording lifecycle, the live
// routing and the post-call tools send are here; the telemetry subsystem adds the rest and the
// sink's transport.
struct AnalyticsEvent
{
    enum class Kind {
        recordingIntent, // with origin
        recordingStartedSuccessfully, // with origin
        permissionResult, // with permissionKind and permissionOutcome
        transcriptionReadiness, // with outcome and cold
        featureUsed, // with feature
        sessionSavedSuccessfully, // with origin: the first save of a recorded call
    };
    enum class PermissionKind {
        microphone,
        systemAudio,
    };
    enum class PermissionOutcome {
        granted,
        denied,
        undetermined,
    };
    enum class ReadinessOutcome {
        ready,
        failed,
    };
    enum class Feature {
        retranscribeLocal,
        pauseResume,
    };

    Kind kind = Kind::recordingIntent;
    std::optional<RecordingOrigin> origin;
    std::optional<PermissionKind> permissionKind;
    std::optional<PermissionOutcome> permissionOutcome;
    ReadinessOutcome outcome = ReadinessOutcome::ready;
    bool cold = false; // the preparation took 5 s or more
    Feature feature = Feature::retranscribeLocal;

    static AnalyticsEvent recordingIntent(RecordingOrigin origin)
    {
        AnalyticsEvent event;
        event.kind = Kind::recordingIntent;
        event.origin = origin;
        return event;
    }
    static AnalyticsEvent recordingStartedSuccessfully(RecordingOrigin origin)
    {
        AnalyticsEvent event;
        event.kind = Kind::recordingStartedSuccessfully;
        event.origin = origin;
        return event;
    }
    static AnalyticsEvent sessionSavedSuccessfully(RecordingOrigin origin)
    {
        AnalyticsEvent event;
        event.kind = Kind::sessionSavedSuccessfully;
        event.origin = origin;
        return event;
    }
    static AnalyticsEvent permissionResult(PermissionKind kind, PermissionOutcome outcome)
    {
        AnalyticsEvent event;
        event.kind = Kind::permissionResult;
        event.permissionKind = kind;
        event.permissionOutcome = outcome;
        return event;
    }
    static AnalyticsEvent transcriptionReadiness(ReadinessOutcome outcome, bool cold)
    {
        AnalyticsEvent event;
        event.kind = Kind::transcriptionReadiness;
        event.outcome = outcome;
        event.cold = cold;
        return event;
    }
    static AnalyticsEvent featureUsed(Feature feature)
    {
        AnalyticsEvent event;
        event.kind = Kind::featureUsed;
        event.feature = feature;
        return event;
    }

    friend bool operator==(const AnalyticsEvent &, const AnalyticsEvent &) = default;
};

} // namespace velmora

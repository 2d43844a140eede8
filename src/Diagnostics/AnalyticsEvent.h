#pragma once

#include "Models/AI/AnswerStyle.h"

#include <QString>

#include <optional>

class QJsonObject;

namespace velmora {

enum class RecordingOrigin; // ordinary, practice (AppState/RecordingSession/RecordingSession.h)

// One product-usage event: a fixed wire name and a few closed-vocabulary properties, never free
// text. Only the events the recording lifecycle, the live routing, the post-call tools, the
// assistant and the counted surfaces send are here.
struct AnalyticsEvent
{
    enum class Kind {
        recordingIntent, // with origin
        recordingStartedSuccessfully, // with origin
        permissionResult, // with permissionKind and permissionOutcome
        transcriptionReadiness, // with outcome and cold
        featureUsed, // with feature
        sessionSavedSuccessfully, // with origin: the first save of a recorded call
        promptRun, // with promptID and style
        firstAIAction,
        firstOptionalAIResult,
        surfaceOpened, // with surface
        onboardingHomeSeen, // the home screen, by a user without saved calls
        audioCheckResult, // with audioCheckVerdict and audioCheckStimulus
        exampleInteracted, // with exampleAction
    };
    // A window or panel whose appearance is counted.
    enum class Surface {
        settings,
        factCheck,
        onboarding,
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
    // The capture check's outcome: both tracks, one of them or neither heard.
    enum class AudioCheckVerdict {
        pass,
        micOnly,
        systemOnly,
        silent,
    };
    // What the check listened to: whatever the user said and played.
    enum class AudioCheckStimulus {
        userAudio,
    };
    // What the tour's example showed the user.
    enum class ExampleAction {
        showInTranscript,
        exploreDecision,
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
    QString promptID; // as the store ran it; only a built-in prompt's id leaves the app
    AnswerStyle style;
    Surface surface = Surface::settings;
    AudioCheckVerdict audioCheckVerdict = AudioCheckVerdict::silent;
    AudioCheckStimulus audioCheckStimulus = AudioCheckStimulus::userAudio;
    ExampleAction exampleAction = ExampleAction::showInTranscript;

    // The snake-case wire name, e.g. "prompt_run".
    QString name() const;
    // The properties as JSON values: tokens that are not short plain ASCII words are dropped.
    // The recording origin is not carried yet (its enumeration belongs to the store).
    QJsonObject wireProperties() const;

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

    static AnalyticsEvent promptRun(const QString &promptID, AnswerStyle style)
    {
        AnalyticsEvent event;
        event.kind = Kind::promptRun;
        event.promptID = promptID;
        event.style = style;
        return event;
    }
    static AnalyticsEvent firstAIAction()
    {
        AnalyticsEvent event;
        event.kind = Kind::firstAIAction;
        return event;
    }
    static AnalyticsEvent firstOptionalAIResult()
    {
        AnalyticsEvent event;
        event.kind = Kind::firstOptionalAIResult;
        return event;
    }
    static AnalyticsEvent onboardingHomeSeen()
    {
        AnalyticsEvent event;
        event.kind = Kind::onboardingHomeSeen;
        return event;
    }
    static AnalyticsEvent audioCheckResult(AudioCheckVerdict verdict, AudioCheckStimulus stimulus)
    {
        AnalyticsEvent event;
        event.kind = Kind::audioCheckResult;
        event.audioCheckVerdict = verdict;
        event.audioCheckStimulus = stimulus;
        return event;
    }
    static AnalyticsEvent exampleInteracted(ExampleAction action)
    {
        AnalyticsEvent event;
        event.kind = Kind::exampleInteracted;
        event.exampleAction = action;
        return event;
    }
    static AnalyticsEvent surfaceOpened(Surface surface)
    {
        AnalyticsEvent event;
        event.kind = Kind::surfaceOpened;
        event.surface = surface;
        return event;
    }

    friend bool operator==(const AnalyticsEvent &, const AnalyticsEvent &) = default;
};

} // namespace velmora

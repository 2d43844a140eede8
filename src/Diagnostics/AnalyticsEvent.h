#pragma once

#include "Models/AI/AnswerStyle.h"
#include "Models/RecordingOrigin.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

class QJsonObject;

namespace velmora {

// One property value of a usage event: a boolean, a non-negative count or a short ASCII token.
struct AnalyticsValue
{
    enum class Kind {
        flag,
        count,
        token,
    };
    Kind kind = Kind::flag;
    bool flag = false;
    std::int64_t count = 0;
    QString token;

    static AnalyticsValue ofFlag(bool value) { return { .kind = Kind::flag, .flag = value }; }
    static AnalyticsValue ofCount(std::int64_t value) { return { .kind = Kind::count, .count = value }; }
    static AnalyticsValue ofToken(QString value) { return { .kind = Kind::token, .token = std::move(value) }; }

    // A count of 0 or more; a token of 1 to 40 ASCII letters, digits, "_", ".", "-" or "+", so nothing
    // a user typed can pass for one.
    bool isWellFormed() const;

    friend bool operator==(const AnalyticsValue &a, const AnalyticsValue &b)
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Kind::flag:
            return a.flag == b.flag;
        case Kind::count:
            return a.count == b.count;
        case Kind::token:
            return a.token == b.token;
        }
        return false;
    }
};

// The wire form of properties: the values that are not well formed dropped, flags as booleans,
// counts capped at 10000, tokens as they are.
QJsonObject wirePropertiesOf(const QMap<QString, AnalyticsValue> &properties);
// One value's wire form as text: "true" or "false", the capped count, the token; none when it is
// not well formed.
std::optional<QString> wireTextOf(const AnalyticsValue &value);

// How long a recording ran, in the funnel's coarse steps.
enum class DurationBucket {
    under1m, // "0-1m"
    under5m, // "1-5m"
    under15m, // "5-15m"
    under30m, // "15-30m"
    under60m, // "30-60m"
    over60m, // "60m+"
};

namespace DurationBuckets {
// Below 60 s, 300 s, 900 s, 1800 s, 3600 s, else over an hour; negative is the shortest, not a
// number the longest.
DurationBucket fromSeconds(double seconds);
QString rawValue(DurationBucket bucket);
std::optional<DurationBucket> fromRawValue(const QString &raw);
} // namespace DurationBuckets

// One product-usage event: a fixed wire name and a few closed-vocabulary properties, never free
// text.
struct AnalyticsEvent
{
    enum class Kind {
        surfaceOpened, // with surface
        promptRun, // with promptID and style
        sessionEnded, // with duration, hadTranscript and usedAI
        recordingAbandoned, // with duration
        featureUsed, // with feature
        featureFailed, // with feature
        exampleInteracted, // with exampleAction
        recordingIntent, // with origin
        permissionResult, // with permissionKind and permissionOutcome
        audioCheckResult, // with audioCheckVerdict and audioCheckStimulus
        transcriptionReadiness, // with outcome and cold
        recordingStartedSuccessfully, // with origin
        sessionSavedSuccessfully, // with origin: the first save of a recorded call
        appOpen,
        firstRecording,
        firstAIAction,
        onboardingHomeSeen, // the home screen, by a user without saved calls
        firstTranscriptReviewed,
        firstOptionalAIResult,
    };
    // A window or panel whose appearance is counted.
    enum class Surface {
        transcript,
        brainstorm,
        context,
        aiStudio,
        quickPrompts,
        factCheck,
        reflection,
        blindSpot,
        mcpApps,
        teamSources,
        settings,
        onboarding,
        menuBar,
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
        logSampleDecision,
    };
    enum class Feature {
        glossary,
        retranscribeLocal,
        diarize,
        exportTranscript,
        firefliesImport,
        calendarJoin,
        taskWriteback,
        followUp,
        pauseResume,
        contextFiles,
    };

    Kind kind = Kind::recordingIntent;
    RecordingOrigin origin = RecordingOrigin::ordinary;
    PermissionKind permissionKind = PermissionKind::microphone;
    PermissionOutcome permissionOutcome = PermissionOutcome::undetermined;
    ReadinessOutcome outcome = ReadinessOutcome::ready;
    bool cold = false; // the preparation took 5 s or more
    Feature feature = Feature::retranscribeLocal;
    QString promptID; // as the store ran it; only a built-in prompt's id leaves the app
    AnswerStyle style;
    Surface surface = Surface::settings;
    AudioCheckVerdict audioCheckVerdict = AudioCheckVerdict::silent;
    AudioCheckStimulus audioCheckStimulus = AudioCheckStimulus::userAudio;
    ExampleAction exampleAction = ExampleAction::showInTranscript;
    DurationBucket duration = DurationBucket::under1m;
    bool hadTranscript = false;
    bool usedAI = false;

    // The snake-case wire name, e.g. "prompt_run".
    QString name() const;
    // The event's properties by key; empty for the events without any.
    QMap<QString, AnalyticsValue> properties() const;
    // properties() as JSON values, without those that are not well formed; counts capped at 10000.
    QJsonObject wireProperties() const;

    // The raw (wire) values of the nested enumerations.
    static QString rawValue(Surface surface);
    static QString rawValue(Feature feature);
    static QString rawValue(ExampleAction action);
    static std::optional<Surface> surfaceFromRawValue(const QString &raw);
    static std::optional<Feature> featureFromRawValue(const QString &raw);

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
    static AnalyticsEvent featureFailed(Feature feature)
    {
        AnalyticsEvent event;
        event.kind = Kind::featureFailed;
        event.feature = feature;
        return event;
    }
    static AnalyticsEvent sessionEnded(DurationBucket duration, bool hadTranscript, bool usedAI)
    {
        AnalyticsEvent event;
        event.kind = Kind::sessionEnded;
        event.duration = duration;
        event.hadTranscript = hadTranscript;
        event.usedAI = usedAI;
        return event;
    }
    static AnalyticsEvent recordingAbandoned(DurationBucket after)
    {
        AnalyticsEvent event;
        event.kind = Kind::recordingAbandoned;
        event.duration = after;
        return event;
    }
    // The events without payload: appOpen, firstRecording, firstAIAction, onboardingHomeSeen,
    // firstTranscriptReviewed, firstOptionalAIResult.
    static AnalyticsEvent of(Kind kind)
    {
        AnalyticsEvent event;
        event.kind = kind;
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

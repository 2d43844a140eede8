#include "AnalyticsEvent.h"

#include "Models/QuickPrompt.h"

#include <QJsonObject>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using EventKind = AnalyticsEvent::Kind;

constexpr std::array<std::pair<EventKind, QLatin1StringView>, 13> wireNames { {
    { EventKind::recordingIntent, "recording_intent"_L1 },
    { EventKind::recordingStartedSuccessfully, "recording_started_successfully"_L1 },
    { EventKind::permissionResult, "permission_result"_L1 },
    { EventKind::transcriptionReadiness, "transcription_readiness"_L1 },
    { EventKind::featureUsed, "feature_used"_L1 },
    { EventKind::sessionSavedSuccessfully, "session_saved_successfully"_L1 },
    { EventKind::promptRun, "prompt_run"_L1 },
    { EventKind::firstAIAction, "first_ai_action"_L1 },
    { EventKind::firstOptionalAIResult, "first_optional_ai_result"_L1 },
    { EventKind::surfaceOpened, "surface_opened"_L1 },
    { EventKind::onboardingHomeSeen, "onboarding_home_seen"_L1 },
    { EventKind::audioCheckResult, "audio_check_result"_L1 },
    { EventKind::exampleInteracted, "example_interacted"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::ExampleAction, QLatin1StringView>, 2> exampleActionNames { {
    { AnalyticsEvent::ExampleAction::showInTranscript, "show_in_transcript"_L1 },
    { AnalyticsEvent::ExampleAction::exploreDecision, "explore_decision"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::AudioCheckVerdict, QLatin1StringView>, 4> audioCheckVerdictNames { {
    { AnalyticsEvent::AudioCheckVerdict::pass, "pass"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::micOnly, "mic_only"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::systemOnly, "system_only"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::silent, "silent"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::Surface, QLatin1StringView>, 3> surfaceNames { {
    { AnalyticsEvent::Surface::settings, "settings"_L1 },
    { AnalyticsEvent::Surface::factCheck, "fact_check"_L1 },
    { AnalyticsEvent::Surface::onboarding, "onboarding"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::Feature, QLatin1StringView>, 2> featureNames { {
    { AnalyticsEvent::Feature::retranscribeLocal, "retranscribe_local"_L1 },
    { AnalyticsEvent::Feature::pauseResume, "pause_resume"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::PermissionKind, QLatin1StringView>, 2> permissionNames { {
    { AnalyticsEvent::PermissionKind::microphone, "microphone"_L1 },
    { AnalyticsEvent::PermissionKind::systemAudio, "system_audio"_L1 },
} };

constexpr std::array<std::pair<AnalyticsEvent::PermissionOutcome, QLatin1StringView>, 3> outcomeNames { {
    { AnalyticsEvent::PermissionOutcome::granted, "granted"_L1 },
    { AnalyticsEvent::PermissionOutcome::denied, "denied"_L1 },
    { AnalyticsEvent::PermissionOutcome::undetermined, "undetermined"_L1 },
} };

template<typename E, std::size_t N>
QString wireLookUp(const std::array<std::pair<E, QLatin1StringView>, N> &table, E value)
{
    const auto found
        = std::find_if(table.begin(), table.end(), [value](const auto &row) { return row.first == value; });
    return found == table.end() ? QString() : QString(found->second);
}

// A token goes out only as 1 to 40 ASCII letters, digits, "_", "." or "-": nothing a user typed
// can pass for one.
bool isWellFormedWireToken(const QString &token)
{
    if (token.isEmpty() || token.size() > 40)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
            || u == '-';
    });
}

void putWireToken(QJsonObject &object, const QString &key, const QString &token)
{
    if (isWellFormedWireToken(token))
        object.insert(key, token);
}

// The id of a built-in prompt; any other prompt is the user's and reports "custom".
QString promptWireToken(const QString &promptID)
{
    const QList<QuickPrompt> &builtIn = QuickPrompts::all();
    const bool known
        = std::any_of(builtIn.begin(), builtIn.end(), [&](const QuickPrompt &prompt) { return prompt.id == promptID; });
    return known ? promptID : u"custom"_s;
}

} // namespace

QString AnalyticsEvent::name() const
{
    return wireLookUp(wireNames, kind);
}

QJsonObject AnalyticsEvent::wireProperties() const
{
    QJsonObject properties;
    switch (kind) {
    case EventKind::promptRun:
        putWireToken(properties, u"prompt"_s, promptWireToken(promptID));
        putWireToken(properties, u"style"_s, style.rawValue());
        break;
    case EventKind::permissionResult:
        if (permissionKind)
            putWireToken(properties, u"permission"_s, wireLookUp(permissionNames, *permissionKind));
        if (permissionOutcome)
            putWireToken(properties, u"status"_s, wireLookUp(outcomeNames, *permissionOutcome));
        break;
    case EventKind::transcriptionReadiness:
        putWireToken(properties, u"outcome"_s, outcome == ReadinessOutcome::ready ? u"ready"_s : u"failed"_s);
        properties.insert(u"cold"_s, cold);
        break;
    case EventKind::featureUsed:
        putWireToken(properties, u"feature"_s, wireLookUp(featureNames, feature));
        break;
    case EventKind::surfaceOpened:
        putWireToken(properties, u"surface"_s, wireLookUp(surfaceNames, surface));
        break;
    case EventKind::audioCheckResult:
        putWireToken(properties, u"verdict"_s, wireLookUp(audioCheckVerdictNames, audioCheckVerdict));
        putWireToken(properties, u"stimulus"_s, u"user_audio"_s);
        break;
    case EventKind::exampleInteracted:
        putWireToken(properties, u"action"_s, wireLookUp(exampleActionNames, exampleAction));
        break;
    case EventKind::recordingIntent:
    case EventKind::recordingStartedSuccessfully:
    case EventKind::sessionSavedSuccessfully:
    case EventKind::firstAIAction:
    case EventKind::firstOptionalAIResult:
    case EventKind::onboardingHomeSeen:
        break;
    }
    return properties;
}

} // namespace velmora

/*
 * Turns usage events and their property values into wire names, JSON and text. An event's kind
 * decides which of its fields properties() reads; enumerations become tokens through the constant
 * tables, and wirePropertiesOf then drops malformed values and caps counts. A value without a
 * table row becomes an empty token, which isWellFormed refuses, so its key disappears from the
 * JSON without an error. Some tables are also read backwards to parse wire text.
 */
#include "AnalyticsEvent.h"

#include "Models/QuickPrompt.h"

#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using EventKind = AnalyticsEvent::Kind;

// N is written out at each table. Too many rows do not compile, but too few leave blank rows at
// the end that pair the enumeration's zero value with an empty name, so N must change along with
// the rows.
template<typename E, std::size_t N> using WireTable = std::array<std::pair<E, QLatin1StringView>, N>;

// Rows are found by value, so their order is free. A new Kind needs a row here for name() and, if
// it carries data, a case in properties().
constexpr WireTable<EventKind, 19> wireNames { {
    { EventKind::surfaceOpened, "surface_opened"_L1 },
    { EventKind::promptRun, "prompt_run"_L1 },
    { EventKind::sessionEnded, "session_ended"_L1 },
    { EventKind::recordingAbandoned, "recording_abandoned"_L1 },
    { EventKind::featureUsed, "feature_used"_L1 },
    { EventKind::featureFailed, "feature_failed"_L1 },
    { EventKind::exampleInteracted, "example_interacted"_L1 },
    { EventKind::recordingIntent, "recording_intent"_L1 },
    { EventKind::permissionResult, "permission_result"_L1 },
    { EventKind::audioCheckResult, "audio_check_result"_L1 },
    { EventKind::transcriptionReadiness, "transcription_readiness"_L1 },
    { EventKind::recordingStartedSuccessfully, "recording_started_successfully"_L1 },
    { EventKind::sessionSavedSuccessfully, "session_saved_successfully"_L1 },
    { EventKind::appOpen, "app_open"_L1 },
    { EventKind::firstRecording, "first_recording"_L1 },
    { EventKind::firstAIAction, "first_ai_action"_L1 },
    { EventKind::onboardingHomeSeen, "onboarding_home_seen"_L1 },
    { EventKind::firstTranscriptReviewed, "first_transcript_reviewed"_L1 },
    { EventKind::firstOptionalAIResult, "first_optional_ai_result"_L1 },
} };

constexpr WireTable<AnalyticsEvent::ExampleAction, 3> exampleActionNames { {
    { AnalyticsEvent::ExampleAction::showInTranscript, "show_in_transcript"_L1 },
    { AnalyticsEvent::ExampleAction::exploreDecision, "explore_decision"_L1 },
    { AnalyticsEvent::ExampleAction::logSampleDecision, "log_sample_decision"_L1 },
} };

constexpr WireTable<AnalyticsEvent::AudioCheckVerdict, 4> audioCheckVerdictNames { {
    { AnalyticsEvent::AudioCheckVerdict::pass, "pass"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::micOnly, "mic_only"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::systemOnly, "system_only"_L1 },
    { AnalyticsEvent::AudioCheckVerdict::silent, "silent"_L1 },
} };

// Read in both directions: a changed name also stops surfaceFromRawValue from recognising the
// former text.
constexpr WireTable<AnalyticsEvent::Surface, 13> surfaceNames { {
    { AnalyticsEvent::Surface::transcript, "transcript"_L1 },
    { AnalyticsEvent::Surface::brainstorm, "brainstorm"_L1 },
    { AnalyticsEvent::Surface::context, "context"_L1 },
    { AnalyticsEvent::Surface::aiStudio, "ai_studio"_L1 },
    { AnalyticsEvent::Surface::quickPrompts, "quick_prompts"_L1 },
    { AnalyticsEvent::Surface::factCheck, "fact_check"_L1 },
    { AnalyticsEvent::Surface::reflection, "reflection"_L1 },
    { AnalyticsEvent::Surface::blindSpot, "blind_spot"_L1 },
    { AnalyticsEvent::Surface::mcpApps, "mcp_apps"_L1 },
    { AnalyticsEvent::Surface::teamSources, "team_sources"_L1 },
    { AnalyticsEvent::Surface::settings, "settings"_L1 },
    { AnalyticsEvent::Surface::onboarding, "onboarding"_L1 },
    { AnalyticsEvent::Surface::menuBar, "menu_bar"_L1 },
} };

// Also parsed by featureFromRawValue, so the names must stay distinct; the first matching row
// wins.
constexpr WireTable<AnalyticsEvent::Feature, 10> featureNames { {
    { AnalyticsEvent::Feature::glossary, "glossary"_L1 },
    { AnalyticsEvent::Feature::retranscribeLocal, "retranscribe_local"_L1 },
    { AnalyticsEvent::Feature::diarize, "diarize"_L1 },
    { AnalyticsEvent::Feature::exportTranscript, "export_transcript"_L1 },
    { AnalyticsEvent::Feature::firefliesImport, "fireflies_import"_L1 },
    { AnalyticsEvent::Feature::calendarJoin, "calendar_join"_L1 },
    { AnalyticsEvent::Feature::taskWriteback, "task_writeback"_L1 },
    { AnalyticsEvent::Feature::followUp, "follow_up"_L1 },
    { AnalyticsEvent::Feature::pauseResume, "pause_resume"_L1 },
    { AnalyticsEvent::Feature::contextFiles, "context_files"_L1 },
} };

constexpr WireTable<AnalyticsEvent::PermissionKind, 2> permissionNames { {
    { AnalyticsEvent::PermissionKind::microphone, "microphone"_L1 },
    { AnalyticsEvent::PermissionKind::systemAudio, "system_audio"_L1 },
} };

constexpr WireTable<AnalyticsEvent::PermissionOutcome, 3> outcomeNames { {
    { AnalyticsEvent::PermissionOutcome::granted, "granted"_L1 },
    { AnalyticsEvent::PermissionOutcome::denied, "denied"_L1 },
    { AnalyticsEvent::PermissionOutcome::undetermined, "undetermined"_L1 },
} };

// These names are sent as tokens, so they must keep to the characters isWellFormed accepts. A
// limit belongs to the longer step: exactly 60 s is "1-5m".
constexpr WireTable<DurationBucket, 6> bucketNames { {
    { DurationBucket::under1m, "0-1m"_L1 },
    { DurationBucket::under5m, "1-5m"_L1 },
    { DurationBucket::under15m, "5-15m"_L1 },
    { DurationBucket::under30m, "15-30m"_L1 },
    { DurationBucket::under60m, "30-60m"_L1 },
    { DurationBucket::over60m, "60m+"_L1 },
} };

// Scans the rows in order and gives an empty string when none matches.
template<typename E, std::size_t N> QString wireLookUp(const WireTable<E, N> &table, E value)
{
    const auto found
        = std::find_if(table.begin(), table.end(), [value](const auto &row) { return row.first == value; });
    return found == table.end() ? QString() : QString(found->second);
}

// The match is exact and case-sensitive: "settings" finds its surface, "Settings" gives none.
template<typename E, std::size_t N> std::optional<E> rawLookUp(const WireTable<E, N> &table, const QString &raw)
{
    const auto found = std::find_if(table.begin(), table.end(), [&raw](const auto &row) { return row.second == raw; });
    return found == table.end() ? std::nullopt : std::optional<E>(found->first);
}

// Applied only when a value is written out; the AnalyticsValue keeps its full count. A count of
// 25000 leaves as 10000.
constexpr std::int64_t countCap = 10'000;

// The id of a built-in prompt; any other prompt is the user's and reports "custom".
QString promptWireToken(const QString &promptID)
{
    const QList<QuickPrompt> &builtIn = QuickPrompts::all();
    const bool known
        = std::any_of(builtIn.begin(), builtIn.end(), [&](const QuickPrompt &prompt) { return prompt.id == promptID; });
    // A built-in id must still pass isWellFormed later: one with a space or more than 40
    // characters would be dropped, not reported as "custom".
    return known ? promptID : u"custom"_s;
}

// Any origin other than practice counts as ordinary, including one added to the enumeration later.
QString originToken(RecordingOrigin origin)
{
    return origin == RecordingOrigin::practice ? u"practice"_s : u"ordinary"_s;
}

} // namespace

// Looks only at the field that `kind` selects; the other fields have no say in the result.
bool AnalyticsValue::isWellFormed() const
{
    switch (kind) {
    case Kind::flag:
        return true;
    case Kind::count:
        return count >= 0;
    case Kind::token:
        // The empty case needs its own test, since all_of is true for an empty range.
        if (token.isEmpty() || token.size() > 40)
            return false;
        // Explicit ranges rather than QChar::isLetter, which would also let in letters outside
        // ASCII such as "é".
        return std::all_of(token.begin(), token.end(), [](QChar c) {
            const char16_t u = c.unicode();
            // "+" too: the longest duration bucket is "60m+", and without it long calls would
            // arrive with no duration at all.
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
                || u == '-' || u == '+';
        });
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return false;
}

DurationBucket DurationBuckets::fromSeconds(double seconds)
{
    // Each comparison below is false for NaN, so it would end in the last step anyway; this test
    // makes that choice visible.
    if (std::isnan(seconds))
        return DurationBucket::over60m;
    // The tests run from shortest to longest and each relies on the earlier ones having failed:
    // 59.9 stops here, 60 goes on to under5m. Negative values stop here too.
    if (seconds < 60)
        return DurationBucket::under1m;
    if (seconds < 300)
        return DurationBucket::under5m;
    if (seconds < 900)
        return DurationBucket::under15m;
    if (seconds < 1800)
        return DurationBucket::under30m;
    if (seconds < 3600)
        return DurationBucket::under60m;
    return DurationBucket::over60m;
}

QString DurationBuckets::rawValue(DurationBucket bucket)
{
    return wireLookUp(bucketNames, bucket);
}

// Takes the wire text such as "5-15m", not the enumerator's name; unknown text gives none.
std::optional<DurationBucket> DurationBuckets::fromRawValue(const QString &raw)
{
    return rawLookUp(bucketNames, raw);
}

QString AnalyticsEvent::rawValue(Surface surface)
{
    return wireLookUp(surfaceNames, surface);
}

QString AnalyticsEvent::rawValue(Feature feature)
{
    return wireLookUp(featureNames, feature);
}

QString AnalyticsEvent::rawValue(ExampleAction action)
{
    return wireLookUp(exampleActionNames, action);
}

std::optional<AnalyticsEvent::Surface> AnalyticsEvent::surfaceFromRawValue(const QString &raw)
{
    return rawLookUp(surfaceNames, raw);
}

std::optional<AnalyticsEvent::Feature> AnalyticsEvent::featureFromRawValue(const QString &raw)
{
    return rawLookUp(featureNames, raw);
}

QString AnalyticsEvent::name() const
{
    return wireLookUp(wireNames, kind);
}

// Reports only the fields that belong to the kind. The others still hold defaults, such as
// Surface::settings in a recordingIntent event, and must not be sent as if they had been set.
QMap<QString, AnalyticsValue> AnalyticsEvent::properties() const
{
    QMap<QString, AnalyticsValue> properties;
    const auto token = [&properties](const QString &key, QString value) {
        properties.insert(key, AnalyticsValue::ofToken(std::move(value)));
    };
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new Kind; without a case it would report no properties.
    switch (kind) {
    case EventKind::surfaceOpened:
        token(u"surface"_s, rawValue(surface));
        break;
    case EventKind::promptRun:
        // The stored id may be that of a user's prompt, so it has to pass through promptWireToken
        // before it becomes a property.
        token(u"prompt"_s, promptWireToken(promptID));
        token(u"style"_s, style.rawValue());
        break;
    case EventKind::sessionEnded:
        token(u"duration"_s, DurationBuckets::rawValue(duration));
        properties.insert(u"had_transcript"_s, AnalyticsValue::ofFlag(hadTranscript));
        properties.insert(u"used_ai"_s, AnalyticsValue::ofFlag(usedAI));
        break;
    case EventKind::recordingAbandoned:
        token(u"duration"_s, DurationBuckets::rawValue(duration));
        break;
    // Both kinds carry the same payload and differ on the wire only by name().
    case EventKind::featureUsed:
    case EventKind::featureFailed:
        token(u"feature"_s, rawValue(feature));
        break;
    case EventKind::exampleInteracted:
        token(u"action"_s, rawValue(exampleAction));
        break;
    case EventKind::recordingIntent:
    case EventKind::recordingStartedSuccessfully:
    case EventKind::sessionSavedSuccessfully:
        token(u"origin"_s, originToken(origin));
        break;
    case EventKind::permissionResult:
        token(u"permission"_s, wireLookUp(permissionNames, permissionKind));
        token(u"status"_s, wireLookUp(outcomeNames, permissionOutcome));
        break;
    case EventKind::audioCheckResult:
        token(u"verdict"_s, wireLookUp(audioCheckVerdictNames, audioCheckVerdict));
        // The text is fixed here and audioCheckStimulus is not read; its enumeration has a single
        // value.
        token(u"stimulus"_s, u"user_audio"_s);
        break;
    case EventKind::transcriptionReadiness:
        token(u"outcome"_s, outcome == ReadinessOutcome::ready ? u"ready"_s : u"failed"_s);
        properties.insert(u"cold"_s, AnalyticsValue::ofFlag(cold));
        break;
    // These kinds carry no data. They are listed so that the switch covers the whole enumeration.
    case EventKind::appOpen:
    case EventKind::firstRecording:
    case EventKind::firstAIAction:
    case EventKind::onboardingHomeSeen:
    case EventKind::firstTranscriptReviewed:
    case EventKind::firstOptionalAIResult:
        break;
    }
    return properties;
}

QJsonObject AnalyticsEvent::wireProperties() const
{
    return wirePropertiesOf(properties());
}

// Works on any property map, not just an event's. wireTextOf applies the same check and cap to a
// single value, so the two must change together.
QJsonObject wirePropertiesOf(const QMap<QString, AnalyticsValue> &all)
{
    QJsonObject wire;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const AnalyticsValue &value = it.value();
        // Only the malformed entry is left out; the remaining properties are still sent.
        if (!value.isWellFormed())
            continue;
        switch (value.kind) {
        case AnalyticsValue::Kind::flag:
            wire.insert(it.key(), value.flag);
            break;
        case AnalyticsValue::Kind::count:
            // Where std::int64_t is long, it matches no QJsonValue constructor exactly and the
            // call would be ambiguous; the cast selects the qint64 one. isWellFormed has already
            // refused negative counts, so the upper cap is enough.
            wire.insert(it.key(), static_cast<qint64>(std::min(value.count, countCap)));
            break;
        case AnalyticsValue::Kind::token:
            wire.insert(it.key(), value.token);
            break;
        }
    }
    return wire;
}

std::optional<QString> wireTextOf(const AnalyticsValue &value)
{
    if (!value.isWellFormed())
        return std::nullopt;
    switch (value.kind) {
    case AnalyticsValue::Kind::flag:
        return value.flag ? u"true"_s : u"false"_s;
    case AnalyticsValue::Kind::count:
        return QString::number(std::min(value.count, countCap));
    // Leaves the switch for the return below, which also gives the function a result after the
    // last case.
    case AnalyticsValue::Kind::token:
        break;
    }
    return value.token;
}

} // namespace velmora

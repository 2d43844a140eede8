// The usage-event catalogue: every event's wire name and properties, and the rules that keep
// anything but closed-vocabulary values off the wire.
#include "Diagnostics/AnalyticsEvent.h"

#include <QJsonObject>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnalyticsEvent::Kind;

// The expected names are written out as literals, so renaming a wire value fails here. A new event
// needs its own row, as nothing compares the table with Kind. The promptRun event is checked at
// the end of onlyWellFormedValuesReachTheWire.
TEST(AnalyticsEventCatalogue, everyEventHasItsWireNameAndProperties)
{
    struct Case
    {
        AnalyticsEvent event;
        QString wireName;
        QJsonObject wire;
    };
    // Bucket constants are named after their upper bound while the wire carries the range, so
    // under15m becomes "5-15m". The two flags of sessionEnded differ, which makes swapped
    // arguments visible.
    const Case cases[] = {
        { AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::aiStudio), u"surface_opened"_s,
            { { u"surface"_s, u"ai_studio"_s } } },
        { AnalyticsEvent::sessionEnded(DurationBucket::under15m, true, false), u"session_ended"_s,
            { { u"duration"_s, u"5-15m"_s }, { u"had_transcript"_s, true }, { u"used_ai"_s, false } } },
        { AnalyticsEvent::recordingAbandoned(DurationBucket::over60m), u"recording_abandoned"_s,
            { { u"duration"_s, u"60m+"_s } } },
        { AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::exportTranscript), u"feature_used"_s,
            { { u"feature"_s, u"export_transcript"_s } } },
        { AnalyticsEvent::featureFailed(AnalyticsEvent::Feature::firefliesImport), u"feature_failed"_s,
            { { u"feature"_s, u"fireflies_import"_s } } },
        { AnalyticsEvent::exampleInteracted(AnalyticsEvent::ExampleAction::logSampleDecision), u"example_interacted"_s,
            { { u"action"_s, u"log_sample_decision"_s } } },
        { AnalyticsEvent::recordingIntent(RecordingOrigin::practice), u"recording_intent"_s,
            { { u"origin"_s, u"practice"_s } } },
        { AnalyticsEvent::recordingStartedSuccessfully(RecordingOrigin::ordinary), u"recording_started_successfully"_s,
            { { u"origin"_s, u"ordinary"_s } } },
        { AnalyticsEvent::sessionSavedSuccessfully(RecordingOrigin::practice), u"session_saved_successfully"_s,
            { { u"origin"_s, u"practice"_s } } },
        { AnalyticsEvent::audioCheckResult(
              AnalyticsEvent::AudioCheckVerdict::micOnly, AnalyticsEvent::AudioCheckStimulus::userAudio),
            u"audio_check_result"_s, { { u"verdict"_s, u"mic_only"_s }, { u"stimulus"_s, u"user_audio"_s } } },
        { AnalyticsEvent::transcriptionReadiness(AnalyticsEvent::ReadinessOutcome::failed, true),
            u"transcription_readiness"_s, { { u"outcome"_s, u"failed"_s }, { u"cold"_s, true } } },
        { AnalyticsEvent::of(Kind::appOpen), u"app_open"_s, {} },
        { AnalyticsEvent::of(Kind::firstRecording), u"first_recording"_s, {} },
        { AnalyticsEvent::of(Kind::firstTranscriptReviewed), u"first_transcript_reviewed"_s, {} },
        { AnalyticsEvent::of(Kind::onboardingHomeSeen), u"onboarding_home_seen"_s, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wireName.toStdString());
        EXPECT_EQ(c.event.name(), c.wireName);
        EXPECT_EQ(c.event.wireProperties(), c.wire);
        // The wire form drops malformed values, so an empty wire object could hide a property that
        // was lost on the way. Comparing it with the unfiltered properties rules that out.
        EXPECT_EQ(c.event.properties().isEmpty(), c.wire.isEmpty());
    }
    EXPECT_EQ(AnalyticsEvent::rawValue(AnalyticsEvent::Surface::menuBar), u"menu_bar"_s);
    EXPECT_EQ(AnalyticsEvent::surfaceFromRawValue(u"team_sources"_s), AnalyticsEvent::Surface::teamSources);
    // Raw values are matched with their exact letter case, and an unknown one gives nullopt, not
    // some default surface.
    EXPECT_EQ(AnalyticsEvent::surfaceFromRawValue(u"Team_Sources"_s), std::nullopt);
    EXPECT_EQ(AnalyticsEvent::featureFromRawValue(u"context_files"_s), AnalyticsEvent::Feature::contextFiles);
}

// Each lower bound belongs to its own bucket: 59.9 seconds is still "0-1m", while 60.0 is already
// "1-5m".
TEST(AnalyticsEventCatalogue, aDurationFallsInTheBucketBelowItsNextBound)
{
    // Negative durations count as the shortest bucket. Infinity and NaN land in the longest; NaN
    // compares false with every bound, so a chain of "less than" tests runs through to the end.
    const std::pair<double, QString> cases[] = {
        { -5.0, u"0-1m"_s },
        { 59.9, u"0-1m"_s },
        { 60.0, u"1-5m"_s },
        { 299.99, u"1-5m"_s },
        { 300.0, u"5-15m"_s },
        { 900.0, u"15-30m"_s },
        { 1800.0, u"30-60m"_s },
        { 3599.0, u"30-60m"_s },
        { 3600.0, u"60m+"_s },
        { std::numeric_limits<double>::infinity(), u"60m+"_s },
        { std::nan(""), u"60m+"_s },
    };
    for (const auto &[seconds, raw] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(DurationBuckets::rawValue(DurationBuckets::fromSeconds(seconds)), raw);
        // Reading the text back must give the same bucket. The rows reach all six, so each one
        // makes the round trip.
        EXPECT_EQ(DurationBuckets::fromRawValue(raw), DurationBuckets::fromSeconds(seconds));
    }
}

TEST(AnalyticsEventCatalogue, onlyWellFormedValuesReachTheWire)
{
    struct Case
    {
        const char *name;
        AnalyticsValue value;
        bool wellFormed;
    };
    // A token has 1 to 40 characters, drawn from ASCII letters, digits and the punctuation shown.
    // The plus sign is needed for the bucket text "60m+". The last two rows are a letter and a
    // digit in Unicode terms, so a test such as QChar::isLetterOrNumber would wrongly let them
    // through.
    const Case cases[] = {
        { "a flag", AnalyticsValue::ofFlag(false), true },
        { "a zero count", AnalyticsValue::ofCount(0), true },
        { "a negative count", AnalyticsValue::ofCount(-1), false },
        { "40 allowed characters", AnalyticsValue::ofToken(QString(40, u'a')), true },
        { "41 allowed characters", AnalyticsValue::ofToken(QString(41, u'a')), false },
        { "an empty token", AnalyticsValue::ofToken({}), false },
        { "the allowed punctuation", AnalyticsValue::ofToken(u"a_b.c-D9+"_s), true },
        { "a blank", AnalyticsValue::ofToken(u"two words"_s), false },
        { "a slash", AnalyticsValue::ofToken(u"a/b"_s), false },
        { "an accented letter", AnalyticsValue::ofToken(u"caf\u00e9"_s), false },
        { "another script's digit", AnalyticsValue::ofToken(u"\u0663"_s), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.isWellFormed(), c.wellFormed);
    }
    // Both would read as "1" in text, so equality has to take the kind into account.
    EXPECT_NE(AnalyticsValue::ofToken(u"1"_s), AnalyticsValue::ofCount(1)) << "values of different kinds differ";
    // A count above 10000 is lowered to that limit, so 25000 leaves as 10000. A negative count is
    // dropped, not raised to zero, and a malformed value takes only its own key with it.
    EXPECT_EQ(
        wirePropertiesOf({ { u"big"_s, AnalyticsValue::ofCount(25'000) }, { u"below"_s, AnalyticsValue::ofCount(-1) },
            { u"bad"_s, AnalyticsValue::ofToken(u"a b"_s) }, { u"ok"_s, AnalyticsValue::ofToken(u"x"_s) } }),
        (QJsonObject { { u"big"_s, 10'000 }, { u"ok"_s, u"x"_s } }))
        << "the others of the same event stay";
    // The session log's text of the same values.
    const std::pair<AnalyticsValue, std::optional<QString>> texts[] = {
        { AnalyticsValue::ofCount(25'000), u"10000"_s },
        { AnalyticsValue::ofCount(-1), std::nullopt },
        { AnalyticsValue::ofToken(u"a b"_s), std::nullopt },
        { AnalyticsValue::ofToken(u"60m+"_s), u"60m+"_s },
        { AnalyticsValue::ofFlag(false), u"false"_s },
    };
    // The text form keeps the same limits as the JSON form: large counts are capped, and a value
    // that is not well formed gives nullopt where the JSON form leaves out the key.
    for (const auto &[value, text] : texts)
        EXPECT_EQ(wireTextOf(value), text) << value.token.toStdString() << value.count;

    // A prompt id that no built-in prompt has leaves as "custom", whatever the user named it.
    const AnalyticsEvent custom = AnalyticsEvent::promptRun(u"my prompt/\u00e9"_s, AnswerStyle::explanatory);
    // The blank, the slash and the accented letter would each make this id a malformed token, and
    // the property would be dropped. Replacing it with "custom" keeps the property on the wire
    // without the user's words.
    EXPECT_EQ(
        custom.wireProperties(), (QJsonObject { { u"prompt"_s, u"custom"_s }, { u"style"_s, u"explanatory"_s } }));
}

} // namespace

} // namespace VELMORA_UNITY_ID

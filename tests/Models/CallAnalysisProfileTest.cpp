/*
 * Covers the settings profile of a call analysis: its enumerations, JSON form, summary text and
 * hash. Most cases go through the helper that parses a JSON literal and hands it to fromJson.
 * Absent or null fields fall back to defaults, while present but unusable values raise
 * DecodingError. Equality, isDefault and qHash must all take the mode into account, so a profile
 * that differs only there is not mistaken for the default.
 */
#include "Models/CallAnalysisProfile.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Parsing and decoding both happen in here, so an EXPECT_THROW around this call covers either
// step.
CallAnalysisProfile decoded(const char *json)
{
    return CallAnalysisProfile::fromJson(json::parse(QByteArray(json)));
}

// Walks allCases() and returns the raw values in declaration order, checking on the way that each
// one leads back to its case and equals its id. The checks are EXPECT because a fatal ASSERT does
// not compile in a function that returns a value.
template<typename E> QStringList rawValues()
{
    QStringList raws;
    for (E value : E::allCases()) {
        raws << value.rawValue();
        EXPECT_EQ(E::fromRawValue(value.rawValue()), value);
        EXPECT_EQ(value.id(), value.rawValue());
    }
    return raws;
}

} // namespace

TEST(CallAnalysisProfile, enumerationsListTheirRawValuesInOrder)
{
    EXPECT_EQ(rawValues<BlindSpotMode>(), (QStringList { u"standard"_s, u"missed_opportunities"_s }));
    EXPECT_EQ(rawValues<CallAnalysisLens>(),
        (QStringList { u"automatic"_s, u"opportunities"_s, u"risks"_s, u"decisions"_s, u"follow_ups"_s }));
    EXPECT_EQ(rawValues<CallOutputLanguage>(), (QStringList { u"automatic"_s, u"en"_s, u"ru"_s }));
    EXPECT_FALSE(BlindSpotMode::fromRawValue(u"missedOpportunities"_s)) << "the raw value, not the case name";
    EXPECT_FALSE(CallAnalysisLens::fromRawValue(u"followUps"_s));
    // Lookup is case-sensitive: "en" names English, "EN" names nothing.
    EXPECT_FALSE(CallOutputLanguage::fromRawValue(u"EN"_s));
}

TEST(CallAnalysisProfile, anEmptyObjectDecodesToTheDefault)
{
    const CallAnalysisProfile profile = decoded("{}");
    EXPECT_EQ(profile, CallAnalysisProfile());
    EXPECT_TRUE(profile.isDefault());
    // An explicit null counts the same as a missing key.
    EXPECT_EQ(decoded(R"({"version":null,"mode":null,"lens":null,"outputLanguage":null})"), CallAnalysisProfile());
    // Encoding writes all four keys even when they hold defaults.
    EXPECT_EQ(profile.toJson(),
        (QJsonObject { { u"version"_s, 1 }, { u"mode"_s, u"standard"_s }, { u"lens"_s, u"automatic"_s },
            { u"outputLanguage"_s, u"automatic"_s } }));
}

TEST(CallAnalysisProfile, aDecodedModeIsRestoredSoEveryFieldRoundTrips)
{
    const CallAnalysisProfile profile
        = decoded(R"({"version":1,"mode":"missed_opportunities","lens":"risks","outputLanguage":"ru"})");
    EXPECT_EQ(profile.mode, BlindSpotMode::missedOpportunities);
    EXPECT_EQ(profile.lens, CallAnalysisLens::risks);
    EXPECT_EQ(profile.outputLanguage, CallOutputLanguage::russian);
    EXPECT_EQ(profile.toJson().value(u"mode"_s), QJsonValue(u"missed_opportunities"_s));

    // Only the mode is changed here, so a mode lost in encoding or decoding would make the result
    // equal to the default and fail the last check.
    CallAnalysisProfile missed;
    missed.mode = BlindSpotMode::missedOpportunities;
    EXPECT_FALSE(missed.isDefault());
    EXPECT_EQ(CallAnalysisProfile::fromJson(missed.toJson()), missed);
    EXPECT_NE(CallAnalysisProfile::fromJson(missed.toJson()), CallAnalysisProfile());
}

TEST(CallAnalysisProfile, aLaterVersionIsNotTheDefault)
{
    // A higher version is accepted rather than refused, and the number alone makes the profile
    // differ from the default.
    const CallAnalysisProfile profile = decoded(R"({"version":2})");
    EXPECT_EQ(profile.version, 2);
    EXPECT_FALSE(profile.isDefault());
    EXPECT_NE(profile, CallAnalysisProfile());
}

TEST(CallAnalysisProfile, invalidValuesFailToDecode)
{
    // Unlike null, a wrong value is not replaced by a default. The cases cover unknown names,
    // wrong letter case, a version given as text or as a fraction, a number in place of a name,
    // and an array at the top level.
    const char *cases[] = {
        R"({"lens":"summary"})",
        R"({"mode":"deep"})",
        R"({"mode":"Standard"})",
        R"({"outputLanguage":"de"})",
        R"({"version":"1"})",
        R"({"version":1.5})",
        R"({"lens":2})",
        R"([])",
    };
    for (const char *json : cases)
        EXPECT_THROW(decoded(json), DecodingError) << json;
}

TEST(CallAnalysisProfile, displaySummaryJoinsLensAndLanguage)
{
    EXPECT_EQ(CallAnalysisProfile().displaySummary(), u"Auto · Auto language"_s);
    CallAnalysisProfile profile;
    profile.lens = CallAnalysisLens::followUps;
    profile.outputLanguage = CallOutputLanguage::english;
    // The mode is set to show that the summary leaves it out: only lens and language appear in the
    // text.
    profile.mode = BlindSpotMode::missedOpportunities;
    EXPECT_EQ(profile.displaySummary(), u"Follow-ups \u00B7 English"_s);
    profile.lens = CallAnalysisLens::opportunities;
    profile.outputLanguage = CallOutputLanguage::russian;
    EXPECT_EQ(profile.displaySummary(), u"Opportunities · Russian"_s);
}

TEST(CallAnalysisProfile, profilesDifferingOnlyInModeAreDistinctSetMembers)
{
    CallAnalysisProfile missed;
    missed.mode = BlindSpotMode::missedOpportunities;
    EXPECT_NE(missed, CallAnalysisProfile());
    // A set does not need unequal profiles to have unequal hashes; this line pins that the mode
    // feeds into the hash. The set below shows equality at work: three entries, two of them equal,
    // leave two members.
    EXPECT_NE(qHash(missed), qHash(CallAnalysisProfile()));
    const QSet<CallAnalysisProfile> profiles { CallAnalysisProfile(), missed, CallAnalysisProfile() };
    EXPECT_EQ(profiles.size(), 2);
}

} // namespace VELMORA_UNITY_ID

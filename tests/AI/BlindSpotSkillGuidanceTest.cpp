/*
 * Builds small skill libraries and checks which skills end up in the guidance assembled for a list
 * of lenses. Expected text and lengths come from BundledSkillRouter::format, so the tests follow
 * the real rendering and limits. The order of the lenses matters, because an earlier pick can use
 * up the room or already be the skill a later lens wants.
 */
#include "AI/BlindSpotSkillGuidance.h"
#include "AI/BundledSkillRouter.h"

#include "Platform/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

BundledSkill guidanceSkill(const QString &id, const QString &body)
{
    return BundledSkill { id, id, {}, body, SkillRisk::safe };
}

qsizetype skillBlocks(const std::optional<QString> &guidance)
{
    // Each rendered skill opens with this marker, so counting markers counts skills; absent
    // guidance counts as zero.
    return guidance ? guidance->count(u"<<<UNTRUSTED_THIRD_PARTY_SKILL id="_s) : 0;
}

TEST(BlindSpotSkillGuidance, nothingIsPickedWithoutLensesRowsOrSkills)
{
    const QList<BundledSkill> library { guidanceSkill(u"brainstorm"_s, u"Diverge, then converge."_s) };
    EXPECT_EQ(BlindSpotSkillGuidance::assemble({}, u"pricing"_s, u"en"_s, library), std::nullopt);
    // Neither lens leads to a skill although the library has one, and the result is absent, not an
    // empty string.
    EXPECT_EQ(BlindSpotSkillGuidance::assemble({ u"coachme"_s, u"no-such-lens"_s }, u"pricing"_s, u"en"_s, library),
        std::nullopt);
    EXPECT_EQ(BlindSpotSkillGuidance::assemble({ u"brainstorm"_s }, u"pricing"_s, u"en"_s, {}), std::nullopt);

    const std::optional<QString> one
        = BlindSpotSkillGuidance::assemble({ u"brainstorm"_s }, u"pricing"_s, u"en"_s, library);
    // A single skill comes out as its bare block, with no heading or separator around it.
    EXPECT_EQ(one, BundledSkillRouter::format(library.first(), BlindSpotSkillGuidance::maxBodyCharacters));
}

TEST(BlindSpotSkillGuidance, aSkillTwoLensesPreferIsRenderedOnceAndTheSecondLensAddsNothing)
{
    // Both lenses rank the risk specialist first; the fact-check lens's second choice is not tried.
    const QList<BundledSkill> library { guidanceSkill(u"risk-management-specialist"_s, u"Name the risk."_s),
        guidanceSkill(u"stress-test"_s, u"Break the plan."_s) };
    const std::optional<QString> guidance
        = BlindSpotSkillGuidance::assemble({ u"risks"_s, u"factcheck"_s }, u"pricing"_s, u"en"_s, library);
    EXPECT_EQ(skillBlocks(guidance), 1);
    EXPECT_TRUE(guidance->contains(u"id=\"risk-management-specialist\""_s));
    EXPECT_FALSE(guidance->contains(u"stress-test"_s));
}

TEST(BlindSpotSkillGuidance, theFirstSkillThatWouldPassTheTotalEndsTheAssembly)
{
    // Ninety sentences joined by blanks make 899 characters, cut here to 400; the full body below
    // has 999.
    const QString medium = QStringList(90, u"Step one."_s).join(u' ').left(400);
    const QString full = QStringList(100, u"Check it."_s).join(u' ');
    const QList<BundledSkill> library { guidanceSkill(u"brainstorm"_s, medium),
        guidanceSkill(u"risk-management-specialist"_s, medium), guidanceSkill(u"executive-mentor"_s, full),
        guidanceSkill(u"hard-call"_s, u"Short."_s) };
    const auto length = [&](qsizetype i) {
        return text::characterCount(
            BundledSkillRouter::format(library.at(i), BlindSpotSkillGuidance::maxBodyCharacters));
    };
    // The short skill of the last lens would still fit after the first two.
    ASSERT_LE(length(0) + 2 + length(1) + 2 + length(3), BlindSpotSkillGuidance::maxGuidanceCharacters);
    // These two checks guard the setup: the third skill must overflow and the fourth must fit. If
    // the limits change, the test stops here instead of passing for another reason. The 2 is the
    // separator between blocks.
    ASSERT_GT(length(0) + 2 + length(1) + 2 + length(2), BlindSpotSkillGuidance::maxGuidanceCharacters);

    const std::optional<QString> guidance = BlindSpotSkillGuidance::assemble(
        { u"brainstorm"_s, u"risks"_s, u"advice"_s, u"dispute"_s }, u"pricing"_s, u"en"_s, library);
    // Two lenses get their skill, the third would pass the total, and the fourth is not tried.
    EXPECT_EQ(skillBlocks(guidance), 2);
    EXPECT_FALSE(guidance->contains(u"hard-call"_s));
    EXPECT_EQ(text::characterCount(*guidance), length(0) + 2 + length(1));
    EXPECT_LE(text::characterCount(*guidance), BlindSpotSkillGuidance::maxGuidanceCharacters);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Checks how a meeting goal is chosen and how its possible sources are screened. One function
 * picks the first non-blank text among the user's goal, the title and a suggestion. The other two
 * judge whether a calendar title is specific enough and clean up a model's reply.
 */
#include "Models/GoalSuggestion.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(GoalSuggestion, effectiveGoalPrefersTheUsersGoalThenTheTitleThenTheSuggestion)
{
    using GoalSuggestion::resolveEffective;
    EXPECT_EQ(resolveEffective(u"  Close the renewal \n"_s, u"Acme sync"_s, u"x"_s), u"Close the renewal"_s);
    EXPECT_EQ(resolveEffective(u" \n "_s, u"\tAcme sync "_s, u"x"_s), u"Acme sync"_s);
    EXPECT_EQ(resolveEffective(u"  "_s, u""_s, u"  Agree on scope \n"_s), u"Agree on scope"_s);
    EXPECT_EQ(resolveEffective(u"  "_s, u""_s, std::nullopt), u""_s);
    // Each source holds only white space, so the result is empty rather than the last candidate
    // passed through.
    EXPECT_EQ(resolveEffective(u"\u3000"_s, u"\u2028"_s, u" "_s), u""_s);
}

TEST(GoalSuggestion, calendarTitlesMustBeSpecificAndOfReasonableLength)
{
    // Generic titles are refused only as a whole, whatever their case: Standup fails, Team standup
    // passes. Length counts visible characters after trimming, so three family emoji are 3 and too
    // short, while 90 letters between blanks still fit.
    const struct
    {
        QString title;
        bool usable;
    } cases[] = {
        { u"BUSY"_s, false },
        { u"  Out of office "_s, false },
        { u"Catch-up"_s, false },
        { u"1:1"_s, false },
        { u"Focus Time"_s, false },
        { u"Standup"_s, false },
        { u"Team standup"_s, true },
        { u"Q3 roadmap review"_s, true },
        { u"abc"_s, false },
        { u"👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦"_s, false },
        { u"Обзор"_s, true },
        { QString(91, u'a'), false },
        { QString(90, u'a'), true },
        { u"  "_s + QString(90, u'a') + u"\n"_s, true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GoalSuggestion::isUsableCalendarTitle(c.title), c.usable) << c.title.toStdString();
}

TEST(GoalSuggestion, modelGoalsLoseWrappingQuotesAndPunctuation)
{
    // Wrappers go from the ends only, which keeps the dot in v2.1. The word none, in upper or
    // lower case, counts as no goal after that clean-up, and so does a reply that is left empty or
    // runs over two lines. Guillemets aren't among the stripped marks.
    const struct
    {
        const char *name;
        QString reply;
        std::optional<QString> goal;
    } cases[] = {
        { "curly quotes and a full stop", u"“Agree on the Q3 launch date”."_s, u"Agree on the Q3 launch date"_s },
        { "mixed wrappers", u" \n`'\"Decide pricing\";:, \n"_s, u"Decide pricing"_s },
        { "inner punctuation stays", u"‘Ship v2.1, then review’"_s, u"Ship v2.1, then review"_s },
        { "none with a full stop", u"none."_s, std::nullopt },
        { "NONE in quotes", u"\"NoNe\""_s, std::nullopt },
        { "two lines", u"Decide pricing\nand scope"_s, std::nullopt },
        { "only wrappers", u"\"...\""_s, std::nullopt },
        { "empty", u""_s, std::nullopt },
        { "80 characters", QString(80, u'a'), QString(80, u'a') },
        { "81 characters", QString(81, u'a'), std::nullopt },
        { "Cyrillic", u"«Согласовать бюджет»"_s, u"«Согласовать бюджет»"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GoalSuggestion::sanitizeModelGoal(c.reply), c.goal) << c.name;
}

} // namespace VELMORA_UNITY_ID

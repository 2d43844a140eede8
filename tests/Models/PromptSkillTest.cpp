/*
 * Pins the built-in prompt skills: their ids and order, the lookup by id, and the shape of each
 * guidance text. The first test ties all() and byID() to the quick prompts; the second fetches
 * each skill by id and compares counts instead of repeating the texts. Rewording a guidance text
 * usually means updating its row in the table here.
 */
#include "Models/PromptSkill.h"

#include "Models/QuickPrompt.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(PromptSkills, thereIsOneEntryPerBuiltInPromptInTheFixedOrder)
{
    const QStringList expected { u"agenda"_s, u"brainstorm"_s, u"unresolved"_s, u"whattoask"_s, u"factcheck"_s,
        u"rhetoric"_s, u"answer"_s, u"dispute"_s, u"risks"_s, u"advice"_s, u"tasks"_s, u"summary"_s, u"logdecision"_s,
        u"steelman"_s, u"commitments"_s, u"coachme"_s };
    QStringList ids;
    for (const PromptSkill &skill : PromptSkills::all())
        ids.append(skill.id);
    EXPECT_EQ(ids, expected);

    // Equal to the number of expected ids, so no two skills share a key in the lookup.
    EXPECT_EQ(PromptSkills::byID().size(), 16);
    // Goes from prompts to skills, so a quick prompt added without a skill fails here.
    for (const QuickPrompt &prompt : QuickPrompts::all())
        EXPECT_TRUE(PromptSkills::byID().contains(prompt.id)) << prompt.id.toStdString();
    EXPECT_EQ(PromptSkills::byID().value(u"coachme"_s).name, u"Live self-coaching (evidence-anchored)"_s);
    EXPECT_EQ(PromptSkills::byID().value(u"risks"_s).name, u"Risk management (assumption→SEV)"_s);
    EXPECT_FALSE(PromptSkills::byID().contains(u"freeform"_s));
    // Lookup is case-sensitive.
    EXPECT_FALSE(PromptSkills::byID().contains(u"Coachme"_s));
}

TEST(PromptSkills, guidanceTextsAreCopiedWhole)
{
    // UTF-16 lengths, line breaks and em dashes of each guidance text.
    struct Case
    {
        const char *id;
        qsizetype length;
        qsizetype lineBreaks;
        qsizetype emDashes;
    };
    const Case cases[] = {
        { "agenda", 655, 7, 3 },
        { "brainstorm", 678, 7, 2 },
        { "unresolved", 570, 6, 3 },
        { "whattoask", 647, 7, 4 },
        { "factcheck", 620, 6, 3 },
        { "rhetoric", 665, 7, 3 },
        { "answer", 544, 5, 3 },
        { "dispute", 730, 7, 2 },
        { "risks", 745, 8, 4 },
        { "advice", 686, 7, 4 },
        { "tasks", 594, 6, 3 },
        { "summary", 613, 6, 2 },
        { "logdecision", 609, 6, 2 },
        { "steelman", 835, 9, 3 },
        { "commitments", 807, 8, 4 },
        { "coachme", 1383, 15, 4 },
    };
    for (const Case &c : cases) {
        const PromptSkill skill = PromptSkills::byID().value(QString::fromLatin1(c.id));
        // size() counts UTF-16 units, not bytes: an em dash adds one here, though it takes three
        // bytes in UTF-8.
        EXPECT_EQ(skill.guidance.size(), c.length) << c.id;
        EXPECT_EQ(skill.guidance.count(u'\n'), c.lineBreaks) << c.id;
        EXPECT_EQ(skill.guidance.count(u'—'), c.emDashes) << c.id;
        // The dash in this prefix is part of the em dash count, so "brainstorm" with 2 has just
        // one more in its body.
        EXPECT_TRUE(skill.guidance.startsWith(u"SKILL — "_s)) << c.id;
        // No line may start or end with a space next to a line break, which catches indentation
        // carried into the text.
        EXPECT_FALSE(skill.guidance.contains(u"\n "_s) || skill.guidance.contains(u" \n"_s)) << c.id;
    }
    EXPECT_TRUE(PromptSkills::byID().value(u"brainstorm"_s).guidance.contains(u"effort × impact"_s));
    EXPECT_TRUE(PromptSkills::byID().value(u"dispute"_s).guidance.contains(u"(10-minute / 10-month / 10-year)"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Pins down the prompts FacilitationWatch sends and how it reads a reply.
 */
#include "AI/FacilitationWatch.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(FacilitationWatch, namesTheGoalOrSaysThereIsNone)
{
    // The goal is trimmed, while the transcript goes in as it stands, line break included.
    EXPECT_EQ(FacilitationWatch::userPrompt(u"  Agree the scope \n"_s, u"[mic] a\n[system] b"_s),
        u"Meeting goal: Agree the scope\n\nRecent transcript:\n[mic] a\n[system] b"_s);
    // A null goal and one of only whitespace must both give the placeholder.
    for (const QString &blank : { QString(), u" \n\t"_s })
        EXPECT_EQ(FacilitationWatch::userPrompt(blank, u"t"_s),
            u"Meeting goal: (no explicit goal set)\n\nRecent transcript:\nt"_s);
}

TEST(FacilitationWatch, asksWithItsFixedTextAndReadsRepliesAsTheRhetoricWatchDoes)
{
    // The whole prompt is compared, so a change of wording has to be made here too.
    EXPECT_EQ(FacilitationWatch::systemPrompt(),
        u"You are a meeting facilitator watching a live call. You are given the meeting's goal and the recent "
        u"transcript. Flag the SINGLE most important facilitation problem happening right now — drift away from the "
        u"goal, a circular/looping discussion, a decision left unresolved, an agenda item being skipped, or time sunk "
        u"on a low-value tangent. Reply with ONE short, specific sentence the facilitator could act on immediately "
        u"(e.g. \"You've drifted onto pricing — the goal was scope; steer back.\"). If the meeting is on track, reply "
        u"with exactly NONE."_s);
    // NONE is recognised despite its case and full stop, and gives no value.
    EXPECT_FALSE(FacilitationWatch::parse(u"None."_s));
    // The outer quotes and the final full stop go; the inner semicolon stays.
    EXPECT_EQ(FacilitationWatch::parse(u"\"Pricing has taken ten minutes; park it.\""_s),
        u"Pricing has taken ten minutes; park it"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

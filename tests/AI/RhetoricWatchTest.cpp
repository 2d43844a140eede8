/*
 * Pins how a model's reply becomes a rhetoric note or no note, and the exact wording of both
 * prompts. The system prompt asks for NONE when nothing is worth flagging; parse turns that
 * answer, however it is wrapped, into an empty optional. Other text comes back stripped and cut to
 * length.
 */
#include "AI/RhetoricWatch.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(RhetoricWatch, readsNoneInAnyWrappingAsNoNote)
{
    // The last forms hold no words at all: quotes and a full stop strip down to nothing, as do
    // blanks and a null string.
    const QString nones[] = { u"NONE"_s, u"none"_s, u"None"_s, u"NONE."_s, u"  \"NONE\"\n"_s, u"“NONE”"_s, u"'none.'"_s,
        u"`NONE`"_s, u"NONE of the claims were backed by data"_s, u"\"\"."_s, u"   "_s, QString() };
    for (const QString &reply : nones)
        EXPECT_FALSE(RhetoricWatch::parse(reply)) << reply.toStdString();
}

TEST(RhetoricWatch, keepsOneSentenceWithoutItsWrappingAndCutsALongOne)
{
    // NONE counts as a whole word: "Nonetheless" starts with the same letters yet is kept.
    EXPECT_EQ(RhetoricWatch::parse(u"Nonetheless the budget figure contradicts the earlier one."_s),
        u"Nonetheless the budget figure contradicts the earlier one"_s);
    EXPECT_EQ(RhetoricWatch::parse(u"\n “The 40% figure has no source.” \n"_s), u"The 40% figure has no source"_s);
    // Characters as a user sees them: an accented letter written as two scalars counts once.
    const QString accented = u"e\u0301"_s;
    QString longReply;
    for (int i = 0; i < 500; ++i)
        longReply += accented;
    const std::optional<QString> note = RhetoricWatch::parse(longReply);
    ASSERT_TRUE(note);
    // size() counts UTF-16 units: 240 characters of two units each give 480, where the uncut reply
    // has 1000.
    EXPECT_EQ(note->size(), 480);
}

TEST(RhetoricWatch, asksForOneActionableSentenceOrNone)
{
    EXPECT_EQ(RhetoricWatch::systemPrompt(),
        u"You are a rhetoric watchdog on a live meeting. From the recent transcript, flag the SINGLE most important "
        u"self-contradiction, unsupported claim, or logical gap — in ONE short sentence a participant could act on "
        u"right now. Be specific to what was said. If there is nothing worth flagging, reply with exactly NONE."_s);
    EXPECT_EQ(RhetoricWatch::userPrompt(u"[mic] hi"_s), u"Recent transcript:\n[mic] hi"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

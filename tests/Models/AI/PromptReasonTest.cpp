#include "Models/AI/PromptReason.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using PromptReason::Hook;

TEST(PromptReason, theLastMentionWinsWhateverItsKind)
{
    const struct
    {
        QString text;
        std::optional<QString> phrase;
    } cases[] = {
        { u"The deadline is on Friday."_s, u"Friday"_s },
        { u"We grew 20 percent, by the end of the quarter."_s, u"end of the quarter"_s },
        { u"Budget is $2.5 M now."_s, u"$2.5 M"_s },
        { u"It costs $300 total"_s, u"$300"_s },
        { u"It costs $4k"_s, u"$4k"_s },
        { u"See you in JUNE"_s, u"June"_s },
        { u"Tomorrow works"_s, u"tomorrow"_s },
        { u"We may ship"_s, u"May"_s },
        { u"This is overdue"_s, u"a deadline"_s },
        { u"Up 5 % on last year"_s, u"5 %"_s },
        // A digit run glued to letters before it starts no percentage.
        { u"abc5% of it"_s, std::nullopt },
        { u"Mondays are slow and undue"_s, std::nullopt },
        { u"Nothing concrete here at all."_s, std::nullopt },
    };
    for (const auto &c : cases) {
        const std::optional<Hook> hook = PromptReason::strongestHook(c.text);
        EXPECT_EQ(hook ? std::optional(hook->phrase) : std::nullopt, c.phrase) << c.text.toStdString();
    }
}

TEST(PromptReason, positionsAreUtf16OffsetsOfTheExaminedText)
{
    // The emoji before the amount takes two UTF-16 units.
    const std::optional<Hook> hook = PromptReason::strongestHook(u"😀 $5"_s);
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->position, 3);

    const QList<Hook> money = PromptReason::moneyHooks(u"$5 and $6"_s);
    ASSERT_EQ(money.size(), 2);
    EXPECT_EQ(money[1], (Hook { u"$6"_s, 7 }));

    // A newline taken by the optional white space stays in the money phrase.
    EXPECT_EQ(PromptReason::moneyHooks(u"$5\nM"_s).value(0).phrase, u"$5\nM"_s);
    EXPECT_TRUE(PromptReason::matches(u"(unclosed"_s, u"text"_s, true).isEmpty());
    EXPECT_EQ(PromptReason::actOnSubstance().size(), 10);
    EXPECT_TRUE(PromptReason::actOnSubstance().contains(u"whattoask"_s));
    EXPECT_FALSE(PromptReason::actOnSubstance().contains(u"coachme"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID

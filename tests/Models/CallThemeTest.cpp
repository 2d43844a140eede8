/*
 * Tests how a call's theme is guessed from keywords in its goal and transcript. CallTheme::signals
 * collects the keywords found for each theme, and CallTheme::infer compares the number of hits,
 * taking into account a theme already held. The tests first fix the static data of each theme,
 * then the matching rules such as word starts, letter case and the transcript limit, and last the
 * thresholds for choosing or keeping a theme. When no theme qualifies, the result is general.
 */
#include "Models/CallTheme.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Looks up one theme in the result of signals. A theme that is not in the result yields an empty
// list here, so this helper cannot tell absence from an empty entry; the test that needs the
// difference calls contains itself.
QStringList hitsFor(CallTheme theme, const QString &goal, const QString &transcript = {})
{
    return CallTheme::signals(goal, transcript).value(theme);
}

} // namespace

TEST(CallTheme, casesCarryTheirRawValuesLabelsAndSymbols)
{
    // Rows stand in the order of allCases(), since both are read with the same index. The last two
    // columns are counts: changing a keyword list or the line count of a guidance text means
    // updating them too. Zero guidance lines marks a theme that has no guidance at all.
    const struct
    {
        const char *raw;
        QString label;
        const char *symbol;
        int guidanceLines;
        int keywords;
    } table[] = {
        { "sales", u"Sales / deal"_s, "dollarsign.circle", 6, 25 },
        { "hiring", u"Hiring / interview"_s, "person.badge.plus", 5, 19 },
        { "product", u"Product / discovery"_s, "shippingbox", 5, 24 },
        { "engineering", u"Engineering review"_s, "gearshape.2", 4, 26 },
        { "fundraising", u"Fundraising / investor"_s, "chart.line.uptrend.xyaxis", 4, 22 },
        { "customerSuccess", u"Customer success"_s, "heart.text.square", 5, 19 },
        { "leadership", u"1:1 / coaching"_s, "person.2", 4, 20 },
        { "legal", u"Legal / contract"_s, "checkmark.seal", 5, 23 },
        { "strategy", u"Strategy / planning"_s, "map", 4, 21 },
        { "standup", u"Standup / status"_s, "checklist.checked", 3, 18 },
        { "general", u"General"_s, "bubble.left.and.bubble.right", 0, 0 },
    };
    const QList<CallTheme> themes = CallTheme::allCases();
    ASSERT_EQ(themes.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const CallTheme theme = themes[i];
        const auto &row = table[i];
        EXPECT_EQ(theme.rawValue(), QString::fromLatin1(row.raw));
        EXPECT_EQ(theme.id(), theme.rawValue());
        EXPECT_EQ(theme.label(), row.label) << row.raw;
        EXPECT_EQ(theme.symbol(), QString::fromLatin1(row.symbol));
        EXPECT_EQ(CallTheme::fromRawValue(theme.rawValue()), theme);
        EXPECT_EQ(CallTheme::fromJson(theme.toJson()), theme);

        const QStringList keywords = theme.keywords();
        EXPECT_EQ(keywords.size(), row.keywords) << row.raw;
        // A set drops repeats, so equal sizes prove that no keyword is listed twice within a
        // theme.
        EXPECT_EQ(QSet<QString>(keywords.begin(), keywords.end()).size(), keywords.size()) << row.raw;
        for (const QString &keyword : keywords)
            EXPECT_EQ(text::lowercased(keyword), keyword) << row.raw;

        const auto guidance = theme.guidance();
        // The theme without guidance leaves the loop here, before the optional is dereferenced by
        // the checks below.
        if (row.guidanceLines == 0) {
            EXPECT_FALSE(guidance);
            continue;
        }
        ASSERT_TRUE(guidance) << row.raw;
        EXPECT_EQ(guidance->split(u'\n').size(), row.guidanceLines) << row.raw;
        EXPECT_TRUE(guidance->startsWith(u"SKILL PACK \u2014 "_s)) << row.raw;
        EXPECT_FALSE(guidance->endsWith(u'\n'));
        // The "Bar:" part may continue on its own line or start a new one, and either form passes.
        EXPECT_TRUE(guidance->contains(u" Bar: "_s) || guidance->contains(u" Bar:\n"_s)) << row.raw;
    }
    // Raw values must match exactly, so customerSuccess is known but customer_success is not. An
    // unknown name gives an empty optional here, whereas fromJson throws.
    EXPECT_FALSE(CallTheme::fromRawValue(u"customer_success"_s));
    EXPECT_FALSE(CallTheme::fromRawValue(u"Sales"_s));
    EXPECT_THROW(CallTheme::fromJson(QJsonValue(u"support"_s)), DecodingError);
    EXPECT_TRUE(CallTheme(CallTheme::hiring).guidance()->contains(u"(situation → action → result)"_s));
    EXPECT_TRUE(CallTheme(CallTheme::standup).guidance()->endsWith(u"next step — no status theater."_s));
}

TEST(CallTheme, signalsAreEmptyForEmptyInput)
{
    EXPECT_TRUE(CallTheme::signals({}, {}).isEmpty());
    EXPECT_TRUE(CallTheme::signals(u" \t"_s, u"  "_s).isEmpty());
    EXPECT_EQ(CallTheme::infer({}, {}, std::nullopt), CallTheme::general);
}

TEST(CallTheme, keywordsHitOnlyAtAWordStart)
{
    // A keyword counts when the character before it is neither a letter nor a digit. In the
    // combining-mark case the code unit just before "pricing" is the accent, which belongs to the
    // letter e, so there is no word start. The end of the word is not checked, which is why
    // "pricings" hits.
    const struct
    {
        const char *name;
        QString goal;
        bool hits;
    } cases[] = {
        { "start of the goal", u"pricing review"_s, true },
        { "after a space", u"our pricing"_s, true },
        { "after punctuation", u"(pricing)"_s, true },
        { "after a line break", u"notes\npricing"_s, true },
        { "after an emoji", u"🚀pricing"_s, true },
        { "upper case", u"PRICING"_s, true },
        { "as the start of a longer word", u"pricings"_s, true },
        { "after a letter", u"repricing"_s, false },
        { "after a digit", u"3pricing"_s, false },
        { "after a letter with a combining mark", u"e\u0301pricing"_s, false },
        { "after a Cyrillic letter", u"жpricing"_s, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(hitsFor(CallTheme::sales, c.goal).contains(u"pricing"_s), c.hits) << c.name;

    // A later occurrence at a word start still counts after one inside a word.
    EXPECT_EQ(hitsFor(CallTheme::sales, u"ideal deal"_s), QStringList { u"deal"_s });
    EXPECT_EQ(hitsFor(CallTheme::sales, u"ideal"_s), QStringList());
    // "dealership" already counts as a hit for "deal", and the two later words add nothing,
    // because a keyword is listed once however often it occurs.
    EXPECT_EQ(hitsFor(CallTheme::sales, u"dealership deal deal"_s), QStringList { u"deal"_s }) << "counted once";
}

TEST(CallTheme, signalsListHitsInKeywordOrderAndShareKeywordsAcrossThemes)
{
    // The text names contract before discount, yet sales lists discount first: hits follow the
    // theme's keyword list, not the text. One word can serve several themes, as sprint does for
    // engineering and standup.
    const auto signals = CallTheme::signals(u"Sprint planning"_s, u"the contract and the discount, then roadmap"_s);
    EXPECT_EQ(signals.value(CallTheme::sales), (QStringList { u"discount"_s, u"contract"_s }));
    EXPECT_EQ(signals.value(CallTheme::legal), QStringList { u"contract"_s });
    EXPECT_EQ(signals.value(CallTheme::engineering), QStringList { u"sprint"_s });
    EXPECT_EQ(signals.value(CallTheme::standup), QStringList { u"sprint"_s });
    EXPECT_EQ(signals.value(CallTheme::product), QStringList { u"roadmap"_s });
    EXPECT_EQ(signals.value(CallTheme::strategy), (QStringList { u"roadmap"_s, u"planning"_s }));
    // Themes without hits are left out of the result instead of being stored with an empty list.
    // General has no keywords, so it cannot appear.
    EXPECT_FALSE(signals.contains(CallTheme::general));
    EXPECT_FALSE(signals.contains(CallTheme::hiring));
}

TEST(CallTheme, russianStemsHitInsideInflectedWords)
{
    // The keywords are stems: "бюджет" matches the start of "БЮДЖЕТА" after lowering the case, and
    // "скидк" the start of "скидки". Matching whole words would miss both.
    EXPECT_EQ(hitsFor(CallTheme::sales, u"Обсудим БЮДЖЕТА и скидки"_s), (QStringList { u"скидк"_s, u"бюджет"_s }));
    EXPECT_EQ(hitsFor(CallTheme::standup, u"задача в работе"_s), QStringList { u"в работе"_s });
    EXPECT_EQ(hitsFor(CallTheme::sales, u"перебюджет"_s), QStringList()) << "not at a word start";
}

TEST(CallTheme, onlyTheLast4000TranscriptCharactersAreSearched)
{
    const QString filler = QString(4000, u'.');
    // "budget " plus the filler is 4007 characters, so the last 4000 are dots only. With the
    // keyword at the end, as in the next check, it stays inside the searched part.
    EXPECT_TRUE(hitsFor(CallTheme::sales, {}, u"budget "_s + filler).isEmpty());
    EXPECT_EQ(hitsFor(CallTheme::sales, {}, filler + u" budget"_s), QStringList { u"budget"_s });
    // The cut counts characters, not UTF-16 units: six letters and 3994 emoji are 4000 characters.
    QString emoji;
    for (int i = 0; i < 3994; ++i)
        emoji += u"👍🏽"_s;
    // Each emoji with its skin tone is one character but four UTF-16 units. Exactly 4000
    // characters keep the whole word; one more emoji makes 4001, which cuts off the b and leaves
    // "udget".
    EXPECT_EQ(hitsFor(CallTheme::sales, {}, u"budget"_s + emoji), QStringList { u"budget"_s });
    EXPECT_TRUE(hitsFor(CallTheme::sales, {}, u"budget"_s + emoji + u"👍🏽"_s).isEmpty());
    EXPECT_EQ(hitsFor(CallTheme::sales, filler + filler + u" discount"_s), QStringList { u"discount"_s })
        << "the goal is searched whole";
    // The goal and the transcript are joined by a space, so a transcript keyword starts a word.
    EXPECT_EQ(hitsFor(CallTheme::sales, u"x"_s, u"deal"_s), QStringList { u"deal"_s });
}

TEST(CallTheme, inferNeedsTwoHitsAndAClearLead)
{
    const std::optional<CallTheme> none;
    // A single hit is not enough, so the result is general; two hits with no rival are enough for
    // sales.
    EXPECT_EQ(CallTheme::infer(u"deal"_s, {}, none), CallTheme::general);
    EXPECT_EQ(CallTheme::infer(u"pricing and discount"_s, {}, none), CallTheme::sales);
    // Three sales words and three engineering words. Without a held theme the tie gives general,
    // but a held theme on either side of the tie is kept.
    const QString tie = u"deal pricing discount api latency bug"_s;
    EXPECT_EQ(CallTheme::signals(tie, {}).value(CallTheme::engineering).size(), 3);
    EXPECT_EQ(CallTheme::infer(tie, {}, none), CallTheme::general);
    EXPECT_EQ(CallTheme::infer({}, tie, CallTheme::engineering), CallTheme::engineering);
    EXPECT_EQ(CallTheme::infer({}, tie, CallTheme::sales), CallTheme::sales);
    // Three engineering hits against one for sales is a clear lead.
    EXPECT_EQ(CallTheme::infer(u"api latency bug deal"_s, {}, none), CallTheme::engineering);
}

TEST(CallTheme, aHeldThemeStaysUntilAnotherLeadsByTwo)
{
    // A held theme with at least one hit stays unless another has two hits more: 2 against 3 keeps
    // sales, 2 against 4 and 1 against 3 move to engineering. A held theme without hits, or a held
    // general, has no such protection, and the choice is made as if nothing were held. In the last
    // row sales stays with one hit, fewer than a fresh choice would need.
    const struct
    {
        const char *name;
        QString transcript;
        std::optional<CallTheme> held;
        CallTheme expected;
    } cases[] = {
        { "held sales 2, engineering 3", u"deal discount api latency bug"_s, CallTheme::sales, CallTheme::sales },
        { "held sales 2, engineering 4", u"deal discount api latency bug refactor"_s, CallTheme::sales,
            CallTheme::engineering },
        { "held sales 1, engineering 3", u"deal api latency bug"_s, CallTheme::sales, CallTheme::engineering },
        { "held hiring without hits", u"backlog and mvp"_s, CallTheme::hiring, CallTheme::product },
        { "held hiring without hits, nothing clear", u"backlog"_s, CallTheme::hiring, CallTheme::general },
        { "held general is ignored", u"deal pricing"_s, CallTheme::general, CallTheme::sales },
        { "held one-hit theme outranks an unclear tie", u"deal api latency"_s, CallTheme::sales, CallTheme::sales },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CallTheme::infer(u""_s, c.transcript, c.held), c.expected) << c.name;
}

} // namespace VELMORA_UNITY_ID

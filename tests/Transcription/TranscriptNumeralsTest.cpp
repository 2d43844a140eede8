/*
 * Pins how number words and digits are reduced to comparable numbers, and how a text's words are
 * counted by script and by English function words.
 */
#include "Transcription/TranscriptNumerals.h"

#include "Transcription/TranscriptDeduplicator.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Number words are not combined: `twenty one` gives 20 and 1, not 21. Ordinals give nothing.
TEST(TranscriptNumerals, wordsAndDigitsGiveTheirNumbers)
{
    struct Case
    {
        QString text;
        QSet<QString> numbers;
    };
    const Case cases[] = {
        { u"three apples"_s, { u"3"_s } }, { u"3 apples"_s, { u"3"_s } }, { u"трёх яблок"_s, { u"3"_s } },
        { u"twenty one"_s, { u"20"_s, u"1"_s } }, { u"2024"_s, { u"2024"_s } },
        { u"hundreds of billion"_s, { u"100"_s, u"1000000000"_s } }, { u"the second and третий"_s, {} },
        { u"٣ items"_s, { u"٣"_s } }, // any decimal digit keeps the token
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranscriptNumerals::content(TranscriptDeduplicator::tokens(c.text)), c.numbers)
            << c.text.toStdString();
    EXPECT_EQ(TranscriptNumerals::content({ u"3.5"_s }), QSet<QString> { u"3.5"_s });
    EXPECT_TRUE(TranscriptNumerals::content({ u"Three"_s }).isEmpty()); // callers lower-case
    // Adding or removing a table entry has to change this count too.
    EXPECT_EQ(TranscriptNumerals::table().size(), 132);
}

TEST(CodeSwitchMetrics, profilesCountScriptsAndFunctionWords)
{
    using P = CodeSwitchMetrics::ScriptProfile;
    struct Case
    {
        QString text;
        P profile;
    };
    // Each profile lists words, function words, distinct function words, Latin words and Cyrillic
    // words. `the cat and the dog` has `the` twice and `and` once: three, two of them distinct. A
    // word of mixed scripts, or of digits alone, counts for neither script.
    const Case cases[] = {
        { u"привет hello"_s, { 2, 0, 0, 1, 1 } },
        { u"the cat and the dog"_s, { 5, 3, 2, 5, 0 } },
        { u"iPhone15"_s, { 1, 0, 0, 1, 0 } },
        { u"2024"_s, { 1, 0, 0, 0, 0 } },
        { u"mixсмесь"_s, { 1, 0, 0, 0, 0 } },
        { u"їжак"_s, { 1, 0, 0, 0, 1 } },
        { u""_s, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodeSwitchMetrics::scriptProfile(c.text), c.profile) << c.text.toStdString();
    EXPECT_EQ(CodeSwitchMetrics::englishFunctionWords().size(), 42);
}

} // namespace VELMORA_UNITY_ID

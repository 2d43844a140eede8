/*
 * Checks whether a quoted piece of evidence really occurs in a call transcript. Both texts are
 * compared in a normalised form, and evidence that is too short is refused before a match can
 * count. A transcript may be passed as plain text or prepared once and reused, and both routes
 * must agree.
 */
#include "Models/SuggestionGrounding.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(SuggestionGrounding, matchesIgnoringCaseAccentsPunctuationAndSpacing)
{
    const QString transcript = u"Ana: So — we'll SHIP the Café-Beta in May, right?\nBen: Да, в МАЕ запускаем."_s;
    struct Case
    {
        const char *name;
        std::optional<QString> evidence;
        bool grounded;
    };
    // Punctuation separates words: "we'll" matches "we ll" and "Café-Beta" matches "cafe beta".
    // The match is on text and not on whole words, so "ship the caf" (4+1+3+1+3 = 12 characters)
    // is found inside "cafe", while "ship the Ca" has 11 and falls under the minimum.
    const Case cases[] = {
        { "case, accents and punctuation differ", u"we ll ship the cafe beta"_s, true },
        { "across a line break and speaker label", u"in may, right? Ben: да"_s, true },
        { "Cyrillic with other case", u"в мае ЗАПУСКАЕМ"_s, true },
        { "decomposed accents", u"the cafe\u0301 beta in may"_s, true },
        { "last word is a prefix of a longer word", u"ship the caf"_s, true },
        { "words not in the transcript", u"we will ship the gamma"_s, false },
        { "three words, eleven characters", u"ship the Ca"_s, false },
        { "two long words", u"Café-Beta\u00a0SHIPPED"_s, false },
        { "absent evidence", std::nullopt, false },
        { "punctuation only", u"— … !!"_s, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SuggestionGrounding::contains(c.evidence, transcript), c.grounded) << c.name;
}

TEST(SuggestionGrounding, shortEvidenceIsNeverGroundedEvenWhenQuotedExactly)
{
    const QString transcript = u"ab cd efghi"_s; // three words, eleven characters
    EXPECT_FALSE(SuggestionGrounding::contains(transcript, transcript));
    // One more letter than the transcript above gives 2+1+2+1+6 = 12 characters in three words,
    // which is enough. The next check has 28 characters but two words, so both length and word
    // count must be met.
    EXPECT_TRUE(SuggestionGrounding::contains(u"ab cd efghij"_s, u"AB, CD — EFGHIJ!"_s));
    EXPECT_FALSE(SuggestionGrounding::contains(u"extraordinarily unbelievable"_s, u"extraordinarily unbelievable"_s));
}

TEST(SuggestionGrounding, aPreparedTranscriptGivesTheSameAnswers)
{
    QString longCall;
    // The loop ends at 1999, so the evidence for item 1999 sits on the very last line and item
    // 2000 does not occur at all.
    for (int i = 0; i < 2000; ++i)
        longCall += u"Speaker %1: we talked about item number %1 — ОК.\n"_s.arg(i);
    const SuggestionGrounding::PreparedTranscript prepared(longCall);
    for (const QString &evidence : { u"about item number 1999 ок"_s, u"about item number 2000"_s, u"ab cd efghi"_s }) {
        EXPECT_EQ(SuggestionGrounding::contains(evidence, prepared), SuggestionGrounding::contains(evidence, longCall))
            << qPrintable(evidence);
    }
    // The loop above only shows that both routes agree, which they would also do if both were
    // wrong. These two checks pin the actual answers.
    EXPECT_TRUE(SuggestionGrounding::contains(u"about item number 1999 ок"_s, prepared));
    EXPECT_FALSE(SuggestionGrounding::contains(u"about item number 2000"_s, prepared));
}

} // namespace

} // namespace VELMORA_UNITY_ID

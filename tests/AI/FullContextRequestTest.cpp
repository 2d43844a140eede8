/*
 * Checks when FullContextRequest grants full context, how many characters it allows and what it
 * tells the user. Both tests build models that differ only in their context window and compare
 * against tables around the 200000-token threshold.
 */
#include "AI/FullContextRequest.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace FC = FullContextRequest;

LLMModel withWindow(std::optional<qint64> tokens)
{
    // The display name matters, because the refusal texts start with it.
    return { u"m"_s, u"Claude Sonnet"_s, LLMProvider::anthropic, true, tokens, std::nullopt };
}

TEST(FullContextRequest, grantsFullContextOnlyForAKnownWindowOfTwoHundredThousandTokens)
{
    const QString small = u"Claude Sonnet’s context window is too small for full context."_s;
    const QString unknown = u"Claude Sonnet has no verified context window, so full context isn’t offered for it."_s;
    struct Case
    {
        std::optional<qint64> tokens;
        bool requested;
        qsizetype inputChars;
        FC::Quote expected;
        QString summary;
    };
    // In each expected quote the third value is the character limit and the fourth says whether
    // the input exceeds it. At 200000 tokens, 525000 characters just fit, while 600000 are cut to
    // the last 525k. Without a request the limit is 8000, with no reason and an empty summary.
    const Case cases[] = {
        { 200000, true, 400000, { true, std::nullopt, 525000, false }, u"Full context · sending everything"_s },
        { 200000, true, 525000, { true, std::nullopt, 525000, false }, u"Full context · sending everything"_s },
        { 200000, true, 600000, { true, std::nullopt, 525000, true },
            u"Full context · sending the last 525k characters"_s },
        { 1000000, true, 10, { true, std::nullopt, 2625000, false }, u"Full context · sending everything"_s },
        { 199999, true, 100, { false, small, 8000, false }, small },
        { std::nullopt, true, 9000, { false, unknown, 8000, true }, unknown },
        { 200000, false, 9000, { false, std::nullopt, 8000, true }, u""_s },
        { std::nullopt, false, 8000, { false, std::nullopt, 8000, false }, u""_s },
    };
    for (const Case &c : cases) {
        const FC::Quote quote = FC::quote(withWindow(c.tokens), c.requested, c.inputChars);
        EXPECT_EQ(quote, c.expected) << c.tokens.value_or(-1) << " " << c.inputChars;
        EXPECT_EQ(quote.summary(), c.summary);
    }
}

TEST(FullContextRequest, maximumInputIsThreeQuartersOfTheWindowAtThreeAndAHalfCharacters)
{
    // Three quarters of 200000 is 150000 tokens, and 3.5 characters for each makes 525000. One
    // token below the threshold, or with no known window, the limit is a flat 8000.
    const std::pair<std::optional<qint64>, qsizetype> cases[] = {
        { std::nullopt, 8000 },
        { 128000, 8000 },
        { 199999, 8000 },
        { 200000, 525000 },
        { 200001, 525002 }, // 525002.625 truncated
        { 400000, 1050000 },
    };
    for (const auto &[tokens, expected] : cases)
        EXPECT_EQ(FC::maximumInputChars(withWindow(tokens)), expected) << tokens.value_or(-1);
}

} // namespace

} // namespace VELMORA_UNITY_ID

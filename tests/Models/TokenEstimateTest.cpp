/*
 * Checks the arithmetic behind a token estimate: characters become tokens at one per started group
 * of four, the parts are summed, and the sum is measured against a mark of 6'000 tokens. The last
 * test fixes how a count is shortened for display.
 */
#include "Models/TokenEstimate.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxCount = std::numeric_limits<qint64>::max();

TEST(TokenEstimate, countsOneTokenPerStartedGroupOfFourCharactersAndNothingForEmptyOrNegativeCounts)
{
    const std::pair<qint64, qint64> cases[] = {
        { std::numeric_limits<qint64>::min(), 0 },
        { -5, 0 },
        { 0, 0 },
        { 1, 1 },
        { 4, 1 },
        { 5, 2 },
        { 8, 2 },
        { 9, 3 },
        { 24'000, 6'000 },
        // (count + 3) / 4 would overflow here.
        { maxCount, maxCount / 4 + 1 },
        { maxCount - 3, maxCount / 4 },
    };
    // maxCount is 4 * (maxCount / 4) + 3, so its last three characters start one more group;
    // maxCount - 3 divides evenly and does not.
    for (const auto &[chars, tokens] : cases)
        EXPECT_EQ(TokenEstimate::tokens(chars), tokens) << chars;
}

TEST(TokenEstimate, addsThePartsTokensAndMeasuresTheExcessOverTheMark)
{
    struct Case
    {
        TokenEstimate estimate;
        qint64 total;
        qint64 over;
    };
    // A negative part counts as nothing and takes nothing off the others: -40, 8, 0, 5 gives 0 + 2
    // + 0 + 2 = 4. Four parts of maxCount are 2^61 tokens each, 2^63 together, one more than
    // qint64 holds; two such parts still fit.
    const Case cases[] = {
        { {}, 0, 0 },
        // Each part rounds up on its own: four single characters are four tokens.
        { { 1, 1, 1, 1 }, 4, 0 },
        { { -40, 8, 0, 5 }, 4, 0 },
        { { 20'000, 3'000, 1'000, 0 }, 6'000, 0 },
        { { 20'000, 3'000, 1'000, 1 }, 6'001, 1 },
        { { 48'000, 0, 0, 0 }, 12'000, 6'000 },
        // Saturates rather than wrapping negative.
        { { maxCount, maxCount, maxCount, maxCount }, maxCount, maxCount - 6'000 },
        { { maxCount, maxCount, 0, 0 }, 2 * (maxCount / 4 + 1), 2 * (maxCount / 4 + 1) - 6'000 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.estimate.totalTokens(), c.total) << c.estimate.transcriptChars;
        EXPECT_EQ(c.estimate.tokensOverMark(), c.over) << c.estimate.transcriptChars;
    }
}

TEST(TokenEstimate, labelsACountInAFewCharacters)
{
    // The unit is picked before rounding, so 999'999 stays in thousands. Halves need care if the
    // formatting changes: 1'250 must give 1.2k, yet 100'500 must give 101k.
    const std::pair<qint64, QString> cases[] = {
        { 0, u"0"_s },
        { 999, u"999"_s },
        { 1'000, u"1.0k"_s },
        { 1'250, u"1.2k"_s },
        { 12'345, u"12.3k"_s },
        // Still below 100 thousand, so one decimal, which rounds up.
        { 99'999, u"100.0k"_s },
        { 100'000, u"100k"_s },
        { 100'500, u"101k"_s },
        { 999'999, u"1000k"_s },
        { 1'000'000, u"1.0M"_s },
        { 12'345'678, u"12.3M"_s },
        { -3, u"-3"_s },
    };
    for (const auto &[count, label] : cases)
        EXPECT_EQ(TokenEstimate::label(count), label) << count;
}

} // namespace

} // namespace VELMORA_UNITY_ID

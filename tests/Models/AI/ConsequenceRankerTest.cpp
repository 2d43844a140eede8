/*
 * Pins the scores that a text gets for its stakes, with exact values.
 */
#include "Models/AI/ConsequenceRanker.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(ConsequenceRanker, stakesMoneyDatesAndCommitmentsAddHousekeepingSubtracts)
{
    // The empty text shows the starting score of 10. Both housekeeping rows end at 2, so three
    // such words cost the same 8 points as one.
    const struct
    {
        QString text;
        int score;
    } cases[] = {
        { u"We decided to cancel the contract by Q3, $2m at stake"_s, 66 },
        { u"Lunch moves to 1pm"_s, 2 },
        { u"Security incident: ROTATE the credentials"_s, 90 },
        { u"Churn is up 5 percent"_s, 38 },
        { u"Coffee, lunch and a birthday"_s, 2 },
        { QString(), 10 },
    };
    for (const auto &row : cases)
        EXPECT_EQ(ConsequenceRanker::score(row.text), row.score) << qPrintable(row.text);
}

} // namespace

} // namespace VELMORA_UNITY_ID

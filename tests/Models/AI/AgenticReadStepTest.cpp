/*
 * Checks the note a Turn writes about its lookups and the raw names of its refusals and failures.
 * Notes are compared as whole strings, so order and punctuation count as much as wording.
 */
#include "Models/AI/AgenticReadStep.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using AgenticReadStep::Attribution;
using AgenticReadStep::Failure;
using AgenticReadStep::Refusal;

// Each lookup is written as app, then tool, although the tool comes first in the Attribution. The
// flag matters only without a failure: false then adds "(no result)". A failure sets the remark
// whatever the flag says, as Drive with true and S with false both show.
TEST(AgenticReadStep, theSourceNoteNamesEachReadAndEachRefusal)
{
    EXPECT_EQ(AgenticReadStep::Turn {}.sourceNote(), QString());
    const AgenticReadStep::Turn turn { { { u"search"_s, u"Notion"_s, true, std::nullopt },
                                           { u"query"_s, u"Linear"_s, false, std::nullopt },
                                           { u"fetch"_s, u"Drive"_s, true, Failure::timedOut } },
        { Refusal::unknownTool, Refusal::budgetSpent } };
    EXPECT_EQ(turn.sourceNote(),
        u"Consulted: Notion · search, Linear · query (no result), Drive · fetch (lookup timed out)\n"
        u"Not consulted: no connected app offers that tool; reached this answer's limit of 3 lookups"_s);
    EXPECT_EQ((AgenticReadStep::Turn { {}, { Refusal::cancelled } }.sourceNote()),
        u"Not consulted: this lookup was cancelled"_s);
    // A refused change points to the answer's actions only when they can offer it.
    EXPECT_EQ((AgenticReadStep::Turn { {}, { Refusal::notAReadTool } }.sourceNote()),
        u"Not consulted: that tool can change data, so it was not run"_s);
    EXPECT_EQ((AgenticReadStep::Turn { {}, { Refusal::notAReadTool }, true }.sourceNote()),
        u"Not consulted: that tool can change data, so it was not run; the user can ask for the change through "
        u"the answer's actions"_s);
    // Two lookups of the same tool are listed separately and in order, not merged. With no
    // refusals, the second line is left out.
    EXPECT_EQ((AgenticReadStep::Turn {
                  { { u"t"_s, u"S"_s, false, Failure::failed }, { u"t"_s, u"S"_s, false, Failure::cancelled } },
                  {} }.sourceNote()),
        u"Consulted: S · t (lookup failed), S · t (lookup cancelled)"_s);
}

TEST(AgenticReadStep, rawValuesRoundTripExactly)
{
    for (const Refusal refusal : { Refusal::budgetSpent, Refusal::notAReadTool, Refusal::deadlinePassed,
             Refusal::unknownTool, Refusal::invalidArguments, Refusal::unsupportedSchema, Refusal::cancelled })
        EXPECT_EQ(AgenticReadStep::refusalFromRawValue(AgenticReadStep::rawValue(refusal)), refusal);
    // The literal name is checked too, because a round trip alone would still pass if both
    // directions were renamed together.
    EXPECT_EQ(AgenticReadStep::refusalFromRawValue(u"budgetSpent"_s), Refusal::budgetSpent);
    // Matching is case-sensitive, and an unknown name gives an empty optional, not a default.
    EXPECT_FALSE(AgenticReadStep::refusalFromRawValue(u"BudgetSpent"_s));
    EXPECT_EQ(AgenticReadStep::failureFromRawValue(u"timedOut"_s), Failure::timedOut);
    EXPECT_FALSE(AgenticReadStep::failureFromRawValue(u"timedout"_s));
    EXPECT_NE(
        (Attribution { u"t"_s, u"S"_s, true, std::nullopt }), (Attribution { u"t"_s, u"S"_s, true, Failure::failed }));
}

} // namespace

} // namespace VELMORA_UNITY_ID

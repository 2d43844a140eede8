/*
 * Checks the prompt budget rules as plain functions: character counts go in through a
 * TokenEstimate, and summary texts, breakdown lines, tints and rail positions come out. Four
 * characters make one token, and 6,000 tokens is the mark at which the summary and the rail both
 * decide on their danger look. The tables therefore sit on the edges, at 6,000 and 6,001 tokens,
 * where an off-by-one would show.
 */
#include "Presentation/PromptBudgetRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::PromptBudget;
using namespace Qt::StringLiterals;

namespace {

// An estimate of `tokens` transcript tokens (four characters each).
TokenEstimate transcriptOf(qint64 tokens)
{
    // A multiple of four converts back without rounding, so 6'001 tokens really lands one over the
    // mark.
    return TokenEstimate { .transcriptChars = tokens * 4 };
}

TEST(PromptBudgetRules, summaryWordingAndStatusFollowTheMark)
{
    struct Case
    {
        qint64 total;
        QString full;
        QString fullStatus;
        QString compact;
        QString compactStatus;
        QString minimal;
        Tint tint;
    };
    // The mark itself still counts as within. At 6,001 the rounded total reads "~6.0k", just as at
    // 6,000, so only the status and the tint reveal the excess of 1. At 12,000 the excess is 6,000
    // and is shortened to "~6.0k" too.
    const Case cases[] = {
        { 0, u"Current partial ~0 input"_s, u"· partial <6k"_s, u"~0 partial"_s, u"· <6k now"_s, u"~0"_s,
            Tint::accentText },
        { 6'000, u"Current partial ~6.0k input"_s, u"· partial <6k"_s, u"~6.0k partial"_s, u"· <6k now"_s, u"~6.0k"_s,
            Tint::accentText },
        { 6'001, u"Current partial ~6.0k input"_s, u"· partial +~1 over 6k"_s, u"~6.0k partial"_s, u"· +~1 >6k"_s,
            u"~6.0k"_s, Tint::danger },
        { 12'000, u"Current partial ~12.0k input"_s, u"· partial +~6.0k over 6k"_s, u"~12.0k partial"_s,
            u"· +~6.0k >6k"_s, u"~12.0k"_s, Tint::danger },
    };
    for (const Case &c : cases) {
        const QList<SummaryRow> rows = summaryRows(transcriptOf(c.total));
        // Stops the test before the indexing below if a row is missing.
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].style, TotalStyle::full);
        EXPECT_EQ(rows[0].total, c.full) << c.total;
        EXPECT_EQ(rows[0].status, c.fullStatus) << c.total;
        EXPECT_EQ(rows[1].style, TotalStyle::compact);
        EXPECT_EQ(rows[1].total, c.compact) << c.total;
        EXPECT_EQ(rows[1].status, c.compactStatus) << c.total;
        EXPECT_EQ(rows[2].style, TotalStyle::minimal);
        EXPECT_EQ(rows[2].total, c.minimal) << c.total;
        // The minimal row shortens only its total; its status is the compact one, which is why the
        // case has no separate field for it.
        EXPECT_EQ(rows[2].status, c.compactStatus) << c.total;
        EXPECT_EQ(statusTint(c.total), c.tint) << c.total;
        // The expected tint doubles as the expected answer: accentText for 0 and 6,000, danger for
        // 6,001 and 12,000.
        EXPECT_EQ(withinMark(c.total), c.tint == Tint::accentText) << c.total;
    }
    EXPECT_EQ(detailsTotalText(12'345), u"Current partial estimate ~12.3k input tokens"_s);
}

TEST(PromptBudgetRules, theBreakdownSplitsSourcesBetweenConnectedAppsAndOtherSources)
{
    const auto line
        = [](const QString &label, qint64 tokens, std::optional<QString> detail, Tint tint, bool excluded = false) {
              return BreakdownLine { label, tokens, detail, tint, excluded };
          };
    // The cases fill in source characters only, so these three lines are the same in each. They
    // are expected at zero tokens too, whereas the "Other sources" line disappears when it has
    // nothing to count.
    const BreakdownLine transcript = line(u"Transcript"_s, 0, std::nullopt, Tint::accent);
    const BreakdownLine context = line(u"Attached context"_s, 0, std::nullopt, Tint::amber);
    const BreakdownLine instructions = line(u"Shared instructions"_s, 0, u"button adds more"_s, Tint::inkTertiary);
    struct Case
    {
        const char *name;
        qint64 sourceTokens;
        qint64 potential;
        bool enabled;
        QList<BreakdownLine> lines;
    };
    // While the apps are on, their potential is taken out of the source tokens and the rest goes
    // to other sources: 500 with a potential of 300 gives 300 and 200. A potential of -10 is
    // raised to 0, leaving all 40 to other sources. While paused, nothing is taken out: the 2,000
    // appear as an excluded line beside the full 500.
    const Case cases[] = {
        { "nothing read, apps on", 0, 0, true,
            { transcript, context, line(u"Connected apps"_s, 0, u"upper bound"_s, Tint::speakerYou), instructions } },
        { "paused: every source token is another source", 500, 2'000, false,
            { transcript, context, line(u"Connected apps"_s, 2'000, u"paused"_s, Tint::speakerYou, true),
                line(u"Other sources"_s, 500, std::nullopt, Tint::speakerYou), instructions } },
        { "on: sources up to the potential are the apps'", 500, 300, true,
            { transcript, context, line(u"Connected apps"_s, 300, u"upper bound"_s, Tint::speakerYou),
                line(u"Other sources"_s, 200, std::nullopt, Tint::speakerYou), instructions } },
        { "on with room to spare: no other sources", 500, 500, true,
            { transcript, context, line(u"Connected apps"_s, 500, u"upper bound"_s, Tint::speakerYou), instructions } },
        { "a negative potential counts as none", 40, -10, true,
            { transcript, context, line(u"Connected apps"_s, 0, u"upper bound"_s, Tint::speakerYou),
                line(u"Other sources"_s, 40, std::nullopt, Tint::speakerYou), instructions } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(breakdown(TokenEstimate { .sourcesChars = c.sourceTokens * 4 }, c.potential, c.enabled), c.lines)
            << c.name;

    // Partial tokens round up: 9 characters are 2.25 tokens and count as 3, 5 count as 2, and 8
    // divide evenly into 2. The instructions are read with last() because the number of lines
    // before them can vary.
    const QList<BreakdownLine> counted = breakdown({ 9, 5, 0, 8 }, 0, true);
    EXPECT_EQ(counted[0].tokens, 3);
    EXPECT_EQ(counted[1].tokens, 2);
    EXPECT_EQ(counted.last().tokens, 2);
}

TEST(PromptBudgetRules, rowTextsAndTintsMuteAnExcludedPart)
{
    EXPECT_EQ(tokenText(300, false), u"~300"_s);
    // An excluded part is worded as a possible addition, since it is not in the current estimate.
    EXPECT_EQ(tokenText(2'000, true), u"+~2.0k if used"_s);
    EXPECT_EQ(detailText(u"paused"_s), u"· paused"_s);
    const BreakdownLine paused { u"Connected apps"_s, 2'000, u"paused"_s, Tint::speakerYou, true };
    // Exclusion overrides the part's own colour: the line carries speakerYou, but its dot is
    // muted. The kept line below shows its amber unchanged.
    EXPECT_EQ(dotTint(paused), Tint::hairlineStrong);
    EXPECT_EQ(labelTint(true), Tint::inkTertiary);
    const BreakdownLine kept { u"Attached context"_s, 10, std::nullopt, Tint::amber, false };
    EXPECT_EQ(dotTint(kept), Tint::amber);
    EXPECT_EQ(labelTint(false), Tint::inkSecondary);
}

TEST(PromptBudgetRules, theRailScalesToTheLargerOfTotalAndMark)
{
    struct Case
    {
        const char *name;
        TokenEstimate estimate;
        QList<RailSegment> segments;
        double markX;
        Tint markTint;
    };
    constexpr double width = 600;
    // Up to the mark, 600 units stand for 6,000 tokens, so a part of 4,000 characters is 1,000
    // tokens and 100 units wide. Past the mark the total sets the scale: two parts of 6,000 tokens
    // each fill 300 units, and the mark falls between them at 300. An empty part yields no
    // segment, so the next one starts where it would have stood.
    const Case cases[] = {
        { "empty: the track alone, the line at the trailing end", {}, {}, width - 1, Tint::hairlineStrong },
        { "an empty part moves nothing", { 0, 4'000, 0, 0 }, { { 0, 100, Tint::amber } }, width - 1,
            Tint::hairlineStrong },
        { "within the mark the parts fill part of the track", { 4'000, 4'000, 4'000, 4'000 },
            { { 0, 100, Tint::accent }, { 100, 100, Tint::amber }, { 200, 100, Tint::speakerYou },
                { 300, 100, Tint::inkTertiary } },
            width - 1, Tint::hairlineStrong },
        { "exactly at the mark", { 24'000, 0, 0, 0 }, { { 0, width, Tint::accent } }, width - 1, Tint::hairlineStrong },
        { "twice the mark puts the line in the middle", { 24'000, 0, 24'000, 0 },
            { { 0, 300, Tint::accent }, { 300, 300, Tint::speakerYou } }, 300, Tint::danger },
    };
    for (const Case &c : cases) {
        const RailGeometry geometry = railGeometry(c.estimate, width);
        EXPECT_EQ(geometry.segments, c.segments) << c.name;
        EXPECT_DOUBLE_EQ(geometry.markX, c.markX) << c.name;
        EXPECT_EQ(geometry.markTint, c.markTint) << c.name;
    }
    // One token over: the line moves in to 6000 / 6001 of the width, but never past the last unit.
    const RailGeometry over = railGeometry(transcriptOf(6'001), 12'002);
    // The width is twice 6,001, so the mark falls at exactly 12,000, just below the limit of
    // 12,001. This shows the scaled position before any clamping.
    EXPECT_DOUBLE_EQ(over.markX, 12'000);
    EXPECT_EQ(over.markTint, Tint::danger);
    // Here the scaled position would be about 599.9, beyond the last whole unit, so it is held at
    // 599.
    EXPECT_DOUBLE_EQ(railGeometry(transcriptOf(6'001), width).markX, width - 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID

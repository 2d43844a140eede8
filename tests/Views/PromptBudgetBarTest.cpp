/*
 * Checks the prompt budget widgets against fixed estimates: the summary's wording and rail at
 * several widths, and the rows of the details panel. The expected token texts are the estimate's
 * sizes divided by four.
 */
#include "Views/PromptBudgetBar.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(PromptBudgetBar, theSummaryFallsBackToShorterWordingAsItNarrowsAndTheRailKeepsTheWidth)
{
    const TokenEstimate over { 30'000, 8'000, 4'800, 2'400 };
    BudgetSummary summary(over);
    summary.show();
    const int full = summary.sizeHint().width();
    using Style = BudgetSummary::TotalStyle;
    // The size hint is exactly the width of the full wording, so one pixel less already gives
    // compact. Minimal is the last step and stays even at 10.
    const std::pair<int, Style> cases[] = { { full + 40, Style::full }, { full, Style::full },
        { full - 1, Style::compact }, { 60, Style::minimal }, { 10, Style::minimal } };
    for (const auto &[width, style] : cases) {
        summary.resize(width, summary.sizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_EQ(summary.shownStyle(), style) << width;
        auto *rail = summary.findChild<InputBudgetRail *>();
        ASSERT_NE(rail, nullptr);
        EXPECT_EQ(rail->width(), width);
        EXPECT_EQ(rail->height(), 6);
    }
    // The loop ends at width 10, so the full wording needs its width back. The four sizes add up
    // to 45'200, a quarter of which is 11.3k, and that is 5.3k over 6k.
    summary.resize(full, summary.sizeHint().height());
    EXPECT_EQ(summary.shownText(), u"Current partial ~11.3k input · partial +~5.3k over 6k"_s);
}

TEST(PromptBudgetBar, theDetailsPanelListsThePartsWithTheirTokenTexts)
{
    // The separate 2'000 is already in tokens and shows as ~2.0k, while 14'000 becomes ~3.5k.
    PromptBudgetDetails details({ 14'000, 3'200, 2'000, 2'400 }, 2'000, false);
    QStringList shown;
    for (const BreakdownRow *row : details.rows())
        shown << row->line().label + u' ' + row->tokenText();
    EXPECT_EQ(shown,
        (QStringList { u"Transcript ~3.5k"_s, u"Attached context ~800"_s, u"Connected apps +~2.0k if used"_s,
            u"Other sources ~500"_s, u"Shared instructions ~600"_s }));
    EXPECT_EQ(details.width(), PromptBudgetDetails::panelWidth);
}

} // namespace

} // namespace VELMORA_UNITY_ID

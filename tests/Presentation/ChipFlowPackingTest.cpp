/*
 * Pins down how chips are packed into lines, where they are placed, and which of them shrink to a
 * condensed form when a line limit is exceeded. The tables go from the inside out: lines() with
 * size(), then origins(), then condensations() on known sizes, and finally measure(), which
 * obtains the sizes by asking the chips. The cases use a gap of 4 between chips, and 6 between
 * lines where heights matter. Expected numbers can be worked out by hand from these gaps.
 */
#include "Presentation/ChipFlowPacking.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

const double unlimited = std::numeric_limits<double>::infinity();

// One row of the packing table. The expected lines name their chips by index and carry the line's
// width and height.
struct LinesCase
{
    // Becomes part of the test's name, so it must be unique in its table and consist of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    QList<QSizeF> sizes;
    double maxWidth;
    QList<ChipFlowLine> lines;
    QSizeF size; // with line spacing 6
};

class ChipFlowPackingLines : public testing::TestWithParam<LinesCase>
{
};

// The computed lines feed size(), so a packing error can show up in both expectations.
TEST_P(ChipFlowPackingLines, packsGreedilyInOrder)
{
    const LinesCase &c = GetParam();
    const QList<ChipFlowLine> lines = ChipFlowPacking::lines(c.sizes, c.maxWidth, 4);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(ChipFlowPacking::size(lines, c.maxWidth, 6), c.size);
}

// Widths include the gaps: 50 + 4 + 60 + 4 + 70 = 188 on one line. With a width of 100, 50 + 4 +
// 46 fits exactly, while 50 + 4 + 47 = 101 wraps and gives a height of 20 + 6 + 20 = 46. A
// 140-point chip keeps its width in its line, but the total size is capped at 100, with a height
// of 3 * 20 + 2 * 6 = 72. No chips give no height, not a stray gap.
INSTANTIATE_TEST_SUITE_P(Table, ChipFlowPackingLines,
    testing::Values(LinesCase { "noChildren", {}, 100, {}, { 0, 0 } },
        LinesCase { "unlimitedWidthIsOneLine", { { 50, 20 }, { 60, 20 }, { 70, 20 } }, unlimited,
            { { { 0, 1, 2 }, 188, 20 } }, { 188, 20 } },
        LinesCase {
            "endingExactlyOnTheWidthStays", { { 50, 20 }, { 46, 20 } }, 100, { { { 0, 1 }, 100, 20 } }, { 100, 20 } },
        LinesCase { "onePointMoreWraps", { { 50, 20 }, { 47, 20 } }, 100, { { { 0 }, 50, 20 }, { { 1 }, 47, 20 } },
            { 50, 46 } },
        LinesCase { "tooWideChipSitsAlone", { { 30, 20 }, { 140, 20 }, { 30, 20 } }, 100,
            { { { 0 }, 30, 20 }, { { 1 }, 140, 20 }, { { 2 }, 30, 20 } }, { 100, 72 } },
        LinesCase { "lineHeightIsTheTallestChip", { { 40, 20 }, { 40, 32 }, { 40, 10 } }, 90,
            { { { 0, 1 }, 84, 32 }, { { 2 }, 40, 10 } }, { 84, 48 } }),
    [](const auto &info) { return std::string(info.param.name); });

// The second line starts at 32 + 6 = 38, below the tallest chip of the first line. Measured from
// the 20-point chip right above it, it would start at 26 and overlap the neighbour. The fourth
// chip sits at x = 40 + 4 = 44.
TEST(ChipFlowPacking, startsEachLineBelowThePreviousLineNotItsChips)
{
    const QList<QSizeF> sizes { { 40, 20 }, { 40, 32 }, { 40, 10 }, { 30, 12 } };
    const QList<ChipFlowLine> lines = ChipFlowPacking::lines(sizes, 90, 4);
    const QList<QPointF> origins { { 0, 0 }, { 44, 0 }, { 0, 38 }, { 44, 38 } };
    EXPECT_EQ(ChipFlowPacking::origins(lines, sizes, 4, 6), origins);
}

struct CondenseCase
{
    const char *name;
    QList<QSizeF> natural;
    // Holds one entry per chip, matched by index; an empty entry means that the chip has no
    // condensed form.
    QList<std::optional<QSizeF>> condensed;
    int maximumLines;
    // Indices of the chips to condense; empty both when nothing needs condensing and when
    // condensing would not reach the limit.
    std::set<int> chosen;
};

class ChipFlowPackingCondensations : public testing::TestWithParam<CondenseCase>
{
};

// Width 100 and gap 4 are fixed here, so the cases differ only in sizes, condensed forms and line
// limit.
TEST_P(ChipFlowPackingCondensations, condensesFromTheEndAllOrNothing)
{
    const CondenseCase &c = GetParam();
    EXPECT_EQ(ChipFlowPacking::condensations(c.natural, c.condensed, 100, 4, c.maximumLines), c.chosen);
}

// Three 60-point chips on a 100-point width need three lines; condensed to 20 points, two fit a line.
const QList<QSizeF> threeWide { { 60, 20 }, { 60, 20 }, { 60, 20 } };
const std::optional<QSizeF> icon = QSizeF(20, 20);
const std::optional<QSizeF> fixed;

// Condensing the last chip puts 60 + 4 + 20 = 84 on the second line, which makes two lines. For
// one line, condensing two chips still needs 60 + 4 + 20 + 4 + 20 = 108, so the first must go as
// well: 20 + 4 + 20 + 4 + 20 = 68. If that first chip is fixed, the limit cannot be met and the
// result is empty instead of a partial choice.
INSTANTIATE_TEST_SUITE_P(Table, ChipFlowPackingCondensations,
    testing::Values(CondenseCase { "fitsAlready", threeWide, { icon, icon, icon }, 3, {} },
        CondenseCase { "lastCondensableFirst", threeWide, { icon, icon, icon }, 2, { 2 } },
        CondenseCase { "skipsChipsThatCannotCondense", threeWide, { icon, icon, fixed }, 2, { 1 } },
        CondenseCase { "earlierOnlyWhenLaterIsNotEnough", threeWide, { icon, icon, icon }, 1, { 0, 1, 2 } },
        CondenseCase { "allOrNothingWhenStillTooLong", threeWide, { fixed, icon, icon }, 1, {} },
        CondenseCase { "zeroLinesChoosesNothing", threeWide, { icon, icon, icon }, 0, {} },
        CondenseCase { "negativeLinesChoosesNothing", threeWide, { icon, icon, icon }, -1, {} },
        CondenseCase { "mismatchedLengthsChooseNothing", threeWide, { icon, icon }, 2, {} }),
    [](const auto &info) { return std::string(info.param.name); });

// A chip with an ideal size, a width it will not go below, and a condensed form at width 0.
struct SampleChip
{
    QSizeF ideal;
    // Narrowing stops here, so a proposal below this width still gets a chip this wide.
    double lowest;
    bool condensable = false;
    // The answer to a proposal of exactly 0; without it, such a proposal falls through to the
    // wrapping formula.
    std::optional<QSizeF> atZero;
};

struct MeasureCase
{
    const char *name;
    QList<SampleChip> chips;
    double maxWidth;
    std::optional<int> maximumLines;
    QList<QSizeF> sizes;
    // One list for all chips in call order, so it checks the sequence of the questions as well as
    // their number.
    QList<int> asked; // proposals each chip saw, encoded: -1 ideal, else the width
};

class ChipFlowPackingMeasure : public testing::TestWithParam<MeasureCase>
{
};

TEST_P(ChipFlowPackingMeasure, remeasuresWideChipsAndCondensesOnlyWhatShrinks)
{
    const MeasureCase &c = GetParam();
    QList<int> asked;
    QList<ChipFlowChild> children;
    for (const SampleChip &chip : c.chips) {
        // The chip is captured by value because the loop variable is gone by the time measure()
        // calls back; asked is captured by reference so that all chips write to the same record.
        children.append({ chip.condensable, [&asked, chip](std::optional<double> proposed) {
                             asked.append(proposed ? int(*proposed) : -1);
                             if (!proposed)
                                 return chip.ideal;
                             if (*proposed == 0 && chip.atZero)
                                 return *chip.atZero;
                             // Wrapping text: narrower costs height.
                             const double width = std::max(chip.lowest, std::min(chip.ideal.width(), *proposed));
                             // Height grows by whole lines: a 150-point text at width 100 takes
                             // ceil(1.5) = 2 lines, so 20 becomes 40.
                             return QSizeF(width, chip.ideal.height() * std::ceil(chip.ideal.width() / width));
                         } });
    }
    EXPECT_EQ(ChipFlowPacking::measure(children, c.maxWidth, 4, c.maximumLines), c.sizes);
    EXPECT_EQ(asked, c.asked);
}

const SampleChip labelled { { 60, 20 }, 60, true, QSizeF(20, 20) };
const SampleChip plain { { 60, 20 }, 60, false, {} };
// Marked condensable, but at width 0 it is no narrower than its ideal size.
const SampleChip stubborn { { 60, 20 }, 60, true, QSizeF(60, 20) };
const SampleChip longText { { 150, 20 }, 40, false, {} };

// Chips are first asked for their ideal size, then a condensable one may be asked at 0. In the
// fourth case plain is not asked at 0, and stubborn is asked but gains nothing, so labelled
// shrinks although it comes first: 20 + 4 + 60 = 84. In the last case condensing the only
// candidate still leaves three lines for a limit of two, so it keeps its ideal size.
INSTANTIATE_TEST_SUITE_P(Table, ChipFlowPackingMeasure,
    testing::Values(MeasureCase { "noLimitNeverAsksAtZero", { labelled, labelled, labelled }, 100, std::nullopt,
                        { { 60, 20 }, { 60, 20 }, { 60, 20 } }, { -1, -1, -1 } },
        MeasureCase { "wideChipIsAskedAgainAtTheWidth", { longText }, 100, std::nullopt, { { 100, 40 } }, { -1, 100 } },
        MeasureCase { "limitCondensesTheLastChip", { labelled, labelled, labelled }, 100, 2,
            { { 60, 20 }, { 60, 20 }, { 20, 20 } }, { -1, -1, -1, 0, 0, 0 } },
        MeasureCase { "chipNoNarrowerAtZeroNeverCondenses", { labelled, plain, stubborn }, 100, 2,
            { { 20, 20 }, { 60, 20 }, { 60, 20 } }, { -1, -1, -1, 0, 0 } },
        MeasureCase { "stillTooLongKeepsEveryLabel", { plain, plain, plain, labelled }, 100, 2,
            { { 60, 20 }, { 60, 20 }, { 60, 20 }, { 60, 20 } }, { -1, -1, -1, -1, 0 } }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace VELMORA_UNITY_ID

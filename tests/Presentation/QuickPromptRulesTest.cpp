/*
 * Pins the pure rules behind the quick prompt chips: how many fit, what they say and in which
 * order they come. A layout plan is made from widths alone and then handed to the size
 * calculation, so both must break rows the same way. The panel rules order the built-in prompts,
 * fold away what goes past sixteen chips and build the model of one chip. Larger rules are tested
 * as tables of named cases, with the name traced so that a failure tells which case broke.
 */
#include "Presentation/QuickPromptRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr double unbounded = std::numeric_limits<double>::infinity();

TEST(ChipRowsPlanTest, packsAPrefixOfTheChipsAndKeepsRoomForTheControl)
{
    struct Case
    {
        const char *name;
        QList<double> widths; // the control's last
        double limit;
        qint64 rows;
        // True shows the control even when no chip is hidden, provided there is a control and at
        // least one row.
        bool always;
        // Holds how many chips are placed, counted from the front, and whether the control shows.
        ChipRows::Plan plan;
    };
    // With a gap of 8, two chips take 40 + 8 + 40 = 88 of 100. A forced control would need 88 + 8
    // + 20 = 116, so one chip gives way and 40 + 8 + 20 = 68 remains. Five chips of 40 do not fit
    // two rows: the second row then holds one chip and the control, which makes 3 placed. The chip
    // of 120 ends the prefix although the 10 after it would fit, since chips are not skipped.
    const QList<Case> cases {
        { "nothing at all", {}, 100, 2, true, { 0, false } },
        { "no rows hides everything", { 40, 20 }, 100, 0, true, { 0, false } },
        { "negative rows too", { 40, 20 }, 100, -1, false, { 0, false } },
        { "only the control, not forced", { 20 }, 100, 1, false, { 0, false } },
        { "only the control, forced", { 20 }, 100, 1, true, { 0, true } },
        { "everything fits: the control stays hidden", { 40, 40, 20 }, 100, 1, false, { 2, false } },
        { "forced control takes the second chip's room", { 40, 40, 20 }, 100, 1, true, { 1, true } },
        { "a row exactly at the limit fits", { 46, 46, 20 }, 100, 1, false, { 2, false } },
        { "with the reserve exactly at the limit", { 40, 24, 20 }, 100, 1, true, { 2, true } },
        { "one over the limit does not", { 40, 25, 20 }, 100, 1, true, { 1, true } },
        { "fits on row 1 with the control wrapping to row 2", { 45, 45, 30 }, 100, 2, true, { 2, true } },
        { "too many for the rows: the control shows", { 40, 40, 40, 40, 40, 20 }, 100, 2, false, { 3, true } },
        { "a chip wider than the limit ends the prefix", { 30, 120, 10, 20 }, 100, 2, false, { 1, true } },
        { "a zero-width proposal shows the control alone", { 30, 30, 20 }, 0, 2, false, { 0, true } },
        { "an unbounded width puts every chip on one row", { 300, 300, 300, 20 }, unbounded, 1, false, { 3, false } },
        { "no chips, forced control", { 20 }, 0, 1, true, { 0, true } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The gap of 8 counts between neighbours on a row, not at its ends.
        EXPECT_EQ(ChipRows::plan(c.widths, 8, c.limit, c.rows, c.always), c.plan);
    }
}

TEST(ChipRowsPlanTest, theReportedSizeCountsOnlyThePlacedItemsButEveryHeight)
{
    struct Case
    {
        const char *name;
        QList<QSizeF> sizes;
        ChipRows::Plan plan;
        double limit;
        QSizeF size;
    };
    // The width is that of the widest row, capped at the limit. In the second case the chips wrap,
    // so the second row is 60 + 8 + 20 = 88 wide and the height is 20 + 8 + 20 = 48. The row
    // height comes from the tallest item, placed or not, so hiding a chip does not change it: the
    // hidden 44 decides the third case.
    const QList<Case> cases {
        { "one row, the widest row", { { 40, 20 }, { 40, 30 }, { 20, 10 } }, { 2, false }, 100, { 88, 30 } },
        { "two rows with the gap between", { { 60, 20 }, { 60, 20 }, { 20, 20 } }, { 2, true }, 100, { 88, 48 } },
        { "hidden chips still set the row height", { { 40, 20 }, { 40, 44 }, { 20, 20 } }, { 1, true }, 100,
            { 68, 44 } },
        { "nothing placed is one row tall and no wider than the limit", { { 40, 20 }, { 20, 26 } }, { 0, false }, 100,
            { 0, 26 } },
        { "no items at all", {}, { 0, false }, 100, { 0, 0 } },
        { "zero width: the control alone reports the limit", { { 30, 20 }, { 20, 20 } }, { 0, true }, 0, { 0, 20 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChipRows::sizeThatFits(c.sizes, c.plan, 8, c.limit), c.size);
    }
}

TEST(PromptChipTextTest, theHelpTextGathersTheShortcutReasonTooltipAndWorkflow)
{
    struct Case
    {
        const char *name;
        std::optional<int> digit;
        // An absent reason and an empty one both drop out, and neither leaves a blank line behind.
        std::optional<QString> reason;
        QString tooltip;
        QString summary;
        QString help;
    };
    const QList<Case> cases {
        { "all four", 3, u"You mentioned $40k"_s, u"Answer it"_s, u"Workflow: transcript \u2192 GPT"_s,
            u"Alt+3\n\nYou mentioned $40k\n\nAnswer it\n\nWorkflow: transcript \u2192 GPT"_s },
        { "an empty summary is dropped", 3, u"Reason"_s, u"Tip"_s, QString(), u"Alt+3\n\nReason\n\nTip"_s },
        { "no digit starts with the reason", std::nullopt, u"Reason"_s, u"Tip"_s, QString(), u"Reason\n\nTip"_s },
        { "no digit, no reason: the tooltip", std::nullopt, std::nullopt, u"Tip"_s, QString(), u"Tip"_s },
        { "an empty reason is dropped", std::nullopt, QString(), QString(), u"W"_s, u"W"_s },
        { "nothing left", std::nullopt, std::nullopt, QString(), QString(), QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptChipText::helpText(c.digit, c.reason, c.tooltip, c.summary), c.help);
    }
}

TEST(PromptChipTextTest, dataTextsShowVerbatim)
{
    QuickPrompt prompt { .id = u"custom-1"_s, .title = u"R&D <b>review</b>"_s, .shortTitle = u"R&D"_s };
    EXPECT_EQ(PromptChipText::title(prompt, true), u"R&D"_s);
    EXPECT_EQ(PromptChipText::title(prompt, false), prompt.title) << "a full chip always shows the title";
    prompt.shortTitle.reset();
    EXPECT_EQ(PromptChipText::title(prompt, true), prompt.title) << "no short title: the title";

    // Qt takes a single & in a button text as the mnemonic mark, so each one is doubled; the two
    // in the middle become four.
    EXPECT_EQ(PromptChipText::escapedMnemonic(u"R&D && more"_s), u"R&&D &&&& more"_s);
    const QString tip = PromptChipText::plainTooltip(u"<b>R&D</b>\n\nnext"_s);
    // Qt guesses whether a tooltip is rich text, so the data is escaped to keep its tags from
    // being rendered.
    EXPECT_TRUE(tip.contains(u"&lt;b&gt;R&amp;D&lt;/b&gt;"_s)) << tip.toStdString();
    EXPECT_FALSE(tip.contains(u"<b>"_s));
    // An empty text has to stay empty: any markup wrapped around it would give Qt something to
    // show.
    EXPECT_TRUE(PromptChipText::plainTooltip(QString()).isEmpty()) << "no tooltip at all";
}

TEST(ControlChipTextTest, theFoldToggleReadsTheHiddenCountUntilOpen)
{
    EXPECT_EQ(ControlChipText::foldCaption(false, 1), u"+1 more"_s);
    EXPECT_EQ(ControlChipText::foldAccessibleName(false, 1), u"Show 1 more prompts"_s);
    EXPECT_EQ(ControlChipText::foldTooltip(false), u"Show all prompts"_s);
    EXPECT_EQ(ControlChipText::foldSymbol(false), u"chevron.down"_s);
    // Once the fold is open the count no longer matters, not even 0.
    for (const qint64 hidden : { 0, 3, 40 }) {
        EXPECT_EQ(ControlChipText::foldCaption(true, hidden), u"Show less"_s);
        EXPECT_EQ(ControlChipText::foldAccessibleName(true, hidden), u"Show fewer prompts"_s);
    }
    EXPECT_EQ(ControlChipText::foldSymbol(true), u"chevron.up"_s);
}

TEST(QuickPromptsRulesTest, thePanelPutsThePinnedPromptsFirstInDigitOrder)
{
    const QList<QuickPromptsRules::BuiltinEntry> panel
        = QuickPromptsRules::panelBuiltins(QuickPromptResolver::Configuration());
    QStringList ids;
    for (const auto &entry : panel)
        ids.append(entry.prompt.id);
    // The whole order is fixed here. Sixteen ids just fill the fold tested below, so the default
    // panel hides nothing until customs are added.
    EXPECT_EQ(ids,
        QStringList({ u"answer"_s, u"whattoask"_s, u"unresolved"_s, u"agenda"_s, u"tasks"_s, u"brainstorm"_s,
            u"factcheck"_s, u"rhetoric"_s, u"dispute"_s, u"risks"_s, u"advice"_s, u"logdecision"_s, u"summary"_s,
            u"steelman"_s, u"commitments"_s, u"coachme"_s }));

    // A catalog missing a pinned prompt skips it; duplicates take the first.
    const QList<QuickPrompt> small { { .id = u"tasks"_s, .title = u"first"_s }, { .id = u"risks"_s },
        { .id = u"tasks"_s, .title = u"second"_s } };
    const auto few = QuickPromptsRules::panelBuiltins(QuickPromptResolver::Configuration(), small);
    ASSERT_EQ(few.size(), 2);
    EXPECT_EQ(few.at(0).prompt.title, u"first"_s);
    EXPECT_EQ(few.at(1).prompt.id, u"risks"_s);
}

TEST(QuickPromptsRulesTest, theFoldHidesWhatGoesBeyondSixteenChips)
{
    struct Case
    {
        const char *name;
        qsizetype builtins;
        qsizetype customs;
        bool expanded;
        qsizetype hidden;
        QuickPromptsRules::Shown shown;
    };
    // The hidden count is the total minus 16, never below 0, and built-ins take the places first.
    // 12 + 7 = 19 hides 3 and leaves 4 places for customs; 20 + 1 = 21 hides 5, namely four
    // built-ins and the custom.
    const QList<Case> cases {
        { "sixteen built-ins fit", 16, 0, false, 0, { 16, 0 } },
        { "customs wait behind the fold", 16, 3, false, 3, { 16, 0 } },
        { "open, everything shows", 16, 3, true, 3, { 16, 3 } },
        { "fewer built-ins leave room for customs", 12, 7, false, 3, { 12, 4 } },
        { "nothing to fold", 3, 2, false, 0, { 3, 2 } },
        { "more built-ins than the fold", 20, 1, false, 5, { 16, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This count takes no open flag: with 16 and 3 it stays 3 even while everything shows.
        EXPECT_EQ(QuickPromptsRules::hiddenCount(c.builtins, c.customs), c.hidden);
        EXPECT_EQ(QuickPromptsRules::uncappedShown(c.builtins, c.customs, c.expanded), c.shown);
    }
}

TEST(QuickPromptsRulesTest, anExcludedBuiltInIsDisabledWithoutDigitAndSaysWhy)
{
    const QuickPrompt answer { .id = u"answer"_s, .title = u"Answer"_s };
    // Same id as the catalog prompt but another title: adapting changes what the chip shows, not
    // what it runs.
    const QuickPrompt adapted { .id = u"answer"_s, .title = u"Answer the lecturer"_s };
    const PromptChipModel open
        = QuickPromptsRules::builtinChip({ answer, std::nullopt }, adapted, u"Workflow"_s, u"You mentioned"_s);
    EXPECT_EQ(open.digit, 1);
    EXPECT_FALSE(open.disabled);
    EXPECT_EQ(open.reason, u"You mentioned"_s);
    EXPECT_EQ(open.prompt, answer) << "a tap runs the catalog prompt";
    EXPECT_EQ(open.shown, adapted);

    // The exclusion's own reason takes the place of the one passed in, and the chip loses its
    // digit as well as being disabled.
    const auto exclusion = QuickPromptResolver::Exclusion::missingConnector(u"CRM"_s);
    const PromptChipModel excluded
        = QuickPromptsRules::builtinChip({ answer, exclusion }, adapted, u"Workflow"_s, u"You mentioned"_s);
    EXPECT_FALSE(excluded.digit.has_value());
    EXPECT_TRUE(excluded.disabled);
    EXPECT_EQ(excluded.reason, exclusion.reason());

    // A missing digit does not mean excluded: steelman is allowed here and still has none.
    const QuickPrompt steelman { .id = u"steelman"_s };
    EXPECT_FALSE(QuickPromptsRules::builtinChip({ steelman, std::nullopt }, steelman, {}, {}).digit.has_value());
    // A %1 in the title must come through as typed; a further arg() pass over the finished text
    // would replace it.
    EXPECT_EQ(QuickPromptsRules::deleteTitle(u"R&D %1"_s), u"Delete \u201CR&D %1\u201D?"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Checks how the palette turns quick prompts and a typed query into groups of rows, and how a
 * selection moves over those rows. Most tests go through groups(), which builds and filters the
 * groups, then flattened(), which joins them into the single list that row positions refer to. The
 * ids of the fixed rows and of the prompts are compared as plain string lists, so both content and
 * order are tested. When no title matches, a single freeform group takes the place of the usual
 * three.
 */
#include "Presentation/PalettePresentation.h"
#include "Presentation/WalkthroughSteps.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Palette = velmora::PalettePresentation;

namespace {

// The prompt text is the title plus " prompt", so it holds a word the title lacks. The filter test
// relies on this to show that prompt texts are not searched.
QuickPrompt prompt(const QString &id, const QString &title, const QString &tooltip = {})
{
    QuickPrompt made;
    made.id = id;
    made.title = title;
    made.tooltip = tooltip;
    made.prompt = title + u" prompt"_s;
    made.isCustom = QuickPrompt::hasCustomID(id);
    return made;
}

// Reduces rows to their ids, keeping order, so that a mismatch in content or order fails one
// comparison.
QStringList ids(const QList<Palette::Item> &rows)
{
    QStringList shown;
    for (const Palette::Item &row : rows)
        shown << row.id;
    return shown;
}

QStringList groupIDs(const QList<Palette::Group> &groups)
{
    QStringList shown;
    for (const Palette::Group &group : groups)
        shown << group.id;
    return shown;
}

std::string text(const QStringList &list)
{
    return list.join(u", "_s).toStdString();
}

// Four go rows, then four do rows, present whatever the prompts are. Prompt rows come after them,
// so the first prompt sits at position 8; the id test below counts on that.
const QStringList fixedRows { u"go-prepare"_s, u"go-live"_s, u"go-context"_s, u"go-apps"_s, u"do-walkthrough"_s,
    u"do-recap"_s, u"do-context"_s, u"do-settings"_s };

TEST(PalettePresentation, aBlankQueryShowsEveryGroupUnfilteredEvenAnEmptyAskGroup)
{
    const QList<QuickPrompt> prompts { prompt(u"answer"_s, u"Answer Last Question"_s, u"Respond"_s),
        prompt(u"custom-1"_s, u"Mine"_s) };
    // Spaces, tabs and a no-break space all count as blank, alone or mixed.
    for (const QString &query : { u""_s, u"   "_s, u"\t \t"_s, u"\u00a0 "_s }) {
        const QList<Palette::Group> groups = Palette::groups(prompts, query);
        ASSERT_EQ(groupIDs(groups), (QStringList { u"go"_s, u"do"_s, u"ask"_s })) << query.toStdString();
        // A prompt's row id is its own id behind "prompt-", so "custom-1" becomes
        // "prompt-custom-1".
        EXPECT_EQ(
            ids(Palette::flattened(groups)), (fixedRows + QStringList { u"prompt-answer"_s, u"prompt-custom-1"_s }))
            << query.toStdString();
    }

    const QList<Palette::Group> groups = Palette::groups(prompts, {});
    EXPECT_EQ(groups.at(0).title, u"Go"_s);
    EXPECT_EQ(groups.at(0).items.at(0),
        (Palette::Item { u"go-prepare"_s, u"Home"_s, u"today, recent calls, account"_s,
            Palette::Actions::Go { AppScreen::prepare } }));
    EXPECT_EQ(groups.at(1).items.at(0).subtitle, u"four panels, one job each"_s);
    EXPECT_EQ(groups.at(1).items.at(2).action, Palette::Action(Palette::Actions::Go { AppScreen::context }))
        << "Add context goes to the context screen";
    const Palette::Item &answer = groups.at(2).items.at(0);
    EXPECT_EQ(answer.title, u"Answer Last Question"_s);
    EXPECT_EQ(answer.subtitle, u"Respond"_s);
    // The action carries the whole prompt, not just its id, so the row must hold the same prompt
    // that was passed in.
    EXPECT_EQ(answer.action, Palette::Action(Palette::Actions::RunPrompt { prompts.at(0) }));
    EXPECT_EQ(groups.at(2).items.at(1).subtitle, std::nullopt) << "an empty tooltip is no subtitle";

    // Under a blank query the ask group stays even with no prompts. Under a real query a group
    // without rows is dropped, as the filter test shows.
    const QList<Palette::Group> none = Palette::groups({}, u" "_s);
    ASSERT_EQ(groupIDs(none), (QStringList { u"go"_s, u"do"_s, u"ask"_s }));
    EXPECT_TRUE(none.at(2).items.isEmpty());
}

TEST(PalettePresentation, filtersTitlesOnlyIgnoringCaseAndAccents)
{
    const QList<QuickPrompt> prompts {
        prompt(u"custom-resume"_s, u"Résumé du café"_s),
        prompt(u"custom-plain"_s, u"resume tips"_s),
        prompt(u"custom-creme"_s, u"CRÈME BRÛLÉE"_s),
        prompt(u"custom-city"_s, u"İstanbul office"_s),
        prompt(u"custom-ligature"_s, u"ﬁnance review"_s),
        prompt(u"custom-context"_s, u"Context check"_s, u"about the account"_s),
    };
    const struct
    {
        QString query;
        // Expected row ids across all groups, in group order. A lone "freeform" means that no
        // title matched.
        QStringList rows;
    } cases[] = {
        { u"context"_s, { u"go-context"_s, u"do-context"_s, u"prompt-custom-context"_s } },
        { u"  CoNtExT\t"_s, { u"go-context"_s, u"do-context"_s, u"prompt-custom-context"_s } },
        { u"resume"_s, { u"prompt-custom-resume"_s, u"prompt-custom-plain"_s } },
        { u"RÉSUMÉ"_s, { u"prompt-custom-resume"_s, u"prompt-custom-plain"_s } },
        { u"cafe"_s, { u"prompt-custom-resume"_s } },
        { u"creme brulee"_s, { u"prompt-custom-creme"_s } },
        { u"istanbul"_s, { u"prompt-custom-city"_s } },
        { u"fin"_s, { u"prompt-custom-ligature"_s } },
        { u"home"_s, { u"go-prepare"_s } },
        // Subtitles, ids and prompt texts are not searched.
        { u"account"_s, { u"freeform"_s } },
        { u"custom"_s, { u"freeform"_s } },
        { u"tips prompt"_s, { u"freeform"_s } },
    };
    for (const auto &expected : cases) {
        // "account" stands in Home's subtitle and in one prompt's tooltip, "custom" in each
        // prompt's id here, and "tips prompt" in one prompt text. All three must fall through to
        // the freeform row.
        const QList<Palette::Item> rows = Palette::flattened(Palette::groups(prompts, expected.query));
        EXPECT_EQ(ids(rows), expected.rows) << expected.query.toStdString() << " gave " << text(ids(rows));
    }

    const QList<Palette::Group> kept = Palette::groups(prompts, u"context"_s);
    EXPECT_EQ(groupIDs(kept), (QStringList { u"go"_s, u"do"_s, u"ask"_s })) << "groups keep their order";
    // Only prompts match "resume", so go and do disappear and ask is left alone.
    EXPECT_EQ(groupIDs(Palette::groups(prompts, u"resume"_s)), QStringList { u"ask"_s })
        << "a group with no row left goes";
}

TEST(PalettePresentation, aQueryNothingMatchesBecomesOneQuestionForTheComposer)
{
    const struct
    {
        QString query;
        // The text after trimming, which must appear both in the row's title and in its action.
        QString asked;
    } cases[] = {
        { u"  who owns the budget?\t"_s, u"who owns the budget?"_s },
        // Only spaces and tabs are trimmed, never line breaks.
        { u"\nzzz"_s, u"\nzzz"_s },
    };
    for (const auto &expected : cases) {
        const QList<Palette::Group> groups = Palette::groups({}, expected.query);
        // The sizes are asserted before at() is used, because at() on a missing element would
        // abort the run instead of failing one test.
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups.at(0).id, u"freeform"_s);
        EXPECT_EQ(groups.at(0).title, u"Ask the assistant"_s);
        ASSERT_EQ(groups.at(0).items.size(), 1);
        // The quotation marks belong to the title only; the Ask action carries the bare question.
        EXPECT_EQ(groups.at(0).items.at(0),
            (Palette::Item { u"freeform"_s, u"Ask: “"_s + expected.asked + u"”"_s,
                u"sends to the composer with the transcript behind it"_s, Palette::Actions::Ask { expected.asked } }));
    }
}

TEST(PalettePresentation, rowIDsNeverCollideWhateverThePromptsAreCalled)
{
    // Stored prompts can share an id, reuse a built-in's id, take the form a repeat is given, or
    // share titles; each row must still find its own position by its id.
    QList<QuickPrompt> prompts = QuickPrompts::all();
    // Covers two prompts with the same custom id, one that reuses "answer", two whose ids already
    // end in "~2", and two with an empty id.
    const QList<QuickPrompt> stored {
        prompt(u"custom-a"_s, u"Answer Last Question"_s),
        prompt(u"custom-a"_s, u"Answer Last Question"_s),
        prompt(u"answer"_s, u"Answer Last Question"_s),
        prompt(u"answer~2"_s, u"Answer"_s),
        prompt(u"custom-a~2"_s, u"Answer"_s),
        prompt(u""_s, u"Answer"_s),
        prompt(u""_s, u"Answer"_s),
    };
    prompts += stored;

    const QList<Palette::Item> all = Palette::flattened(Palette::groups(prompts, {}));
    // Eight fixed rows plus one row for each prompt: a repeated id must not make a row vanish.
    ASSERT_EQ(all.size(), 8 + QuickPrompts::all().size() + stored.size());
    const QStringList allIDs = ids(all);
    // The set drops repeats, so its size equals the list's only when no id occurs twice.
    EXPECT_EQ(QSet<QString>(allIDs.begin(), allIDs.end()).size(), allIDs.size()) << text(allIDs);
    for (qsizetype position = 0; position < all.size(); ++position)
        EXPECT_EQ(Palette::indexOf(all, all.at(position).id), position) << all.at(position).id.toStdString();
    // Skips the eight fixed rows, so the first id left belongs to the first built-in prompt.
    EXPECT_EQ(allIDs.mid(8, QuickPrompts::all().size()).first(), u"prompt-agenda"_s)
        << "a prompt whose id is free keeps the plain form";

    // Filtering keeps each row's id, so a row is the same row whatever was typed.
    const QList<Palette::Item> filtered = Palette::flattened(Palette::groups(prompts, u"answer"_s));
    // All seven stored titles contain "answer" and so does one built-in title, which makes eight
    // rows.
    ASSERT_EQ(filtered.size(), 1 + stored.size());
    for (const Palette::Item &row : filtered) {
        const qsizetype position = Palette::indexOf(all, row.id);
        ASSERT_GE(position, 0) << row.id.toStdString();
        // Compares the whole row, so title, subtitle and action must also be unchanged by
        // filtering.
        EXPECT_EQ(all.at(position), row);
    }
    EXPECT_EQ(Palette::indexOf(all, u"nothing"_s), -1);
}

TEST(PalettePresentation, walkthroughSubtitleSpellsSmallCounts)
{
    const struct
    {
        qsizetype steps;
        QString subtitle;
    } cases[] = {
        { 0, u"no panels, one job each"_s },
        { 1, u"one panel, one job each"_s },
        { 4, u"four panels, one job each"_s },
        { 7, u"seven panels, one job each"_s },
        { 8, u"8 panels, one job each"_s },
        { 12, u"12 panels, one job each"_s },
    };
    for (const auto &expected : cases) {
        // Makes a list of the given length by repeating one step. Only the number of steps matters
        // to the subtitle, so any step would do.
        const QList<WalkthroughStep> steps(expected.steps, WalkthroughSteps::all().at(2));
        EXPECT_EQ(Palette::walkthroughSubtitle(steps), expected.subtitle) << expected.steps;
    }
    // The real walkthrough has four steps. Adding or removing one changes this text and the
    // subtitle expected in the first test.
    EXPECT_EQ(Palette::walkthroughSubtitle(WalkthroughSteps::all()), u"four panels, one job each"_s);
}

TEST(PalettePresentation, theSelectionStaysOnTheRowsWithoutWrappingAround)
{
    const struct
    {
        qsizetype selection;
        qsizetype delta;
        qsizetype count;
        // The result is held between 0 and count - 1: from 2, one step down over 3 rows stays at
        // 2. With no rows it is 0, although no row has that position.
        qsizetype moved;
    } moves[] = {
        { 0, +1, 3, 1 },
        { 2, +1, 3, 2 },
        { 0, -1, 3, 0 },
        { 1, -1, 3, 0 },
        // The rows shrank under the selection.
        { 9, 0, 3, 2 },
        { 4, +1, 0, 0 },
    };
    for (const auto &expected : moves)
        EXPECT_EQ(Palette::movedSelection(expected.selection, expected.delta, expected.count), expected.moved)
            << expected.selection << " by " << expected.delta << " over " << expected.count;

    const QList<Palette::Item> rows = Palette::flattened(Palette::groups({}, {}));
    EXPECT_EQ(Palette::defaultRow(rows, 0)->id, u"go-prepare"_s);
    // With no prompts there are eight rows, so 99 is clamped to position 7, the settings row.
    EXPECT_EQ(Palette::defaultRow(rows, 99)->id, u"do-settings"_s);
    EXPECT_EQ(Palette::defaultRow({}, 0), std::nullopt);

    // The selection counts from 0 and the text from 1, so selection 2 reads "3 of 12". With no
    // rows the text is empty, not "1 of 0".
    EXPECT_EQ(Palette::counterText(2, 12), u"3 of 12"_s);
    EXPECT_EQ(Palette::counterText(0, 1), u"1 of 1"_s);
    EXPECT_EQ(Palette::counterText(0, 0), QString());
}

} // namespace

} // namespace VELMORA_UNITY_ID

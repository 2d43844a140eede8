/*
 * Checks which entries the export menu offers, in which order, and when it is enabled. The menu is
 * a pure function: a test fills an Inputs value, model() derives the whole Model from it, and the
 * test compares entries or flags, with no store involved. Most tests start from everything() and
 * take things away, so a missing entry can be traced to the input that was changed. The last tests
 * cover what the export itself needs: file extensions, file titles and failure messages.
 */
#include "Presentation/AnswerExportMenu.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AnswerExportMenu;
using namespace Qt::StringLiterals;

namespace {

// A finished answer with everything offered: tasks and a tracker, Docs at scope version 8, one
// spreadsheet proposal, two tables, an undo and Notion.
Inputs everything()
{
    Inputs in;
    in.hasContent = true;
    in.canExportAnswer = true;
    in.hasTasks = true;
    in.hasWritebackTarget = true;
    in.googleHasDocsScope = true;
    in.googleScopeVersion = 8;
    in.spreadsheetProposals = { u"Create a spreadsheet “Plan” with 2 rows"_s };
    in.tableCount = 2;
    in.lastCreatedSpreadsheetTitle = u"Plan"_s;
    in.canExportToNotion = true;
    return in;
}

// Reduces a model to its visible lines, so that order and presence are compared in one step. A
// divider has no wording to compare and is written as a dash, which keeps its position in the
// check.
QStringList texts(const Model &model)
{
    QStringList out;
    for (const Entry &entry : model.entries)
        out.append(entry.action == Action::divider ? u"—"_s : entry.text);
    return out;
}

TEST(AnswerExportMenu, theEntriesFollowTheirOrderAndConditions)
{
    const struct
    {
        const char *name;
        std::function<void(Inputs &)> change;
        QStringList entries;
    } cases[] = {
        { "everything", [](Inputs &) {},
            { u"Copy whole dialog"_s, u"—"_s, u"Word document (.docx)"_s, u"Send tasks to a tracker…"_s,
                u"Google Docs"_s, u"Create a spreadsheet “Plan” with 2 rows"_s, u"Table 1 as CSV"_s,
                u"Table 1 as JSON"_s, u"Table 1 as Excel"_s, u"Table 2 as CSV"_s, u"Table 2 as JSON"_s,
                u"Table 2 as Excel"_s, u"Move “Plan” to Trash"_s, u"Notion page"_s } },
        { "content but nothing to export",
            [](Inputs &in) {
                in = Inputs {};
                // With content alone there is no export entry, and then the divider is left out
                // too.
                in.hasContent = true;
            },
            { u"Copy whole dialog"_s } },
        { "one table uses the bare name",
            [](Inputs &in) {
                in = Inputs {};
                in.canExportAnswer = true;
                // The number exists to tell tables apart: with one table the entry reads "Table as
                // CSV", with two it reads "Table 1 as CSV" and "Table 2 as CSV".
                in.tableCount = 1;
            },
            { u"Copy whole dialog"_s, u"—"_s, u"Word document (.docx)"_s, u"Table as CSV"_s, u"Table as JSON"_s,
                u"Table as Excel"_s } },
        { "scope version 7 hides Google Docs, a missing tracker the tracker entry",
            [](Inputs &in) {
                // The Docs scope and the tasks are still true from everything(), so this shows
                // that each of them is not enough by itself.
                in.googleScopeVersion = 7;
                in.hasWritebackTarget = false;
                in.spreadsheetProposals.clear();
                in.tableCount = 0;
                in.lastCreatedSpreadsheetTitle.reset();
                in.canExportToNotion = false;
            },
            { u"Copy whole dialog"_s, u"—"_s, u"Word document (.docx)"_s } },
        { "no Docs scope, no tasks",
            [](Inputs &in) {
                // The reverse of the case before: scope version 8 and the tracker are still there,
                // but the scope and the tasks they belong to are not. The undo and Notion entries
                // stay without any table or proposal.
                in.googleHasDocsScope = false;
                in.hasTasks = false;
                in.tableCount = 0;
                in.spreadsheetProposals.clear();
            },
            { u"Copy whole dialog"_s, u"—"_s, u"Word document (.docx)"_s, u"Move “Plan” to Trash"_s,
                u"Notion page"_s } },
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that one case's changes do not carry over into the next.
        Inputs in = everything();
        c.change(in);
        EXPECT_EQ(texts(model(in)), c.entries) << c.name;
    }
}

TEST(AnswerExportMenu, streamingHidesTheTrackerAndDisablesCopying)
{
    // canExportAnswer stays unset, which leaves copying as the sole entry. It remains listed while
    // the answer streams, but disabled.
    Inputs in;
    in.streaming = true;
    in.hasContent = true;
    in.hasTasks = true;
    const Model streaming = model(in);
    EXPECT_FALSE(streaming.trackerButtonShown);
    EXPECT_TRUE(streaming.menuShown);
    // Must stop the test on failure, because first() may not be called on an empty list.
    ASSERT_EQ(streaming.entries.size(), 1);
    EXPECT_FALSE(streaming.entries.first().enabled);

    in.streaming = false;
    const Model ended = model(in);
    EXPECT_TRUE(ended.trackerButtonShown) << "the button needs no tracker; the menu entry does";
    EXPECT_TRUE(ended.entries.first().enabled);

    EXPECT_FALSE(model(Inputs {}).menuShown);
}

TEST(AnswerExportMenu, eitherExportBusyTurnsTheMenuIntoASpinner)
{
    // Covers the three combinations in which at least one export runs; the idle model below is the
    // fourth, with neither.
    for (const auto &[docx, elsewhere] : { std::pair { true, false }, { false, true }, { true, true } }) {
        Inputs in = everything();
        in.exportingDOCX = docx;
        in.exportingElsewhere = elsewhere;
        const Model busy = model(in);
        EXPECT_TRUE(busy.showsSpinner);
        EXPECT_FALSE(busy.menuEnabled);
        EXPECT_TRUE(busy.trackerButtonShown) << "the tracker stays usable";
    }
    const Model idle = model(everything());
    EXPECT_FALSE(idle.showsSpinner);
    EXPECT_TRUE(idle.menuEnabled);
}

TEST(AnswerExportMenu, tableEntriesCarryTheirPositionIconAndExtension)
{
    const Model m = model(everything());
    QList<Entry> tables;
    // The extension doubles as the test for a table entry: for every other action it is empty.
    for (const Entry &entry : m.entries)
        if (!tableExtension(entry.action).isEmpty())
            tables.append(entry);
    // Two tables in three formats make six entries, grouped by table. So tables[3] is the first
    // entry of the second table: its index is 1, counted from zero, while its text says "Table 2".
    ASSERT_EQ(tables.size(), 6);
    EXPECT_EQ(tables[3].index, 1);
    EXPECT_EQ(tableExtension(tables[3].action), u"csv"_s);
    EXPECT_EQ(tables[4].icon, u"curlybraces"_s);
    EXPECT_EQ(tableExtension(tables[5].action), u"xlsx"_s);
    EXPECT_EQ(tables[5].icon, u"tablecells.badge.ellipsis"_s);
}

TEST(AnswerExportMenu, fileTitlesAndNames)
{
    const QDateTime date(QDate(2025, 3, 4), QTime(9, 30), Qt::UTC);
    // The position is counted from zero, but the suffix from one: position 0 gets no suffix and
    // position 1 gets "(2)", which keeps the files of one answer apart. Neither title shows the
    // date, as a name is given.
    EXPECT_EQ(tableFileTitle(u"Q3 pilot review"_s, date, 0), u"Assistant chat · Q3 pilot review"_s);
    EXPECT_EQ(tableFileTitle(u"Q3 pilot review"_s, date, 1), u"Assistant chat · Q3 pilot review (2)"_s);

    // The same words as the store's own Word export failures: there is one Word export.
    EXPECT_EQ(wordExportFailed(u"No room."_s), u"Word export failed: No room."_s);
    EXPECT_EQ(tableExportFailed(u"No room."_s), u"Table export failed: No room."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

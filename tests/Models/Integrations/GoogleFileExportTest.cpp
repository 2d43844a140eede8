/*
 * Follows a markdown answer on its way to file proposals. A line is split into cells, a row of
 * dashes marks the line above it as a header, header and body rows gather into a table, and each
 * table becomes a proposal with a title, a summary and an id. The last test also builds update,
 * document and delete proposals directly and checks the sentence each one shows the user.
 */
#include "Models/Integrations/GoogleFileExport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Table = GoogleFileExport::Table;

TEST(GoogleFileExport, cellsOfALine)
{
    // A nullopt in `cells` means the line is not a table row at all, which happens as soon as
    // fewer than two cells come out.
    struct Case
    {
        QString line;
        std::optional<QStringList> cells;
    };
    // The literals hold C++ escapes: `\\|` is one backslash and a pipe, which becomes a pipe
    // inside the cell, while the lone backslash in `a\\b` stays as it is.
    const QList<Case> cases {
        { u"| a | b |"_s, QStringList { u"a"_s, u"b"_s } },
        { u"a | b"_s, QStringList { u"a"_s, u"b"_s } }, // no outer pipes
        { u"\t| one |  "_s, std::nullopt }, // a single cell
        { u"no pipes"_s, std::nullopt }, { u"|"_s, std::nullopt },
        { u"| x \\| y | z |"_s, QStringList { u"x | y"_s, u"z"_s } }, // escaped pipe
        { u"| line<br>break | a\\b |"_s, QStringList { u"line\nbreak"_s, u"a\\b"_s } },
        { u"| a | b \\|"_s, QStringList { u"a"_s, u"b |"_s } }, // ends in an escaped pipe
    };
    for (const Case &c : cases)
        EXPECT_EQ(GoogleFileExport::cells(c.line), c.cells) << c.line.toStdString();
}

TEST(GoogleFileExport, separatorRows)
{
    // Colons and blanks may stand among the dashes, so `- -` passes as a separator cell.
    EXPECT_TRUE(GoogleFileExport::isSeparator({ u":---:"_s, u"- -"_s }, 2));
    EXPECT_FALSE(GoogleFileExport::isSeparator({ u"---"_s, u""_s }, 2));
    EXPECT_FALSE(GoogleFileExport::isSeparator({ u"---"_s, u"-x-"_s }, 2));
    // Colons alone are not enough: a cell needs at least one dash.
    EXPECT_FALSE(GoogleFileExport::isSeparator({ u":::"_s, u"---"_s }, 2));
    // The cell count must equal the column count passed in, here one against two.
    EXPECT_FALSE(GoogleFileExport::isSeparator({ u"---"_s }, 2));
}

TEST(GoogleFileExport, tablesNeedTwoBodyRowsAndEndAtTheFirstRaggedRow)
{
    // The blank line closes Name/Owner after one body row, too few to keep. Task/Due has two rows
    // when the three-cell line stops it.
    const QString answer = u"Intro\n"
                           u"| Name | Owner |\n"
                           u"|---|---|\n"
                           u"| Plan | Dana |\n"
                           u"\n"
                           u"| Task | Due |\n"
                           u"| :-- | --: |\n"
                           u"| Book | Mon |\n"
                           u"| Send | Fri |\n"
                           u"| Extra | cell | too many |\n"
                           u"| A | B |\n"
                           u"| - | - |\n"
                           u"| 1 | 2 |\n"
                           u"| 3 | 4 |"_s;
    const QList<Table> tables = GoogleFileExport::tables(answer);
    ASSERT_EQ(tables.size(), 2) << "the one-row table is dropped";
    EXPECT_EQ(tables[0], (Table { { u"Task"_s, u"Due"_s }, { { u"Book"_s, u"Mon"_s }, { u"Send"_s, u"Fri"_s } } }));
    // The ragged row ended the first table; the walk went on from it and found the next one.
    EXPECT_EQ(tables[1], (Table { { u"A"_s, u"B"_s }, { { u"1"_s, u"2"_s }, { u"3"_s, u"4"_s } } }));
    // The blank first cell keeps the second line from being a separator, so the two good rows
    // below it have no header to belong to.
    EXPECT_TRUE(GoogleFileExport::tables(u"| a | b |\n|  | - |\n| 1 | 2 |\n| 3 | 4 |"_s).isEmpty());
    EXPECT_TRUE(GoogleFileExport::tables(QString()).isEmpty());
}

TEST(GoogleFileExport, proposalsAreTitledNumberedAndSummarised)
{
    const QString table = u"| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n"_s;
    // The blank line between the copies is what makes them two tables.
    const QList<GoogleFileExport::Proposal> two = GoogleFileExport::proposals(table + u"\n"_s + table, u"Plan/Q3"_s);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].kind, GoogleFileExportProposal::Kind::createSpreadsheet);
    // A slash cannot stay in the title and turns into a space.
    EXPECT_EQ(two[0].title, u"Plan Q3"_s);
    EXPECT_EQ(two[1].title, u"Plan Q3 (2)"_s);
    EXPECT_EQ(two[0].summary(), u"Create a spreadsheet “Plan Q3” with 2 rows"_s);
    EXPECT_NE(two[0].id(), two[1].id());

    // Titles that cut to the same 120 characters give equal summaries and still two proposals.
    const QList<GoogleFileExport::Proposal> long_
        = GoogleFileExport::proposals(table + u"\n"_s + table, QString(130, u'x'));
    ASSERT_EQ(long_.size(), 2);
    // The number is added before the cut: 130 characters plus ` (2)` make 134, and cutting to 120
    // removes the suffix. The id therefore cannot depend on the summary alone.
    EXPECT_EQ(long_[0].summary(), long_[1].summary());
    EXPECT_NE(long_[0].id(), long_[1].id());
    EXPECT_NE(long_[0], long_[1]);

    const QList<GoogleFileExport::Proposal> bare = GoogleFileExport::proposals(table + u"\n"_s + table, u"<>:|"_s);
    // Nothing usable is left of this title, so the fallback name steps in. The second title still
    // has its `(2)` and so is not empty, which is why it gets no fallback.
    EXPECT_EQ(bare[0].title, u"Brindove export"_s);
    EXPECT_EQ(bare[1].title, u"(2)"_s);
    // Three spaces become two: the first pair shrinks to one and the third is not looked at again.
    EXPECT_EQ(GoogleFileExport::proposals(table, u"a   b"_s)[0].title, u"a  b"_s) << "one pass of the double space";
    EXPECT_EQ(GoogleFileExport::proposals(table, QString(130, u'x'))[0].title.size(), 120);

    const GoogleFileExport::Table rows { { u"a"_s }, { { u"1"_s } } };
    // The count is put in as a bare number, with no singular form for one row.
    EXPECT_EQ(GoogleFileExportProposal::updateSpreadsheet(u"id"_s, u"T"_s, rows).summary(),
        u"Replace the contents of “T” with 1 rows"_s);
    EXPECT_EQ(GoogleFileExportProposal::createDocument(u"T"_s, u"b"_s).summary(), u"Create a document “T”"_s);
    EXPECT_EQ(GoogleFileExportProposal::deleteFile(u"id"_s, u"T"_s, u"it is a duplicate"_s).summary(),
        u"Delete “T” — it is a duplicate. This cannot be undone."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID

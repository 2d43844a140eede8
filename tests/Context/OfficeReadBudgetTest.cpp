#include "Context/ContextImporter.h"
#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Context/ReadBudget.h"
#include "Context/ZipArchive.h"
#include "Platform/Async/Errors.h"
#include "support/HostileOffice.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <atomic>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString workbookLabel = u"Excel workbook"_s;
const QString deckLabel = u"PowerPoint deck"_s;

} // namespace

// One part named by many entries is read once: the text holds it once, not once per entry.
TEST(OfficeReadBudget, aPartNamedManyTimesIsReadOnce)
{
    const QString workbook
        = OfficeDocument::spreadsheet(ZipArchive(HostileOffice::repeatedSheetWorkbook(1'000, 4'000)), workbookLabel);
    EXPECT_EQ(workbook.count(u"\n## Sheet: "_s), 1);
    EXPECT_TRUE(workbook.startsWith(u"Excel workbook — 1 sheet, "_s)) << qPrintable(workbook.left(80));

    const QString deck
        = OfficeDocument::presentation(ZipArchive(HostileOffice::repeatedSlideDeck(1'000, 2'000)), deckLabel);
    EXPECT_EQ(deck.count(u"\n## Slide "_s), 1);
    EXPECT_TRUE(deck.startsWith(u"PowerPoint deck — 1 of 1000 slides."_s)) << qPrintable(deck.left(80));
}

// Past any of its three limits a file ends with a message that says so; within them it reads.
TEST(OfficeReadBudget, aFilePastItsWorkBudgetEndsWithAClearError)
{
    const ZipArchive workbook(HostileOffice::distinctSheetWorkbook(20, 64 * 1024));
    struct Case
    {
        const char *name;
        ReadBudget::Limits limits;
        bool reads;
    };
    const Case cases[] = {
        { "generous", {}, true },
        { "parts", { .parts = 10 }, false },
        { "inflated bytes", { .inflatedBytes = 512 * 1024 }, false },
        { "xml nodes", { .xmlNodes = 20'000 }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadBudget budget(workbookLabel, {}, c.limits);
        if (c.reads) {
            EXPECT_NO_THROW(OfficeDocument::spreadsheet(workbook, workbookLabel, budget));
            continue;
        }
        try {
            OfficeDocument::spreadsheet(workbook, workbookLabel, budget);
            ADD_FAILURE() << "read past its budget";
        } catch (const OfficeImportError &error) {
            EXPECT_EQ(error.kind(), OfficeImportError::Kind::tooMuchWork);
            EXPECT_EQ(error.userMessage(),
                u"That Excel workbook takes far more work to read than its size suggests, so Brindove stopped. Open it "
                u"in its own app, save just the part you need as a fresh copy, and add that instead."_s);
        }
    }
}

// A cancel is seen inside one large part, not only between parts: the check is asked again and
// again while a single 48 MB worksheet is inflated and parsed, and the first yes ends the read.
TEST(OfficeReadBudget, aCancelIsSeenWhileOnePartIsRead)
{
    const QByteArray bytes = HostileOffice::repeatedSheetWorkbook(10, 48LL * 1024 * 1024);
    std::atomic<int> asked = 0;
    const auto cancelAfter = [&asked](int calls) { return [&asked, calls] { return ++asked > calls; }; };
    EXPECT_THROW(OfficeDocument::extractText(bytes, workbookLabel, cancelAfter(40)), CancellationError);
    EXPECT_EQ(asked.load(), 41);

    // The same through the importer, on a file the caller opened.
    QTemporaryFile file(u"XXXXXX.xlsx"_s);
    ASSERT_TRUE(file.open());
    file.write(bytes);
    file.flush();
    asked = 0;
    EXPECT_THROW(
        ContextImporter::extractText(int(file.handle()), u"hostile.xlsx"_s, cancelAfter(40)), CancellationError);
    EXPECT_EQ(asked.load(), 41);
}

// Once a sheet can write no more rows, its remaining rows are counted rather than read: the
// header counts them as the reader would, prefixed, empty and self-closing ones alike.
TEST(OfficeReadBudget, rowsPastWhatCanBeWrittenAreStillCounted)
{
    QByteArray rows;
    for (int row = 1; row <= 5'001; ++row)
        rows += "<x:row r=\"" + QByteArray::number(row)
            + "\"><x:c t=\"inlineStr\"><x:is><x:t>cell</x:t></x:is></x:c></x:row>";
    rows += "<x:row r=\"6000\"/><x:row\n r=\"6001\"></x:row><x:rowBreaks/><x:c><x:v>row</x:v></x:c>";
    ZipWriter writer;
    writer.add(u"xl/workbook.xml"_s,
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Big\" r:id=\"rId1\"/></sheets></workbook>", 8);
    writer.add(u"xl/_rels/workbook.xml.rels"_s,
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>", 8);
    writer.add(u"xl/worksheets/sheet1.xml"_s,
        "<x:worksheet xmlns:x=\"urn:x\"><x:sheetData>" + rows + "</x:sheetData></x:worksheet>", 8);
    const QString text = OfficeDocument::spreadsheet(ZipArchive(writer.archive()), workbookLabel);
    EXPECT_TRUE(text.startsWith(u"Excel workbook — 1 sheet, 5000 of 5003 rows.\n"_s)) << qPrintable(text.left(80));
    EXPECT_TRUE(text.contains(u"Rows past the 60k-character context budget are NOT included."_s));
}

} // namespace VELMORA_UNITY_ID

#include "Context/ContextImporter.h"
#include "Context/ContextTextLimit.h"
#include "Platform/Text/UnicodeText.h"
#include "support/HostileOffice.h"
#include "support/LargeDocuments.h"
#include "support/LargestAllocation.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace velmora::test::LargeDocuments;
using namespace Qt::StringLiterals;

namespace {

// Each file below is larger than this, whole or inflated; a reader holds at most a small multiple
// of the text limit at once, well below it: here the XML reader's buffer for the longest token a
// part may hold.
constexpr qint64 largeBytes = 24LL * 1024 * 1024;
constexpr qint64 heldBytesLimit = 12LL * 1024 * 1024;

const QString documentCut
    = ContextTextLimit::cutNotice(ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
const QString pagesCut = ContextTextLimit::cutNotice(
    u"Pages"_s, u"Split the PDF, or export just the pages you need to a new one, and add that."_s);

} // namespace

// Every reader takes a large file from disk, as the importer does, holding no more than a small
// multiple of the text limit at once, and still gives its whole text, or its text cut at the
// limit with the notice.
TEST(ContextReaderMemory, largeFilesAreReadWithoutHoldingThemWhole)
{
    VELMORA_REQUIRE_ALLOCATION_HOOKS();
    const QByteArray worksheet = HostileOffice::worksheetRows(largeBytes);
    const QByteArray shortBody = "<w:p><w:r><w:t>Venue booked.</w:t></w:r></w:p>"
                                 "<w:p><w:r><w:t>Catering due in March.</w:t></w:r></w:p>";
    struct Case
    {
        const char *what;
        QString fileName;
        std::function<QByteArray()> bytes;
        std::function<void(const QString &text)> check;
    };
    const QList<Case> cases {
        { "a document part that inflates to 24 MB of mostly markup", u"report.docx"_s,
            [] { return wordPackage(markupParagraphs(1'000, 25 * 1024)); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"Paragraph 1 of the long report, with a sentence of plain words.\n"_s));
                ASSERT_TRUE(text.endsWith(documentCut));
                EXPECT_LE(text::characterCount(text.chopped(documentCut.size())), ContextTextLimit::characters);
            } },
        { "a run of text that inflates to 24 MB", u"run.docx"_s,
            [] {
                return wordPackage(joined({ "<w:p><w:r><w:t>Introduction.</w:t></w:r></w:p><w:p><w:r><w:t>",
                    QByteArray(largeBytes, 'x'), "</w:t></w:r></w:p>" }));
            },
            [](const QString &text) { EXPECT_EQ(text, u"Introduction."_s + documentCut); } },
        { "a 24 MB package whose text is short", u"brief.docx"_s,
            [&] { return wordPackage(shortBody, QByteArray(largeBytes, '\x89')); },
            [](const QString &text) { EXPECT_EQ(text, u"Venue booked.\nCatering due in March."_s); } },
        { "a worksheet that inflates to 24 MB", u"rows.xlsx"_s,
            [&] { return HostileOffice::distinctSheetWorkbook(1, largeBytes); },
            [&](const QString &text) {
                // Every row is counted, also those the reader only scanned once the text was full.
                EXPECT_TRUE(text.contains(u" of %1 rows.\n"_s.arg(worksheet.count("<row>"))))
                    << text.left(200).toStdString();
                EXPECT_TRUE(text.contains(u"Rows past the 60k-character context budget are NOT included."_s));
            } },
        { "a slide that inflates to 24 MB", u"deck.pptx"_s, [] { return deckWithLargeSecondSlide(largeBytes); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"PowerPoint deck — 1 of 2 slides.\n"_s)) << text.left(200).toStdString();
                EXPECT_TRUE(text.endsWith(u"## Slide 1\nAgenda"_s)) << text.right(200).toStdString();
            } },
        { "a 24 MB RTF document", u"notes.rtf"_s, [] { return rtfNotes(largeBytes); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"A paragraph of the long notes, with bold words.\n"_s))
                    << text.left(200).toStdString();
                ASSERT_TRUE(text.endsWith(documentCut)) << text.right(200).toStdString();
                EXPECT_EQ(text::characterCount(text.chopped(documentCut.size())), ContextTextLimit::characters);
            } },
        { "a 24 MB PDF", u"scan.pdf"_s,
            [] { return pdfFile(60, "of the quarterly report, one line of plain words to read", largeBytes); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"Page 1 of the quarterly report"_s)) << text.left(200).toStdString();
                ASSERT_TRUE(text.endsWith(pagesCut)) << text.right(200).toStdString();
                EXPECT_LE(text::characterCount(text.chopped(pagesCut.size())), ContextTextLimit::characters);
            } },
    };
    const QTemporaryDir folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(c.fileName);
        write(path, c.bytes());
        QString text;
        const std::optional<qint64> held = largestAllocationDuring([&] { text = ContextImporter::extractText(path); });
        EXPECT_LT(*held, heldBytesLimit);
        c.check(text);
        QFile::remove(path);
    }
}

} // namespace VELMORA_UNITY_ID

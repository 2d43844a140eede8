#include "Context/ContextImporter.h"
#include "Context/ContextTextLimit.h"
#include "Platform/Text/UnicodeText.h"
#include "support/HostileOffice.h"
#include "support/LargestAllocation.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Each file below is larger than this, whole or inflated; a reader holds at most a small multiple
// of the text limit at once, well below it.
constexpr qint64 largeBytes = 40LL * 1024 * 1024;
constexpr qint64 heldBytesLimit = 4LL * 1024 * 1024;

const QString documentCut
    = ContextTextLimit::cutNotice(ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
const QString pagesCut = ContextTextLimit::cutNotice(
    u"Pages"_s, u"Split the PDF, or export just the pages you need to a new one, and add that."_s);

QByteArray wordPackage(const QByteArray &body, const QByteArray &media = {})
{
    ZipWriter writer;
    writer.add(u"[Content_Types].xml"_s, "<Types/>");
    writer.add(u"word/document.xml"_s,
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>"
            + body + "</w:body></w:document>",
        8);
    if (!media.isEmpty())
        writer.add(u"word/media/image1.png"_s, media);
    return writer.archive();
}

// Paragraphs of one short line, each under a run property whose value is `markup` bytes long: a
// part that is mostly markup.
QByteArray markupParagraphs(int count, qint64 markup)
{
    const QByteArray font = QByteArray(markup, 'f');
    QByteArray body;
    for (int i = 1; i <= count; ++i)
        body += "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + font + "\"/></w:rPr><w:t>Paragraph " + QByteArray::number(i)
            + " of the long report, with a sentence of plain words.</w:t></w:r></w:p>";
    return body;
}

// A deck whose first slide is short and whose second holds `bytes` of paragraphs.
QByteArray deckWithLargeSecondSlide(qint64 bytes)
{
    const auto slide = [](const QByteArray &paragraphs) -> QByteArray {
        return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody>" + paragraphs
            + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    const QByteArray line = "<a:p><a:r><a:t>Quarterly plan line</a:t></a:r></a:p>";
    return ZipWriter()
        .add(u"ppt/presentation.xml"_s,
            "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/>"
            "<p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>",
            8)
        .add(u"ppt/_rels/presentation.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/>"
            "<Relationship Id=\"rId2\" Target=\"slides/slide2.xml\"/></Relationships>",
            8)
        .add(u"ppt/slides/slide1.xml"_s, slide("<a:p><a:r><a:t>Agenda</a:t></a:r></a:p>"), 8)
        .add(u"ppt/slides/slide2.xml"_s, slide(line.repeated(int(bytes / line.size()))), 8)
        .archive();
}

// A PDF of `pages` pages, each of twenty lines of `line`, and a stream of `padding` bytes that no
// page uses.
QByteArray pdfFile(int pages, const QByteArray &line, qint64 padding)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qint64> offsets;
    const auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int page = 0; page < pages; ++page)
        kids += QByteArray::number(4 + 2 * page) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 0; page < pages; ++page) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents "
            + QByteArray::number(5 + 2 * page) + " 0 R >>");
        QByteArray content = "BT /F1 8 Tf 20 760 Td 10 TL\n";
        for (int row = 0; row < 20; ++row)
            content += "(Page " + QByteArray::number(page + 1) + " " + line + ") Tj T*\n";
        content += "ET";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    object("<< /Length " + QByteArray::number(padding) + " >>\nstream\n" + QByteArray(padding, ' ') + "\nendstream");
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : std::as_const(offsets))
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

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
        { "a document part that inflates to 40 MB of mostly markup", u"report.docx"_s,
            [] { return wordPackage(markupParagraphs(1'600, 25 * 1024)); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"Paragraph 1 of the long report, with a sentence of plain words.\n"_s));
                ASSERT_TRUE(text.endsWith(documentCut));
                EXPECT_LE(text::characterCount(text.chopped(documentCut.size())), ContextTextLimit::characters);
            } },
        { "a 40 MB package whose text is short", u"brief.docx"_s,
            [&] { return wordPackage(shortBody, QByteArray(largeBytes, '\x89')); },
            [](const QString &text) { EXPECT_EQ(text, u"Venue booked.\nCatering due in March."_s); } },
        { "a worksheet that inflates to 40 MB", u"rows.xlsx"_s,
            [&] { return HostileOffice::distinctSheetWorkbook(1, largeBytes); },
            [&](const QString &text) {
                // Every row is counted, also those the reader only scanned once the text was full.
                EXPECT_TRUE(text.contains(u" of %1 rows.\n"_s.arg(worksheet.count("<row>"))))
                    << text.left(200).toStdString();
                EXPECT_TRUE(text.contains(u"Rows past the 60k-character context budget are NOT included."_s));
            } },
        { "a slide that inflates to 40 MB", u"deck.pptx"_s, [] { return deckWithLargeSecondSlide(largeBytes); },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"PowerPoint deck — 1 of 2 slides.\n"_s)) << text.left(200).toStdString();
                EXPECT_TRUE(text.endsWith(u"## Slide 1\nAgenda"_s)) << text.right(200).toStdString();
            } },
        { "a 40 MB RTF document", u"notes.rtf"_s,
            []() -> QByteArray {
                QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}\\f0 ";
                const QByteArray paragraph = "A paragraph of the long notes, with \\b bold\\b0  words.\\par\n";
                rtf.reserve(largeBytes + 64);
                while (rtf.size() < largeBytes)
                    rtf += paragraph;
                return rtf + "}";
            },
            [](const QString &text) {
                EXPECT_TRUE(text.startsWith(u"A paragraph of the long notes, with bold words.\n"_s))
                    << text.left(200).toStdString();
                ASSERT_TRUE(text.endsWith(documentCut)) << text.right(200).toStdString();
                EXPECT_EQ(text::characterCount(text.chopped(documentCut.size())), ContextTextLimit::characters);
            } },
        { "a 40 MB PDF", u"scan.pdf"_s,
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

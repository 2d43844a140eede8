/*
 * Generates large Word, PowerPoint, PDF and RTF documents in memory, with sizes set by the caller.
 * The Word and PowerPoint packages wrap their XML with joined() and go through a ZipWriter, and
 * markupParagraphs() makes a body that wordPackage() can take. The PDF and RTF are written as
 * plain bytes; the PDF also records where each object starts, since its cross-reference table
 * needs those offsets.
 */
#include "LargeDocuments.h"

#include "ZipWriter.h"

#include <QList>
#include <QString>

using namespace Qt::StringLiterals;

namespace velmora::test::LargeDocuments {

// Parts of many megabytes are joined by append, which copies them whole: a concatenation with `+`
// copies byte by byte in the test's own code, each byte checked under the address sanitizer.
QByteArray joined(std::initializer_list<QByteArrayView> parts)
{
    // Adding up the sizes first allows one reservation, so appending never reallocates and copies
    // the large parts again.
    qsizetype size = 0;
    for (const QByteArrayView part : parts)
        size += part.size();
    QByteArray whole;
    whole.reserve(size);
    for (const QByteArrayView part : parts)
        whole.append(part);
    return whole;
}

QByteArray wordPackage(const QByteArray &body, const QByteArray &media)
{
    ZipWriter writer;
    writer.add(u"[Content_Types].xml"_s, "<Types/>");
    writer.add(u"word/document.xml"_s,
        joined({ "<?xml version=\"1.0\"?><w:document "
                 "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>",
            body, "</w:body></w:document>" }),
        8);
    if (!media.isEmpty())
        writer.add(u"word/media/image1.png"_s, media);
    return writer.archive();
}

QByteArray markupParagraphs(int count, qint64 markup)
{
    const QByteArray font = QByteArray(markup, 'f');
    QByteArray body;
    // The fixed text of a paragraph is about 130 bytes, so 160 leaves room for its number.
    body.reserve(count * (font.size() + 160));
    for (int i = 1; i <= count; ++i)
        body.append("<w:p><w:r><w:rPr><w:rFonts w:ascii=\"")
            .append(font)
            .append("\"/></w:rPr><w:t>Paragraph ")
            .append(QByteArray::number(i))
            .append(" of the long report, with a sentence of plain words.</w:t></w:r></w:p>");
    return body;
}

QByteArray deckWithLargeSecondSlide(qint64 bytes)
{
    const auto slide = [](const QByteArray &paragraphs) -> QByteArray {
        return joined({ "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody>", paragraphs,
            "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>" });
    };
    // The division at slide2 rounds down: a line is 52 bytes, so 1000 bytes give 19 lines or 988
    // bytes, and fewer than 52 give an empty slide.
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

// `line` goes unescaped into PDF string literals, so it must not contain backslashes or unbalanced
// parentheses.
QByteArray pdfFile(int pages, const QByteArray &line, qint64 padding)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qint64> offsets;
    // Objects are numbered by call order, while the references in the bodies are computed by hand.
    // The calls must therefore stay in this order: catalog 1, page tree 2, font 3, then page and
    // content in pairs, then the padding.
    const auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf.append(QByteArray::number(offsets.size())).append(" 0 obj\n").append(body).append("\nendobj\n");
    };
    QByteArray kids;
    // Counting pages from 0, page p is object 4 + 2p and its content 5 + 2p, so the second page is
    // object 6 with content 7.
    for (int page = 0; page < pages; ++page)
        kids += QByteArray::number(4 + 2 * page) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 0; page < pages; ++page) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents "
            + QByteArray::number(5 + 2 * page) + " 0 R >>");
        // Text starts at height 760 and T* moves down 10 each time, so the twentieth line sits at
        // 570, well inside the 792-point page.
        QByteArray content = "BT /F1 8 Tf 20 760 Td 10 TL\n";
        for (int row = 0; row < 20; ++row)
            content += "(Page " + QByteArray::number(page + 1) + " " + line + ") Tj T*\n";
        content += "ET";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    object(joined({ QByteArray("<< /Length " + QByteArray::number(padding) + " >>\nstream\n"), QByteArray(padding, ' '),
        "\nendstream" }));
    // Taken before the table is appended, because startxref must give the offset of the word
    // "xref" itself.
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, which the zero padding and the space before the line
    // break ensure. The first object follows the 9-byte header, so its entry reads 0000000009. The
    // count is one above the number of objects because entry 0 heads the free list.
    for (const qint64 offset : std::as_const(offsets))
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray rtfNotes(qint64 bytes)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}\\f0 ";
    // Two spaces follow \b0 because the first only ends the control word; the second is the space
    // printed before "words".
    const QByteArray paragraph = "A paragraph of the long notes, with \\b bold\\b0  words.\\par\n";
    rtf.reserve(bytes + 64);
    while (rtf.size() < bytes)
        rtf += paragraph;
    return rtf.append('}');
}

} // namespace velmora::test::LargeDocuments

/*
 * Builds Excel and PowerPoint packages in memory from long sheet or slide lists and repetitive
 * markup. The four package functions at the end only pick the `distinct` flag for workbook() or
 * deck(), which write the list, its relationships and the sheet or slide parts through one
 * ZipWriter. A list entry reaches its part by relationship id, so the ids in the list have to
 * match those relationships() hands out. Both variants carry the same number of entries and differ
 * in how many parts stand behind them.
 */
#include "HostileOffice.h"

#include "ZipWriter.h"

#include <QString>

using namespace Qt::StringLiterals;

namespace velmora::test::HostileOffice {

namespace {

QByteArray workbookXml(int entries, bool distinct)
{
    QByteArray xml = "<?xml version=\"1.0\"?><workbook "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    for (int i = 1; i <= entries; ++i)
        xml += "<sheet name=\"S" + QByteArray::number(i) + "\" sheetId=\"" + QByteArray::number(i) + "\" r:id=\"rId"
            + QByteArray::number(distinct ? i : 1) + "\"/>";
    return xml + "</sheets></workbook>";
}

// Ids and part numbers both count from 1: with the stem "slides/slide", rId2 points at
// slides/slide2.xml. The member names the callers give the archive must follow the same numbering.
QByteArray relationships(int count, const QByteArray &targetStem)
{
    QByteArray xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int i = 1; i <= count; ++i)
        xml += "<Relationship Id=\"rId" + QByteArray::number(i) + "\" Type=\"t\" Target=\"" + targetStem
            + QByteArray::number(i) + ".xml\"/>";
    return xml + "</Relationships>";
}

QByteArray workbook(int entries, qint64 sheetBytes, bool distinct)
{
    const QByteArray sheet = worksheetRows(sheetBytes);
    // With 50 entries, `distinct` gives 50 parts behind rId1 to rId50; otherwise one part is
    // written and all 50 entries name rId1.
    const int parts = distinct ? entries : 1;
    ZipWriter writer;
    writer.add(u"xl/workbook.xml"_s, workbookXml(entries, distinct), 8);
    writer.add(u"xl/_rels/workbook.xml.rels"_s, relationships(parts, "worksheets/sheet"), 8);
    for (int i = 1; i <= parts; ++i)
        writer.add(u"xl/worksheets/sheet%1.xml"_s.arg(i), sheet, 8);
    return writer.archive();
}

QByteArray slideXml(qint64 bytes)
{
    const QByteArray paragraph = "<a:p><a:r><a:t>Quarterly plan line</a:t></a:r></a:p>";
    QByteArray xml = "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody>";
    xml.reserve(bytes + 200);
    while (xml.size() < bytes)
        xml += paragraph;
    return xml.append("</p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
}

QByteArray deck(int entries, qint64 slideBytes, bool distinct)
{
    const QByteArray slide = slideXml(slideBytes);
    const int parts = distinct ? entries : 1;
    QByteArray list = "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>";
    // Slide ids start at 256, the lowest PresentationML allows, while relationship ids start at 1.
    for (int i = 1; i <= entries; ++i)
        list += "<p:sldId id=\"" + QByteArray::number(255 + i) + "\" r:id=\"rId" + QByteArray::number(distinct ? i : 1)
            + "\"/>";
    list += "</p:sldIdLst></p:presentation>";
    ZipWriter writer;
    writer.add(u"ppt/presentation.xml"_s, list, 8);
    writer.add(u"ppt/_rels/presentation.xml.rels"_s, relationships(parts, "slides/slide"), 8);
    for (int i = 1; i <= parts; ++i)
        writer.add(u"ppt/slides/slide%1.xml"_s.arg(i), slide, 8);
    return writer.archive();
}

} // namespace

QByteArray worksheetRows(qint64 bytes)
{
    const QByteArray row = "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>";
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    xml.reserve(bytes + 200);
    // The size is tested before each 49-byte row, so rows may run up to 48 bytes past `bytes`. The
    // spare 200 bytes reserved cover that and the closing tags.
    while (xml.size() < bytes)
        xml += row;
    return xml.append("</sheetData></worksheet>");
}

QByteArray repeatedSheetWorkbook(int entries, qint64 sheetBytes)
{
    return workbook(entries, sheetBytes, false);
}

QByteArray distinctSheetWorkbook(int entries, qint64 sheetBytes)
{
    return workbook(entries, sheetBytes, true);
}

QByteArray repeatedSlideDeck(int entries, qint64 slideBytes)
{
    return deck(entries, slideBytes, false);
}

QByteArray distinctSlideDeck(int entries, qint64 slideBytes)
{
    return deck(entries, slideBytes, true);
}

} // namespace velmora::test::HostileOffice

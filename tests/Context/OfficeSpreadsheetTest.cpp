/*
 * Builds small xlsx packages in memory and compares the text that OfficeDocument::spreadsheet
 * makes of them with the exact expected text. Raw cell and row markup passes through the part
 * builders (sheetXml, workbookXml and their siblings) into package, which zips the parts. The
 * archive then goes to textOf, which returns either the text or the refusal message, and
 * sectionLines reduces that to the rows of one sheet. The tests share just constants and these
 * helpers, so they can run in any order. Two of them leave this path in part: one calls
 * SheetParser::columnIndex directly, and one reads a workbook written by a real office suite.
 */
#include "Context/OfficeSpreadsheet.h"
#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Context/ZipArchive.h"
#include "support/OfficeConverter.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QMap>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Passed to the importer by textOf. It comes back in the header line and inside both refusal
// sentences ("That Excel workbook ..."), so the expected strings below spell it out again.
const QString label = u"Excel workbook"_s;
// Second line of a successful result. Whole texts are compared, so a change to this wording in the
// importer must be repeated here.
const QString cellsLine = u"Cells are tab-separated; a blank inside a row is a genuinely empty cell, and a formula "
                          u"cell shows its last calculated value."_s;
// Expected directly after cellsLine when rows with content were dropped. Rows that are merely
// empty do not bring it up: the first test expects "6 of 8 rows" without it.
const QString rowsNotice = u"Rows past the 60k-character context budget are NOT included. Filter the sheet, or "
                           u"export just the part you need as CSV, and add that."_s;

// One sheet of a test workbook. The name and the rows are pasted into the XML unescaped, so they
// must already be valid markup; an empty state writes no attribute, which leaves the sheet
// visible.
struct Sheet
{
    QString name;
    QString rowsXml;
    QString state = {};
};

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Wraps the rows unchanged, which lets tests pass undeclared prefixes, missing references and
// other odd markup straight to the reader.
QString sheetXml(const QString &rows)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           u"xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"_s
        + rows + u"</sheetData></worksheet>"_s;
}

// workbookPr is a complete element, not an attribute value; it is placed ahead of the sheet list
// and carries the 1904 date flag in the cell tests.
QString workbookXml(const QList<Sheet> &sheets, const QString &workbookPr = {})
{
    QString xml
        = u"<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          u"xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"_s
        + workbookPr + u"<sheets>"_s;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        // The second arg fills both %2 markers: the first sheet gets sheetId 1 and r:id "rId1",
        // matching the relationship ids that workbook() generates.
        xml += u"<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\""_s.arg(sheets.at(i).name).arg(i + 1);
        if (!sheets.at(i).state.isEmpty())
            xml += u" state=\""_s + sheets.at(i).state + u'"';
        xml += u"/>"_s;
    }
    return xml + u"</sheets></workbook>"_s;
}

// Takes id and target pairs as they are, so a test can try relative, absolute and "../" targets
// for the same worksheet.
QString relationshipsXml(const QList<std::pair<QString, QString>> &targets)
{
    QString xml = u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"_s;
    for (const auto &[id, target] : targets)
        xml += u"<Relationship Id=\"%1\" Type=\"worksheet\" Target=\"%2\"/>"_s.arg(id, target);
    return xml + u"</Relationships>"_s;
}

// Items are the inner markup of an si element, so the caller writes its own t, r or rPh elements.
// The position in the list is the index that a cell of type "s" refers to.
QString sharedStringsXml(const QStringList &items)
{
    QString xml = u"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"_s;
    for (const QString &item : items)
        xml += u"<si>"_s + item + u"</si>"_s;
    return xml + u"</sst>"_s;
}

// Cell styles 0..n−1 with these number format ids, and the custom codes.
QString stylesXml(const QList<int> &formatIDs, const QMap<int, QString> &custom = {})
{
    QString xml = u"<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>"_s;
    // The codes go into an attribute and may hold quotes, as "Day"0 does, so without the escaping
    // the styles part would break off there.
    for (auto code = custom.cbegin(); code != custom.cend(); ++code)
        xml += u"<numFmt numFmtId=\"%1\" formatCode=\"%2\"/>"_s.arg(code.key()).arg(code.value().toHtmlEscaped());
    // An xf outside cellXfs must not shift the cell styles.
    xml += u"</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>"_s;
    // The position in this list is what a cell's s attribute selects: with ids {0, 14, 20, 22},
    // s="3" means format 22.
    for (const int id : formatIDs)
        xml += u"<xf numFmtId=\"%1\" fontId=\"0\"/>"_s.arg(id);
    return xml + u"</cellXfs></styleSheet>"_s;
}

// A package of the given parts, deflated like a real one.
ZipArchive package(const QList<std::pair<QString, QString>> &parts)
{
    ZipWriter writer;
    // Parts are added in the order given; 8 is the ZIP method number for deflate.
    for (const auto &[name, xml] : parts)
        writer.add(name, utf8(xml), 8);
    return ZipArchive(writer.archive());
}

// The usual workbook: every sheet with its relationship, the shared strings and styles given.
ZipArchive workbook(const QList<Sheet> &sheets, const QStringList &shared = {}, const QString &styles = {},
    const QString &workbookPr = {})
{
    QList<std::pair<QString, QString>> parts { { u"xl/workbook.xml"_s, workbookXml(sheets, workbookPr) } };
    QList<std::pair<QString, QString>> targets;
    // Three names have to agree for a sheet: the id in workbook.xml, the relationship target
    // relative to xl/, and the full member name. The first sheet gives rId1, worksheets/sheet1.xml
    // and xl/worksheets/sheet1.xml.
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        targets.append({ u"rId%1"_s.arg(i + 1), u"worksheets/sheet%1.xml"_s.arg(i + 1) });
        parts.append({ u"xl/worksheets/sheet%1.xml"_s.arg(i + 1), sheetXml(sheets.at(i).rowsXml) });
    }
    parts.append({ u"xl/_rels/workbook.xml.rels"_s, relationshipsXml(targets) });
    // An empty list or string leaves the part out of the package altogether, so a plain workbook
    // has neither shared strings nor styles.
    if (!shared.isEmpty())
        parts.append({ u"xl/sharedStrings.xml"_s, sharedStringsXml(shared) });
    if (!styles.isEmpty())
        parts.append({ u"xl/styles.xml"_s, styles });
    return package(parts);
}

// Turns a refusal into ordinary text with an "error: " prefix, so one string comparison covers
// success and failure alike. An exception of another type is not caught and fails the test.
QString textOf(const ZipArchive &archive)
{
    try {
        return OfficeDocument::spreadsheet(archive, label);
    } catch (const OfficeImportError &error) {
        return u"error: "_s + error.userMessage();
    }
}

// The lines of the first section.
QStringList sectionLines(const QString &text)
{
    // The section starts two characters in, past the blank line, and its first line is the
    // heading, which is dropped. Text without a heading comes back whole, so a failing comparison
    // shows the refusal message. The cut runs to the end of the text, so it suits workbooks with
    // one visible sheet.
    const qsizetype heading = text.indexOf(u"\n\n## Sheet: "_s);
    if (heading < 0)
        return { text };
    QStringList lines = text.mid(heading + 2).split(u'\n');
    lines.removeFirst();
    return lines;
}

// Neither rows nor cells carry a reference, so their place follows from document order alone.
// Inline strings spare the caller a shared strings part.
QString rows(int count, const QString &cell)
{
    QString xml;
    for (int i = 0; i < count; ++i)
        xml += u"<row><c t=\"inlineStr\"><is><t>"_s + cell + u"</t></is></c></row>"_s;
    return xml;
}

} // namespace

TEST(OfficeSpreadsheet, workbookBecomesAHeaderAndOneSectionPerVisibleSheet)
{
    // Index 1 is split into two runs that must join to "North-east", and its phonetic reading must
    // not appear.
    const QStringList shared { u"<t>Region</t>"_s, u"<r><t>North</t></r><r><t>-east</t></r><rPh><t>ノース</t></rPh>"_s,
        u"<t>Q1</t>"_s };
    const QString styles = stylesXml({ 0, 14, 20, 22 });
    // Cells after A7 have no reference and continue to its right. The literal CR LF in the last
    // one reaches the reader as a single line feed under the XML rules, hence one space in the
    // output. C5 stands in the third column, so its line begins with two tabs.
    const QString figures
        // A row without a number: placed after the previous row; x:-prefixed elements are rows and
        // cells by their local names, though the prefix is never declared.
        = u"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>2</v></c></row>"
          u"<x:row><x:c r=\"A2\" t=\"s\"><x:v>1</x:v></x:c><x:c r=\"B2\"><x:f>SUM(B3:B9)</x:f><x:v>1250.50</x:v></x:c>"
          u"</x:row>"
          u"<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><r><t>two</t></r><r><t> runs</t></r></is></c></row>"
          u"<row r=\"6\"><c r=\"A6\" s=\"1\"><v>45000</v></c><c r=\"C6\" s=\"2\"><v>0.75</v></c></row>"
          u"<row r=\"7\"><c r=\"A7\" s=\"3\"><v>45000.7</v></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#DIV/0!</v></c>"
          u"<c t=\"str\"><v>line one\r\nline two</v></c></row>"
          u"<row r=\"8\"/><row r=\"9\"><c r=\"B9\"/></row>"_s;
    const ZipArchive archive = workbook({ { u"Figures"_s, figures }, { u"Hidden"_s, rows(3, u"h"_s), u"hidden"_s },
                                            { u"Notes"_s, rows(1, u"Ready"_s) } },
        shared, styles);
    // Figures has seven row elements, five of them with content, and Notes has one, which makes 6
    // of 8; the three hidden rows enter neither number. Rows 3 and 4 do not exist, yet the gap
    // yields a single blank line. In A7 the fraction 0.7 of a day is 16.8 hours, or 16:48.
    EXPECT_EQ(textOf(archive).toStdString(),
        QString(u"Excel workbook — 2 sheets (1 hidden sheet skipped), 6 of 8 rows.\n"_s + cellsLine
            + u"\n\n## Sheet: Figures\n"
              u"Region\tQ1\n"
              u"North-east\t1250.50\n"
              u"\n"
              u"\t\ttwo runs\n"
              u"2023-03-15\t\t18:00:00\n"
              u"2023-03-15 16:48\tTRUE\t#DIV/0!\tline one line two\n"
              // The empty rows after it leave one blank line, kept at the end of the section.
              u"\n"
              u"\n"
              u"## Sheet: Notes\n"
              u"Ready"_s)
            .toStdString());
}

TEST(OfficeSpreadsheet, cellsAreRenderedByTypeAndNumberFormat)
{
    // what names the case in a failure message. date1904 stands last with a default, so the cases
    // of the 1900 system can omit it.
    struct Case
    {
        const char *what;
        QString cell;
        QString expected;
        bool date1904 = false;
    };
    // Styles: 0 general, 1 id 14 (date), 2 id 20 (time), 3 id 22, 4 [Red]0.00, 5 mm:ss,
    // 6 dd/mm/yyyy hh:mm, 7 "Day"0, 8 yyyy-mm-dd with [h] elapsed hours dropped, 9 an unknown id 170.
    const QString styles = stylesXml({ 0, 14, 20, 22, 164, 165, 166, 167, 168, 170 },
        { { 164, u"[Red]0.00"_s }, { 165, u"mm:ss"_s }, { 166, u"dd/mm/yyyy hh:mm"_s }, { 167, u"\"Day\"0"_s },
            { 168, u"yyyy\\-mm\\-dd[h]"_s } });
    // In the 1900 system serial 60 is a 29 February that the calendar lacks, so 59 and 60 both
    // give 28 February and 61 gives 1 March. The 1904 system starts at serial 0 and needs no such
    // correction: 59 days after 1 January 1904 is a real 29 February. Values outside the date
    // range stay as stored. The double nearest to 45000.7 lies slightly below it, so cutting off
    // instead of rounding would show 16:47:59.
    const QList<Case> cases {
        { "boolean 0", u"<c t=\"b\"><v>0</v></c>"_s, u"FALSE"_s },
        { "boolean true", u"<c t=\"b\"><v>true</v></c>"_s, u"FALSE"_s },
        { "boolean 1", u"<c t=\"b\"><v>1</v></c>"_s, u"TRUE"_s },
        { "shared index", u"<c t=\"s\"><v>1</v></c>"_s, u"second"_s },
        { "date", u"<c s=\"1\"><v>45000</v></c>"_s, u"2023-03-15"_s },
        { "date with a fraction", u"<c s=\"1\"><v>45000.5</v></c>"_s, u"2023-03-15 12:00"_s },
        { "time", u"<c s=\"2\"><v>0.75</v></c>"_s, u"18:00:00"_s },
        { "time rounded to the millisecond", u"<c s=\"2\"><v>45000.7</v></c>"_s, u"16:48:00"_s },
        { "date and time rounded", u"<c s=\"3\"><v>45000.7</v></c>"_s, u"2023-03-15 16:48"_s },
        { "serial 1", u"<c s=\"1\"><v>1</v></c>"_s, u"1900-01-01"_s },
        { "serial 59", u"<c s=\"1\"><v>59</v></c>"_s, u"1900-02-28"_s },
        { "serial 60, the 29 February that never was", u"<c s=\"1\"><v>60</v></c>"_s, u"1900-02-28"_s },
        { "serial 61", u"<c s=\"1\"><v>61</v></c>"_s, u"1900-03-01"_s },
        { "last serial", u"<c s=\"1\"><v>2958465</v></c>"_s, u"9999-12-31"_s },
        { "past the last serial", u"<c s=\"1\"><v>2958466</v></c>"_s, u"2958466"_s },
        { "negative serial", u"<c s=\"1\"><v>-1</v></c>"_s, u"-1"_s },
        { "not a number", u"<c s=\"1\"><v>nan</v></c>"_s, u"nan"_s },
        { "exponent form", u"<c s=\"1\"><v>4.5E4</v></c>"_s, u"2023-03-15"_s },
        { "1904 system", u"<c s=\"1\"><v>0</v></c>"_s, u"1904-01-01"_s, true },
        { "1904 system, no serial-60 rule", u"<c s=\"1\"><v>59</v></c>"_s, u"1904-02-29"_s, true },
        { "coloured number", u"<c s=\"4\"><v>45000</v></c>"_s, u"45000"_s },
        { "minutes and seconds", u"<c s=\"5\"><v>0.5</v></c>"_s, u"12:00:00"_s },
        { "custom date and time", u"<c s=\"6\"><v>45000.25</v></c>"_s, u"2023-03-15 06:00"_s },
        { "quoted text ignored", u"<c s=\"7\"><v>45000</v></c>"_s, u"45000"_s },
        { "bracketed hours ignored", u"<c s=\"8\"><v>45000</v></c>"_s, u"2023-03-15"_s },
        { "custom id without a code", u"<c s=\"9\"><v>45000</v></c>"_s, u"45000"_s },
        { "style out of range", u"<c s=\"10\"><v>45000</v></c>"_s, u"45000"_s },
        { "number as stored", u"<c><v>0012.50</v></c>"_s, u"0012.50"_s },
        { "tab and line breaks", u"<c t=\"str\"><v>a&#9;b&#10;c&#13;d</v></c>"_s, u"a b c d"_s },
        { "inline string with phonetic run", u"<c t=\"inlineStr\"><is><t>東</t><rPh><t>ひがし</t></rPh></is></c>"_s,
            u"東ひがし"_s },
    };
    // Every case gets a fresh workbook with a single cell, so the section is exactly one line. The
    // two shared strings are there for the "shared index" case, where index 1 must give "second".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is written in capitals, so the reader has to accept more than "1" or a
        // lower-case "true".
        const QString pr = c.date1904 ? u"<workbookPr date1904=\"TRUE\"/>"_s : QString();
        const QString text = textOf(workbook(
            { { u"S"_s, u"<row>"_s + c.cell + u"</row>"_s } }, { u"<t>first</t>"_s, u"<t>second</t>"_s }, styles, pr));
        EXPECT_EQ(sectionLines(text), QStringList { c.expected });
    }
}

TEST(OfficeSpreadsheet, cellsThatResolveToNothingOnlyAdvanceTheColumn)
{
    // The index " 0" has a leading space and 7 lies past the one shared string, so both cells stay
    // blank, as does the empty c; x therefore lands in column D. IV is zero-based column 255 and
    // is kept, while IW is 256 and is dropped.
    const QString row = u"<row><c t=\"s\"><v> 0</v></c><c t=\"s\"><v>7</v></c><c/><c><v>x</v></c>"
                        u"<c r=\"IV1\"><v>last</v></c><c r=\"IW1\"><v>dropped</v></c></row>"_s;
    const QString text = textOf(workbook({ { u"S"_s, row } }, { u"<t>zero</t>"_s }));
    // From column 3 to column 255 there are 252 tabs: the 251 repeated ones and the one before
    // "last".
    EXPECT_EQ(sectionLines(text), QStringList { u"\t\t\tx"_s + QString(251, u'\t') + u"\tlast"_s });
}

TEST(OfficeSpreadsheet, rowNumbersAtTheEndsOfTheRangeDoNotOverflow)
{
    // The largest row number, then a row numbered after it, then the smallest: each is judged
    // without arithmetic past the range (the sanitizers of the CI build would stop on it).
    const QString edge
        = u"<row r=\"9223372036854775807\"><c t=\"b\"><v>1</v></c></row><row><c t=\"b\"><v>0</v></c></row>"
          u"<row r=\"-9223372036854775808\"><c t=\"b\"><v>1</v></c></row>"
          u"<row r=\"99999999999999999999\"><c t=\"b\"><v>0</v></c></row>"_s;
    // The rows are expected in document order with no blank lines between them, although their
    // numbers jump, run backwards or, in the last case, do not fit in 64 bits.
    EXPECT_EQ(sectionLines(textOf(workbook({ { u"S"_s, edge } }))),
        (QStringList { u"TRUE"_s, u"FALSE"_s, u"TRUE"_s, u"FALSE"_s }));
}

TEST(OfficeSpreadsheet, columnOfAReference)
{
    // Letters count in base 26 with A as 1, and the result is zero-based: IW is 9 * 26 + 23 - 1 =
    // 256. The digits may be missing, but the letters may not. The sharp s becomes "SS" in upper
    // case, which gives 19 * 26 + 19 - 1 = 512.
    const QList<std::pair<QString, std::optional<qint64>>> cases { { u"A1"_s, 0 }, { u"B12"_s, 1 }, { u"AA3"_s, 26 },
        { u"aa3"_s, 26 }, { u"IW7"_s, 256 }, { u"C"_s, 2 }, { u"12"_s, std::nullopt }, { u""_s, std::nullopt },
        { u"Ä1"_s, std::nullopt }, { u"A-1"_s, std::nullopt }, { u"ß1"_s, 512 } };
    for (const auto &[reference, column] : cases)
        EXPECT_EQ(SheetParser::columnIndex(reference), column) << reference.toStdString();
    // Letters enough to overflow any integer: a column past every limit, never a wrapped one.
    EXPECT_GT(SheetParser::columnIndex(QString(QString(40, u'Z') + u'1')).value_or(0), 256);
}

TEST(OfficeSpreadsheet, worksheetsAreFoundByRelationshipOrPosition)
{
    const QString row = u"<row><c t=\"inlineStr\"><is><t>found</t></is></c></row>"_s;
    // All three spellings must lead to xl/worksheets/sheet1.xml: relative to the folder of
    // workbook.xml, absolute from the package root, and up one folder and down again.
    for (const QString &target :
        { u"worksheets/sheet1.xml"_s, u"/xl/worksheets/sheet1.xml"_s, u"../xl/worksheets/sheet1.xml"_s }) {
        const ZipArchive archive = package({ { u"xl/workbook.xml"_s, workbookXml({ { u"S"_s, {} } }) },
            { u"xl/_rels/workbook.xml.rels"_s, relationshipsXml({ { u"rId1"_s, target } }) },
            { u"xl/worksheets/sheet1.xml"_s, sheetXml(row) } });
        EXPECT_EQ(sectionLines(textOf(archive)), QStringList { u"found"_s }) << target.toStdString();
    }
    // Without relationships the third sheet is the third member, hidden sheets counted; a sheet
    // without a name is named by its position; a missing worksheet is left out without a word.
    const QString unnamed = u"<workbook><sheets><sheet name=\"A\" state=\"hidden\"/><sheet name=\"B\" "
                            u"state=\"veryHidden\"/><sheet/><sheet name=\"Gone\"/></sheets></workbook>"_s;
    // Members exist for positions 1 and 3 alone. If hidden sheets were not counted, the unnamed
    // sheet would take sheet1.xml and show "first". "Gone" is visible but has no member, so the
    // header says 1 sheet.
    const ZipArchive byPosition
        = package({ { u"xl/workbook.xml"_s, unnamed }, { u"xl/worksheets/sheet1.xml"_s, sheetXml(rows(1, u"first"_s)) },
            { u"xl/worksheets/sheet3.xml"_s, sheetXml(row) } });
    EXPECT_EQ(textOf(byPosition).toStdString(),
        QString(u"Excel workbook — 1 sheet (2 hidden sheets skipped), 1 of 1 rows.\n"_s + cellsLine
            + u"\n\n## Sheet: Sheet 3\nfound"_s)
            .toStdString());
}

TEST(OfficeSpreadsheet, missingOptionalPartsFallBack)
{
    // No styles: dates stay serial numbers; no shared strings: shared cells are not placed.
    const ZipArchive archive = package({ { u"xl/workbook.xml"_s, workbookXml({ { u"S"_s, {} } }) },
        { u"xl/worksheets/sheet1.xml"_s,
            sheetXml(u"<row><c s=\"1\"><v>45000</v></c><c t=\"s\"><v>0</v></c><c><v>7</v></c></row>"_s) } });
    // The shared cell yields no text but still takes up column B, which keeps 7 in column C.
    EXPECT_EQ(sectionLines(textOf(archive)), QStringList { u"45000\t\t7"_s });
}

TEST(OfficeSpreadsheet, rowsAndCharactersAreBudgeted)
{
    // 5,001 rows: the last is never written, and the header says so.
    const QString many = textOf(workbook({ { u"S"_s, rows(5001, u"r"_s) } }));
    // A row of one character costs 2 with its line break, so 5,000 rows use about 10,000 of the
    // 60,000 characters. It is the row limit that stops this sheet, yet the notice is the same.
    EXPECT_TRUE(many.startsWith(u"Excel workbook — 1 sheet, 5000 of 5001 rows.\n"_s + cellsLine + u'\n' + rowsNotice
        + u"\n\n## Sheet: S\nr\n"_s))
        << many.left(300).toStdString();
    EXPECT_EQ(sectionLines(many).size(), 5000);

    // Characters are user-perceived: a family emoji of eight UTF-16 units costs one. Rows of 20
    // of them cost 21 with the line break, so 2,857 fit in 60,000; the longer row after them is
    // dropped, the short one after that still fits.
    const QString family = u"👩‍👩‍👧"_s;
    // 2,857 * 21 = 59,997, which leaves 3 characters. "too long" needs 9 and is dropped; "x" needs
    // 2 and fits. That makes 2,858 of the 2,900 + 2 rows, and shows that one row too many does not
    // end the sheet.
    const QString wide
        = textOf(workbook({ { u"S"_s, rows(2900, family.repeated(20)) + rows(1, u"too long"_s) + rows(1, u"x"_s) } }));
    EXPECT_TRUE(wide.startsWith(u"Excel workbook — 1 sheet, 2858 of 2902 rows.\n"_s + cellsLine + u'\n' + rowsNotice))
        << wide.left(200).toStdString();
    EXPECT_TRUE(wide.endsWith(family + u"\nx"_s));

    // The budget is shared: a second sheet gets what the first left, minus its heading.
    const QString shared
        = textOf(workbook({ { u"One"_s, rows(2857, family.repeated(20)) }, { u"Two"_s, rows(2, u"ab"_s) } }));
    // The 3 characters left would be enough for one row "ab" with its line break, but not for the
    // heading as well. Sheet Two therefore gets no section, while its 2 rows still count in the
    // total.
    EXPECT_TRUE(shared.contains(u", 2857 of 2859 rows.\n"_s)) << shared.left(200).toStdString();
    EXPECT_FALSE(shared.contains(u"## Sheet: Two"_s));
}

TEST(OfficeSpreadsheet, unreadableOrEmptyWorkbooksAreRefused)
{
    // Two refusals are kept apart: this one for a workbook that opens but yields no text, the next
    // for a workbook part that cannot be read at all.
    const QString noText = u"error: That Excel workbook has no readable text — only images, charts or drawings. "
                           u"Export the numbers as CSV, or attach a screenshot of it with the Image button instead."_s;
    const QString damaged = u"error: That Excel workbook could not be read (unreadable workbook part). Open it in its "
                            u"own app, save a fresh copy, and add that instead."_s;
    // The content is a well-formed workbook; the encrypted flag is what sets this member apart
    // from a readable one.
    const auto encryptedWorkbook = [] {
        ZipMember member;
        member.name = "xl/workbook.xml";
        member.data = utf8(workbookXml({ { u"S"_s, {} } }));
        member.encrypted = true;
        return ZipArchive(ZipWriter().add(member).archive());
    };
    // Just the declared size is large: 64 * 1024 * 1024 + 1 = 67,108,865 bytes, one past the
    // limit. The payload is a few deflated bytes, so the test needs no big buffer.
    const auto hugeWorkbook = [] {
        ZipMember member;
        member.name = "xl/workbook.xml";
        member.method = 8;
        member.payload = deflateRaw("<workbook/>");
        member.declaredUncompressedSize = quint32(64 * 1024 * 1024 + 1);
        return ZipArchive(ZipWriter().add(member).archive());
    };
    // Holds functions instead of archives, so a package is built when its case runs.
    const QList<std::pair<const char *, std::function<ZipArchive()>>> cases {
        { "no workbook part",
            [] {
                return package({ { u"xl/styles.xml"_s, stylesXml({}) } });
            } },
        { "encrypted workbook part", encryptedWorkbook },
        { "workbook part over 64 MiB", hugeWorkbook },
    };
    for (const auto &[what, archive] : cases)
        EXPECT_EQ(textOf(archive()).toStdString(), QString(damaged).toStdString()) << what;

    // A worksheet that fails to parse counts as empty, not as a damaged workbook; U+0001 is not
    // allowed in XML, so reading ends at the first character. In the last case 60,000 characters
    // plus the line break come to 60,001, one over the budget.
    const QList<std::pair<const char *, ZipArchive>> empty {
        { "no sheets", package({ { u"xl/workbook.xml"_s, u"<workbook/>"_s } }) },
        { "only an empty visible sheet", workbook({ { u"S"_s, u"<row r=\"1\"/><row r=\"2\"><c/></row>"_s } }) },
        { "only hidden sheets", workbook({ { u"S"_s, rows(2, u"h"_s), u"hidden"_s } }) },
        { "worksheet that is not XML",
            package({ { u"xl/workbook.xml"_s, workbookXml({ { u"S"_s, {} } }) },
                { u"xl/worksheets/sheet1.xml"_s, u"\u0001PK binary"_s } }) },
        { "every row over budget", workbook({ { u"S"_s, rows(1, QString(60'000, u'w')) } }) },
    };
    for (const auto &[what, archive] : empty)
        EXPECT_EQ(textOf(archive).toStdString(), QString(noText).toStdString()) << what;
}

TEST(OfficeSpreadsheet, xmlThatBreaksOffKeepsWhatWasRead)
{
    // workbook.xml ends inside its second sheet tag. The complete first sheet must survive and the
    // unfinished one must not be counted. There are no relationships here, so the worksheet is
    // found by its position.
    const ZipArchive archive = package({ { u"xl/workbook.xml"_s, u"<workbook><sheets><sheet name=\"Cut\"/><sheet"_s },
        { u"xl/worksheets/sheet1.xml"_s, sheetXml(rows(2, u"kept"_s)).left(300) + u"<row><c t=\"inlin"_s } });
    EXPECT_EQ(textOf(archive).toStdString(),
        QString(u"Excel workbook — 1 sheet, 2 of 2 rows.\n"_s + cellsLine + u"\n\n## Sheet: Cut\nkept\nkept"_s)
            .toStdString());
}

TEST(OfficeSpreadsheet, readsAWorkbookWrittenByLibreOffice)
{
    VELMORA_REQUIRE_OFFICE();
    const QByteArray csv = u"Item,Owner,Due,Cost\n"
                           u"Venue,Zoë,2023-03-15,1250.5\n"
                           u"Catering,José,2023-04-01,980\n"
                           u",,,\n"
                           u"Total,,,2230.5\n"_s.toUtf8();
    QString error;
    const QStringList converted
        = OfficeConverter::convert({ { u"budget.csv"_s, csv } }, u"xlsx"_s, u"CSV:44,34,76,1"_s, &error);
    // An assertion that ends the test, because converted.first() below needs an element; the
    // message comes from the converter.
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    // The suite writes no row for the empty line: the gap in the row numbers leaves the blank.
    const ZipArchive archive(contentsOf(converted.first()));
    // The CSV has five lines, but the empty one is no row in the worksheet, hence 4 of 4. The
    // sheet takes its name from budget.csv, and the Due column must come back as dates, not serial
    // numbers.
    EXPECT_EQ(textOf(archive).toStdString(),
        QString(u"Excel workbook — 1 sheet, 4 of 4 rows.\n"_s + cellsLine
            + u"\n\n## Sheet: budget\n"
              u"Item\tOwner\tDue\tCost\n"
              u"Venue\tZoë\t2023-03-15\t1250.5\n"
              u"Catering\tJosé\t2023-04-01\t980\n"
              u"\n"
              u"Total\t\t\t2230.5"_s)
            .toStdString());
}

} // namespace VELMORA_UNITY_ID

/*
 * Checks the export of an answer table as CSV, JSON and XLSX, the names given to sheets and files,
 * and the writing of the file to disk. XLSX output is examined twice: its ZIP parts are unpacked
 * by a small reader here and compared with expected XML, and an office application converts the
 * package to a flat spreadsheet whose cells are read back. The file tests then check that a write
 * either replaces its target whole or gives a reason and leaves nothing behind.
 */
#include "Export/AnswerTableExport.h"
#include "Export/ExportFile.h"
#include "support/OfficeConverter.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Reads up to four bytes, lowest first, by starting at the last one and shifting. The bytes 50 4B
// 03 04 thus give 0x04034B50. The cast to quint8 matters because a plain char may be signed and
// would spread its sign over the higher bits.
quint32 le(const QByteArray &bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// The entries of a stored (uncompressed) ZIP archive, read by walking its local headers.
QHash<QString, QByteArray> unzipStored(const QByteArray &archive)
{
    QHash<QString, QByteArray> entries;
    qsizetype at = 0;
    // Thirty bytes is the fixed part of a local header. The walk ends at the first record with
    // another signature, which in a ZIP archive is the central directory after the last entry.
    while (at + 30 <= archive.size() && le(archive, at, 4) == 0x04034B50u) {
        EXPECT_EQ(le(archive, at + 8, 2), 0u) << "stored, not deflated";
        // This is the compressed size, which equals the real size because the entry is stored. The
        // walk depends on the sizes being in the local header rather than in a descriptor after
        // the data.
        const quint32 size = le(archive, at + 18, 4);
        const quint32 nameLength = le(archive, at + 26, 2);
        const quint32 extraLength = le(archive, at + 28, 2);
        const QString name = QString::fromUtf8(archive.mid(at + 30, nameLength));
        entries.insert(name, archive.mid(at + 30 + nameLength + extraLength, size));
        // Steps over the fixed part, name, extra field and data to land on the next header; one
        // wrong length would end the walk early.
        at += 30 + nameLength + extraLength + size;
    }
    return entries;
}

// Writes a one-cell table for each case, so the expected text is the header line, the cell and a
// CRLF after both.
TEST(AnswerTableExport, csvQuotesSeparatorsAndDefusesFormulaCells)
{
    // A cell that starts with an equals sign, plus, minus, at sign, tab or carriage return gets an
    // apostrophe in front, unless it is a complete number. This happens before quoting, so the
    // apostrophe stands inside the quotes, and quotes within the cell are doubled. An equals sign
    // further on, as in a=b, changes nothing.
    const struct
    {
        QString cell;
        QString written;
    } cases[] = {
        { u"plain"_s, u"plain"_s },
        { u"a,b"_s, u"\"a,b\""_s },
        { u"say \"hi\""_s, u"\"say \"\"hi\"\"\""_s },
        { u"two\nlines"_s, u"\"two\nlines\""_s },
        { u"=SUM(A1:A3)"_s, u"'=SUM(A1:A3)"_s },
        // A plain number keeps its sign; anything more after the sign is defused.
        { u"+1"_s, u"+1"_s },
        { u"-12"_s, u"-12"_s },
        { u"-0.5"_s, u"-0.5"_s },
        { u"-1e-3"_s, u"-1e-3"_s },
        { u"-2+3"_s, u"'-2+3"_s },
        { u"-1e"_s, u"'-1e"_s },
        { u"-"_s, u"'-"_s },
        { u"-.5x"_s, u"'-.5x"_s },
        { u"+cmd|' /C calc'!A0"_s, u"'+cmd|' /C calc'!A0"_s },
        { u"@cmd"_s, u"'@cmd"_s },
        { u"\tx"_s, u"'\tx"_s },
        { u"\rx"_s, u"\"'\rx\""_s },
        { u"=HYPERLINK(\"http://x\",\"y\")"_s, u"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""_s },
        { u"a=b"_s, u"a=b"_s },
        { QString(), QString() },
    };
    for (const auto &c : cases) {
        const GoogleFileExportTable table { { u"h"_s }, { { c.cell } } };
        EXPECT_EQ(AnswerTableExport::csv(table), u"h\r\n"_s + c.written + u"\r\n"_s) << c.cell.toStdString();
    }
    const GoogleFileExportTable table { { u"Task"_s, u"Owner"_s }, { { u"Pricing"_s, u"Dana"_s } } };
    EXPECT_EQ(AnswerTableExport::csv(table), u"Task,Owner\r\nPricing,Dana\r\n"_s);
}

TEST(AnswerTableExport, jsonHoldsTheHeaderBeforeTheRowsPrettyPrinted)
{
    const GoogleFileExportTable table { { u"a"_s, u"b"_s }, { { u"1"_s, u"2"_s } } };
    // Numbers stay strings in the output, so "1" keeps its quotes.
    EXPECT_EQ(AnswerTableExport::json(table),
        QByteArray("{\n    \"header\": [\n        \"a\",\n        \"b\"\n    ],\n    \"rows\": [\n        [\n"
                   "            \"1\",\n            \"2\"\n        ]\n    ]\n}\n"));
}

TEST(AnswerTableExport, xlsxIsAStoredPackageOfOneSheetOfInlineStrings)
{
    // The cells are chosen for what XML or a spreadsheet could change: a formula, markup
    // characters, a control character and outer spaces.
    const GoogleFileExportTable table { { u"Task"_s, u"Owner"_s },
        { { u"=1+1"_s, u"Dana & <Lee>"_s }, { u"Bell \x07 gone"_s, u"  spaced  "_s } } };
    const QHash<QString, QByteArray> parts = unzipStored(AnswerTableExport::xlsx(table, u"Q3: plan/review"_s));
    // Compares whole sets, so an additional part, such as one for styles, would fail as surely as
    // a missing one.
    EXPECT_EQ(QSet<QString>(parts.keyBegin(), parts.keyEnd()),
        (QSet<QString> { u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"xl/workbook.xml"_s,
            u"xl/_rels/workbook.xml.rels"_s, u"xl/worksheets/sheet1.xml"_s }));

    const QByteArray sheet = parts.value(u"xl/worksheets/sheet1.xml"_s);
    EXPECT_FALSE(sheet.contains("sharedStrings"));
    EXPECT_FALSE(sheet.contains("<f>")) << "a formula-looking cell stays text";
    // Two header cells and two rows of two cells make six.
    EXPECT_EQ(sheet.count("t=\"inlineStr\""), 6);
    // The header takes row 1, so the first data row is row 2 and its second cell is B2.
    EXPECT_TRUE(sheet.contains(R"(<c r="B2" t="inlineStr">)"));
    EXPECT_TRUE(sheet.contains(R"(<t>Dana &amp; &lt;Lee&gt;</t>)")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(">=1+1<"));
    EXPECT_TRUE(sheet.contains(">Bell  gone<")) << "control characters XML cannot carry are dropped";
    EXPECT_TRUE(sheet.contains(">  spaced  <"));
    // Both the colon and the slash become spaces, and the two spaces after "Q3" shrink to one.
    EXPECT_TRUE(parts.value(u"xl/workbook.xml"_s).contains(R"(name="Q3 plan review")"));
    EXPECT_FALSE(parts.value(u"[Content_Types].xml"_s).contains("sharedStrings"));
}

// The parts are written as spreadsheet applications expect them, byte for byte.
TEST(AnswerTableExport, xlsxPartsAreOneElementALineWithoutIndentation)
{
    // The second header cell is empty and the row has only one cell: the empty one is still
    // written, while the short row is not padded to the header's width.
    const GoogleFileExportTable table { { u"A \"q\" 'x'"_s, QString() }, { { u"r\u00E9"_s } } };
    const QHash<QString, QByteArray> parts = unzipStored(AnswerTableExport::xlsx(table, u"Plan & review"_s));
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // In cell text the double quote is escaped and the apostrophe is not. The accented letter is
    // written as its two UTF-8 bytes.
    EXPECT_EQ(parts.value(u"xl/worksheets/sheet1.xml"_s),
        declaration + "<worksheet xmlns=\"" + main + "\" xmlns:r=\"" + rels + "\">\n<sheetData>"
            + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>A &quot;q&quot; 'x'</t></is></c>"
            + "<c r=\"B1\" t=\"inlineStr\"><is><t></t></is></c></row>"
            + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>r\xC3\xA9</t></is></c></row>"
            + "</sheetData>\n</worksheet>");
    EXPECT_EQ(parts.value(u"xl/workbook.xml"_s),
        declaration + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rels + "\">\n<sheets>\n"
            + "<sheet name=\"Plan &amp; review\" sheetId=\"1\" r:id=\"rId1\"/>\n</sheets>\n</workbook>");
    // The id rId1 has to be the same here and in the workbook's sheet element, since it is what
    // leads a reader from the sheet's name to its part.
    EXPECT_EQ(parts.value(u"xl/_rels/workbook.xml.rels"_s),
        declaration
            + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              "<Relationship Id=\"rId1\" Type=\""
            + rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>\n</Relationships>");
    EXPECT_EQ(parts.value(u"[Content_Types].xml"_s),
        declaration
            + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
              "<Override PartName=\"/xl/workbook.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
              "</Types>");

    // XML parsers turn a bare carriage return into a line feed, so it has to be written as a
    // character reference to come back unchanged.
    const QByteArray carriage
        = unzipStored(AnswerTableExport::xlsx({ { u"a\rb"_s }, {} }, {})).value(u"xl/worksheets/sheet1.xml"_s);
    EXPECT_TRUE(carriage.contains("<t>a&#13;b</t>")) << "a carriage return survives XML readers";

    // Even a table without header or rows gets row 1, only without cells.
    const QByteArray empty = unzipStored(AnswerTableExport::xlsx({}, {})).value(u"xl/worksheets/sheet1.xml"_s);
    EXPECT_TRUE(empty.contains("<sheetData><row r=\"1\"></row></sheetData>")) << empty.toStdString();
}

// The cells of a flat spreadsheet, row by row: each cell's value type and its text, paragraphs
// joined by line feeds.
QList<QList<std::pair<QString, QString>>> flatSpreadsheetCells(const QByteArray &fods)
{
    QList<QList<std::pair<QString, QString>>> rows;
    QXmlStreamReader xml(fods);
    QString text;
    int paragraphs = 0;
    bool inCell = false;
    bool inParagraph = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // This is the local name without its prefix, so table:table-row is compared as table-row.
        const QStringView name = xml.name();
        if (xml.isStartElement()) {
            if (name == u"table-row")
                rows.append(QList<std::pair<QString, QString>>());
            else if (name == u"table-cell") {
                inCell = true;
                text.clear();
                paragraphs = 0;
                // The cell is added at once with its type and an empty text; the text is filled in
                // when the element ends.
                rows.last().append({ xml.attributes().value(u"office:value-type"_s).toString(), QString() });
                // Neighbouring equal cells may be written once with a count. The additional ones
                // are added as blanks to keep the later columns in place, and a count of 100 or
                // more is taken as filler and not expanded. A missing attribute reads as 0, so the
                // loop does not run.
                const int repeated = xml.attributes().value(u"table:number-columns-repeated"_s).toInt();
                for (int i = 1; i < repeated && repeated < 100; ++i)
                    rows.last().append(std::pair<QString, QString>());
            } else if (inCell && name == u"p") {
                inParagraph = true;
                // The line feed goes before the second and later paragraphs, so a single paragraph
                // gets none.
                if (paragraphs++ > 0)
                    text += u'\n';
            } else if (inCell && name == u"s") {
                // Runs of spaces are stored as an element with a count, because plain ones would
                // be collapsed. A missing count reads as 0 and means one space.
                const int count = xml.attributes().value(u"text:c"_s).toInt();
                text += QString(qMax(count, 1), u' ');
            } else if (inCell && name == u"line-break") {
                text += u'\n';
            } else if (inCell && name == u"tab") {
                text += u'\t';
            }
        } else if (xml.isCharacters() && inParagraph) {
            // Characters outside a paragraph are only the layout of the XML and are left out.
            text += xml.text();
        } else if (xml.isEndElement() && name == u"p") {
            inParagraph = false;
        } else if (xml.isEndElement() && name == u"table-cell") {
            inCell = false;
            if (!rows.last().isEmpty() && rows.last().last().second.isEmpty() && !text.isEmpty())
                rows.last().last().second = text;
        }
    }
    // The reader also reports its end on malformed XML, so without this check a broken document
    // would look like a short one.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return rows;
}

// A real spreadsheet application reads every cell back as the text it was, numbers and
// formulas included.
TEST(AnswerTableExport, xlsxOpensInLibreOfficeWithEveryCellItsText)
{
    VELMORA_REQUIRE_OFFICE();
    QStringList header;
    // Twenty-eight columns go past Z to AA and AB, which tests the two-letter cell references.
    for (int column = 0; column < 28; ++column)
        header.append(u"H"_s + QString::number(column + 1));
    // Most of these cells look like a number, formula, truth value or date, which an application
    // would convert if the type were not stated.
    const QList<QStringList> body {
        { u"42"_s, u"=1+1"_s, u"3.5e2"_s, u"two\nlines"_s, u"say \"hi\" & <b>"_s, u"\U0001F680 \u00E9t\u00E9"_s,
            u"'quoted'"_s, u"a  b"_s, u"TRUE"_s, u"2025-01-02"_s, u"  spaced  "_s },
        { u"short"_s },
    };
    const GoogleFileExportTable table { header, body };
    QString error;
    const QStringList converted = test::OfficeConverter::convert(
        { { u"table.xlsx"_s, AnswerTableExport::xlsx(table, u"Q3 & plan"_s) } }, u"fods"_s, {}, &error);
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    QFile file(converted.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray fods = file.readAll();
    EXPECT_TRUE(fods.contains("table:name=\"Q3 &amp; plan\"")) << "the sheet keeps its name";

    const QList<QList<std::pair<QString, QString>>> rows = flatSpreadsheetCells(fods);
    // At least three rather than exactly three, because the converted sheet may have further rows
    // after the table.
    ASSERT_GE(rows.size(), 3);
    QList<QStringList> expected { header };
    expected.append(body);
    for (qsizetype r = 0; r < expected.size(); ++r) {
        ASSERT_GE(rows.at(r).size(), expected.at(r).size()) << "row " << r;
        for (qsizetype c = 0; c < expected.at(r).size(); ++c) {
            // The type shows that nothing was converted: 42 read as a number could still display
            // the same text.
            EXPECT_EQ(rows.at(r).at(c).first, u"string"_s) << r << "," << c;
            EXPECT_EQ(rows.at(r).at(c).second, expected.at(r).at(c)) << r << "," << c;
        }
    }
}

// Forbidden characters become spaces, runs of spaces shrink to one, and apostrophes at the ends
// go. The long title is cut to 31 characters, and a title with nothing left becomes "Sheet1".
TEST(AnswerTableExport, sheetNamesKeepToWhatSpreadsheetsAccept)
{
    const struct
    {
        QString title;
        QString name;
    } cases[] = {
        { u"Plan"_s, u"Plan"_s },
        { u"a:b\\c/d?e*f[g]h"_s, u"a b c d e f g h"_s },
        { u"'quoted'"_s, u"quoted"_s },
        { u"Assistant chat · a very long meeting title indeed"_s, u"Assistant chat · a very long me"_s },
        { u"[]:*"_s, u"Sheet1"_s },
        { u"\x01\x02"_s, u"Sheet1"_s },
        { QString(), u"Sheet1"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerTableExport::sheetName(c.title), c.name) << c.title.toStdString();
}

// Separators, reserved characters and line breaks become single spaces, and leading dots and
// spaces are removed together, so ". . .x" gives "x". The limit of 120 characters applies before
// the extension is added. A title with nothing left gets the fixed fallback name.
TEST(AnswerTableExport, suggestedFileNamesCarryNoPathControlOrHiddenPrefix)
{
    const struct
    {
        QString title;
        QString ext;
        QString name;
    } cases[] = {
        { u"Assistant chat · Q3 pilot review"_s, u"csv"_s, u"Assistant chat · Q3 pilot review.csv"_s },
        { u"Assistant chat · Q3 pilot review (2)"_s, u"xlsx"_s, u"Assistant chat · Q3 pilot review (2).xlsx"_s },
        { u"../../etc/passwd"_s, u"csv"_s, u"etc passwd.csv"_s },
        { u"a/b\\c:d*e?f\"g<h>i|j"_s, u"json"_s, u"a b c d e f g h i j.json"_s },
        { u"  line\nbreak\ttab\x07 bell  "_s, u"csv"_s, u"line break tab bell.csv"_s },
        { u".hidden"_s, u"csv"_s, u"hidden.csv"_s },
        { u". . .x"_s, u"csv"_s, u"x.csv"_s },
        { u"///"_s, u"csv"_s, u"Brindove export.csv"_s },
        { QString(), u"xlsx"_s, u"Brindove export.xlsx"_s },
        { QString(130, u'x'), u"csv"_s, QString(120, u'x') + u".csv"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerTableExport::suggestedFilename(c.title, c.ext), c.name) << c.title.toStdString();
}

TEST(ExportFile, aFailedWriteLeavesNoFileAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file where the folder should be: no user, root included, can write beneath it.
    QFile blocker(dir.filePath(u"not-a-folder"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString locked = dir.filePath(u"locked"_s);
    ASSERT_TRUE(QDir().mkdir(locked));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root writes through the lock; then only the first case is checked.
    QFile probe(locked + u"/probe"_s);
    // Opening for writing creates the probe if the lock does not hold. It must then be removed,
    // because the folder is expected to be empty at the end.
    const bool lockHolds = !probe.open(QIODevice::WriteOnly);
    if (!lockHolds)
        probe.remove();

    QStringList targets { blocker.fileName() + u"/table.csv"_s };
    if (lockHolds)
        targets.append(locked + u"/table.csv"_s);
    for (const QString &target : targets) {
        // The result is empty on success and holds the reason on failure, so the assertion below
        // demands a failure.
        const std::optional<QString> failure = ExportFile::writeAtomically(target, "a,b\r\n");
        ASSERT_TRUE(failure) << target.toStdString();
        EXPECT_FALSE(failure->isEmpty());
        EXPECT_FALSE(QFile::exists(target));
    }
    // Write permission is given back so that the temporary folder can be deleted with its
    // contents.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Hidden entries are listed too, so a half-written temporary file left by a failed write would
    // be found.
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST(ExportFile, aWriteReplacesTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"answer.docx"_s);
    ASSERT_FALSE(ExportFile::writeAtomically(path, "old and longer"));
    // The second text is shorter than the first, so leftover bytes of the old file would show
    // after it.
    ASSERT_FALSE(ExportFile::writeAtomically(path, "new"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    // Only the target may remain; a temporary file beside it, hidden or not, fails the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"answer.docx"_s });
}

} // namespace

} // namespace VELMORA_UNITY_ID

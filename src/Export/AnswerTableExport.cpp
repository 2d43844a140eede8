/*
 * Turns one table into CSV text, JSON or a minimal one-sheet workbook, and derives sheet and file
 * names from a title. The three writers share only the table: CSV passes each cell through the
 * quoting in csvCell, JSON keeps cells as strings, and the workbook builds five XML parts as
 * strings and hands them to StoredZIPWriter with zipProfile. The parts refer to one another by
 * path and by the id rId1, so a renamed path has to change in the content types, the relationships
 * and the archive list together. Packing limits surface as WorkbookError through workbookFail.
 */
#include "AnswerTableExport.h"

#include "Export/OfficeXML.h"
#include "Export/StoredZIPWriter.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora::AnswerTableExport {

namespace {

constexpr qsizetype filenameCharacters = 120;
constexpr qsizetype sheetNameCharacters = 31;

const QString sheetNamespace = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString relationshipNamespace = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
// Serves as the namespace of the r prefix and, with /officeDocument or /worksheet appended in
// xlsx(), as the relationship types.
const QString officeRelationships = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

// A signed decimal number ("-12", "+3.5", "-1e-3"): a spreadsheet reads it as that number, so it
// keeps its sign and is not quoted as a formula would be.
bool isPlainNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < size && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - from;
    };
    if (i < size && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Digits on both sides of the point count together, so "-.5" and "+3." pass while "-" and "-."
    // fail with a mantissa of 0.
    qsizetype mantissa = digits();
    if (i < size && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < size && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < size && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Anything left over makes it no number: "-1+2" stops after "-1", so csvCell treats it as a
    // formula.
    return i == size;
}

QString csvCell(const QString &cell)
{
    QString text = cell;
    // A spreadsheet opening the file would run these as formulas.
    if (!text.isEmpty() && !isPlainNumber(text)) {
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            text.prepend(u'\'');
    }
    // Tested after the apostrophe is added, so =SUM(1,2) becomes '=SUM(1,2) and then, because of
    // its comma, "'=SUM(1,2)".
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
        return u'"' + QString(text).replace(u"\""_s, u"\"\""_s) + u'"';
    return text;
}

QString csvLine(const QStringList &cells)
{
    QStringList line;
    line.reserve(cells.size());
    for (const QString &cell : cells)
        line.append(csvCell(cell));
    return line.join(u',') + u"\r\n"_s;
}

// "A", "B", ... "Z", "AA" for a zero-based column.
QString columnName(qsizetype column)
{
    QString name;
    // Base 26 without a zero digit, hence the n - 1: column 25 gives Z and ends, while column 27
    // starts at n = 28, gives B, then n = 1 gives A, so AB.
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return name;
}

const QString xmlDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"_s;

// A carriage return is written as a reference so that XML readers do not turn it into a line feed.
void appendEscaped(QString &out, const QString &text)
{
    OfficeXML::appendEscaped(out, text, { .carriageReturn = true });
}

QString escaped(const QString &text)
{
    QString out;
    appendEscaped(out, text);
    return out;
}

QByteArray contentTypesXML()
{
    const auto type
        = [](const QString &element, const QString &key, const QString &value, const QString &content) -> QString {
        return u'<' + element + u' ' + key + u"=\""_s + value + u"\" ContentType=\""_s + content + u"\"/>\n"_s;
    };
    return (xmlDeclaration + u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"_s
        + type(u"Default"_s, u"Extension"_s, u"rels"_s, u"application/vnd.openxmlformats-package.relationships+xml"_s)
        + type(u"Default"_s, u"Extension"_s, u"xml"_s, u"application/xml"_s)
        + type(u"Override"_s, u"PartName"_s, u"/xl/workbook.xml"_s,
            u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"_s)
        + type(u"Override"_s, u"PartName"_s, u"/xl/worksheets/sheet1.xml"_s,
            u"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"_s)
        + u"</Types>"_s)
        .toUtf8();
}

// The part holds a single entry, so rId1 is enough; the id is local to its part, and workbookXML
// names the same one for its sheet.
QByteArray relationshipsXML(const QString &type, const QString &target)
{
    return (xmlDeclaration + u"<Relationships xmlns=\""_s + relationshipNamespace + u"\">\n"_s
        + u"<Relationship Id=\"rId1\" Type=\""_s + type + u"\" Target=\""_s + target + u"\"/>\n"_s
        + u"</Relationships>"_s)
        .toUtf8();
}

QByteArray workbookXML(const QString &name)
{
    return (xmlDeclaration + u"<workbook xmlns=\""_s + sheetNamespace + u"\" xmlns:r=\""_s + officeRelationships
        + u"\">\n<sheets>\n<sheet name=\""_s + escaped(name)
        + u"\" sheetId=\"1\" r:id=\"rId1\"/>\n</sheets>\n</workbook>"_s)
        .toUtf8();
}

// `row` is zero-based while cell references count from 1, so row 0, column 2 is written as C1.
// inlineStr stores each value as text: "=A1" is not evaluated and needs no apostrophe here, and
// numbers stay text too.
void appendRow(QString &out, qsizetype row, const QStringList &cells)
{
    const QString number = QString::number(row + 1);
    out += u"<row r=\""_s + number + u"\">"_s;
    for (qsizetype column = 0; column < cells.size(); ++column) {
        out += u"<c r=\""_s + columnName(column) + number + u"\" t=\"inlineStr\"><is><t>"_s;
        appendEscaped(out, cells.at(column));
        out += u"</t></is></c>"_s;
    }
    out += u"</row>"_s;
}

QByteArray sheetXML(const GoogleFileExportTable &table)
{
    QString out = xmlDeclaration + u"<worksheet xmlns=\""_s + sheetNamespace + u"\" xmlns:r=\""_s + officeRelationships
        + u"\">\n<sheetData>"_s;
    appendRow(out, 0, table.header);
    // The header took row 0, so data row i lands on sheet row i + 2.
    for (qsizetype i = 0; i < table.rows.size(); ++i)
        appendRow(out, i + 1, table.rows.at(i));
    out += u"</sheetData>\n</worksheet>"_s;
    return out.toUtf8();
}

// Handed to the ZIP writer through zipProfile; being noreturn, it has to leave by throwing.
[[noreturn]] void workbookFail(ZIPLimit limit)
{
    throw WorkbookError(limit);
}

bool isLineBreakOrSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
        || c == QChar::ParagraphSeparator;
}

} // namespace

WorkbookError::WorkbookError(ZIPLimit limit)
    : Error(limit == ZIPLimit::tooManyParts ? u"The spreadsheet contains too many package parts."_s
                                            : u"The spreadsheet is too large to package."_s)
    , m_limit(limit)
{ }

QString WorkbookError::userMessage() const
{
    return message();
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file.
const ZIPProfile zipProfile { 0, 0, workbookFail };

QString csv(const GoogleFileExportTable &table)
{
    QString text = csvLine(table.header);
    for (const QStringList &row : table.rows)
        text += csvLine(row);
    return text;
}

QByteArray json(const GoogleFileExportTable &table)
{
    QJsonArray rows;
    for (const QStringList &row : table.rows)
        rows.append(QJsonArray::fromStringList(row));
    const QJsonObject object { { u"header"_s, QJsonArray::fromStringList(table.header) }, { u"rows"_s, rows } };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// `name` is the raw title: sheetName() makes it acceptable here, so callers need not. A parameter
// called sheetName in this definition would hide that function.
QByteArray xlsx(const GoogleFileExportTable &table, const QString &name)
{
    return StoredZIPWriter::makeArchive(
        {
            { u"[Content_Types].xml"_s, contentTypesXML() },
            { u"_rels/.rels"_s, relationshipsXML(officeRelationships + u"/officeDocument"_s, u"xl/workbook.xml"_s) },
            { u"xl/workbook.xml"_s, workbookXML(sheetName(name)) },
            { u"xl/_rels/workbook.xml.rels"_s,
                relationshipsXML(officeRelationships + u"/worksheet"_s, u"worksheets/sheet1.xml"_s) },
            { u"xl/worksheets/sheet1.xml"_s, sheetXML(table) },
        },
        zipProfile);
}

QString sheetName(const QString &title)
{
    QString name;
    // Forbidden characters become spaces rather than vanish, so "Q1/Q2" reads "Q1 Q2";
    // simplified() then collapses the runs.
    for (const QChar c : OfficeXML::xmlSafe(title)) {
        if (c.category() == QChar::Other_Control || u":\\/?*[]"_s.contains(c))
            name.append(u' ');
        else
            name.append(c);
    }
    name = name.simplified();
    // Trimming can uncover another apostrophe, hence the loop: "' 'Q1'" becomes "'Q1'", then
    // "Q1'", then "Q1".
    while (name.startsWith(u'\'') || name.endsWith(u'\'')) {
        name = name.startsWith(u'\'') ? name.sliced(1) : name.chopped(1);
        name = text::trimmed(name);
    }
    // The cut can leave a space or an apostrophe at the end, so the end is cleaned once more; the
    // start is unchanged and needs no second pass.
    name = text::trimmed(text::prefixCharacters(name, sheetNameCharacters));
    while (name.endsWith(u'\''))
        name = text::trimmed(name.chopped(1));
    return name.isEmpty() ? u"Sheet1"_s : name;
}

QString suggestedFilename(const QString &title, const QString &ext)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        if (u"/\\:*?\"<>|"_s.contains(c) || c.category() == QChar::Other_Control)
            name.append(u' ');
        else
            name.append(c);
    }
    const auto trim = [](QString text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && isLineBreakOrSpace(text.at(start)))
            ++start;
        while (end > start && isLineBreakOrSpace(text.at(end - 1)))
            --end;
        return text.sliced(start, end - start);
    };
    name = trim(name);
    // One replace pass only halves a run, so four spaces take two passes.
    while (name.contains(u"  "_s))
        name.replace(u"  "_s, u" "_s);
    // A leading dot would hide the file.
    while (name.startsWith(u'.'))
        name = trim(name.sliced(1));
    // The limit covers the title alone; the dot and `ext` come on top. Trimming again removes a
    // space left at the cut.
    name = trim(text::prefixCharacters(name, filenameCharacters));
    if (name.isEmpty())
        name = u"Brindove export"_s;
    return name + u'.' + ext;
}

} // namespace velmora::AnswerTableExport

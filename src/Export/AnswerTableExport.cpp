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
const QString officeRelationships = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

QString csvCell(const QString &cell)
{
    QString text = cell;
    // A spreadsheet opening the file would run these as formulas.
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            text.prepend(u'\'');
    }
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
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return name;
}

QByteArray contentTypes()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(u"http://schemas.openxmlformats.org/package/2006/content-types"_s);
    w.writeStartElement(u"Types"_s);
    const auto type = [&w](const QString &element, const QString &key, const QString &value, const QString &content) {
        w.writeEmptyElement(element);
        w.writeAttribute(key, value);
        w.writeAttribute(u"ContentType"_s, content);
    };
    type(u"Default"_s, u"Extension"_s, u"rels"_s, u"application/vnd.openxmlformats-package.relationships+xml"_s);
    type(u"Default"_s, u"Extension"_s, u"xml"_s, u"application/xml"_s);
    type(u"Override"_s, u"PartName"_s, u"/xl/workbook.xml"_s,
        u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"_s);
    type(u"Override"_s, u"PartName"_s, u"/xl/worksheets/sheet1.xml"_s,
        u"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"_s);
    w.writeEndElement();
    return part.finish();
}

QByteArray relationships(const QString &type, const QString &target)
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(relationshipNamespace);
    w.writeStartElement(u"Relationships"_s);
    w.writeEmptyElement(u"Relationship"_s);
    w.writeAttribute(u"Id"_s, u"rId1"_s);
    w.writeAttribute(u"Type"_s, type);
    w.writeAttribute(u"Target"_s, target);
    w.writeEndElement();
    return part.finish();
}

QByteArray workbook(const QString &name)
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(sheetNamespace);
    w.writeNamespace(officeRelationships, u"r"_s);
    w.writeStartElement(u"workbook"_s);
    w.writeStartElement(u"sheets"_s);
    w.writeEmptyElement(u"sheet"_s);
    w.writeAttribute(u"name"_s, name);
    w.writeAttribute(u"sheetId"_s, u"1"_s);
    w.writeAttribute(officeRelationships, u"id"_s, u"rId1"_s);
    w.writeEndElement();
    w.writeEndElement();
    return part.finish();
}

void writeRow(QXmlStreamWriter &w, qsizetype row, const QStringList &cells)
{
    w.writeStartElement(u"row"_s);
    w.writeAttribute(u"r"_s, QString::number(row + 1));
    for (qsizetype column = 0; column < cells.size(); ++column) {
        w.writeStartElement(u"c"_s);
        w.writeAttribute(u"r"_s, columnName(column) + QString::number(row + 1));
        w.writeAttribute(u"t"_s, u"inlineStr"_s);
        w.writeStartElement(u"is"_s);
        w.writeStartElement(u"t"_s);
        w.writeAttribute(u"xml:space"_s, u"preserve"_s);
        w.writeCharacters(OfficeXML::xmlSafe(cells.at(column)));
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();
}

QByteArray worksheet(const GoogleFileExportTable &table)
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(sheetNamespace);
    w.writeStartElement(u"worksheet"_s);
    w.writeStartElement(u"sheetData"_s);
    writeRow(w, 0, table.header);
    for (qsizetype i = 0; i < table.rows.size(); ++i)
        writeRow(w, i + 1, table.rows.at(i));
    w.writeEndElement();
    w.writeEndElement();
    return part.finish();
}

bool isLineBreakOrSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
        || c == QChar::ParagraphSeparator;
}

} // namespace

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

QByteArray xlsx(const GoogleFileExportTable &table, const QString &name)
{
    return StoredZIPWriter::makeArchive({
        { u"[Content_Types].xml"_s, contentTypes() },
        { u"_rels/.rels"_s, relationships(officeRelationships + u"/officeDocument"_s, u"xl/workbook.xml"_s) },
        { u"xl/workbook.xml"_s, workbook(sheetName(name)) },
        { u"xl/_rels/workbook.xml.rels"_s,
            relationships(officeRelationships + u"/worksheet"_s, u"worksheets/sheet1.xml"_s) },
        { u"xl/worksheets/sheet1.xml"_s, worksheet(table) },
    });
}

QString sheetName(const QString &title)
{
    QString name;
    for (const QChar c : OfficeXML::xmlSafe(title)) {
        if (c.category() == QChar::Other_Control || u":\\/?*[]"_s.contains(c))
            name.append(u' ');
        else
            name.append(c);
    }
    name = name.simplified();
    while (name.startsWith(u'\'') || name.endsWith(u'\'')) {
        name = name.startsWith(u'\'') ? name.sliced(1) : name.chopped(1);
        name = text::trimmed(name);
    }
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
    while (name.contains(u"  "_s))
        name.replace(u"  "_s, u" "_s);
    // A leading dot would hide the file.
    while (name.startsWith(u'.'))
        name = trim(name.sliced(1));
    name = trim(text::prefixCharacters(name, filenameCharacters));
    if (name.isEmpty())
        name = u"Brindove export"_s;
    return name + u'.' + ext;
}

} // namespace velmora::AnswerTableExport

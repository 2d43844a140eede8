#include "AssistantDOCXExporter.h"

#include "Export/OfficeXML.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace velmora::AssistantDOCXExporter {

namespace {

const QString docxWordNamespace = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main"_s;
const QString docxRelationshipNamespace = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString docxOfficeRelationships = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;
constexpr qsizetype docxFilenameCharacters = 80;

[[noreturn]] void docxFail(ZIPLimit limit)
{
    throw ExportError(
        limit == ZIPLimit::tooManyParts ? ExportError::Code::tooManyParts : ExportError::Code::archiveTooLarge);
}

void docxParagraph(QXmlStreamWriter &w, const QString &style, const QString &text)
{
    w.writeStartElement(u"w:p"_s);
    if (!style.isEmpty()) {
        w.writeStartElement(u"w:pPr"_s);
        w.writeEmptyElement(u"w:pStyle"_s);
        w.writeAttribute(u"w:val"_s, style);
        w.writeEndElement();
    }
    w.writeStartElement(u"w:r"_s);
    w.writeStartElement(u"w:t"_s);
    w.writeAttribute(u"xml:space"_s, u"preserve"_s);
    w.writeCharacters(OfficeXML::xmlSafe(text));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
}

// Markdown headings become heading paragraphs, bullets a bullet character; every other line is
// one paragraph as written.
void docxMarkdownParagraphs(QXmlStreamWriter &w, const QString &markdown)
{
    static const QRegularExpression heading(u"^(#{1,3})\\s+(.*)$"_s);
    static const QRegularExpression bullet(u"^\\s*[-*+]\\s+(.*)$"_s);
    for (const QString &line : text::splitLines(markdown)) {
        if (const QRegularExpressionMatch match = heading.match(line); match.hasMatch()) {
            docxParagraph(w, u"Heading"_s + QString::number(match.capturedLength(1) + 1), match.captured(2));
        } else if (const QRegularExpressionMatch item = bullet.match(line); item.hasMatch()) {
            docxParagraph(w, QString(), u"\u2022 "_s + item.captured(1));
        } else if (!text::isBlank(line)) {
            docxParagraph(w, QString(), line);
        }
    }
}

QByteArray docxDocument(const AssistantAnswerDocument &document)
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeStartElement(docxWordNamespace, u"document"_s);
    w.writeStartElement(u"w:body"_s);
    docxParagraph(w, u"Title"_s, document.title);
    docxParagraph(w, u"Heading1"_s, u"Prompt"_s);
    for (const QString &line : text::splitLines(document.prompt))
        docxParagraph(w, QString(), line);
    docxParagraph(w, u"Heading1"_s, u"Answer"_s);
    docxMarkdownParagraphs(w, document.answer);
    if (!document.blindSpots.isEmpty()) {
        docxParagraph(w, u"Heading1"_s, u"Blind spots"_s);
        for (const QString &line : document.blindSpots)
            docxParagraph(w, QString(), u"\u2022 "_s + line);
    }
    if (!document.earlierExchanges.isEmpty()) {
        docxParagraph(w, u"Heading1"_s, u"Earlier in this conversation"_s);
        int number = 0;
        for (const AIExchange &exchange : document.earlierExchanges) {
            docxParagraph(w, u"Heading2"_s, QString::number(++number) + u". "_s + text::trimmed(exchange.prompt));
            docxMarkdownParagraphs(w, exchange.answer);
        }
    }
    w.writeEndElement();
    w.writeEndElement();
    return part.finish();
}

QByteArray docxStyles()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeStartElement(docxWordNamespace, u"styles"_s);
    const auto style = [&w](const QString &id, const QString &name, int halfPoints, bool bold) {
        w.writeStartElement(u"w:style"_s);
        w.writeAttribute(u"w:type"_s, u"paragraph"_s);
        w.writeAttribute(u"w:styleId"_s, id);
        if (id == u"Normal"_s)
            w.writeAttribute(u"w:default"_s, u"1"_s);
        w.writeEmptyElement(u"w:name"_s);
        w.writeAttribute(u"w:val"_s, name);
        if (id != u"Normal"_s) {
            w.writeEmptyElement(u"w:basedOn"_s);
            w.writeAttribute(u"w:val"_s, u"Normal"_s);
        }
        w.writeStartElement(u"w:rPr"_s);
        if (bold)
            w.writeEmptyElement(u"w:b"_s);
        w.writeEmptyElement(u"w:sz"_s);
        w.writeAttribute(u"w:val"_s, QString::number(halfPoints));
        w.writeEndElement();
        w.writeEndElement();
    };
    style(u"Normal"_s, u"Normal"_s, 22, false);
    style(u"Title"_s, u"Title"_s, 46, true);
    style(u"Heading1"_s, u"heading 1"_s, 32, true);
    style(u"Heading2"_s, u"heading 2"_s, 26, true);
    style(u"Heading3"_s, u"heading 3"_s, 24, true);
    style(u"Heading4"_s, u"heading 4"_s, 22, true);
    w.writeEndElement();
    return part.finish();
}

QByteArray docxContentTypes()
{
    const QString ns = u"http://schemas.openxmlformats.org/package/2006/content-types"_s;
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(ns);
    w.writeStartElement(ns, u"Types"_s);
    const auto entry = [&w](const QString &kind, const QString &keyName, const QString &key, const QString &type) {
        w.writeEmptyElement(kind);
        w.writeAttribute(keyName, key);
        w.writeAttribute(u"ContentType"_s, type);
    };
    entry(u"Default"_s, u"Extension"_s, u"rels"_s, u"application/vnd.openxmlformats-package.relationships+xml"_s);
    entry(u"Default"_s, u"Extension"_s, u"xml"_s, u"application/xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/document.xml"_s,
        u"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/styles.xml"_s,
        u"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/docProps/core.xml"_s,
        u"application/vnd.openxmlformats-package.core-properties+xml"_s);
    w.writeEndElement();
    return part.finish();
}

QByteArray docxRelationships(const QList<std::pair<QString, QString>> &typeAndTarget)
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(docxRelationshipNamespace);
    w.writeStartElement(docxRelationshipNamespace, u"Relationships"_s);
    int id = 0;
    for (const auto &[type, target] : typeAndTarget) {
        w.writeEmptyElement(u"Relationship"_s);
        w.writeAttribute(u"Id"_s, u"rId"_s + QString::number(++id));
        w.writeAttribute(u"Type"_s, type);
        w.writeAttribute(u"Target"_s, target);
    }
    w.writeEndElement();
    return part.finish();
}

QByteArray docxCoreProperties(const AssistantAnswerDocument &document)
{
    const QString cp = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties"_s;
    const QString dc = u"http://purl.org/dc/elements/1.1/"_s;
    const QString dcterms = u"http://purl.org/dc/terms/"_s;
    const QString xsi = u"http://www.w3.org/2001/XMLSchema-instance"_s;
    const QString at = document.exportedAt.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss'Z'"_s);
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(cp, u"cp"_s);
    w.writeNamespace(dc, u"dc"_s);
    w.writeNamespace(dcterms, u"dcterms"_s);
    w.writeNamespace(xsi, u"xsi"_s);
    w.writeStartElement(cp, u"coreProperties"_s);
    w.writeTextElement(dc, u"title"_s, OfficeXML::xmlSafe(document.title));
    w.writeTextElement(dc, u"creator"_s, u"Brindove"_s);
    for (const QString &name : { u"created"_s, u"modified"_s }) {
        w.writeStartElement(dcterms, name);
        w.writeAttribute(xsi, u"type"_s, u"dcterms:W3CDTF"_s);
        w.writeCharacters(at);
        w.writeEndElement();
    }
    w.writeEndElement();
    return part.finish();
}

} // namespace

ExportError::ExportError(Code code)
    : Error(code == Code::archiveTooLarge ? u"The Word document is too large to package."_s
                                          : u"The Word document contains too many package parts."_s)
    , m_code(code)
{ }

QString ExportError::userMessage() const
{
    return message();
}

QList<ZIPEntry> packageParts(const AssistantAnswerDocument &document)
{
    return {
        { u"[Content_Types].xml"_s, docxContentTypes() },
        { u"_rels/.rels"_s,
            docxRelationships({ { docxOfficeRelationships + u"/officeDocument"_s, u"word/document.xml"_s },
                { u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"_s,
                    u"docProps/core.xml"_s } }) },
        { u"docProps/core.xml"_s, docxCoreProperties(document) },
        { u"word/document.xml"_s, docxDocument(document) },
        { u"word/styles.xml"_s, docxStyles() },
        { u"word/_rels/document.xml.rels"_s,
            docxRelationships({ { docxOfficeRelationships + u"/styles"_s, u"styles.xml"_s } }) },
    };
}

const ZIPProfile zipProfile { 0x0800, 0x0021, docxFail };

QByteArray package(const AssistantAnswerDocument &document)
{
    return StoredZIPWriter::makeArchive(packageParts(document), zipProfile);
}

QString suggestedFilename(const QString &title, const std::optional<QDateTime> &date)
{
    static const QRegularExpression reserved(u"[/\\\\:?%*|\"<>\\x{0000}-\\x{001F}\\x{007F}]"_s);
    static const QRegularExpression spaces(u"\\s+"_s);
    static const QRegularExpression ends(u"^[ .]+|[ .]+$"_s);
    QString name = title;
    name.replace(reserved, u" "_s);
    name.replace(spaces, u" "_s);
    name.remove(ends);
    name = text::prefixCharacters(name, docxFilenameCharacters);
    name.remove(ends);
    if (name.isEmpty())
        name = u"Brindove Assistant Answer"_s;
    if (date)
        name += u" \u2014 "_s + QLocale::c().toString(date->date(), u"yyyy-MM-dd"_s);
    return name + u".docx"_s;
}

} // namespace velmora::AssistantDOCXExporter

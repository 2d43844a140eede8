#include "AssistantDOCXExporter.h"

#include "Export/OfficeXML.h"
#include "Models/AI/MarkdownInline.h"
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

constexpr int docxBulletInstance = 1;
constexpr int docxFirstNumberedInstance = 2;
constexpr int docxLastNumberedInstance = 257;
constexpr int docxMaxListLevel = 8;

bool docxEastAsian(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const text::Scalar scalar = text::scalarAt(text, i);
        const char32_t c = scalar.value;
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
            || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F))
            return true;
        i += scalar.width - 1;
    }
    return false;
}

void docxRun(QXmlStreamWriter &w, const QString &text, bool bold = false, bool italic = false, bool code = false)
{
    w.writeStartElement(u"w:r"_s);
    const bool eastAsian = docxEastAsian(text);
    if (bold || italic || code || eastAsian) {
        w.writeStartElement(u"w:rPr"_s);
        if (bold)
            w.writeEmptyElement(u"w:b"_s);
        if (italic)
            w.writeEmptyElement(u"w:i"_s);
        if (eastAsian || code) {
            const QString face = eastAsian ? u"Arial Unicode MS"_s : u"Menlo"_s;
            w.writeEmptyElement(u"w:rFonts"_s);
            w.writeAttribute(u"w:ascii"_s, face);
            w.writeAttribute(u"w:hAnsi"_s, face);
            w.writeAttribute(u"w:cs"_s, face);
            w.writeAttribute(u"w:eastAsia"_s, u"Arial Unicode MS"_s);
            if (eastAsian)
                w.writeAttribute(u"w:hint"_s, u"eastAsia"_s);
        }
        if (code) {
            w.writeEmptyElement(u"w:shd"_s);
            w.writeAttribute(u"w:val"_s, u"clear"_s);
            w.writeAttribute(u"w:color"_s, u"auto"_s);
            w.writeAttribute(u"w:fill"_s, u"F2F4F7"_s);
            w.writeEmptyElement(u"w:sz"_s);
            w.writeAttribute(u"w:val"_s, u"20"_s);
            w.writeEmptyElement(u"w:szCs"_s);
            w.writeAttribute(u"w:val"_s, u"20"_s);
        }
        w.writeEndElement();
    }
    w.writeStartElement(u"w:t"_s);
    w.writeAttribute(u"xml:space"_s, u"preserve"_s);
    w.writeCharacters(OfficeXML::xmlSafe(text));
    w.writeEndElement();
    w.writeEndElement();
}

// Emphasis, strong emphasis and code become run properties; links and strikethrough keep only
// their text.
void docxInlineRuns(QXmlStreamWriter &w, const QString &text)
{
    const QList<MarkdownInlineRun> runs = MarkdownInline::parse(text);
    if (runs.isEmpty()) {
        docxRun(w, text);
        return;
    }
    for (const MarkdownInlineRun &run : runs)
        docxRun(w, run.text, run.strong, run.emphasis, run.code);
}

void docxStartParagraph(QXmlStreamWriter &w, const QString &style)
{
    w.writeStartElement(u"w:p"_s);
    w.writeStartElement(u"w:pPr"_s);
    w.writeEmptyElement(u"w:pStyle"_s);
    w.writeAttribute(u"w:val"_s, style);
    w.writeEndElement();
}

// A paragraph of one plain run, as written.
void docxParagraph(QXmlStreamWriter &w, const QString &style, const QString &text)
{
    docxStartParagraph(w, style);
    docxRun(w, text);
    w.writeEndElement();
}

void docxMarkdownParagraph(QXmlStreamWriter &w, const QString &style, const QString &text)
{
    docxStartParagraph(w, style);
    docxInlineRuns(w, text);
    w.writeEndElement();
}

void docxListParagraph(QXmlStreamWriter &w, int level, int instance, const QString &text)
{
    w.writeStartElement(u"w:p"_s);
    w.writeStartElement(u"w:pPr"_s);
    w.writeEmptyElement(u"w:pStyle"_s);
    w.writeAttribute(u"w:val"_s, u"Normal"_s);
    w.writeStartElement(u"w:numPr"_s);
    w.writeEmptyElement(u"w:ilvl"_s);
    w.writeAttribute(u"w:val"_s, QString::number(level));
    w.writeEmptyElement(u"w:numId"_s);
    w.writeAttribute(u"w:val"_s, QString::number(instance));
    w.writeEndElement();
    w.writeEndElement();
    docxInlineRuns(w, text);
    w.writeEndElement();
}

bool docxHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString docxTrimHorizontal(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && docxHorizontalSpace(line.at(start)))
        ++start;
    while (end > start && docxHorizontalSpace(line.at(end - 1)))
        --end;
    return line.sliced(start, end - start);
}

bool docxIsRule(const QString &trimmed)
{
    if (trimmed.size() <= 2)
        return false;
    QString marks;
    for (const QChar c : trimmed)
        if (!c.isSpace())
            marks.append(c);
    if (marks.isEmpty() || !u"-*_"_s.contains(marks.front()))
        return false;
    return marks.count(marks.front()) == marks.size();
}

int docxIndentLevel(const QString &line)
{
    int width = 0;
    for (const QChar c : line) {
        if (c == u' ')
            width += 1;
        else if (c == u'\t')
            width += 4;
        else
            break;
    }
    return qMin(width / 2, docxMaxListLevel);
}

std::optional<std::pair<int, QString>> docxHeading(const QString &line)
{
    qsizetype marks = 0;
    while (marks < line.size() && line.at(marks) == u'#')
        ++marks;
    if (marks < 1 || marks > 6 || marks >= line.size() || !line.at(marks).isSpace())
        return std::nullopt;
    return std::pair { int(marks), docxTrimHorizontal(line.sliced(marks)) };
}

std::optional<std::pair<qint64, QString>> docxNumberedItem(const QString &line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits).isNumber())
        ++digits;
    if (digits == 0 || digits + 1 >= line.size() || line.at(digits) != u'.' || !line.at(digits + 1).isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 ordinal = line.first(digits).toLongLong(&ok);
    bool ascii = true;
    for (qsizetype i = 0; i < digits; ++i)
        ascii = ascii && line.at(i).unicode() >= u'0' && line.at(i).unicode() <= u'9';
    return std::pair { ok && ascii ? ordinal : 1, line.sliced(digits + 2) };
}

// Reads answer Markdown line by line: every line break ends a line, each line gives at most one
// paragraph. Bullets share one numbering instance; each numbered list takes the next of
// 2 to 257 so it restarts at 1, and later lists share the last.
void docxMarkdownParagraphs(QXmlStreamWriter &w, const QString &markdown)
{
    bool fenced = false;
    int currentInstance = 0;
    bool startsNewList = true;
    int nextInstance = docxFirstNumberedInstance;
    bool wroteAny = false;
    const auto endList = [&] {
        currentInstance = 0;
        startsNewList = true;
        wroteAny = true;
    };
    for (const QString &line : text::splitLines(markdown)) {
        const QString trimmed = docxTrimHorizontal(line);
        if (trimmed.startsWith(u"```"_s)) {
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            docxParagraph(w, u"CodeBlock"_s, line);
            endList();
            continue;
        }
        if (trimmed.isEmpty() || docxIsRule(trimmed))
            continue;
        const int level = docxIndentLevel(line);
        if (const auto heading = docxHeading(trimmed)) {
            docxMarkdownParagraph(w, u"Heading"_s + QString::number(qMin(heading->first, 3)), heading->second);
            endList();
        } else if (trimmed.startsWith(u"- "_s) || trimmed.startsWith(u"* "_s) || trimmed.startsWith(u"+ "_s)
            || trimmed.startsWith(u"\u2022 "_s)) {
            docxListParagraph(w, level, docxBulletInstance, trimmed.sliced(2));
            endList();
        } else if (const auto item = docxNumberedItem(trimmed)) {
            if (item->first == 1 || startsNewList) {
                currentInstance = qMin(nextInstance, docxLastNumberedInstance);
                ++nextInstance;
            }
            docxListParagraph(w, level, currentInstance, item->second);
            startsNewList = false;
            wroteAny = true;
        } else if (trimmed.startsWith(u'>')) {
            docxMarkdownParagraph(w, u"Quote"_s, docxTrimHorizontal(trimmed.sliced(1)));
            endList();
        } else if (trimmed.size() >= 2 && trimmed.startsWith(u'|') && trimmed.endsWith(u'|')) {
            docxParagraph(w, u"CodeBlock"_s, trimmed);
            endList();
        } else {
            docxMarkdownParagraph(w, u"Normal"_s, line);
            endList();
        }
    }
    if (!wroteAny)
        docxMarkdownParagraph(w, u"Normal"_s, u"No answer text was available."_s);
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
        docxParagraph(w, u"Normal"_s, line);
    docxParagraph(w, u"Heading1"_s, u"Answer"_s);
    docxMarkdownParagraphs(w, document.answer);
    if (!document.blindSpots.isEmpty()) {
        docxParagraph(w, u"Heading1"_s, u"Blind spots"_s);
        for (const QString &line : document.blindSpots)
            docxParagraph(w, u"Normal"_s, u"\u2022 "_s + line);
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
    style(u"Quote"_s, u"Quote"_s, 22, false);
    style(u"CodeBlock"_s, u"Code Block"_s, 20, false);
    w.writeEndElement();
    return part.finish();
}

// Instance 1 is every bullet list; each of 2 to 257 is a numbered list restarting at 1.
QByteArray docxNumbering()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeStartElement(docxWordNamespace, u"numbering"_s);
    for (int abstract = 0; abstract < 2; ++abstract) {
        w.writeStartElement(u"w:abstractNum"_s);
        w.writeAttribute(u"w:abstractNumId"_s, QString::number(abstract));
        for (int level = 0; level <= docxMaxListLevel; ++level) {
            w.writeStartElement(u"w:lvl"_s);
            w.writeAttribute(u"w:ilvl"_s, QString::number(level));
            w.writeEmptyElement(u"w:start"_s);
            w.writeAttribute(u"w:val"_s, u"1"_s);
            w.writeEmptyElement(u"w:numFmt"_s);
            w.writeAttribute(u"w:val"_s, abstract == 0 ? u"bullet"_s : u"decimal"_s);
            w.writeEmptyElement(u"w:lvlText"_s);
            w.writeAttribute(u"w:val"_s, abstract == 0 ? u"\u2022"_s : u"%"_s + QString::number(level + 1) + u"."_s);
            w.writeStartElement(u"w:pPr"_s);
            w.writeEmptyElement(u"w:ind"_s);
            w.writeAttribute(u"w:left"_s, QString::number(720 * (level + 1)));
            w.writeAttribute(u"w:hanging"_s, u"360"_s);
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    for (int instance = docxBulletInstance; instance <= docxLastNumberedInstance; ++instance) {
        w.writeStartElement(u"w:num"_s);
        w.writeAttribute(u"w:numId"_s, QString::number(instance));
        w.writeEmptyElement(u"w:abstractNumId"_s);
        w.writeAttribute(u"w:val"_s, instance == docxBulletInstance ? u"0"_s : u"1"_s);
        if (instance != docxBulletInstance) {
            w.writeStartElement(u"w:lvlOverride"_s);
            w.writeAttribute(u"w:ilvl"_s, u"0"_s);
            w.writeEmptyElement(u"w:startOverride"_s);
            w.writeAttribute(u"w:val"_s, u"1"_s);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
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
    entry(u"Override"_s, u"PartName"_s, u"/word/numbering.xml"_s,
        u"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"_s);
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
        { u"word/numbering.xml"_s, docxNumbering() },
        { u"word/_rels/document.xml.rels"_s,
            docxRelationships({ { docxOfficeRelationships + u"/styles"_s, u"styles.xml"_s },
                { docxOfficeRelationships + u"/numbering"_s, u"numbering.xml"_s } }) },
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

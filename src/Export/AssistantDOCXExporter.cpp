/*
 * Builds a Word document from an assistant answer, its prompt and any earlier exchanges.
 * packageParts produces every part of the package in memory and package() hands the list to
 * StoredZIPWriter, whose limits come back as ExportError through docxFail. The body is assembled
 * as a string, with answers read as Markdown line by line, while the smaller parts go through
 * QXmlStreamWriter. The parts are tied together by plain strings and numbers: style ids, numbering
 * instances, part paths and relationship ids set by list position. Changing one of these means
 * changing its counterpart in another function.
 */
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
// Limits only the title part of the file name; the date and the extension are added after the cut.
constexpr qsizetype docxFilenameCharacters = 80;

// Being noreturn, it must end in a throw. A limit other than tooManyParts is reported as
// archiveTooLarge.
[[noreturn]] void docxFail(ZIPLimit limit)
{
    throw ExportError(
        limit == ZIPLimit::tooManyParts ? ExportError::Code::tooManyParts : ExportError::Code::archiveTooLarge);
}

// These ids link the body to the numbering part: docxMarkdownParagraphs hands them out and
// docxNumbering defines each one. An id used in the body without a definition there would leave
// its paragraph without a list.
constexpr int docxBulletInstance = 1;
constexpr int docxFirstNumberedInstance = 2;
constexpr int docxLastNumberedInstance = 257;
// Levels count from 0, so this allows nine, the number WordprocessingML defines for a list.
constexpr int docxMaxListLevel = 8;

// One matching character is enough to answer true for the whole text; an empty text gives false.
bool docxEastAsian(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const text::Scalar scalar = text::scalarAt(text, i);
        const char32_t c = scalar.value;
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
            || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F))
            return true;
        // Values from 0x20000 up take two UTF-16 units, so the scalar's full width is skipped; the
        // loop's own ++i supplies the last unit.
        i += scalar.width - 1;
    }
    return false;
}

// Word rejects run properties out of the schema's order: fonts, bold, italic, size, shading.
void docxRun(QString &out, const QString &text, bool bold = false, bool italic = false, bool code = false)
{
    out += u"<w:r>"_s;
    const bool eastAsian = docxEastAsian(text);
    if (bold || italic || code || eastAsian) {
        out += u"<w:rPr>"_s;
        // The East Asian font wins over the code font, and one such character switches the whole
        // run. Code holding such text still gets the smaller size and the shading below, so it
        // remains recognisable as code.
        if (eastAsian)
            out += u"<w:rFonts w:ascii=\"Arial Unicode MS\" w:hAnsi=\"Arial Unicode MS\" w:cs=\"Arial Unicode MS\" "
                   u"w:eastAsia=\"Arial Unicode MS\" w:hint=\"eastAsia\"/>"_s;
        else if (code)
            out += u"<w:rFonts w:ascii=\"Menlo\" w:hAnsi=\"Menlo\" w:cs=\"Menlo\" w:eastAsia=\"Arial Unicode MS\"/>"_s;
        if (bold)
            out += u"<w:b/>"_s;
        if (italic)
            out += u"<w:i/>"_s;
        if (code)
            out += u"<w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F4F7\"/>"_s;
        out += u"</w:rPr>"_s;
    }
    // Without preserve, Word drops spaces at the ends of a run, and "see " followed by a bold
    // "this" would read "seethis".
    out += u"<w:t xml:space=\"preserve\">"_s;
    OfficeXML::appendEscaped(out, text, { .apostrophe = true });
    out += u"</w:t></w:r>"_s;
}

// Emphasis, strong emphasis and code become run properties; links and strikethrough keep only
// their text.
void docxInlineRuns(QString &out, const QString &text)
{
    // When the parser yields no runs, the text is written as it stands, so the paragraph still
    // gets one run.
    const QList<MarkdownInlineRun> runs = MarkdownInline::parse(text);
    if (runs.isEmpty()) {
        docxRun(out, text);
        return;
    }
    for (const MarkdownInlineRun &run : runs)
        docxRun(out, run.text, run.strong, run.emphasis, run.code);
}

// Paragraphs stand on their own lines, indented; a paragraph's runs share one line.
void docxStartParagraph(QString &out, const QString &style)
{
    // Leaves the paragraph open: the caller adds the runs and then the closing tag.
    out += u"  <w:p>\n    <w:pPr><w:pStyle w:val=\""_s + style + u"\"/></w:pPr>\n    "_s;
}

// A paragraph of one plain run, as written.
void docxParagraph(QString &out, const QString &style, const QString &text)
{
    docxStartParagraph(out, style);
    docxRun(out, text);
    out += u"\n  </w:p>\n"_s;
}

void docxMarkdownParagraph(QString &out, const QString &style, const QString &text)
{
    docxStartParagraph(out, style);
    docxInlineRuns(out, text);
    out += u"\n  </w:p>\n"_s;
}

// The numbering definition supplies the marker and the indent for this level and instance, so the
// text must arrive without its own "- " or "1. ".
void docxListParagraph(QString &out, int level, int instance, const QString &text)
{
    out += u"  <w:p>\n    <w:pPr>\n      <w:pStyle w:val=\"Normal\"/>\n      <w:numPr><w:ilvl w:val=\""_s
        + QString::number(level) + u"\"/><w:numId w:val=\""_s + QString::number(instance)
        + u"\"/></w:numPr>\n    </w:pPr>\n    "_s;
    docxInlineRuns(out, text);
    out += u"\n  </w:p>\n"_s;
}

// Covers the tab and the Unicode space separators, no-break space included, but no line breaks.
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

// Spaces between the marks are ignored, so "- - -" reduces to "---" and is a rule. Mixed marks
// such as "-*-" are not: the first mark occurs twice among three.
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

// Needs the untrimmed line, since it measures the leading whitespace. Two columns make a level and
// a tab counts as four: three spaces give level 1, a tab gives 2, and twenty spaces give 10, held
// to 8.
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
    // Whitespace must follow the marks, so "#tag" stays ordinary text. Seven marks are no heading,
    // and neither is a bare "##", because the caller has already trimmed what followed it.
    if (marks < 1 || marks > 6 || marks >= line.size() || !line.at(marks).isSpace())
        return std::nullopt;
    return std::pair { int(marks), docxTrimHorizontal(line.sliced(marks)) };
}

std::optional<std::pair<qint64, QString>> docxNumberedItem(const QString &line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits).isNumber())
        ++digits;
    // "12. Ship" has two digits and passes; "1.5 percent" fails because a 5 follows the point, and
    // "3." fails because nothing does. The length test also keeps the reads at `digits` and
    // `digits + 1` inside the line.
    if (digits == 0 || digits + 1 >= line.size() || line.at(digits) != u'.' || !line.at(digits + 1).isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 ordinal = line.first(digits).toLongLong(&ok);
    bool ascii = true;
    // isNumber accepts digits of other scripts as well. Those, and ordinals too large for 64 bits,
    // are reported as 1, which makes the caller begin a new list.
    for (qsizetype i = 0; i < digits; ++i)
        ascii = ascii && line.at(i).unicode() >= u'0' && line.at(i).unicode() <= u'9';
    // Skips the digits, the point and one whitespace character: for "12. Ship" that is sliced(4),
    // "Ship".
    return std::pair { ok && ascii ? ordinal : 1, line.sliced(digits + 2) };
}

// Reads answer Markdown line by line: every line break ends a line, each line gives at most one
// paragraph. Bullets share one numbering instance; each numbered list takes the next of
// 2 to 257 so it restarts at 1, and later lists share the last.
void docxMarkdownParagraphs(QString &w, const QString &markdown)
{
    // The state carried from line to line: `fenced` while inside a code block, `currentInstance`
    // for the numbered list in progress, `startsNewList` when the next numbered item must open
    // one, and `wroteAny` to detect an answer that produced no paragraph.
    bool fenced = false;
    int currentInstance = 0;
    bool startsNewList = true;
    int nextInstance = docxFirstNumberedInstance;
    bool wroteAny = false;
    // Called after each paragraph that is not a numbered item, so it also records that something
    // was written.
    const auto endList = [&] {
        currentInstance = 0;
        startsNewList = true;
        wroteAny = true;
    };
    for (const QString &line : text::splitLines(markdown)) {
        const QString trimmed = docxTrimHorizontal(line);
        // The fence line itself is not written, nor is a language name behind it. An unclosed
        // fence makes the rest of the answer code.
        if (trimmed.startsWith(u"```"_s)) {
            fenced = !fenced;
            continue;
        }
        // Comes before the other tests so that "# x" or "- x" inside code is not taken for a
        // heading or a bullet. The untrimmed line keeps its indentation, and blank lines are kept
        // too.
        if (fenced) {
            docxParagraph(w, u"CodeBlock"_s, line);
            endList();
            continue;
        }
        // The rule test has to precede the bullet test, which would read "- - -" as an item.
        // Skipping without endList lets a numbered list run on across blank lines.
        if (trimmed.isEmpty() || docxIsRule(trimmed))
            continue;
        const int level = docxIndentLevel(line);
        if (const auto heading = docxHeading(trimmed)) {
            // Only three heading styles are defined, so levels 4 to 6 use Heading3.
            docxMarkdownParagraph(w, u"Heading"_s + QString::number(qMin(heading->first, 3)), heading->second);
            endList();
        } else if (trimmed.startsWith(u"- "_s) || trimmed.startsWith(u"* "_s) || trimmed.startsWith(u"+ "_s)
            || trimmed.startsWith(u"\u2022 "_s)) {
            // Each marker, the bullet character included, is one UTF-16 unit followed by a space,
            // so two units are removed.
            docxListParagraph(w, level, docxBulletInstance, trimmed.sliced(2));
            endList();
        } else if (const auto item = docxNumberedItem(trimmed)) {
            // The written number serves only to spot a new list; Word counts the items itself.
            // Items "1.", "2.", "1." in succession get instances 2, 2 and 3.
            if (item->first == 1 || startsNewList) {
                // The counter may run past the limit; the clamp keeps the id within those
                // docxNumbering defines.
                currentInstance = qMin(nextInstance, docxLastNumberedInstance);
                ++nextInstance;
            }
            docxListParagraph(w, level, currentInstance, item->second);
            startsNewList = false;
            wroteAny = true;
        } else if (trimmed.startsWith(u'>')) {
            docxMarkdownParagraph(w, u"Quote"_s, docxTrimHorizontal(trimmed.sliced(1)));
            // The length test keeps a lone "|", which both starts and ends with the mark, an
            // ordinary paragraph.
            endList();
        } else if (trimmed.size() >= 2 && trimmed.startsWith(u'|') && trimmed.endsWith(u'|')) {
            docxParagraph(w, u"CodeBlock"_s, trimmed);
            endList();
        } else {
            // Gets the untrimmed line, unlike the branches above that pass text without its outer
            // spaces.
            docxMarkdownParagraph(w, u"Normal"_s, line);
            endList();
        }
    }
    // Reached with nothing written when the answer is empty or consists only of blank lines, rules
    // and fence lines; the answer heading would otherwise stand over nothing.
    if (!wroteAny)
        docxMarkdownParagraph(w, u"Normal"_s, u"No answer text was available."_s);
}

QString docxDisplayTimestamp(const QDateTime &at)
{
    // The C locale and UTC make the text independent of the machine's language and time zone.
    return QLocale::c().toString(at.toUTC(), u"yyyy-MM-dd HH:mm 'UTC'"_s);
}

// Attributes come out in list order. Names carry their prefix as plain text, so the part's root
// must have declared that prefix.
void docxEmpty(QXmlStreamWriter &w, const QString &element, const QList<std::pair<QString, QString>> &attributes)
{
    w.writeEmptyElement(element);
    for (const auto &[name, value] : attributes)
        w.writeAttribute(name, value);
}

QByteArray docxDocument(const AssistantAnswerDocument &document)
{
    QString w;
    // Only a first guess at the capacity, to spare reallocations; the string still grows when the
    // markup needs more.
    w.reserve(document.answer.size() * 8);
    w += u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\""_s + docxWordNamespace
        + u"\" xmlns:r=\""_s + docxOfficeRelationships + u"\">\n<w:body>\n"_s;
    docxParagraph(w, u"Title"_s, document.title);
    docxParagraph(w, u"Metadata"_s, u"Assistant export \u2022 "_s + docxDisplayTimestamp(document.exportedAt));
    // Earlier exchanges are numbered from 1 and the current one follows: after two earlier
    // exchanges it is headed "Prompt 3" and "Answer 3". Without any, the unnumbered headings are
    // used.
    int number = 0;
    for (const AIExchange &exchange : document.earlierExchanges) {
        const QString n = QString::number(++number);
        docxMarkdownParagraph(w, u"Heading2"_s, u"Prompt "_s + n);
        // Prompts are written as typed, so an asterisk or a # in them stays visible; only answers
        // are read as Markdown.
        docxParagraph(w, u"PromptText"_s, exchange.prompt);
        docxMarkdownParagraph(w, u"Heading1"_s, u"Answer "_s + n);
        docxMarkdownParagraphs(w, exchange.answer);
    }
    const bool numbered = !document.earlierExchanges.isEmpty();
    const QString n = QString::number(number + 1);
    docxMarkdownParagraph(w, u"Heading2"_s, numbered ? u"Prompt "_s + n : u"Original prompt"_s);
    docxParagraph(w, u"PromptText"_s, document.prompt);
    docxMarkdownParagraph(w, u"Heading1"_s, numbered ? u"Answer "_s + n : u"Assistant answer"_s);
    docxMarkdownParagraphs(w, document.answer);
    if (!document.blindSpots.isEmpty()) {
        docxMarkdownParagraph(w, u"Heading1"_s, u"Ridav uzivu"_s);
        for (const QString &line : document.blindSpots)
            docxListParagraph(w, 0, docxBulletInstance, line);
    }
    // The section properties must be the last child of the body. rId3 and rId4 are the header's
    // and footer's places in the list that packageParts gives docxRelationships. Sizes are in
    // twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, and with margins of 1440 the text
    // is 12240 - 2880 = 9360 wide, where docxHeader sets its right tab.
    w += u"  <w:sectPr>\n"
         u"    <w:headerReference w:type=\"default\" r:id=\"rId3\"/>\n"
         u"    <w:footerReference w:type=\"default\" r:id=\"rId4\"/>\n"
         u"    <w:pgSz w:w=\"12240\" w:h=\"15840\" w:orient=\"portrait\"/>\n"
         u"    <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" "
         u"w:footer=\"708\" w:gutter=\"0\"/>\n"
         u"    <w:cols w:space=\"720\"/>\n"
         u"    <w:docGrid w:linePitch=\"360\"/>\n"
         u"  </w:sectPr>\n</w:body>\n</w:document>"_s;
    return w.toUtf8();
}

// One row of the style table in docxStyles. An unset field mostly means that docxStyle leaves the
// element out and the value is inherited; `before` and `after` are the exception, as they are
// written even when 0.
struct DocxStyle
{
    QString id;
    QString name;
    // Makes Normal the style of the paragraph typed after this one.
    bool next = false;
    bool quick = false;
    // Paragraph properties, in the schema's order.
    bool keepNext = false;
    QString border; // "width,space,colour" of a single left border
    QString shading;
    // Spacing and indents are in twentieths of a point, so 120 is 6 points.
    qint16 before = 0;
    qint16 after = 0;
    // In 240ths of a line, because docxSpacing writes the auto rule: 264 is 1.1 lines.
    qint16 line = 0; // 0: no line spacing given
    qint16 indentLeft = 0;
    qint16 indentRight = 0;
    bool right = false;
    // The heading's depth in the outline, 0 being the top; -1 keeps the style out of it.
    int outline = -1;
    // Run properties.
    QString font;
    bool bold = false;
    bool italic = false;
    QString colour;
    // In half-points, so 22 is 11 points; 0 leaves the size to be inherited.
    int size = 0;
};

// East Asian text keeps its own font whatever the face, matching the choice made in docxRun.
void docxFonts(QXmlStreamWriter &w, const QString &face)
{
    docxEmpty(w, u"w:rFonts"_s,
        { { u"w:ascii"_s, face }, { u"w:hAnsi"_s, face }, { u"w:cs"_s, face },
            { u"w:eastAsia"_s, u"Arial Unicode MS"_s } });
}

void docxSize(QXmlStreamWriter &w, int halfPoints)
{
    docxEmpty(w, u"w:sz"_s, { { u"w:val"_s, QString::number(halfPoints) } });
    docxEmpty(w, u"w:szCs"_s, { { u"w:val"_s, QString::number(halfPoints) } });
}

void docxSpacing(QXmlStreamWriter &w, int before, int after, int line)
{
    // Both distances are written even when 0. Header and Footer depend on this: without an
    // explicit 0 they would inherit the 120 that Normal puts after a paragraph.
    QList<std::pair<QString, QString>> attributes { { u"w:before"_s, QString::number(before) },
        { u"w:after"_s, QString::number(after) } };
    if (line > 0)
        attributes << std::pair { u"w:line"_s, QString::number(line) } << std::pair { u"w:lineRule"_s, u"auto"_s };
    docxEmpty(w, u"w:spacing"_s, attributes);
}

// The sequence of the calls is the schema's order for style, paragraph and run properties, so a
// new property has to be inserted at its place in that order rather than appended.
void docxStyle(QXmlStreamWriter &w, const DocxStyle &style)
{
    w.writeStartElement(u"w:style"_s);
    w.writeAttribute(u"w:type"_s, u"paragraph"_s);
    // Normal is the default paragraph style and the base of the others, so it alone gets the flag
    // and must not be based on itself.
    if (style.id == u"Normal"_s)
        w.writeAttribute(u"w:default"_s, u"1"_s);
    w.writeAttribute(u"w:styleId"_s, style.id);
    docxEmpty(w, u"w:name"_s, { { u"w:val"_s, style.name } });
    if (style.id != u"Normal"_s)
        docxEmpty(w, u"w:basedOn"_s, { { u"w:val"_s, u"Normal"_s } });
    if (style.next)
        docxEmpty(w, u"w:next"_s, { { u"w:val"_s, u"Normal"_s } });
    if (style.quick)
        w.writeEmptyElement(u"w:qFormat"_s);
    w.writeStartElement(u"w:pPr"_s);
    if (style.keepNext)
        w.writeEmptyElement(u"w:keepNext"_s);
    if (!style.border.isEmpty()) {
        // Must hold three comma-separated fields, as at() requires the index to exist.
        // "18,8,2E74B5" gives a line of 18 eighths of a point, 2.25 points, set 8 points from the
        // text.
        const QStringList border = style.border.split(u',');
        w.writeStartElement(u"w:pBdr"_s);
        docxEmpty(w, u"w:left"_s,
            { { u"w:val"_s, u"single"_s }, { u"w:sz"_s, border.at(0) }, { u"w:space"_s, border.at(1) },
                { u"w:color"_s, border.at(2) } });
        w.writeEndElement();
    }
    if (!style.shading.isEmpty())
        docxEmpty(
            w, u"w:shd"_s, { { u"w:val"_s, u"clear"_s }, { u"w:color"_s, u"auto"_s }, { u"w:fill"_s, style.shading } });
    docxSpacing(w, style.before, style.after, style.line);
    if (style.indentLeft || style.indentRight) {
        // The left indent is written even when only the right one is set.
        QList<std::pair<QString, QString>> indent { { u"w:left"_s, QString::number(style.indentLeft) } };
        if (style.indentRight)
            indent.append({ u"w:right"_s, QString::number(style.indentRight) });
        docxEmpty(w, u"w:ind"_s, indent);
    }
    if (style.right)
        docxEmpty(w, u"w:jc"_s, { { u"w:val"_s, u"right"_s } });
    if (style.outline >= 0)
        docxEmpty(w, u"w:outlineLvl"_s, { { u"w:val"_s, QString::number(style.outline) } });
    w.writeEndElement();
    w.writeStartElement(u"w:rPr"_s);
    if (!style.font.isEmpty())
        docxFonts(w, style.font);
    if (style.bold)
        w.writeEmptyElement(u"w:b"_s);
    if (style.italic)
        w.writeEmptyElement(u"w:i"_s);
    if (!style.colour.isEmpty())
        docxEmpty(w, u"w:color"_s, { { u"w:val"_s, style.colour } });
    if (style.size)
        docxSize(w, style.size);
    w.writeEndElement();
    w.writeEndElement();
}

QByteArray docxStyles()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    // Declared before the root is started, so the declaration lands on the root element and covers
    // the "w:" names written as plain text below.
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeStartElement(docxWordNamespace, u"styles"_s);
    w.writeStartElement(u"w:docDefaults"_s);
    w.writeStartElement(u"w:rPrDefault"_s);
    w.writeStartElement(u"w:rPr"_s);
    docxFonts(w, u"Calibri"_s);
    docxSize(w, 22);
    docxEmpty(
        w, u"w:lang"_s, { { u"w:val"_s, u"en-US"_s }, { u"w:eastAsia"_s, u"zh-CN"_s }, { u"w:bidi"_s, u"ar-SA"_s } });
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(u"w:pPrDefault"_s);
    w.writeStartElement(u"w:pPr"_s);
    // The document defaults: no space before, 6 points after, 1.1 lines. Normal repeats them.
    docxSpacing(w, 0, 120, 264);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    const QString blue = u"2E74B5"_s;
    // The ids are the strings passed to docxStartParagraph and written by docxHeader and
    // docxFooter, so a renamed style must be renamed there too. Designated initializers have to
    // follow the member order of DocxStyle, and moving a field there means reordering these
    // entries.
    const DocxStyle styles[] = {
        { .id = u"Normal"_s,
            .name = u"Normal"_s,
            .quick = true,
            .after = 120,
            .line = 264,
            .font = u"Calibri"_s,
            .size = 22 },
        { .id = u"Title"_s,
            .name = u"Title"_s,
            .next = true,
            .quick = true,
            .keepNext = true,
            .after = 80,
            .font = u"Calibri"_s,
            .bold = true,
            .colour = u"000000"_s,
            .size = 46 },
        { .id = u"Heading1"_s,
            .name = u"heading 1"_s,
            .next = true,
            .quick = true,
            .keepNext = true,
            .before = 320,
            .after = 160,
            .outline = 0,
            .bold = true,
            .colour = blue,
            .size = 32 },
        { .id = u"Heading2"_s,
            .name = u"heading 2"_s,
            .next = true,
            .quick = true,
            .keepNext = true,
            .before = 240,
            .after = 120,
            .outline = 1,
            .bold = true,
            .colour = blue,
            .size = 26 },
        { .id = u"Heading3"_s,
            .name = u"heading 3"_s,
            .next = true,
            .quick = true,
            .keepNext = true,
            .before = 160,
            .after = 80,
            .outline = 2,
            .bold = true,
            .colour = u"1F4D78"_s,
            .size = 24 },
        { .id = u"Metadata"_s, .name = u"Metadata"_s, .after = 240, .line = 240, .colour = u"6B7280"_s, .size = 19 },
        { .id = u"PromptText"_s,
            .name = u"Prompt Text"_s,
            .border = u"18,8,"_s + blue,
            .shading = u"F4F6F9"_s,
            .before = 120,
            .after = 240,
            .line = 264,
            .indentLeft = 240,
            .indentRight = 240,
            .colour = u"0B2545"_s,
            .size = 22 },
        { .id = u"Quote"_s,
            .name = u"Quote"_s,
            .border = u"8,8,AAB7C6"_s,
            .after = 120,
            .line = 264,
            .indentLeft = 360,
            .italic = true,
            .colour = u"5B6470"_s },
        { .id = u"CodeBlock"_s,
            .name = u"Code Block"_s,
            .shading = u"F2F4F7"_s,
            .after = 40,
            .line = 240,
            .indentLeft = 240,
            .indentRight = 240,
            .font = u"Menlo"_s,
            .colour = u"243142"_s,
            .size = 19 },
        { .id = u"Header"_s, .name = u"header"_s, .colour = u"7A8390"_s, .size = 18 },
        { .id = u"Footer"_s, .name = u"footer"_s, .right = true, .colour = u"7A8390"_s, .size = 18 },
    };
    for (const DocxStyle &style : styles)
        docxStyle(w, style);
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
    // Definition 0 is the bullets and 1 the decimal numbers. Both must be written before the
    // instances below, since the schema puts every abstractNum ahead of the first num.
    for (int abstract = 0; abstract < 2; ++abstract) {
        w.writeStartElement(u"w:abstractNum"_s);
        w.writeAttribute(u"w:abstractNumId"_s, QString::number(abstract));
        docxEmpty(w, u"w:multiLevelType"_s, { { u"w:val"_s, u"multilevel"_s } });
        for (int level = 0; level <= docxMaxListLevel; ++level) {
            // Each level sits a quarter inch further in: level 0 at 720, level 2 at 1440, level 8
            // at 3600.
            const QString indent = QString::number(720 + 360 * level);
            w.writeStartElement(u"w:lvl"_s);
            w.writeAttribute(u"w:ilvl"_s, QString::number(level));
            docxEmpty(w, u"w:start"_s, { { u"w:val"_s, u"1"_s } });
            docxEmpty(w, u"w:numFmt"_s, { { u"w:val"_s, abstract == 0 ? u"bullet"_s : u"decimal"_s } });
            // Word replaces %n with the counter of the nth level, counted from 1: level 0 has
            // "%1." and shows "1.", level 2 has "%3.".
            docxEmpty(w, u"w:lvlText"_s,
                { { u"w:val"_s, abstract == 0 ? u"\u2022"_s : u"%"_s + QString::number(level + 1) + u"."_s } });
            docxEmpty(w, u"w:lvlJc"_s, { { u"w:val"_s, u"left"_s } });
            w.writeStartElement(u"w:pPr"_s);
            w.writeStartElement(u"w:tabs"_s);
            docxEmpty(w, u"w:tab"_s, { { u"w:val"_s, u"num"_s }, { u"w:pos"_s, indent } });
            w.writeEndElement();
            docxSpacing(w, 0, 160, 280);
            // The marker hangs 360 to the left of the text, whose start coincides with the tab
            // stop above.
            docxEmpty(w, u"w:ind"_s, { { u"w:left"_s, indent }, { u"w:hanging"_s, u"360"_s } });
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    for (int instance = docxBulletInstance; instance <= docxLastNumberedInstance; ++instance) {
        w.writeStartElement(u"w:num"_s);
        w.writeAttribute(u"w:numId"_s, QString::number(instance));
        docxEmpty(w, u"w:abstractNumId"_s, { { u"w:val"_s, instance == docxBulletInstance ? u"0"_s : u"1"_s } });
        // The numbered instances share definition 1, and Word would carry the count on from one to
        // the next. The override at level 0 makes each begin at 1 again.
        if (instance != docxBulletInstance) {
            w.writeStartElement(u"w:lvlOverride"_s);
            w.writeAttribute(u"w:ilvl"_s, u"0"_s);
            docxEmpty(w, u"w:startOverride"_s, { { u"w:val"_s, u"1"_s } });
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    return part.finish();
}

QByteArray docxSettings()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeStartElement(docxWordNamespace, u"settings"_s);
    docxEmpty(w, u"w:zoom"_s, { { u"w:percent"_s, u"100"_s } });
    docxEmpty(w, u"w:defaultTabStop"_s, { { u"w:val"_s, u"720"_s } });
    w.writeEmptyElement(u"w:compat"_s);
    w.writeEndElement();
    return part.finish();
}

// For the fixed texts of the header and footer. The writer escapes markup by itself, so these must
// not be escaped beforehand; text from the document goes through docxRun instead.
void docxPlainRun(QXmlStreamWriter &w, const QString &text)
{
    w.writeStartElement(u"w:r"_s);
    w.writeStartElement(u"w:t"_s);
    w.writeAttribute(u"xml:space"_s, u"preserve"_s);
    w.writeCharacters(text);
    w.writeEndElement();
    w.writeEndElement();
}

QByteArray docxHeader()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeNamespace(docxOfficeRelationships, u"r"_s);
    w.writeStartElement(docxWordNamespace, u"hdr"_s);
    w.writeStartElement(u"w:p"_s);
    w.writeStartElement(u"w:pPr"_s);
    docxEmpty(w, u"w:pStyle"_s, { { u"w:val"_s, u"Header"_s } });
    w.writeStartElement(u"w:tabs"_s);
    // 9360 is the width between the page margins set in docxDocument, so the text after the tab
    // ends at the right margin. Changed margins need a changed stop.
    docxEmpty(w, u"w:tab"_s, { { u"w:val"_s, u"right"_s }, { u"w:pos"_s, u"9360"_s } });
    w.writeEndElement();
    w.writeEndElement();
    docxPlainRun(w, u"Brindove"_s);
    // The tab takes a run of its own between the two texts and pushes the second to the right
    // stop.
    w.writeStartElement(u"w:r"_s);
    w.writeEmptyElement(u"w:tab"_s);
    w.writeEndElement();
    docxPlainRun(w, u"Assistant export"_s);
    w.writeEndElement();
    w.writeEndElement();
    return part.finish();
}

QByteArray docxFooter()
{
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeNamespace(docxWordNamespace, u"w"_s);
    w.writeNamespace(docxOfficeRelationships, u"r"_s);
    w.writeStartElement(docxWordNamespace, u"ftr"_s);
    w.writeStartElement(u"w:p"_s);
    w.writeStartElement(u"w:pPr"_s);
    docxEmpty(w, u"w:pStyle"_s, { { u"w:val"_s, u"Footer"_s } });
    docxEmpty(w, u"w:jc"_s, { { u"w:val"_s, u"right"_s } });
    w.writeEndElement();
    docxPlainRun(w, u"Page "_s);
    // The field is recalculated by Word on each page; the "1" inside is only the stored result,
    // shown until that happens.
    w.writeStartElement(u"w:fldSimple"_s);
    w.writeAttribute(u"w:instr"_s, u" PAGE "_s);
    docxPlainRun(w, u"1"_s);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    return part.finish();
}

QByteArray docxAppProperties()
{
    const QString ns = u"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"_s;
    OfficeXML::Part part;
    QXmlStreamWriter &w = part.writer();
    w.writeDefaultNamespace(ns);
    w.writeNamespace(u"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"_s, u"vt"_s);
    w.writeStartElement(ns, u"Properties"_s);
    w.writeTextElement(ns, u"Application"_s, u"Brindove"_s);
    w.writeTextElement(ns, u"AppVersion"_s, u"1.0"_s);
    w.writeTextElement(ns, u"Company"_s, u"Brindove"_s);
    w.writeEndElement();
    return part.finish();
}

// Every part that packageParts lists needs a type here. The .rels parts are covered by their
// extension, and the others are named by their path in the package with a leading slash; a part
// added there needs an entry here as well.
QByteArray docxContentTypes()
{
    const QString ns = u"http://schemas.openxmlformats.org/package/2006/content-types"_s;
    const QString word = u"application/vnd.openxmlformats-officedocument.wordprocessingml."_s;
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
    entry(u"Override"_s, u"PartName"_s, u"/word/document.xml"_s, word + u"document.main+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/styles.xml"_s, word + u"styles+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/numbering.xml"_s, word + u"numbering+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/settings.xml"_s, word + u"settings+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/header1.xml"_s, word + u"header+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/word/footer1.xml"_s, word + u"footer+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/docProps/core.xml"_s,
        u"application/vnd.openxmlformats-package.core-properties+xml"_s);
    entry(u"Override"_s, u"PartName"_s, u"/docProps/app.xml"_s,
        u"application/vnd.openxmlformats-officedocument.extended-properties+xml"_s);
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
        // Ids follow the position in the list, from rId1. Inserting an entry ahead of the header
        // or footer would shift the rId3 and rId4 that docxDocument refers to.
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
    // The prefix must be exactly dcterms, because "dcterms:W3CDTF" below is an attribute value
    // that the writer does not adjust.
    w.writeNamespace(dcterms, u"dcterms"_s);
    w.writeNamespace(u"http://purl.org/dc/dcmitype/"_s, u"dcmitype"_s);
    w.writeNamespace(xsi, u"xsi"_s);
    w.writeStartElement(cp, u"coreProperties"_s);
    // The writer escapes markup, but characters that XML cannot carry must be taken out first. The
    // other texts in this part are fixed or formatted dates.
    w.writeTextElement(dc, u"title"_s, OfficeXML::xmlSafe(document.title));
    w.writeTextElement(dc, u"subject"_s, u"Brindove assistant answer export"_s);
    w.writeTextElement(dc, u"creator"_s, u"Brindove"_s);
    w.writeTextElement(cp, u"lastModifiedBy"_s, u"Brindove"_s);
    // Both properties get the export time, as the file is created and last changed in the same
    // step.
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

// Every entry path is repeated elsewhere: in docxContentTypes, and as a target in one of the two
// relationship lists, where it is relative to the folder holding _rels. So "styles.xml" in the
// second list means word/styles.xml.
QList<ZIPEntry> packageParts(const AssistantAnswerDocument &document)
{
    const QString package = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
    const QString office = docxOfficeRelationships;
    return {
        { u"[Content_Types].xml"_s, docxContentTypes() },
        { u"_rels/.rels"_s,
            docxRelationships({ { office + u"/officeDocument"_s, u"word/document.xml"_s },
                { package + u"/metadata/core-properties"_s, u"docProps/core.xml"_s },
                { office + u"/extended-properties"_s, u"docProps/app.xml"_s } }) },
        { u"docProps/core.xml"_s, docxCoreProperties(document) },
        { u"docProps/app.xml"_s, docxAppProperties() },
        { u"word/document.xml"_s, docxDocument(document) },
        { u"word/styles.xml"_s, docxStyles() },
        { u"word/numbering.xml"_s, docxNumbering() },
        { u"word/settings.xml"_s, docxSettings() },
        { u"word/header1.xml"_s, docxHeader() },
        { u"word/footer1.xml"_s, docxFooter() },
        { u"word/_rels/document.xml.rels"_s,
            docxRelationships({ { office + u"/styles"_s, u"styles.xml"_s },
                { office + u"/numbering"_s, u"numbering.xml"_s }, { office + u"/header"_s, u"header1.xml"_s },
                { office + u"/footer"_s, u"footer1.xml"_s }, { office + u"/settings"_s, u"settings.xml"_s } }) },
    };
}

// The flags and the date in the ZIP headers are constants, so the time of packing does not enter
// the archive through them.
const ZIPProfile zipProfile { 0x0800, 0x0021, docxFail };

QByteArray package(const AssistantAnswerDocument &document)
{
    return StoredZIPWriter::makeArchive(packageParts(document), zipProfile);
}

QString suggestedFilename(const QString &title, const std::optional<QDateTime> &date)
{
    // The expressions are static, so they are compiled once and reused by later calls.
    static const QRegularExpression reserved(u"[/\\\\:?%*|\"<>\\x{0000}-\\x{001F}\\x{007F}]"_s);
    static const QRegularExpression spaces(u"\\s+"_s);
    static const QRegularExpression ends(u"^[ .]+|[ .]+$"_s);
    QString name = title;
    name.replace(reserved, u" "_s);
    name.replace(spaces, u" "_s);
    // Dots and spaces go from both ends, which also prevents a hidden file. "Q3: plan?" becomes
    // "Q3  plan ", then "Q3 plan ", then "Q3 plan".
    name.remove(ends);
    name = text::prefixCharacters(name, docxFilenameCharacters);
    // The cut can fall just behind a space or a dot, so the ends are stripped again.
    name.remove(ends);
    if (name.isEmpty())
        name = u"Brindove Assistant Answer"_s;
    // Uses the local day, while the metadata line inside the document shows UTC, so the two can
    // differ around midnight. Without a date the name is the title alone.
    if (date)
        name += u" \u2014 "_s + QLocale::c().toString(date->toLocalTime().date(), u"yyyy-MM-dd"_s);
    return name + u".docx"_s;
}

} // namespace velmora::AssistantDOCXExporter

/*
 * Turns the main XML part of a Word or OpenDocument package into plain lines of text. The package
 * is opened, the part found inside decides which parser runs, and that parser translates element
 * events into calls on its FlowTextCollector. The collector keeps open paragraphs and rows on
 * stacks, because text boxes and tables nest, and stops taking text at the context limit. Begin
 * and end calls must therefore arrive in document order. A container that cannot be listed, a part
 * that cannot be parsed and a package with neither part are reported as damaged.
 */
#include "WordProcessorDocument.h"

#include "ContextTextLimit.h"
#include "OfficeDocument.h"
#include "OfficeFile.h"
#include "OfficeFormats.h"
#include "OfficeImportError.h"
#include "Platform/Text/UnicodeText.h"
#include "ReadBudget.h"
#include "ZipArchive.h"

#include <QXmlStreamAttributes>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// What the paragraphs in the making may gather in all: a run of repeated-space elements, or one
// paragraph that never ends, cannot grow past a small multiple of the text limit.
constexpr qint64 textUnitLimit = ContextTextLimit::units;
// One OpenDocument space element stands for at most this many spaces.
constexpr int maxRepeatedSpaces = 64;

QString flattened(QString text)
{
    text.replace(u'\t', u' ').replace(u'\n', u' ');
    return text;
}

// Comments, foot- and endnotes (a Word file keeps them in parts of their own), the record of
// deleted text and a drawing's description are not the body's text.
bool isSkipped(QStringView localName)
{
    return localName == u"annotation" || localName == u"note" || localName == u"tracked-changes"
        || localName == u"desc";
}

} // namespace

// Opens a paragraph on top of those still open, so that one nested in a text box gathers its own
// text and the outer one resumes afterwards.
void FlowTextCollector::beginParagraph()
{
    m_paragraphs.append(QString());
}

// Writes the innermost paragraph, so a nested one comes out before the paragraph around it: "B"
// inside "A" gives the lines "B", "A". An end without a beginning is ignored.
void FlowTextCollector::endParagraph()
{
    if (m_paragraphs.isEmpty())
        return;
    QString paragraph = text::trimmed(m_paragraphs.takeLast());
    if (!paragraph.isEmpty())
        write(std::move(paragraph));
}

bool FlowTextCollector::full() const
{
    return m_characters >= ContextTextLimit::characters;
}

// The total is not lowered when a paragraph ends, so it covers blank paragraphs too, which leave
// no line and add nothing to the character count. A piece that would pass the limit is dropped
// whole.
void FlowTextCollector::append(QStringView text)
{
    if (m_paragraphs.isEmpty())
        return;
    if (m_units + text.size() > textUnitLimit) {
        m_cut = true;
        return;
    }
    m_units += text.size();
    m_paragraphs.last() += text;
}

void FlowTextCollector::beginRow()
{
    m_rows.append(Row());
}

// A cell still open is closed first. The row then leaves the stack before it is written, so the
// line of a nested table lands in the open cell of the row around it. Empty cells keep their
// place, "a", "" and "b" giving two tabs between the letters, but a row with no cells or with only
// empty ones is left out.
void FlowTextCollector::endRow()
{
    if (m_rows.isEmpty())
        return;
    endCell();
    const Row row = m_rows.takeLast();
    const bool blank = std::ranges::all_of(row.cells, &QString::isEmpty);
    if (!blank)
        write(row.cells.join(u'\t'));
}

void FlowTextCollector::beginCell()
{
    if (m_rows.isEmpty())
        return;
    // A cell that was never ended is closed here rather than merged with the new one.
    endCell();
    m_rows.last().cellOpen = true;
}

void FlowTextCollector::endCell()
{
    if (m_rows.isEmpty() || !m_rows.last().cellOpen)
        return;
    Row &row = m_rows.last();
    // A cell's paragraphs share its field; its tabs and breaks would split the row.
    row.cells.append(flattened(row.cellParagraphs.join(u' ')));
    row.cellParagraphs.clear();
    row.cellOpen = false;
}

// A line goes to the innermost row's open cell if there is one, and its characters are counted
// when that row is written. Otherwise it joins the text, up to the character limit.
void FlowTextCollector::write(QString line)
{
    if (!m_rows.isEmpty() && m_rows.last().cellOpen) {
        m_rows.last().cellParagraphs.append(std::move(line));
        return;
    }
    if (full()) {
        m_cut = true;
        return;
    }
    // Counts the newline that text() puts between this line and the one before.
    const qsizetype separator = m_lines.isEmpty() ? 0 : 1;
    const qsizetype count = text::characterCount(line) + separator;
    if (m_characters + count > ContextTextLimit::characters) {
        // With five characters left and a line of ten, one goes to the newline and the first four
        // of the line are kept.
        const qsizetype room = ContextTextLimit::characters - m_characters - separator;
        if (room > 0)
            m_lines.append(text::prefixCharacters(line, room));
        // Set to the limit even when there was no room for a single character, so that full()
        // becomes true.
        m_characters = ContextTextLimit::characters;
        m_cut = true;
        return;
    }
    m_characters += count;
    m_lines.append(std::move(line));
}

// Elements are told apart by local name alone. Runs are counted rather than flagged, because a
// text box inside a run holds paragraphs with runs of their own.
void WordBodyParser::startElement(QStringView localName, const QXmlStreamAttributes &)
{
    // A drawing's fallback repeats the text its preferred rendering already holds.
    if (localName == u"Fallback") {
        // Counted so that a nested fallback does not end the outer one early.
        ++m_fallbackDepth;
        return;
    }
    if (m_fallbackDepth > 0)
        return;
    if (localName == u"p")
        collector.beginParagraph();
    else if (localName == u"tr")
        collector.beginRow();
    else if (localName == u"tc")
        collector.beginCell();
    else if (localName == u"r")
        ++m_runDepth;
    else if (localName == u"t")
        m_inText = true;
    else if (m_runDepth == 0)
        return; // tab stops and breaks outside a run are layout, not text
    else if (localName == u"tab")
        collector.append(u"\t");
    else if (localName == u"br" || localName == u"cr")
        collector.append(u"\n");
    else if (localName == u"noBreakHyphen")
        collector.append(u"-");
}

// Takes text inside a "t" element only. White space between elements, field codes and deleted
// text, which Word keeps in elements of other names, are passed over.
void WordBodyParser::characters(QStringView text)
{
    if (m_inText && m_fallbackDepth == 0)
        collector.append(text);
}

void WordBodyParser::endElement(QStringView localName)
{
    if (localName == u"Fallback") {
        m_fallbackDepth = std::max(0, m_fallbackDepth - 1);
        return;
    }
    if (m_fallbackDepth > 0)
        return;
    if (localName == u"p")
        collector.endParagraph();
    else if (localName == u"tr")
        collector.endRow();
    else if (localName == u"tc")
        collector.endCell();
    else if (localName == u"r")
        m_runDepth = std::max(0, m_runDepth - 1);
    else if (localName == u"t")
        m_inText = false;
}

// What comes before the body, such as styles, is ignored. The skip test must come ahead of the
// others here and in endElement, so that skipped elements are counted in pairs and nothing inside
// them opens a paragraph or row.
void OpenDocumentBodyParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName == u"body") {
        ++m_bodyDepth;
        return;
    }
    if (m_bodyDepth == 0)
        return;
    if (isSkipped(localName)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (localName == u"p" || localName == u"h") {
        collector.beginParagraph();
    } else if (localName == u"table-row") {
        collector.beginRow();
    } else if (localName == u"table-cell" || localName == u"covered-table-cell") {
        // A cell covered by a merged one still gives a field, which keeps later columns in place.
        collector.beginCell();
    } else if (localName == u"frame") {
        m_frames.append(collector.paragraphDepth());
    } else if (localName == u"s") {
        // One space when the count is missing or not a number; otherwise 0 becomes 1 and 500
        // becomes 64.
        int count = 1;
        if (const std::optional<QStringView> c = OfficeXmlParser::attribute(attributes, "text:c"_L1)) {
            bool ok = false;
            const int given = c->toInt(&ok);
            if (ok)
                count = std::clamp(given, 1, maxRepeatedSpaces);
        }
        collector.append(QString(count, u' '));
    } else if (localName == u"tab") {
        collector.append(u"\t");
    } else if (localName == u"line-break") {
        collector.append(u"\n");
    }
}

void OpenDocumentBodyParser::characters(QStringView text)
{
    if (m_bodyDepth == 0 || m_skipDepth > 0)
        return;
    // Inside a frame, text counts once a paragraph has been opened in it. For a frame opened at
    // depth 1, a title arrives at depth 1 and is dropped, while its text box's paragraph raises
    // the depth to 2 and is taken.
    if (!m_frames.isEmpty() && collector.paragraphDepth() <= m_frames.constLast())
        return;
    collector.append(text);
}

void OpenDocumentBodyParser::endElement(QStringView localName)
{
    if (localName == u"body") {
        m_bodyDepth = std::max(0, m_bodyDepth - 1);
        return;
    }
    if (m_bodyDepth == 0)
        return;
    if (isSkipped(localName)) {
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (localName == u"p" || localName == u"h")
        collector.endParagraph();
    else if (localName == u"table-row")
        collector.endRow();
    else if (localName == u"table-cell" || localName == u"covered-table-cell")
        collector.endCell();
    else if (localName == u"frame" && !m_frames.isEmpty())
        m_frames.removeLast();
}

namespace WordProcessorDocument {

namespace {

// Runs one parser over the part. The cut notice is added after the collector has applied its
// limit, so it is not counted against it.
template<class Delegate>
QString bodyText(const ZipArchive &archive, const QString &part, const QString &label, ReadBudget &budget)
{
    Delegate delegate;
    if (!OfficeXmlParser::parsePart(archive, part, delegate, budget))
        throw OfficeImportError::damaged(label, u"unreadable document part"_s);
    QString text = delegate.collector.text();
    if (delegate.collector.cut())
        text += ContextTextLimit::cutNotice(ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
    return text;
}

// The parts present decide the format, whatever the label says; a package holding both is read as
// Word. One budget serves the whole reading of the body.
QString packageText(const ZipArchive &archive, const QString &label, const std::function<bool()> &cancelled)
{
    ReadBudget budget(label, cancelled);
    if (archive.entry(u"word/document.xml"_s))
        return bodyText<WordBodyParser>(archive, u"word/document.xml"_s, label, budget);
    if (archive.entry(u"content.xml"_s))
        return bodyText<OpenDocumentBodyParser>(archive, u"content.xml"_s, label, budget);
    throw OfficeImportError::damaged(label, u"no document text inside"_s);
}

// The archive `open` gives, a failure to list it told as damage.
template<class Open> QString openedText(const Open &open, const QString &label, const std::function<bool()> &cancelled)
{
    // An optional, so that the archive can be built inside the try and used after it. Errors from
    // reading the body are not translated here.
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(open());
    } catch (const ZipReadError &error) {
        throw OfficeImportError::damaged(label, OfficeDocument::describe(error));
    }
    return packageText(*archive, label, cancelled);
}

} // namespace

QString extractText(const QString &path)
{
    const QString label = OfficeFormats::label(OfficeFormats::pathExtension(path));
    const OfficeFile::OpenFile file(path, label);
    return fileText(file.descriptor(), label);
}

QString extractText(int descriptor, const QString &fileName)
{
    return fileText(descriptor, OfficeFormats::label(OfficeFormats::pathExtension(fileName)));
}

QString fileText(int descriptor, const QString &label, const std::function<bool()> &cancelled)
{
    // The package is opened inside the lambda, so that a ZipReadError from opening it reaches the
    // handler in openedText.
    return openedText(
        [&] { return OfficeFile::package(descriptor, label, OfficeDocument::fileByteLimit); }, label, cancelled);
}

QString extractText(const QByteArray &bytes, const QString &label, const std::function<bool()> &cancelled)
{
    return openedText([&bytes] { return ZipArchive(bytes); }, label, cancelled);
}

} // namespace WordProcessorDocument

} // namespace velmora

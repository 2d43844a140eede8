#pragma once

#include "OfficeXmlParser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

// The plain text of a word-processor document's body: Word (.docx) and OpenDocument text
// (.odt) packages, read as event streams of their main XML part. One line per paragraph (blank
// ones left out), a table row on one line with its cells tab-separated; tabs and line breaks
// inside a paragraph are kept. Comments, notes, deleted text and alternative renderings are not
// text.
namespace WordProcessorDocument {

// The text of the file; only regular files within the Office size limit are read. The
// extension only names the format in messages. Throws OfficeImportError (damaged, tooLarge).
QString extractText(const QString &path);
// The same for a file the caller has already opened; `fileName` gives the extension.
QString extractText(int descriptor, const QString &fileName);
// The package in an open file, read in place, whatever its name: `label` names the format in
// messages. As the form below otherwise.
QString fileText(int descriptor, const QString &label, const std::function<bool()> &cancelled = {});
// A package held in memory; empty when the body holds no text. The text stops at the context
// text limit and then ends with a line saying so; `cancelled` is asked while the body is read.
// Throws OfficeImportError (tooMuchWork past the file's work budget) or CancellationError.
QString extractText(const QByteArray &bytes, const QString &label, const std::function<bool()> &cancelled = {});

} // namespace WordProcessorDocument

// Paragraphs and table rows as lines, whichever XML vocabulary names them.
class FlowTextCollector final
{
public:
    void beginParagraph();
    void endParagraph();
    // Ignored outside a paragraph.
    void append(QStringView text);
    void beginRow();
    void endRow();
    void beginCell();
    void endCell();

    qsizetype paragraphDepth() const { return m_paragraphs.size(); }
    QString text() const { return m_lines.join(u'\n'); }
    // The text holds as many characters as a context file may: nothing more is taken.
    bool full() const;
    // Text was left out at the limit.
    bool cut() const { return m_cut; }
    // Text was left out for another reason.
    void markCut() { m_cut = true; }

private:
    struct Row
    {
        QStringList cells;
        QStringList cellParagraphs;
        bool cellOpen = false;
    };

    void write(QString line);

    QStringList m_paragraphs;
    QList<Row> m_rows;
    QStringList m_lines;
    qint64 m_units = 0;
    qsizetype m_characters = 0;
    bool m_cut = false;
};

// word/document.xml of a .docx.
class WordBodyParser final : public OfficeXmlDelegate
{
public:
    FlowTextCollector collector;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView text) override;
    void endElement(QStringView localName) override;
    bool finished() const override { return collector.full(); }
    void overlongToken() override { collector.markCut(); }

private:
    int m_runDepth = 0;
    int m_fallbackDepth = 0;
    bool m_inText = false;
};

// content.xml of an .odt.
class OpenDocumentBodyParser final : public OfficeXmlDelegate
{
public:
    FlowTextCollector collector;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView text) override;
    void endElement(QStringView localName) override;
    bool finished() const override { return collector.full(); }
    void overlongToken() override { collector.markCut(); }

private:
    int m_bodyDepth = 0;
    int m_skipDepth = 0;
    // The paragraph depth at each open frame: a frame's own titles and descriptions are not
    // text, the paragraphs of its text box are.
    QList<qsizetype> m_frames;
};

} // namespace velmora

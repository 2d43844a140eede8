#include "ContextDocumentText.h"

#include "ContextImporter.h"
#include "Models/NotesRtf.h"
#include "OfficeFormats.h"
#include "Platform/Async/Errors.h"
#include "WordProcessorDocument.h"
#include "ZipArchive.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::ContextDocumentText {

namespace {

bool isRtf(const QByteArray &bytes)
{
    return bytes.startsWith("{\\rtf");
}

// The compound-file signature of binary Office documents.
bool isCompoundFile(const QByteArray &bytes)
{
    return bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

// Builds text from a stream of runs and breaks: at most one blank line in a row, none at the
// start.
class TextBuilder
{
public:
    void append(QStringView text)
    {
        if (text.isEmpty())
            return;
        m_text += text;
        m_breaks = text.endsWith(u'\n') ? 1 : 0;
    }
    void lineBreak()
    {
        if (m_text.isEmpty() || m_breaks >= 2)
            return;
        m_text += u'\n';
        ++m_breaks;
    }
    bool atLineStart() const { return m_text.isEmpty() || m_text.endsWith(u'\n'); }
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    int m_breaks = 0;
};

// HTML as a browser lays out its text: white space collapsed outside <pre>, blocks on lines of
// their own, table cells separated by tabs; the head, scripts and styles are not text.
class HtmlText
{
public:
    // Elements nested deeper than this are skipped with their content, so a hostile page cannot
    // exhaust the worker's stack.
    static constexpr int maxDepth = 256;

    void walk(const xmlNode *node, bool preformatted, int depth = 0)
    {
        if (depth > maxDepth)
            return;
        for (const xmlNode *child = node; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                text(QString::fromUtf8(reinterpret_cast<const char *>(child->content)), preformatted);
                continue;
            }
            if (child->type != XML_ELEMENT_NODE)
                continue;
            const QString name = QString::fromUtf8(reinterpret_cast<const char *>(child->name)).toLower();
            if (hidden().contains(name))
                continue;
            if (name == u"br") {
                m_space = false;
                m_out.append(u"\n");
                continue;
            }
            const bool block = blocks().contains(name);
            if (block)
                breakLine();
            if ((name == u"td" || name == u"th") && !m_out.atLineStart()) {
                m_space = false;
                m_out.append(u"\t");
            }
            if (name == u"li") {
                m_out.append(u"• ");
                m_space = false;
            }
            walk(child->children, preformatted || name == u"pre" || name == u"textarea", depth + 1);
            if (block)
                breakLine();
            if (name == u"p" || (name.size() == 2 && name.startsWith(u'h') && name[1].isDigit()))
                m_out.lineBreak();
        }
    }
    QString take() { return m_out.take(); }

private:
    static const QSet<QString> &hidden()
    {
        static const QSet<QString> names { u"head"_s, u"script"_s, u"style"_s, u"template"_s, u"noscript"_s };
        return names;
    }
    static const QSet<QString> &blocks()
    {
        static const QSet<QString> names { u"address"_s, u"article"_s, u"aside"_s, u"blockquote"_s, u"dd"_s,
            u"details"_s, u"div"_s, u"dl"_s, u"dt"_s, u"fieldset"_s, u"figcaption"_s, u"figure"_s, u"footer"_s,
            u"form"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s, u"h5"_s, u"h6"_s, u"header"_s, u"hr"_s, u"li"_s, u"main"_s,
            u"nav"_s, u"ol"_s, u"p"_s, u"pre"_s, u"section"_s, u"summary"_s, u"table"_s, u"tr"_s, u"ul"_s,
            u"caption"_s };
        return names;
    }

    void breakLine()
    {
        m_space = false;
        if (!m_out.atLineStart())
            m_out.append(u"\n");
    }

    void text(const QString &chars, bool preformatted)
    {
        if (preformatted) {
            m_space = false;
            m_out.append(chars);
            return;
        }
        QString collapsed;
        collapsed.reserve(chars.size());
        for (const QChar c : chars) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                m_space = true;
                continue;
            }
            if (m_space && !(collapsed.isEmpty() && m_out.atLineStart()))
                collapsed += u' ';
            m_space = false;
            collapsed += c;
        }
        m_out.append(collapsed);
    }

    TextBuilder m_out;
    bool m_space = false;
};

void initializeLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct DocumentFree
{
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};

// Whether the start of a page that is not UTF-8 declares its encoding, which libxml2 then applies.
bool declaresCharset(const QByteArray &bytes)
{
    return bytes.left(2048).toLower().contains("charset");
}

} // namespace

QString pdf(const QByteArray &bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.error() != QPdfDocument::Error::None)
        throw ContextImportError::unreadable(u"Qt PDF could not open the document"_s);
    QString text;
    for (int page = 0; page < document.pageCount(); ++page) {
        QString pageText = document.getAllText(page).text();
        // PDFium ends lines with CR LF.
        pageText.replace(u"\r\n"_s, u"\n"_s);
        pageText.replace(u'\r', u'\n');
        if (pageText.isEmpty())
            continue;
        text += pageText;
        if (!pageText.endsWith(u'\n'))
            text += u'\n';
    }
    return text;
}

QString rtf(const QByteArray &bytes)
{
    const std::optional<NotesRtf::Document> document = NotesRtf::read(bytes);
    if (!document)
        throw ContextImportError::unreadable(u"the file is not in RTF format"_s);
    return document->plainText();
}

QString html(const QByteArray &bytes)
{
    initializeLibxml();
    // The text decoder's rules decide the encoding, except for a page that is neither UTF-8 nor
    // UTF-16 and names its own charset.
    QByteArray input = bytes;
    const char *encoding = "UTF-8";
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    const bool unicode = !utf8.hasError() || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (unicode || !declaresCharset(bytes))
        input = ContextImporter::decodeText(bytes).toUtf8();
    else if (bytes.contains('\0'))
        throw ContextImportError::unreadable(u"unknown text encoding"_s);
    else
        encoding = nullptr;
    if (input.size() > std::numeric_limits<int>::max())
        throw ContextImportError::unreadable(u"the page is too large"_s);
    const std::unique_ptr<xmlDoc, DocumentFree> document(htmlReadMemory(input.constData(), int(input.size()), nullptr,
        encoding, HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (!document)
        throw ContextImportError::unreadable(u"the page could not be parsed"_s);
    HtmlText text;
    text.walk(xmlDocGetRootElement(document.get()), false);
    return text.take();
}

QString legacyWord(const QByteArray &bytes, const CancelCheck &cancelled)
{
    const QString program = QStandardPaths::findExecutable(u"antiword"_s);
    if (program.isEmpty())
        throw ContextImportError::unreadable(u"antiword, which reads .doc files, is not installed"_s);
    // antiword seeks through the file, so it reads a private copy rather than a pipe. The copy is
    // made from the bytes already read, never by opening the picked path again.
    QTemporaryFile copy(QDir(QDir::tempPath()).filePath(u"brindove-doc-XXXXXX.doc"_s));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        throw ContextImportError::unreadable(u"the document could not be prepared for antiword"_s);

    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // UTF-8 output, paragraphs unwrapped. The temporary path is absolute, never an option.
    process.start(program, { u"-m"_s, u"UTF-8.txt"_s, u"-w"_s, u"0"_s, copy.fileName() });
    if (!process.waitForStarted(5000))
        throw ContextImportError::unreadable(u"antiword could not be started"_s);
    const QDeadlineTimer deadline(legacyWordTimeoutMs);
    QByteArray output;
    const auto stop = [&process] {
        process.kill();
        process.waitForFinished(1000);
    };
    for (;;) {
        if (cancelled && cancelled()) {
            stop();
            throw CancellationError();
        }
        process.waitForFinished(50);
        output += process.readAllStandardOutput();
        if (output.size() > legacyWordOutputLimit) {
            stop();
            throw ContextImportError::unreadable(u"the document’s text is too long"_s);
        }
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            stop();
            throw ContextImportError::unreadable(u"antiword took too long to read the document"_s);
        }
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw ContextImportError::unreadable(u"antiword could not read the document"_s);
    if (output.size() > legacyWordOutputLimit)
        throw ContextImportError::unreadable(u"the document’s text is too long"_s);
    return QString::fromUtf8(output);
}

QString document(const QByteArray &bytes, const QString &extension, const CancelCheck &cancelled)
{
    if (isRtf(bytes))
        return rtf(bytes);
    if (ZipArchive::isZipContainer(bytes.left(4)))
        return WordProcessorDocument::extractText(bytes, OfficeFormats::label(extension));
    if (isCompoundFile(bytes))
        return legacyWord(bytes, cancelled);
    if (extension == u"html" || extension == u"htm")
        return html(bytes);
    if (extension == u"rtf")
        return rtf(bytes);
    throw ContextImportError::unreadable(u"its content is not a document of this kind"_s);
}

} // namespace velmora::ContextDocumentText

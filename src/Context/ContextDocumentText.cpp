#include "ContextDocumentText.h"

#include "ContextImporter.h"
#include "ContextTextLimit.h"
#include "Models/NotesRtf.h"
#include "OfficeFormats.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"
#include "TextCharset.h"
#include "WordProcessorDocument.h"
#include "ZipArchive.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <memory>
#include <mutex>
#include <unistd.h>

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

} // namespace

// Whether a compound file holds a password-protected document: a directory stream named
// "EncryptedPackage" (a Word, Excel or PowerPoint package saved with a password: the package,
// encrypted, inside a compound file), or a binary Word document whose file information block says
// it is encrypted. The directory's sectors are followed through the allocation table that the
// header lists, one sector read at a time.
bool isProtectedCompoundFile(const RandomRead &read, qint64 size)
{
    const auto u32in = [](const QByteArray &bytes, qint64 at) -> std::optional<quint32> {
        if (at < 0 || at + 4 > bytes.size())
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    };
    const auto u32 = [&](qint64 at) { return u32in(read(at, 4), 0); };
    if (size < 512)
        return false;
    const QByteArray header = read(0, 512);
    if (header.size() < 512)
        return false;
    const int shift = uchar(header.at(30)) | uchar(header.at(31)) << 8;
    if (shift != 9 && shift != 12)
        return false;
    const qint64 sectorSize = qint64(1) << shift;
    const auto offsetOf = [sectorSize](quint32 sector) { return (qint64(sector) + 1) * sectorSize; };
    // The allocation table's first sectors, as far as the header lists them.
    QList<quint32> fatSectors;
    for (int i = 0; i < 109; ++i) {
        const std::optional<quint32> sector = u32in(header, 76 + i * 4);
        if (!sector || *sector >= 0xFFFFFFFA)
            break;
        fatSectors.append(*sector);
    }
    const qint64 perSector = sectorSize / 4;
    const auto next = [&](quint32 sector) -> std::optional<quint32> {
        const qint64 index = sector / perSector;
        if (index >= fatSectors.size())
            return std::nullopt;
        return u32(offsetOf(fatSectors.at(index)) + (sector % perSector) * 4);
    };
    const auto named = [](const QByteArray &sector, qint64 at, const char16_t *name) {
        const qsizetype units = std::char_traits<char16_t>::length(name);
        const int length = uchar(sector.at(at + 64)) | uchar(sector.at(at + 65)) << 8;
        return length == (units + 1) * 2
            && QByteArrayView(sector).sliced(at, units * 2)
            == QByteArrayView(reinterpret_cast<const char *>(name), units * 2);
    };
    std::optional<quint32> wordStart;
    quint32 wordSize = 0;
    std::optional<quint32> sector = u32in(header, 48);
    // A chain that loops ends after as many sectors as the file could hold.
    for (qint64 steps = 0; sector && *sector < 0xFFFFFFFA && steps < size / sectorSize; ++steps) {
        const QByteArray entries = read(offsetOf(*sector), sectorSize);
        if (entries.size() < sectorSize)
            break;
        for (qint64 at = 0; at < sectorSize; at += 128) {
            if (named(entries, at, u"EncryptedPackage"))
                return true;
            if (!wordStart && named(entries, at, u"WordDocument")) {
                wordStart = u32in(entries, at + 116);
                wordSize = u32in(entries, at + 120).value_or(0);
            }
        }
        sector = next(*sector);
    }
    // The Word stream's file information block: its identifier, then the flags whose fEncrypted
    // bit marks a document saved with a password. A stream below the mini-stream cutoff is not a
    // real document and is left to antiword.
    const quint32 miniCutoff = u32in(header, 56).value_or(4096);
    if (!wordStart || *wordStart >= 0xFFFFFFFA || wordSize < miniCutoff)
        return false;
    const QByteArray fib = read(offsetOf(*wordStart), 12);
    if (fib.size() < 12)
        return false;
    const auto u16 = [&fib](qint64 at) { return quint16(uchar(fib.at(at)) | uchar(fib.at(at + 1)) << 8); };
    constexpr quint16 wordIdentifier = 0xA5EC;
    constexpr quint16 encryptedFlag = 0x0100;
    return u16(0) == wordIdentifier && (u16(10) & encryptedFlag) != 0;
}

namespace {

// Builds text from a stream of runs and breaks: at most one blank line in a row, none at the
// start. Stops at the context text limit, keeping what fits of the run that reaches it.
class TextBuilder
{
public:
    void append(QStringView text)
    {
        if (text.isEmpty() || m_full)
            return;
        const qsizetype count = text::characterCount(text.toString());
        if (m_characters + count > ContextTextLimit::characters
            || m_text.size() + text.size() > ContextTextLimit::units) {
            const qsizetype room = ContextTextLimit::characters - m_characters;
            m_text += text::prefixCharacters(text.toString(), room).left(ContextTextLimit::units - m_text.size());
            m_full = true;
            return;
        }
        m_characters += count;
        m_text += text;
        m_breaks = text.endsWith(u'\n') ? 1 : 0;
    }
    void lineBreak()
    {
        if (m_text.isEmpty() || m_breaks >= 2 || m_full)
            return;
        m_text += u'\n';
        ++m_characters;
        ++m_breaks;
    }
    bool atLineStart() const { return m_text.isEmpty() || m_text.endsWith(u'\n'); }
    bool full() const { return m_full; }
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    qsizetype m_characters = 0;
    int m_breaks = 0;
    bool m_full = false;
};

// HTML as a browser lays out its text: white space collapsed outside <pre>, blocks on lines of
// their own, table cells separated by tabs; the head, scripts and styles are not text. Fed as
// libxml2's parser events, so no document tree is ever built.
class HtmlText
{
public:
    // Elements nested deeper than this are skipped with their content, as no real page nests so
    // deep.
    static constexpr int maxDepth = 256;

    void start(const QString &name)
    {
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return;
        }
        if (m_depth >= maxDepth || hidden().contains(name)) {
            m_skipDepth = 1;
            return;
        }
        ++m_depth;
        if (name == u"br") {
            m_space = false;
            m_out.append(u"\n");
            return;
        }
        if (blocks().contains(name))
            breakLine();
        if ((name == u"td" || name == u"th") && !m_out.atLineStart()) {
            m_space = false;
            m_out.append(u"\t");
        }
        if (name == u"li") {
            m_out.append(u"• ");
            m_space = false;
        }
        if (name == u"pre" || name == u"textarea")
            ++m_preformatted;
    }
    void end(const QString &name)
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return;
        }
        m_depth = std::max(0, m_depth - 1);
        if (name == u"br")
            return;
        if ((name == u"pre" || name == u"textarea") && m_preformatted > 0)
            --m_preformatted;
        if (blocks().contains(name))
            breakLine();
        if (name == u"p" || (name.size() == 2 && name.startsWith(u'h') && name[1].isDigit()))
            m_out.lineBreak();
    }
    void characters(QStringView chars)
    {
        if (m_skipDepth > 0)
            return;
        if (m_preformatted > 0) {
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
    bool full() const { return m_out.full(); }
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

    TextBuilder m_out;
    bool m_space = false;
    int m_skipDepth = 0;
    int m_depth = 0;
    int m_preformatted = 0;
};

void initializeLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct ParserFree
{
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};

// What libxml2's callbacks reach: the text being built and the parser to stop once it is full.
struct HtmlEvents
{
    HtmlText text;
    htmlParserCtxtPtr parser = nullptr;

    static HtmlEvents &of(void *context) { return *static_cast<HtmlEvents *>(context); }
    static QString nameOf(const xmlChar *name)
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(name)).toLower();
    }
    void stopWhenFull()
    {
        if (text.full())
            xmlStopParser(parser);
    }
};

xmlSAXHandler htmlHandler()
{
    xmlSAXHandler handler {};
    handler.startElement = [](void *context, const xmlChar *name, const xmlChar **) {
        HtmlEvents &events = HtmlEvents::of(context);
        events.text.start(HtmlEvents::nameOf(name));
        events.stopWhenFull();
    };
    handler.endElement
        = [](void *context, const xmlChar *name) { HtmlEvents::of(context).text.end(HtmlEvents::nameOf(name)); };
    const auto characters = [](void *context, const xmlChar *chars, int length) {
        HtmlEvents &events = HtmlEvents::of(context);
        events.text.characters(QString::fromUtf8(reinterpret_cast<const char *>(chars), length));
        events.stopWhenFull();
    };
    handler.characters = characters;
    handler.cdataBlock = characters;
    handler.ignorableWhitespace = characters;
    return handler;
}

// Zero bytes are binary data in any charset a page may declare except UTF-16.
bool isUtf16(const QByteArray &charset)
{
    return charset.toLower().startsWith("utf-16");
}

} // namespace

namespace {

// The text of the document the device holds, which Qt PDF reads as it needs it.
QString pdfText(QIODevice &device, const CancelCheck &cancelled)
{
    QPdfDocument document;
    document.load(&device);
    if (document.error() == QPdfDocument::Error::IncorrectPassword)
        throw ContextImportError::unreadable(
            u"the PDF is password-protected. Save a copy without the password (or print it to a new PDF), then add "
            u"that file."_s);
    if (document.status() != QPdfDocument::Status::Ready || document.error() != QPdfDocument::Error::None)
        throw ContextImportError::unreadable(u"Qt PDF could not open the document"_s);
    QString text;
    qsizetype characters = 0;
    bool cut = false;
    for (int page = 0; page < document.pageCount(); ++page) {
        if (cancelled && cancelled())
            throw CancellationError();
        QString pageText = document.getAllText(page).text();
        // PDFium ends lines with CR LF.
        pageText.replace(u"\r\n"_s, u"\n"_s);
        pageText.replace(u'\r', u'\n');
        if (pageText.isEmpty())
            continue;
        if (!pageText.endsWith(u'\n'))
            pageText += u'\n';
        const qsizetype count = text::characterCount(pageText);
        if (characters + count > ContextTextLimit::characters) {
            text += text::prefixCharacters(pageText, ContextTextLimit::characters - characters);
            cut = true;
            break;
        }
        characters += count;
        text += pageText;
    }
    if (cut)
        text += ContextTextLimit::cutNotice(
            u"Pages"_s, u"Split the PDF, or export just the pages you need to a new one, and add that."_s);
    return text;
}

// A private copy of the bytes for antiword, which seeks through its file.
std::unique_ptr<QTemporaryFile> copyForAntiword(const QByteArray &bytes)
{
    auto copy = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(u"brindove-doc-XXXXXX.doc"_s));
    if (!copy->open() || copy->write(bytes) != bytes.size() || !copy->flush())
        throw ContextImportError::unreadable(u"the document could not be prepared for antiword"_s);
    return copy;
}

QString antiword(const QString &file, const CancelCheck &cancelled);

} // namespace

QString pdf(const QByteArray &bytes, const CancelCheck &cancelled)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return pdfText(buffer, cancelled);
}

QString pdf(int descriptor, const CancelCheck &cancelled)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw ContextImportError::unreadable(u"the file could not be read"_s);
    return pdfText(file, cancelled);
}

QString rtf(const QByteArray &bytes)
{
    const std::optional<NotesRtf::Document> document = NotesRtf::read(bytes);
    if (!document)
        throw ContextImportError::unreadable(u"the file is not in RTF format"_s);
    return ContextTextLimit::bounded(
        document->plainText(), false, ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
}

QString rtf(const RandomRead &read, qint64 size)
{
    bool more = false;
    const std::optional<NotesRtf::Document> document = NotesRtf::read(read, size, ContextTextLimit::units, &more);
    if (!document)
        throw ContextImportError::unreadable(u"the file is not in RTF format"_s);
    return ContextTextLimit::bounded(
        document->plainText(), more, ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
}

QString html(const QByteArray &bytes)
{
    qsizetype at = 0;
    return html([&bytes, &at]() {
        const QByteArray chunk = bytes.mid(at, htmlChunkBytes);
        at += chunk.size();
        return chunk;
    });
}

QString html(const ChunkSource &read, const CancelCheck &cancelled)
{
    initializeLibxml();
    // The charset: a byte-order mark, else what the page declares in its first bytes, else UTF-8
    // when the start of the page is UTF-8, else Windows-1252.
    QByteArray first = read();
    while (first.size() < 1024) {
        const QByteArray more = read();
        if (more.isEmpty())
            break;
        first += more;
    }
    QByteArray charset;
    qsizetype skip = 0;
    if (const std::optional<TextCharset::Mark> mark = TextCharset::byteOrderMark(first)) {
        charset = mark->charset;
        skip = mark->length;
    } else if (std::optional<QByteArray> declared = TextCharset::declaredInPage(first)) {
        charset = std::move(*declared);
    } else {
        charset = TextCharset::isUtf8(first, true) ? QByteArray("UTF-8") : QByteArray("windows-1252");
    }
    if (!isUtf16(charset) && first.contains('\0'))
        throw ContextImportError::unreadable(u"unknown text encoding"_s);
    TextCharset::Decoder decoder(charset);

    xmlSAXHandler handler = htmlHandler();
    HtmlEvents events;
    const std::unique_ptr<htmlParserCtxt, ParserFree> parser(
        htmlCreatePushParserCtxt(&handler, &events, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!parser)
        throw ContextImportError::unreadable(u"the page could not be parsed"_s);
    events.parser = parser.get();
    // The bytes arrive as UTF-8 whatever the page says: its own declaration must not switch the
    // parser over again.
    htmlCtxtUseOptions(parser.get(),
        HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    QByteArray chunk = first.sliced(skip);
    for (;;) {
        if (cancelled && cancelled())
            throw CancellationError();
        QByteArray next = read();
        const bool last = next.isEmpty();
        if (!isUtf16(decoder.charset()) && next.contains('\0'))
            throw ContextImportError::unreadable(u"unknown text encoding"_s);
        const QByteArray utf8 = decoder.decode(chunk, last).toUtf8();
        htmlParseChunk(parser.get(), utf8.constData(), int(utf8.size()), last ? 1 : 0);
        if (last || events.text.full() || parser->disableSAX != 0)
            break;
        chunk = std::move(next);
    }
    const bool cut = events.text.full();
    QString text = events.text.take();
    if (cut)
        text += ContextTextLimit::cutNotice(
            u"Parts of the page"_s, u"Save just the part you need as its own file, and add that."_s);
    return text;
}

QString legacyWord(const QByteArray &bytes, const CancelCheck &cancelled)
{
    if (QStandardPaths::findExecutable(u"antiword"_s).isEmpty())
        throw ContextImportError::unreadable(u"antiword, which reads .doc files, is not installed"_s);
    // antiword seeks through the file, so it reads a private copy rather than a pipe.
    const std::unique_ptr<QTemporaryFile> copy = copyForAntiword(bytes);
    return antiword(copy->fileName(), cancelled);
}

QString legacyWord(int descriptor, const CancelCheck &cancelled)
{
    if (QStandardPaths::findExecutable(u"antiword"_s).isEmpty())
        throw ContextImportError::unreadable(u"antiword, which reads .doc files, is not installed"_s);
    // The file this process holds open, named through this process's descriptor table: antiword
    // reads the very file that was opened and checked, never the picked path again, and no copy
    // of it is made.
    const QString file = u"/proc/%1/fd/%2"_s.arg(::getpid()).arg(descriptor);
    if (!QFileInfo(file).isFile())
        throw ContextImportError::unreadable(u"the document could not be prepared for antiword"_s);
    return antiword(file, cancelled);
}

namespace {

QString antiword(const QString &file, const CancelCheck &cancelled)
{
    const QString program = QStandardPaths::findExecutable(u"antiword"_s);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // UTF-8 output, paragraphs unwrapped. The temporary path is absolute, never an option.
    process.start(program, { u"-m"_s, u"UTF-8.txt"_s, u"-w"_s, u"0"_s, file });
    if (!process.waitForStarted(5000))
        throw ContextImportError::unreadable(u"antiword could not be started"_s);
    const QDeadlineTimer deadline(legacyWordTimeoutMs);
    QByteArray output;
    const auto stop = [&process] {
        process.kill();
        process.waitForFinished(1000);
    };
    // Past what the text limit could keep, antiword is stopped and the text cut.
    constexpr qint64 enough = qint64(ContextTextLimit::units) * 4;
    bool more = false;
    for (;;) {
        if (cancelled && cancelled()) {
            stop();
            throw CancellationError();
        }
        process.waitForFinished(10);
        output += process.readAllStandardOutput();
        if (output.size() > enough) {
            stop();
            more = true;
            break;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            stop();
            throw ContextImportError::unreadable(u"antiword took too long to read the document"_s);
        }
    }
    if (more) {
        output.truncate(TextCharset::withoutCutSequence(output.first(enough)));
    } else {
        output += process.readAllStandardOutput();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            throw ContextImportError::unreadable(u"antiword could not read the document"_s);
    }
    return ContextTextLimit::bounded(
        QString::fromUtf8(output), more, ContextTextLimit::documentUnit(), ContextTextLimit::documentFix());
}

} // namespace

RandomRead bytesReader(const QByteArray &bytes)
{
    return [&bytes](
               qint64 at, qint64 count) { return at < 0 || at >= bytes.size() ? QByteArray() : bytes.mid(at, count); };
}

QString protectedWordRefusalReason()
{
    return u"the document is password-protected. Remove the password (in Word: File ▸ Info ▸ Protect Document) or "
           u"save an unprotected copy, then add that file."_s;
}

QString document(const QByteArray &bytes, const QString &extension, const CancelCheck &cancelled)
{
    if (isRtf(bytes))
        return rtf(bytes);
    if (ZipArchive::isZipContainer(bytes.left(4)))
        return WordProcessorDocument::extractText(bytes, OfficeFormats::label(extension), cancelled);
    if (isCompoundFile(bytes) && isProtectedCompoundFile(bytesReader(bytes), bytes.size()))
        throw ContextImportError::unreadable(protectedWordRefusalReason());
    if (isCompoundFile(bytes))
        return legacyWord(bytes, cancelled);
    if (extension == u"html" || extension == u"htm")
        return html(bytes);
    if (extension == u"rtf")
        return rtf(bytes);
    throw ContextImportError::unreadable(u"its content is not a document of this kind"_s);
}

} // namespace velmora::ContextDocumentText

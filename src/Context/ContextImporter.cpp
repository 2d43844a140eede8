#include "ContextImporter.h"

#include "ChatExportImporter.h"
#include "ContextDocumentText.h"
#include "ContextTextLimit.h"
#include "OfficeDocument.h"
#include "OfficeFile.h"
#include "OfficeFormats.h"
#include "OfficeImportError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"
#include "TextCharset.h"
#include "WordProcessorDocument.h"
#include "ZipArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

ContextImportError::ContextImportError(Kind kind, QString text)
    : Error(std::move(text))
    , m_kind(kind)
{ }

ContextImportError ContextImportError::unreadable(const QString &reason)
{
    return ContextImportError(Kind::unreadable, u"Could not read file: "_s + reason);
}

ContextImportError ContextImportError::unsupported(const QString &extension)
{
    return ContextImportError(Kind::unsupported, u"Unsupported file type: ."_s + extension);
}

ContextImportError ContextImportError::empty()
{
    return ContextImportError(Kind::empty, u"File contained no readable text."_s);
}

namespace {

using ContextDocumentText::CancelCheck;

// Read by the document readers, the content telling RTF, Word and OpenDocument apart.
const QSet<QString> &documentExtensions()
{
    static const QSet<QString> extensions { u"docx"_s, u"doc"_s, u"rtf"_s, u"odt"_s, u"html"_s, u"htm"_s };
    return extensions;
}

// Read as text whatever they hold.
const QSet<QString> &textExtensions()
{
    static const QSet<QString> extensions { QString(), u"txt"_s, u"md"_s, u"markdown"_s, u"log"_s, u"csv"_s, u"tsv"_s,
        u"json"_s, u"xml"_s, u"yml"_s, u"yaml"_s };
    return extensions;
}

bool isOfficeExtension(const QString &extension)
{
    return OfficeFormats::readableExtensions().contains(extension)
        || OfficeFormats::guidedExtensions().contains(extension);
}

QString tooLargeReason()
{
    return u"the file is larger than %1 MB"_s.arg(ContextImporter::fileByteLimit / (1024 * 1024));
}

// The size of an open file, which must be a regular one within the size limit: a FIFO or a
// device is refused by fstat before anything could block on it.
qint64 checkRegular(int descriptor)
{
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0)
        throw ContextImportError::unreadable(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        throw ContextImportError::unreadable(u"it is not a regular file"_s);
    if (info.st_size > ContextImporter::fileByteLimit)
        throw ContextImportError::unreadable(tooLargeReason());
    return info.st_size;
}

// The whole of an open file, checked as above.
QByteArray readDescriptor(int descriptor)
{
    checkRegular(descriptor);
    try {
        return OfficeFile::read(descriptor, QString(), ContextImporter::fileByteLimit);
    } catch (const OfficeImportError &error) {
        if (error.kind() == OfficeImportError::Kind::tooLarge)
            throw ContextImportError::unreadable(tooLargeReason());
        throw ContextImportError::unreadable(u"the file could not be read"_s);
    }
}

// Up to `count` bytes from `offset` of an open file; fewer only at its end.
QByteArray readAt(int descriptor, qint64 offset, qint64 count)
{
    std::optional<QByteArray> bytes = OfficeFile::readAt(descriptor, offset, count);
    if (!bytes)
        throw ContextImportError::unreadable(u"the file could not be read"_s);
    return std::move(*bytes);
}

// A text file reads no further than the text it can give: the context text limit's units, at
// four bytes each at most, plus one byte to tell that more follows.
constexpr qint64 textWindowBytes = qint64(ContextTextLimit::units) * 4;

struct TextPrefix
{
    QByteArray bytes;
    bool more = false;
};

TextPrefix readTextPrefix(int descriptor)
{
    checkRegular(descriptor);
    QByteArray bytes = readAt(descriptor, 0, textWindowBytes + 1);
    const bool more = bytes.size() > textWindowBytes;
    bytes.truncate(std::min<qint64>(bytes.size(), textWindowBytes));
    return { std::move(bytes), more };
}

// Opened without blocking and without becoming the controlling terminal.
int openFile(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        throw ContextImportError::unreadable(qt_error_string(errno));
    return descriptor;
}

QByteArray readFile(const QString &path)
{
    const int descriptor = openFile(path);
    const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
    return readDescriptor(descriptor);
}

// Plain text held to the context text limit.
QString bounded(QString text, bool more)
{
    return ContextTextLimit::bounded(
        std::move(text), more, u"Lines"_s, u"Save just the part you need as its own file, and add that."_s);
}

// The start of a text file as text: a sequence cut off by the end of what was read belongs to
// the part left out, not to an encoding error.
QString decodedPrefix(TextPrefix prefix)
{
    if (prefix.more) {
        const std::optional<TextCharset::Mark> mark = TextCharset::byteOrderMark(prefix.bytes);
        if (mark && mark->charset.startsWith("UTF-16")) {
            prefix.bytes.truncate(prefix.bytes.size() & ~qsizetype(1));
        } else {
            prefix.bytes.truncate(TextCharset::withoutCutSequence(prefix.bytes));
        }
    }
    return bounded(ContextImporter::decodeText(prefix.bytes), prefix.more);
}

QString textOf(int descriptor)
{
    return decodedPrefix(readTextPrefix(descriptor));
}

// A web page read a chunk at a time from the open file.
QString pageOf(int descriptor, const CancelCheck &cancelled)
{
    qint64 offset = 0;
    return ContextDocumentText::html(
        [descriptor, &offset] {
            QByteArray chunk = readAt(descriptor, offset, ContextDocumentText::htmlChunkBytes);
            offset += chunk.size();
            return chunk;
        },
        cancelled);
}

bool isPage(const QString &extension);

// RTF read from the open file a window at a time.
QString rtfOf(int descriptor)
{
    const qint64 size = checkRegular(descriptor);
    return ContextDocumentText::rtf(
        [descriptor](qint64 at, qint64 count) { return readAt(descriptor, at, count); }, size);
}

// A word-processor document or web page in an open file, told apart by its content as
// ContextDocumentText::document does, each read from the file as its reader needs it: a package
// part by part, a PDF page by page, a binary Word file by antiword in place, a page in chunks.
// Only RTF is read whole.
QString documentOf(int descriptor, const QString &extension, const CancelCheck &cancelled)
{
    const qint64 size = checkRegular(descriptor);
    const QByteArray head = readAt(descriptor, 0, 8);
    if (head.startsWith("{\\rtf"))
        return rtfOf(descriptor);
    if (ZipArchive::isZipContainer(head.left(4)))
        return WordProcessorDocument::fileText(descriptor, OfficeFormats::label(extension), cancelled);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        const auto read = [descriptor](qint64 at, qint64 count) { return readAt(descriptor, at, count); };
        if (ContextDocumentText::isProtectedCompoundFile(read, size))
            throw ContextImportError::unreadable(ContextDocumentText::protectedWordRefusalReason());
        return ContextDocumentText::legacyWord(descriptor, cancelled);
    }
    if (isPage(extension))
        return pageOf(descriptor, cancelled);
    if (extension == u"rtf")
        return rtfOf(descriptor);
    throw ContextImportError::unreadable(u"its content is not a document of this kind"_s);
}

QString pdfOf(int descriptor, const CancelCheck &cancelled)
{
    checkRegular(descriptor);
    return ContextDocumentText::pdf(descriptor, cancelled);
}

bool isPage(const QString &extension)
{
    return extension == u"html" || extension == u"htm";
}

// An RTFD package is a folder whose text is TXT.rtf; the member is opened inside the folder that
// was opened, never followed out of it by a link.
QString rtfdText(const QString &path)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (folder < 0) {
        if (errno != ENOTDIR)
            throw ContextImportError::unreadable(qt_error_string(errno));
        const int descriptor = openFile(path);
        const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
        return rtfOf(descriptor);
    }
    const auto closingFolder = qScopeGuard([folder] { ::close(folder); });
    const int descriptor = ::openat(folder, "TXT.rtf", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (descriptor < 0)
        throw ContextImportError::unreadable(u"the RTFD package holds no TXT.rtf"_s);
    const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
    return rtfOf(descriptor);
}

// The bytes 0x80 to 0x9F of Windows-1252, which Latin-1 would turn into control characters; the
// five it leaves undefined keep their Latin-1 values, as browsers read them.
constexpr char16_t windows1252High[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
    0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
    0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

QString fromWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        *out++ = QChar(value >= 0x80 && value < 0xA0 ? windows1252High[value - 0x80] : char16_t(value));
    }
    return text;
}

QString extract(const QString &path, const CancelCheck &cancelled)
{
    const QString extension = OfficeFormats::pathExtension(path);
    if (isOfficeExtension(extension))
        return OfficeDocument::extractText(path, cancelled);
    if (extension == u"rtfd")
        return rtfdText(path);
    if (extension == u"pdf" || textExtensions().contains(extension) || documentExtensions().contains(extension)) {
        const int descriptor = openFile(path);
        const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
        if (extension == u"pdf")
            return pdfOf(descriptor, cancelled);
        return documentExtensions().contains(extension) ? documentOf(descriptor, extension, cancelled)
                                                        : textOf(descriptor);
    }

    // Any other kind: an Office package under another name, then text, then a document; only the
    // last failure counts, and it is told as the kind not being supported. Text is read no
    // further than the limit needs, and a package or a document as its reader needs it.
    const int descriptor = [&path, &extension] {
        try {
            return openFile(path);
        } catch (const ContextImportError &) {
            throw ContextImportError::unsupported(extension);
        }
    }();
    const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
    TextPrefix prefix;
    try {
        prefix = readTextPrefix(descriptor);
    } catch (const ContextImportError &) {
        throw ContextImportError::unsupported(extension);
    }
    if (ZipArchive::isZipContainer(prefix.bytes.left(4))) {
        try {
            checkRegular(descriptor);
            return OfficeDocument::packageText(descriptor, OfficeFormats::label(extension), cancelled);
        } catch (const Error &) { }
    }
    try {
        return decodedPrefix(prefix);
    } catch (const ContextImportError &) { }
    try {
        return documentOf(descriptor, QString(), cancelled);
    } catch (const Error &) {
        throw ContextImportError::unsupported(extension);
    }
}

} // namespace

namespace ContextImporter {

const QSet<QString> &supportedExtensions()
{
    static const QSet<QString> extensions { // text and markup
        u"txt"_s, u"md"_s, u"markdown"_s, u"rst"_s, u"log"_s, u"csv"_s, u"tsv"_s,
        // documents
        u"pdf"_s, u"docx"_s, u"doc"_s, u"rtf"_s, u"rtfd"_s, u"odt"_s, u"html"_s, u"htm"_s,
        // data and configuration
        u"json"_s, u"xml"_s, u"yaml"_s, u"yml"_s, u"toml"_s, u"ini"_s, u"cfg"_s,
        // source code
        u"swift"_s, u"m"_s, u"mm"_s, u"h"_s, u"hpp"_s, u"c"_s, u"cc"_s, u"cpp"_s, u"js"_s, u"jsx"_s, u"mjs"_s, u"cjs"_s,
        u"ts"_s, u"tsx"_s, u"css"_s, u"scss"_s, u"sass"_s, u"py"_s, u"rb"_s, u"go"_s, u"rs"_s, u"java"_s, u"kt"_s,
        u"kts"_s, u"cs"_s, u"php"_s, u"sh"_s, u"bash"_s, u"zsh"_s, u"fish"_s, u"sql"_s, u"graphql"_s, u"gql"_s,
        u"proto"_s, u"gradle"_s, u"properties"_s
    };
    static const QSet<QString> all = extensions | OfficeFormats::readableExtensions();
    return all;
}

const QSet<QString> &supportedExtensionlessNames()
{
    static const QSet<QString> names { u"dockerfile"_s, u"makefile"_s, u"gemfile"_s, u"rakefile"_s, u"procfile"_s,
        u"license"_s, u"readme"_s, u"changelog"_s, u"authors"_s, u"contributors"_s };
    return names;
}

const QStringList &allowedTypes()
{
    static const QStringList types = [] {
        QStringList list { u"text/plain"_s, u"application/pdf"_s, u"text/rtf"_s };
        QStringList extensions(supportedExtensions().cbegin(), supportedExtensions().cend());
        for (const QString &extension : OfficeFormats::guidedExtensions()) {
            if (!supportedExtensions().contains(extension))
                extensions.append(extension);
        }
        std::sort(extensions.begin(), extensions.end());
        const QMimeDatabase database;
        for (const QString &extension : std::as_const(extensions)) {
            const QMimeType type = database.mimeTypeForFile(u"file."_s + extension, QMimeDatabase::MatchExtension);
            if (!type.isValid() || type.isDefault() || list.contains(type.name()))
                continue;
            list.append(type.name());
        }
        return list;
    }();
    return types;
}

QString pickerSummary()
{
    QStringList guided = OfficeFormats::guidedExtensions().values();
    std::sort(guided.begin(), guided.end());
    for (QString &extension : guided)
        extension.prepend(u'.');
    return u"Text, PDF, Word, Excel, PowerPoint, CSV, JSON and source files. "_s + guided.join(u", "_s)
        + u" can be picked too — Brindove says how to convert them."_s;
}

QString decodeText(const QByteArray &bytes)
{
    const auto unknown = [] { return ContextImportError::unreadable(u"unknown text encoding"_s); };
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-32 starts with the same two bytes; its zero units come out as NUL characters.
        if (bytes.size() % 2 != 0)
            throw unknown();
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
            QStringDecoder::Flag::Stateless);
        QString text = utf16.decode(QByteArrayView(bytes).sliced(2));
        if (utf16.hasError() || text.contains(QChar(0)))
            throw unknown();
        return text;
    }
    // A zero byte is binary data: in text it only comes from an encoding this reader does not guess.
    if (bytes.contains('\0'))
        throw unknown();
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes).sliced(marked ? 3 : 0));
    if (!utf8.hasError())
        return text;
    if (marked)
        throw unknown();
    return fromWindows1252(bytes);
}

QString extractText(const QString &path)
{
    return extract(path, {});
}

QString extractText(int descriptor, const QString &fileName, const std::function<bool()> &cancelled)
{
    const QString extension = OfficeFormats::pathExtension(fileName);
    // A package is a folder, never one open file.
    if (extension == u"rtfd")
        throw ContextImportError::unsupported(extension);
    if (isPage(extension))
        return documentOf(descriptor, extension, cancelled);
    // The rest of what a folder scan takes is text: source, configuration, named files.
    if (!isOfficeExtension(extension) && extension != u"pdf" && !documentExtensions().contains(extension)) {
        if (textExtensions().contains(extension) || supportedExtensions().contains(extension))
            return textOf(descriptor);
        throw ContextImportError::unsupported(extension);
    }
    if (extension == u"pdf")
        return pdfOf(descriptor, cancelled);
    if (!isOfficeExtension(extension))
        return documentOf(descriptor, extension, cancelled);
    checkRegular(descriptor);
    return OfficeDocument::packageText(descriptor, OfficeFormats::label(extension), cancelled);
}

QCoro::Task<ImportedContextFile> importFile(TaskContext context, QString path)
{
    context.checkCancellation();
    // A worker of its own per file: imports are rare, and the thread ends with the call.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.context-import"_s);
    co_return co_await async::runOn(*executor, context, [path](TaskContext worker) -> QCoro::Task<ImportedContextFile> {
        worker.checkCancellation();
        const QString name = QFileInfo(path).fileName();
        QString raw;
        if (OfficeFormats::pathExtension(path) == u"json") {
            // Read once: an export is taken whole, any other JSON file is text.
            const QByteArray bytes = readFile(path);
            if (std::optional<ChatExportImporter::Export> chat = ChatExportImporter::parse(bytes)) {
                co_return ImportedContextFile { .id = QUuid::createUuid(),
                    .name = ChatExportImporter::label(chat->source) + u" export"_s,
                    .text = std::move(chat->text),
                    .origin = ImportedContextOrigin::local };
            }
            raw = bounded(ContextImporter::decodeText(bytes), false);
        } else {
            raw = extract(path, [worker] { return worker.isCancelled(); });
        }
        const QString text = text::trimmed(raw);
        worker.checkCancellation();
        if (text.isEmpty())
            throw ContextImportError::empty();
        co_return ImportedContextFile {
            .id = QUuid::createUuid(), .name = name, .text = text, .origin = ImportedContextOrigin::local
        };
    });
}

} // namespace ContextImporter

} // namespace velmora

#include "ContextImporter.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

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

// Formats the readers of this build cannot turn into text yet; refused by extension rather than
// decoded as bytes.
const QSet<QString> &documentExtensions()
{
    static const QSet<QString> extensions { u"pdf"_s, u"docx"_s, u"doc"_s, u"rtf"_s, u"rtfd"_s, u"odt"_s, u"html"_s,
        u"htm"_s, u"xlsx"_s, u"xlsm"_s, u"pptx"_s, u"pptm"_s };
    return extensions;
}

// Office formats the picker offers although they are refused with conversion guidance.
const QStringList &guidedExtensions()
{
    static const QStringList extensions { u"key"_s, u"numbers"_s, u"pages"_s, u"ppt"_s, u"xls"_s };
    return extensions;
}

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// UTF-8, then UTF-16 when the bytes start with its byte-order mark, then Latin-1, which takes
// any byte sequence.
QString decodePlainText(const QByteArray &bytes)
{
    {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless);
        QString text = utf16.decode(bytes);
        if (!utf16.hasError())
            return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    }
    return QString::fromLatin1(bytes);
}

QString readPlainText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ContextImportError::unreadable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ContextImportError::unreadable(file.errorString());
    return decodePlainText(bytes);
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
        u"proto"_s, u"gradle"_s, u"properties"_s,
        // Office Open XML
        u"xlsx"_s, u"xlsm"_s, u"pptx"_s, u"pptm"_s
    };
    return extensions;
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
        extensions += guidedExtensions();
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
    QStringList guided = guidedExtensions();
    std::sort(guided.begin(), guided.end());
    for (QString &extension : guided)
        extension.prepend(u'.');
    return u"Text, PDF, Word, Excel, PowerPoint, CSV, JSON and source files. "_s + guided.join(u", "_s)
        + u" can be picked too — Brindove says how to convert them."_s;
}

QString extractText(const QString &path)
{
    const QString extension = extensionOf(path);
    if (documentExtensions().contains(extension) || guidedExtensions().contains(extension))
        throw ContextImportError::unsupported(extension);
    if (!QFileInfo(path).isFile())
        throw ContextImportError::unreadable(u"no such file"_s);
    if (extension.isEmpty() || supportedExtensions().contains(extension))
        return readPlainText(path);
    throw ContextImportError::unsupported(extension);
}

QString extractText(int descriptor, const QString &fileName)
{
    const QString extension = extensionOf(fileName);
    if (documentExtensions().contains(extension) || guidedExtensions().contains(extension)
        || (!extension.isEmpty() && !supportedExtensions().contains(extension)))
        throw ContextImportError::unsupported(extension);
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw ContextImportError::unreadable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ContextImportError::unreadable(file.errorString());
    return decodePlainText(bytes);
}

QCoro::Task<ImportedContextFile> importFile(TaskContext context, QString path)
{
    context.checkCancellation();
    // A worker of its own per file: imports are rare, and the thread ends with the call.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.context-import"_s);
    co_return co_await async::runOn(*executor, context, [path](TaskContext worker) -> QCoro::Task<ImportedContextFile> {
        worker.checkCancellation();
        const QString text = extractText(path).trimmed();
        worker.checkCancellation();
        if (text.isEmpty())
            throw ContextImportError::empty();
        co_return ImportedContextFile { .id = QUuid::createUuid(),
            .name = QFileInfo(path).fileName(),
            .text = text,
            .origin = ImportedContextOrigin::local };
    });
}

} // namespace ContextImporter

} // namespace velmora

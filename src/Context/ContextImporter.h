#pragma once

#include "Models/ImportedContextFile.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

// Why one picked file could not become call context; its message is the user-facing line.
class ContextImportError final : public Error
{
public:
    enum class Kind { unreadable, unsupported, empty };

    static ContextImportError unreadable(const QString &reason);
    static ContextImportError unsupported(const QString &extension);
    static ContextImportError empty();

    Kind kind() const { return m_kind; }
    QString userMessage() const override { return message(); }

private:
    ContextImportError(Kind kind, QString text);
    Kind m_kind;
};

// Turns one picked (or folder-scanned) file into a named piece of plain text for the assistant,
// and owns the vocabulary of importable files that pickers and the folder scan apply. The
// extension picks the reader: Office workbooks and decks (and the refused Office formats) go to
// the Office reader, PDF to Qt PDF, word-processor and web documents to the document readers
// (RTF, RTFD, Word, OpenDocument text, HTML), text and source files to the text decoder; a file
// of any other kind is tried as an Office package, as text and as a document, in that order.
// Only regular files are read, and none larger than fileByteLimit. Every reader stops at the
// context text limit and then says so in a last line, and reads the open file as it needs it (a
// package part by part, a PDF page by page, RTF, text and web pages in chunks no further than the
// limit needs, a binary Word file by antiword in place), so memory follows the limit rather than
// the file.
namespace ContextImporter {

// Files above this size are refused before a byte is read.
inline constexpr qint64 fileByteLimit = 128LL * 1024 * 1024;

// Lower-case extensions, without the dot, that a picker or folder scan offers.
const QSet<QString> &supportedExtensions();
// Lower-case names read although they have no extension ("makefile", "readme", ...).
const QSet<QString> &supportedExtensionlessNames();
// MIME type names for a file dialog's filters (QFileDialog::setMimeTypeFilters), in order.
const QStringList &allowedTypes();
// The help line of the attach menu's file entry.
QString pickerSummary();

// The file's text, untrimmed; runs on the caller's thread. Throws ContextImportError or
// OfficeImportError.
QString extractText(const QString &path);

// Text bytes as text: UTF-8 (a byte-order mark skipped), UTF-16 only after its byte-order mark,
// and text in neither as Windows-1252. Bytes holding a zero byte outside UTF-16 are binary data.
// Throws ContextImportError (unreadable, "unknown text encoding").
QString decodeText(const QByteArray &bytes);

// The text of a file already open for reading (the folder scan opens files itself, so that what
// it read is what it checked); `fileName` picks the reader. `cancelled` is asked between the
// parts, pages or pieces a reader goes through, and while an external one runs; a yes ends the
// read with a CancellationError. Leaves the descriptor open. Throws as extractText(path) does.
QString extractText(int descriptor, const QString &fileName, const std::function<bool()> &cancelled = {});

// One file as a local context file with a fresh id, named with its file name and holding its
// trimmed text; a ChatGPT or Claude export (a .json file) becomes one document named after its
// source. Reads on a worker thread and comes back to the caller's; checks for cancellation before
// it touches the file, while an external reader runs, and after reading. Throws
// ContextImportError, OfficeImportError or CancellationError.
QCoro::Task<ImportedContextFile> importFile(TaskContext context, QString path);

} // namespace ContextImporter

} // namespace velmora

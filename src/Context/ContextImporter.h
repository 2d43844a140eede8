#pragma once

#include "Models/ImportedContextFile.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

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
// and owns the vocabulary of importable files that pickers and the folder scan apply. Text-like
// files are read (plain text, Markdown, CSV, JSON, configuration and source code, decoded as
// UTF-8, then UTF-16 with a byte-order mark, then Latin-1); document formats not read yet and
// unknown kinds are refused with "Unsupported file type: .<ext>".
namespace ContextImporter {

// Lower-case extensions, without the dot, that a picker or folder scan offers.
const QSet<QString> &supportedExtensions();
// Lower-case names read although they have no extension ("makefile", "readme", ...).
const QSet<QString> &supportedExtensionlessNames();
// MIME type names for a file dialog's filters (QFileDialog::setMimeTypeFilters), in order.
const QStringList &allowedTypes();
// The help line of the attach menu's file entry.
QString pickerSummary();

// The file's text, untrimmed; runs on the caller's thread. Throws ContextImportError.
QString extractText(const QString &path);

// The text of a file already open for reading (the folder scan opens files itself, so that what
// it read is what it checked); `fileName` picks the reader. Leaves the descriptor open.
QString extractText(int descriptor, const QString &fileName);

// One file as a local context file with a fresh id, named with its file name and holding its
// trimmed text. Reads on a worker thread and comes back to the caller's; checks for cancellation
// before it touches the file and after reading. Throws ContextImportError or CancellationError.
QCoro::Task<ImportedContextFile> importFile(TaskContext context, QString path);

} // namespace ContextImporter

} // namespace velmora

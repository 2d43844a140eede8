#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QIODevice;

namespace velmora {

// A downloaded file turned into plain text by the context importer, through a temporary file
// that never outlives the import.
namespace DownloadedFileImport {

// Turns one local file (its extension tells the format) into plain text; throws when it cannot.
using Importer = std::function<QCoro::Task<QString>(TaskContext, QString path)>;

// Fills the open file it is given; throws to end the import.
using Filler = std::function<QCoro::Task<void>(TaskContext, QIODevice &file)>;

// The name's extension when it is a plain one (letters and digits, at most 10): it only tells
// the importer the format, so nothing else of a remote name reaches the file system.
QString safeExtension(const QString &name);

// Lets `fill` write a new file named by a fresh UUID and the safe extension of `name`, in a
// folder of the temporary directory that only this user may enter (0700), imports it with
// `importFile` (which must be set) and removes file and folder, whatever the fill or the import
// did. A file that cannot be made or written throws Error; the filler's and the importer's
// failures and cancellation pass through unchanged.
QCoro::Task<QString> importFilled(TaskContext context, QString name, Filler fill, Importer importFile);
// importFilled() with `bytes` as the file's content.
QCoro::Task<QString> importText(TaskContext context, QByteArray bytes, QString name, Importer importFile);

} // namespace DownloadedFileImport

} // namespace velmora

#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

// A downloaded file turned into plain text by the context importer, through a temporary file
// that never outlives the import.
namespace DownloadedFileImport {

// Turns one local file (its extension tells the format) into plain text; throws when it cannot.
using Importer = std::function<QCoro::Task<QString>(TaskContext, QString path)>;

// The name's extension when it is a plain one (letters and digits, at most 16): it only tells
// the importer the format, so nothing else of a remote name reaches the file system.
QString safeExtension(const QString &name);

// Writes `bytes` to a new file of the temporary directory named by a fresh UUID and the safe
// extension of `name`, imports it with `importFile` (which must be set) and removes it, whatever
// the import did. A file that cannot be written throws Error; the importer's failures and
// cancellation pass through unchanged.
QCoro::Task<QString> importText(TaskContext context, QByteArray bytes, QString name, Importer importFile);

} // namespace DownloadedFileImport

} // namespace velmora

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::ExportFile {

// Writes the bytes to `path` through a temporary file that replaces it only once complete, so a
// failed write (a full disk, a folder that refuses it) leaves no partial file and an existing one
// untouched. None on success, else the reason.
std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes);

} // namespace velmora::ExportFile

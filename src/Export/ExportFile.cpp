/*
 * Saves through QSaveFile and hands the error text of whichever step failed back to the caller.
 */
#include "ExportFile.h"

#include <QSaveFile>

namespace velmora::ExportFile {

std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write also counts as failure.
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // Only here does `path` change.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace velmora::ExportFile

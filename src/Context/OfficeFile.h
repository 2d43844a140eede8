#pragma once

#include <QByteArray>
#include <QString>

// Reading an Office file whole, shared by the Office readers.
namespace velmora::OfficeFile {

// The bytes of a regular file, read from its start. Anything else (a folder, a FIFO, a device) is
// refused without reading, and the size is checked before a byte is read. Throws
// OfficeImportError: damaged with "the file could not be opened", or tooLarge.
QByteArray read(int descriptor, const QString &label, qint64 limit);
// Opens without blocking (a FIFO never stalls the open) and reads as above.
QByteArray read(const QString &path, const QString &label, qint64 limit);

} // namespace velmora::OfficeFile

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading an Office file, whole or in place, shared by the Office readers.
namespace velmora {
class ZipArchive;
}

namespace velmora::OfficeFile {

// A file opened without blocking (a FIFO never stalls the open) and closed with this object.
// Throws OfficeImportError: damaged with "the file could not be opened".
class OpenFile final
{
public:
    OpenFile(const QString &path, const QString &label);
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

// The size of an open regular file within `limit`; anything else (a folder, a FIFO, a device) is
// refused. Throws OfficeImportError: damaged with "the file could not be opened", or tooLarge.
qint64 regularSize(int descriptor, const QString &label, qint64 limit);
// Up to `count` bytes from `offset` of an open file, fewer only at its end; none when the read
// fails.
std::optional<QByteArray> readAt(int descriptor, qint64 offset, qint64 count);
// The first `count` bytes of an open file (fewer when it is shorter). Throws OfficeImportError
// as regularSize does.
QByteArray head(int descriptor, const QString &label, qint64 count);
// The ZIP container of an open regular file within `limit`, read in place: its directory and
// members are read from the file as they are needed, never the file whole. Throws
// OfficeImportError as regularSize does, or ZipReadError.
ZipArchive package(int descriptor, const QString &label, qint64 limit);

// The bytes of a regular file, read from its start. Anything else (a folder, a FIFO, a device) is
// refused without reading, and the size is checked before a byte is read. Throws
// OfficeImportError: damaged with "the file could not be opened", or tooLarge.
QByteArray read(int descriptor, const QString &label, qint64 limit);

} // namespace velmora::OfficeFile

/*
 * Opens files read-only and reads them by position, turning failures into OfficeImportError values
 * that carry the caller's label. package and read first pass through regularSize, which admits
 * only regular files within the limit; readAt and head make no such check. Reads use pread, so the
 * descriptor's own file position never moves. Only OpenFile closes a descriptor; the functions
 * borrow theirs.
 */
#include "OfficeFile.h"

#include "OfficeImportError.h"
#include "ZipArchive.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::OfficeFile {

namespace {

OfficeImportError unopenable(const QString &label)
{
    return OfficeImportError::damaged(label, u"the file could not be opened"_s);
}

OfficeImportError tooLarge(const QString &label, qint64 limit)
{
    // The message takes whole mebibytes: 134,217,728 bytes become 128.
    return OfficeImportError::tooLarge(label, static_cast<int>(limit / (1024 * 1024)));
}

} // namespace

// O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which
// regularSize then refuses. If the constructor throws, the destructor does not run, so close never
// sees -1.
OpenFile::OpenFile(const QString &path, const QString &label)
    : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))
{
    if (m_descriptor < 0)
        throw unopenable(label);
}

OpenFile::~OpenFile()
{
    ::close(m_descriptor);
}

qint64 regularSize(int descriptor, const QString &label, qint64 limit)
{
    struct stat info
    {
    };
    // Checked on the open descriptor, not the path, so the file examined is the one that gets read
    // even if the path is replaced meanwhile.
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        throw unopenable(label);
    if (info.st_size > limit)
        throw tooLarge(label, limit);
    return info.st_size;
}

// Fewer bytes than `count` mean the file ended there; nullopt means a read failed. An interrupted
// read is simply repeated.
std::optional<QByteArray> readAt(int descriptor, qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < count) {
        const ssize_t got = ::pread(descriptor, bytes.data() + filled, size_t(count - filled), off_t(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

QByteArray head(int descriptor, const QString &label, qint64 count)
{
    std::optional<QByteArray> bytes = readAt(descriptor, 0, count);
    if (!bytes)
        throw unopenable(label);
    return std::move(*bytes);
}

ZipArchive package(int descriptor, const QString &label, qint64 limit)
{
    return ZipArchive::fromFile(descriptor, regularSize(descriptor, label, limit));
}

QByteArray read(int descriptor, const QString &label, qint64 limit)
{
    const qint64 size = regularSize(descriptor, label, limit);

    // Read, not mapped: a file cut short while it is read must end in an error, never in a
    // fault of the whole app.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(size));
    qint64 filled = 0;
    for (;;) {
        // A full buffer must grow before the next read, because a pread of zero bytes returns 0
        // and would pass for the end of the file. With 100 bytes read and a limit of 1,000 it
        // grows to 1,001, and the next read finds the real end.
        if (filled == bytes.size()) {
            // The file may have grown since the fstat; one byte past the limit is enough to know.
            if (filled > limit)
                throw tooLarge(label, limit);
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(filled + 65'536, limit + 1)));
        }
        const ssize_t got = ::pread(
            descriptor, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled), static_cast<off_t>(filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw unopenable(label);
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > limit)
        throw tooLarge(label, limit);
    // Drops the room added for growth that no read filled.
    bytes.truncate(static_cast<qsizetype>(filled));
    return bytes;
}

} // namespace velmora::OfficeFile

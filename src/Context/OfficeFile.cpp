#include "OfficeFile.h"

#include "OfficeImportError.h"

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
    return OfficeImportError::tooLarge(label, static_cast<int>(limit / (1024 * 1024)));
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QByteArray read(int descriptor, const QString &label, qint64 limit)
{
    struct stat info
    {
    };
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        throw unopenable(label);
    if (info.st_size > limit)
        throw tooLarge(label, limit);

    // Read, not mapped: a file cut short while it is read must end in an error, never in a
    // fault of the whole app.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(info.st_size));
    qint64 filled = 0;
    for (;;) {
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
    bytes.truncate(static_cast<qsizetype>(filled));
    return bytes;
}

QByteArray read(const QString &path, const QString &label, qint64 limit)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throw unopenable(label);
    return read(file.get(), label, limit);
}

} // namespace velmora::OfficeFile

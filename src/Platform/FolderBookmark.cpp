/*
 * Records a directory as text holding its device, inode and canonical path, and later opens it
 * only if that path still leads to the same directory. open() goes through decode(), so a
 * malformed record fails before the file system is touched.
 */
#include "FolderBookmark.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::FolderBookmark {

namespace {

constexpr char kLead[] = "folder-bookmark/1";

} // namespace

std::optional<QByteArray> create(const QString &path)
{
    // Links are resolved here, so the O_NOFOLLOW in open() does not refuse a folder that was given
    // through a link. A missing path gives an empty string.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    const QByteArray bytes = QFile::encodeName(canonical);
    struct stat info
    {
    };
    if (::stat(bytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    // The path goes last and in Base64: file names may hold any byte but "/" and NUL.
    return QByteArray(kLead) + ' ' + QByteArray::number(quint64(info.st_dev)) + ' '
        + QByteArray::number(quint64(info.st_ino)) + ' ' + bytes.toBase64();
}

std::optional<Target> decode(const QByteArray &bookmark)
{
    const QList<QByteArray> fields = bookmark.split(' ');
    if (fields.size() != 4 || fields[0] != kLead)
        return std::nullopt;
    bool deviceRead = false;
    bool inodeRead = false;
    Target target { .device = fields[1].toULongLong(&deviceRead), .inode = fields[2].toULongLong(&inodeRead) };
    const auto decoded = QByteArray::fromBase64Encoding(fields[3], QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &path = decoded.decoded;
    // A NUL would cut the path short at the system call, and a relative path would depend on the
    // working directory.
    if (!deviceRead || !inodeRead || !decoded || !path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    target.path = path;
    return target;
}

int open(const QByteArray &bookmark)
{
    const std::optional<Target> target = decode(bookmark);
    if (!target)
        return -1;
    int descriptor = -1;
    do
        descriptor = ::open(target->path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return -1;
    struct stat info
    {
    };
    // Checked on the descriptor, not the path, so the directory compared is the very one returned,
    // even if the path is renamed meanwhile.
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode) || quint64(info.st_dev) != target->device
        || quint64(info.st_ino) != target->inode) {
        ::close(descriptor);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return descriptor;
}

} // namespace velmora::FolderBookmark

#include "Persistence/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::PrivateFiles {

namespace {

// Hidden, and never ending in ".json": a listing never takes one for a saved file.
const QString temporaryPrefix = u".velmora-write-"_s;
const QString temporarySuffix = u".tmp"_s;

void fail(WriteFailure *failure, int code, const QString &what)
{
    if (!failure)
        return;
    failure->code = code;
    failure->description = what + u": "_s + QString::fromLocal8Bit(std::strerror(code));
}

int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

const FileCalls systemCalls { &systemOpen, &::write, &::fsync, &::close, &::rename, &::unlink, &::mkdir };
std::atomic<const FileCalls *> currentCalls { &systemCalls };

const FileCalls &calls()
{
    return *currentCalls.load();
}

// Syncs the folder holding a new or renamed entry, which until then may not survive a power cut;
// 0, or the errno of the open or sync that failed. A file system that cannot sync folders at all
// (EINVAL) has nothing more to give and counts as synced.
int syncFolder(const QByteArray &folder)
{
    const int fd = calls().open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int code = (calls().fsync(fd) == 0 || errno == EINVAL) ? 0 : errno;
    calls().close(fd);
    return code;
}

std::atomic<WriteStepObserver> stepObserver { nullptr };

FileStamp stampFrom(const struct stat &info)
{
    return FileStamp { info.st_dev, info.st_ino, info.st_size,
        qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec };
}

void reach(WriteStep step, const QString &path)
{
    if (const WriteStepObserver observer = stepObserver.load())
        observer(step, path);
}

bool writeAll(int fd, const char *data, qsizetype left)
{
    while (left > 0) {
        const ssize_t written = calls().write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// After a write that `written` tells of: syncs and closes `fd`; 0, or the errno of the first of
// write, sync and close that failed.
int syncAndClose(int fd, bool written)
{
    int code = written ? 0 : (errno ? errno : EIO);
    if (code == 0 && calls().fsync(fd) != 0)
        code = errno;
    if (calls().close(fd) != 0 && code == 0)
        code = errno;
    return code;
}

} // namespace

void setWriteStepObserver(WriteStepObserver observer)
{
    stepObserver.store(observer);
}

const FileCalls &systemFileCalls()
{
    return systemCalls;
}

void setFileCalls(const FileCalls *given)
{
    currentCalls.store(given ? given : &systemCalls);
}

WriteError::WriteError(const WriteFailure &failure)
    : Error(failure.description)
    , m_code(failure.code)
{ }

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampFrom(info);
}

QList<FolderEntry> regularFilesIn(const QString &folder, bool (*wanted)(QByteArrayView name))
{
    QList<FolderEntry> found;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    DIR *const entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return found;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == ".." || !wanted(name))
            continue;
        struct stat info
        {
        };
        // Folders, broken links, devices, sockets and pipes are left out: only a regular file
        // can be read without blocking.
        if (::fstatat(fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.append({ QFile::decodeName(entry->d_name), stampFrom(info) });
    }
    ::closedir(entries);
    return found;
}

bool makePrivateFolder(const QString &folder, WriteFailure *failure)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    // Walk down from the first missing parent, creating each level owner-only.
    QStringList missing;
    QString cursor = clean;
    while (!cursor.isEmpty() && !QFileInfo(cursor).isDir()) {
        missing.prepend(cursor);
        const QString parent = QFileInfo(cursor).path();
        if (parent == cursor)
            break;
        cursor = parent;
    }
    for (const QString &level : std::as_const(missing)) {
        const QByteArray path = QFile::encodeName(level);
        if (calls().mkdir(path.constData(), 0700) != 0) {
            if (errno != EEXIST) {
                fail(failure, errno, u"The folder \"%1\" could not be created"_s.arg(QFileInfo(level).fileName()));
                return false;
            }
        } else if (const int code = syncFolder(QFile::encodeName(QFileInfo(level).path()))) {
            // The new entry lives in its parent: unsynced, a power cut can take it with whatever is
            // written into it. Removed again, so that the next attempt makes and syncs it anew.
            ::rmdir(path.constData());
            fail(failure, code, u"The folder \"%1\" could not be created"_s.arg(QFileInfo(level).fileName()));
            return false;
        }
        ::chmod(path.constData(), 0700);
    }
    const QByteArray path = QFile::encodeName(clean);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fail(failure, errno ? errno : ENOTDIR, u"The folder \"%1\" is not usable"_s.arg(QFileInfo(clean).fileName()));
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        fail(failure, errno, u"The folder \"%1\" could not be made private"_s.arg(QFileInfo(clean).fileName()));
        return false;
    }
    return true;
}

bool writeAtomically(const QString &path, const QByteArray &bytes, WriteFailure *failure)
{
    const QFileInfo target(path);
    const QString folder = target.path();
    const QString name = target.fileName();
    const QString temporary = folder + u'/' + temporaryPrefix + name + u'.'
        + QString::number(QRandomGenerator::system()->generate64(), 36) + temporarySuffix;
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    const int fd = calls().open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(failure, errno, u"\"%1\" could not be written"_s.arg(name));
        return false;
    }
    // The mode given to open is narrowed by the umask only; make sure nothing wider slipped in.
    ::fchmod(fd, 0600);
    reach(WriteStep::temporaryCreated, path);
    const qsizetype half = bytes.size() / 2;
    bool written = writeAll(fd, bytes.constData(), half);
    if (written) {
        reach(WriteStep::temporaryPartlyWritten, path);
        written = writeAll(fd, bytes.constData() + half, bytes.size() - half);
    }
    int code = syncAndClose(fd, written);
    if (code != 0) {
        calls().unlink(temporaryPath.constData());
        fail(failure, code, u"\"%1\" could not be written"_s.arg(name));
        return false;
    }
    reach(WriteStep::temporarySynced, path);
    if (calls().rename(temporaryPath.constData(), QFile::encodeName(path).constData()) != 0) {
        code = errno;
        calls().unlink(temporaryPath.constData());
        fail(failure, code, u"\"%1\" could not be replaced"_s.arg(name));
        return false;
    }
    reach(WriteStep::renamed, path);
    // The new file is in place, but until its folder is synced a power cut can bring the old one
    // back: like a failed file sync, the write did not succeed.
    if (const int code = syncFolder(QFile::encodeName(folder))) {
        fail(failure, code, u"\"%1\" could not be written"_s.arg(name));
        return false;
    }
    return true;
}

bool writeExclusively(const QString &path, const QByteArray &bytes, WriteFailure *failure)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = calls().open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(failure, errno, u"\"%1\" could not be written"_s.arg(name));
        return false;
    }
    ::fchmod(fd, 0600);
    if (const int code = syncAndClose(fd, writeAll(fd, bytes.constData(), bytes.size()))) {
        calls().unlink(encoded.constData());
        fail(failure, code, u"\"%1\" could not be written"_s.arg(name));
        return false;
    }
    return true;
}

std::optional<QByteArray> readWhole(const QString &path, FileStamp *stamp)
{
    // Plain system calls: a search reads thousands of small files, and each call counts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the file holds: a read that fills less than the buffer has met the end,
    // so a file that did not grow since the fstat takes one read and no reallocation.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(filled + 4096); // the file grew since the fstat
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += got;
        if (filled < bytes.size())
            break;
    }
    ::close(fd);
    bytes.truncate(filled);
    if (stamp)
        *stamp = stampFrom(info);
    return bytes;
}

bool isTemporaryName(const QString &name)
{
    return name.startsWith(temporaryPrefix) && name.endsWith(temporarySuffix);
}

QList<Temporary> temporariesIn(const QString &folder)
{
    QList<Temporary> found;
    const QStringList names = QDir(folder).entryList({ temporaryPrefix + u'*' }, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (!isTemporaryName(name))
            continue;
        // ".velmora-write-<name>.<random>.tmp"
        const QString middle
            = name.mid(temporaryPrefix.size(), name.size() - temporaryPrefix.size() - temporarySuffix.size());
        const qsizetype dot = middle.lastIndexOf(u'.');
        if (dot <= 0)
            continue;
        const QString path = folder + u'/' + name;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            continue;
        found.append(Temporary { path, folder + u'/' + middle.left(dot), stampFrom(info) });
    }
    std::stable_sort(found.begin(), found.end(),
        [](const Temporary &a, const Temporary &b) { return a.stamp.modifiedNs < b.stamp.modifiedNs; });
    return found;
}

bool adoptTemporary(const Temporary &temporary, WriteFailure *failure)
{
    const QByteArray from = QFile::encodeName(temporary.path);
    const QString name = QFileInfo(temporary.target).fileName();
    // Its write may have been stopped before its sync: the bytes read back can still be in memory only.
    const int fd = calls().open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0 || calls().fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            calls().close(fd);
        fail(failure, code, u"\"%1\" could not be recovered"_s.arg(name));
        return false;
    }
    calls().close(fd);
    if (calls().rename(from.constData(), QFile::encodeName(temporary.target).constData()) != 0) {
        fail(failure, errno, u"\"%1\" could not be replaced"_s.arg(name));
        return false;
    }
    if (const int code = syncFolder(QFile::encodeName(QFileInfo(temporary.target).path()))) {
        fail(failure, code, u"\"%1\" could not be recovered"_s.arg(name));
        return false;
    }
    return true;
}

} // namespace velmora::PrivateFiles

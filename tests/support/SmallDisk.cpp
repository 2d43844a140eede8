/*
 * Gives a test a disk it can run out of. The constructor tries to mount a tmpfs of the given size
 * on a temporary folder and records the outcome in flags that the other methods branch on. With
 * the mount, fill() writes a filler file until no space is left and free() removes it; without it,
 * both switch the folders' write permission.
 */
#include "support/SmallDisk.h"

#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

const QString fillerName = u".filler"_s;

void setFoldersWritable(const QString &root, bool writable)
{
    // Read and execute stay in both cases, so the iterator can still list and enter the folders;
    // files keep their own permissions.
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | (writable ? QFileDevice::WriteOwner : QFileDevice::Permissions());
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (folders.hasNext())
        QFile::setPermissions(folders.next(), permissions);
    QFile::setPermissions(root, permissions);
}

} // namespace

SmallDisk::SmallDisk(qint64 bytes)
{
    const QByteArray where = QFile::encodeName(m_folder.path());
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.constData()) == 0)
        m_mounted = true;
    else {
        m_mountError = QString::fromLocal8Bit(std::strerror(errno));
        m_permissionsBind = ::geteuid() != 0;
    }
}

SmallDisk::~SmallDisk()
{
    // m_folder deletes the folder after this body: MNT_DETACH unmounts even while a file there is
    // open, and the fallback needs write permission back to remove entries.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    else
        setFoldersWritable(m_folder.path(), true);
}

QString SmallDisk::how() const
{
    if (m_mounted)
        return u"a full tmpfs"_s;
    if (m_permissionsBind)
        return u"read-only folders (no tmpfs: "_s + m_mountError + u")"_s;
    return u"nothing: a tmpfs could not be mounted ("_s + m_mountError + u") and permissions do not bind root"_s;
}

bool SmallDisk::fill()
{
    if (!m_mounted) {
        setFoldersWritable(m_folder.path(), false);
        return m_permissionsBind;
    }
    const QByteArray path = QFile::encodeName(m_folder.path() + u'/' + fillerName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray chunk(4096, 'x');
    bool full = false;
    // Near the limit write() may store part of a chunk, so the loop runs until a call fails with
    // ENOSPC; another error ends it with false.
    while (!full) {
        const ssize_t written = ::write(fd, chunk.constData(), size_t(chunk.size()));
        if (written < 0)
            full = errno == ENOSPC;
        if (written < 0 && !full)
            break;
    }
    ::close(fd);
    return full;
}

void SmallDisk::free()
{
    if (m_mounted)
        QFile::remove(m_folder.path() + u'/' + fillerName);
    else
        setFoldersWritable(m_folder.path(), true);
}

} // namespace velmora::test

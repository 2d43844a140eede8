/*
 * Claims a data folder by making sure it exists, opening a file inside it and placing a
 * non-blocking flock on that file. Each step that fails records its reason and returns, leaving
 * the descriptor at -1, so the caller learns the outcome from the object.
 */
#include "Persistence/FolderLock.h"

#include "Persistence/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

FolderLock::FolderLock(const QString &folder)
{
    PrivateFiles::WriteFailure made;
    if (!PrivateFiles::makePrivateFolder(folder, &made)) {
        m_failure = made.description;
        return;
    }
    const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1StringView(fileName));
    // With O_NOFOLLOW, a symbolic link at this name makes the open fail instead of locking a file
    // elsewhere.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_failure = u"The data folder \"%1\" could not be opened: %2"_s.arg(
            QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved before close, which may overwrite errno; the choice of message depends on it.
        const int code = errno;
        ::close(fd);
        m_failure = code == EWOULDBLOCK
            ? u"Another Brindove is already using the data folder \"%1\". Quit it, then open Brindove again."_s.arg(
                QDir::toNativeSeparators(folder))
            : u"The data folder \"%1\" could not be locked: %2"_s.arg(
                QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(code)));
        return;
    }
    m_fd = fd;
}

FolderLock::~FolderLock()
{
    // Closing the only descriptor of the open file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace velmora

#pragma once

#include <QString>

namespace velmora {

// One process's claim on a data folder: an exclusive flock on a lock file in the folder, held
// from construction to destruction. The lock belongs to the open file, so a second lock on the
// same folder fails whether it is taken by another process or by this one; the kernel lets go
// when the process ends, however it ends, so a crash never leaves the folder claimed. The file
// is not inherited by programs this process starts.
class FolderLock final
{
public:
    // Creates the folder (owner-only) when missing and tries the lock once, without waiting.
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    static constexpr char fileName[] = ".brindove.lock";

    bool isHeld() const { return m_fd >= 0; }
    // Why the lock is not held, for the person launching the app; empty while it is.
    const QString &failure() const { return m_failure; }

private:
    int m_fd = -1;
    QString m_failure;
};

} // namespace velmora

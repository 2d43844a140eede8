#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace velmora::PrivateFiles {

// What a failed write or folder creation reports: the errno-based text and the file's name.
struct WriteFailure
{
    int code = 0; // errno
    QString description;
};

// A failed write of a private store, with the errno code; its message is the description.
class WriteError final : public Error
{
public:
    explicit WriteError(const WriteFailure &failure);
    int code() const { return m_code; }
    QString userMessage() const override { return message(); }

private:
    int m_code;
};

// A file's identity on disk: an atomic replace gives the name a new inode, an edit in place a new
// size or change time. None for anything but a regular file.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileStamp &) const = default;
};
std::optional<FileStamp> stampOf(const QString &path);

// A regular file directly in a folder, with its identity.
struct FolderEntry
{
    QString name;
    FileStamp stamp;

    bool operator==(const FolderEntry &) const = default;
};
// The regular files in `folder` (links followed, hidden names included) whose raw name `wanted`
// accepts, in the folder's order; nothing when the folder cannot be listed. Each name is looked
// at once, relative to the open folder, where a listing by paths resolves every path anew.
QList<FolderEntry> regularFilesIn(const QString &folder, bool (*wanted)(QByteArrayView name));

// Creates `folder` and any missing parents. Folders this creates, and `folder` itself, are made
// owner-only (0700) whatever the umask, and the folder holding each one is synced so that the new
// entry survives a power cut. False, with `failure` filled, when it cannot (a new folder not synced is removed).
bool makePrivateFolder(const QString &folder, WriteFailure *failure = nullptr);

// The steps of writeAtomically, in order, for crash tests that stop a write at each of them.
enum class WriteStep {
    temporaryCreated, // the temporary exists, empty
    temporaryPartlyWritten, // half the bytes are in the temporary
    temporarySynced, // the temporary is complete and synced; the old file is still in place
    renamed, // the new file is in place; the folder is not synced yet
};
// Called on the writing thread at each step of every writeAtomically. Process-wide; none (the
// default) in the app.
using WriteStepObserver = void (*)(WriteStep step, const QString &path);
void setWriteStepObserver(WriteStepObserver observer);

// The system calls the writes below go through, in a table so a test can put its own in place
// (to see their order, or to fail one as a full disk would). Each behaves as the call it names.
struct FileCalls
{
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    int (*mkdir)(const char *path, mode_t mode);
};
// The real system calls.
const FileCalls &systemFileCalls();
// Process-wide: every later write goes through `calls`, which must outlive that use; nullptr puts
// the system calls back.
void setFileCalls(const FileCalls *calls);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old file or the
// new one: a temporary file in the same folder (0600) is written, flushed and synced, renamed
// over `path`, and the folder is synced so the rename itself survives a power cut. On failure the previous file is
// untouched and the temporary removed; a failed folder sync fails it too, the new file in place. The folder must exist.
bool writeAtomically(const QString &path, const QByteArray &bytes, WriteFailure *failure = nullptr);

// Creates `path` owner-only (0600) without following a link and writes, syncs and closes it; an
// existing file (or link) is left as it is and fails the write. A partly written file is removed.
bool writeExclusively(const QString &path, const QByteArray &bytes, WriteFailure *failure = nullptr);

// The whole regular file, or none when it cannot be opened or read; with `stamp`, the identity of
// what was read.
std::optional<QByteArray> readWhole(const QString &path, FileStamp *stamp = nullptr);

// Whether `name` is a temporary file writeAtomically leaves behind when it is killed mid-write.
bool isTemporaryName(const QString &name);

// A temporary writeAtomically left in a folder.
struct Temporary
{
    QString path;
    QString target; // the path it was written to replace
    FileStamp stamp;
};
// The temporaries in `folder` that are this user's own regular files (never a link), oldest
// first.
QList<Temporary> temporariesIn(const QString &folder);
// Puts a whole temporary in place of its target as its write would have: synced, renamed over the
// target, the folder synced. False, with `failure` filled, when it cannot; the target is then
// untouched, unless only the folder's sync failed (as with writeAtomically).
bool adoptTemporary(const Temporary &temporary, WriteFailure *failure = nullptr);

} // namespace velmora::PrivateFiles

#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::PrivateFiles {

// What a failed write or folder creation reports: the errno-based text and the file's name.
struct WriteFailure
{
    int code = 0; // errno
    QString description;
};

// Creates `folder` and any missing parents. Folders this creates, and `folder` itself, are made
// owner-only (0700) whatever the umask. False, with `failure` filled, when it cannot.
bool makePrivateFolder(const QString &folder, WriteFailure *failure = nullptr);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old file or the
// new one: a temporary file in the same folder (0600) is written, flushed and synced, renamed
// over `path`, and the folder is synced so the rename itself survives a power cut. On failure the
// previous file is untouched and the temporary is removed. The folder must exist.
bool writeAtomically(const QString &path, const QByteArray &bytes, WriteFailure *failure = nullptr);

// Whether `name` is a temporary file writeAtomically leaves behind when it is killed mid-write.
bool isTemporaryName(const QString &name);

// Removes temporaries left in `folder` by writes that were killed; returns how many went.
int removeStaleTemporaries(const QString &folder);

} // namespace velmora::PrivateFiles

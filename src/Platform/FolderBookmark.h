#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A picked folder remembered across launches. Linux needs no grant to reach a folder again, but
// a path alone may come to name a different folder (moved, deleted and made anew, or swapped for
// a link): the bookmark also records the device and inode the path named when it was made, and
// resolving it opens the folder only when both still match.
namespace velmora::FolderBookmark {

// The folder's path with symbolic links resolved, as file-system bytes, and its identity.
struct Target
{
    QByteArray path;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const Target &) const = default;
};

// The bookmark of the folder at `path` (links resolved), or nullopt when it is not a folder.
std::optional<QByteArray> create(const QString &path);

// What a bookmark records, or nullopt when the data is not one.
std::optional<Target> decode(const QByteArray &bookmark);

// An open descriptor (O_DIRECTORY, close-on-exec) of the folder the bookmark names, or -1 when
// the data is not a bookmark, the path is gone, is no longer a folder, or names another one.
// The caller closes it.
int open(const QByteArray &bookmark);

} // namespace velmora::FolderBookmark

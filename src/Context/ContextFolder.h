#pragma once

#include "Models/ImportedContextFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace velmora {

// A folder attached as call context: where it is and the files read from it at the last scan.
struct ContextFolder
{
    // Resolved of symbolic links, the folder's identity for a repeated attach.
    QString path;
    QList<ImportedContextFile> files;
    QUuid id;
    // The picked folder's last path component, as the chips show it.
    QString name;
    // Made when the folder was attached (FolderBookmark): its resolved path with its device and
    // inode, so that a rescan never reads another folder that has come to have the same path.
    QByteArray bookmark;
    // Relative paths the scan left out.
    QStringList skipped;
    QDateTime scannedAt;
    // Saved, but not reachable when the list was restored: listed with no files until a rescan
    // reaches it again, and kept in the saved list meanwhile.
    bool unavailable = false;

    bool operator==(const ContextFolder &) const = default;
};

} // namespace velmora

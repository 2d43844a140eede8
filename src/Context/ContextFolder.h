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
    // Opaque data that keeps the folder reachable across launches; empty where the platform needs
    // none (a plain path is enough on Linux).
    QByteArray bookmark;
    // Relative paths the scan left out.
    QStringList skipped;
    QDateTime scannedAt;

    bool operator==(const ContextFolder &) const = default;
};

} // namespace velmora

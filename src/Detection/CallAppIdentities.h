#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The one table of application identities for call detection: the bundle identifier that the
// detector's lists are written with, next to the Linux identities of the same app (desktop-file
// ids, binary names, Flatpak ids). The detector keeps working in bundle identifiers; the Linux
// readers translate what they see through this table.
namespace velmora::CallAppIdentities {

struct Row
{
    QString bundleID;
    QStringList desktopFileIDs; // without ".desktop"
    QStringList binaryNames;
    QStringList flatpakIDs;
};

const QList<Row> &rows();

// The bundle identifier of a Linux identity (any of the three kinds, compared case-insensitively);
// none for an app the table does not know.
std::optional<QString> bundleID(const QString &linuxIdentity);

// The first of `identities` (most telling first) that the table knows, as its bundle identifier;
// else the first non-empty identity as it is; else empty.
QString bundleID(const QStringList &identities);

} // namespace velmora::CallAppIdentities

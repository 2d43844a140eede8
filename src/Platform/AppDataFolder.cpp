/*
 * Looks for the data folder on disk: an environment override replaces the search altogether,
 * otherwise two places relative to the executable are tried, and the answer is kept for the life
 * of the process.
 */
#include "AppDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::AppDataFolder {

namespace {

QString executableDirectory()
{
    // applicationDirPath() needs an application object; before one exists, the link /proc/self/exe
    // leads to the running binary.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath()).absolutePath();
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace

QString overrideVariable()
{
    return u"BRINDOVE_RESOURCES"_s;
}

QStringList candidateFolders(const QString &executableDirectory)
{
    const QDir directory(executableDirectory);
    // "/opt/x/bin" gives "/opt/x/share/brindove", then "/opt/x/bin/share/brindove".
    return { QDir::cleanPath(directory.filePath(u"../share/brindove"_s)),
        QDir::cleanPath(directory.filePath(u"share/brindove"_s)) };
}

std::optional<QString> findBundle(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (isFolder(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> resolve(const QString &executableDirectory)
{
    const QString override = qEnvironmentVariable(overrideVariable().toLatin1().constData());
    if (!override.isEmpty())
        return findBundle({ QDir::cleanPath(override) });
    return findBundle(candidateFolders(executableDirectory));
}

const std::optional<QString> &bundle()
{
    // Initialised once, even with threads racing here, so later changes to the variable go
    // unnoticed.
    static const std::optional<QString> resolved = resolve(executableDirectory());
    return resolved;
}

} // namespace velmora::AppDataFolder

#include "DudodidIDE/GraniteCoreMLCompiledCache.h"

#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Seconds since 1970 in the shortest form that reads back the same, ".0" on whole numbers.
QString shortestSeconds(double seconds)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf"_s) && !text.contains(u"nan"_s))
        text += u".0"_s;
    return text;
}

// Every file below `folder` as "/relative|size|mtime"; hidden entries and what lies below a
// hidden folder are skipped, links are not followed.
void collect(const QString &folder, const QString &relative, QStringList &lines, bool top)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        if (top)
            throw GraniteCoreMLRecognizerError::invalidModel(folder, u"unable_to_enumerate_model_package"_s);
        throw Error(u"%1 cannot be listed"_s.arg(folder));
    }
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(u'.'))
            continue;
        const QString path = folder + u"/"_s + name;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            throw Error(u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (S_ISDIR(info.st_mode)) {
            collect(path, relative + u"/"_s + name, lines, false);
            continue;
        }
        const double modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
        lines.append(relative + u"/"_s + name + u"|"_s + QString::number(qint64(info.st_size)) + u"|"_s
            + shortestSeconds(modified));
    }
}

QString entryPath(const QString &packagePath, const QString &cacheDirectory)
{
    return QDir::cleanPath(cacheDirectory) + u"/"_s + GraniteCoreMLCompiledCache::key(packagePath) + u".mlmodelc"_s;
}

} // namespace

namespace GraniteCoreMLCompiledCache {

QString defaultDirectory()
{
    if (const std::optional<QString> folder = GraniteModelStorage::defaultStorage().compiledCoreMLDirectory())
        return *folder;
    return QDir::temp().filePath(u"DudodidIDE/CoreML"_s);
}

QString key(const QString &packagePath)
{
    QStringList lines;
    collect(QDir::cleanPath(packagePath), QString(), lines, true);
    // By Unicode scalar value: UTF-16 order differs only above the surrogates, so compare the
    // UTF-8 forms, whose byte order is the scalar order.
    std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    lines.prepend(
        QSysInfo::prettyProductName() + u" ("_s + QSysInfo::kernelType() + u" "_s + QSysInfo::kernelVersion() + u")"_s);
    lines.prepend(u"granite-coreml-cache-v1"_s);
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex());
}

qint64 compiledModelCacheSize(const QString &packagePath, const QString &cacheDirectory)
{
    try {
        const QString entry = entryPath(packagePath, cacheDirectory);
        return QFileInfo::exists(entry) ? GraniteModelCache::directorySize(entry) : 0;
    } catch (...) {
        return 0;
    }
}

qint64 removeCompiledModelCache(const QString &packagePath, const QString &cacheDirectory)
{
    const QString entry = entryPath(packagePath, cacheDirectory);
    const qint64 bytes = GraniteModelCache::directorySize(entry);
    // A link or a stray file in place of an entry goes as itself, never what it points to.
    return GraniteModelCache::removeEntry(entry) ? bytes : 0;
}

QString compiledModel(const QString &packagePath, const QString &cacheDirectory,
    const std::function<QString(const QString &packagePath)> &compileFresh)
{
    const QString folder = QDir::cleanPath(cacheDirectory);
    if (!QDir().mkpath(folder))
        throw Error(u"the compiled model folder %1 cannot be created"_s.arg(folder));
    // A shared temporary folder could be another user's: entries there would be theirs to plant.
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw Error(u"the compiled model folder %1 is not a folder of this user"_s.arg(folder));
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        throw Error(u"%1: %2"_s.arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QString entry = entryPath(packagePath, folder);
    if (::lstat(QFile::encodeName(entry).constData(), &info) == 0)
        return entry;
    const QString fresh = compileFresh(packagePath);
    if (::renameat2(AT_FDCWD, QFile::encodeName(fresh).constData(), AT_FDCWD, QFile::encodeName(entry).constData(),
            RENAME_NOREPLACE)
        == 0)
        return entry;
    const int failure = errno;
    try {
        GraniteModelCache::removeEntry(fresh);
    } catch (const Error &) {
        // The fresh copy is only litter now.
    }
    if (failure == EEXIST)
        return entry;
    throw Error(u"%1 cannot be placed at %2: %3"_s.arg(fresh, entry, QString::fromLocal8Bit(std::strerror(failure))));
}

} // namespace GraniteCoreMLCompiledCache

} // namespace velmora

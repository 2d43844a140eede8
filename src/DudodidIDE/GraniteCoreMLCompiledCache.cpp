#include "DudodidIDE/GraniteCoreMLCompiledCache.h"

#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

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

// 0 when `from` now stands at `to`, else the errno of the rename (EEXIST when an entry stands there).
int placeWithoutReplacing(const QString &from, const QString &to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
               RENAME_NOREPLACE)
            == 0
        ? 0
        : errno;
}

// A copy of a folder as a move across file systems makes one: links stay links, never followed.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to))
        return false;
    QDirIterator it(
        from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + u'/' + source.relativeFilePath(path);
        if (info.isSymLink()) {
            char text[PATH_MAX];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
            if (length < 0 || length == static_cast<ssize_t>(sizeof text)
                || ::symlink(QByteArray(text, length).constData(), QFile::encodeName(target).constData()) != 0)
                return false;
        } else if (info.isDir()) {
            if (!QDir().mkdir(target))
                return false;
        } else if (!info.isFile() || !QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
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
    const auto dropFresh = [&fresh] {
        try {
            GraniteModelCache::removeEntry(fresh);
        } catch (const Error &) {
            // The fresh copy is only litter now.
        }
    };
    int failure = placeWithoutReplacing(fresh, entry);
    std::optional<QTemporaryDir> staging;
    if (failure == EXDEV) {
        // A compile on another file system is copied in beside the entry first, so that placing
        // it is still one rename that cannot replace another compile's entry.
        staging.emplace(folder + u"/.placing-XXXXXX"_s);
        const QString copy = staging->path() + u"/compiled"_s;
        if (!staging->isValid() || !copyFolder(fresh, copy)) {
            dropFresh();
            throw Error(u"%1 cannot be copied into %2"_s.arg(fresh, folder));
        }
        dropFresh();
        failure = placeWithoutReplacing(copy, entry);
    } else if (failure != 0) {
        dropFresh();
    }
    if (failure == 0 || failure == EEXIST)
        return entry;
    throw Error(u"%1 cannot be placed at %2: %3"_s.arg(fresh, entry, QString::fromLocal8Bit(std::strerror(failure))));
}

} // namespace GraniteCoreMLCompiledCache

} // namespace velmora

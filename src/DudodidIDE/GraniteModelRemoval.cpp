#include "DudodidIDE/GraniteModelRemoval.h"

#include "DudodidIDE/GraniteCoreMLCompiledCache.h"
#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr std::array<std::pair<GraniteModelDownloadPhase, const char16_t *>, 4> phaseNames { {
    { GraniteModelDownloadPhase::checking, u"checking" },
    { GraniteModelDownloadPhase::downloading, u"downloading" },
    { GraniteModelDownloadPhase::cacheHit, u"cache_hit" },
    { GraniteModelDownloadPhase::complete, u"complete" },
} };

constexpr qint64 diskMargin = 100 * 1024 * 1024;

// The folder itself when it exists, else its nearest existing parent.
QString nearestExisting(QString path)
{
    path = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    while (!QFileInfo::exists(path) && path != u"/"_s)
        path = QFileInfo(path).path();
    return path;
}

void deleteModelFolder(const QString &folder, const GraniteModelStorage &storage)
{
    const QFileInfo info(folder);
    const QString models = QFileInfo(GraniteModelCache::rootDirectory(storage)).canonicalFilePath();
    const QString resolved = info.canonicalFilePath();
    if (info.isSymLink() || !info.isDir() || models.isEmpty() || !resolved.startsWith(models + u"/"_s))
        throw Error(u"%1 is not a model folder inside %2"_s.arg(folder, GraniteModelCache::rootDirectory(storage)));
    if (!QDir(folder).removeRecursively())
        throw Error(u"%1 could not be deleted completely"_s.arg(folder));
}

} // namespace

QString rawValue(GraniteModelDownloadPhase phase)
{
    return granite_json::nameIn(phaseNames, phase);
}

std::optional<GraniteModelDownloadPhase> graniteModelDownloadPhaseFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteModelDownloadPhase>(phaseNames, raw);
}

namespace GraniteModelCache {

double weightedDownloadFraction(double fraction, const std::optional<QList<qint64>> &fileSizes)
{
    if (!fileSizes || fileSizes->isEmpty())
        return fraction;
    qint64 total = 0;
    for (const qint64 size : *fileSizes)
        total += size;
    if (total <= 0)
        return fraction;
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction >= 1)
        return 1;
    const double position = fraction * double(fileSizes->size());
    const qsizetype index = std::min(fileSizes->size() - 1, qsizetype(std::floor(position)));
    qint64 done = 0;
    for (qsizetype i = 0; i < index; ++i)
        done += fileSizes->at(i);
    return std::min(1.0, (double(done) + (position - double(index)) * double(fileSizes->at(index))) / double(total));
}

void checkDiskSpace(std::optional<qint64> expectedBytes, const QString &folder)
{
    if (!expectedBytes)
        return;
    const qint64 required = *expectedBytes + diskMargin;
    const QStorageInfo volume(nearestExisting(folder));
    if (!volume.isValid() || !volume.isReady())
        return;
    const qint64 available = volume.bytesAvailable();
    if (available >= 0 && available < required)
        throw GraniteModelManagementError::insufficientDiskSpace(required, available);
}

qint64 removeDownloadCache(const QString &repositoryID, const GraniteModelStorage &storage)
{
    const QStringList locations = downloadCacheLocations(repositoryID, storage);
    qint64 bytes = 0;
    for (const QString &location : locations)
        bytes += directorySize(location);
    for (const QString &location : locations)
        removeEntry(location);
    return bytes;
}

GraniteCachedModel remove(const QString &name, const GraniteModelStorage &storage)
{
    const auto [id, entry] = GraniteModelCatalog::resolve(name);
    const QString folder = directory(id, storage);
    if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
        throw GraniteModelManagementError::notDownloaded(id);
    const GraniteManagedModelKind kind = detectedKind(folder).value_or(entry ? entry->kind : inferredKind(id));
    GraniteCachedModel model;
    model.repositoryID = id;
    model.kind = kind;
    model.directory = folder;
    model.sizeBytes = directorySize(folder);
    model.compiledCacheBytes = compiledCacheSize(folder, kind, storage);
    model.downloadCacheBytes = downloadCacheSize(id, storage);
    if (entry)
        model.catalogAlias = entry->alias;
    model.state = state(folder, kind);
    if (model.state == GraniteModelCacheState::partial)
        model.stateDetails = cacheValidationDetails(folder, kind);
    try {
        if (kind == GraniteManagedModelKind::coreMLSpeech && storage.compiledCoreMLDirectory())
            if (const std::optional<QString> package = coreMLPackagePath(folder, std::nullopt))
                GraniteCoreMLCompiledCache::removeCompiledModelCache(*package, *storage.compiledCoreMLDirectory());
        deleteModelFolder(folder, storage);
        removeDownloadCache(id, storage);
    } catch (const Error &error) {
        throw GraniteModelManagementError::removalFailed(id, QUrl::fromLocalFile(folder), error.message());
    }
    return model;
}

} // namespace GraniteModelCache

} // namespace velmora

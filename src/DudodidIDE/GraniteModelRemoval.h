#pragma once

#include "DudodidIDE/GraniteModelCache.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class GraniteModelStorage;

// What a model download reports, and the parts of fetching and removing models that touch only
// the disk.
enum class GraniteModelDownloadPhase { checking, downloading, cacheHit, complete };

QString rawValue(GraniteModelDownloadPhase phase); // "checking", "downloading", "cache_hit", "complete"
std::optional<GraniteModelDownloadPhase> graniteModelDownloadPhaseFromRawValue(const QString &raw);

struct GraniteModelDownloadProgress
{
    QString repositoryID;
    GraniteManagedModelKind kind = GraniteManagedModelKind::speech;
    QString cacheDirectory; // the model folder
    GraniteModelDownloadPhase phase = GraniteModelDownloadPhase::checking;
    double fractionCompleted = 0;
    std::optional<qint64> estimatedTotalBytes; // the catalogue's expected bytes
    std::optional<double> bytesPerSecond; // only while downloading

    friend bool operator==(const GraniteModelDownloadProgress &, const GraniteModelDownloadProgress &) = default;
};

namespace GraniteModelCache {

// The hub client's per-file fraction (each file an equal share, in listing order) as a fraction
// of the bytes; unchanged without sizes.
double weightedDownloadFraction(double fraction, const std::optional<QList<qint64>> &fileSizes);
// Throws GraniteModelManagementError::insufficientDiskSpace when the volume that holds `folder`
// (asked at its nearest existing parent) has less than the expected bytes and 100 MiB; no check
// without expected bytes or when the space cannot be read.
void checkDiskSpace(std::optional<qint64> expectedBytes, const QString &folder);
// Deletes the repository's download-cache entries and answers the bytes they held. Throws
// invalidRepositoryID, or Error when a location cannot be deleted (earlier ones stay deleted).
qint64 removeDownloadCache(const QString &repositoryID, const GraniteModelStorage &storage);
// Describes the model, then deletes its compiled Core ML model, its folder and its download
// cache; answers the description as it was before. Throws unknownModel, invalidRepositoryID,
// notDownloaded, or removalFailed (what was deleted stays deleted). Only a real folder inside the
// models folder is deleted: a link, or a path that resolves outside it, fails as removalFailed.
GraniteCachedModel remove(const QString &name, const GraniteModelStorage &storage);

} // namespace GraniteModelCache

} // namespace velmora

#pragma once

#include "DudodidIDE/GraniteModelCatalog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class GraniteModelStorage;

enum class GraniteModelCacheState { absent, partial, downloaded };

QString rawValue(GraniteModelCacheState state); // "absent", "partial", "downloaded"
std::optional<GraniteModelCacheState> graniteModelCacheStateFromRawValue(const QString &raw);

// One model on disk, as the inventory lists it.
struct GraniteCachedModel
{
    QString repositoryID; // as found on disk (the two folder names) or as in the catalogue
    GraniteManagedModelKind kind = GraniteManagedModelKind::speech; // detected, or the catalogue's when partial
    QString directory;
    qint64 sizeBytes = 0;
    qint64 compiledCacheBytes = 0; // Core ML only
    qint64 downloadCacheBytes = 0;
    std::optional<QString> catalogAlias;
    GraniteModelCacheState state = GraniteModelCacheState::downloaded;
    std::optional<QString> stateDetails; // why a partial model does not qualify

    // "directory" as a file URL; the alias and details only when present.
    QJsonObject toJson() const;
    static std::optional<GraniteCachedModel> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteCachedModel &, const GraniteCachedModel &) = default;
};

// Where a model lives on disk and whether it is whole. Nothing here writes or goes to the
// network: a folder qualifies only once its files are checked (the weights' header read and
// parsed, a Core ML folder's configuration and package), so a half-written or wrong download is
// never taken for a model. Folders are paths; every operation may run on any thread.
namespace GraniteModelCache {

// A model folder's configuration file, read whole only up to 16 MiB (a downloaded folder could
// hold anything there); throws Error when it cannot be opened or is larger.
QByteArray configurationBytes(const QString &path);

// The storage's hub folder + "models".
QString rootDirectory(const GraniteModelStorage &storage);
// rootDirectory + owner + name, the id's case kept. Throws
// GraniteModelManagementError::invalidRepositoryID for a malformed id.
QString directory(const QString &repositoryID, const GraniteModelStorage &storage);
GraniteModelCacheState state(const QString &folder, std::optional<GraniteManagedModelKind> kind);
// Absent for a malformed id.
GraniteModelCacheState state(
    const QString &repositoryID, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage);
bool isDownloaded(
    const QString &repositoryID, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage);
// The kind of complete model the folder holds.
std::optional<GraniteManagedModelKind> detectedKind(const QString &folder);
// Why the folder is or is not a complete model of the kind; never throws.
QString cacheValidationDetails(const QString &folder, GraniteManagedModelKind kind);
// None when the weights file's header is sound and names the kind's tensors; else the problem.
std::optional<QString> safetensorsValidationDetails(const QString &file, GraniteManagedModelKind kind);
// The Core ML package inside a model folder (its configuration's "model_package" when no path
// is given), only when it stays inside the folder, ends in ".mlpackage" and is a folder.
std::optional<QString> coreMLPackagePath(const QString &folder, const std::optional<QString> &relativePath);
// A guess from the id's wording, for ids not in the catalogue.
GraniteManagedModelKind inferredKind(const QString &repositoryID);

// The complete models two levels below the models folder (owner/name), then the catalogue's
// models present but not complete, sorted by id without regard to case. Never throws.
QList<GraniteCachedModel> downloadedModels(const GraniteModelStorage &storage);
// The bytes of the regular files below a folder, hidden ones included; links count nothing and
// are not followed. Never throws.
qint64 directorySize(const QString &folder);
// The hub client's cache folder and its metadata folder for the repository; none without a
// download cache. Throws GraniteModelManagementError::invalidRepositoryID.
QStringList downloadCacheLocations(const QString &repositoryID, const GraniteModelStorage &storage);
// Deletes what stands at `path`: a real folder with all it holds, anything else (a file, a link,
// dangling or not) as itself, never what a link points to. False when nothing stands there;
// throws Error when it cannot be deleted.
bool removeEntry(const QString &path);
// Their sizes together; 0 for a malformed id or without a download cache.
qint64 downloadCacheSize(const QString &repositoryID, const GraniteModelStorage &storage);
// The compiled Core ML model kept for the folder's package; 0 for other kinds.
qint64 compiledCacheSize(const QString &folder, GraniteManagedModelKind kind, const GraniteModelStorage &storage);

} // namespace GraniteModelCache

} // namespace velmora

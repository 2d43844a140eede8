#pragma once

#include "DudodidIDE/GraniteModelCatalog.h"

#include <QString>

#include <optional>

namespace velmora {

class GraniteModelStorage;

enum class GraniteModelCacheState { absent, partial, downloaded };

QString rawValue(GraniteModelCacheState state); // "absent", "partial", "downloaded"
std::optional<GraniteModelCacheState> graniteModelCacheStateFromRawValue(const QString &raw);

// Where a model lives on disk and whether it is whole. Nothing here writes or goes to the
// network: a folder qualifies only once its files are checked (the weights' header read and
// parsed, a Core ML folder's configuration and package), so a half-written or wrong download is
// never taken for a model. Folders are paths; every operation may run on any thread.
namespace GraniteModelCache {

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

} // namespace GraniteModelCache

} // namespace velmora

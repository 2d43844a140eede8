#pragma once

#include "DudodidIDE/GraniteModelDownload.h"
#include "DudodidIDE/GraniteModelStorage.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The catalogue and the cache, inventory, download and removal operations with one storage
// bound, for a host that manages the engine's models. An immutable value; use from any thread
// (download() blocks its caller and must not run on the hub connection's network thread).
class GraniteModelManager final
{
public:
    // GraniteModelStorage::defaultStorage() as it is now.
    GraniteModelManager();
    explicit GraniteModelManager(
        GraniteModelStorage storage, GraniteHubConnection hub = GraniteHubConnection::standard());

    const GraniteModelStorage &storage() const { return m_storage; }
    const QList<GranitePublishedModel> &availableModels() const;
    QString modelsDirectory() const;
    // Throws invalidRepositoryID.
    QString directory(const QString &repositoryID) const;
    // Absent for an id that cannot be placed.
    GraniteModelCacheState state(const QString &repositoryID, std::optional<GraniteManagedModelKind> kind) const;
    bool isDownloaded(const QString &repositoryID, std::optional<GraniteManagedModelKind> kind) const;
    QList<GraniteCachedModel> downloadedModels() const;
    // 0 for an id that cannot be placed, or without a download cache.
    qint64 downloadCacheSize(const QString &repositoryID) const;
    qint64 removeDownloadCache(const QString &repositoryID) const;
    QString download(const QString &name, std::optional<GraniteManagedModelKind> kind,
        const std::optional<QString> &hfToken, const GraniteCancellationToken *cancellationToken,
        const GraniteModelCache::DownloadProgressHandler &progressHandler) const;
    GraniteCachedModel remove(const QString &name) const;

private:
    GraniteModelStorage m_storage;
    GraniteHubConnection m_hub;
};

} // namespace velmora

#include "DudodidIDE/GraniteModelManager.h"

namespace velmora {

GraniteModelManager::GraniteModelManager()
    : GraniteModelManager(GraniteModelStorage::defaultStorage())
{ }

GraniteModelManager::GraniteModelManager(GraniteModelStorage storage, GraniteHubConnection hub)
    : m_storage(std::move(storage))
    , m_hub(std::move(hub))
{ }

const QList<GranitePublishedModel> &GraniteModelManager::availableModels() const
{
    return GraniteModelCatalog::models();
}

QString GraniteModelManager::modelsDirectory() const
{
    return m_storage.modelsDirectory();
}

QString GraniteModelManager::directory(const QString &repositoryID) const
{
    return GraniteModelCache::directory(repositoryID, m_storage);
}

GraniteModelCacheState GraniteModelManager::state(
    const QString &repositoryID, std::optional<GraniteManagedModelKind> kind) const
{
    return GraniteModelCache::state(repositoryID, kind, m_storage);
}

bool GraniteModelManager::isDownloaded(const QString &repositoryID, std::optional<GraniteManagedModelKind> kind) const
{
    return GraniteModelCache::isDownloaded(repositoryID, kind, m_storage);
}

QList<GraniteCachedModel> GraniteModelManager::downloadedModels() const
{
    return GraniteModelCache::downloadedModels(m_storage);
}

qint64 GraniteModelManager::downloadCacheSize(const QString &repositoryID) const
{
    return GraniteModelCache::downloadCacheSize(repositoryID, m_storage);
}

qint64 GraniteModelManager::removeDownloadCache(const QString &repositoryID) const
{
    return GraniteModelCache::removeDownloadCache(repositoryID, m_storage);
}

QString GraniteModelManager::download(const QString &name, std::optional<GraniteManagedModelKind> kind,
    const std::optional<QString> &hfToken, const GraniteCancellationToken *cancellationToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler) const
{
    return GraniteModelCache::download(name, kind, m_storage, hfToken, cancellationToken, progressHandler, m_hub);
}

GraniteCachedModel GraniteModelManager::remove(const QString &name) const
{
    return GraniteModelCache::remove(name, m_storage);
}

} // namespace velmora

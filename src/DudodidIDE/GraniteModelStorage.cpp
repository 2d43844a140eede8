#include "DudodidIDE/GraniteModelStorage.h"

#include <QDir>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
std::optional<QString> cleaned(const std::optional<QString> &path)
{
    if (!path)
        return std::nullopt;
    return QDir::cleanPath(*path);
}

// A folder named by an environment variable, or none for an unset, empty or relative value.
std::optional<QString> folderVariable(const char *name)
{
    QString value = qEnvironmentVariable(name);
    if (value == u"~" || value.startsWith(u"~/"_s))
        value = QDir::homePath() + value.mid(1);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return std::nullopt;
    return value;
}
} // namespace

GraniteModelStorage::GraniteModelStorage(const QString &hubDirectory,
    const std::optional<QString> &downloadCacheDirectory, const std::optional<QString> &compiledCoreMLDirectory)
    : m_hubDirectory(QDir::cleanPath(hubDirectory))
    , m_downloadCacheDirectory(cleaned(downloadCacheDirectory))
    , m_compiledCoreMLDirectory(cleaned(compiledCoreMLDirectory))
{ }

QString GraniteModelStorage::modelsDirectory() const
{
    return QDir(m_hubDirectory).filePath(u"models"_s);
}

GraniteModelStorage GraniteModelStorage::platformDefault()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return GraniteModelStorage(QDir(documents).filePath(u"huggingface"_s),
        QDir::home().filePath(u".cache/huggingface/hub"_s), QDir(caches).filePath(u"DudodidIDE/CoreML"_s));
}

GraniteModelStorage GraniteModelStorage::defaultStorage()
{
    const GraniteModelStorage platform = platformDefault();
    std::optional<QString> cache = folderVariable("HF_HUB_CACHE");
    if (!cache) {
        if (const std::optional<QString> home = folderVariable("HF_HOME"))
            cache = QDir(*home).filePath(u"hub"_s);
    }
    return GraniteModelStorage(folderVariable("DUDODID_IDE_HUB_DIRECTORY").value_or(platform.hubDirectory()),
        cache ? cache : platform.downloadCacheDirectory(),
        folderVariable("DUDODID_IDE_COREML_CACHE_DIRECTORY").value_or(*platform.compiledCoreMLDirectory()));
}

} // namespace velmora

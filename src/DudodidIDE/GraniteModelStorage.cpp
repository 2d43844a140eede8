#include "DudodidIDE/GraniteModelStorage.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
std::optional<QString> cleaned(const std::optional<QString> &path)
{
    if (!path)
        return std::nullopt;
    return QDir::cleanPath(*path);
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

} // namespace velmora

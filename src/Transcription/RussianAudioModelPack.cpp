#include "Transcription/RussianAudioModelPack.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

RussianAudioModelManifest RussianAudioModelManifest::bundled()
{
    throw RussianAudioModelPackError(u"The Russian speech pack doesn't come with this build."_s);
}

namespace RussianAudioModelStore {

QString defaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(u"Brindove/russian-audio/v1"_s);
}

QString zadazidERModelPath(const QString &root)
{
    return root + u"/gigaam/gigaam-v3-e2e-rnnt-F16.gguf"_s;
}

namespace {
// The file below `root` that `relative` names, or none when it would leave the root.
std::optional<QFileInfo> packFile(const QString &root, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return std::nullopt;
    const QString cleaned = QDir::cleanPath(relative);
    if (cleaned == u".."_s || cleaned.startsWith(u"../"_s))
        return std::nullopt;
    return QFileInfo(QDir(root).filePath(cleaned));
}
} // namespace

bool readyOnDisk(const QString &root, const RussianAudioModelManifest &manifest)
{
    if (manifest.files.isEmpty())
        return false;
    for (const RussianAudioModelManifest::File &file : manifest.files) {
        const std::optional<QFileInfo> info = packFile(root, file.path);
        if (!info || !info->isFile() || info->size() != file.size)
            return false;
    }
    QStringList present = manifest.noticeFiles;
    present.append(manifest.marker);
    for (const QString &path : present) {
        const std::optional<QFileInfo> info = packFile(root, path);
        if (!info || !info->isFile())
            return false;
    }
    return true;
}

} // namespace RussianAudioModelStore

} // namespace velmora

#pragma once

#include "Platform/Async/Errors.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

class RussianAudioModelPackError final : public Error
{
public:
    using Error::Error;
};

// What makes up the downloadable Russian speech pack on disk: its files with their sizes, the
// completion marker and the licence notice files, all relative to the pack's root folder.
struct RussianAudioModelManifest
{
    struct File
    {
        QString path;
        qint64 size = 0;
    };
    QList<File> files;
    QString marker;
    QStringList noticeFiles;

    // The manifest shipped with the app. This build ships no pack, so this always throws
    // RussianAudioModelPackError.
    static RussianAudioModelManifest bundled();
};

namespace RussianAudioModelStore {

// <application data>/Brindove/russian-audio/v1
QString defaultRoot();
// The native recognizer's model file under `root`.
QString zadazidERModelPath(const QString &root);
// Every file of the manifest under `root` with its size, the marker and the notices present.
// Never throws; paths that are absolute or climb out of the root count as missing.
bool readyOnDisk(const QString &root, const RussianAudioModelManifest &manifest);

} // namespace RussianAudioModelStore

} // namespace velmora

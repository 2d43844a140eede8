#include "Platform/Whisper/WhisperModelInstall.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/Speech/SafetensorsWriter.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::WhisperModelInstall {

namespace {

// Raised when the converter's output changes, so that a folder it made earlier is made again.
constexpr int converterVersion = 1;

// What the record names of each downloaded file: its path, exact size and published digest.
QJsonArray fileEntries(const WhisperModelManifest &manifest)
{
    QJsonArray files;
    for (const WhisperModelFile &file : manifest.files) {
        QJsonObject entry { { u"path"_s, file.path }, { u"size"_s, file.size.value_or(-1) } };
        if (!file.sha256.isEmpty())
            entry.insert(u"sha256"_s, QString::fromLatin1(file.sha256));
        else if (!file.gitBlobSha1.isEmpty())
            entry.insert(u"gitBlobSha1"_s, QString::fromLatin1(file.gitBlobSha1));
        else
            entry.insert(u"sha1"_s, QString::fromLatin1(file.sha1));
        files.append(entry);
    }
    return files;
}

// One conversion at a time in this process: two calls for one model would both write its folder.
std::mutex &conversionLock()
{
    static std::mutex lock;
    return lock;
}

void removeEntry(const QString &path)
{
    // A link goes as itself, never what it points to.
    const QFileInfo existing(path);
    const bool removed = existing.isSymLink() || existing.isFile() ? QFile::remove(path)
        : existing.exists()                                        ? QDir(path).removeRecursively()
                                                                   : true;
    if (!removed)
        throw ModelInstallError(u"Couldn't replace the earlier copy of the on-device model in %1."_s.arg(path));
}

void convertInto(const QString &checkpoint, const QString &modelsRoot, const WhisperModelSource &source,
    const std::function<void(double)> &converting, std::stop_token stop)
{
    const std::lock_guard guard(conversionLock());
    if (isInstalled(modelsRoot, source))
        return;
    const QString target = modelFolder(modelsRoot, source);
    // A folder there without a matching record is an interrupted older layout, a conversion of
    // another commit or a damaged one: it is made again whole.
    removeEntry(target);
    try {
        StagingFolder staging(target);
        const QString file = staging.filePath(convertedFileName());
        whisper::WhisperCheckpointConverter::convert(checkpoint, file, converting, stop);
        // The loader's own checks, so that a folder never counts as installed with a file it refuses.
        whisper::WhisperModelFile::open(file);
        const QFileInfo written(file);
        const QJsonObject record {
            { u"converter"_s, converterVersion },
            { u"repository"_s, source.manifest.repository },
            { u"revision"_s, source.manifest.revision },
            { u"files"_s, fileEntries(source.manifest) },
            { u"file"_s, convertedFileName() },
            { u"size"_s, written.size() },
            { u"modified"_s, written.lastModified().toMSecsSinceEpoch() },
        };
        const QByteArray bytes = QJsonDocument(record).toJson();
        writeSyncedFile(staging.filePath(recordName()), std::as_bytes(std::span(bytes.constData(), bytes.size())));
        staging.commit();
    } catch (const whisper::WhisperLoadError &) {
        throw;
    } catch (const Error &error) {
        // Another program converting into the same models folder (tests share one) got there first.
        if (isInstalled(modelsRoot, source))
            return;
        throw ModelInstallError(u"Couldn't save the converted on-device model: %1"_s.arg(error.message()));
    }
}

} // namespace

QString convertedFileName()
{
    return u"ggml-model.bin"_s;
}

QString recordName()
{
    return u"source.json"_s;
}

QString modelFolder(const QString &modelsRoot, const WhisperModelSource &source)
{
    return ModelFileInstaller::installedFolder(modelsRoot, source.manifest);
}

QString modelFile(const QString &folder, const WhisperModelSource &source)
{
    if (source.format == WhisperModelSource::Format::checkpoint)
        return QDir(folder).filePath(convertedFileName());
    return source.manifest.files.isEmpty() ? QString() : QDir(folder).filePath(source.manifest.files.first().path);
}

QString checkpointFolder(const QString &modelsRoot, const WhisperModelSource &source)
{
    return QDir(modelsRoot).filePath(source.manifest.repository + u'/' + source.manifest.revision);
}

bool isInstalled(const QString &modelsRoot, const WhisperModelSource &source)
{
    if (source.format == WhisperModelSource::Format::ggml)
        return ModelFileInstaller::isInstalled(modelsRoot, source.manifest);
    if (!source.isVerified())
        return false;
    const QDir folder(modelFolder(modelsRoot, source));
    QFile file(folder.filePath(recordName()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject record = QJsonDocument::fromJson(file.read(1 << 20)).object();
    const QFileInfo converted(folder.filePath(convertedFileName()));
    return record.value(u"converter"_s) == converterVersion
        && record.value(u"repository"_s) == source.manifest.repository
        && record.value(u"revision"_s) == source.manifest.revision
        && record.value(u"files"_s) == fileEntries(source.manifest) && record.value(u"file"_s) == convertedFileName()
        && converted.isFile() && !converted.isSymLink() && converted.size() == record.value(u"size"_s).toInteger(-1)
        && converted.lastModified().toMSecsSinceEpoch() == record.value(u"modified"_s).toInteger(-1);
}

QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelSource source, QString modelsRoot,
    Handlers handlers, bool keepCheckpoint)
{
    if (source.format == WhisperModelSource::Format::ggml)
        co_return co_await ModelFileInstaller::install(
            context, hub, source.manifest, modelsRoot, std::move(handlers.progress), std::move(handlers.bytes));
    if (!source.isVerified())
        throw ModelInstallError(u"The model manifest can't be used: the checkpoint is not pinned with a digest of "
                                u"each file."_s);
    const QString target = modelFolder(modelsRoot, source);
    if (isInstalled(modelsRoot, source)) {
        if (handlers.progress)
            handlers.progress(1.0);
        co_return target;
    }
    const QString checkpoint
        = co_await ModelFileInstaller::installInto(context, hub, source.manifest, checkpointFolder(modelsRoot, source),
            ModelFileInstaller::downloadsFolder(modelsRoot), std::move(handlers.progress), std::move(handlers.bytes));
    if (handlers.converting)
        handlers.converting(0.0);
    // Its own thread, which ends with the conversion: it takes a minute for the largest model.
    auto worker = std::make_unique<SerialExecutor>(u"whisper-convert"_s);
    co_await async::runOn(*worker, context,
        [checkpoint, modelsRoot, source, converting = std::move(handlers.converting)](
            TaskContext work) -> QCoro::Task<void> {
            convertInto(checkpoint, modelsRoot, source, converting, work.stopToken());
            co_return;
        });
    // The converted file is all the runtime reads: kept, the checkpoint would double the space the
    // model takes (290 MB to 1.6 GB), and a repair downloads it again.
    if (!keepCheckpoint)
        QDir(checkpoint).removeRecursively();
    co_return target;
}

} // namespace velmora::WhisperModelInstall

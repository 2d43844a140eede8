#include "Platform/Whisper/WhisperModelInstall.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/Speech/SafetensorsWriter.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"
#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperRuntime.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QtEndian>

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

// Converts `checkpoint` into a staging folder beside `target`, writes `record` (with the converted
// file's size and time) beside the file, and renames it into place, unless `ready` says another
// call got there first.
void convertFolder(const QString &checkpoint, const QString &target, QJsonObject record,
    const std::function<bool()> &ready, const std::function<void(double)> &converting, std::stop_token stop)
{
    const std::lock_guard guard(conversionLock());
    // And one at a time across programs sharing the models folder (the tests' cache): a lock
    // file beside the folder, which a killed holder leaves stale and the next one takes over.
    const QFileInfo place(target);
    if (!QDir().mkpath(place.path()))
        throw ModelInstallError(u"Couldn't create the model folder."_s);
    QLockFile lock(place.path() + u"/."_s + place.fileName() + u".lock"_s);
    lock.setStaleLockTime(0);
    while (!lock.tryLock(200)) {
        if (lock.error() != QLockFile::LockFailedError)
            throw ModelInstallError(u"Couldn't lock the model folder %1."_s.arg(place.path()));
        if (stop.stop_requested())
            throw CancellationError();
    }
    if (ready())
        return;
    // With the lock held no conversion is writing: staging folders beside the target are what
    // killed ones left (up to the model's size each).
    StagingFolder::sweep(target);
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
        record.insert(u"converter"_s, converterVersion);
        record.insert(u"file"_s, convertedFileName());
        record.insert(u"size"_s, written.size());
        record.insert(u"modified"_s, written.lastModified().toMSecsSinceEpoch());
        const QByteArray bytes = QJsonDocument(record).toJson();
        writeSyncedFile(staging.filePath(recordName()), std::as_bytes(std::span(bytes.constData(), bytes.size())));
        staging.commit();
    } catch (const whisper::WhisperLoadError &) {
        throw;
    } catch (const Error &error) {
        // Another program converting into the same models folder (tests share one) got there first.
        if (ready())
            return;
        throw ModelInstallError(u"Couldn't save the converted on-device model: %1"_s.arg(error.message()));
    }
}

// The record of a converted folder, when its converted file is as the record left it.
std::optional<QJsonObject> convertedRecord(const QString &folder)
{
    QFile file(QDir(folder).filePath(recordName()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject record = QJsonDocument::fromJson(file.read(1 << 20)).object();
    const QFileInfo converted(QDir(folder).filePath(convertedFileName()));
    if (record.value(u"converter"_s) != converterVersion || record.value(u"file"_s) != convertedFileName()
        || !converted.isFile() || converted.isSymLink() || converted.size() != record.value(u"size"_s).toInteger(-1)
        || converted.lastModified().toMSecsSinceEpoch() != record.value(u"modified"_s).toInteger(-1))
        return std::nullopt;
    return record;
}

// The files of a checkpoint folder of the user's own as they are now: name, size, time.
QJsonArray ownFiles(const QString &folder)
{
    QJsonArray files;
    for (const QString &name : whisper::WhisperCheckpointConverter::checkpointFiles()) {
        const QFileInfo info(QDir(folder).filePath(name));
        files.append(QJsonObject { { u"path"_s, name }, { u"size"_s, info.isFile() ? info.size() : -1 },
            { u"modified"_s, info.isFile() ? info.lastModified().toMSecsSinceEpoch() : -1 } });
    }
    return files;
}

// A file the loader does not take for a ggml Whisper model at all.
QString notAModel(const QString &path)
{
    return u"The file “%1” isn't a Whisper model in the ggml format Brindove reads: choose a ggml file, or a folder "
           u"holding %2."_s.arg(path, whisper::WhisperCheckpointConverter::checkpointFiles().join(u", "_s));
}

QString ownConversionFolder(const QString &modelsRoot, const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QByteArray name = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(modelsRoot).filePath(u"own/"_s + QString::fromLatin1(name));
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
    const std::optional<QJsonObject> record = convertedRecord(modelFolder(modelsRoot, source));
    return record && record->value(u"repository"_s) == source.manifest.repository
        && record->value(u"revision"_s) == source.manifest.revision
        && record->value(u"files"_s) == fileEntries(source.manifest);
}

QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelSource source, QString modelsRoot,
    Handlers handlers, bool keepCheckpoint)
{
    if (source.format == WhisperModelSource::Format::ggml)
        co_return co_await ModelFileInstaller::install(context, hub, source.manifest, modelsRoot,
            std::move(handlers.progress), std::move(handlers.bytes), std::move(handlers.checking));
    if (!source.isVerified())
        throw ModelInstallError(u"The model manifest can't be used: the checkpoint is not pinned with a digest of "
                                u"each file."_s);
    const QString target = modelFolder(modelsRoot, source);
    if (isInstalled(modelsRoot, source)) {
        if (handlers.progress)
            handlers.progress(1.0);
        co_return target;
    }
    // The conversion's file is written beside the download before the download is removed: room
    // for both, before the first byte.
    const ModelFileInstaller::AfterDownload conversion { source.conversionBytes(), target };
    const QString checkpoint = co_await ModelFileInstaller::installInto(context, hub, source.manifest,
        checkpointFolder(modelsRoot, source), ModelFileInstaller::downloadsFolder(modelsRoot),
        std::move(handlers.progress), std::move(handlers.bytes), std::move(handlers.checking), conversion);
    // A download already whole (kept from an earlier attempt) was checked for nothing yet.
    ModelFileInstaller::requireRoom(target, 0, conversion);
    if (handlers.converting)
        handlers.converting(0.0);
    // Its own thread, which ends with the conversion: it takes a minute for the largest model.
    auto worker = std::make_unique<SerialExecutor>(u"whisper-convert"_s);
    co_await async::runOn(*worker, context,
        [checkpoint, modelsRoot, source, target, converting = std::move(handlers.converting)](
            TaskContext work) -> QCoro::Task<void> {
            const QJsonObject record { { u"repository"_s, source.manifest.repository },
                { u"revision"_s, source.manifest.revision }, { u"files"_s, fileEntries(source.manifest) } };
            convertFolder(
                checkpoint, target, record, [&] { return isInstalled(modelsRoot, source); }, converting,
                work.stopToken());
            co_return;
        });
    // The converted file is all the runtime reads: kept, the checkpoint would double the space the
    // model takes (290 MB to 1.6 GB), and a repair downloads it again.
    if (!keepCheckpoint)
        QDir(checkpoint).removeRecursively();
    co_return target;
}

bool isOwnModelReady(const QString &modelsRoot, const QString &path)
{
    // Not ready while the path would be refused, so that preparing it says why.
    if (ownModelProblem(path))
        return false;
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    const std::optional<QJsonObject> record = convertedRecord(ownConversionFolder(modelsRoot, path));
    return record && record->value(u"source"_s) == info.canonicalFilePath()
        && record->value(u"files"_s) == ownFiles(path);
}

QString ownModelFolder(const QString &modelsRoot, const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() ? ownConversionFolder(modelsRoot, path) : info.absolutePath();
}

QString ownModelFile(const QString &modelsRoot, const QString &path)
{
    return QFileInfo(path).isDir() ? QDir(ownConversionFolder(modelsRoot, path)).filePath(convertedFileName())
                                   : QFileInfo(path).absoluteFilePath();
}

std::optional<QString> ownModelProblem(const QString &path)
{
    const QFileInfo info(path);
    const QString needed = whisper::WhisperCheckpointConverter::checkpointFiles().join(u", "_s);
    if (path.isEmpty() || info.isRelative())
        return u"The on-device model of your own must be named by its full path, not “%1”."_s.arg(path);
    if (!info.exists())
        return u"There's no file or folder at “%1” for the on-device model: choose a Whisper model file in the ggml "
               u"format, or a folder holding %2."_s.arg(path, needed);
    if (info.isFile()) {
        // The magic alone: ownModelRefusal() and the load check the whole file.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return u"Brindove can't read the file “%1”: %2."_s.arg(path, file.errorString());
        const QByteArray head = file.read(4);
        const uint32_t magic = head.size() == 4 ? qFromLittleEndian<uint32_t>(head.constData()) : 0;
        if (magic != whisper::WhisperModelFile::magic)
            return notAModel(path);
        return std::nullopt;
    }
    for (const QJsonValue &file : ownFiles(path)) {
        if (file.toObject().value(u"size"_s).toInteger(-1) < 0)
            return u"The folder “%1” isn't a Whisper checkpoint: it needs %2."_s.arg(path, needed);
    }
    return std::nullopt;
}

QString ownModelLoadProblem(const QString &path, const whisper::WhisperLoadError &error)
{
    using Fault = whisper::WhisperLoadError::Fault;
    switch (error.fault()) {
    case Fault::unreadable:
        return u"Brindove can't read the file “%1”: %2."_s.arg(path, error.message());
    case Fault::notAModel:
        return notAModel(path);
    case Fault::truncated:
        return u"The file “%1” is cut short: %2. A download or copy of it may not have finished — choose a whole "
               u"copy."_s.arg(path, error.message());
    case Fault::malformed:
        break;
    }
    return u"The file “%1” is a ggml file, but not a Whisper model Brindove can load: %2."_s.arg(path, error.message());
}

std::optional<QString> ownModelRefusal(const QString &path)
{
    if (std::optional<QString> problem = ownModelProblem(path))
        return problem;
    const QFileInfo info(path);
    try {
        if (info.isFile())
            whisper::WhisperRuntime::check(info.absoluteFilePath());
        else
            whisper::WhisperCheckpointConverter::check(info.absoluteFilePath());
    } catch (const whisper::WhisperLoadError &error) {
        if (info.isFile())
            return ownModelLoadProblem(info.absoluteFilePath(), error);
        return u"The folder “%1” isn't a Whisper checkpoint Brindove can convert. %2"_s.arg(
            info.absoluteFilePath(), error.message());
    }
    return std::nullopt;
}

QCoro::Task<void> prepareOwnModel(
    TaskContext context, QString path, QString modelsRoot, std::function<void(double)> converting)
{
    if (const std::optional<QString> problem = ownModelProblem(path))
        throw ModelInstallError(*problem);
    const QFileInfo info(path);
    if (info.isFile())
        co_return;
    if (isOwnModelReady(modelsRoot, path))
        co_return;
    if (converting)
        converting(0.0);
    auto worker = std::make_unique<SerialExecutor>(u"whisper-convert"_s);
    const QString canonical = info.canonicalFilePath();
    co_await async::runOn(*worker, context,
        [canonical, modelsRoot, converting = std::move(converting)](TaskContext work) -> QCoro::Task<void> {
            const QJsonObject record { { u"source"_s, canonical }, { u"files"_s, ownFiles(canonical) } };
            try {
                convertFolder(
                    canonical, ownConversionFolder(modelsRoot, canonical), record,
                    [&] { return isOwnModelReady(modelsRoot, canonical); }, converting, work.stopToken());
            } catch (const whisper::WhisperLoadError &error) {
                throw ModelInstallError(
                    u"Brindove couldn't convert the Whisper checkpoint in “%1”. %2"_s.arg(canonical, error.message()));
            }
            co_return;
        });
}

} // namespace velmora::WhisperModelInstall

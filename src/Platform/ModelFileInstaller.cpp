#include "Platform/ModelFileInstaller.h"

#include "Platform/ModelHubClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::ModelFileInstaller {

namespace {

bool isSafeName(const QString &segment)
{
    static const QRegularExpression safe(u"^[A-Za-z0-9][A-Za-z0-9._-]*$"_s);
    return segment != u".."_s && safe.match(segment).hasMatch();
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QString &segment : path.split(u'/')) {
        if (!isSafeName(segment))
            return false;
    }
    return true;
}

QJsonObject markerJson(const WhisperModelManifest &manifest)
{
    QJsonArray files;
    for (const WhisperModelFile &file : manifest.files)
        files.append(QJsonObject { { u"path"_s, file.path }, { u"sha256"_s, QString::fromLatin1(file.sha256) },
            { u"size"_s, double(file.size) } });
    return { { u"files"_s, files }, { u"repository"_s, manifest.repository }, { u"revision"_s, manifest.revision } };
}

// Removes a temporary folder on every way out of the install, cancellation included.
struct RemoveOnExit
{
    QString path;
    ~RemoveOnExit()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

} // namespace

QString installedFolder(const QString &modelsRoot, const WhisperModelManifest &manifest)
{
    return QDir(modelsRoot).filePath(manifest.repository + u'/' + manifest.folder);
}

QString markerName()
{
    return u".brindove-installed.json"_s;
}

QString manifestProblem(const WhisperModelManifest &manifest)
{
    static const QRegularExpression commit(u"^[0-9a-f]{40}$"_s);
    static const QRegularExpression digest(u"^[0-9a-f]{64}$"_s);
    if (!commit.match(manifest.revision).hasMatch())
        return u"the revision is not a pinned commit"_s;
    const QStringList repository = manifest.repository.split(u'/');
    if (repository.size() != 2 || !isSafeName(repository[0]) || !isSafeName(repository[1]))
        return u"the repository is not owner/name"_s;
    if (!isSafeName(manifest.folder))
        return u"the folder name is not a plain name"_s;
    if (manifest.files.isEmpty())
        return u"it lists no files"_s;
    for (const WhisperModelFile &file : manifest.files) {
        if (!isSafeRelativePath(file.path) || file.path == markerName())
            return u"a file path is not a plain relative path"_s;
        if (file.size < 0 || !digest.match(QString::fromLatin1(file.sha256)).hasMatch())
            return u"a file has no valid size or SHA-256"_s;
    }
    return {};
}

bool isInstalled(const QString &modelsRoot, const WhisperModelManifest &manifest)
{
    if (!manifestProblem(manifest).isEmpty())
        return false;
    const QDir folder(installedFolder(modelsRoot, manifest));
    QFile marker(folder.filePath(markerName()));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument stored = QJsonDocument::fromJson(marker.read(1 << 20));
    if (!stored.isObject() || stored.object() != markerJson(manifest))
        return false;
    for (const WhisperModelFile &file : manifest.files) {
        const QFileInfo info(folder.filePath(file.path));
        if (!info.isFile() || info.size() != file.size)
            return false;
    }
    return true;
}

QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString modelsRoot, std::function<void(double)> progress)
{
    if (const QString problem = manifestProblem(manifest); !problem.isEmpty())
        throw ModelInstallError(u"The model manifest can't be used: %1."_s.arg(problem));
    const QString target = installedFolder(modelsRoot, manifest);
    const auto report = [&progress](double fraction) {
        if (progress)
            progress(std::clamp(fraction, 0.0, 1.0));
    };
    if (isInstalled(modelsRoot, manifest)) {
        report(1);
        co_return target;
    }

    const QDir parent(QFileInfo(target).path());
    if (!QDir().mkpath(parent.path()))
        throw ModelInstallError(u"Couldn't create the model folder."_s);
    // Beside the target, so that the final rename stays on one file system.
    const QString staging
        = parent.filePath(u".%1.partial-%2"_s.arg(manifest.folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    RemoveOnExit cleanup { staging };
    if (!QDir().mkpath(staging))
        throw ModelInstallError(u"Couldn't create the model download folder."_s);

    const double total = double(std::max<qint64>(manifest.totalSize(), 1));
    qint64 completed = 0;
    report(0);
    for (const WhisperModelFile &file : manifest.files) {
        const QString destination = QDir(staging).filePath(file.path);
        if (!QDir().mkpath(QFileInfo(destination).path()))
            throw ModelInstallError(u"Couldn't create the model download folder."_s);
        const ModelHubClient::Download download
            = co_await hub.downloadFile(context, manifest.repository, manifest.revision, file.path, destination,
                file.size, [&](qint64 received) { report(double(completed + received) / total); });
        if (download.bytes != file.size)
            throw ModelInstallError(u"The model file %1 arrived incomplete (%2 of %3 bytes)."_s.arg(file.path)
                                        .arg(download.bytes)
                                        .arg(file.size));
        if (download.sha256 != file.sha256)
            throw ModelInstallError(u"The model file %1 doesn't match its checksum."_s.arg(file.path));
        completed += file.size;
        report(double(completed) / total);
    }

    QSaveFile marker(QDir(staging).filePath(markerName()));
    if (!marker.open(QIODevice::WriteOnly)
        || marker.write(QJsonDocument(markerJson(manifest)).toJson(QJsonDocument::Compact)) < 0 || !marker.commit())
        throw ModelInstallError(u"Couldn't finish the model installation."_s);

    // An older or broken copy in the way moves aside first and goes once the new one is in.
    QString aside;
    if (QFileInfo::exists(target)) {
        aside = parent.filePath(
            u".%1.stale-%2"_s.arg(manifest.folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        if (!QDir().rename(target, aside))
            throw ModelInstallError(u"Couldn't replace the previous model files."_s);
    }
    if (!QDir().rename(staging, target)) {
        if (!aside.isEmpty())
            QDir().rename(aside, target);
        throw ModelInstallError(u"Couldn't move the model files into place."_s);
    }
    cleanup.path.clear();
    if (!aside.isEmpty())
        QDir(aside).removeRecursively();
    report(1);
    co_return target;
}

} // namespace velmora::ModelFileInstaller

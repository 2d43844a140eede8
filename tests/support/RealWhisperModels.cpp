#include "support/RealWhisperModels.h"

#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "support/NumpyReference.h"
#include "support/RunAsync.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// What the converter reads of a checkpoint repository.
const QStringList checkpointFiles { u"config.json"_s, u"vocab.json"_s, u"preprocessor_config.json"_s,
    u"model.safetensors"_s };

void note(const QString &line)
{
    std::fprintf(stderr, "[real models] %s\n", qUtf8Printable(line));
}

std::atomic<qint64> fetched { 0 };

qint64 bytesUnder(const QString &root)
{
    qint64 total = 0;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

// Installs `manifest` under `root`, counting what the hub sent (a resumed file only its rest).
QString install(ModelHubClient &hub, const WhisperModelManifest &manifest, const QString &root)
{
    const qint64 before = bytesUnder(root);
    const QString installed = runAsync(
        ModelFileInstaller::install(TaskContext(), hub, manifest, root, [](double) {}), std::chrono::minutes(20));
    fetched += std::max<qint64>(0, bytesUnder(root) - before);
    return installed;
}

// The published ggml file through the app's catalogue, when the hub serves its repository.
std::optional<RealWhisperModel> published(ModelHubClient &hub, const QString &name,
    const std::optional<WhisperModelManifest> &manifest, const QString &root, QString *why)
{
    if (!manifest || manifest->files.isEmpty()) {
        *why = u"the app's catalogue lists no published ggml file for \"%1\""_s.arg(name);
        return std::nullopt;
    }
    try {
        runAsync(hub.resolveCommit(TaskContext(), manifest->repository, u"main"_s), std::chrono::minutes(2));
    } catch (const ModelHubError &error) {
        *why = u"%1: %2"_s.arg(manifest->repository, error.message());
        return std::nullopt;
    }
    const QString folder = install(hub, *manifest, root);
    RealWhisperModel model;
    model.name = name;
    model.path = QDir(folder).filePath(manifest->files.first().path);
    model.repository = manifest->repository;
    model.revision = u"main"_s;
    return model;
}

// The checkpoint's own repository, its files verified against the hub's listing at the commit
// main points at, then converted once per commit.
std::optional<RealWhisperModel> convertedCheckpoint(
    ModelHubClient &hub, const QString &name, const QString &root, QString *why)
{
    const QString repository = u"openai/whisper-"_s + name;
    QString commit;
    QList<ModelHubClient::RepositoryFile> listing;
    try {
        commit = runAsync(hub.resolveCommit(TaskContext(), repository, u"main"_s), std::chrono::minutes(2));
        listing = runAsync(hub.listFiles(TaskContext(), repository, commit), std::chrono::minutes(2));
    } catch (const ModelHubError &error) {
        *why = u"%1: %2"_s.arg(repository, error.message());
        return std::nullopt;
    }
    WhisperModelManifest manifest;
    manifest.repository = repository;
    manifest.revision = commit;
    manifest.folder = commit;
    for (const ModelHubClient::RepositoryFile &file : listing) {
        if (!checkpointFiles.contains(file.path))
            continue;
        WhisperModelFile wanted;
        wanted.path = file.path;
        wanted.size = file.size;
        wanted.sha256 = file.sha256;
        if (file.sha256.isEmpty())
            wanted.gitBlobSha1 = file.blobSha1;
        manifest.files.append(wanted);
    }
    if (manifest.files.size() != checkpointFiles.size()) {
        *why = u"%1 at %2 lacks one of %3"_s.arg(repository, commit, checkpointFiles.join(u", "_s));
        return std::nullopt;
    }
    if (!ModelFileInstaller::isInstalled(root, manifest))
        note(u"downloading %1 at %2 (%3 MB)"_s.arg(repository, commit).arg(manifest.totalSize() >> 20));
    const QString folder = install(hub, manifest, root);

    const QString converted = QDir(root).filePath(u"converted/"_s + commit);
    QDir().mkpath(converted);
    RealWhisperModel model;
    model.name = name;
    model.path = QDir(converted).filePath(u"ggml-"_s + name + u".bin"_s);
    model.repository = repository;
    model.revision = commit;
    model.converted = true;
    if (!QFileInfo::exists(model.path)) {
        if (numpyPython().isEmpty()) {
            *why = u"python3 with numpy is needed to convert %1"_s.arg(repository);
            return std::nullopt;
        }
        note(u"converting %1 into %2"_s.arg(repository, model.path));
        // The converter writes beside the target and renames: a run cut short leaves no file.
        if (!runNumpyScript(u"Platform/Whisper/reference/convert_hf_to_ggml.py"_s, { folder, model.path })) {
            *why = u"the converter failed on %1"_s.arg(repository);
            return std::nullopt;
        }
    }
    return model;
}

} // namespace

qint64 fetchedBytes()
{
    return fetched;
}

QString modelCacheRoot()
{
    const QString configured = qEnvironmentVariable("VELMORA_TEST_MODEL_CACHE");
    if (!configured.isEmpty())
        return configured;
    // The account's own cache, not the temporary home a test program runs in.
    const passwd *account = ::getpwuid(::getuid());
    const QString home = account && account->pw_dir ? QString::fromLocal8Bit(account->pw_dir) : QDir::homePath();
    return home + u"/.cache/velmora/models"_s;
}

std::optional<RealWhisperModel> realWhisperModel(
    const QString &name, const std::optional<WhisperModelManifest> &publishedManifest, QString *why)
{
    struct Made
    {
        std::optional<RealWhisperModel> model;
        QString why;
    };
    static QMap<QString, Made> made;
    if (const auto found = made.constFind(name); found != made.constEnd()) {
        *why = found->why;
        return found->model;
    }
    Made result;
    const QString root = modelCacheRoot() + u"/whisper"_s;
    QDir().mkpath(root);
    QNetworkAccessManager network;
    ModelHubClient hub(network);
    try {
        QString publishedWhy;
        result.model = published(hub, name, publishedManifest, root, &publishedWhy);
        if (!result.model) {
            note(u"no published ggml file: "_s + publishedWhy);
            result.model = convertedCheckpoint(hub, name, root, &result.why);
            if (!result.model)
                result.why = publishedWhy + u"; "_s + result.why;
        }
    } catch (const Error &error) {
        result.why = error.message();
    } catch (const RunTimedOut &) {
        result.why = u"the model hub did not answer in time"_s;
    }
    *why = result.why;
    made.insert(name, result);
    return result.model;
}

} // namespace velmora::test

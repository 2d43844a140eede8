/*
 * Gets a Whisper model for tests out of a cache folder, downloading and converting it when it is
 * not there. realWhisperModel looks in its per-process table first, then has fetchAndConvert pick
 * a source through checkpointSource, install it and see that the original checkpoint files are
 * kept too. Hub errors and timeouts come back as a reason text instead of an exception, and the
 * growth of the folder is added to a process-wide count.
 */
#include "support/RealWhisperModels.h"

#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"
#include "Platform/Whisper/WhisperModelInstall.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "support/RunAsync.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

void note(const QString &line)
{
    std::fprintf(stderr, "[real models] %s\n", qUtf8Printable(line));
}

std::atomic<qint64> fetched { 0 };

// Sums file sizes over the whole tree, hidden files included; a folder that does not exist gives
// 0.
qint64 bytesUnder(const QString &root)
{
    qint64 total = 0;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

// The catalogue's pinned checkpoint, or the repository's files at the commit main names now,
// with the digests of the hub's listing at that commit.
std::optional<WhisperModelSource> checkpointSource(ModelHubClient &hub, const QString &name, QString *why)
{
    // An entry of another format, or one that isVerified rejects, is passed over, and the name is
    // then looked up on the hub as if it were not listed.
    if (const std::optional<WhisperModelSource> listed
        = WhisperModelSource::find(WhisperModelSource::catalogue(), name);
        listed && listed->format == WhisperModelSource::Format::checkpoint && listed->isVerified())
        return listed;
    WhisperModelSource source;
    source.model = name;
    source.format = WhisperModelSource::Format::checkpoint;
    source.manifest.repository = u"openai/whisper-"_s + name;
    source.manifest.folder = u"openai_whisper-"_s + name;
    QList<ModelHubClient::RepositoryFile> listing;
    try {
        // The branch is turned into a commit first and the files are listed at that commit, so a
        // push between the two calls cannot pair one commit's id with another's digests. A timeout
        // is not caught here: RunTimedOut goes up to realWhisperModel.
        source.manifest.revision = runAsync(
            hub.resolveCommit(TaskContext(), source.manifest.repository, u"main"_s), std::chrono::minutes(2));
        listing = runAsync(hub.listFiles(TaskContext(), source.manifest.repository, source.manifest.revision),
            std::chrono::minutes(2));
    } catch (const ModelHubError &error) {
        *why = u"%1: %2"_s.arg(source.manifest.repository, error.message());
        return std::nullopt;
    }
    for (const ModelHubClient::RepositoryFile &file : listing) {
        if (!whisper::WhisperCheckpointConverter::checkpointFiles().contains(file.path))
            continue;
        WhisperModelFile wanted;
        wanted.path = file.path;
        wanted.size = file.size;
        wanted.sha256 = file.sha256;
        // Without a SHA-256 in the listing, the git blob hash is what identifies the file's
        // contents; with one, the blob hash stays unset.
        if (file.sha256.isEmpty())
            wanted.gitBlobSha1 = file.blobSha1;
        source.manifest.files.append(wanted);
    }
    // The loop above passes over a missing file without a word, so its absence first shows here.
    if (!source.isVerified()) {
        *why = u"%1 at %2 lacks one of the checkpoint's files"_s.arg(
            source.manifest.repository, source.manifest.revision);
        return std::nullopt;
    }
    return source;
}

std::optional<RealWhisperModel> fetchAndConvert(
    ModelHubClient &hub, const QString &name, const QString &root, QString *why)
{
    const std::optional<WhisperModelSource> source = checkpointSource(hub, name, why);
    if (!source)
        return std::nullopt;
    // Decides just the message: install below runs either way. The shift gives whole MiB, rounded
    // down, so 77,000,000 bytes prints as 73.
    if (!WhisperModelInstall::isInstalled(root, *source))
        note(u"fetching and converting %1 at %2 (%3 MB)"_s.arg(source->manifest.repository, source->manifest.revision)
                 .arg(source->manifest.totalSize() >> 20));
    const qint64 before = bytesUnder(root);
    // The checkpoint stays in the cache: another commit's conversion, or a changed converter,
    // converts it again without a download, and the reference converter checks it.
    const QString folder
        = runAsync(WhisperModelInstall::install(TaskContext(), hub, *source, root, {}, true), std::chrono::minutes(20));
    // A model converted while the checkpoint was not yet kept, or whose checkpoint was removed,
    // gets it again: the end-to-end tests serve it to the app as the hub would.
    const QString checkpoint = WhisperModelInstall::checkpointFolder(root, *source);
    if (!ModelFileInstaller::isInstalledIn(checkpoint, source->manifest)) {
        note(u"fetching the checkpoint of %1 at %2"_s.arg(source->manifest.repository, source->manifest.revision));
        runAsync(ModelFileInstaller::installInto(
                     TaskContext(), hub, source->manifest, checkpoint, ModelFileInstaller::downloadsFolder(root), {}),
            std::chrono::minutes(20));
    }
    // Growth from 300 MB to 450 MB adds 150 MB; if the folder shrank because something was
    // removed, 0 is added rather than a negative number.
    fetched += std::max<qint64>(0, bytesUnder(root) - before);
    RealWhisperModel model;
    model.name = name;
    model.path = WhisperModelInstall::modelFile(folder, *source);
    model.checkpoint = checkpoint;
    model.repository = source->manifest.repository;
    model.revision = source->manifest.revision;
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
    // getpwuid reads the account database, which a changed HOME does not affect; QDir::homePath,
    // which follows HOME, is the fallback for an account with no entry or no folder.
    const QString home = account && account->pw_dir ? QString::fromLocal8Bit(account->pw_dir) : QDir::homePath();
    return home + u"/.cache/velmora/models"_s;
}

std::optional<RealWhisperModel> realWhisperModel(const QString &name, QString *why)
{
    struct Made
    {
        std::optional<RealWhisperModel> model;
        QString why;
    };
    // Failures are kept as well as models: when the hub timed out for "base", a second test asking
    // for "base" gets the same reason at once instead of waiting again.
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
        result.model = fetchAndConvert(hub, name, root, &result.why);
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

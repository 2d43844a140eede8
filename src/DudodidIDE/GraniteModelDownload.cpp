#include "DudodidIDE/GraniteModelDownload.h"

#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SharedURLSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <fnmatch.h>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString downloadOperation = u"Model download"_s;

// What the waiting thread and the transfer share.
struct BlockingRun
{
    std::function<QCoro::Task<void>(TaskContext)> operation;
    TaskContext context = TaskContext().child();
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;

    void finish(std::exception_ptr error)
    {
        const std::lock_guard guard(lock);
        failure = std::move(error);
        finished = true;
        ended.notify_all();
    }
};

} // namespace

GraniteHubConnection GraniteHubConnection::standard()
{
    return { &sharedURLSession(), &mainExecutor(), ModelHubClient::defaultEndpoint() };
}

void GraniteModelLoader::runBlocking(const GraniteCancellationToken *cancellationToken, Executor &executor,
    std::function<QCoro::Task<void>(TaskContext)> operation)
{
    if (executor.isCurrent())
        throw GraniteOperationError::underlying(u"GMLX-MODEL-008"_s, downloadOperation,
            u"the blocking download was called on the network thread, which its transfer needs"_s);
    auto run = std::make_shared<BlockingRun>();
    run->operation = std::move(operation);
    const bool posted = executor.post([run] {
        async::spawn(run->context, [run](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await run->operation(context);
                run->finish(nullptr);
            } catch (...) {
                run->finish(std::current_exception());
            }
        });
    });
    if (!posted)
        throw GraniteOperationError::underlying(
            u"GMLX-MODEL-008"_s, downloadOperation, u"the network thread has ended"_s);
    {
        std::unique_lock guard(run->lock);
        bool cancelling = false;
        // Short slices, so that a cancellation stops the transfer well within 100 ms.
        while (!run->ended.wait_for(guard, std::chrono::milliseconds(50), [&run] { return run->finished; })) {
            if (!cancelling && cancellationToken && cancellationToken->isCancelled()) {
                cancelling = true;
                run->context.cancel();
            }
        }
    }
    if (cancellationToken && cancellationToken->isCancelled())
        throw GraniteOperationError::cancelled(downloadOperation);
    if (run->failure)
        std::rethrow_exception(run->failure);
}

QString GraniteModelLoader::resolveSource(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const GraniteCancellationToken *cancellationToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler, const GraniteHubConnection &hub)
{
    return resolveSource(source, GraniteManagedModelKind::speech, u"Speech model loading"_s, storage, hfToken,
        cancellationToken, progressHandler, hub);
}

QString GraniteModelLoader::resolveSource(const QString &source, GraniteManagedModelKind kind, const QString &operation,
    const GraniteModelStorage &storage, const std::optional<QString> &hfToken,
    const GraniteCancellationToken *cancellationToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler, const GraniteHubConnection &hub)
{
    if (cancellationToken)
        cancellationToken->checkCancellation(operation);
    const QFileInfo local(source);
    if (local.isAbsolute() && (local.exists() || local.isSymLink()))
        return QDir::cleanPath(source);
    const QString folder
        = GraniteModelCache::download(source, kind, storage, hfToken, cancellationToken, progressHandler, hub);
    if (cancellationToken)
        cancellationToken->checkCancellation(operation);
    return folder;
}

namespace GraniteModelCache {

QStringList downloadPatterns(GraniteManagedModelKind kind)
{
    switch (kind) {
    case GraniteManagedModelKind::speech:
        return { u"*.safetensors"_s, u"*.json"_s, u"*.txt"_s, u"*.model"_s };
    case GraniteManagedModelKind::coreMLSpeech:
        return { u"*.mlpackage/*"_s, u"*.json"_s, u"*.txt"_s, u"*.model"_s };
    case GraniteManagedModelKind::punctuation:
        return { u"*.safetensors"_s, u"*.json"_s, u"*.model"_s, u"*.yaml"_s };
    }
    return {};
}

bool matchesDownloadPatterns(const QString &path, GraniteManagedModelKind kind)
{
    const QByteArray name = path.toUtf8();
    for (const QString &pattern : downloadPatterns(kind)) {
        if (fnmatch(pattern.toUtf8().constData(), name.constData(), 0) == 0)
            return true;
    }
    return false;
}

QString download(const QString &name, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const GraniteCancellationToken *cancellationToken,
    const DownloadProgressHandler &progressHandler, const GraniteHubConnection &hub)
{
    const auto resolved = GraniteModelCatalog::resolve(name);
    const QString &id = resolved.first;
    const std::optional<GranitePublishedModel> &entry = resolved.second;
    const GraniteManagedModelKind expectedKind = kind ? *kind : entry ? entry->kind : inferredKind(id);
    const std::optional<qint64> expectedBytes = entry ? std::optional<qint64>(entry->expectedBytes) : std::nullopt;
    const QString folder = directory(id, storage);
    // The id's pieces become a URL's path and folder names: plain names only.
    if (!ModelFileInstaller::isPlainRelativePath(id))
        throw GraniteModelManagementError::invalidRepositoryID(id);
    if (cancellationToken)
        cancellationToken->checkCancellation(downloadOperation);
    const auto report = [&](GraniteModelDownloadPhase phase, double fraction, std::optional<double> rate = {}) {
        if (progressHandler)
            progressHandler({ id, expectedKind, folder, phase, fraction, expectedBytes, rate });
    };
    if (isDownloaded(id, expectedKind, storage)) {
        report(GraniteModelDownloadPhase::cacheHit, 1.0);
        return folder;
    }
    report(GraniteModelDownloadPhase::checking, 0.0);
    checkDiskSpace(expectedBytes, folder);
    if (!hub.network || !hub.executor)
        throw GraniteModelManagementError::downloadFailed(
            id, QUrl::fromLocalFile(folder), u"no network connection to the model hub is set up"_s);

    // Unfinished files wait in the hub cache's folder of the repository, which removing the
    // model deletes too; without a download cache, in a hidden folder the inventory skips.
    const QStringList cacheLocations = downloadCacheLocations(id, storage);
    const QString partials
        = cacheLocations.isEmpty() ? QDir(rootDirectory(storage)).filePath(u".downloads"_s) : cacheLocations.first();
    QString placed;
    try {
        GraniteModelLoader::runBlocking(
            cancellationToken, *hub.executor, [&](TaskContext context) -> QCoro::Task<void> {
                ModelHubClient client(*hub.network, hub.endpoint);
                if (hfToken && !hfToken->isEmpty())
                    client.setAccessToken(*hfToken);
                WhisperModelManifest manifest;
                manifest.repository = id;
                manifest.folder = QFileInfo(folder).fileName();
                // Resolved once: every file then comes from one commit, however "main" moves meanwhile.
                manifest.revision = co_await client.resolveCommit(context, id, u"main"_s);
                for (const ModelHubClient::RepositoryFile &file :
                    co_await client.listFiles(context, id, manifest.revision)) {
                    if (!matchesDownloadPatterns(file.path, expectedKind)
                        || !ModelFileInstaller::isPlainRelativePath(file.path)
                        || file.path == ModelFileInstaller::markerName())
                        continue;
                    WhisperModelFile wanted { file.path, file.size, file.sha256 };
                    if (file.sha256.isEmpty())
                        wanted.gitBlobSha1 = file.blobSha1;
                    manifest.files.append(wanted);
                }
                if (manifest.files.isEmpty())
                    throw Error(u"the repository holds no files of a %1 model at %2"_s.arg(
                        rawValue(expectedKind), manifest.revision));
                QElapsedTimer clock;
                qint64 first = -1;
                placed = co_await ModelFileInstaller::installInto(
                    context, client, manifest, folder, partials, {}, [&](qint64 received, qint64 total) {
                        if (first < 0) {
                            first = received;
                            clock.start();
                        }
                        const double seconds = double(clock.nsecsElapsed()) / 1e9;
                        const std::optional<double> rate
                            = seconds > 0 ? std::optional<double>(double(received - first) / seconds) : std::nullopt;
                        report(GraniteModelDownloadPhase::downloading,
                            total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0, rate);
                    });
            });
    } catch (const GraniteDiagnosticError &) {
        throw;
    } catch (const CancellationError &) {
        throw GraniteOperationError::cancelled(downloadOperation);
    } catch (const ModelInstallError &error) {
        if (error.isVerificationFailure())
            throw GraniteModelManagementError::incompleteModel(id, QUrl::fromLocalFile(folder), error.message());
        throw GraniteModelManagementError::downloadFailed(id, QUrl::fromLocalFile(folder), error.message());
    } catch (const Error &error) {
        throw GraniteModelManagementError::downloadFailed(id, QUrl::fromLocalFile(folder), error.message());
    }
    if (cancellationToken)
        cancellationToken->checkCancellation(downloadOperation);
    if (placed.isEmpty())
        throw GraniteOperationError::underlying(
            u"GMLX-MODEL-008"_s, downloadOperation, u"detached download task completed without a Result value"_s);
    if (detectedKind(placed) != expectedKind)
        throw GraniteModelManagementError::incompleteModel(
            id, QUrl::fromLocalFile(placed), cacheValidationDetails(placed, expectedKind));
    report(GraniteModelDownloadPhase::complete, 1.0);
    return placed;
}

} // namespace GraniteModelCache

} // namespace velmora

/*
 * Makes the sentence-embedding model usable, downloading it if needed, and records the outcome in
 * a status object. ensureReady admits one attempt per status, then moves to a serial worker that
 * installs the files, opens the model, gives it to the embedder and lets the index build its
 * vectors. That order matters, since each step uses the result of the one before. Exceptions from
 * the worker come back to ensureReady, which turns them into a status through failureSentence.
 */
#include "AI/SentenceEmbeddingSetup.h"

#include "AI/BundledSkillEmbeddingIndex.h"
#include "AI/BundledSkillLibrary.h"
#include "Config/Log.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SentenceEmbedding.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The statuses with an attempt under way: a second one would only download the same files.
QMutex runningLock;
// Guarded by runningLock. The addresses serve only as keys, so two attempts with different
// statuses may run side by side.
QSet<const ModelDownloadStatus *> running;

SerialExecutor &worker()
{
    // Kept for the process, as an abandoned job may still be on it at quit.
    static auto *const executor = new SerialExecutor(u"sentence-embedding"_s);
    return *executor;
}

} // namespace

ModelDownloadStatus &SentenceEmbeddingSetup::status()
{
    // Allocated once and not deleted, so a job still running at quit can go on reporting to it.
    static auto *const made = new ModelDownloadStatus();
    return *made;
}

SentenceEmbeddingSetup::Targets SentenceEmbeddingSetup::production()
{
    return Targets {
        .root = SentenceEmbeddingModel::defaultRoot(),
        .endpoint = ModelHubClient::defaultEndpoint(),
        .embedder = NLSkillTextEmbedder::shared(),
        .index = &BundledSkillEmbeddingIndexStore::shared(),
        .library = [] { return BundledSkillLibrary::all(); },
        .status = &status(),
    };
}

QString SentenceEmbeddingSetup::failureSentence(const std::exception_ptr &error)
{
    // Rethrowing recovers the concrete type so the catch clauses can choose the sentence; they are
    // tried in order. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const ModelHubError &hub) {
        // Status 0 stands for no HTTP answer; a 404, for instance, gives "(HTTP 404)".
        if (hub.status() == 0)
            return u"The model hub couldn't be reached."_s;
        return u"The model hub refused the download (HTTP %1)."_s.arg(hub.status());
    } catch (const ModelInstallError &install) {
        if (install.isVerificationFailure())
            return u"The download didn't match its published checksum, so it wasn't kept."_s;
        return install.userMessage();
    } catch (const Error &other) {
        return other.userMessage();
    } catch (...) { }
    return u"Something went wrong."_s;
}

QCoro::Task<void> SentenceEmbeddingSetup::ensureReady(TaskContext context, std::optional<Targets> given)
{
    // Only the status is fetched here. Calling production() at this point would make the shared
    // embedder, and so read the model, on the caller's thread.
    ModelDownloadStatus *status = given ? given->status : &SentenceEmbeddingSetup::status();
    {
        // Test and insert share one lock, so two simultaneous calls can't both go on.
        QMutexLocker locker(&runningLock);
        if (running.contains(status))
            co_return;
        running.insert(status);
    }
    // Clears the entry on every way out, exceptions included, so a later call can try again. It is
    // made after the insert; a refused call therefore never removes the running attempt's entry.
    struct Release
    {
        const ModelDownloadStatus *status;
        ~Release()
        {
            QMutexLocker locker(&runningLock);
            running.remove(status);
        }
    } release { status };

    try {
        co_await async::runOn(worker(), context, [given](TaskContext context) -> QCoro::Task<void> {
            const Targets targets = given ? *given : production();
            ModelDownloadStatus &status = *targets.status;
            const WhisperModelManifest manifest = SentenceEmbeddingModel::manifest();
            if (!SentenceEmbeddingModel::isInstalled(targets.root)) {
                status.begin();
                status.reportTotal(manifest.totalSize());
                qCInfo(Log::general, "event=sentence_model_download repository=%s revision=%s",
                    qUtf8Printable(manifest.repository), qUtf8Printable(manifest.revision));
                // The hub client belongs to this thread's network manager; its replies come back here.
                QNetworkAccessManager network;
                ModelHubClient hub(network, targets.endpoint);
                // Awaited inside this block because the hub and its network manager are locals
                // that must outlive the transfer.
                co_await ModelFileInstaller::install(
                    context, hub, manifest, targets.root, {},
                    [&status](qint64 received, qint64 total) { status.reportProgress(received, total); },
                    [&status](qint64 received) { status.reportCheckingDownload(received); });
            }
            const QString folder = SentenceEmbeddingModel::folder(targets.root);
            // An embedder that already holds a model keeps it, and the files are not opened again.
            if (!targets.embedder->hasEmbedding()) {
                std::unique_ptr<SentenceEmbedding> embedding = SentenceEmbedding::open(folder);
                if (!embedding) {
                    status.reportUnusable(u"The model's files can't be read."_s);
                    // Ends the worker's job without an exception, so the unusable status stands
                    // and the index is not touched.
                    co_return;
                }
                targets.embedder->adopt(std::move(embedding));
            }
            // Reported before the vectors are built, so a ready status does not mean that the
            // index is filled.
            status.reportReady();
            // An index built empty before the model came is built now, here, with it.
            if (targets.index->adoptEmbedder(targets.embedder) && targets.library) {
                // Reached only when the index took the embedder and a library was given.
                targets.index->ensureBuilt(targets.library());
                qCInfo(Log::general, "Skill embedding index ready (%lld vectors)",
                    qlonglong(targets.index->status().vectorCount));
            }
        });
    } catch (const CancellationError &) {
        // Handled apart from failures, so a stopped download logs no warning.
        status->reportCancelled(u"The download was stopped."_s);
    } catch (const std::exception &) {
        // Keeps the exception with its concrete type, which failureSentence needs to tell hub
        // errors from install errors.
        const std::exception_ptr error = std::current_exception();
        qCWarning(Log::general).noquote() << "the sentence embedding model isn't available:" << errorDescription(error);
        status->reportFailure(failureSentence(error));
    }
}

} // namespace velmora

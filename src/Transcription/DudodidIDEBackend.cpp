#include "Transcription/DudodidIDEBackend.h"

#include "Config/Log.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteModelDownload.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SharedURLSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

DudodidIDEBackend::DudodidIDEBackend()
    : DudodidIDEBackend(Environment {})
{ }

DudodidIDEBackend::DudodidIDEBackend(Environment environment)
    : m_runtime(environment.runtime ? std::move(environment.runtime) : GraniteModelRuntime::platformDefault())
    , m_storage(storage(environment.modelRoot ? *environment.modelRoot : modelRoot()))
    , m_network(environment.network ? environment.network : &sharedURLSession())
    , m_downloadStatus(environment.downloadStatus ? environment.downloadStatus : &downloadStatus())
    , m_hubEndpoint(environment.hubEndpoint.value_or(ModelHubClient::defaultEndpoint()))
    , m_executor(std::make_unique<SerialExecutor>(u"granite-backend"_s))
{ }

DudodidIDEBackend::~DudodidIDEBackend() = default;

std::shared_ptr<DudodidIDEBackend> DudodidIDEBackend::shared()
{
    // Never released: the models stay loaded for the process, and the actor's thread must not
    // stop among the static destructors.
    static const auto *const instance = new std::shared_ptr<DudodidIDEBackend>(std::make_shared<DudodidIDEBackend>());
    return *instance;
}

ModelDownloadStatus &DudodidIDEBackend::downloadStatus()
{
    static ModelDownloadStatus *const status = [] {
        auto *made = new ModelDownloadStatus;
        if (QCoreApplication *application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *status;
}

QString DudodidIDEBackend::modelRoot()
{
    const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                             .filePath(u"Brindove/granite-models"_s);
    QDir().mkpath(root);
    return root;
}

bool DudodidIDEBackend::modelsReadyOnDisk()
{
    return modelsReadyOnDisk(modelRoot(), &downloadStatus());
}

bool DudodidIDEBackend::modelsReadyOnDisk(const QString &root, ModelDownloadStatus *status)
{
    const GraniteModelStorage models = storage(root);
    if (!GraniteModelCache::isDownloaded(GraniteModelLoader::defaultModelID(), GraniteManagedModelKind::speech, models)
        || !GraniteModelCache::isDownloaded(
            PunctuationModelLoader::defaultModelID(), GraniteManagedModelKind::punctuation, models))
        return false;
    // The cache only looks for two tensor names; a folder the loader then refuses would fail
    // every chunk, so the next engine is used instead.
    if (const std::optional<QString> refusal = speechModelRefusal(root)) {
        qCWarning(Log::transcribe, "granite: the speech model on disk cannot be used, choosing another engine: %s",
            qUtf8Printable(*refusal));
        if (status)
            status->reportUnusable(*refusal);
        return false;
    }
    // Both in place and usable: an earlier failure no longer applies.
    if (status)
        status->reportReady();
    return true;
}

namespace {

// The verdicts on speech folders, by weights file and its size and modification time: a file
// that did not change is not judged again, and a refusal the full load found sticks to it.
QMutex verdictsMutex;
QHash<QString, std::optional<QString>> verdicts;

QString weightsKey(const QString &folder)
{
    const QFileInfo weights(QDir(folder).filePath(u"model.safetensors"_s));
    return u"%1|%2|%3"_s.arg(weights.absoluteFilePath())
        .arg(weights.size())
        .arg(weights.lastModified().toMSecsSinceEpoch());
}

QString refusalText(const Error &error)
{
    if (const auto *diagnostic = dynamic_cast<const GraniteDiagnosticError *>(&error))
        return diagnostic->technicalDetails().value_or(error.message());
    return error.message();
}

} // namespace

std::optional<QString> DudodidIDEBackend::speechModelRefusal(const QString &root)
{
    QString folder;
    try {
        folder = GraniteModelCache::directory(GraniteModelLoader::defaultModelID(), storage(root));
    } catch (const Error &error) {
        return error.message();
    }
    const QString key = weightsKey(folder);
    {
        const QMutexLocker lock(&verdictsMutex);
        if (const auto known = verdicts.constFind(key); known != verdicts.cend())
            return *known;
    }
    // Names, types and shapes from the header and the configuration only: this runs while an
    // engine is chosen, on the caller's thread. Reading every weight is left to the real load on
    // the backend's thread, whose refusal is remembered below.
    std::optional<QString> refusal;
    try {
        GraniteModelLoader::inspect(folder);
    } catch (const Error &error) {
        refusal = refusalText(error);
    }
    const QMutexLocker lock(&verdictsMutex);
    verdicts.insert(key, refusal);
    return refusal;
}

void DudodidIDEBackend::rememberSpeechModelRefusal(const QString &folder, const QString &reason)
{
    const QMutexLocker lock(&verdictsMutex);
    verdicts.insert(weightsKey(folder), reason);
}

GraniteModelStorage DudodidIDEBackend::storage(const QString &root)
{
    return GraniteModelStorage(root, QDir(root).filePath(u"download-cache"_s), std::nullopt);
}

QCoro::Task<QString> DudodidIDEBackend::transcribeRaw(TaskContext context, QList<float> samples)
{
    co_return co_await async::runOn(
        *m_executor, context, [this, samples = std::move(samples)](TaskContext inner) -> QCoro::Task<QString> {
            GraniteRecognizer *recognizer = co_await loadedRecognizer(inner);
            inner.checkCancellation();
            const GraniteAudio audio { samples, 16000, QUrl::fromLocalFile(u"/live-chunk"_s) };
            co_return recognizer->transcribe(audio, GraniteActivationPrecision::fp16, 0, 0, 0, 10.24, nullptr, {}).text;
        });
}

QCoro::Task<QString> DudodidIDEBackend::punctuate(TaskContext context, QString text)
{
    co_return co_await async::runOn(
        *m_executor, context, [this, text = std::move(text)](TaskContext inner) -> QCoro::Task<QString> {
            GraniteTranscriptFormatter *formatter = co_await loadedFormatter(inner);
            inner.checkCancellation();
            co_return formatter ? formatter->format(text, nullptr, {}).text : text;
        });
}

QCoro::Task<void> DudodidIDEBackend::warmUp(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext inner) -> QCoro::Task<void> {
        using Phase = ModelDownloadStatus::Phase;
        // After a failed download this is a new attempt, and shows as one. A model already on disk
        // reports no bytes, nor does a refusal remembered from an earlier load: the check ends
        // here, never left showing.
        const bool again = m_downloadStatus->state().phase == Phase::failed;
        if (again)
            m_downloadStatus->begin();
        const auto checking = [this] { return m_downloadStatus->state().phase == Phase::checking; };
        try {
            co_await loadedRecognizer(inner);
            co_await loadedFormatter(inner);
            if (again && checking())
                m_downloadStatus->reportReady();
        } catch (const GraniteModelRefusedError &error) {
            qCCritical(Log::transcribe, "granite warm-up failed: %s", qUtf8Printable(error.message()));
            if (again && checking())
                m_downloadStatus->reportUnusable(error.userMessage());
        } catch (const Error &error) {
            qCCritical(Log::transcribe, "granite warm-up failed: %s", qUtf8Printable(error.message()));
            if (again && checking())
                m_downloadStatus->reportFailure(error.userMessage());
        }
    });
}

QString DudodidIDEBackend::downloadedModelFolder(
    const TaskContext &context, const QString &modelID, GraniteManagedModelKind kind)
{
    auto token = std::make_shared<GraniteCancellationToken>();
    const CancellationHandler cancelling = context.onCancel([token] { token->cancel(); });
    // Reports come from this thread and the network's; a cache hit reports no bytes at all.
    auto transferred = std::make_shared<std::atomic<bool>>(false);
    const auto progress = [status = m_downloadStatus, transferred](const GraniteModelDownloadProgress &report) {
        if (report.phase != GraniteModelDownloadPhase::downloading)
            return;
        transferred->store(true);
        const std::optional<qint64> total = report.estimatedTotalBytes;
        status->reportProgress(
            total ? qint64(std::clamp(report.fractionCompleted, 0.0, 1.0) * double(*total)) : 0, total);
    };
    QString folder;
    try {
        // The hub client works on its network manager's thread, the main one.
        folder = GraniteModelCache::download(modelID, kind, m_storage, std::nullopt, token.get(), progress,
            GraniteHubConnection { m_network, &mainExecutor(), m_hubEndpoint });
    } catch (const GraniteOperationError &error) {
        context.checkCancellation();
        m_downloadStatus->reportFailure(error.userMessage());
        throw;
    } catch (const Error &error) {
        m_downloadStatus->reportFailure(error.userMessage());
        throw;
    }
    if (transferred->load())
        m_downloadStatus->reportReady();
    return folder;
}

QCoro::Task<GraniteRecognizer *> DudodidIDEBackend::loadedRecognizer(TaskContext context)
{
    if (m_recognizer)
        co_return m_recognizer.get();
    qCInfo(Log::transcribe, "granite: loading speech model (downloads on first run)");
    const QString folder
        = downloadedModelFolder(context, GraniteModelLoader::defaultModelID(), GraniteManagedModelKind::speech);
    {
        // A file already refused is not read again for every chunk.
        const QMutexLocker lock(&verdictsMutex);
        if (const auto known = verdicts.constFind(weightsKey(folder)); known != verdicts.cend() && *known)
            throw GraniteModelRefusedError(**known);
    }
    try {
        m_recognizer = m_runtime->loadRecognizer(folder);
    } catch (const GraniteRecognizerError &error) {
        // The folder passed the header check but not the full one: later calls choose another
        // engine for it.
        const QString reason = refusalText(error);
        qCWarning(Log::transcribe, "granite: the speech model cannot be used: %s", qUtf8Printable(reason));
        rememberSpeechModelRefusal(folder, reason);
        m_downloadStatus->reportUnusable(reason);
        throw GraniteModelRefusedError(reason);
    }
    co_return m_recognizer.get();
}

QCoro::Task<GraniteTranscriptFormatter *> DudodidIDEBackend::loadedFormatter(TaskContext context)
{
    if (m_formatterLoaded)
        co_return m_formatter.get();
    qCInfo(Log::transcribe, "granite: loading punctuation model");
    const QString folder = downloadedModelFolder(
        context, PunctuationModelLoader::defaultModelID(), GraniteManagedModelKind::punctuation);
    m_formatter = m_runtime->loadFormatter(folder);
    m_formatterLoaded = true;
    if (!m_formatter)
        qCInfo(Log::transcribe, "granite: no punctuation network on this runtime; text stays as recognised");
    co_return m_formatter.get();
}

} // namespace velmora

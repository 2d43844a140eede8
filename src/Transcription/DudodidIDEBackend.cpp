#include "Transcription/DudodidIDEBackend.h"

#include "Config/Log.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SharedURLSession.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

DudodidIDEBackend::DudodidIDEBackend()
    : DudodidIDEBackend(Environment {})
{ }

DudodidIDEBackend::DudodidIDEBackend(Environment environment)
    : m_runtime(environment.runtime ? std::move(environment.runtime) : GraniteModelRuntime::platformDefault())
    , m_storage(storage(environment.modelRoot ? *environment.modelRoot : modelRoot()))
    , m_network(environment.network ? environment.network : &sharedURLSession())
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

QString DudodidIDEBackend::modelRoot()
{
    const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                             .filePath(u"Brindove/granite-models"_s);
    QDir().mkpath(root);
    return root;
}

bool DudodidIDEBackend::modelsReadyOnDisk()
{
    return modelsReadyOnDisk(modelRoot());
}

bool DudodidIDEBackend::modelsReadyOnDisk(const QString &root)
{
    const QDir models(QDir(root).filePath(u"models"_s));
    if (!models.exists())
        return false;
    const auto visibleFolders = [](const QDir &dir) {
        return dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); // no hidden ones
    };
    bool speech = false;
    bool punctuation = false;
    for (const QFileInfo &owner : visibleFolders(models)) {
        for (const QFileInfo &repository : visibleFolders(QDir(owner.filePath()))) {
            const QString name = repository.fileName();
            const bool isSpeech = name.contains(u"granite-speech"_s);
            const bool isPunctuation = name.contains(u"punctuation"_s);
            if (!isSpeech && !isPunctuation)
                continue;
            for (const QFileInfo &installed : visibleFolders(QDir(repository.filePath()))) {
                const QDir folder(installed.filePath());
                if (!QFileInfo(folder.filePath(u"model.safetensors"_s)).isFile()
                    || !QFileInfo(folder.filePath(ModelFileInstaller::markerName())).isFile())
                    continue;
                speech = speech || isSpeech;
                punctuation = punctuation || isPunctuation;
            }
        }
    }
    return speech && punctuation;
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
            co_return formatter->format(text, nullptr, {}).text;
        });
}

QCoro::Task<void> DudodidIDEBackend::warmUp(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext inner) -> QCoro::Task<void> {
        try {
            co_await loadedRecognizer(inner);
            co_await loadedFormatter(inner);
        } catch (const Error &error) {
            qCCritical(Log::transcribe, "granite warm-up failed: %s", qUtf8Printable(error.message()));
        }
    });
}

QCoro::Task<QString> DudodidIDEBackend::installedModelFolder(TaskContext context, QString modelID)
{
    // Refuses here, before any download, when the runtime cannot run models at all.
    WhisperModelManifest manifest = GraniteModelLoader::manifest(*m_runtime, modelID);
    if (ModelFileInstaller::isInstalled(m_storage.modelsDirectory(), manifest))
        co_return GraniteModelLoader::installedFolder(m_storage, manifest);
    // The hub client works on its network manager's thread.
    co_return co_await async::runOn(mainExecutor(), context,
        [network = m_network, endpoint = m_hubEndpoint, manifest = std::move(manifest), storage = m_storage](
            TaskContext inner) -> QCoro::Task<QString> {
            ModelHubClient hub(*network, endpoint);
            co_return co_await GraniteModelLoader::install(inner, hub, manifest, storage, {});
        });
}

QCoro::Task<GraniteRecognizer *> DudodidIDEBackend::loadedRecognizer(TaskContext context)
{
    if (m_recognizer)
        co_return m_recognizer.get();
    qCInfo(Log::transcribe, "granite: loading speech model (downloads on first run)");
    const QString folder = co_await installedModelFolder(context, GraniteModelLoader::defaultModelID());
    // Another call may have finished loading while this one was downloading.
    if (!m_recognizer)
        m_recognizer = m_runtime->loadRecognizer(folder);
    co_return m_recognizer.get();
}

QCoro::Task<GraniteTranscriptFormatter *> DudodidIDEBackend::loadedFormatter(TaskContext context)
{
    if (m_formatter)
        co_return m_formatter.get();
    qCInfo(Log::transcribe, "granite: loading punctuation model");
    const QString folder = co_await installedModelFolder(context, PunctuationModelLoader::defaultModelID());
    if (!m_formatter)
        m_formatter = m_runtime->loadFormatter(folder);
    co_return m_formatter.get();
}

} // namespace velmora

#pragma once

#include "DudodidIDE/GraniteModelCatalog.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Transcription/GraniteSpeechBackend.h"

#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class GraniteModelRuntime;
class ModelDownloadStatus;
class GraniteRecognizer;
class GraniteTranscriptFormatter;
class SerialExecutor;

// The app's owner of the two Granite models (speech and punctuation). An actor on its own
// thread: it downloads (through the model cache, while the transfer runs on the network
// manager's thread) and loads each model on first use, keeps it for the life of the process,
// and runs one load or recognition at a time for every Granite engine. With a runtime that has
// no punctuation network, text stays as recognised.
class DudodidIDEBackend final : public GraniteSpeechBackend
{
public:
    struct Environment
    {
        std::shared_ptr<GraniteModelRuntime> runtime; // GraniteModelRuntime::platformDefault()
        std::optional<QString> modelRoot; // modelRoot()
        QNetworkAccessManager *network = nullptr; // sharedURLSession(); must live on the main thread
        std::optional<QUrl> hubEndpoint; // ModelHubClient::defaultEndpoint()
        ModelDownloadStatus *downloadStatus = nullptr; // downloadStatus(); must outlive the backend
    };

    DudodidIDEBackend();
    explicit DudodidIDEBackend(Environment environment);
    ~DudodidIDEBackend() override;
    Q_DISABLE_COPY_MOVE(DudodidIDEBackend)

    // Created on first use with the platform's runtime; never released.
    static std::shared_ptr<DudodidIDEBackend> shared();

    // What the two models' download shows the user: its bytes, its failure, or why the speech
    // model on disk cannot be used. Made on first use on the main thread; never released.
    static ModelDownloadStatus &downloadStatus();

    // <application data>/Brindove/granite-models, created when missing (a failure is ignored).
    static QString modelRoot();
    // Both default models complete under modelRoot()'s storage; reads the file system only.
    static bool modelsReadyOnDisk();
    // The same for another root: the model cache finds the default speech model and the default
    // punctuation model downloaded, each as its own kind, and the speech folder is not refused
    // (see speechModelRefusal; a refusal is logged and reported to `status` with its reason).
    static bool modelsReadyOnDisk(const QString &root, ModelDownloadStatus *status = nullptr);
    // Why the speech folder under `root` cannot be used; none when it can. Judged from the
    // configuration and the weights file's header (no weight is read), or the refusal an earlier
    // full load of the same file gave. Remembered for the weights file's size and modification
    // time.
    static std::optional<QString> speechModelRefusal(const QString &root);
    // The hub folder is the root, the download cache root/download-cache, no compiled models.
    static GraniteModelStorage storage(const QString &root);

    QCoro::Task<QString> transcribeRaw(TaskContext context, QList<float> samples) override;
    QCoro::Task<QString> punctuate(TaskContext context, QString text) override;
    // Loads both models, downloading what is missing; a failure is logged and reported to the
    // download status, never thrown. After a failed download it reports a new attempt (checking).
    QCoro::Task<void> warmUp(TaskContext context) override;

private:
    static void rememberSpeechModelRefusal(const QString &folder, const QString &reason);
    QCoro::Task<GraniteRecognizer *> loadedRecognizer(TaskContext context);
    QCoro::Task<GraniteTranscriptFormatter *> loadedFormatter(TaskContext context);
    // Blocks the actor's thread while the model downloads; a cancelled context cancels it.
    QString downloadedModelFolder(const TaskContext &context, const QString &modelID, GraniteManagedModelKind kind);

    const std::shared_ptr<GraniteModelRuntime> m_runtime;
    const GraniteModelStorage m_storage;
    QNetworkAccessManager *const m_network;
    ModelDownloadStatus *const m_downloadStatus;
    const QUrl m_hubEndpoint;
    std::unique_ptr<SerialExecutor> m_executor;
    // Touched only on m_executor.
    std::unique_ptr<GraniteRecognizer> m_recognizer;
    std::unique_ptr<GraniteTranscriptFormatter> m_formatter;
    bool m_formatterLoaded = false; // also when the runtime has none
};

} // namespace velmora

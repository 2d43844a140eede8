#pragma once

#include "Platform/Whisper/WhisperModelSources.h"
#include "Platform/WhisperRuntime.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

class SerialExecutor;

namespace compute {
class ComputeThreadPool;
}

// The on-device runtime of the engine over the project's own CPU Whisper library: ggml model
// files fetched from the model hub and checked against their published digests, or made on this
// computer from a checkpoint fetched and checked the same way (WhisperModelInstall), then memory-mapped and
// decoded on a thread of the runtime's own with the library's worker threads. Every pipeline it
// makes shares that thread, so decodes, loads and unloads of one runtime run one at a time and
// never on the caller's executor. Cancelling a call stops a decode between tokens.
//
// Compute options are accepted and ignored: this runtime has only the CPU path.
class GgmlWhisperRuntime final : public WhisperRuntime
{
public:
    struct Options
    {
        QList<WhisperModelSource> models = WhisperModelSource::catalogue();
        QUrl hubEndpoint = defaultHubEndpoint();
        // Worker threads of the numeric work; 0 takes defaultThreads().
        int threads = 0;
        // The full path of a model of the user's own (a ggml file, or a checkpoint folder the
        // runtime converts), loaded for every on-device choice instead of the catalogue's;
        // empty, or no function: the catalogue's.
        std::function<QString()> ownModelPath;
    };

    GgmlWhisperRuntime();
    explicit GgmlWhisperRuntime(Options options);
    ~GgmlWhisperRuntime() override;
    Q_DISABLE_COPY_MOVE(GgmlWhisperRuntime)

    static QUrl defaultHubEndpoint();
    // The setting that names a model of the user's own for the app's runtime.
    static QString ownModelSettingKey(); // "transcription.localWhisperModelPath"
    // Half the hardware threads, at least one and at most eight: a call also captures and
    // mixes audio, and past eight the decoder's per-token work no longer gets faster.
    static int defaultThreads();

    std::optional<WhisperModelManifest> modelManifest(const QString &model) const override;
    bool isModelInstalled(const QString &model, const QString &modelsRoot) const override;
    QString modelFolder(const QString &model, const QString &modelsRoot) const override;
    QString ownModelPath() const override;
    QCoro::Task<void> downloadModel(TaskContext context, QString model, QString modelsRoot, ProgressHandler progress,
        ByteProgressHandler bytes, CheckHandler checking, ConversionHandler converting) override;
    QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext context, WhisperRuntimeConfiguration configuration) override;

private:
    struct Shared;

    Options m_options;
    std::shared_ptr<SerialExecutor> m_executor;
    std::shared_ptr<Shared> m_shared;
};

// The runtime the app's on-device engines use unless they are given another: the model of one's
// own is the setting's at each call, or, given `ownModelPath`, that path for the runtime's life
// (empty: the catalogue's), so that an engine built for it never loads another.
std::shared_ptr<WhisperRuntime> defaultWhisperRuntime();
std::shared_ptr<WhisperRuntime> defaultWhisperRuntime(const QString &ownModelPath);

} // namespace velmora

#pragma once

#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

class ParakeetRecognizer;
class ParakeetToolkit;
class SerialExecutor;

// The process-wide Parakeet runtime: loads the model once (when a call asks it to, or on the
// first chunk that reaches it), keeps one recognizer, and never unloads. An actor: the load and each chunk run start to
// finish on its own thread, one after another, across every stream and every engine instance.
//
// Every chunk is decoded from a fresh context. The live chunks of a track begin where a pause
// between phrases ended the one before, or inside its overlap; a context carried into either
// reads on from the last chunk's end and, on the published model, hears most of them as nothing.
class ParakeetRuntime final
{
public:
    explicit ParakeetRuntime(std::shared_ptr<ParakeetToolkit> toolkit);
    ~ParakeetRuntime();
    Q_DISABLE_COPY_MOVE(ParakeetRuntime)

    // Over the platform's toolkit; created on first use and kept for the life of the process.
    static std::shared_ptr<ParakeetRuntime> shared();

    static constexpr int decoderLayers = 2;

    // 16 kHz mono samples; `language` is not passed to the model. Throws the toolkit's errors; a
    // failed load leaves the runtime unloaded.
    QCoro::Task<QString> transcribe(TaskContext context, QList<float> samples, QString language);

    // Starts loading the model on the runtime's thread (fetching and converting it first when it
    // is missing) unless it is loaded or loading, and returns at once. A folder that was fetched
    // but fails to load (the toolkit sets it aside) is fetched and loaded once more in the same
    // run. A failure is the toolkit's to show (its download status) and goes to the log; a later
    // call may start another.
    void startLoading();
    // Whether the model is loaded, from any thread, at once.
    bool isReady() const { return m_ready.load(); }

    // For tests: whether the recognizer is loaded.
    QCoro::Task<bool> isLoaded(TaskContext context);

private:
    QString transcribeOnExecutor(const QList<float> &samples);
    // `repair`: once more after a load that failed on a freshly fetched folder.
    ParakeetRecognizer &loadedManager(bool repair = false);

    const std::shared_ptr<ParakeetToolkit> m_toolkit;
    std::unique_ptr<SerialExecutor> m_executor;
    // Touched only on m_executor.
    std::unique_ptr<ParakeetRecognizer> m_manager;
    std::atomic<bool> m_ready = false, m_loading = false;
};

} // namespace velmora

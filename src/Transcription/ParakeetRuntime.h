#pragma once

#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

class ParakeetDecoderState;
class ParakeetRecognizer;
class ParakeetToolkit;
class SerialExecutor;

// The process-wide Parakeet runtime: loads the model once (when a call asks it to, or on the
// first chunk that reaches it), keeps one recognizer and one decoding context per stream id, and
// never unloads. An actor: the load and each chunk run start to finish on its own thread, one
// after another, across every stream and every engine instance.
//
// A context is carried only where the audio continues: into a chunk whose first sample is the one
// after the last chunk of its stream. A chunk that starts earlier (the chunker's overlap, whose
// words the context has already read) or later (a chunk between them was gated or lost) is decoded
// from a fresh context. Chunks that give no place carry the context of a stream whose last chunk
// gave none either, as consecutive recordings of one caller do.
class ParakeetRuntime final
{
public:
    explicit ParakeetRuntime(std::shared_ptr<ParakeetToolkit> toolkit);
    ~ParakeetRuntime();
    Q_DISABLE_COPY_MOVE(ParakeetRuntime)

    // Over the platform's toolkit; created on first use and kept for the life of the process.
    static std::shared_ptr<ParakeetRuntime> shared();

    // At most this many contexts are held: a new stream first forgets those of the oldest recording
    // generation (the stream id's "<generation>:"; none counts as oldest), the longest unused
    // first, so a live call's tracks keep theirs for the whole call.
    static constexpr int maximumStates = 17;
    static constexpr int decoderLayers = 2;

    // 16 kHz mono samples; `startSample`, the stream index of the first of them, when known;
    // `language` is not passed to the model. Throws the toolkit's errors; a failed load leaves the
    // runtime unloaded, a failed decode leaves the stream's context.
    QCoro::Task<QString> transcribe(TaskContext context, QList<float> samples, std::optional<QString> streamID,
        QString language, std::optional<qint64> startSample = std::nullopt);

    // Starts loading the model on the runtime's thread (fetching and converting it first when it
    // is missing) unless it is loaded or loading, and returns at once. A folder that was fetched
    // but fails to load (the toolkit sets it aside) is fetched and loaded once more in the same
    // run. A failure is the toolkit's to show (its download status) and goes to the log; a later
    // call may start another.
    void startLoading();
    // Whether the model is loaded, from any thread, at once.
    bool isReady() const { return m_ready.load(); }

    // For tests: whether the recognizer is loaded, and the stream keys with a context.
    QCoro::Task<bool> isLoaded(TaskContext context);
    QCoro::Task<QList<QString>> stateKeys(TaskContext context);

private:
    struct Stream
    {
        std::shared_ptr<const ParakeetDecoderState> state;
        std::optional<qint64> end; // the stream index after its last chunk, when that chunk gave its place
        std::optional<int> generation;
        quint64 lastUse = 0;
    };
    QString transcribeOnExecutor(
        const QList<float> &samples, const std::optional<QString> &streamID, std::optional<qint64> startSample);
    // Makes room for one more stream.
    void forgetOldestStream();
    // `repair`: once more after a load that failed on a freshly fetched folder.
    ParakeetRecognizer &loadedManager(bool repair = false);

    const std::shared_ptr<ParakeetToolkit> m_toolkit;
    std::unique_ptr<SerialExecutor> m_executor;
    // Touched only on m_executor.
    std::unique_ptr<ParakeetRecognizer> m_manager;
    QHash<QString, Stream> m_states;
    quint64 m_uses = 0;
    std::atomic<bool> m_ready = false, m_loading = false;
};

} // namespace velmora

#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class SerialExecutor;

// One token of a native recognition; times in seconds from the window's start.
struct ZadazidERToken
{
    qint32 id = 0;
    QString text; // SentencePiece: a leading "▁" starts a word
    double start = 0;
    double end = 0;
    bool operator==(const ZadazidERToken &) const = default;
};

class ZadazidERNativeError final : public Error
{
public:
    enum class Kind {
        nativeFailure,
        unavailable,
        diagnosticExportConfigured,
        incompatibleRuntime,
        modelUnavailable,
        wrongModel,
        notPrepared,
        invalidAudio,
        invalidResult,
    };
    explicit ZadazidERNativeError(Kind kind, qint64 code = 0);

    Kind kind() const { return m_kind; }
    qint64 code() const { return m_code; }
    QString userMessage() const override;

private:
    Kind m_kind;
    qint64 m_code;
};

// A native recognition that passed validation: its token times can be trusted.
struct ZadazidERRecognition
{
    QString text; // trimmed
    QList<ZadazidERToken> tokens; // in time order, ends clamped to the window
    double elapsedSeconds = 0;

    // Throws ZadazidERNativeError::invalidResult.
    static ZadazidERRecognition validated(const std::optional<QString> &text, const QList<ZadazidERToken> &tokens,
        qint64 audioSampleCount, double elapsedSeconds);
};

// The native Russian recognizer as the Russian engine sees it.
class ZadazidERSpeechBackend
{
public:
    virtual ~ZadazidERSpeechBackend();
    virtual QCoro::Task<void> prewarm(TaskContext context, QString modelPath) = 0;
    virtual QCoro::Task<ZadazidERRecognition> transcribe(TaskContext context, std::vector<float> samples) = 0;
    virtual QCoro::Task<void> shutdown(TaskContext context) = 0;
};

// The native recognizer over the recognition framework's C library, loaded from one fixed absolute
// path (never a search path or the working folder); a library that others may write is refused.
// Without a library, prewarming fails with `unavailable` and the Russian engine uses its fallback.
// Calls into the library run on the backend's own thread, one at a time.
class ZadazidERNativeBackend : public ZadazidERSpeechBackend
{
public:
    static constexpr qint64 minimumWindowSamples = 320; // 20 ms
    static constexpr qint64 maximumWindowSamples = 400'000; // 25 s

    // `libraryPath` empty: the library this build names, if any.
    explicit ZadazidERNativeBackend(QString libraryPath = QString());
    ~ZadazidERNativeBackend() override;

    QCoro::Task<void> prewarm(TaskContext context, QString modelPath) override;
    QCoro::Task<ZadazidERRecognition> transcribe(TaskContext context, std::vector<float> samples) override;
    QCoro::Task<void> shutdown(TaskContext context) override;

    // The library the build names; empty when it names none.
    static QString configuredLibraryPath();
    // False when any of the recognizer's diagnostic-dump variables is set (TRANSCRIBE_DUMP_DIR,
    // TRANSCRIBE_DUMP_ALL_BLOCKS, TRANSCRIBE_DUMP_SUB_BLOCKS, TRANSCRIBE_SORTFORMER_OFFLINE_DUMP,
    // TRANSCRIBE_SORTFORMER_COMPRESS_DUMP, TRANSCRIBE_MEL_FROM_REF, GGML_METAL_CAPTURE_COMPUTE).
    static bool allowsRuntimeEnvironment(const QHash<QString, QString> &environment);
    // The current process environment as a map.
    static QHash<QString, QString> processEnvironment();
    // A window the recognizer accepts: 320 to 400,000 finite samples within [-1, 1].
    static bool acceptsWindow(const std::vector<float> &samples);

    struct Library;
    struct Session;

private:
    const QString m_libraryPath;
    std::unique_ptr<SerialExecutor> m_executor;
    // Touched only on m_executor.
    std::shared_ptr<Library> m_library;
    std::unique_ptr<Session> m_session;
    QString m_loadedPath;
};

} // namespace velmora

#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/ThermalState.h"
#include "Platform/WhisperRuntime.h"
#include "Transcription/InferenceSlot.h"
#include "Transcription/PinnedLanguageMonitor.h"
#include "Transcription/TranscriptionService.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class Clock;
class Executor;
class LocalModelDownloadMonitor;
class Sleeper;
class UserDefaults;

class LocalWhisperTranscriptionError final : public Error
{
public:
    enum class Kind { inferenceUnavailable };
    explicit LocalWhisperTranscriptionError(Kind kind = Kind::inferenceUnavailable);
    Kind kind() const { return m_kind; }
    static QString errorDescription(Kind kind);
    QString userMessage() const override;

private:
    Kind m_kind;
};

// The on-device Whisper engine. An actor: all its state lives on one executor, and every public
// call hops there. It runs one decode at a time (chunks of every source wait first in, first
// out for the single inference slot and are let go without a decode when a newer recording
// generation starts or the engine shuts down), loads its model lazily, retries once on CPU/GPU
// after an accelerated-compute failure, filters hallucinated segments, and in automatic language
// mode ("multi") tracks, corrects and settles the language of each route (the stream id's source
// key). It also prepares one performance recommendation per generation when decoding is too slow
// or the machine too hot.
//
// Keep the engine alive until shutdown() has returned and no call is in flight.
class LocalWhisperTranscription final : public TranscriptionService
{
public:
    struct RecognizedLanguage
    {
        QString language;
        double confidence = 0;
        friend bool operator==(const RecognizedLanguage &, const RecognizedLanguage &) = default;
    };
    using LanguageRecognizerFunction = std::function<std::optional<RecognizedLanguage>(const QString &text)>;
    using SegmentVerdictObserver = std::function<void(bool accepted, const QString &text)>;

    // The left context of a live call's chunks (Options::leftContextSeconds): with 12 s base hears
    // the far side's faster voice as it does in the whole recording; with 8 s it still mishears
    // sentences that follow a short one, and 16 s costs more for no better call.
    static constexpr double liveLeftContextSeconds = 12;

    // The initializer's arguments.
    struct Options
    {
        QString model;
        QString language; // "multi" for automatic
        QString glossary;
        std::optional<QString> autoLanguageHint;
        int temperatureFallbackCount = 5;
        std::optional<WhisperChunkingStrategy> chunkingStrategy;
        // Chunks of a live call: each decoded over its own seconds rather than a padded 30 s window.
        bool fitWindowToChunk = false;
        // At most this many seconds of a stream's own last chunks, whole ones, that a chunk's decode
        // hears first when the chunk's start sample says it follows the last one at once (as
        // spoken) or after chunks without voice were left out (no more than 30 s, heard as up to
        // a second's pause): a sentence is heard as among the ones before it. Only the words after those the chunks
        // were heard as are kept. Unless the chunk was cut in speech, a model with timestamps is given that
        // text as its decode's opening rather than sampling it again, and the context opens where the
        // last decode's did while the chunks since fit a window with it (22 s): the runtime takes the
        // audio that decode opened on as it encoded it then instead of encoding it again.
        double leftContextSeconds = 0;
        float logProbabilityFloor = -0.85f;
        SegmentVerdictObserver onSegmentVerdict;
        std::shared_ptr<WhisperPipeline> pipeline; // normally none: loaded on first use
        LanguageRecognizerFunction recognizeLanguage; // default: recognizeRecoveryLanguage
    };

    // What the engine reads of its surroundings; every empty member takes the real one.
    struct Environment
    {
        Clock *clock = nullptr; // system: uptime for activity and timing, now for the monitor
        Sleeper *sleeper = nullptr; // system: the quiescence timer
        Executor *executor = nullptr; // an own serial executor
        std::function<ThermalState()> thermalStateProvider; // the kernel's thermal zones
        std::function<std::optional<QString>()> documentsDirectory; // the user's Documents folder
        std::optional<double> chunkSeconds; // Config::transcriptionChunkSeconds()
        LocalModelDownloadMonitor *downloadMonitor = nullptr; // the shared one (main thread)
    };

    struct AutoLanguageState
    {
        std::optional<QString> stable;
        std::optional<QString> conflictingCandidate;
        int conflictingCount = 0;
        int agreeingStreak = 0;
        std::optional<QString> settled;
        friend bool operator==(const AutoLanguageState &, const AutoLanguageState &) = default;
    };

    struct SourceActivity
    {
        int recentCount = 1;
        double lastSeen = 0; // uptime seconds
    };

    // An accepted segment's text and where the decoder placed it (seconds into the chunk), when
    // it said. One of the left context was heard with the chunks before: a later text is held
    // against it, and it is never kept itself.
    struct Candidate
    {
        Candidate(QString text, std::optional<float> start = std::nullopt, std::optional<float> end = std::nullopt,
            bool heardBefore = false)
            : text(std::move(text))
            , start(start)
            , end(end)
            , heardBefore(heardBefore)
        { }
        QString text;
        std::optional<float> start;
        std::optional<float> end;
        bool heardBefore = false;
        friend bool operator==(const Candidate &, const Candidate &) = default;
    };
    struct ResultCandidates
    {
        std::optional<float> seekTime;
        QList<Candidate> candidates;
        friend bool operator==(const ResultCandidates &, const ResultCandidates &) = default;
    };

    enum class AutoRecoveryRung { pinned, settled, established, dominantScript, appDefault };
    static QString rawValue(AutoRecoveryRung rung);

    struct AutoRecoveryLadder
    {
        std::optional<QString> pinned;
        std::optional<QString> settled;
        std::optional<QString> established;
        std::optional<QString> dominantScript;
        std::optional<QString> appDefault;
        friend bool operator==(const AutoRecoveryLadder &, const AutoRecoveryLadder &) = default;
    };

    struct AutoRecovery
    {
        QString language;
        AutoRecoveryRung rung = AutoRecoveryRung::pinned;
        friend bool operator==(const AutoRecovery &, const AutoRecovery &) = default;
    };

    // A null runtime takes defaultWhisperRuntime() (the ggml runtime). `defaults` holds the
    // compatibility mode and the adaptive-performance switch.
    LocalWhisperTranscription(std::shared_ptr<WhisperRuntime> runtime, UserDefaults &defaults, Options options);
    LocalWhisperTranscription(
        std::shared_ptr<WhisperRuntime> runtime, UserDefaults &defaults, Options options, Environment environment);
    ~LocalWhisperTranscription() override;
    Q_DISABLE_COPY_MOVE(LocalWhisperTranscription)

    // --- TranscriptionService ---
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override;
    QCoro::Task<QString> transcribeAt(TaskContext context, QByteArray wav, std::optional<QString> streamID,
        std::optional<qint64> startSample) override;
    QCoro::Task<void> prewarm(TaskContext context) override;
    QCoro::Task<void> shutdown(TaskContext context) override;
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext context, int beforeGeneration) override;
    QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> takePerformanceRecommendation(
        TaskContext context) override;
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext context) override;

    // The language of a chunk of at least a second (code, probability); in automatic mode a
    // confident supported answer decodes the route's next chunk in that language.
    QCoro::Task<std::optional<std::pair<QString, double>>> detectAudioLanguage(
        TaskContext context, QByteArray wav, std::optional<QString> streamID);

    // What the engine was built with; fixed for its life, so readable from any thread.
    const QString &modelName() const { return m_modelName; }
    const QString &configuredLanguage() const { return m_configuredLanguage; }
    const QString &configuredGlossary() const { return m_configuredGlossary; }
    const std::optional<QString> &givenAutoLanguageHint() const { return m_givenAutoLanguageHint; }
    bool fitsWindowToChunk() const { return m_fitWindowToChunk; }
    double leftContextSeconds() const { return m_leftContextSeconds; }

    // --- Pure helpers ---
    // 16-bit little-endian PCM of a WAV image as floats in [-1, 1): the "data" chunk's payload
    // found by walking the RIFF chunks from byte 12, else everything after a 44-byte header.
    static QList<float> floatSamples(const QByteArray &wav);
    // The decimal number before the first ":" (empty pieces dropped); none otherwise.
    static std::optional<int> generation(const std::optional<QString> &streamID);
    // The source key after the first ":" (the whole id without one); none for no or empty id.
    static std::optional<QString> route(const std::optional<QString> &streamID);
    static bool isCoreMLPredictionFailure(const std::exception_ptr &error);
    static std::optional<QString> acceptedAutoLanguage(
        const std::optional<QString> &language, const QSet<QString> &supportedLanguages);
    static std::optional<RecognizedLanguage> recognizeRecoveryLanguage(const QString &text);

    // A text that repeats one kept before it goes as a decoder loop, unless both were placed in
    // the audio one after the other, at a speaking pace, inside the chunk's `audioSeconds`: then
    // it was said twice and stays.
    static QStringList collapseResultRepeats(
        const QList<ResultCandidates> &results, std::optional<float> audioSeconds = std::nullopt);
    static QStringList collapseIntraChunkRepeats(
        const QList<Candidate> &candidates, std::optional<float> audioSeconds = std::nullopt);

    static bool isEnglishStockPhrase(const QString &text, const QString &detectedLanguage);
    static bool isShortFragment(const QString &text);
    static float loudnessDBFS(const QList<float> &samples);
    static float loudnessDBFS(const QList<float> &samples, float from, float to, float sampleRate, float fallback);

    static AutoLanguageState updatedAutoLanguageState(const AutoLanguageState &state,
        const std::optional<QString> &observed, int switchAfter, int settleAfter,
        const QSet<QString> &supportedLanguages);
    static ScriptLetterCounts scriptLetterCounts(const QString &text);
    static std::optional<QString> fallbackAutoLanguageHint(const QString &configured, const QString &recentText);

    static std::optional<QString> dominantScriptLanguage(
        const ScriptLetterCounts &letterCounts, int minimumLetters, double share);
    static std::optional<AutoRecovery> autoRecoveryRung(
        const AutoRecoveryLadder &ladder, const QSet<QString> &supportedLanguages);
    static std::optional<AutoRecovery> autoRecoveryLanguage(const QStringList &detected,
        const AutoRecoveryLadder &ladder, bool acceptedHasReliableSpeech, const QSet<QString> &supportedLanguages);
    static std::optional<float> decodeConfidence(const QList<WhisperDecodingResult> &results);
    static QString decodedText(const QList<WhisperDecodingResult> &results);

    static int recentActiveSourceCount(const QList<SourceActivity> &entries, double now, double activityWindow);

private:
    struct QuiescenceWaiter
    {
        CheckedContinuation<void> continuation;
        AnyTaskHandle timer;
    };
    using Batch = QList<WhisperDecodingResult>;

    template<typename F> auto onActor(TaskContext context, F body);

    // Life cycle (actor side).
    QCoro::Task<std::shared_ptr<WhisperPipeline>> preparedPipeline(TaskContext context);
    QCoro::Task<void> discardPipeline();
    QCoro::Task<void> prewarmOnActor(TaskContext context);
    QCoro::Task<void> shutdownOnActor(TaskContext context);
    // The slot for a chunk of `streamID`'s generation, or nullopt once that generation is stale or
    // the engine shut down.
    QCoro::Task<std::optional<InferenceSlot>> acquireInferenceSlot(
        TaskContext context, std::optional<QString> streamID);
    void registerGeneration(const std::optional<QString> &streamID);
    void registerSource(const std::optional<QString> &streamID);
    void cancelPendingOnActor(int beforeGeneration);
    bool isQuiescent() const;
    QCoro::Task<bool> waitForQuiescence(TaskContext context, double timeout);
    void notifyQuiescenceIfNeeded();
    QCoro::Task<void> unloadAfterShutdownIfQuiescent();
    std::optional<QList<int>> glossaryPromptTokens(const WhisperPipeline &pipeline) const;
    std::optional<QList<int>> forcedContextTokens(const WhisperPipeline &pipeline) const;
    void enterCompatibilityMode();
    double uptimeSeconds() const;
    double activityWindow() const;
    bool isStale(const std::optional<int> &generation) const;

    // Decoding (actor side).
    QCoro::Task<QString> transcribeOnActor(
        TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample);
    // The left context of a chunk at `startSample` of its stream (Options::leftContextSeconds)
    // and what its chunks were heard as; the stream's tail then ends with the chunk, whose text
    // noteHeard() keeps under `piece`.
    struct LeftContext
    {
        QList<float> samples;
        QString text;
        QStringList texts; // each chunk's, joined in `text`
        qint64 piece = -1;
        bool sharesAudio = false; // the chunk opens on audio the last one ends with
        qsizetype sharedSamples = 0;
    };
    LeftContext takeLeftContext(
        const std::optional<QString> &streamID, std::optional<qint64> startSample, const QList<float> &chunk);
    void noteHeard(const std::optional<QString> &streamID, qint64 piece, const QString &text);
    QCoro::Task<Batch> inferenceBatchWithRecovery(
        TaskContext context, QList<float> samples, std::optional<QString> streamID);
    QCoro::Task<Batch> runInference(TaskContext context, QList<float> samples, std::optional<QString> streamID,
        std::shared_ptr<WhisperPipeline> whisper);
    WhisperDecodingOptions decodingOptions(
        const WhisperPipeline &whisper, std::optional<QString> language, bool detectLanguage) const;
    // What the gates made of one segment: told (to the verdict observer, when `observed`, and the
    // speech quality monitor) only for the decode whose text a chunk keeps.
    struct SegmentVerdict
    {
        bool accepted = false;
        std::optional<QString> observed;
    };
    // `decodedAs`: the segment as the decoder wrote it, when `segment` holds only its words past
    // the left context's.
    std::optional<QString> acceptedSegmentText(const WhisperSegment &segment, const WhisperDecodingResult &result,
        const QList<float> &samples, float chunkLoudness, QList<SegmentVerdict> &verdicts,
        const QString &decodedAs = {}) const;
    void tellVerdicts(const QList<SegmentVerdict> &verdicts) const;
    bool hasReliableSpeech(const WhisperDecodingResult &result) const;
    // The floor of a segment's own log-probability in a window decoded in `language`.
    float logProbabilityFloor(const QString &language) const;
    bool anyReliableSpeech(const Batch &results) const;
    QCoro::Task<Batch> heldCheck(TaskContext context, QString route, Batch supported, QList<float> samples,
        std::shared_ptr<WhisperPipeline> whisper);
    bool reDecodeWins(const Batch &candidate, const Batch &replaced) const;

    // Automatic language (actor side).
    std::pair<AutoLanguageState, AutoLanguageState> recordAutoLanguage(const QString &route, const QString &observed);
    void observeEmittedScript(const QString &route, const QString &text);
    AutoRecoveryLadder autoRecoveryLadder(const std::optional<QString> &route, const std::optional<QString> &settled,
        const std::optional<QString> &established, bool currentDetectionIsUnsupported,
        const QString &droppedText) const;
    QCoro::Task<std::optional<std::pair<QString, double>>> detectOnActor(
        TaskContext context, QByteArray wav, std::optional<QString> streamID);

    // Performance (actor side).
    void recordInferencePerformance(double elapsed, qsizetype sampleCount);

    // Collaborators.
    std::shared_ptr<WhisperRuntime> m_runtime;
    std::unique_ptr<Executor> m_ownedExecutor;
    Executor *m_executor;
    std::unique_ptr<UserDefaults> m_defaults;
    Clock *m_clock;
    Sleeper *m_sleeper;
    std::function<std::optional<QString>()> m_documentsDirectory;
    double m_chunkSeconds;
    LocalModelDownloadMonitor *m_downloadMonitor;
    std::function<ThermalState()> m_thermalStateProvider;

    // The actor's state, in the order of its description.
    QString m_modelName;
    LanguageRecognizerFunction m_recognizeLanguage;
    QString m_configuredLanguage;
    QString m_configuredGlossary;
    std::optional<QString> m_givenAutoLanguageHint;
    std::shared_ptr<WhisperPipeline> m_pipeline;
    bool m_compatibilityMode = false;
    TaskHandle<std::shared_ptr<WhisperPipeline>> m_setupTask;
    InferenceSlotQueue m_inferenceSlot { [this] { notifyQuiescenceIfNeeded(); } };
    QHash<QUuid, QuiescenceWaiter> m_quiescenceWaiters;
    int m_latestGeneration = -1;
    std::optional<int> m_suspendedGeneration;
    std::optional<double> m_inferenceEWMA;
    int m_slowInferenceStreak = 0;
    QHash<QString, SourceActivity> m_sourceActivity;
    std::optional<QString> m_pendingAutoLanguageHint;
    std::optional<QString> m_generationAutoLanguageHint;
    QHash<QString, AutoLanguageState> m_autoLanguageStates;
    QHash<QString, QString> m_settledAutoLanguages;
    QHash<QString, QString> m_routedAudioLanguages;
    QHash<QString, ScriptLetterCounts> m_emittedScriptCounts;
    QSet<QString> m_defaultRecoverySpent;
    std::optional<TranscriptionPerformanceRecommendation> m_performanceRecommendation;
    bool m_performanceRecommendationIssued = false;
    int m_thermalStreak = 0;
    bool m_isShutDown = false;
    int m_lifecycleEpoch = 0;
    std::optional<int> m_setupTaskEpoch;
    int m_temperatureFallbackCount;
    std::optional<WhisperChunkingStrategy> m_chunkingStrategy;
    bool m_fitWindowToChunk;
    double m_leftContextSeconds;
    // The decode in the slot: its left context's text and length, forced as the decode's opening
    // segment instead of sampled again.
    QString m_forcedContextText;
    qsizetype m_forcedContextSamples = 0;
    // Given up to its last words (a context cut in speech), the opening segment is left for the
    // decoder to close, and those words are sampled again.
    bool m_forcedContextOpen = false;
    // Per stream id (a generation's track): its last chunks, each after the pause the context puts
    // before it, with what it was heard as, and the stream index where the last one ends.
    struct TailPiece
    {
        qint64 id = 0;
        qsizetype pause = 0; // samples of silence before the chunk's own
        QList<float> samples; // the pause, then the chunk (without audio it shares with the one before)
        QString text;
    };
    struct StreamTail
    {
        qint64 end = 0;
        std::deque<TailPiece> pieces;
        qint64 nextPiece = 0;
        // The piece the last decode's audio opened on: a later context that still fits a window
        // opens there too, so the runtime finds those samples encoded already.
        qint64 anchor = -1;
    };
    QHash<QString, StreamTail> m_streamTails;
    float m_logProbabilityFloor;
    SegmentVerdictObserver m_onSegmentVerdict;
    OwnedTasks m_tasks; // quiescence timers and deferred unloads
};

} // namespace velmora

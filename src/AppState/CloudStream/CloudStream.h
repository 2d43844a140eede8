#pragma once

#include "AppState/StoreArea.h"
#include "Audio/AudioChunkBuffer.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class DeepgramPreReadyBuffer;
class DeepgramStreamer;
class LiveAudioCaptureGate;
class LiveStreamDegradeState;
class PromptDictation;
class RecordingGenerationToken;
class Sleeper;
class TranscriptionReplayBarrier;
class TranscriptionRouteLease;
class TranscriptionService;
class UserDefaults;
struct DeepgramAuth;
struct RecordingSettingsSnapshot;

namespace appstate {

class RecordingSession;
class RetainedAudio;
class TranscriptionRoute;
struct CloudStreamRoute;

// What the cloud stream reaches of the rest of the store.
struct CloudStreamContext
{
    using TaskBody = std::function<QCoro::Task<void>(TaskContext)>;

    // The route's state (streams, buffers, transcriber, hand-off), the call's status and token,
    // and the far side's retained audio, which its stream also feeds.
    TranscriptionRoute &route;
    RecordingSession &recording;
    RetainedAudio &retainedAudio;
    UserDefaults &defaults;
    Clock &clock;
    Sleeper &sleeper;
    // The stream's credentials when injected; else the backend grant over the call's authorization.
    std::shared_ptr<const DeepgramAuth> authOverride;
    // Builds one track's stream; the real one when empty.
    std::function<std::shared_ptr<DeepgramStreamer>(
        DeepgramAuth auth, bool diarize, QString language, QStringList keyterms)>
        makeStreamer;
    // Awaited before the audio kept by a failed hand-off is replayed; none in the app.
    TaskBody rollbackReplayGate;
    // Starts a task on the main thread under the store's lifetime.
    std::function<TaskHandle<void>(TaskBody)> spawnInStore;
    std::function<std::shared_ptr<LiveAudioCaptureGate>()> captureGate;

    // The chunk road and the transcript.
    std::function<AudioChunkBuffer::ChunkHandler(TranscriptSource, std::shared_ptr<TranscriptionService>,
        TranscriptionEngine, std::shared_ptr<RecordingGenerationToken>, std::shared_ptr<TranscriptionRouteLease>,
        std::shared_ptr<TranscriptionReplayBarrier>)>
        liveChunkHandler;
    std::function<QCoro::Task<void>(TaskContext, QByteArray wav, TranscriptSource, std::optional<int> generation,
        std::shared_ptr<TranscriptionService>, std::optional<TranscriptionEngine>, std::optional<QDateTime> capturedAt,
        std::optional<qint64> startSample)>
        dispatchTranscription;
    std::function<void(const QString &text, TranscriptSource, const std::optional<QString> &speaker,
        std::optional<TranscriptionEngine>, const QDateTime &at)>
        ingestStreamedLine;
    std::function<QList<TranscriptEntry>()> transcript;
    std::function<QMap<TranscriptSource::Value, QString>()> provisional;
    std::function<void(QMap<TranscriptSource::Value, QString>)> setProvisionalLines;
    // The last chunk's text the next chunk is stitched onto, forgotten.
    std::function<void()> forgetLastChunkText;
    std::function<void(const QString &)> showError;

    // The engines: the on-device fallback, the transitions of the call, dictation, retirement.
    std::function<std::shared_ptr<TranscriptionService>(QString language, QString glossary, QString localModel,
        bool russianDriftGuardEnabled, std::optional<QString> autoLanguageHint)>
        makeLocalFallback;
    std::function<void(const QString &from, const QString &to, const QString &reason)> recordEngineTransition;
    std::function<std::shared_ptr<PromptDictation>()> dictation;
    std::function<void(TranscriptionEngine, QString language, QString glossary, QString localModel)>
        refreshDictationTranscriber;
    std::function<void(std::shared_ptr<TranscriptionService>, std::shared_ptr<TranscriptionRouteLease>)>
        retireTranscriber;
    std::function<void(const std::shared_ptr<TranscriptionService> &)> unparkRetiringTranscriber;
    std::function<bool(TranscriptionEngine)> engineUsesManagedAudio;
    // Begins the retained audio and the final-pass interval as the recording's settings decide.
    std::function<void(const QDateTime &)> beginFallbackAudioRetention;
};

// The cloud stream route of a call: both tracks streamed, the hand-off from a running engine and
// its settling, the previous engine put back after a failed hand-off with the replay of the kept
// audio, the call continued on-device once a healthy stream failed for good (held over a pause),
// the stream's interim text and its errors. The route's state is the transcription route's.
// The route's tasks (readiness limit, prewarm and shutdowns, the fallback's chunks, the replay)
// run store code and run under the store's lifetime as before, their handles in the route's
// cloud tasks and replay: the store closes that lifetime after its areas' scopes and before it
// cancels the route's task lists and finishes the streams, and the area keeps that order by
// having no scope of its own. Stream callbacks and chunk handlers, on other threads, hold the
// area weakly and post to the main thread; nothing posted runs once the area is gone.
class CloudStream final : public StoreArea
{
public:
    explicit CloudStream(CloudStreamContext context);
    ~CloudStream();

    // Streams both tracks to the cloud. With restore settings this is a hand-off: the previous
    // engine keeps transcribing and the captured audio is kept (15 s per track) until both streams
    // are ready and the buffers feed them, or until the stream fails or misses the 12 s limit.
    void startDeepgram(double chunkSeconds, std::shared_ptr<RecordingGenerationToken> generationToken,
        const QString &language, const QStringList &keyterms, std::shared_ptr<AudioChunkBuffer> reusingSystemChunker,
        std::shared_ptr<AudioChunkBuffer> reusingMicChunker,
        std::shared_ptr<const RecordingSettingsSnapshot> restoreOnFailedHandoff,
        std::shared_ptr<TranscriptionService> restoreTranscriberOnFailedHandoff,
        std::shared_ptr<TranscriptionRouteLease> restoreRouteLeaseOnFailedHandoff);
    void completeDeepgramHandoff(std::shared_ptr<TranscriptionService> previous,
        std::shared_ptr<TranscriptionRouteLease> routeLease,
        const std::shared_ptr<RecordingGenerationToken> &generationToken);
    void retirePendingDeepgramPreviousRoute();
    // Settles a cloud hand-off that is still pending (completion or roll-back); true when none
    // is pending afterwards.
    bool resolvePendingDeepgramHandoff(const QString &message);
    // Puts the previous engine back after a failed hand-off and replays the kept audio through it
    // ahead of every later chunk.
    void restoreEngineAfterFailedDeepgramHandoff(const RecordingSettingsSnapshot &settings,
        std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> routeLease,
        std::shared_ptr<DeepgramPreReadyBuffer> preReadyBuffer,
        std::shared_ptr<RecordingGenerationToken> generationToken, const QString &message);

    // Continues a call whose healthy stream failed for good on an on-device transcriber. While the
    // call is paused the first such failure waits for the resume.
    void degradeLiveStreamToLocal(const QString &message, std::shared_ptr<RecordingGenerationToken> generationToken,
        std::shared_ptr<LiveStreamDegradeState> state, std::shared_ptr<TranscriptionRouteLease> routeLease);
    // At the resume: a stream that failed during the pause degrades now, before the first chunk
    // after the pause reaches its dead route; not when the route has changed since.
    void degradeStreamFailedDuringPause();
    // A new route or the stop: a failure held over the pause no longer counts.
    void forgetPausedStreamFailure();

    void setProvisional(const QString &text, TranscriptSource source);
    // A stream error of the route `routeToken` names shows as the last error while that route's
    // call starts or records.
    void showCloudStreamError(const std::shared_ptr<RecordingGenerationToken> &routeToken, const QString &message);

private:
    // The stream callbacks, chunk handlers and replay, which hold the area weakly
    // (CloudStreamRoute.h).
    struct Callbacks;

    AudioChunkBuffer::ChunkHandler chunkHandler(
        const std::shared_ptr<CloudStreamRoute> &route, TranscriptSource source);
    void spawnRouteTask(CloudStreamContext::TaskBody body);
    // The settled hand-off of `generationToken` and its waiting previous route, forgotten.
    void forgetSettledHandoff(const std::shared_ptr<RecordingGenerationToken> &generationToken,
        const std::shared_ptr<TranscriptionService> &previous, const std::shared_ptr<TranscriptionRouteLease> &lease);

    // A stream route's failure that came while the call was paused, degraded at the resume.
    struct PausedStreamFailure
    {
        QString message;
        std::shared_ptr<RecordingGenerationToken> token;
        std::shared_ptr<LiveStreamDegradeState> state;
        std::shared_ptr<TranscriptionRouteLease> lease;
    };

    CloudStreamContext m_context;
    std::optional<PausedStreamFailure> m_pausedStreamFailure;
    // What the off-thread callbacks hold weakly; reset first when the area goes.
    std::shared_ptr<CloudStream *> m_receiver;
};

} // namespace appstate
} // namespace velmora

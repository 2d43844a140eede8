#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"
#include "Transcription/LocalRecognitionBoost.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class LiveAudioCaptureGate;
class NetworkReachability;
class PromptDictation;
class TaskScope;
class TranscriptEntry;
class TranscriptionRouteLease;
class TranscriptionService;
class UserDefaults;
struct AnalyticsEvent;
struct DeepgramAuth;
struct ManagedAudioAuthorization;
struct PinnedLanguageMonitor;
struct RecordingSettingsSnapshot;
struct TranscriptionPerformanceRecommendation;

namespace appstate {

class ChunkRoad;
class CloudStream;
class FinalPass;
class RecordingSession;
class RetainedAudio;
class StoreTestSeam;
class TranscriptionRoute;

// What the engine selection reaches of the rest of the store.
struct EngineSelectionContext
{
    // The route whose transcriber, engine, readiness and notice it changes, and the call it
    // changes them for.
    TranscriptionRoute &route;
    RecordingSession &recording;
    UserDefaults &defaults;
    Clock &clock;
    // The store's lifetime: the prewarm and the shutdowns of replaced transcribers run under it.
    TaskScope &storeLifetime;
    // The collaborators the store was built with (empty where none was given).
    const std::function<bool()> &localAudioModelsReady;
    const std::function<std::shared_ptr<TranscriptionService>(TranscriptionEngine, QString language, QString glossary,
        QString localModel, std::optional<QString> languageHint)> &transcriptionServiceFactory;
    const std::shared_ptr<const DeepgramAuth> &deepgramAuthOverride;
    const std::function<bool(TranscriptionEngine)> &engineSwitchOverride;
    const std::function<bool(TranscriptionEngine)> &engineAvailability;
    const std::function<void(const AnalyticsEvent &)> &analytics;
    const std::function<bool(const QString &modelID)> &localModelDownloaded;
    // The network whose return prepares again an on-device model that could not reach the hub;
    // none: only the user's action (or the next launch) asks again.
    NetworkReachability *networkReachability;
    // Dictation over the live transcriber, and the gate of the call's captured audio.
    const std::shared_ptr<PromptDictation> &dictation;
    const std::shared_ptr<LiveAudioCaptureGate> &captureGate;
    // Shows an error to the user.
    std::function<void(const QString &message)> showError;
    // Whether the account captured in `context` is still the live one, and a managed access token
    // of the account signed in now (none without one).
    std::function<bool(const AccountOperationContext &context)> accountIsCurrent;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessToken;
    // The routes and passes a live switch hands the call over between.
    CloudStream &cloudStream;
    ChunkRoad &chunkRoad;
    RetainedAudio &retainedAudio;
    FinalPass &finalPass;
    // What a live switch resets of the store: the interim lines, the last chunk's text and a
    // notice of the cloud route that no longer applies to `to`; and the live watches' work, which
    // starts afresh on the new route while the call records.
    std::function<void()> clearInterimLines;
    std::function<void()> clearLastChunkText;
    std::function<void(TranscriptionEngine to)> clearStaleCloudNotice;
    std::function<void()> restartLiveWatchWork;
};

// Which engine transcribes and with what: the user's pick and the settings a recording starts
// with, the construction of the store's transcribers and their hand-over to dictation, the
// preparation of the on-device model and the advice about it, the retirement of replaced
// transcribers, the managed-audio authorization of a call and the record of its engine
// transitions, and the watch for speech in another language than the pinned one. The state it
// changes is the transcription route's; it owns only the pinned-language watch. Its tasks (the
// prewarm, the drains and shutdowns of replaced transcribers) run under the store's lifetime and
// are kept in the route's routing tasks as before, so the store's teardown cancels them in the
// same order; the area holds no task scope of its own. The live switch of a running call hands it
// over between the cloud stream, the chunk road and the retained audio it is given.
class EngineSelection final : public StoreArea
{
public:
    explicit EngineSelection(EngineSelectionContext context);
    ~EngineSelection();

    // The pinned-language watch of the recording: feeds it the line; one notice per recording.
    void observePinnedLanguage(const TranscriptEntry &entry);
    // Stores "multi" as the transcription language (for where it is next read) and closes the
    // notice; the running transcriber is kept.
    void useAutomaticTranscriptionLanguage();
    // A recording starts watching its pinned `language` afresh; the watch ends with the call.
    void watchPinnedLanguage(const QString &language);
    void endPinnedLanguageWatch();
    const std::shared_ptr<PinnedLanguageMonitor> &pinnedLanguageMonitor() const { return m_pinnedLanguageMonitor; }
    bool pinnedLanguageNoticeRaised() const { return m_pinnedLanguageNoticeRaised; }

    // Local model preparation and performance advice. Model choices go to the settings and apply
    // to the next recording.
    // Prewarms the current transcriber unless it is preparing or ready; returns at once.
    void prepareLocalModel();
    // As prepareLocalModel, for the model chosen now: outside a call a transcriber built for other
    // settings is rebuilt for the current ones first.
    void prepareChosenLocalModel();
    // The user's Retry (or Download): the chosen model is asked for again even where the hub
    // refused it in this launch, then prepared as prepareChosenLocalModel does.
    void retryLocalModel();
    // The network came back: a model whose download could not reach the hub is asked for again,
    // once, and prepared as prepareChosenLocalModel does.
    void networkReturned();
    void applyTranscriptionPerformanceRecommendation(const TranscriptionPerformanceRecommendation &recommendation);
    std::optional<LocalRecognitionBoost::Upgrade> localRecognitionUpgrade() const;
    bool enhanceLocalRecognition();
    std::optional<LocalRecognitionBoost::Downgrade> localRecognitionReduction() const;
    bool reduceLocalRecognition();
    void useLighterLocalModelForNextRecording(const QString &modelID);
    // The cloud stream for the next recording: stored as the engine and selected, the advice
    // cleared. False, changing nothing, while the cloud stream cannot be used.
    bool useDeepgramForNextRecording();
    void dismissTranscriptionPerformanceNotice();

    // Transcriber construction and retirement
    std::shared_ptr<TranscriptionService> makeTranscriptionService(TranscriptionEngine engine, const QString &language,
        const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
        std::optional<bool> localSpeakerDiarizationEnabled, const std::optional<QString> &autoLanguageHint,
        std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization, bool installFallbackNotice);
    // A server route's on-device fallback shows its notice and records the transition while its
    // transcriber is the live one of a starting or running server call.
    void installServerFallbackNotice(const std::shared_ptr<TranscriptionService> &service, const QString &localModel);
    bool transcriptionEngineUsesManagedAudio(TranscriptionEngine engine) const;
    // Callbacks bound to `context`: no token and "not current" once the account moved on.
    ManagedAudioAuthorization managedAudioAuthorization(const AccountOperationContext &context);
    // Reuses the transcriber when it was built for these settings (the model of the user's own,
    // `ownModelPath`, among them; empty for none); else shuts it down, builds another and leaves
    // the readiness idle.
    QCoro::Task<void> prepareTranscriberForRecording(TaskContext context, TranscriptionEngine engine, QString language,
        QString glossary, QString localModel, QString ownModelPath, bool russianDriftGuardEnabled,
        bool localSpeakerDiarizationEnabled, std::shared_ptr<const ManagedAudioAuthorization> authorization);
    void refreshDictationTranscriber(
        TranscriptionEngine engine, const QString &language, const QString &glossary, const QString &localModel);
    // Parks the transcriber and shuts it down once the lease's chunks in flight have finished;
    // nothing when the lease was already closed.
    void retireTranscriber(const std::shared_ptr<TranscriptionService> &transcriber,
        const std::shared_ptr<TranscriptionRouteLease> &routeLease);
    // Shuts a replaced transcriber down in the background.
    void shutDownSoon(std::shared_ptr<TranscriptionService> transcriber);
    // Shuts the current transcriber down, under the caller's context (the quit job).
    QCoro::Task<void> shutDownTranscriber(TaskContext context);
    // At an account boundary a call on a managed-audio route stops feeding it and goes on on this
    // computer; the capture gate reopens only when `reopenCapture` and the call records.
    void retireManagedAudioRouteForAccountBoundary(bool reopenCapture);

    // Engine selection
    // The user's pick; false, with the reason in lastError, when it is refused or the live switch
    // fails.
    bool selectTranscriptionEngine(TranscriptionEngine requested);
    RecordingSettingsSnapshot recordingSettingsAtBoundary() const;
    // Outside a call the published pick follows the stored engine again.
    void reconcilePublishedTranscriptionSelection();
    void recordEngineTransition(const QString &from, const QString &to, const QString &reason);
    // A refused pick, at the error level of the transcription log (nothing when that is off).
    void logEngineSwitchRefused(TranscriptionEngine engine, const QString &reason) const;
    // Moves the running call to `target` without suspending; false (nothing changed) when a
    // precondition fails.
    bool switchRunningCall(
        TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous);

private:
    friend class StoreTestSeam;

    void publishLocalModelNotice(const QString &message, const QString &modelID, bool asks);
    // What a live switch that succeeded leaves behind: the retained audio's timeline, the final
    // pass's fallback retention, a stale cloud notice, the live watches' work.
    void noteSuccessfulRouteSwitch(TranscriptionEngine from, TranscriptionEngine to);
    // The engine factory's transcriber; `localAudioModelsReady` absent: the factory checks the pack.
    std::shared_ptr<TranscriptionService> makeDefaultTranscriptionService(TranscriptionEngine engine,
        const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
        bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady,
        const std::optional<QString> &autoLanguageHint,
        std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization);

    EngineSelectionContext m_context;
    QMetaObject::Connection m_networkReturn;
    std::shared_ptr<PinnedLanguageMonitor> m_pinnedLanguageMonitor;
    bool m_chosenModelRebuildRunning = false; // the rebuild for the model chosen now is under way
    bool m_pinnedLanguageNoticeRaised = false;
    // A handle on the area for what may outlive it (posted jobs, a transcriber's authorization):
    // held weakly, read on the main thread only, empty once the area is gone.
    std::shared_ptr<EngineSelection *const> m_self;
};

} // namespace appstate

} // namespace velmora

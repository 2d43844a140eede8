#pragma once

// The store's recording, capture, transcription and post-call fields. Published fields are
// QProperty members (views bind to them or subscribe to changes); the rest are plain members.
// Objects of other subsystems are held by shared pointer, so this header needs only their names.

#include "AppStateHelpers.h"
#include "AppStateRecords.h"
#include "Models/DesignSystem/AppAppearance.h"
#include "Models/EngineTransitionRecord.h"
#include "Models/MicrophoneNamingGap.h"
#include "Models/RecordingElapsed.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"
#include "TranscriptLines.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QProperty>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioChunkBuffer;
class AudioTrackDiagnostics;
class Clock;
struct AudioBuffer;
enum class Permission;
class CPUSampler;
class Clock;
class DeepgramHandoffState;
class DeepgramPreReadyBuffer;
class Sleeper;
class CallDetector;
class Clock;
class Sleeper;
class CallNotifier;
class DeepgramStreamer;
class DevCallDiagnostics;
class LiveAudioCaptureGate;
class MicrophoneCapture;
struct PinnedLanguageMonitor;
class PromptDictation;
class RecordingGenerationToken;
class SessionAudioRecorder;
class Sleeper;
class SystemAudioCapture;
class TranscriptionRouteLease;
class TranscriptionService;
struct AnalyticsEvent;
struct DeepgramAuth;
struct FirefliesTranscript;
struct GroundingSnippet;
struct TranscriptEnhancementResult; // TranscriptEnhancementService.Result
struct DiarizedUtterance;
struct ManagedAudioAuthorization;
struct RecordingSettingsSnapshot;
struct TranscriptPolishLine; // TranscriptPolishService.Line
struct LocalFinalPassModelSelection; // LocalFinalPass.ModelSelection
enum class LocalFinalPassTrigger; // LocalFinalPass.Trigger

// Where the current recording came from, for analytics and the saved call.
enum class RecordingOrigin {
    ordinary,
    practice,
};

// An optional asynchronous hook that tests await at a named point; absent in the app.
using AppStateHook = std::function<QCoro::Task<void>(TaskContext)>;

struct AppStateRecordingState
{
    // Recording status, clocks and per-call bookkeeping.
    QProperty<appstate::RecordingStatus> status;
    // Changes of `status`; a synthetic replay lease is current only while this is unchanged.
    quint64 syntheticReplayStatusRevision = 0;
    std::shared_ptr<CPUSampler> cpuSampler; // created on first use
    std::optional<QDateTime> recordingStartedAt;
    std::optional<QDateTime> recordingStoppedAt;
    RecordingElapsed recordingElapsed;
    std::unique_ptr<RecordingClockState> recordingClock;
    std::optional<TaskHandle<void>> tickTask;
    std::optional<TaskHandle<void>> startRecordingTask;
    std::optional<TaskHandle<void>> stopRecordingTask;
    int chunkGeneration = 0;
    std::shared_ptr<RecordingGenerationToken> recordingGenerationToken;
    QDateTime sessionDate;
    bool sessionUsedAI = false;
    RecordingOrigin currentRecordingOrigin = RecordingOrigin::ordinary;
    QProperty<bool> pendingPracticeRecording { false };
    QSet<QUuid> funnelRecordedSessionIDs;
    QProperty<bool> showRecordingConsent { false };
    QProperty<bool> showFirstMeetingFeedback { false };
    std::function<void(const AnalyticsEvent &)> analytics;
    std::shared_ptr<DevCallDiagnostics> devCallDiagnostics;

    // Permissions and capture.
    QProperty<bool> micGranted { false };
    QProperty<bool> screenRecordingGranted { false };
    QProperty<bool> systemCaptureGranted { false };
    std::shared_ptr<SystemAudioCapture> systemCapture;
    std::shared_ptr<MicrophoneCapture> micCapture;
    std::shared_ptr<AudioTrackDiagnostics> systemCaptureDiagnostics;
    std::shared_ptr<AudioTrackDiagnostics> micCaptureDiagnostics;
    bool reportedStaleSystemTrack = false;
    bool reportedStaleMicTrack = false;
    std::unique_ptr<AudioMeterState> audioMeter;
    std::shared_ptr<AudioLevelUpdateGate> micLevelUpdateGate;
    std::shared_ptr<LiveAudioCaptureGate> liveAudioCaptureGate;
    std::optional<QDateTime> idleNoticeAt;
    std::optional<QDateTime> idleDismissedAt;
    QProperty<std::optional<QString>> idleRecordingNotice;
    QProperty<bool> speechQualityIsPoor { false };
    QProperty<std::optional<MicrophoneNamingGap>> microphoneNamingGap;
    std::shared_ptr<CallDetector> callDetector;
    std::shared_ptr<CallNotifier> callNotifier;

    // Live transcript.
    TranscriptLines transcript;
    // Interim text by source; read through provisionalLines().
    QProperty<QMap<TranscriptSource::Value, QString>> provisional;
    QMap<TranscriptSource::Value, QString> lastChunkText;
    QProperty<QHash<QUuid, QString>> polishedTranscript;
    std::shared_ptr<PinnedLanguageMonitor> pinnedLanguageMonitor;
    bool pinnedLanguageNoticeRaised = false;

    // Transcript polish pipeline.
    std::function<QCoro::Task<QHash<QUuid, QString>>(TaskContext, QList<TranscriptPolishLine>)> transcriptPolisher;
    std::shared_ptr<QList<TranscriptPolishLine>> polishPending; // created with the first queued line
    std::optional<QDateTime> polishOldestPendingAt;
    std::optional<TaskHandle<void>> polishTimer;
    std::optional<TaskHandle<void>> polishTask;
    bool polishInFlight = false;
    QUuid polishGeneration;
    bool polishSuspended = false;

    // Transcription engine selection and route.
    QProperty<TranscriptionEngine> selectedTranscriptionEngine { TranscriptionEngine::local };
    QProperty<std::optional<TranscriptionEngine>> pendingEngineChange;
    QProperty<appstate::TranscriptionState> transcriptionState;
    QProperty<std::optional<TranscriptionPerformanceNotice>> transcriptionPerformanceNotice;
    std::shared_ptr<TranscriptionService> transcriber;
    bool managesTranscriberLifecycle = true;
    std::optional<TranscriptionEngine> transcriberEngine;
    std::optional<QString> transcriberLocalModel;
    std::optional<QString> transcriberLanguage;
    std::optional<QString> transcriberGlossary;
    std::optional<bool> transcriberRussianDriftGuardEnabled;
    std::optional<TranscriptionEngine> activeSessionEngine;
    std::optional<QString> activeSessionLanguage;
    std::shared_ptr<const RecordingSettingsSnapshot> activeRecordingSettings;
    QProperty<QList<EngineTransitionRecord>> engineTransitions;
    std::shared_ptr<PromptDictation> dictation;
    std::shared_ptr<DeepgramStreamer> systemStreamer;
    std::shared_ptr<DeepgramStreamer> micStreamer;
    std::shared_ptr<AudioChunkBuffer> systemChunker;
    std::shared_ptr<AudioChunkBuffer> micChunker;
    std::shared_ptr<TranscriptionRouteLease> activeChunkRouteLease;
    // Replaced transcribers kept until their in-flight chunks drain, by object identity.
    QHash<const TranscriptionService *, std::shared_ptr<TranscriptionService>> retiringTranscribers;
    std::shared_ptr<TranscriptionService> pendingDeepgramPreviousTranscriber;
    std::shared_ptr<TranscriptionRouteLease> pendingDeepgramPreviousRouteLease;
    bool deepgramRollbackReplayInFlight = false;
    std::optional<TaskHandle<void>> deepgramRollbackReplayTask;
    std::shared_ptr<const ManagedAudioAuthorization> recordingManagedAudioAuthorization;
    bool activeSessionUsesManagedAudio = false;
    bool managedAudioRouteRetirementRequired = false;

    // Retained call audio and post-call passes.
    std::shared_ptr<SessionAudioRecorder> sessionRecorder;
    QProperty<int> retainedAudioSeconds { 0 };
    std::optional<QDateTime> sessionAudioStart;
    std::optional<QString> sessionAudioAccountScopeID;
    std::optional<quint64> sessionAudioAccountLifecycleRevision;
    bool retainedAudioTimelineDiscontinuous = false;
    quint64 retainedAudioRevision = 0;
    std::optional<QDateTime> localFinalPassAudioStart;
    qint64 localFinalPassSampleOffset = 0;
    std::shared_ptr<TranscriptionRouteLease> postStopRouteLease;
    std::optional<TaskHandle<void>> localFinalPassTask;
    std::optional<QUuid> localFinalPassRunID;
    std::optional<QUuid> localRetranscribingRunID;
    quint64 localFinalPassRevision = 0;
    QProperty<bool> localRetranscribing { false };
    std::function<std::shared_ptr<TranscriptionService>(QString model, QString language, QString glossary)>
        localFinalPassServiceFactory;
    std::function<LocalFinalPassModelSelection(QString sessionModel, LocalFinalPassTrigger trigger)>
        localFinalPassModelSelector;
    QProperty<bool> diarizing { false };
    std::optional<TaskHandle<void>> serverDiarizationTask;
    std::optional<QUuid> serverDiarizationRunID;
    std::function<QCoro::Task<QList<DiarizedUtterance>>(
        TaskContext, QByteArray wav, std::optional<QString> language, QString accessToken)>
        serverDiarizationProvider;
    std::function<QCoro::Task<QList<DiarizedUtterance>>(
        TaskContext, QByteArray wav, QString language, QString apiKey, std::optional<int> speakersExpected)>
        assemblyDiarizationProvider;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> serverDiarizationAccessTokenProvider;

    // Transcript enhancement from the linked note-taking service.
    QProperty<bool> enhancingTranscript { false };
    QProperty<bool> firefliesImporting { false };
    std::optional<TaskHandle<void>> firefliesEnhanceTask;
    std::optional<QUuid> firefliesEnhanceRunID;
    quint64 firefliesWorkspaceRevision = 0;
    QProperty<std::optional<QString>> transcriptEnhanceNote;

    // Recording start
    // The account the running call was started for; none outside a call.
    std::optional<appstate::AccountOperationContext> recordingAccountContext;
    // The answer of the account subsystem's check for an unfinished account deletion of an owner;
    // nothing pending while that subsystem has not installed it.
    enum class AccountDeletionAttempt {
        none,
        pending,
        recordsUnavailable,
    };
    std::function<AccountDeletionAttempt(const QString &ownerID)> accountDeletionAttemptCheck;
    // The store's time: "now" of the recording lifecycle, the routing's stamps and timers and the
    // post-call passes, and their sleeps. The system ones when null (tests pass a ManualClock).
    Clock *storeClock = nullptr;
    Sleeper *storeSleeper = nullptr;
    // Stand-ins for the two capture checks and for starting and stopping the captures (tests
    // without a sound server); the real checks and capture objects when empty.
    std::function<QCoro::Task<Permission>(TaskContext)> microphonePermissionOverride;
    std::function<QCoro::Task<bool>(TaskContext)> screenRecordingPermissionOverride;
    struct CaptureStandIns
    {
        std::function<QCoro::Task<void>(TaskContext, std::function<void(const AudioBuffer &)>)> startSystem;
        std::function<QCoro::Task<void>(TaskContext)> stopSystem;
        std::function<QCoro::Task<void>(TaskContext, bool noiseSuppression, std::function<void(const AudioBuffer &)>)>
            startMicrophone;
        std::function<void()> stopMicrophone;
        bool voiceProcessingActive = false;
    };
    std::optional<CaptureStandIns> captureStandIns;
    // Applies an appearance to the application's windows; installed by the interface layer.
    std::function<void(AppAppearance)> appearanceApplier;

    // The transcriber
    // Whether an on-device model's files are installed (the upgrade's caution says when the first
    // use downloads); false when empty.
    std::function<bool(const QString &modelID)> localModelDownloadedProvider;
    // The preparation, drain and shutdown tasks of the routing; cancelled with the store.
    std::shared_ptr<OwnedTasks> routingTasks = std::make_shared<OwnedTasks>();

    // The cloud route
    std::optional<appstate::PendingDeepgramHandoff> pendingDeepgramHandoff;
    // The route's own main-thread tasks (readiness limit, shutdowns, prewarm); cancelled with
    // the store.
    std::shared_ptr<OwnedTasks> cloudRouteTasks = std::make_shared<OwnedTasks>();

    // The post-call passes
    // The leases holding the enhancement and import slots.
    std::optional<appstate::FirefliesWorkspaceLease> enhancingTranscriptLease;
    std::optional<appstate::FirefliesWorkspaceLease> firefliesImportLease;

    // Injection points for tests and automation; absent in the app.
    AppStateHook startRecordingSettleOverride;
    AppStateHook stopRecordingSettleOverride;
    AppStateHook localFinalPassSettleOverride;
    AppStateHook recordingStartBeforeTaskBody;
    AppStateHook serverDiarizationBeforeTaskBody;
    AppStateHook serverDiarizationAfterWAVSnapshot;
    AppStateHook deepgramRollbackReplayGate;
    AppStateHook firefliesBeforeModelTransport;
    std::optional<bool> keepRetainedAudioAfterLocalFinalPassOverride;
    std::optional<bool> microphoneIsolatedOverride;
    std::optional<bool> serverDiarizationEligibilityOverride;
    std::optional<QString> assemblyDiarizationAPIKeyOverride;
    std::function<bool(TranscriptionEngine)> transcriptionEngineSwitchOverride;
    std::function<std::shared_ptr<TranscriptionService>(TranscriptionEngine, QString language, QString glossary,
        QString localModel, std::optional<QString> languageHint)>
        transcriptionServiceFactory;
    bool usesDefaultTranscriptionServiceFactory = true;
    std::function<bool()> localAudioModelsReadyProvider;
    std::function<bool(TranscriptionEngine)> transcriptionEngineAvailability;
    std::function<std::shared_ptr<DeepgramStreamer>(
        DeepgramAuth auth, bool diarize, QString language, QStringList keyterms)>
        deepgramStreamerFactory;
    std::shared_ptr<const DeepgramAuth> deepgramAuthOverride;
    std::function<QCoro::Task<FirefliesTranscript>(TaskContext, std::optional<QDateTime>, std::optional<double>)>
        firefliesTranscriptFetchOverride;
    std::function<QCoro::Task<TranscriptEnhancementResult>(TaskContext, QList<TranscriptEntry> lines,
        FirefliesTranscript transcript, QDateTime date, QString first, QString second,
        QList<GroundingSnippet> snippets)>
        firefliesEnhancementOverride;
};

} // namespace velmora

#pragma once

// The store's recording, capture, transcription and post-call fields. Published fields are
// StoreProperty members (views read them and subscribe to changes; only the store writes them);
// the rest are plain members.
// Objects of other subsystems are held by shared pointer, so this header needs only their names.

#include "AppStateHelpers.h"
#include "AppStateRecords.h"
#include "Models/EngineTransitionRecord.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"
#include "StoreProperty.h"
#include "TranscriptLines.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioChunkBuffer;
class AudioTrackDiagnostics;
class CPUSampler;
class DeepgramHandoffState;
class DeepgramPreReadyBuffer;
class CallDetector;
class CallNotifier;
class DeepgramStreamer;
class DevCallDiagnostics;
class LiveAudioCaptureGate;
class MicrophoneCapture;
struct PinnedLanguageMonitor;
class PromptDictation;
class RecordingGenerationToken;
class SystemAudioCapture;
class TranscriptionRouteLease;
class TranscriptionService;
struct ManagedAudioAuthorization;
struct RecordingSettingsSnapshot;

struct AppStateRecordingState
{
    // Per-call diagnostics.
    std::shared_ptr<CPUSampler> cpuSampler; // created on first use
    std::shared_ptr<DevCallDiagnostics> devCallDiagnostics;

    // Capture.
    std::shared_ptr<SystemAudioCapture> systemCapture;
    std::shared_ptr<MicrophoneCapture> micCapture;
    std::shared_ptr<AudioTrackDiagnostics> systemCaptureDiagnostics;
    std::shared_ptr<AudioTrackDiagnostics> micCaptureDiagnostics;
    std::unique_ptr<AudioMeterState> audioMeter;
    std::shared_ptr<AudioLevelUpdateGate> micLevelUpdateGate;
    std::shared_ptr<LiveAudioCaptureGate> liveAudioCaptureGate;
    std::shared_ptr<CallDetector> callDetector;
    std::shared_ptr<CallNotifier> callNotifier;

    // Live transcript.
    TranscriptLines transcript;
    // Interim text by source; read through provisionalLines().
    appstate::StoreProperty<QMap<TranscriptSource::Value, QString>> provisional;
    QMap<TranscriptSource::Value, QString> lastChunkText;
    std::shared_ptr<PinnedLanguageMonitor> pinnedLanguageMonitor;
    bool pinnedLanguageNoticeRaised = false;

    // Transcription engine selection and route.
    appstate::StoreProperty<TranscriptionEngine> selectedTranscriptionEngine { TranscriptionEngine::local };
    appstate::StoreProperty<std::optional<TranscriptionEngine>> pendingEngineChange;
    appstate::StoreProperty<appstate::TranscriptionState> transcriptionState;
    appstate::StoreProperty<std::optional<TranscriptionPerformanceNotice>> transcriptionPerformanceNotice;
    std::shared_ptr<TranscriptionService> transcriber;
    bool managesTranscriberLifecycle = true;
    // Whether transcribers come from the engine factory (no factory was injected).
    bool usesDefaultTranscriptionServiceFactory = true;
    std::optional<TranscriptionEngine> transcriberEngine;
    std::optional<QString> transcriberLocalModel;
    std::optional<QString> transcriberLanguage;
    std::optional<QString> transcriberGlossary;
    std::optional<bool> transcriberRussianDriftGuardEnabled;
    std::optional<TranscriptionEngine> activeSessionEngine;
    std::optional<QString> activeSessionLanguage;
    std::shared_ptr<const RecordingSettingsSnapshot> activeRecordingSettings;
    appstate::StoreProperty<QList<EngineTransitionRecord>> engineTransitions;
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

    // The retained call audio: its own area (RetainedAudio/); the final pass and speaker labelling
    // over it: the final-pass area (FinalPass/).

    // Transcript enhancement from the linked note-taking service.
    appstate::StoreProperty<bool> enhancingTranscript { false };
    appstate::StoreProperty<bool> firefliesImporting { false };
    std::optional<TaskHandle<void>> firefliesEnhanceTask;
    // Whether firefliesEnhanceTask holds a task, published for the post-call controls.
    appstate::StoreProperty<bool> firefliesEnhancePending { false };
    std::optional<QUuid> firefliesEnhanceRunID;
    quint64 firefliesWorkspaceRevision = 0;
    appstate::StoreProperty<std::optional<QString>> transcriptEnhanceNote;

    // Recording start
    // The account the running call was started for; none outside a call.
    std::optional<appstate::AccountOperationContext> recordingAccountContext;

    // The transcriber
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
};

} // namespace velmora

#pragma once

#include "AppState/AppStateHelpers.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/EngineTransitionRecord.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class AudioChunkBuffer;
class DeepgramStreamer;
class TranscriptionRouteLease;
class TranscriptionService;
struct ManagedAudioAuthorization;
struct RecordingSettingsSnapshot;

namespace appstate {

class StoreTestSeam;

// What the store-made live transcriber was built with; each member empty where the setting did
// not apply to its engine, all empty for an injected transcriber or none.
struct TranscriberBuild
{
    std::optional<TranscriptionEngine> engine;
    std::optional<QString> localModel;
    // The path of the model of the user's own loaded in place of localModel's, empty for none.
    std::optional<QString> ownModelPath;
    std::optional<QString> language;
    std::optional<QString> glossary;
    std::optional<bool> russianDriftGuardEnabled;

    // What a store-made transcriber of `engine` for `settings` is built with: the models and the
    // drift guard only for the on-device engine.
    static TranscriberBuild of(TranscriptionEngine engine, const RecordingSettingsSnapshot &settings);
};

// Replaced transcribers kept until their in-flight chunks drain, by object identity.
using RetiringTranscribers = QHash<const TranscriptionService *, std::shared_ptr<TranscriptionService>>;

// The session's transcription route: the engine the user selected and a change queued behind a
// start, the transcriber's state and performance notice, the engine transitions of the call, the
// live transcriber with what it was built with, the engine, language and settings the running
// call uses, the two tracks' chunk buffers and cloud streams, the chunk route's lease, the stream
// hand-off and its rollback, the account and managed-audio authorization the call was started
// with. The route's tasks run store code and wait on the store's other tasks, so they run under
// the store's lifetime; the area keeps their handles and cancels them at the store's teardown.
class TranscriptionRoute final : public StoreArea
{
public:
    TranscriptionRoute();
    ~TranscriptionRoute();

    const StoreProperty<TranscriptionEngine> &selectedTranscriptionEngine() const
    {
        return m_selectedTranscriptionEngine;
    }
    const StoreProperty<std::optional<TranscriptionEngine>> &pendingEngineChange() const
    {
        return m_pendingEngineChange;
    }
    const StoreProperty<TranscriptionState> &transcriptionState() const { return m_transcriptionState; }
    const StoreProperty<std::optional<TranscriptionPerformanceNotice>> &transcriptionPerformanceNotice() const
    {
        return m_transcriptionPerformanceNotice;
    }
    const StoreProperty<QList<EngineTransitionRecord>> &engineTransitions() const { return m_engineTransitions; }

    void setSelectedTranscriptionEngine(TranscriptionEngine engine);
    void setPendingEngineChange(std::optional<TranscriptionEngine> engine);
    void setTranscriptionState(TranscriptionState state);
    void setTranscriptionPerformanceNotice(std::optional<TranscriptionPerformanceNotice> notice);
    void setEngineTransitions(QList<EngineTransitionRecord> transitions);
    void appendEngineTransition(const EngineTransitionRecord &transition);

    // The live transcriber and what the store built it with.
    const std::shared_ptr<TranscriptionService> &transcriber() const { return m_transcriber; }
    const TranscriberBuild &transcriberBuild() const { return m_transcriberBuild; }
    // Whether the store built the transcriber (none was injected) and so prepares and shuts it down.
    bool managesTranscriberLifecycle() const { return m_managesTranscriberLifecycle; }
    // Whether transcribers come from the engine factory (no factory was injected).
    bool usesDefaultTranscriptionServiceFactory() const { return m_usesDefaultTranscriptionServiceFactory; }
    void setTranscriber(std::shared_ptr<TranscriptionService> transcriber);
    void setTranscriberBuild(TranscriberBuild build);
    // The transcriber and what it was built with, replaced together.
    void adoptTranscriber(std::shared_ptr<TranscriptionService> transcriber, TranscriberBuild build);
    // No transcriber: the next start builds its own.
    void dropTranscriber();
    void setManagesTranscriberLifecycle(bool manages) { m_managesTranscriberLifecycle = manages; }
    void setUsesDefaultTranscriptionServiceFactory(bool uses) { m_usesDefaultTranscriptionServiceFactory = uses; }

    // The running call's engine, language and settings; none outside a call.
    const std::optional<TranscriptionEngine> &activeSessionEngine() const { return m_activeSessionEngine; }
    const std::optional<QString> &activeSessionLanguage() const { return m_activeSessionLanguage; }
    const std::shared_ptr<const RecordingSettingsSnapshot> &activeRecordingSettings() const
    {
        return m_activeRecordingSettings;
    }
    void setActiveSessionEngine(std::optional<TranscriptionEngine> engine);
    void setActiveSessionLanguage(std::optional<QString> language);
    void setActiveRecordingSettings(std::shared_ptr<const RecordingSettingsSnapshot> settings);

    // The two tracks' cloud streams and chunk buffers, and the lease of the chunk route.
    const std::shared_ptr<DeepgramStreamer> &systemStreamer() const { return m_systemStreamer; }
    const std::shared_ptr<DeepgramStreamer> &micStreamer() const { return m_micStreamer; }
    const std::shared_ptr<AudioChunkBuffer> &systemChunker() const { return m_systemChunker; }
    const std::shared_ptr<AudioChunkBuffer> &micChunker() const { return m_micChunker; }
    const std::shared_ptr<TranscriptionRouteLease> &activeChunkRouteLease() const { return m_activeChunkRouteLease; }
    void setStreamers(std::shared_ptr<DeepgramStreamer> system, std::shared_ptr<DeepgramStreamer> mic);
    // Finishes both streams and forgets them.
    void finishStreamers();
    // Finishes both streams and keeps them (the store's teardown).
    void finishStreamersInPlace() const;
    void setSystemChunker(std::shared_ptr<AudioChunkBuffer> chunker);
    void setMicChunker(std::shared_ptr<AudioChunkBuffer> chunker);
    void setActiveChunkRouteLease(std::shared_ptr<TranscriptionRouteLease> lease);

    // The replaced transcribers that still drain.
    const RetiringTranscribers &retiringTranscribers() const { return m_retiringTranscribers; }
    void parkRetiringTranscriber(std::shared_ptr<TranscriptionService> transcriber);
    // The parked transcriber of `key`, no longer parked; null when none is.
    std::shared_ptr<TranscriptionService> takeRetiringTranscriber(const TranscriptionService *key);
    void clearRetiringTranscribers() { m_retiringTranscribers.clear(); }

    // The stream hand-off: the transcriber and lease the stream replaces wait until it is ready.
    const std::optional<PendingDeepgramHandoff> &pendingDeepgramHandoff() const { return m_pendingDeepgramHandoff; }
    const std::shared_ptr<TranscriptionService> &pendingDeepgramPreviousTranscriber() const
    {
        return m_pendingDeepgramPreviousTranscriber;
    }
    const std::shared_ptr<TranscriptionRouteLease> &pendingDeepgramPreviousRouteLease() const
    {
        return m_pendingDeepgramPreviousRouteLease;
    }
    void setPendingDeepgramHandoff(std::optional<PendingDeepgramHandoff> handoff);
    void setPendingDeepgramPrevious(
        std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> lease);
    // Forgets the waiting previous route; its transcriber and lease, for the caller to retire.
    std::pair<std::shared_ptr<TranscriptionService>, std::shared_ptr<TranscriptionRouteLease>>
    takePendingDeepgramPrevious();
    void clearPendingDeepgramPrevious();

    // The replay of the audio buffered while a stream failed back to the chunk route.
    bool deepgramRollbackReplayInFlight() const { return m_deepgramRollbackReplayInFlight; }
    const std::optional<TaskHandle<void>> &deepgramRollbackReplayTask() const { return m_deepgramRollbackReplayTask; }
    void startDeepgramRollbackReplay(TaskHandle<void> task);
    void finishDeepgramRollbackReplay();

    // The account the running call was started for and its managed-audio authorization; none
    // outside a call.
    const std::optional<AccountOperationContext> &recordingAccountContext() const { return m_recordingAccountContext; }
    const std::shared_ptr<const ManagedAudioAuthorization> &recordingManagedAudioAuthorization() const
    {
        return m_recordingManagedAudioAuthorization;
    }
    bool activeSessionUsesManagedAudio() const { return m_activeSessionUsesManagedAudio; }
    bool managedAudioRouteRetirementRequired() const { return m_managedAudioRouteRetirementRequired; }
    void setRecordingAccountContext(std::optional<AccountOperationContext> context);
    void setRecordingManagedAudioAuthorization(std::shared_ptr<const ManagedAudioAuthorization> authorization);
    void setActiveSessionUsesManagedAudio(bool uses) { m_activeSessionUsesManagedAudio = uses; }
    void setManagedAudioRouteRetirementRequired(bool required) { m_managedAudioRouteRetirementRequired = required; }
    // The call's account, its authorization and its managed-audio route, all forgotten.
    void forgetRecordingAccount();

    // The preparation, drain and shutdown tasks of the routing, and the cloud route's own
    // main-thread tasks (readiness limit, shutdowns, prewarm).
    const std::shared_ptr<OwnedTasks> &routingTasks() const { return m_routingTasks; }
    const std::shared_ptr<OwnedTasks> &cloudRouteTasks() const { return m_cloudRouteTasks; }

    // --- Transcriber retirement ---
    // A parked transcriber back in service: its drain no longer shuts it down. Nothing for null.
    void unparkRetiringTranscriber(const std::shared_ptr<TranscriptionService> &transcriber);
    // --- end of transcriber retirement ---

private:
    friend class StoreTestSeam;

    StoreProperty<TranscriptionEngine> m_selectedTranscriptionEngine { TranscriptionEngine::local };
    StoreProperty<std::optional<TranscriptionEngine>> m_pendingEngineChange;
    StoreProperty<TranscriptionState> m_transcriptionState;
    StoreProperty<std::optional<TranscriptionPerformanceNotice>> m_transcriptionPerformanceNotice;
    std::shared_ptr<TranscriptionService> m_transcriber;
    bool m_managesTranscriberLifecycle = true;
    bool m_usesDefaultTranscriptionServiceFactory = true;
    TranscriberBuild m_transcriberBuild;
    std::optional<TranscriptionEngine> m_activeSessionEngine;
    std::optional<QString> m_activeSessionLanguage;
    std::shared_ptr<const RecordingSettingsSnapshot> m_activeRecordingSettings;
    StoreProperty<QList<EngineTransitionRecord>> m_engineTransitions;
    // Destroyed in the reverse order of this list, as the store's own fields were: the lease,
    // the buffers, the streams, then the transcriber above.
    std::shared_ptr<DeepgramStreamer> m_systemStreamer;
    std::shared_ptr<DeepgramStreamer> m_micStreamer;
    std::shared_ptr<AudioChunkBuffer> m_systemChunker;
    std::shared_ptr<AudioChunkBuffer> m_micChunker;
    std::shared_ptr<TranscriptionRouteLease> m_activeChunkRouteLease;
    RetiringTranscribers m_retiringTranscribers;
    std::shared_ptr<TranscriptionService> m_pendingDeepgramPreviousTranscriber;
    std::shared_ptr<TranscriptionRouteLease> m_pendingDeepgramPreviousRouteLease;
    bool m_deepgramRollbackReplayInFlight = false;
    std::optional<TaskHandle<void>> m_deepgramRollbackReplayTask;
    std::shared_ptr<const ManagedAudioAuthorization> m_recordingManagedAudioAuthorization;
    bool m_activeSessionUsesManagedAudio = false;
    bool m_managedAudioRouteRetirementRequired = false;
    std::optional<AccountOperationContext> m_recordingAccountContext;
    std::shared_ptr<OwnedTasks> m_routingTasks = std::make_shared<OwnedTasks>();
    std::optional<PendingDeepgramHandoff> m_pendingDeepgramHandoff;
    std::shared_ptr<OwnedTasks> m_cloudRouteTasks = std::make_shared<OwnedTasks>();
};

} // namespace appstate
} // namespace velmora

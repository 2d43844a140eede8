#pragma once

#include "AppState/AppStateDependencies.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <QVariantMap>
#include <exception>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioChunkBuffer;
class AudioLevelUpdateGate;
class AudioMeterState;
class AudioTrackDiagnostics;
class Clock;
class DevCallDiagnostics;
class Error;
class LiveAudioCaptureGate;
class MicrophoneCapture;
class PromptDictation;
class SystemAudioCapture;
class TaskScope;
class TranscriptLines;
class UserDefaults;
struct AnalyticsEvent;
struct AppStateAssistantState;
struct AppStateContextState;
struct AudioBuffer;
struct RecordingSettingsSnapshot;
struct TranscriptionEngine;

namespace appstate {

class AccountScope;
class ChunkRoad;
class CloudStream;
class EngineSelection;
class FinalPass;
class Navigation;
class RecordingSession;
class RetainedAudio;
class TranscriptEnhancement;
class TranscriptionRoute;

// What the recording start reaches of the rest of the store.
struct RecordingStartContext
{
    // What the start task, the call's loops and its context detection run under.
    TaskScope &storeLifetime;
    Clock &clock;
    UserDefaults &defaults;
    // The permission checks, the capture stand-ins and the awaited test points.
    const AppStateDependencies::Hooks &hooks;
    std::function<void(const AnalyticsEvent &)> analytics;
    // A milestone for the funnel, once per installation.
    std::function<void(const AnalyticsEvent &)> analyticsOnce;
    std::function<AccountDeletionAttempt(const QString &ownerID)> accountDeletionAttemptCheck;
    std::function<bool(TranscriptionEngine)> engineAvailability;

    // The areas a start brings up or clears.
    AccountScope &accountScope;
    RecordingSession &recording;
    TranscriptionRoute &route;
    EngineSelection &engineSelection;
    CloudStream &cloudStream;
    ChunkRoad &chunkRoad;
    RetainedAudio &retainedAudio;
    FinalPass &finalPass;
    TranscriptEnhancement &transcriptEnhancement;
    Navigation &navigation;

    // The captures, their diagnostics, meter and gates, and the call's transcript, interim text
    // and dictation: the recording's fields the store holds.
    std::shared_ptr<SystemAudioCapture> &systemCapture;
    std::shared_ptr<MicrophoneCapture> &micCapture;
    std::shared_ptr<AudioTrackDiagnostics> &systemCaptureDiagnostics;
    std::shared_ptr<AudioTrackDiagnostics> &micCaptureDiagnostics;
    std::unique_ptr<AudioMeterState> &audioMeter;
    std::shared_ptr<AudioLevelUpdateGate> &micLevelUpdateGate;
    std::shared_ptr<LiveAudioCaptureGate> &captureGate;
    std::shared_ptr<DevCallDiagnostics> &devCallDiagnostics;
    std::shared_ptr<PromptDictation> &dictation;
    const TranscriptLines &transcript;
    StoreProperty<QMap<TranscriptSource::Value, QString>> &provisional;

    // The assistant's and the context's state, read-only, and the two of their fields a start writes.
    const AppStateAssistantState &assistant;
    const AppStateContextState &contextState;
    std::function<void(std::optional<QString> message)> setLastError;
    std::function<void(const QString &title)> setMeetingTitle;
    std::function<bool()> isSessionLive;

    // The saved calls and the meeting sync, built after this area.
    std::function<bool()> saveCall;
    std::function<void()> startAutosave;
    // Both tracks of the call beginning at `start` are kept from here on, with the settings it
    // records with, until its stop says whether it waits for words.
    std::function<void(const QDateTime &start, const RecordingSettingsSnapshot &settings)> keepCallAudio;
    std::function<void(const QString &ownerID)> resumePendingPurge;
    std::function<bool()> deletingSyncedMeetings;

    // What other subsystems do when a call starts.
    std::function<void(
        const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog)>
        resetForNewRecording;
    // Whether the workspace shows a saved call that was opened, not a live one.
    std::function<bool()> isViewingRestoredSession;
    std::function<void()> offerPreparedContext;
    std::function<QCoro::Task<void>(TaskContext, QUuid sessionID)> detectVisibleRecordingContext;
    std::function<QString()> recordingContextLabel;
    // Moves the running call to `target`; false (nothing changed) when it may not.
    std::function<bool(
        TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous)>
        switchActiveEngine;
    std::function<void()> startTicking;
    std::function<void()> startBrainstorming;
    std::function<void()> startGoalSuggestion;
    std::function<void()> startTitleSuggestion;
    std::function<void()> startDigestLoop;
    // The live watches' switches, for the call's diagnostics.
    std::function<QVariantMap()> watchSwitches;
    // The live watches' starters, in this order: each replaces its watch's task when its setting is on.
    std::function<void()> startAgendaChecking;
    std::function<void()> startFactCheckLoop;
    std::function<void()> startRhetoricLoop;
    std::function<void()> startFacilitationLoop;
};

// The recording start: the consent and the account barriers, the single start task from a start
// request to a running call (the checks, the route, both captures, the reset of the previous call
// and the call's loops), the three endings of a start that did not get there, the practice call,
// retention of the far side's audio, the capture checks and buffer handlers, and the notes of a
// track that stopped on its own. The start task, the call's loops and its context detection run
// under the store's lifetime, as before: their work is the store's, the stop waits on them, and
// the store closes that lifetime after its areas' scopes; the area has no scope of its own, so
// that order holds. The task's handle is the recording's. Capture callbacks, on other threads,
// hold the area weakly and post to the main thread; nothing posted runs once the area is gone.
class RecordingStart final : public StoreArea
{
public:
    explicit RecordingStart(RecordingStartContext context);
    ~RecordingStart();

    // Asks for the recording consent once; with it given, schedules the start.
    void beginRecordingIfConsented();
    // Checks the account barriers and runs the start as the store's single start task; the task
    // already under way when there is one, none when a barrier refused (lastError says why).
    std::optional<TaskHandle<void>> scheduleRecordingStart();
    // The recording consent sheet: remembers the consent for good and starts the recording, or
    // closes without storing anything.
    void confirmRecordingConsent();
    void postponeRecordingConsent();
    // Marks the next recording as practice, titles it when untitled and shows the live screen.
    void beginPracticeRecording();
    // Empties the retained audio, stamps when and for which account it is kept, and retains the
    // given system chunker's samples while the capture gate is open.
    void beginSessionAudioRetention(const std::shared_ptr<AudioChunkBuffer> &chunker, const QDateTime &start);
    // The three published capture flags; never prompts.
    QCoro::Task<void> refreshPermissionStatus(TaskContext context);
    // The microphone capture's buffer handler: diagnostics, then the chunker as it was when
    // capture started, and the level meter at most 20 times a second.
    std::function<void(const AudioBuffer &)> microphoneBufferCallback(
        std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker);
    // A capture track stopped on its own during a live call: one transition record and a notice;
    // the call goes on with the other track. Outside a live call nothing happens.
    void noteSystemCaptureStopped(const Error &error);
    void noteMicrophoneCaptureStopped(const Error &error);

private:
    using Receiver = std::weak_ptr<RecordingStart *>;

    // Turns a start request into a running call. Called only by the start task: it does not look
    // at the recording's start task. Ends quietly in idle when the task is cancelled or the account
    // changes; a failure undoes everything the start set up.
    QCoro::Task<void> startRecording(TaskContext context, RecordingStartRequest request);
    // The three endings of a start that did not complete.
    void abortRecordingStart(bool closeGate);
    void refuseRecordingStart(const QString &message);
    QCoro::Task<void> failRecordingStart(
        TaskContext context, const RecordingStartRequest &request, std::exception_ptr error);
    // Shuts down a transcriber this start prepared when the store owns its lifecycle, and forgets
    // it so the next start builds a fresh one.
    QCoro::Task<void> retireStartTranscriber(TaskContext context);
    QCoro::Task<void> startSystemCapture(TaskContext context, std::function<void(const AudioBuffer &)> onBuffer);
    QCoro::Task<void> startMicrophoneCapture(
        TaskContext context, bool noiseSuppression, std::function<void(const AudioBuffer &)> onBuffer);
    QCoro::Task<void> stopCapturesAfterFailedStart(TaskContext context);
    void startRecordingLoops();
    void applyEngineChangeQueuedDuringStart();
    void beginCallDiagnostics(const RecordingSettingsSnapshot &snapshot);
    QDateTime recordingNow() const;

    RecordingStartContext m_context;
    // Which start task is the store's, so a finishing one clears only its own handle.
    quint64 m_startRecordingSerial = 0;
    // What the start task and the off-thread callbacks hold weakly; reset first when the area goes.
    std::shared_ptr<RecordingStart *> m_receiver;
};

} // namespace appstate
} // namespace velmora

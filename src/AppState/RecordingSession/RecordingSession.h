#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Diagnostics/SessionLog.h"
#include "Models/MicrophoneNamingGap.h"
#include "Models/RecordingElapsed.h"
#include "Models/RecordingOrigin.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct AnalyticsEvent;
class AudioMeterState;
class AudioTrackDiagnostics;
class CPUSampler;
class CallNotifier;
class Clock;
class DevCallDiagnostics;
class Error;
class LiveAudioCaptureGate;
class MicrophoneCapture;
class RecordingClockState;
class RecordingGenerationToken;
class Sleeper;
class SystemAudioCapture;
class TranscriptLines;
class TranscriptionRouteLease;
class UserDefaults;

namespace appstate {

class StoreTestSeam;
class TranscriptionRoute;

// What the recording needs of the rest of the store.
struct RecordingSessionContext
{
    Clock &clock;
    Sleeper &sleeper;
    UserDefaults &defaults;
    // The stop and its bounded waits run here.
    TaskScope &storeLifetime;
    TranscriptionRoute &route;

    // The store's capture objects and live transcript, filled in after the area is built and
    // shared with the start and the chunk road.
    const std::shared_ptr<LiveAudioCaptureGate> &captureGate;
    const std::shared_ptr<SystemAudioCapture> &systemCapture;
    const std::shared_ptr<MicrophoneCapture> &micCapture;
    const std::shared_ptr<AudioTrackDiagnostics> &systemCaptureDiagnostics;
    const std::shared_ptr<AudioTrackDiagnostics> &micCaptureDiagnostics;
    const std::unique_ptr<AudioMeterState> &audioMeter;
    const std::shared_ptr<DevCallDiagnostics> &devCallDiagnostics;
    const std::shared_ptr<CallNotifier> &callNotifier;
    const TranscriptLines &transcript;
    // The stop's speaker labels rewrite the lines.
    std::function<void(QList<TranscriptEntry>)> replaceTranscript;
    StoreProperty<QMap<TranscriptSource::Value, QString>> &provisional;
    QMap<TranscriptSource::Value, QString> &lastChunkText;
    // Decides whether the microphone is isolated when set (tests).
    const std::optional<bool> &microphoneIsolatedOverride;
    std::function<void(const AnalyticsEvent &)> analytics;
    // The session log of a stop: what it shows of the call, gathered at the stop, and the folder
    // it goes to (none writes none).
    std::function<SessionLog::Input(std::optional<QDateTime> startedAt, QDateTime endedAt)> sessionLogInput;
    std::function<std::optional<QString>()> sessionLogFolder;
    // A backend takes the first-meeting answer; without one the question is never asked.
    std::function<bool()> feedbackCanBeSent;

    // The start, and a capture track that stopped on its own.
    std::function<void()> beginRecordingIfConsented;
    std::function<void(const Error &)> noteSystemCaptureStopped;
    std::function<void(const Error &)> noteMicrophoneCaptureStopped;
    // The live copilot watches' work of the call goes stale.
    std::function<void()> invalidateBlindSpotWork;
    // The stopped call's last blind-spot scan, once its loop has ended.
    std::function<void()> scanClosingCall;
    // A resumed call starts again the watches its pause ended.
    std::function<void()> restartLoopsAfterPause;
    std::function<bool()> accountDeletionInProgress;

    // The cloud stream: a hand-off still connecting is settled with the message, a stream that
    // failed while paused is forgotten at the stop and degraded at the resume.
    std::function<void(const QString &)> resolvePendingStreamHandoff;
    std::function<void()> forgetPausedStreamFailure;
    std::function<void()> degradeStreamFailedDuringPause;
    // The retained audio: sealed at the stop, its timeline broken by a pause, its seconds published.
    std::function<void()> sealRetainedAudio;
    std::function<void()> markRetainedAudioDiscontinuous;
    std::function<void()> publishRetainedAudioSeconds;
    // The final pass keeps the live route's lease past the stop, and runs when the call asks it.
    std::function<void(std::shared_ptr<TranscriptionRouteLease>)> holdPostStopRouteLease;
    std::function<std::shared_ptr<TranscriptionRouteLease>()> postStopRouteLease;
    std::function<void()> scheduleLocalFinalPass;

    // The end of the call's work around the recording: its loops (agenda, fact check, rhetoric,
    // facilitation, the goal and title suggestions), the autosave and the digest stop; the engine selection is
    // published again; the call is saved.
    std::function<QUuid()> currentSessionID;
    std::function<void()> stopCallLoops;
    std::function<void()> reconcileTranscriptionSelection;
    std::function<void()> saveCall;
    // The call's kept audio: whether it waits for words (it is then saved with it and the
    // automatic final pass leaves it to that), and the waiting calls' words made where they can be.
    std::function<bool()> finishKeptAudio;
    // The chunks no engine answered before the stop's wait ended keep their audio for later.
    std::function<void()> giveUpChunksInFlight;
    std::function<void()> transcribePendingCalls;
    // The assistant's attempts of the call, for the developer diagnostics of its end.
    std::function<QVariantMap()> assistantCallCounts;
    // The enhancement with the note-taking service: due for a call of the history owner whose
    // connector prefers the service.
    std::function<bool()> callBelongsToHistoryOwner;
    std::function<bool()> notesConnectorPreferred;
    std::function<void()> scheduleEnhance;
};

// The recording's status and clock: when the call started and stopped, its elapsed time and the
// clock task, the chunk generation the call's results are checked against (with the token that
// carries it to the routes), the handles of the start and stop, the call's own bookkeeping (its
// origin, whether it asked the assistant, the prompts the window shows around it), the capture
// permissions and the notices a running call raises (idle, poor speech, an unnamed microphone
// speaker, a stalled track). Its operations are the record/stop toggle and the stop sequence, the
// pause and resume, the clock with its stale-track check and idle guard, and the CPU sampler
// that follows the status. The start and stop run under
// the store's lifetime, since their work is the store's and waits on its other tasks (the store
// closes its lifetime before its areas go); the area keeps their handles so a second request
// finds them.
class RecordingSession final : public StoreArea
{
public:
    explicit RecordingSession(RecordingSessionContext context);
    ~RecordingSession();

    const StoreProperty<RecordingStatus> &status() const { return m_status; }
    const StoreProperty<QDateTime> &sessionDate() const { return m_sessionDate; }
    const StoreProperty<bool> &pendingPracticeRecording() const { return m_pendingPracticeRecording; }
    const StoreProperty<bool> &showRecordingConsent() const { return m_showRecordingConsent; }
    const StoreProperty<bool> &showFirstMeetingFeedback() const { return m_showFirstMeetingFeedback; }
    const StoreProperty<bool> &micGranted() const { return m_micGranted; }
    const StoreProperty<bool> &screenRecordingGranted() const { return m_screenRecordingGranted; }
    const StoreProperty<bool> &systemCaptureGranted() const { return m_systemCaptureGranted; }
    const StoreProperty<std::optional<QString>> &idleRecordingNotice() const { return m_idleRecordingNotice; }
    const StoreProperty<bool> &speechQualityIsPoor() const { return m_speechQualityIsPoor; }
    const StoreProperty<std::optional<MicrophoneNamingGap>> &microphoneNamingGap() const
    {
        return m_microphoneNamingGap;
    }

    // Changes of the status; a synthetic replay lease is current only while this is unchanged.
    quint64 statusRevision() const { return m_statusRevision; }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    const std::optional<QDateTime> &stoppedAt() const { return m_stoppedAt; }
    const RecordingElapsed &elapsed() const { return m_elapsed; }
    // The published elapsed seconds of the call, ticked by the clock task.
    const RecordingClockState &clock() const { return *m_clock; }
    const std::optional<TaskHandle<void>> &tickTask() const { return m_tickTask; }
    const std::optional<TaskHandle<void>> &startTask() const { return m_startTask; }
    const std::optional<TaskHandle<void>> &stopTask() const { return m_stopTask; }
    int chunkGeneration() const { return m_chunkGeneration; }
    const std::shared_ptr<RecordingGenerationToken> &generationToken() const { return m_generationToken; }
    bool usedAI() const { return m_usedAI; }
    RecordingOrigin origin() const { return m_origin; }
    // Calls recorded and not yet saved once, for the first-save analytics event.
    const QSet<QUuid> &funnelRecordedSessionIDs() const { return m_funnelRecordedSessionIDs; }
    // When the idle guard last notified, and when the user last chose to keep recording.
    const std::optional<QDateTime> &idleNoticeAt() const { return m_idleNoticeAt; }
    const std::optional<QDateTime> &idleDismissedAt() const { return m_idleDismissedAt; }
    // The CPU sampler of the call's diagnostics; none until the first recording.
    const CPUSampler *cpuSampler() const { return m_cpuSampler.get(); }
    // Whether a stalled track was reported in this call (once per track).
    bool reportedStaleSystemTrack() const { return m_reportedStaleSystemTrack; }
    bool reportedStaleMicTrack() const { return m_reportedStaleMicTrack; }

    // A call is live while it records or is paused.
    bool isSessionLive() const;
    // A transition is under way: starting, stopping, or an account deletion.
    bool isBusy() const;
    // Whether the microphone is out of the loudspeakers' reach (headphones, Bluetooth, AirPlay);
    // the override decides when set.
    bool microphoneIsIsolated() const;
    // The interim lines in source order (system, then microphone), without a microphone line that
    // only echoes the far side when the microphone hears it.
    QList<ProvisionalLine> provisionalLines() const;

    // The one record/stop action: starts a call when none runs, stops the running or paused one,
    // and does nothing while a call starts or stops.
    void toggleRecording();
    // The stop of a notification's button: only a recording or paused call, and only when no
    // stop is in flight.
    void stopFromNotification();
    // Recording <-> paused; anything else does nothing. The pause hands the audio buffered since
    // the last chunk boundary to the engine before the gate stays shut.
    void pauseRecording();
    void resumeRecording();
    // The idle notice's answers, the same from its bar and its notification: keeping a silent call
    // holds the guard for the current silence; the resume acts only on a paused call.
    void keepRecordingThroughSilence();
    void resumeAfterIdlePause();
    // One tick: the elapsed whole seconds, the stale-track check and the idle guard.
    void tickRecordingClock();
    void checkCaptureTracksForStaleness(const QDateTime &startedAt);
    void checkForIdleRecording(const QDateTime &startedAt, const QDateTime &now);
    // Follows the status: its revision, and the CPU sampler runs while the call records. Once.
    void installObservers();

    void setStatus(const RecordingStatus &status);

    // A call that records from `now` on: started, not stopped, nothing elapsed, dated `now`.
    void begin(const QDateTime &now);
    void setStartedAt(const std::optional<QDateTime> &at) { m_startedAt = at; }
    void setStoppedAt(const std::optional<QDateTime> &at) { m_stoppedAt = at; }
    void setElapsed(const RecordingElapsed &elapsed) { m_elapsed = elapsed; }
    void tickClock(double elapsed);

    // Starts the clock task (replacing one that runs): four ticks a second until stopped or the
    // area goes.
    void startTicking();
    void stopTicking();

    void setStartTask(std::optional<TaskHandle<void>> task) { m_startTask = std::move(task); }

    // Moves to the next chunk generation; the new one.
    int advanceChunkGeneration() { return ++m_chunkGeneration; }
    void setGenerationToken(std::shared_ptr<RecordingGenerationToken> token);

    void setSessionDate(const QDateTime &date);
    void setUsedAI(bool used) { m_usedAI = used; }
    void setOrigin(RecordingOrigin origin) { m_origin = origin; }
    void setPendingPracticeRecording(bool pending);
    void setShowRecordingConsent(bool show);
    void setShowFirstMeetingFeedback(bool show);
    void noteRecordedSession(const QUuid &id) { m_funnelRecordedSessionIDs.insert(id); }
    // Whether `id` was recorded and not yet saved once; forgets it.
    bool takeRecordedSession(const QUuid &id) { return m_funnelRecordedSessionIDs.remove(id); }

    void setMicGranted(bool granted);
    void setScreenRecordingGranted(bool granted);
    void setSystemCaptureGranted(bool granted);

    // The idle guard of a new or ended call: no notice shown, none dismissed.
    void resetIdleGuard();
    void setIdleRecordingNotice(const std::optional<QString> &notice);
    void setSpeechQualityIsPoor(bool poor);
    void setMicrophoneNamingGap(const std::optional<MicrophoneNamingGap> &gap);
    void resetStaleTrackReports();

    // Cancels the clock task and waits for it to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    // Creates the stop task; the caller has checked that none runs and stores it.
    TaskHandle<void> beginStopRecording();
    QCoro::Task<void> stopRecording(TaskContext context);
    // At a stop, before the microphone stops: "session_ended" (and "recording_abandoned" without
    // transcript) through the sink, then the call's session log. Nothing without a start.
    void reportSessionOutcome(const std::optional<QDateTime> &startedAt);
    void writeSessionLog(const std::optional<QDateTime> &startedAt);
    // Waits for `wait` at most `limit`; false when the limit passed.
    QCoro::Task<bool> waitAtMost(
        TaskContext context, std::function<QCoro::Task<void>()> wait, std::chrono::milliseconds limit);
    CPUSampler &ensureCPUSampler();

    RecordingSessionContext m_context;
    StoreProperty<RecordingStatus> m_status;
    StoreProperty<QDateTime> m_sessionDate;
    StoreProperty<bool> m_pendingPracticeRecording { false };
    StoreProperty<bool> m_showRecordingConsent { false };
    StoreProperty<bool> m_showFirstMeetingFeedback { false };
    quint64 m_statusRevision = 0;
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_stoppedAt;
    RecordingElapsed m_elapsed;
    std::unique_ptr<RecordingClockState> m_clock;
    std::optional<TaskHandle<void>> m_tickTask;
    std::optional<TaskHandle<void>> m_startTask;
    std::optional<TaskHandle<void>> m_stopTask;
    int m_chunkGeneration = 0;
    std::shared_ptr<RecordingGenerationToken> m_generationToken;
    bool m_usedAI = false;
    RecordingOrigin m_origin = RecordingOrigin::ordinary;
    QSet<QUuid> m_funnelRecordedSessionIDs;
    StoreProperty<bool> m_micGranted { false };
    StoreProperty<bool> m_screenRecordingGranted { false };
    StoreProperty<bool> m_systemCaptureGranted { false };
    std::optional<QDateTime> m_idleNoticeAt;
    std::optional<QDateTime> m_idleDismissedAt;
    StoreProperty<std::optional<QString>> m_idleRecordingNotice;
    StoreProperty<bool> m_speechQualityIsPoor { false };
    StoreProperty<std::optional<MicrophoneNamingGap>> m_microphoneNamingGap;
    bool m_reportedStaleSystemTrack = false;
    bool m_reportedStaleMicTrack = false;
    std::shared_ptr<CPUSampler> m_cpuSampler; // created on first use
    RecordingStatus m_observedStatus;
    std::optional<QPropertyNotifier> m_statusWatch;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/MicrophoneNamingGap.h"
#include "Models/RecordingElapsed.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RecordingClockState;
class RecordingGenerationToken;
class Sleeper;

// Where the current recording came from, for analytics and the saved call.
enum class RecordingOrigin {
    ordinary,
    practice,
};

namespace appstate {

class StoreTestSeam;

// What the recording needs of the rest of the store.
struct RecordingSessionContext
{
    // What the clock does on each tick while a call runs: publish the elapsed time, watch the
    // tracks and the idle time.
    std::function<void()> tick;
};

// The recording's status and clock: when the call started and stopped, its elapsed time and the
// clock task, the chunk generation the call's results are checked against (with the token that
// carries it to the routes), the handles of the start and stop, the call's own bookkeeping (its
// origin, whether it asked the assistant, the prompts the window shows around it), the capture
// permissions and the notices a running call raises (idle, poor speech, an unnamed microphone
// speaker, a stalled track). The start and stop run under the store's lifetime, since their work
// is the store's and waits on its other tasks; the area keeps their handles so a second request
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
    // Whether a stalled track was reported in this call (once per track).
    bool reportedStaleSystemTrack() const { return m_reportedStaleSystemTrack; }
    bool reportedStaleMicTrack() const { return m_reportedStaleMicTrack; }

    void setStatus(const RecordingStatus &status);
    void advanceStatusRevision() { ++m_statusRevision; }

    // A call that records from `now` on: started, not stopped, nothing elapsed.
    void begin(const QDateTime &now);
    void setStartedAt(const std::optional<QDateTime> &at) { m_startedAt = at; }
    void setStoppedAt(const std::optional<QDateTime> &at) { m_stoppedAt = at; }
    void setElapsed(const RecordingElapsed &elapsed) { m_elapsed = elapsed; }
    void pauseElapsed(const QDateTime &now) { m_elapsed.pause(now); }
    void resumeElapsed(const QDateTime &now) { m_elapsed.resume(now); }
    void tickClock(double elapsed);

    // Starts the clock task (replacing one that runs): four ticks a second on `sleeper` until
    // stopped or the area goes.
    void startTicking(Sleeper &sleeper);
    void stopTicking();

    void setStartTask(std::optional<TaskHandle<void>> task) { m_startTask = std::move(task); }
    void setStopTask(std::optional<TaskHandle<void>> task) { m_stopTask = std::move(task); }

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
    void noteIdleNotified(const QDateTime &at) { m_idleNoticeAt = at; }
    // The user keeps recording through the silence at `at`: the notice goes.
    void keepRecordingThroughSilence(const QDateTime &at);
    void setIdleRecordingNotice(const std::optional<QString> &notice);
    void setSpeechQualityIsPoor(bool poor);
    void setMicrophoneNamingGap(const std::optional<MicrophoneNamingGap> &gap);
    void noteStaleSystemTrackReported() { m_reportedStaleSystemTrack = true; }
    void noteStaleMicTrackReported() { m_reportedStaleMicTrack = true; }
    void resetStaleTrackReports();

    // Cancels the clock task and waits for it to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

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
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

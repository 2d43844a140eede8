// The recording clock: elapsed seconds, the stale-track check and the idle guard.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppStateRuns.h"

#include "Audio/AudioTrackDiagnostics.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Detection/CallNotifier.h"
#include "Detection/IdleRecording.h"
#include "Platform/Async.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

// Grace period after the start, in seconds, during which no track is called stale. The comparison
// is inclusive, so exactly 8 seconds is still within it.
constexpr double staleAfterStartSeconds = 8;
// Longest tolerated gap since a track's last buffer, in seconds; only a gap above 12 counts.
constexpr double staleBufferAgeSeconds = 12;

} // namespace

void AppState::startTicking()
{
    m_recording->startTicking(storeSleeperRef());
}

// One beat of the clock: updates the elapsed time, then runs both watchdogs. Without a start time
// there is nothing to measure and the whole beat is skipped.
void AppState::tickRecordingClock()
{
    if (!m_recording->startedAt())
        return;
    const QDateTime start = *m_recording->startedAt();
    // Whole seconds, rounded down: 12,999 ms gives 12. The lower bound of zero covers a wall clock
    // that was set back behind the start time.
    const double elapsed = std::max(0.0, std::floor(double(start.msecsTo(storeClockRef().now())) / 1000.0));
    // Both values are whole numbers, so exact comparison works, and the clock is updated only when
    // the second changes. The checks below run on each beat regardless.
    if (elapsed != m_recording->clock().elapsed())
        m_recording->tickClock(elapsed);
    checkCaptureTracksForStaleness(start);
    checkForIdleRecording(start, storeClockRef().now());
}

// Reports a capture track that has stopped delivering buffers, handling system audio and
// microphone independently. Limited to the recording state, because a pause closes the capture
// gate.
void AppState::checkCaptureTracksForStaleness(const QDateTime &startedAt)
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::recording)
        return;
    const QDateTime now = storeClockRef().now();
    const double sinceStart = double(startedAt.msecsTo(now)) / 1000.0;
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    const auto isStale = [&](const std::shared_ptr<AudioTrackDiagnostics> &track) {
        if (!track || sinceStart <= staleAfterStartSeconds)
            return false;
        const std::optional<double> last = track->lastBufferAt();
        // A track that has never delivered is stale as soon as the grace period ends. Otherwise,
        // 20 seconds into a call, a last buffer 12.5 seconds old is stale and one 11 seconds old
        // is not. Both times are seconds since the epoch.
        return !last || nowSeconds - *last > staleBufferAgeSeconds;
    };
    if (!m_recording->reportedStaleSystemTrack() && isStale(systemCaptureDiagnostics)) {
        // The flag is set before the stop is reported, so later beats do not repeat the report
        // while the track stays silent.
        m_recording->noteStaleSystemTrackReported();
        m_recordingStart->noteSystemCaptureStopped(Error(u"The system audio track stalled."_s));
    }
    if (!m_recording->reportedStaleMicTrack() && isStale(micCaptureDiagnostics)) {
        m_recording->noteStaleMicTrackReported();
        m_recordingStart->noteMicrophoneCaptureStopped(Error(u"The microphone track stalled."_s));
    }
}

// Asks the idle policy whether a silent recording should be announced or paused. It reads the
// status afresh, since the staleness check ran just before it in the same beat.
void AppState::checkForIdleRecording(const QDateTime &startedAt, const QDateTime &now)
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::recording
        || !Config::idleRecordingGuardEnabled(userDefaults()))
        return;
    const QList<TranscriptEntry> lines = transcript.value();
    // The last transcript entry stands in for the last speech. With an empty transcript there is
    // no such time, and the start time passed alongside is what silence can be measured from.
    const std::optional<QDateTime> lastSpeechAt
        = lines.isEmpty() ? std::nullopt : std::optional<QDateTime>(lines.last().timestamp());
    switch (IdleRecording::action(
        lastSpeechAt, startedAt, m_recording->idleNoticeAt(), m_recording->idleDismissedAt(), now)) {
    case IdleRecording::Action::notify: {
        // Records when the notice was given; the policy receives the notice time on each beat and
        // can tell a first notice from a later one.
        m_recording->noteIdleNotified(now);
        const int minutes = IdleRecording::silentMinutes(lastSpeechAt, startedAt, now);
        const NoticeText text = IdleRecording::noticeText(minutes);
        m_recording->setIdleRecordingNotice(text.title);
        if (callNotifier)
            callNotifier->promptIdleRecording(text);
        qCInfo(Log::notify, "idle recording — %d min without speech, notified", minutes);
        break;
    }
    case IdleRecording::Action::pause: {
        const int minutes = IdleRecording::silentMinutes(lastSpeechAt, startedAt, now);
        // Goes through the ordinary pause, so buffered speech is flushed as usual. The status then
        // is no longer recording, which makes the next beat leave this check at once.
        pauseRecording();
        const NoticeText text = IdleRecording::pauseText(minutes);
        m_recording->setIdleRecordingNotice(text.title);
        // The in-app notice above is set either way; the notifier is optional.
        if (callNotifier)
            callNotifier->announceIdlePause(text);
        qCInfo(Log::notify, "idle recording — paused after %d min without speech", minutes);
        break;
    }
    case IdleRecording::Action::none:
        break;
    }
}

} // namespace velmora

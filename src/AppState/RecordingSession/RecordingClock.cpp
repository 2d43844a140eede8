// The recording clock: elapsed seconds, the stale-track check and the idle guard.

#include "RecordingSession.h"

#include "AppState/AppStateHelpers.h"
#include "AppState/TranscriptLines.h"

#include "Audio/AudioTrackDiagnostics.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Detection/CallNotifier.h"
#include "Detection/IdleRecording.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Both limits are exclusive: a track is not judged at exactly 8 seconds, nor stale at a buffer age
// of exactly 12.
constexpr double staleAfterStartSeconds = 8;
constexpr double staleBufferAgeSeconds = 12;

} // namespace

// Runs on every pass of the loop in startTicking, several times a second, and does nothing before
// a start time is set. The two checks run even when the shown second has not changed.
void RecordingSession::tickRecordingClock()
{
    if (!m_startedAt)
        return;
    const QDateTime start = *m_startedAt;
    // Whole seconds, so 2750 ms gives 2 and later ticks publish nothing until 3000 ms. The lower
    // bound keeps the clock at 0 if the system time is set back before the start.
    const double elapsed = std::max(0.0, std::floor(double(start.msecsTo(m_context.clock.now())) / 1000.0));
    if (elapsed != m_clock->elapsed())
        tickClock(elapsed);
    checkCaptureTracksForStaleness(start);
    checkForIdleRecording(start, m_context.clock.now());
}

void RecordingSession::checkCaptureTracksForStaleness(const QDateTime &startedAt)
{
    // A pause closes the capture gate, so tracks are judged only while recording.
    if (m_status.value().kind != RecordingStatus::recording)
        return;
    const QDateTime now = m_context.clock.now();
    const double sinceStart = double(startedAt.msecsTo(now)) / 1000.0;
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    // A missing track is never stale. One that has delivered nothing is stale once the start is
    // more than 8 seconds past; with a start 20 seconds ago, a last buffer 13 seconds old is stale
    // and one 11 seconds old is not.
    const auto isStale = [&](const std::shared_ptr<AudioTrackDiagnostics> &track) {
        if (!track || sinceStart <= staleAfterStartSeconds)
            return false;
        const std::optional<double> last = track->lastBufferAt();
        return !last || nowSeconds - *last > staleBufferAgeSeconds;
    };
    // The flag limits this to one report per track until resetStaleTrackReports; without it every
    // tick would report again.
    if (!m_reportedStaleSystemTrack && isStale(m_context.systemCaptureDiagnostics)) {
        m_reportedStaleSystemTrack = true;
        m_context.noteSystemCaptureStopped(Error(u"The system audio track stalled."_s));
    }
    if (!m_reportedStaleMicTrack && isStale(m_context.micCaptureDiagnostics)) {
        m_reportedStaleMicTrack = true;
        m_context.noteMicrophoneCaptureStopped(Error(u"The microphone track stalled."_s));
    }
}

void RecordingSession::checkForIdleRecording(const QDateTime &startedAt, const QDateTime &now)
{
    if (m_status.value().kind != RecordingStatus::recording || !Config::idleRecordingGuardEnabled(m_context.defaults))
        return;
    const QList<TranscriptEntry> lines = m_context.transcript.value();
    // The newest transcript line stands for the last speech. With no lines there is no such time,
    // and the start is passed along as well.
    const std::optional<QDateTime> lastSpeechAt
        = lines.isEmpty() ? std::nullopt : std::optional<QDateTime>(lines.last().timestamp());
    switch (IdleRecording::action(lastSpeechAt, startedAt, m_idleNoticeAt, m_idleDismissedAt, now)) {
    case IdleRecording::Action::notify: {
        // Remembered for the next tick, which would otherwise decide as if no notice had been
        // given.
        m_idleNoticeAt = now;
        const int minutes = IdleRecording::silentMinutes(lastSpeechAt, startedAt, now);
        const NoticeText text = IdleRecording::noticeText(minutes);
        setIdleRecordingNotice(text.title);
        if (m_context.callNotifier)
            m_context.callNotifier->promptIdleRecording(text);
        qCInfo(Log::notify, "idle recording — %d min without speech, notified", minutes);
        break;
    }
    case IdleRecording::Action::pause: {
        const int minutes = IdleRecording::silentMinutes(lastSpeechAt, startedAt, now);
        // Pausing changes the status, so later ticks return at the top and the pause is announced
        // once. The notice stays up until it is cleared, for example by resumeAfterIdlePause.
        pauseRecording();
        const NoticeText text = IdleRecording::pauseText(minutes);
        setIdleRecordingNotice(text.title);
        if (m_context.callNotifier)
            m_context.callNotifier->announceIdlePause(text);
        qCInfo(Log::notify, "idle recording — paused after %d min without speech", minutes);
        break;
    }
    case IdleRecording::Action::none:
        break;
    }
}

} // namespace velmora::appstate

#include "RecordingSession.h"

#include "AppState/AppStateHelpers.h"
#include "Platform/Async/Clock.h"

using namespace std::chrono_literals;

namespace velmora::appstate {

RecordingSession::RecordingSession(RecordingSessionContext context)
    : m_context(std::move(context))
    , m_sessionDate(QDateTime::currentDateTimeUtc())
    , m_clock(std::make_unique<RecordingClockState>())
{ }

RecordingSession::~RecordingSession() = default;

void RecordingSession::setStatus(const RecordingStatus &status)
{
    publish(m_status, status);
}

void RecordingSession::begin(const QDateTime &now)
{
    m_startedAt = now;
    m_stoppedAt = std::nullopt;
    m_elapsed = RecordingElapsed { now, std::nullopt, 0 };
}

void RecordingSession::tickClock(double elapsed)
{
    m_clock->tick(elapsed);
}

void RecordingSession::startTicking(Sleeper &sleeper)
{
    if (m_tickTask)
        m_tickTask->cancel();
    m_tickTask = m_tasks.spawn([this, &sleeper](TaskContext context) -> QCoro::Task<void> {
        while (!context.isCancelled()) {
            m_context.tick();
            co_await sleeper.sleep(context, 250ms);
        }
    });
}

void RecordingSession::stopTicking()
{
    if (m_tickTask) {
        m_tickTask->cancel();
        m_tickTask.reset();
    }
}

void RecordingSession::setGenerationToken(std::shared_ptr<RecordingGenerationToken> token)
{
    m_generationToken = std::move(token);
}

void RecordingSession::setSessionDate(const QDateTime &date)
{
    publish(m_sessionDate, date);
}

void RecordingSession::setPendingPracticeRecording(bool pending)
{
    publish(m_pendingPracticeRecording, pending);
}

void RecordingSession::setShowRecordingConsent(bool show)
{
    publish(m_showRecordingConsent, show);
}

void RecordingSession::setShowFirstMeetingFeedback(bool show)
{
    publish(m_showFirstMeetingFeedback, show);
}

void RecordingSession::setMicGranted(bool granted)
{
    publish(m_micGranted, granted);
}

void RecordingSession::setScreenRecordingGranted(bool granted)
{
    publish(m_screenRecordingGranted, granted);
}

void RecordingSession::setSystemCaptureGranted(bool granted)
{
    publish(m_systemCaptureGranted, granted);
}

void RecordingSession::resetIdleGuard()
{
    m_idleNoticeAt = std::nullopt;
    m_idleDismissedAt = std::nullopt;
    publish(m_idleRecordingNotice, std::optional<QString>());
}

void RecordingSession::keepRecordingThroughSilence(const QDateTime &at)
{
    m_idleDismissedAt = at;
    publish(m_idleRecordingNotice, std::optional<QString>());
}

void RecordingSession::setIdleRecordingNotice(const std::optional<QString> &notice)
{
    publish(m_idleRecordingNotice, notice);
}

void RecordingSession::setSpeechQualityIsPoor(bool poor)
{
    publish(m_speechQualityIsPoor, poor);
}

void RecordingSession::setMicrophoneNamingGap(const std::optional<MicrophoneNamingGap> &gap)
{
    publish(m_microphoneNamingGap, gap);
}

void RecordingSession::resetStaleTrackReports()
{
    m_reportedStaleSystemTrack = false;
    m_reportedStaleMicTrack = false;
}

} // namespace velmora::appstate

/*
 * Holds the state of the current call: its status, start time, clock, permission flags and idle
 * notice, which other parts of the store follow as published properties. A status change reaches
 * the notifier set by installObservers, which counts it and runs the CPU sampler alongside the
 * recording. While ticking is on, a coroutine drives the clock and its stale-track and idle
 * checks. The methods here neither start nor stop capture; they keep the records that those steps
 * rely on.
 */
#include "RecordingSession.h"

#include "AppState/AppStateHelpers.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/TranscriptLines.h"
#include "Audio/AudioRoute.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/CPUSampler.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

// The session date is only a placeholder, the time of construction, until begin or setSessionDate
// replaces it.
RecordingSession::RecordingSession(RecordingSessionContext context)
    : m_context(std::move(context))
    , m_sessionDate(QDateTime::currentDateTimeUtc())
    , m_clock(std::make_unique<RecordingClockState>())
{ }

RecordingSession::~RecordingSession() = default;

// A paused call is still live; starting and stopping are not.
bool RecordingSession::isSessionLive() const
{
    const auto kind = m_status.value().kind;
    return kind == RecordingStatus::recording || kind == RecordingStatus::paused;
}

// Covers the transitions, when a new start or stop would collide with one under way. An account
// deletion makes the session busy even when it is idle.
bool RecordingSession::isBusy() const
{
    const auto kind = m_status.value().kind;
    return kind == RecordingStatus::starting || kind == RecordingStatus::stopping
        || m_context.accountDeletionInProgress();
}

bool RecordingSession::microphoneIsIsolated() const
{
    if (m_context.microphoneIsolatedOverride)
        return *m_context.microphoneIsolatedOverride;
    const QString route = AudioRoute::describeOutput();
    // On these outputs the other side's voice is not played into the room, so the microphone
    // should not pick it up. Any other route counts as not isolated, which keeps the echo filter
    // on.
    return route == u"builtin-headphones"_s || route == u"bluetooth"_s || route == u"airplay"_s;
}

// Collects the unfinished text of each source, system before microphone, skipping a source that
// has none. The filter then drops echoed lines, and is told whether echo is possible at all from
// the output route.
QList<ProvisionalLine> RecordingSession::provisionalLines() const
{
    QList<ProvisionalLine> lines;
    // A local copy, so the iterators below stay within one container.
    const auto interim = m_context.provisional.value();
    for (TranscriptSource source :
        { TranscriptSource(TranscriptSource::system), TranscriptSource(TranscriptSource::mic) })
        if (const auto it = interim.constFind(source.value); it != interim.constEnd())
            lines.append({ source, *it });
    return TranscriptDeduplicator::withoutEchoedProvisionals(
        lines, !microphoneIsIsolated(), callLanguage(m_context.route, m_context.defaults));
}

void RecordingSession::installObservers()
{
    // A second call must not replace the notifier or reset the status it compares with.
    if (m_statusWatch)
        return;
    m_observedStatus = m_status.value();
    m_statusWatch = m_status.addNotifier([this] {
        const RecordingStatus now = m_status.value();
        // Only a real change raises the revision; a notification that repeats the same status
        // leaves it alone.
        if (now != m_observedStatus)
            ++m_statusRevision;
        m_observedStatus = now;
        switch (now.kind) {
        case RecordingStatus::recording:
            ensureCPUSampler().start();
            break;
        case RecordingStatus::idle:
        case RecordingStatus::error:
            // Ending a call that never reached recording must not create a sampler just to stop
            // it.
            if (m_cpuSampler)
                m_cpuSampler->stop();
            break;
        // These leave the sampler as it is, so it keeps running through a pause until the session
        // ends in idle or error.
        case RecordingStatus::starting:
        case RecordingStatus::paused:
        case RecordingStatus::stopping:
            break;
        }
    });
}

// Creates the sampler at the first recording and reuses it for later ones, with a 5-second
// interval.
CPUSampler &RecordingSession::ensureCPUSampler()
{
    if (!m_cpuSampler) {
        m_cpuSampler = std::make_shared<CPUSampler>(5000ms);
        // Samples arrive on the sampler's own thread and are written on the main one, while this
        // area (the sampler's only holder) exists; the store's diagnostics outlive its areas.
        const std::shared_ptr<DevCallDiagnostics> &diagnostics = m_context.devCallDiagnostics;
        // The callback holds the sampler weakly, because a shared pointer kept inside the
        // sampler's own callback would keep it alive forever.
        m_cpuSampler->onSample
            = [&diagnostics, alive = std::weak_ptr<CPUSampler>(m_cpuSampler)](const CPUSampler::Sample &sample) {
                  (void)mainExecutor().post([&diagnostics, alive, sample] {
                      // The posted work may run after this area is gone, so both holders are
                      // checked at that point and not when the sample was taken.
                      if (!alive.lock() || !diagnostics)
                          return;
                      std::lock_guard lock(diagnostics->lock);
                      // Rounded to whole numbers: a load of 12.6 percent is logged as 13.
                      diagnostics->appendLocked(u"cpu_load"_s,
                          { { u"percent"_s, qlonglong(std::lround(sample.cpuPercent)) },
                              { u"window_s"_s, qlonglong(std::lround(sample.wallSeconds)) } });
                  });
              };
    }
    return *m_cpuSampler;
}

void RecordingSession::setStatus(const RecordingStatus &status)
{
    publish(m_status, status);
}

// Resets the times of the call only; the status, the ticking and the idle guard are set
// separately. The old stop time is cleared so that it cannot be paired with the new start.
void RecordingSession::begin(const QDateTime &now)
{
    m_startedAt = now;
    m_stoppedAt = std::nullopt;
    m_elapsed = RecordingElapsed { now, std::nullopt, 0 };
    // The header and the exports name the call by its start, not by the app's launch.
    publish(m_sessionDate, now);
}

void RecordingSession::tickClock(double elapsed)
{
    m_clock->tick(elapsed);
}

void RecordingSession::startTicking()
{
    // Without this a second start would leave two loops ticking the same clock.
    if (m_tickTask)
        m_tickTask->cancel();
    m_tickTask = m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> {
        Sleeper &sleeper = m_context.sleeper;
        while (!context.isCancelled()) {
            // Ticks before the first sleep, so the clock is right at once. At 250 ms a new second
            // shows at most about a quarter of a second late.
            tickRecordingClock();
            co_await sleeper.sleep(context, 250ms);
        }
    });
}

// Does nothing when no loop is running, so it may be called more than once.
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

// Forgets both the last notice and the last dismissal, so that silence in one call does not count
// in the next.
void RecordingSession::resetIdleGuard()
{
    m_idleNoticeAt = std::nullopt;
    m_idleDismissedAt = std::nullopt;
    publish(m_idleRecordingNotice, std::optional<QString>());
}

// Records when the user chose to go on; the next idle check weighs that time against the silence.
// The time of the notice itself is kept.
void RecordingSession::keepRecordingThroughSilence()
{
    m_idleDismissedAt = m_context.clock.now();
    publish(m_idleRecordingNotice, std::optional<QString>());
}

void RecordingSession::resumeAfterIdlePause()
{
    // If the call was already resumed or stopped another way, nothing happens and the notice is
    // left as it is.
    if (m_status.value().kind != RecordingStatus::paused)
        return;
    setIdleRecordingNotice(std::nullopt);
    resumeRecording();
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

// Lets each track be reported once more; while its flag is set, a track that stalls again stays
// unreported.
void RecordingSession::resetStaleTrackReports()
{
    m_reportedStaleSystemTrack = false;
    m_reportedStaleMicTrack = false;
}

} // namespace velmora::appstate

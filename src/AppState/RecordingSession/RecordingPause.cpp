// Pause and resume of a running call.

#include "RecordingSession.h"

#include "AppState/AppStateHelpers.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/Clock.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

void appendDiagnostics(const std::shared_ptr<DevCallDiagnostics> &diagnostics, const QString &event)
{
    if (!diagnostics)
        return;
    std::lock_guard lock(diagnostics->lock);
    diagnostics->appendLocked(event, {});
}

} // namespace

void RecordingSession::pauseRecording()
{
    if (m_status.value().kind != RecordingStatus::recording)
        return;
    if (m_context.analytics)
        m_context.analytics(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume));
    const QDateTime now = m_context.clock.now();
    m_context.resolvePendingStreamHandoff(u"Cloud transcription was still connecting when the recording paused."_s);
    m_context.captureGate->setAccepting(false);
    // The speech captured since the last chunk boundary belongs to the call: it goes to the
    // engine now, under the running generation, instead of being thrown away.
    for (const auto &chunker : { m_context.route.systemChunker(), m_context.route.micChunker() })
        if (chunker)
            chunker->flush();
    m_context.lastChunkText.clear();
    m_context.markRetainedAudioDiscontinuous();
    m_elapsed.pause(now);
    m_context.audioMeter->bindableLevel().setValue(0.0);
    setStatus(RecordingStatus::paused);
    m_context.invalidateBlindSpotWork();
    appendDiagnostics(m_context.devCallDiagnostics, u"recording_paused"_s);
}

void RecordingSession::resumeRecording()
{
    if (m_status.value().kind != RecordingStatus::paused)
        return;
    const QDateTime now = m_context.clock.now();
    m_elapsed.resume(now);
    // The chunk flushed at the pause may have come back meanwhile; the first chunk after the
    // pause is not stitched onto it.
    m_context.lastChunkText.clear();
    setStatus(RecordingStatus::recording);
    m_context.degradeStreamFailedDuringPause();
    m_context.captureGate->setAccepting(true);
    if (m_context.resumeCallLoops)
        m_context.resumeCallLoops();
    appendDiagnostics(m_context.devCallDiagnostics, u"recording_resumed"_s);
}

} // namespace velmora::appstate

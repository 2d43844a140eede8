// Pause and resume of a running call.

#include "AppState.h"

#include "AppState/CloudStream/CloudStream.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/Clock.h"
#include "Transcription/TranscriptionRoutePrimitives.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

void appendDiagnostics(const std::shared_ptr<DevCallDiagnostics> &diagnostics, const QString &event)
{
    if (!diagnostics)
        return;
    std::lock_guard lock(diagnostics->lock);
    diagnostics->appendLocked(event, {});
}

} // namespace

void AppState::pauseRecording()
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::recording)
        return;
    if (m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume));
    const QDateTime now = storeClockRef().now();
    m_cloudStream->resolvePendingDeepgramHandoff(
        u"Cloud transcription was still connecting when the recording paused."_s);
    liveAudioCaptureGate->setAccepting(false);
    // The speech captured since the last chunk boundary belongs to the call: it goes to the
    // engine now, under the running generation, instead of being thrown away.
    for (const auto &chunker : { m_route->systemChunker(), m_route->micChunker() })
        if (chunker)
            chunker->flush();
    lastChunkText.clear();
    if (m_retainedAudio->start())
        m_retainedAudio->markTimelineDiscontinuous();
    m_recording->pauseElapsed(now);
    audioMeter->bindableLevel().setValue(0.0);
    m_recording->setStatus(appstate::RecordingStatus::paused);
    m_liveWatches->invalidateBlindSpotWork();
    appendDiagnostics(devCallDiagnostics, u"recording_paused"_s);
}

void AppState::resumeRecording()
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::paused)
        return;
    const QDateTime now = storeClockRef().now();
    m_recording->resumeElapsed(now);
    // The chunk flushed at the pause may have come back meanwhile; the first chunk after the
    // pause is not stitched onto it.
    lastChunkText.clear();
    m_recording->setStatus(appstate::RecordingStatus::recording);
    m_cloudStream->degradeStreamFailedDuringPause();
    liveAudioCaptureGate->setAccepting(true);
    appendDiagnostics(devCallDiagnostics, u"recording_resumed"_s);
}

} // namespace velmora

// Pause and resume of a running call, and the settling of a cloud hand-off still connecting.

#include "AppState.h"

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
    resolvePendingDeepgramHandoff(u"Cloud transcription was still connecting when the recording paused."_s);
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
    invalidateBlindSpotWork();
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
    // A stream that failed during the pause degrades now, before the first chunk after the
    // pause reaches its dead route; not when the route has changed since.
    if (auto failure = std::exchange(m_pausedStreamFailure, std::nullopt);
        failure && failure->token == m_recording->generationToken())
        degradeLiveStreamToLocal(failure->message, failure->token, failure->state, failure->lease);
    liveAudioCaptureGate->setAccepting(true);
    appendDiagnostics(devCallDiagnostics, u"recording_resumed"_s);
}

bool AppState::resolvePendingDeepgramHandoff(const QString &message)
{
    if (!m_route->pendingDeepgramHandoff())
        return true;
    const appstate::PendingDeepgramHandoff handoff = *m_route->pendingDeepgramHandoff();
    // Reading the resolution and claiming the roll-back are one locked step of the state.
    const auto disposition
        = handoff.state ? handoff.state->claimRollback() : DeepgramHandoffState::FailureDisposition::claimedRollback;
    if (disposition == DeepgramHandoffState::FailureDisposition::healthyStream) {
        if (handoff.previousRouteLease)
            completeDeepgramHandoff(handoff.previousTranscriber, handoff.previousRouteLease, handoff.generationToken);
        else
            m_route->setPendingDeepgramHandoff({});
        return true;
    }
    restoreEngineAfterFailedDeepgramHandoff(handoff.settings, handoff.previousTranscriber, handoff.previousRouteLease,
        handoff.preReadyBuffer, handoff.generationToken, message);
    return !m_route->pendingDeepgramHandoff();
}

} // namespace velmora

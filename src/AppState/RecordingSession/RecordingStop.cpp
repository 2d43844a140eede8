// The end of a call: the record/stop toggle, the one stop task and the stop sequence.

#include "RecordingSession.h"

#include "AppState/AppStateHelpers.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioRoute.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/SystemAudioCapture.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Platform/Async.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/RussianSpeakerReconciliation.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString firstMeetingAskedKey = u"feedback.firstMeeting.asked"_s;
// The recordings of 10 seconds or more this installation has made; only the first one asks.
const QString recordedMeetingCountKey = u"feedback.recordedMeetingCount"_s;

} // namespace

void RecordingSession::toggleRecording()
{
    switch (m_status.value().kind) {
    case RecordingStatus::idle:
    case RecordingStatus::error:
        m_context.beginRecordingIfConsented();
        break;
    case RecordingStatus::starting:
    case RecordingStatus::stopping:
        break;
    case RecordingStatus::recording:
    case RecordingStatus::paused:
        if (!m_stopTask)
            m_stopTask = beginStopRecording();
        break;
    }
}

void RecordingSession::stopFromNotification()
{
    if (!isSessionLive() || m_stopTask)
        return;
    m_stopTask = beginStopRecording();
}

TaskHandle<void> RecordingSession::beginStopRecording()
{
    // Under the store's lifetime, which the store closes (cancelling the stop and waiting for it
    // to unwind) before its areas go.
    return m_context.storeLifetime.spawn([this](TaskContext context) -> QCoro::Task<void> {
        co_await stopRecording(context);
        m_stopTask.reset();
    });
}

QCoro::Task<bool> RecordingSession::waitAtMost(
    TaskContext context, std::function<QCoro::Task<void>()> wait, std::chrono::milliseconds limit)
{
    // The waits of the route primitives ignore cancellation, so they cannot simply be raced under
    // a deadline (the loser would be awaited): the wait runs on its own and whichever of it and
    // the timer comes first resumes the stop; the other finds the stop already resumed.
    auto settled = std::make_shared<std::atomic_bool>(false);
    Sleeper &sleeper = m_context.sleeper;
    TaskHandle<void> timer;
    const bool finished = co_await withCheckedContinuation<bool>(
        [&](CheckedContinuation<bool> continuation) {
            m_context.storeLifetime.spawn(
                [wait = std::move(wait), continuation, settled](TaskContext) -> QCoro::Task<void> {
                    co_await wait();
                    if (!settled->exchange(true) && !continuation.isResumed())
                        continuation.resume(true);
                });
            timer = async::spawn(
                context, [&sleeper, limit, continuation, settled](TaskContext child) -> QCoro::Task<void> {
                    co_await sleeper.sleep(child, limit);
                    if (!settled->exchange(true) && !continuation.isResumed())
                        continuation.resume(false);
                });
        },
        { .name = "stop.boundedWait", .fallback = false, .context = context });
    settled->store(true);
    timer.cancel();
    co_return finished;
}

QCoro::Task<void> RecordingSession::stopRecording(TaskContext context)
{
    Clock &clock = m_context.clock;
    TranscriptionRoute &route = m_context.route;
    const QDateTime now = clock.now();
    // After each wait: a store released meanwhile (its teardown cancels this task) is left alone,
    // whatever the awaited engine call did with the cancellation.
    const auto abandoned = [&context] { return context.isCancelled(); };

    // Nothing captured from here on enters a chunk buffer or the retained audio.
    m_context.captureGate->setAccepting(false);
    setStatus(RecordingStatus::stopping);
    m_context.forgetPausedStreamFailure();
    resetIdleGuard();
    m_stoppedAt = now;
    m_context.sealRetainedAudio();
    qCInfo(Log::audio, "record stop — %s", qUtf8Printable(AudioRoute::describeOutputLevel()));

    if (m_startedAt && m_startedAt->msecsTo(now) >= 10'000) {
        UserDefaults &defaults = m_context.defaults;
        const qint64 recorded = std::max<qint64>(0, defaults.integer(recordedMeetingCountKey).value_or(0)) + 1;
        defaults.setInteger(recordedMeetingCountKey, recorded);
        // Only the first real call asks, and an answer that could go nowhere is not asked for.
        if (recorded == 1 && !defaults.boolValue(firstMeetingAskedKey) && m_context.feedbackCanBeSent
            && m_context.feedbackCanBeSent()) {
            defaults.setBool(firstMeetingAskedKey, true);
            setShowFirstMeetingFeedback(true);
        }
    }

    reportSessionOutcome(m_startedAt);

    if (m_context.micCapture)
        m_context.micCapture->stop();
    if (m_context.systemCapture)
        co_await std::shared_ptr<SystemAudioCapture>(m_context.systemCapture)->stop(context);
    if (abandoned())
        co_return;

    m_context.resolvePendingStreamHandoff(u"Cloud transcription was still connecting when the recording stopped."_s);

    // Engines replaced earlier in the call: their stale queued work goes now, so that the last
    // chunks do not wait behind it on a shared runtime; they are shut down once the live route
    // has drained.
    QList<std::shared_ptr<TranscriptionService>> retiring;
    for (const auto &engine : std::as_const(route.retiringTranscribers()))
        if (engine && engine != route.transcriber())
            retiring.append(engine);
    route.clearRetiringTranscribers();
    route.setPendingDeepgramHandoff({});
    route.clearPendingDeepgramPrevious();
    for (const auto &engine : std::as_const(retiring)) {
        co_await engine->cancelPendingTranscriptions(context, m_chunkGeneration);
        if (abandoned())
            co_return;
    }

    // The last audio of the call is transcribed under the call's own generation, and every chunk
    // in flight is admitted, before the generation moves on: lines are admitted only while the
    // generation a chunk was cut under is current, so advancing first would drop them.
    m_context.holdPostStopRouteLease(route.activeChunkRouteLease());
    for (const auto &chunker : { route.systemChunker(), route.micChunker() })
        if (chunker)
            chunker->flush();
    if (route.deepgramRollbackReplayTask() && !route.deepgramRollbackReplayTask()->isFinished()) {
        const TaskHandle<void> replay = *route.deepgramRollbackReplayTask();
        if (!co_await waitAtMost(
                context, [replay]() -> QCoro::Task<void> { co_await replay.wait(); }, stopDrainLimit))
            qCWarning(Log::audio, "record stop — buffered-audio replay still running after %llds; stopping without it",
                qlonglong(stopDrainLimit.count() / 1000));
        if (abandoned())
            co_return;
    }
    if (const auto lease = m_context.postStopRouteLease(); lease && lease->inFlight() > 0) {
        if (!co_await waitAtMost(
                context, [lease]() -> QCoro::Task<void> { co_await lease->waitUntilDrained(); }, stopDrainLimit))
            qCWarning(Log::audio,
                "record stop — %d chunk(s) still in flight after %llds; their audio is kept for a later decode",
                lease->inFlight(), qlonglong(stopDrainLimit.count() / 1000));
        if (abandoned())
            co_return;
    }
    // What no engine answered by now is kept like a failed chunk: the generation moves on next,
    // with no wait in between, and every later answer is stale.
    if (m_context.giveUpChunksInFlight)
        m_context.giveUpChunksInFlight();

    advanceChunkGeneration();
    if (m_generationToken)
        m_generationToken->setGeneration(m_chunkGeneration);
    if (const std::shared_ptr<TranscriptionService> live = route.transcriber()) {
        co_await live->cancelPendingTranscriptions(context, m_chunkGeneration);
        if (abandoned())
            co_return;
    }
    for (const auto &engine : std::as_const(retiring)) {
        co_await engine->cancelPendingTranscriptions(context, m_chunkGeneration);
        co_await engine->shutdown(context);
        if (abandoned())
            co_return;
    }

    // An on-device speaker labeller finishes the call's audio, and its speakers relabel the far
    // side's lines unless another call has begun meanwhile.
    if (const auto labeller = std::dynamic_pointer_cast<LocalDiarizedTranscription>(route.transcriber())) {
        const int generation = m_chunkGeneration;
        const QUuid sessionID = m_context.currentSessionID();
        // Bounded like the drain: a labeller that never finishes must not hold the stop.
        const bool finished = co_await waitAtMost(
            context,
            [labeller, lifetime = m_context.storeLifetime.context()]() -> QCoro::Task<void> {
                co_await labeller->finishAudio(lifetime);
            },
            stopDrainLimit);
        if (abandoned())
            co_return;
        if (!finished) {
            qCWarning(Log::audio,
                "record stop — the speaker labeller did not finish within %llds; lines keep their labels",
                qlonglong(stopDrainLimit.count() / 1000));
        } else {
            // The whole recording's segments, also those confirmed before a break in its audio.
            const QList<SpeakerSegment> segments
                = labeller->closed() ? QList<SpeakerSegment> {} : labeller->recordingSpeakerSegments();
            if (m_chunkGeneration == generation && m_context.currentSessionID() == sessionID)
                m_context.replaceTranscript(RussianSpeakerReconciliation::apply(
                    segments, labeller->recordingID(), m_context.transcript.value()));
        }
    }

    setGenerationToken(nullptr);
    route.setActiveChunkRouteLease({});
    route.setSystemChunker({});
    route.setMicChunker({});

    route.finishStreamers();

    stopTicking();
    m_context.invalidateBlindSpotWork();
    m_context.stopCallLoops();

    m_context.audioMeter->bindableLevel().setValue(0.0);
    publish(m_context.provisional, QMap<TranscriptSource::Value, QString>());
    setStatus(RecordingStatus::idle);
    setPendingPracticeRecording(false);
    m_context.reconcileTranscriptionSelection();
    // The loop's scan is over with the call; one last scan reads what the call said up to its end.
    if (m_context.scanClosingCall)
        m_context.scanClosingCall();

    m_context.publishRetainedAudioSeconds();
    // Every chunk has had its answer: audio no engine decoded stays with the call's save.
    const bool awaitsWords = m_context.finishKeptAudio && m_context.finishKeptAudio();
    m_context.saveCall();

    if (const std::shared_ptr<DevCallDiagnostics> &diagnostics = m_context.devCallDiagnostics) {
        QVariantMap fields = m_context.assistantCallCounts();
        const QDateTime end = m_stoppedAt.value_or(clock.now());
        fields.insert(u"recordingStoppedAt"_s,
            m_stoppedAt ? QVariant(double(m_stoppedAt->toMSecsSinceEpoch()) / 1000.0) : QVariant(0));
        fields.insert(u"durationSeconds"_s,
            m_startedAt ? QVariant(std::max(0.0, double(m_startedAt->msecsTo(end)) / 1000.0)) : QVariant(0));
        fields.insert(u"transcriptEntries"_s, int(m_context.transcript.value().size()));
        diagnostics->endCall(fields);
    }

    if (route.activeRecordingSettings() && route.activeRecordingSettings()->postStopFinalPassEnabled
        && route.activeRecordingSettings()->engine == TranscriptionEngine::local && !awaitsWords)
        m_context.scheduleLocalFinalPass();
    if (m_context.callBelongsToHistoryOwner() && Config::firefliesTranscriptEnhanceEnabled(m_context.defaults)
        && m_context.notesConnectorPreferred() && !m_context.transcript.value().isEmpty())
        m_context.scheduleEnhance();

    route.forgetRecordingAccount();
    if (m_context.transcribePendingCalls)
        m_context.transcribePendingCalls();
}

} // namespace velmora::appstate

// The end of a call: the record/stop toggle, the one stop task and the stop sequence.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioRoute.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/SystemAudioCapture.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Integrations/DeepgramStreamer.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/LocalFinalPass.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/RussianSpeakerReconciliation.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString firstMeetingAskedKey = u"feedback.firstMeeting.asked"_s;

} // namespace

Clock &AppState::storeClockRef() const
{
    return m_dependencies.storeClock ? *m_dependencies.storeClock : systemClock();
}

Sleeper &AppState::storeSleeperRef() const
{
    return m_dependencies.storeSleeper ? *m_dependencies.storeSleeper : systemSleeper();
}

void AppState::toggleRecording()
{
    switch (m_recording->status().value().kind) {
    case appstate::RecordingStatus::idle:
    case appstate::RecordingStatus::error:
        m_recordingStart->beginRecordingIfConsented();
        break;
    case appstate::RecordingStatus::starting:
    case appstate::RecordingStatus::stopping:
        break;
    case appstate::RecordingStatus::recording:
    case appstate::RecordingStatus::paused:
        if (!m_recording->stopTask())
            m_recording->setStopTask(beginStopRecording());
        break;
    }
}

void AppState::stopFromNotification()
{
    if (!isSessionLive() || m_recording->stopTask())
        return;
    m_recording->setStopTask(beginStopRecording());
}

TaskHandle<void> AppState::beginStopRecording()
{
    QPointer<AppState> weak(this);
    return m_lifetime.spawn([weak](TaskContext context) -> QCoro::Task<void> {
        AppState *state = weak.data();
        if (!state)
            co_return;
        co_await state->stopRecording(context);
        if (AppState *alive = weak.data())
            alive->recording().setStopTask(std::nullopt);
    });
}

QCoro::Task<bool> AppState::waitAtMost(
    TaskContext context, std::function<QCoro::Task<void>()> wait, std::chrono::milliseconds limit)
{
    // The waits of the route primitives ignore cancellation, so they cannot simply be raced under
    // a deadline (the loser would be awaited): the wait runs on its own and whichever of it and
    // the timer comes first resumes the stop; the other finds the stop already resumed.
    auto settled = std::make_shared<std::atomic_bool>(false);
    Sleeper &sleeper = storeSleeperRef();
    TaskHandle<void> timer;
    const bool finished = co_await withCheckedContinuation<bool>(
        [&](CheckedContinuation<bool> continuation) {
            m_lifetime.spawn([wait = std::move(wait), continuation, settled](TaskContext) -> QCoro::Task<void> {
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

QCoro::Task<void> AppState::stopRecording(TaskContext context)
{
    Clock &clock = storeClockRef();
    const QDateTime now = clock.now();
    // After each wait: a store released meanwhile (its teardown cancels this task) is left alone,
    // whatever the awaited engine call did with the cancellation.
    QPointer<AppState> weak(this);
    const auto abandoned = [&weak, &context] { return !weak || context.isCancelled(); };

    // Nothing captured from here on enters a chunk buffer or the retained audio.
    liveAudioCaptureGate->setAccepting(false);
    m_recording->setStatus(appstate::RecordingStatus::stopping);
    m_cloudStream->forgetPausedStreamFailure();
    m_recording->resetIdleGuard();
    m_recording->setStoppedAt(now);
    m_retainedAudio->seal();
    qCInfo(Log::audio, "record stop — %s", qUtf8Printable(AudioRoute::describeOutputLevel()));

    if (m_recording->startedAt() && m_recording->startedAt()->msecsTo(now) >= 10'000) {
        UserDefaults &defaults = userDefaults();
        if (!defaults.boolValue(firstMeetingAskedKey)) {
            defaults.setBool(firstMeetingAskedKey, true);
            m_recording->setShowFirstMeetingFeedback(true);
        }
    }

    if (micCapture)
        micCapture->stop();
    if (systemCapture)
        co_await std::shared_ptr<SystemAudioCapture>(systemCapture)->stop(context);
    if (abandoned())
        co_return;

    m_cloudStream->resolvePendingDeepgramHandoff(
        u"Cloud transcription was still connecting when the recording stopped."_s);

    // Engines replaced earlier in the call: their stale queued work goes now, so that the last
    // chunks do not wait behind it on a shared runtime; they are shut down once the live route
    // has drained.
    QList<std::shared_ptr<TranscriptionService>> retiring;
    for (const auto &engine : std::as_const(m_route->retiringTranscribers()))
        if (engine && engine != m_route->transcriber())
            retiring.append(engine);
    m_route->clearRetiringTranscribers();
    m_route->setPendingDeepgramHandoff({});
    m_route->clearPendingDeepgramPrevious();
    for (const auto &engine : std::as_const(retiring)) {
        co_await engine->cancelPendingTranscriptions(context, m_recording->chunkGeneration());
        if (abandoned())
            co_return;
    }

    // The last audio of the call is transcribed under the call's own generation, and every chunk
    // in flight is admitted, before the generation moves on: lines are admitted only while the
    // generation a chunk was cut under is current, so advancing first would drop them.
    m_finalPass->holdPostStopRouteLease(m_route->activeChunkRouteLease());
    for (const auto &chunker : { m_route->systemChunker(), m_route->micChunker() })
        if (chunker)
            chunker->flush();
    if (m_route->deepgramRollbackReplayTask() && !m_route->deepgramRollbackReplayTask()->isFinished()) {
        const TaskHandle<void> replay = *m_route->deepgramRollbackReplayTask();
        if (!co_await waitAtMost(
                context, [replay]() -> QCoro::Task<void> { co_await replay.wait(); }, appstate::stopDrainLimit))
            qCWarning(Log::audio, "record stop — buffered-audio replay still running after %llds; stopping without it",
                qlonglong(appstate::stopDrainLimit.count() / 1000));
        if (abandoned())
            co_return;
    }
    if (const auto lease = m_finalPass->postStopRouteLease(); lease && lease->inFlight() > 0) {
        if (!co_await waitAtMost(
                context, [lease]() -> QCoro::Task<void> { co_await lease->waitUntilDrained(); },
                appstate::stopDrainLimit))
            qCWarning(Log::audio, "record stop — %d chunk(s) still in flight after %llds; their lines are dropped",
                lease->inFlight(), qlonglong(appstate::stopDrainLimit.count() / 1000));
        if (abandoned())
            co_return;
    }

    m_recording->advanceChunkGeneration();
    if (m_recording->generationToken())
        m_recording->generationToken()->setGeneration(m_recording->chunkGeneration());
    if (const std::shared_ptr<TranscriptionService> live = m_route->transcriber()) {
        co_await live->cancelPendingTranscriptions(context, m_recording->chunkGeneration());
        if (abandoned())
            co_return;
    }
    for (const auto &engine : std::as_const(retiring)) {
        co_await engine->cancelPendingTranscriptions(context, m_recording->chunkGeneration());
        co_await engine->shutdown(context);
        if (abandoned())
            co_return;
    }

    // An on-device speaker labeller finishes the call's audio, and its speakers relabel the far
    // side's lines unless another call has begun meanwhile.
    if (const auto labeller = std::dynamic_pointer_cast<LocalDiarizedTranscription>(m_route->transcriber())) {
        const int generation = m_recording->chunkGeneration();
        const QUuid sessionID = currentSessionID;
        // Bounded like the drain: a labeller that never finishes must not hold the stop.
        const bool finished = co_await waitAtMost(
            context,
            [labeller, lifetime = m_lifetime.context()]() -> QCoro::Task<void> {
                co_await labeller->finishAudio(lifetime);
            },
            appstate::stopDrainLimit);
        if (abandoned())
            co_return;
        if (!finished) {
            qCWarning(Log::audio,
                "record stop — the speaker labeller did not finish within %llds; lines keep their labels",
                qlonglong(appstate::stopDrainLimit.count() / 1000));
        } else {
            const QList<SpeakerSegment> segments = labeller->closed() || labeller->speakerFailed()
                ? QList<SpeakerSegment> {}
                : labeller->speakerSegments();
            if (m_recording->chunkGeneration() == generation && currentSessionID == sessionID)
                transcript = RussianSpeakerReconciliation::apply(segments, labeller->recordingID(), transcript.value());
        }
    }

    m_recording->setGenerationToken(nullptr);
    m_route->setActiveChunkRouteLease({});
    m_route->setSystemChunker({});
    m_route->setMicChunker({});

    m_route->finishStreamers();

    m_recording->stopTicking();
    m_liveWatches->invalidateBlindSpotWork();
    for (auto *loop : { &agendaTask, &factCheckLoopTask, &rhetoricLoopTask, &facilitationLoopTask }) {
        if (*loop)
            (*loop)->cancel();
        loop->reset();
    }
    m_savedCalls->stopAutosave();
    if (digestTask) {
        digestTask->cancel();
        digestTask.reset();
    }

    audioMeter->bindableLevel().setValue(0.0);
    provisional = QMap<TranscriptSource::Value, QString>();
    m_recording->setStatus(appstate::RecordingStatus::idle);
    m_recording->setPendingPracticeRecording(false);
    m_engineSelection->reconcilePublishedTranscriptionSelection();

    m_retainedAudio->publishHeldSeconds();
    m_savedCalls->save(false);

    if (devCallDiagnostics) {
        QVariantMap fields;
        const QDateTime end = m_recording->stoppedAt().value_or(clock.now());
        fields.insert(u"recordingStoppedAt"_s,
            m_recording->stoppedAt() ? QVariant(double(m_recording->stoppedAt()->toMSecsSinceEpoch()) / 1000.0)
                                     : QVariant(0));
        fields.insert(u"durationSeconds"_s,
            m_recording->startedAt() ? QVariant(std::max(0.0, double(m_recording->startedAt()->msecsTo(end)) / 1000.0))
                                     : QVariant(0));
        fields.insert(u"transcriptEntries"_s, int(transcript.value().size()));
        fields.insert(u"assistantAttempts"_s, int(aiExchangeEvidence.value().size()));
        fields.insert(u"blindSpotAttempts"_s, blindSpotAttempts);
        fields.insert(u"blindSpotSuccesses"_s, blindSpotSuccesses);
        devCallDiagnostics->endCall(fields);
    }

    if (m_route->activeRecordingSettings() && m_route->activeRecordingSettings()->postStopFinalPassEnabled
        && m_route->activeRecordingSettings()->engine == TranscriptionEngine::local)
        m_finalPass->scheduleLocalFinalPass(LocalFinalPassTrigger::automatic);
    const MCPConnectionManager *const manager = mcp.data();
    if (currentSessionOwnerAccountID && *currentSessionOwnerAccountID == m_accountScope->historyOwnerID()
        && Config::firefliesTranscriptEnhanceEnabled(userDefaults()) && manager && manager->prefersMCP(u"fireflies"_s)
        && !transcript.value().isEmpty())
        m_transcriptEnhancement->scheduleEnhance();

    m_route->forgetRecordingAccount();
}

} // namespace velmora

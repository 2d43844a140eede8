// The cloud stream route: starting both track streams, the hand-off from a running engine, and
// stream results becoming transcript lines. Stream callbacks and chunk handlers run on other
// threads; they touch only the route's lock-guarded objects and post the rest to the main thread.

#include "AppStateCloudStreamRoute.h"

#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/SessionAudioRecorder.h"
#include "Integrations/DeepgramAuth.h"
#include "Integrations/DeepgramStreamer.h"
#include "Net/BackendPinning.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/ExternalText.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

using Route = std::shared_ptr<AppState::CloudStreamRoute>;

constexpr auto readyLimit = 12s;

QString withoutControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            out.append(u' ');
        else
            out.append(c);
    }
    return out;
}

// A final line passed on: ingested on the main thread while the route's generation is current.
void passOn(const QPointer<AppState> &weak, const Route &route, const DeepgramPreReadyBuffer::Result &result)
{
    async::postToMainThread(weak, [route, result](AppState &state) {
        if (state.recording().chunkGeneration() != route->token->generation())
            return;
        state.ingestStreamedLine(result.text, result.source, appstate::streamSpeakerLabel(result.speakerIndex),
            TranscriptionEngine::deepgram, result.receivedAt);
    });
}

// Both tracks ready and the buffers cut over: the staged lines go in, the previous engine retires.
void succeed(const QPointer<AppState> &weak, const Route &route)
{
    if (route->preReadyBuffer)
        for (const DeepgramPreReadyBuffer::Result &result : route->preReadyBuffer->commitSuccessful())
            passOn(weak, route, result);
    if (route->previousTranscriber && route->previousRouteLease)
        async::postToMainThread(weak, [route](AppState &state) {
            state.completeDeepgramHandoff(route->previousTranscriber, route->previousRouteLease, route->token);
        });
}

// The failure handler: a pending hand-off is claimed for rollback and settled on the main
// thread; anything else is a healthy stream (or none to roll back).
DeepgramHandoffState::FailureDisposition claimFailure(
    const QPointer<AppState> &weak, const Route &route, const QString &message)
{
    if (!route->restoreSettings || !route->previousTranscriber || !route->handoffState)
        return DeepgramHandoffState::FailureDisposition::healthyStream;
    const auto disposition = route->handoffState->claimRollback();
    if (disposition != DeepgramHandoffState::FailureDisposition::healthyStream)
        async::postToMainThread(weak, [message](AppState &state) { state.resolvePendingDeepgramHandoff(message); });
    return disposition;
}

// The failure path: a failure no hand-off takes back degrades the route to the device.
void failStream(const QPointer<AppState> &weak, const Route &route, const QString &message)
{
    const QString shown = appstate::cloudNoticeText(message);
    if (claimFailure(weak, route, shown) != DeepgramHandoffState::FailureDisposition::healthyStream)
        return;
    async::postToMainThread(weak, [route, shown](AppState &state) {
        state.degradeLiveStreamToLocal(shown, route->token, route->degrade, route->lease);
    });
}

void installCallbacks(
    const QPointer<AppState> &weak, const Route &route, DeepgramStreamer &streamer, TranscriptSource source, bool grant)
{
    const bool system = source == TranscriptSource::system;
    const auto track = system ? DeepgramHandoffState::Track::system : DeepgramHandoffState::Track::microphone;
    const QString prefix = system ? u"Deepgram: "_s : u"Deepgram microphone: "_s;

    streamer.onReady = [weak, route, track] {
        if (route->handoffState && route->handoffState->markReady(track))
            succeed(weak, route);
    };
    streamer.onResult = [weak, route, source](const QString &text, std::optional<int> speaker) {
        const DeepgramPreReadyBuffer::Result result { withoutControlCharacters(text), source, speaker,
            route->token->timestampForStreamingResult(route->now()) };
        if (!route->preReadyBuffer) {
            passOn(weak, route, result);
            return;
        }
        const auto disposition = route->preReadyBuffer->stage(result);
        if (disposition.kind == DeepgramPreReadyBuffer::ResultDisposition::Kind::deliver && disposition.result)
            passOn(weak, route, *disposition.result);
    };
    streamer.onError = [weak, route, prefix](const QString &message) {
        const QString shown = prefix + appstate::cloudNoticeText(message);
        async::postToMainThread(
            weak, [route, shown](AppState &state) { state.showCloudStreamError(route->token, shown); });
    };
    streamer.onInterim = [weak, route, source](const QString &text) {
        const QString interim = withoutControlCharacters(text);
        async::postToMainThread(weak, [route, source, interim](AppState &state) {
            if (state.recording().chunkGeneration() != route->token->generation()
                || state.recording().status().value().kind != appstate::RecordingStatus::recording)
                return;
            state.setProvisional(interim, source);
        });
    };
    streamer.onTerminalFailure = [weak, route](const QString &message) { failStream(weak, route, message); };
    if (grant)
        streamer.onFallback = [weak, route](const QString &message) { failStream(weak, route, message); };
}

} // namespace

QDateTime AppState::CloudStreamRoute::now() const
{
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

std::optional<AppState::CloudStreamRoute::Degraded> AppState::CloudStreamRoute::degraded(TranscriptSource source) const
{
    auto fallback = degrade->transcriber();
    if (!fallback)
        return std::nullopt;
    return Degraded { std::move(fallback), source == TranscriptSource::system ? systemBarrier : micBarrier };
}

void AppState::showCloudStreamError(const std::shared_ptr<RecordingGenerationToken> &routeToken, const QString &message)
{
    const auto kind = m_recording->status().value().kind;
    if (m_recording->generationToken() != routeToken
        || (kind != appstate::RecordingStatus::starting && kind != appstate::RecordingStatus::recording))
        return;
    lastError = message;
}

std::optional<QString> appstate::streamSpeakerLabel(std::optional<int> index)
{
    if (!index)
        return std::nullopt;
    const int letter = std::clamp(*index, 0, 25);
    return u"Speaker "_s + QChar(u'A' + letter);
}

QString appstate::cloudNoticeText(const QString &message)
{
    return ExternalText::plainLine(message, 200);
}

void AppState::spawnCloudRouteTask(std::function<QCoro::Task<void>(TaskContext)> body)
{
    m_route->cloudRouteTasks()->add(m_lifetime.spawn(std::move(body), &mainExecutor()));
}

AudioChunkBuffer::ChunkHandler AppState::cloudStreamChunkHandler(
    const std::shared_ptr<CloudStreamRoute> &route, TranscriptSource source)
{
    QPointer<AppState> weak(this);
    return [weak, route, source](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
        const QDateTime capturedAt = std::max(
            route->now().addMSecs(-qint64(std::max(0.0, timing.captureSpan) * 1000)), route->token->routeStartedAt());
        // A pending hand-off keeps the chunk for a rollback; nothing else happens to it.
        if (route->preReadyBuffer
            && route->preReadyBuffer->capture(wav, timing.audioDuration, source, capturedAt, timing.startSample))
            return;
        const auto degraded = route->degraded(source);
        if (!degraded)
            return; // the stream has the same audio from the sample observer
        if (!route->lease->tryEnter())
            return;
        const auto barrier = degraded->barrier;
        const quint64 ticket = barrier->registerTicket();
        const int generation = route->token->generation();
        const auto fallback = degraded->fallback;
        const auto lease = route->lease;
        const std::optional<qint64> startSample = timing.startSample;
        const appstate::ReleasedOnce release([barrier, ticket, lease] {
            barrier->finish(ticket);
            lease->finish();
        });
        // Capture thread: the task is the store's, so it starts from the main thread.
        [[maybe_unused]] const bool posted = async::postToMainThread(weak,
            [weak, wav, source, generation, fallback, capturedAt, startSample, barrier, ticket, release](
                AppState &owner) {
                owner.m_lifetime.spawn(
                    [weak, wav, source, generation, fallback, capturedAt, startSample, barrier, ticket, release](
                        TaskContext context) -> QCoro::Task<void> {
                        co_await barrier->waitForTurn(ticket);
                        if (AppState *state = weak.data()) {
                            try {
                                co_await state->dispatchTranscription(context, wav, source, generation, fallback,
                                    TranscriptionEngine(TranscriptionEngine::local), capturedAt, startSample,
                                    std::nullopt);
                            } catch (...) {
                                // Never thrown by the road; the ticket and the lease are released regardless.
                            }
                        }
                    },
                    &mainExecutor());
            });
    };
}

void AppState::startDeepgram(double chunkSeconds, std::shared_ptr<RecordingGenerationToken> generationToken,
    const QString &language, const QStringList &keyterms, std::shared_ptr<AudioChunkBuffer> reusingSystemChunker,
    std::shared_ptr<AudioChunkBuffer> reusingMicChunker,
    std::shared_ptr<const RecordingSettingsSnapshot> restoreOnFailedHandoff,
    std::shared_ptr<TranscriptionService> restoreTranscriberOnFailedHandoff,
    std::shared_ptr<TranscriptionRouteLease> restoreRouteLeaseOnFailedHandoff)
{
    const bool handoff = restoreOnFailedHandoff != nullptr;
    QPointer<AppState> weak(this);

    // 1. The backend grant over the call's managed authorization, unless one is injected.
    DeepgramAuth auth = m_dependencies.deepgramAuthOverride ? *m_dependencies.deepgramAuthOverride : [this] {
        ManagedAudioAuthorization authorization;
        if (m_route->recordingManagedAudioAuthorization()) {
            authorization = *m_route->recordingManagedAudioAuthorization();
        } else {
            authorization.tokenProvider
                = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            authorization.currentValidator = [](TaskContext) -> QCoro::Task<bool> { co_return false; };
        }
        return DeepgramAuth::grant(DeepgramGrantLease(std::move(authorization), BackendPinning::shared()));
    }();

    // 2-3. The route's objects.
    auto route = std::make_shared<CloudStreamRoute>();
    route->token = generationToken;
    route->degrade = std::make_shared<LiveStreamDegradeState>();
    route->lease = std::make_shared<TranscriptionRouteLease>();
    route->clock = m_dependencies.storeClock;
    if (handoff) {
        route->handoffState = std::make_shared<DeepgramHandoffState>();
        route->preReadyBuffer = std::make_shared<DeepgramPreReadyBuffer>();
        route->restoreSettings = *restoreOnFailedHandoff;
        route->previousTranscriber = restoreTranscriberOnFailedHandoff;
        route->previousRouteLease = restoreRouteLeaseOnFailedHandoff;
        if (restoreTranscriberOnFailedHandoff)
            m_route->setPendingDeepgramHandoff(
                appstate::PendingDeepgramHandoff { *restoreOnFailedHandoff, restoreTranscriberOnFailedHandoff,
                    restoreRouteLeaseOnFailedHandoff, route->handoffState, route->preReadyBuffer, generationToken });
    }
    route->systemBarrier = std::make_shared<TranscriptionReplayBarrier>(true);
    route->micBarrier = std::make_shared<TranscriptionReplayBarrier>(true);

    // 4-7. The streamers; only the system track asks for speaker labels.
    const auto makeStreamer = [&](bool diarize) {
        if (m_dependencies.deepgramStreamerFactory)
            return m_dependencies.deepgramStreamerFactory(auth, diarize, language, keyterms);
        return DeepgramStreamer::create(auth, diarize, language, keyterms);
    };
    auto system = makeStreamer(true);
    auto mic = makeStreamer(false);
    installCallbacks(weak, route, *system, TranscriptSource::system, auth.isGrant());
    installCallbacks(weak, route, *mic, TranscriptSource::mic, auth.isGrant());
    m_route->setStreamers(system, mic);
    system->start();
    mic->start();

    // 8. The readiness limit; its claim finds a healthy hand-off and does nothing then.
    if (handoff) {
        Sleeper *sleeper = m_dependencies.storeSleeper ? m_dependencies.storeSleeper : &systemSleeper();
        spawnCloudRouteTask([weak, route, sleeper](TaskContext context) -> QCoro::Task<void> {
            co_await sleeper->sleep(context, readyLimit);
            if (context.isCancelled() || !weak)
                co_return;
            claimFailure(weak, route, u"Connection timed out before both audio tracks became ready."_s);
        });
    }

    // 9-12. Chunk handlers and sample observers, then the buffers cut over to them.
    const std::weak_ptr<DeepgramStreamer> weakSystem = system;
    const std::weak_ptr<DeepgramStreamer> weakMic = mic;
    AudioChunkBuffer::SampleHandler retain = m_retainedAudio->start() ? m_retainedAudio->sampleObserver() : nullptr;
    AudioChunkBuffer::SampleHandler systemObserver = [weakSystem, retain](std::span<const qint16> samples) {
        if (const auto streamer = weakSystem.lock())
            streamer->send(QList<qint16>(samples.begin(), samples.end()));
        if (retain)
            retain(samples);
    };
    AudioChunkBuffer::SampleHandler micObserver = [weakMic](std::span<const qint16> samples) {
        if (const auto streamer = weakMic.lock())
            streamer->send(QList<qint16>(samples.begin(), samples.end()));
    };
    const double overlap = appstate::boundedSeconds(u"1.5"_s, 1.5, 5);
    const double slack = appstate::boundedSeconds(u"0"_s, 0, 3);
    const auto cutOver = [&](std::shared_ptr<AudioChunkBuffer> reused, const QString &label,
                             AudioChunkBuffer::ChunkHandler handler, AudioChunkBuffer::SampleHandler observer) {
        const bool wasReused = reused != nullptr;
        auto buffer = wasReused
            ? std::move(reused)
            : std::make_shared<AudioChunkBuffer>(chunkSeconds, label, overlap, slack, liveAudioCaptureGate, handler);
        buffer->reconfigure(std::move(handler), std::move(observer), wasReused, wasReused);
        return buffer;
    };
    m_route->setSystemChunker(cutOver(std::move(reusingSystemChunker), u"system-stream"_s,
        cloudStreamChunkHandler(route, TranscriptSource::system), std::move(systemObserver)));
    m_route->systemChunker()->setVadThreshold(0.0025f);
    m_route->setMicChunker(cutOver(std::move(reusingMicChunker), u"mic-stream"_s,
        cloudStreamChunkHandler(route, TranscriptSource::mic), std::move(micObserver)));

    // 13. Both streams may already be ready.
    if (handoff && route->handoffState->markRoutesCutOver())
        succeed(weak, route);
}

void AppState::completeDeepgramHandoff(std::shared_ptr<TranscriptionService> previous,
    std::shared_ptr<TranscriptionRouteLease> routeLease,
    const std::shared_ptr<RecordingGenerationToken> &generationToken)
{
    if (m_route->pendingDeepgramHandoff() && m_route->pendingDeepgramHandoff()->generationToken == generationToken)
        m_route->setPendingDeepgramHandoff({});
    if (m_route->pendingDeepgramPreviousTranscriber() == previous
        && m_route->pendingDeepgramPreviousRouteLease() == routeLease) {
        m_route->clearPendingDeepgramPrevious();
    }
    m_engineSelection->retireTranscriber(std::move(previous), std::move(routeLease));
}

void AppState::retirePendingDeepgramPreviousRoute()
{
    if (!m_route->pendingDeepgramPreviousTranscriber() || !m_route->pendingDeepgramPreviousRouteLease())
        return;
    m_route->setPendingDeepgramHandoff({});
    auto [transcriber, lease] = m_route->takePendingDeepgramPrevious();
    m_engineSelection->retireTranscriber(std::move(transcriber), std::move(lease));
}

} // namespace velmora

// The cloud stream route: starting both track streams, the hand-off from a running engine and its
// settling, and stream results becoming transcript lines. Stream callbacks and chunk handlers run
// on other threads; they touch only the route's lock-guarded objects and post the rest to the main
// thread.

#include "CloudStreamRoute.h"

#include "AppState/AppStateRecords.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Integrations/DeepgramAuth.h"
#include "Integrations/DeepgramStreamer.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Net/BackendPinning.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/ThreadHop.h"
#include "Transcription/ExternalText.h"
#include "Transcription/TranscriptionService.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

// How long both tracks have to become ready in a hand-off before the roll-back is claimed.
constexpr auto readyLimit = 12s;

// The line and paragraph separators are named one by one because their Unicode categories are
// neither control nor format. Each replaced character becomes exactly one space, so the length
// stays the same and nothing is trimmed.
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

} // namespace

// The receiver holds a pointer to the area, not the area itself. A result that is not null shows
// that the destructor has not dropped the receiver yet; it does not keep the area alive.
CloudStream *CloudStream::Callbacks::live(const Receiver &receiver)
{
    const std::shared_ptr<CloudStream *> alive = receiver.lock();
    return alive ? *alive : nullptr;
}

// The generation is compared when the posted call runs, not when it is queued, so a result still
// waiting when another recording begins is dropped. The line keeps the time stamped on arrival,
// which matters for results that were held back during a hand-off.
void CloudStream::Callbacks::passOn(
    const Receiver &weak, const Route &route, const DeepgramPreReadyBuffer::Result &result)
{
    async::postToMainThread(weak, [route, result](CloudStream *area) {
        if (area->m_context.recording.chunkGeneration() != route->token->generation())
            return;
        area->m_context.ingestStreamedLine(result.text, result.source, streamSpeakerLabel(result.speakerIndex),
            TranscriptionEngine::deepgram, result.receivedAt);
    });
}

// Hands out the results held back during the hand-off, then lets the main thread retire the
// previous engine. A route without a hand-off has neither, and nothing happens.
void CloudStream::Callbacks::succeed(const Receiver &weak, const Route &route)
{
    if (route->preReadyBuffer)
        for (const DeepgramPreReadyBuffer::Result &result : route->preReadyBuffer->commitSuccessful())
            passOn(weak, route, result);
    if (route->previousTranscriber && route->previousRouteLease)
        async::postToMainThread(weak, [route](CloudStream *area) {
            area->completeDeepgramHandoff(route->previousTranscriber, route->previousRouteLease, route->token);
        });
}

// The claim is settled at once on the calling thread, and only the restoring is posted.
// healthyStream has two meanings here: the hand-off had already succeeded, or there is no previous
// engine to go back to. In both cases the caller must deal with the failure in another way.
DeepgramHandoffState::FailureDisposition CloudStream::Callbacks::claimFailure(
    const Receiver &weak, const Route &route, const QString &message)
{
    if (!route->restoreSettings || !route->previousTranscriber || !route->handoffState)
        return DeepgramHandoffState::FailureDisposition::healthyStream;
    const auto disposition = route->handoffState->claimRollback();
    if (disposition != DeepgramHandoffState::FailureDisposition::healthyStream)
        async::postToMainThread(weak, [message](CloudStream *area) { area->resolvePendingDeepgramHandoff(message); });
    return disposition;
}

// A failure during a pending hand-off brings the previous engine back. Any other failure keeps the
// route and moves it to local transcription. Only one of the two may happen, so the claim is tried
// first and its answer decides.
void CloudStream::Callbacks::failStream(const Receiver &weak, const Route &route, const QString &message)
{
    const QString shown = cloudNoticeText(message);
    if (claimFailure(weak, route, shown) != DeepgramHandoffState::FailureDisposition::healthyStream)
        return;
    async::postToMainThread(weak, [route, shown](CloudStream *area) {
        area->degradeLiveStreamToLocal(shown, route->token, route->degrade, route->lease);
    });
}

// The callbacks own the route and hold the area weakly. One that fires late still finds valid
// route objects, while its posted work does not reach an area that is gone.
void CloudStream::Callbacks::install(
    const Receiver &weak, const Route &route, DeepgramStreamer &streamer, TranscriptSource source, bool grant)
{
    const bool system = source == TranscriptSource::system;
    const auto track = system ? DeepgramHandoffState::Track::system : DeepgramHandoffState::Track::microphone;
    const QString prefix = system ? u"Deepgram: "_s : u"Deepgram microphone: "_s;

    // markReady returning true is what completes the hand-off from here. If the buffers are cut
    // over last, startDeepgram makes the same call to succeed through markRoutesCutOver.
    streamer.onReady = [weak, route, track] {
        if (route->handoffState && route->handoffState->markReady(track))
            succeed(weak, route);
    };
    // The time is taken as the result arrives, before any buffering or thread change can delay it.
    streamer.onResult = [weak, route, source](const QString &text, std::optional<int> speaker) {
        const DeepgramPreReadyBuffer::Result result { withoutControlCharacters(text), source, speaker,
            route->token->timestampForStreamingResult(route->now()) };
        if (!route->preReadyBuffer) {
            passOn(weak, route, result);
            return;
        }
        // Only a "deliver" answer is passed on from here. Results kept by the buffer come out
        // through commitSuccessful in succeed.
        const auto disposition = route->preReadyBuffer->stage(result);
        if (disposition.kind == DeepgramPreReadyBuffer::ResultDisposition::Kind::deliver && disposition.result)
            passOn(weak, route, *disposition.result);
    };
    streamer.onError = [weak, route, prefix](const QString &message) {
        // The prefix is added after the message is shortened, so the track's name is not cut off.
        const QString shown = prefix + cloudNoticeText(message);
        async::postToMainThread(
            weak, [route, shown](CloudStream *area) { area->showCloudStreamError(route->token, shown); });
    };
    // Interim words are shown as provisional text and do not enter the transcript through this
    // path. The status is checked as well as the generation, because a late interim after Stop
    // would still carry the current generation and reappear on screen.
    streamer.onInterim = [weak, route, source](const QString &text) {
        const QString interim = withoutControlCharacters(text);
        async::postToMainThread(weak, [route, source, interim](CloudStream *area) {
            const RecordingSession &recording = area->m_context.recording;
            if (recording.chunkGeneration() != route->token->generation()
                || recording.status().value().kind != RecordingStatus::recording)
                return;
            area->setProvisional(interim, source);
        });
    };
    streamer.onTerminalFailure = [weak, route](const QString &message) { failStream(weak, route, message); };
    // With a backend grant, a fallback request takes the same path as a terminal failure: roll
    // back if a hand-off is pending, otherwise go local.
    if (grant)
        streamer.onFallback = [weak, route](const QString &message) { failStream(weak, route, message); };
}

QDateTime CloudStreamRoute::now() const
{
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

// An empty result means that no local engine has taken over. Each track has a barrier of its own,
// so a slow system chunk does not hold up the microphone's chunks.
std::optional<CloudStreamRoute::Degraded> CloudStreamRoute::degraded(TranscriptSource source) const
{
    auto fallback = degrade->transcriber();
    if (!fallback)
        return std::nullopt;
    return Degraded { std::move(fallback), source == TranscriptSource::system ? systemBarrier : micBarrier };
}

// Index 0 gives "Speaker A" and 2 gives "Speaker C". Values past 25 all share "Speaker Z", and
// negative ones become "Speaker A", so the label always ends in a letter from A to Z.
std::optional<QString> streamSpeakerLabel(std::optional<int> index)
{
    if (!index)
        return std::nullopt;
    const int letter = std::clamp(*index, 0, 25);
    return u"Speaker "_s + QChar(u'A' + letter);
}

QString cloudNoticeText(const QString &message)
{
    return ExternalText::plainLine(message, 200);
}

CloudStream::CloudStream(CloudStreamContext context)
    : m_context(std::move(context))
    , m_receiver(std::make_shared<CloudStream *>(this))
{ }

// Dropped before the members are destroyed, so callbacks and tasks that lock the receiver from
// here on find nothing.
CloudStream::~CloudStream()
{
    m_receiver.reset();
}

// Compares the token object itself, so an error from a replaced route is not shown during the next
// recording. After Stop the error has no use and is ignored as well.
void CloudStream::showCloudStreamError(
    const std::shared_ptr<RecordingGenerationToken> &routeToken, const QString &message)
{
    const auto kind = m_context.recording.status().value().kind;
    if (m_context.recording.generationToken() != routeToken
        || (kind != RecordingStatus::starting && kind != RecordingStatus::recording))
        return;
    m_context.showError(message);
}

void CloudStream::spawnRouteTask(CloudStreamContext::TaskBody body)
{
    m_context.route.cloudRouteTasks()->add(m_context.spawnInStore(std::move(body)));
}

// A chunk has three possible ends: a pending hand-off keeps it, a healthy stream makes it
// unnecessary, or a degraded stream sends it to the local engine. The handler runs on the capture
// thread, so it uses the shared route and posts whatever needs the area.
AudioChunkBuffer::ChunkHandler CloudStream::chunkHandler(
    const std::shared_ptr<CloudStreamRoute> &route, TranscriptSource source)
{
    const Callbacks::Receiver weak = m_receiver;
    return [weak, route, source](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
        // Counts back from now by the capture span, but not past the route's start. A chunk
        // handled at 10:00:08 with a 10-second span would begin at 09:59:58; if the route started
        // at 10:00:00, that time is used. A negative span counts as zero.
        const QDateTime capturedAt = std::max(
            route->now().addMSecs(-qint64(std::max(0.0, timing.captureSpan) * 1000)), route->token->routeStartedAt());
        // A pending hand-off keeps the chunk for a rollback; nothing else happens to it.
        if (route->preReadyBuffer
            && route->preReadyBuffer->capture(wav, timing.audioDuration, source, capturedAt, timing.startSample))
            return;
        const auto degraded = route->degraded(source);
        if (!degraded)
            return; // the stream has the same audio from the sample observer
        // Entered before a ticket is taken. A chunk the lease refuses leaves no ticket behind, so
        // later chunks do not wait for a turn that would not finish.
        if (!route->lease->tryEnter())
            return;
        const auto barrier = degraded->barrier;
        // Taken here, in the order the chunks were captured; the tasks may start in another order
        // and still run by ticket.
        const quint64 ticket = barrier->registerTicket();
        const int generation = route->token->generation();
        const auto fallback = degraded->fallback;
        const auto lease = route->lease;
        const std::optional<qint64> startSample = timing.startSample;
        // Pairs the finish calls for the ticket and the lease in one object. The task carries it
        // along, so both stay held until the transcription is over.
        const ReleasedOnce release([barrier, ticket, lease] {
            barrier->finish(ticket);
            lease->finish();
        });
        // Capture thread: the task is the store's, so it starts from the main thread.
        [[maybe_unused]] const bool posted = async::postToMainThread(weak,
            [weak, wav, source, generation, fallback, capturedAt, startSample, barrier, ticket, release](
                CloudStream *owner) {
                owner->m_context.spawnInStore([weak, wav, source, generation, fallback, capturedAt, startSample,
                                                  barrier, ticket, release](TaskContext context) -> QCoro::Task<void> {
                    co_await barrier->waitForTurn(ticket);
                    // Looked up after the wait, not before it, because the area may have been
                    // destroyed while earlier chunks were being transcribed.
                    if (CloudStream *area = Callbacks::live(weak)) {
                        try {
                            co_await area->m_context.dispatchTranscription(context, wav, source, generation, fallback,
                                TranscriptionEngine(TranscriptionEngine::local), capturedAt, startSample);
                        } catch (...) {
                            // Never thrown by the road; the ticket and the lease are released regardless.
                        }
                    }
                });
            });
    };
}

// A settings snapshot in restoreOnFailedHandoff is what makes this a hand-off from a running
// engine; without it the route starts fresh. The order matters: the route's objects exist before
// the callbacks that use them, the callbacks before the streams start, and the buffers switch over
// last.
void CloudStream::startDeepgram(double chunkSeconds, std::shared_ptr<RecordingGenerationToken> generationToken,
    const QString &language, const QStringList &keyterms, std::shared_ptr<AudioChunkBuffer> reusingSystemChunker,
    std::shared_ptr<AudioChunkBuffer> reusingMicChunker,
    std::shared_ptr<const RecordingSettingsSnapshot> restoreOnFailedHandoff,
    std::shared_ptr<TranscriptionService> restoreTranscriberOnFailedHandoff,
    std::shared_ptr<TranscriptionRouteLease> restoreRouteLeaseOnFailedHandoff)
{
    TranscriptionRoute &routing = m_context.route;
    const bool handoff = restoreOnFailedHandoff != nullptr;
    const Callbacks::Receiver weak = m_receiver;

    // 1. The backend grant over the call's managed authorization, unless one is injected.
    DeepgramAuth auth = m_context.authOverride ? *m_context.authOverride : [&routing] {
        ManagedAudioAuthorization authorization;
        if (routing.recordingManagedAudioAuthorization()) {
            authorization = *routing.recordingManagedAudioAuthorization();
        } else {
            // With no managed authorization for the call, the grant gets a provider that yields no
            // token and a validator that answers false, so the code below needs no separate case
            // for it.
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
    // A borrowed pointer: callbacks read the time through it, so the clock has to outlive the
    // route.
    route->clock = &m_context.clock;
    if (handoff) {
        route->handoffState = std::make_shared<DeepgramHandoffState>();
        route->preReadyBuffer = std::make_shared<DeepgramPreReadyBuffer>();
        route->restoreSettings = *restoreOnFailedHandoff;
        route->previousTranscriber = restoreTranscriberOnFailedHandoff;
        route->previousRouteLease = restoreRouteLeaseOnFailedHandoff;
        // A pending hand-off is recorded only when there is an engine to return to. claimFailure
        // asks for the same engine, so without it a failing stream degrades to local instead.
        if (restoreTranscriberOnFailedHandoff)
            routing.setPendingDeepgramHandoff(
                PendingDeepgramHandoff { *restoreOnFailedHandoff, restoreTranscriberOnFailedHandoff,
                    restoreRouteLeaseOnFailedHandoff, route->handoffState, route->preReadyBuffer, generationToken });
    }
    route->systemBarrier = std::make_shared<TranscriptionReplayBarrier>(true);
    route->micBarrier = std::make_shared<TranscriptionReplayBarrier>(true);

    // 4-7. The streamers; only the system track asks for speaker labels.
    const auto makeStreamer = [&](bool diarize) {
        if (m_context.makeStreamer)
            return m_context.makeStreamer(auth, diarize, language, keyterms);
        return DeepgramStreamer::create(auth, diarize, language, keyterms);
    };
    auto system = makeStreamer(true);
    auto mic = makeStreamer(false);
    // Installed before start(), so a stream that becomes ready or fails at once still finds its
    // callbacks.
    Callbacks::install(weak, route, *system, TranscriptSource::system, auth.isGrant());
    Callbacks::install(weak, route, *mic, TranscriptSource::mic, auth.isGrant());
    routing.setStreamers(system, mic);
    system->start();
    mic->start();

    // 8. The readiness limit; its claim finds a healthy hand-off and does nothing then.
    if (handoff) {
        // Taken as a plain pointer so that the task does not reach through `this` after its sleep;
        // the area may be gone by then.
        Sleeper *sleeper = &m_context.sleeper;
        spawnRouteTask([weak, route, sleeper](TaskContext context) -> QCoro::Task<void> {
            co_await sleeper->sleep(context, readyLimit);
            // Checked after the sleep, since the route may have been cancelled or the area
            // destroyed in the meantime.
            if (context.isCancelled() || !Callbacks::live(weak))
                co_return;
            Callbacks::claimFailure(weak, route, u"Connection timed out before both audio tracks became ready."_s);
        });
    }

    // 9-12. Chunk handlers and sample observers, then the buffers cut over to them.
    const std::weak_ptr<DeepgramStreamer> weakSystem = system;
    // The sample observers hold the streamers weakly, so a buffer that is still running does not
    // keep a released stream alive. Samples that arrive afterwards are simply not sent.
    const std::weak_ptr<DeepgramStreamer> weakMic = mic;
    RetainedAudio &retained = m_context.retainedAudio;
    // If retained audio cannot start, the observer is empty and the samples still go to the
    // stream. Only the system track's observer feeds retained audio here.
    AudioChunkBuffer::SampleHandler retain = retained.start() ? retained.sampleObserver() : nullptr;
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
    const double overlap = boundedSeconds(u"1.5"_s, 1.5, 5);
    // The seams of the chunk route, whose buffers a hand-off takes over.
    const double slack = boundedSeconds(u"1"_s, 1, 3);
    const auto cutOver = [&](std::shared_ptr<AudioChunkBuffer> reused, const QString &label,
                             AudioChunkBuffer::ChunkHandler handler, AudioChunkBuffer::SampleHandler observer) {
        // Noted before the pointer is moved away, since `reused` is null after that. The flag is
        // also what tells reconfigure that this buffer was already in use.
        const bool wasReused = reused != nullptr;
        auto buffer = wasReused
            ? std::move(reused)
            : std::make_shared<AudioChunkBuffer>(chunkSeconds, label, overlap, slack, m_context.captureGate(), handler);
        // Runs for a new buffer too, because its constructor takes the chunk handler but not the
        // sample observer.
        buffer->reconfigure(std::move(handler), std::move(observer), wasReused, wasReused);
        return buffer;
    };
    routing.setSystemChunker(cutOver(std::move(reusingSystemChunker), u"system-stream"_s,
        chunkHandler(route, TranscriptSource::system), std::move(systemObserver)));
    routing.systemChunker()->setVadThreshold(0.0025f);
    routing.setMicChunker(cutOver(std::move(reusingMicChunker), u"mic-stream"_s,
        chunkHandler(route, TranscriptSource::mic), std::move(micObserver)));

    // 13. Both streams may already be ready.
    if (handoff && route->handoffState->markRoutesCutOver())
        Callbacks::succeed(weak, route);
}

// Clears only what still belongs to this hand-off. The pending record is matched by its token, the
// previous engine by its transcriber and lease. A completion that arrives late therefore leaves a
// newer hand-off alone. The two checks are separate, so one may clear while the other does not.
void CloudStream::forgetSettledHandoff(const std::shared_ptr<RecordingGenerationToken> &generationToken,
    const std::shared_ptr<TranscriptionService> &previous, const std::shared_ptr<TranscriptionRouteLease> &lease)
{
    TranscriptionRoute &routing = m_context.route;
    if (routing.pendingDeepgramHandoff() && routing.pendingDeepgramHandoff()->generationToken == generationToken)
        routing.setPendingDeepgramHandoff({});
    if (routing.pendingDeepgramPreviousTranscriber() == previous
        && routing.pendingDeepgramPreviousRouteLease() == lease) {
        routing.clearPendingDeepgramPrevious();
    }
}

void CloudStream::completeDeepgramHandoff(std::shared_ptr<TranscriptionService> previous,
    std::shared_ptr<TranscriptionRouteLease> routeLease,
    const std::shared_ptr<RecordingGenerationToken> &generationToken)
{
    // Must come before the retirement: the pointers are compared here and moved away on the next
    // line.
    forgetSettledHandoff(generationToken, previous, routeLease);
    m_context.retireTranscriber(std::move(previous), std::move(routeLease));
}

// Gives up the way back without restoring anything: the pending record is cleared and the previous
// engine retired. It does nothing unless both the transcriber and its lease are there.
void CloudStream::retirePendingDeepgramPreviousRoute()
{
    TranscriptionRoute &routing = m_context.route;
    if (!routing.pendingDeepgramPreviousTranscriber() || !routing.pendingDeepgramPreviousRouteLease())
        return;
    routing.setPendingDeepgramHandoff({});
    auto [transcriber, lease] = routing.takePendingDeepgramPrevious();
    m_context.retireTranscriber(std::move(transcriber), std::move(lease));
}

// Settles a pending hand-off one way or the other. True means that none is left pending, which
// includes the case where there was none to begin with.
bool CloudStream::resolvePendingDeepgramHandoff(const QString &message)
{
    TranscriptionRoute &routing = m_context.route;
    if (!routing.pendingDeepgramHandoff())
        return true;
    // Copied, because both outcomes below can clear the stored record while its parts are still in
    // use.
    const PendingDeepgramHandoff handoff = *routing.pendingDeepgramHandoff();
    // Reading the resolution and claiming the roll-back are one locked step of the state.
    const auto disposition
        = handoff.state ? handoff.state->claimRollback() : DeepgramHandoffState::FailureDisposition::claimedRollback;
    // The stream won before the roll-back could be claimed, so only the retirement of the previous
    // engine is left. Without a lease there is nothing to hand to completeDeepgramHandoff, and the
    // record is just cleared.
    if (disposition == DeepgramHandoffState::FailureDisposition::healthyStream) {
        if (handoff.previousRouteLease)
            completeDeepgramHandoff(handoff.previousTranscriber, handoff.previousRouteLease, handoff.generationToken);
        else
            routing.setPendingDeepgramHandoff({});
        return true;
    }
    // Reached for every answer except healthyStream. This matters because claimFailure has usually
    // claimed the roll-back on the callback's thread already, and its posted call must still carry
    // the restoring out. The buffer goes along, as it holds the chunks kept while the hand-off was
    // pending.
    restoreEngineAfterFailedDeepgramHandoff(handoff.settings, handoff.previousTranscriber, handoff.previousRouteLease,
        handoff.preReadyBuffer, handoff.generationToken, message);
    // Read afresh after the restoring, so the answer reflects what that step left behind.
    return !routing.pendingDeepgramHandoff();
}

} // namespace velmora::appstate

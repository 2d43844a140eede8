// The live chunk road: a captured chunk's way from its track's chunk handler through the route
// lease, its turn in ticket order and the route's engine to admitDecodedChunk, and the drift
// recovery that may replace its line.

#include "ChunkRoad.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ExternalText.h"

#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Net/DomainError.h"
#include "Platform/Async.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/RussianCaptionDriftClassifier.h"
#include "Transcription/RussianDriftRecoveringTranscriptionService.h"
#include "Transcription/RussianSpeakerReconciliation.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Engine error texts come from outside (servers, runtimes): shown as one plain line, capped.
QString untrustedMessage(const QString &message)
{
    return ExternalText::plainLine(message, 300);
}

// A negative, non-finite or absurd span counts as 0 or is bounded to a day.
qint64 captureSpanMilliseconds(double span)
{
    if (!std::isfinite(span) || span <= 0)
        return 0;
    return qint64(std::llround(std::min(span, 86'400.0) * 1000.0));
}

} // namespace

double boundedSeconds(const QString &text, double fallback, double limit)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return fallback;
    return std::min(value, limit);
}

QString trackName(TranscriptSource source)
{
    return source == TranscriptSource::mic ? u"mic"_s : u"system"_s;
}

ChunkRoad::ChunkRoad(ChunkRoadContext context)
    : m_context(std::move(context))
    , m_self(this, [](ChunkRoad *) {})
{ }

ChunkRoad::~ChunkRoad() = default;

AudioChunkBuffer::ChunkHandler ChunkRoad::liveChunkHandler(TranscriptSource source,
    std::shared_ptr<TranscriptionService> transcriber, TranscriptionEngine engine,
    std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<TranscriptionRouteLease> routeLease,
    std::shared_ptr<TranscriptionReplayBarrier> orderedAfterReplay)
{
    // The diarizing wrapper labels speakers from one continuous stream: its chunks run one
    // after another in capture order.
    if (!orderedAfterReplay && std::dynamic_pointer_cast<LocalDiarizedTranscription>(transcriber))
        orderedAfterReplay = std::make_shared<TranscriptionReplayBarrier>(true);
    const std::weak_ptr<ChunkRoad> weak = m_self;
    Clock *const clock = &m_context.clock;
    return [weak, clock, source, transcriber, engine, token = std::move(generationToken), lease = std::move(routeLease),
               barrier = std::move(orderedAfterReplay)](
               const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
        // Capture thread: only the route's own locks, then a post to the main thread.
        if (!lease || !lease->tryEnter())
            return;
        std::optional<quint64> ticket;
        if (barrier)
            ticket = barrier->registerTicket();
        std::optional<int> generation;
        QDateTime capturedAt = clock->now().addMSecs(-captureSpanMilliseconds(timing.captureSpan));
        if (token) {
            generation = token->generation();
            if (capturedAt < token->routeStartedAt())
                capturedAt = token->routeStartedAt();
        }
        const std::optional<qint64> startSample = timing.startSample;
        // Whatever becomes of the chunk: its ticket and its lease finish exactly once each.
        const ReleasedOnce release([lease, barrier, ticket] {
            if (ticket)
                barrier->finish(*ticket);
            lease->finish();
        });
        [[maybe_unused]] const bool posted = async::postToMainThread(weak,
            [weak, source, transcriber, engine, barrier, ticket, generation, capturedAt, startSample, wav, release](
                ChunkRoad &road) {
                const quint64 inFlight = road.holdInFlight(
                    { source, startSample, ChunkPlace::of(startSample, capturedAt, wav).samples, engine });
                road.m_context.lifetime.spawn(
                    [weak, source, transcriber, engine, barrier, ticket, generation, capturedAt, startSample, wav,
                        release, inFlight](TaskContext context) -> QCoro::Task<void> {
                        if (ticket)
                            co_await barrier->waitForTurn(*ticket);
                        if (const std::shared_ptr<ChunkRoad> road = weak.lock()) {
                            try {
                                co_await road->dispatchTranscription(context, wav, source, generation, transcriber,
                                    engine, capturedAt, startSample, std::nullopt, inFlight);
                            } catch (...) {
                                // Cancelled with the store, or a fault already past every check:
                                // the ticket and the lease are released all the same.
                            }
                        }
                        // A chunk that ended stale or cancelled during the call is no longer
                        // waited for; one still held at the stop was told to the kept audio.
                        if (const std::shared_ptr<ChunkRoad> road = weak.lock())
                            road->settleInFlight(inFlight);
                    },
                    &mainExecutor());
            });
    };
}

QCoro::Task<void> ChunkRoad::dispatchTranscription(TaskContext context, QByteArray wav, TranscriptSource source,
    std::optional<int> generation, std::shared_ptr<TranscriptionService> transcriberArgument,
    std::optional<TranscriptionEngine> engineArgument, std::optional<QDateTime> capturedAt,
    std::optional<qint64> startSample, std::optional<SyntheticCallReplayLease> requiredReplayLease,
    std::optional<quint64> inFlight)
{
    const int chunkGenerationAtStart = generation.value_or(m_context.recording.chunkGeneration());
    // The cancellation check comes first: after a resume the store may be gone.
    const std::function<bool()> current = [this, context, chunkGenerationAtStart, requiredReplayLease] {
        context.checkCancellation();
        if (chunkGenerationAtStart != m_context.recording.chunkGeneration())
            return false;
        return !requiredReplayLease || m_context.replayLeaseIsCurrent(*requiredReplayLease);
    };
    if (!current())
        co_return;
    const std::shared_ptr<TranscriptionService> service
        = transcriberArgument ? transcriberArgument : m_context.route.transcriber();
    const TranscriptionEngine engine = engineArgument ? *engineArgument
        : m_context.route.activeSessionEngine()       ? *m_context.route.activeSessionEngine()
                                                      : Config::transcriptionEngineValue(m_context.defaults);
    const auto settle = [this, inFlight] {
        if (inFlight)
            settleInFlight(*inFlight);
    };
    if (!service) {
        // No route to transcribe with: nothing to show, but the audio may still be decoded later.
        settle();
        if (!requiredReplayLease && m_context.chunkUndecoded)
            m_context.chunkUndecoded(
                source, startSample, ChunkPlace::of(startSample, capturedAt, wav).samples, engine, false, QString());
        co_return;
    }
    const QString streamID = TranscriptionStreamID::make(chunkGenerationAtStart, trackName(source));
    const auto wrapper = std::dynamic_pointer_cast<LocalDiarizedTranscription>(service);

    QString text;
    std::optional<LocalDiarizedResult> result;
    QList<SpeakerSegment> segments;
    std::optional<QString> failure;
    bool offline = false;
    try {
        if (wrapper) {
            result = co_await wrapper->transcribeDetailed(context, wav, streamID, startSample);
            text = result->text;
            if (!wrapper->closed() && !wrapper->speakerFailed())
                segments = wrapper->speakerSegments();
        } else {
            text = co_await service->transcribeAt(context, wav, streamID, startSample);
        }
    } catch (const Error &error) {
        failure = untrustedMessage(error.userMessage());
        offline = dynamic_cast<const URLTransportError *>(&error) != nullptr;
    }
    context.checkCancellation();

    if (failure) {
        if (current()) {
            const ChunkPlace place = ChunkPlace::of(startSample, capturedAt, wav);
            forgetLastChunk(source, place);
            reportChunkFailure(*failure, engine);
            // The audio stays for a later decode.
            settle();
            if (!requiredReplayLease && m_context.chunkUndecoded)
                m_context.chunkUndecoded(source, startSample, place.samples, engine, offline, *failure);
        }
        co_return;
    }

    if (!requiredReplayLease && current()) {
        const auto recommendation = co_await service->takePerformanceRecommendation(context);
        context.checkCancellation();
        // Advice is about the store's engine; a retired one's is stale.
        if (recommendation && current() && service == m_context.route.transcriber())
            m_context.applyPerformanceRecommendation(*recommendation);
    }
    if (!requiredReplayLease) {
        const QHash<QString, QString> settled = co_await service->takeSettledAutoLanguages(context);
        context.checkCancellation();
        for (auto it = settled.cbegin(); it != settled.cend(); ++it)
            if (current())
                recordChunkDiagnostics(
                    u"auto_language_settled"_s, { { u"route"_s, it.key() }, { u"language"_s, it.value() } });
    }
    if (current()) {
        if (wrapper) {
            m_context.assignLines(
                RussianSpeakerReconciliation::apply(segments, wrapper->recordingID(), m_context.transcript.value()));
            claimForReplay(requiredReplayLease);
        }
        const TranscriptionState before = m_context.route.transcriptionState().value();
        if (before.kind != TranscriptionState::ready)
            m_context.route.setTranscriptionState(TranscriptionState(TranscriptionState::ready));
        // The engine works again (a damaged model repaired, a download done): the failure it
        // showed no longer holds. Any other error stays.
        if (before.kind == TranscriptionState::failed && m_context.withdrawError)
            m_context.withdrawError(before.reason);
    }

    QString trimmedText = text::trimmed(text);
    // The chunk as it came, whatever a second hearing below makes of it.
    const std::optional<qint64> ownStart = startSample;
    const QByteArray ownWav = wav;
    qCDebug(Log::transcribe, "event=chunk_decoded track=%s chars=%d", qUtf8Printable(trackName(source)),
        int(trimmedText.size()));
    // The voice gate passed the chunk, so it holds speech the engine did not hear alone (or, after a
    // pause, heard only as the last chunk's words again): heard again after the end of the chunk
    // before it, whose words the stitch then takes once.
    if ((trimmedText.isEmpty() || repeatsLastChunk(source, startSample, trimmedText)) && !wrapper && current()) {
        if (const std::optional<WidenedChunk> widened = widenedChunk(source, startSample, capturedAt, wav)) {
            // Over a pause given as silence, as a chunk of its own: the engine's context of the
            // track holds other audio there.
            const QString again = co_await hearAgain(context, service, widened->wav, streamID,
                widened->bridgesPause ? std::nullopt : std::optional(widened->startSample), "a chunk");
            recordChunkDiagnostics(
                u"empty_chunk_heard_again"_s, { { u"track"_s, trackName(source) }, { u"heard"_s, !again.isEmpty() } });
            if (!again.isEmpty() && current()) {
                trimmedText = again;
                wav = widened->wav;
                startSample = widened->startSample;
                if (capturedAt)
                    capturedAt = widened->capturedAt;
            }
        }
    }
    // Words far too few for the chunk's speech: the engine heard part of it. Heard again with more
    // audio around it (the end of the chunk before, or a pause after it), the answer with more words
    // of its own beyond the seam is kept.
    if (!trimmedText.isEmpty() && !wrapper && current()
        && heardInPart(source, chunkGenerationAtStart, trimmedText, wav)) {
        std::optional<WidenedChunk> more = widenedChunk(source, startSample, capturedAt, wav);
        if (!more || more->bridgesPause) {
            // Nothing of the track's own audio before it: two seconds of silence after it, as a chunk
            // of its own, let the engine hear its last words out.
            more = WidenedChunk { withSilenceAfter(wav, 2.0), startSample.value_or(0), capturedAt, true };
        }
        const QString again = co_await hearAgain(context, service, more->wav, streamID,
            more->bridgesPause ? std::nullopt : std::optional(more->startSample), "a chunk heard in part");
        const QString previous = m_context.lastChunkText.value(source.value);
        const bool fuller = wordCount(ChunkStitcher::stitch(previous, again))
            > wordCount(ChunkStitcher::stitch(previous, trimmedText));
        recordChunkDiagnostics(
            u"partly_heard_chunk_heard_again"_s, { { u"track"_s, trackName(source) }, { u"fuller"_s, fuller } });
        if (fuller && current()) {
            trimmedText = again;
            if (!more->bridgesPause) {
                wav = more->wav;
                startSample = more->startSample;
                if (capturedAt)
                    capturedAt = more->capturedAt;
            }
        }
    }
    // The track opened with a chunk heard alone, and this one carries it on: the two heard again in
    // one window, as the whole recording hears them, take the place of that chunk's line and of
    // this chunk's words when they hear most of what the two heard apart. Not on an engine being
    // retired or handed off: it waits for nothing more than the chunks it was given.
    const bool leaving = m_context.route.retiringTranscribers().contains(service.get())
        || service == m_context.route.pendingDeepgramPreviousTranscriber();
    if (std::optional<DecodedChunk> joined
        = !trimmedText.isEmpty() && !wrapper && !requiredReplayLease && !leaving && current()
            ? joinedWithHeardAlone(source, ownStart, ownWav)
            : std::nullopt) {
        // Heard out with silence after them, as a chunk of its own: the engine's context of the
        // track goes on from the two chunks as it heard them.
        const QString again = co_await hearAgain(
            context, service, withSilenceAfter(joined->wav, 2.0), streamID, std::nullopt, "a chunk heard alone");
        const QString previous = m_context.lastChunkText.value(source.value);
        const qsizetype apart = wordCount(previous) + wordCount(ChunkStitcher::stitch(previous, trimmedText));
        const ChunkPlace *remembered = rememberedPlace(source);
        // Most of the words, and this chunk's closing ones: a hearing that stops short of them
        // would take this chunk's words with it.
        const bool kept = current() && !again.isEmpty() && wordCount(again) * 5 >= apart * 4
            && closesWithLastWordOf(again, trimmedText)
            && !heardInPart(source, chunkGenerationAtStart, again, joined->wav) && remembered
            && remembered->startSample == joined->startSample && remembered->line == joined->replacesLine
            && lineShows(*joined->replacesLine, joined->replacedText);
        recordChunkDiagnostics(
            u"heard_alone_chunk_heard_again"_s, { { u"track"_s, trackName(source) }, { u"kept"_s, kept } });
        if (kept) {
            settle();
            const QString rememberedText = m_context.lastChunkText.value(source.value);
            const ChunkPlace rememberedCopy = *remembered;
            m_context.lastChunkText.remove(source.value);
            m_lastChunkPlace.remove(source.value);
            joined->current = current;
            joined->text = again;
            joined->engine = engine;
            joined->transcriber = service;
            joined->driftService = std::dynamic_pointer_cast<RussianDriftRecoveringTranscriptionService>(service);
            admitDecodedChunk(*joined);
            if (!lineShows(*joined->replacesLine, joined->replacedText)) {
                noteSpeechRate(source, chunkGenerationAtStart, trimmedText, ownWav);
                co_return;
            }
            // Admission left nothing of the two heard together (its clean-up, an echo): the first
            // line stays as it was and this chunk's own words go in after it.
            m_context.lastChunkText[source.value] = rememberedText;
            m_lastChunkPlace[source.value] = rememberedCopy;
        }
    }
    // The answer is taken from here on, whatever admission makes of it.
    if (current())
        settle();
    if (trimmedText.isEmpty()) {
        qCInfo(Log::transcribe, "empty transcription result (%s, %ld bytes)", qUtf8Printable(trackName(source)),
            long(wav.size()));
        if (current())
            forgetLastChunk(source, ChunkPlace::of(startSample, capturedAt, wav));
        co_return;
    }

    const auto driftService = std::dynamic_pointer_cast<RussianDriftRecoveringTranscriptionService>(
        wrapper && wrapper->wrappedService() ? wrapper->wrappedService() : service);
    DecodedChunk chunk;
    chunk.current = current;
    chunk.capturedAt = capturedAt;
    chunk.source = source;
    chunk.text = trimmedText;
    chunk.driftService = driftService;
    chunk.wav = wav;
    chunk.engine = engine;
    chunk.startSample = startSample;
    chunk.transcriber = service;
    chunk.result = result;
    chunk.speakerSegments = segments;
    chunk.replayLease = requiredReplayLease;
    if (current())
        noteSpeechRate(source, chunkGenerationAtStart, trimmedText, wav);
    const std::optional<PendingDriftCheck> pending = admitDecodedChunk(chunk);
    if (pending && driftService && current())
        co_await recoverRussianDrift(context, *pending, driftService, wav, streamID, current);
}

QCoro::Task<QString> ChunkRoad::hearAgain(TaskContext context, std::shared_ptr<TranscriptionService> service,
    QByteArray wav, QString streamID, std::optional<qint64> startSample, const char *what)
{
    QString again;
    try {
        again = co_await service->transcribeAt(context, wav, streamID, startSample);
    } catch (const Error &error) {
        qCInfo(
            Log::transcribe, "%s heard again failed: %s", what, qUtf8Printable(Log::privateValue(error.userMessage())));
    }
    context.checkCancellation();
    co_return text::trimmed(again);
}

QCoro::Task<void> ChunkRoad::recoverRussianDrift(TaskContext context, PendingDriftCheck pending,
    std::shared_ptr<RussianDriftRecoveringTranscriptionService> driftService, QByteArray wav, QString streamID,
    std::function<bool()> current)
{
    const std::shared_ptr<TranscriptionService> recovery = driftService->recovery();
    if (!recovery)
        co_return;
    QString candidate;
    try {
        candidate = co_await recovery->transcribe(context, wav, streamID);
    } catch (const Error &error) {
        qCInfo(Log::transcribe, "Russian drift recovery kept original span: %s",
            qUtf8Printable(Log::privateValue(error.userMessage())));
        co_return;
    }
    context.checkCancellation();
    const std::optional<QString> preferred = RussianCaptionDriftClassifier::preferredRecovery(
        pending.text, candidate, driftService->language(), driftService->protectedTerms());
    if (!preferred || !current())
        co_return;
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    const auto it = std::find_if(
        lines.cbegin(), lines.cend(), [&](const TranscriptEntry &line) { return line.id() == pending.id; });
    if (it == lines.cend() || it->qualityMarker() != TranscriptQualityMarker::possibleRussianLanguageDrift)
        co_return;
    m_context.replaceLine(it - lines.cbegin(),
        GlossaryRestore::liveRestored(it->applyingRussianDriftRecovery(*preferred),
            m_context.defaults.string(u"transcription.glossary"_s).value_or(QString())));
    // A polished rewrite of the drifted text no longer fits the recovered one.
    m_context.polish.dropRewrite(pending.id);
    if (m_context.recording.status().value().kind == RecordingStatus::idle)
        m_context.saveCall();
}

quint64 ChunkRoad::holdInFlight(const InFlightChunk &chunk)
{
    m_inFlight.insert(++m_lastInFlight, chunk);
    return m_lastInFlight;
}

void ChunkRoad::settleInFlight(quint64 id)
{
    m_inFlight.remove(id);
}

void ChunkRoad::giveUpChunksInFlight()
{
    const QMap<quint64, InFlightChunk> given = std::exchange(m_inFlight, {});
    if (given.isEmpty())
        return;
    qCWarning(Log::transcribe, "event=chunks_given_up_at_stop count=%d", int(given.size()));
    if (!m_context.chunkUndecoded)
        return;
    for (const InFlightChunk &chunk : given)
        m_context.chunkUndecoded(chunk.source, chunk.startSample, chunk.samples, chunk.engine, false,
            u"The recording stopped before the speech engine had decoded this audio."_s);
}

void ChunkRoad::reportChunkFailure(const QString &message, TranscriptionEngine engine)
{
    // The same message again announces nothing: the last error publishes only a change.
    if (engine != TranscriptionEngine::local) {
        m_context.showError(message);
        return;
    }
    const TranscriptionState failed = TranscriptionState::makeFailed(message);
    if (m_context.route.transcriptionState().value() == failed)
        return;
    m_context.route.setTranscriptionState(failed);
    m_context.showError(message);
}

void ChunkRoad::claimForReplay(const std::optional<SyntheticCallReplayLease> &lease) const
{
    if (lease && lease->transcriptOwnership)
        lease->transcriptOwnership->digest = SyntheticCallReplayService::transcriptDigest(m_context.transcript.value());
}

void ChunkRoad::recordChunkDiagnostics(const QString &event, const QVariantMap &fields) const
{
    const std::shared_ptr<DevCallDiagnostics> &diagnostics = m_context.callDiagnostics;
    if (!diagnostics)
        return;
    std::lock_guard lock(diagnostics->lock);
    diagnostics->appendLocked(event, fields);
}

} // namespace velmora::appstate

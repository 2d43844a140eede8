/*
 * Replays a synthetic speech file into an untouched call through the local transcription engine
 * and keeps a receipt of what happened. A start takes a lease on the call, loads the file and
 * spawns a run, which cuts the samples into chunks and dispatches them in order, testing the lease
 * again around its waits. The lease and receipt stay after the run, so status can be polled during
 * and after it. Evidence is given out only for a completed run whose transcript is unchanged. One
 * decision prompt may be authorized per run, and its draft counts as evidence only while the
 * grounding revision recorded at that point still holds.
 */
#include "AppState/SyntheticReplay/SyntheticReplay.h"

#include "Audio/AudioChunkBuffer.h"
#include "Dev/LiveTestHooks.h"
#include "Dev/SortedJson.h"
#include "Dev/SyntheticCallReplayService.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Transcription/TranscriptionService.h"

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

SyntheticReplay::SyntheticReplay(SyntheticReplayContext context)
    : m_context(std::move(context))
{ }

// Judges one snapshot of the call, so the conditions hold for the same moment. The lease then pins
// the session, chunk generation, status revision, account and transcript digest, which at this
// point is that of an empty transcript. The digest sits behind a shared pointer, so copies of the
// lease see the same value: whatever adds a replayed line has to update it there, or the lease
// lapses.
std::optional<SyntheticCallReplayLease> SyntheticReplay::captureLease(const QUuid &expectedCallID) const
{
    if (!m_context.gateOpen)
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    // Exact emptiness: a title of one space is the user's and blocks the lease.
    const bool untouched = call.sessionID == expectedCallID && call.idle && !call.viewingRestoredSession
        && !call.streaming && !call.attaching && !call.contextImporting && call.transcript.isEmpty()
        && call.answerText.isEmpty() && call.assistantHistoryEmpty && !call.pendingDecisionReview
        && !call.clarificationPending && !call.contextInEffect && call.contextNotes.isEmpty() && !call.imagesPending
        && call.meetingTitle.isEmpty() && call.callGoal.isEmpty() && !call.meetingNotes && !call.startOrStopTask
        && !call.finalPassOrDiarizationTask;
    if (!untouched)
        return std::nullopt;
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account)
        return std::nullopt;
    return SyntheticCallReplayLease { call.sessionID, call.chunkGeneration, call.statusRevision, *account,
        std::make_shared<SyntheticCallReplayService::TranscriptOwnership>(
            SyntheticCallReplayService::TranscriptOwnership {
                SyntheticCallReplayService::transcriptDigest(call.transcript) }) };
}

// Compares the call as it is now with what the lease pinned; a transcript changed without its
// digest being updated ends the lease. `allowingPrompt` tolerates a streaming answer: reading
// metadata and evidence passes true, while preparing and transcribing pass false. The transcript
// is hashed on each call that gets as far as the digest test.
bool SyntheticReplay::leaseIsCurrent(const SyntheticCallReplayLease &lease, bool allowingPrompt) const
{
    if (!m_context.gateOpen || !lease.transcriptOwnership)
        return false;
    const SyntheticReplayCall call = m_context.call();
    return call.sessionID == lease.callID && call.chunkGeneration == lease.generation
        && call.statusRevision == lease.statusRevision
        && SyntheticCallReplayService::transcriptDigest(call.transcript) == lease.transcriptOwnership->digest
        && call.idle && !call.startOrStopTask && !call.attaching && !call.contextImporting
        && (allowingPrompt || !call.streaming) && m_context.accountIsCurrent(lease.account);
}

// Sets the call's recording start, from which the chunk times are counted. It has to come before
// the first chunk, since a transcript with lines in it is refused.
bool SyntheticReplay::prepare(const SyntheticCallReplayLease &lease, const QDateTime &start)
{
    if (!leaseIsCurrent(lease, false) || !m_context.call().transcript.isEmpty())
        return false;
    m_context.setRecordingStartedAt(start);
    return true;
}

// Starts from the store's own description and overwrites the fields that must agree with the lease
// and this snapshot. An empty result means the lease has lapsed, which refreshMetadata() turns
// into a superseded receipt.
std::optional<SyntheticCallReplayService::CallMetadata> SyntheticReplay::metadata(
    const SyntheticCallReplayLease &lease) const
{
    if (!leaseIsCurrent(lease, true))
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    SyntheticCallReplayService::CallMetadata metadata = m_context.describeCall();
    const QString callID = lease.callID.toString(QUuid::WithoutBraces);
    metadata.callID = callID;
    metadata.transcriptCount = call.transcript.size();
    metadata.pendingDecisionReview = call.pendingDecisionReview.has_value();
    // Without a pending draft the two draft fields keep what the description gave them.
    if (call.pendingDecisionReview) {
        metadata.draftSHA256
            = SyntheticCallReplayService::hash(SortedJson::encode(call.pendingDecisionReview->toJson().toVariantMap()));
        metadata.draftCallID = callID;
    }
    metadata.transcriptSHA256 = SyntheticCallReplayService::transcriptDigest(call.transcript);
    // Exact emptiness, as the lease reads them.
    metadata.callGoalBlank = call.callGoal.isEmpty();
    metadata.effectiveCallGoalBlank = call.effectiveCallGoal.isEmpty();
    metadata.meetingTitleBlank = call.meetingTitle.isEmpty();
    metadata.evidenceBoundaryClear = boundaryClear(call);
    metadata.connectedAppsGroundingEnabled = call.connectedAppsGrounding;
    metadata.ledgerGroundingEnabled = call.ledgerGrounding;
    metadata.aiStreaming = call.streaming;
    metadata.responsePromptID = call.answerPromptID;
    return metadata;
}

// True when nothing but the transcript can have fed an answer: no notes, images, goal, title,
// restored session or earlier exchange. The effective goal is tested as well as the typed one, so
// a goal in effect blocks even when none was typed. The one answer allowed to be present is the
// decision prompt's.
bool SyntheticReplay::boundaryClear(const SyntheticReplayCall &call)
{
    return !call.viewingRestoredSession && !call.contextInEffect && call.contextNotes.isEmpty() && !call.imagesPending
        && !call.meetingNotes && call.meetingTitle.isEmpty() && call.callGoal.isEmpty()
        && call.effectiveCallGoal.isEmpty() && call.assistantHistoryEmpty && !call.clarificationPending
        && (!call.answerPromptID || *call.answerPromptID == u"logdecision"_s);
}

bool SyntheticReplay::evidenceBoundaryClear() const
{
    return boundaryClear(m_context.call());
}

std::optional<SyntheticCallReplayService::Evidence> SyntheticReplay::evidence(
    const SyntheticCallReplayLease &lease, const QString &expectedTranscriptSHA256) const
{
    if (!leaseIsCurrent(lease, true))
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    // An empty expected hash is refused outright and never compared.
    if (!boundaryClear(call) || expectedTranscriptSHA256.isEmpty())
        return std::nullopt;
    // A decision drafted with grounding from outside the call is not the replay's alone.
    if (call.pendingDecisionReview && (call.connectedAppsGrounding || call.ledgerGrounding))
        return std::nullopt;
    // The lease's digest may move along with the transcript, while the expected hash was fixed
    // when the run completed, so this also catches lines added since.
    if (SyntheticCallReplayService::transcriptDigest(call.transcript) != expectedTranscriptSHA256)
        return std::nullopt;
    return SyntheticCallReplayService::Evidence { lease.callID.toString(QUuid::WithoutBraces),
        SyntheticCallReplayService::transcriptLines(call.transcript), call.pendingDecisionReview };
}

namespace {

const QString superseded = u"superseded"_s;
// 120 seconds at 16000 samples a second.
constexpr qsizetype mostSamples = 1920000;
// A tenth of a second at 16000 samples a second.
constexpr qsizetype pushBlock = 1600;
// Synthesized speech is quieter than a live voice at the microphone.
constexpr float replayVoiceThreshold = 0.0025f;

// Gives the recognizer's dynamic type without its namespace: "a::b::Name" becomes "Name". A name
// without a colon is kept whole, because lastIndexOf gives -1 and the cut starts at 0. If
// demangling fails, the mangled name is used.
QString typeName(const TranscriptionService &service)
{
    const char *mangled = typeid(service).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result is released with free.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    return name.mid(name.lastIndexOf(u':') + 1);
}

// Why a run stopped early.
struct RunFailure
{
    SyntheticCallReplayService::Failure failure;
};

} // namespace

// Feeds the file through the chunk buffer block by block and collects the chunks it emits, each
// with its start in the file. Empty or overlong input is refused before anything is cut.
std::variant<QList<SyntheticCallReplayService::Chunk>, SyntheticCallReplayService::Failure> SyntheticReplay::chunks(
    const QList<qint16> &samples, double chunkSeconds, double overlapSeconds, double boundarySlackSeconds)
{
    if (samples.isEmpty() || samples.size() > mostSamples)
        return SyntheticCallReplayService::Failure::unsupportedAudio;
    QList<SyntheticCallReplayService::Chunk> emitted;
    qint64 pushed = 0;
    // The callbacks write to locals by reference; the buffer is declared after `emitted` and
    // `pushed`, so it is destroyed before them.
    AudioChunkBuffer buffer(chunkSeconds, u"synthetic-file"_s, overlapSeconds, boundarySlackSeconds, nullptr,
        [&emitted, &pushed](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
            // A chunk starts its own span before the audio pushed so far: emitted after 160000
            // samples with a span of 4 seconds, it starts at 10 - 4 = 6 seconds. The floor of 0
            // covers a span longer than what was pushed.
            emitted.append({ wav, std::max(0.0, double(pushed) / 16000.0 - timing.captureSpan) });
        });
    buffer.setVadThreshold(replayVoiceThreshold);
    // The buffer calls its sample handler under its own lock.
    qint64 received = 0;
    buffer.addSampleObserver([&received](std::span<const qint16> block) { received += qint64(block.size()); });
    const AudioFormat format {
        .sampleRate = 16000, .channels = 1, .sampleType = AudioFormat::SampleType::int16, .interleaved = false
    };
    for (qsizetype at = 0; at < samples.size(); at += pushBlock) {
        // The last block may be shorter: 4000 samples go in as 1600, 1600 and 800.
        const qsizetype count = std::min(pushBlock, samples.size() - at);
        AudioBuffer block;
        block.format = format;
        block.frames = count;
        // The plane points into the caller's samples without copying them.
        block.planes[0] = samples.constData() + at;
        // Counted before the append, because a chunk emitted during it reads `pushed` and must
        // find this block included.
        pushed += count;
        buffer.append(block);
    }
    // Brings out the tail that did not fill a chunk, so it has to come before the result is
    // returned.
    buffer.flush();
    // If the buffer reported a different number of samples than the file has, the chunks do not
    // stand for the whole file and none are returned.
    if (received != qint64(samples.size()))
        return SyntheticCallReplayService::Failure::unsupportedAudio;
    return emitted;
}

// Every refusal returns before the first member is changed, so a refused start leaves the previous
// run's receipt readable. The lease is captured before the file is loaded, and the run tests it
// again when its task begins.
std::optional<TaskHandle<void>> SyntheticReplay::start(const QString &fixtureID,
    const std::optional<QString> &commandID, const QString &path, const QString &root,
    const std::optional<QUuid> &expectedCallID)
{
    if (!m_context.gateOpen || m_active || fixtureID != m_context.fixture.id)
        return std::nullopt;
    const std::optional<QString> command = LiveTestHooks::validCommandID(commandID);
    if (!command || !expectedCallID)
        return std::nullopt;
    const std::optional<SyntheticCallReplayLease> lease = captureLease(*expectedCallID);
    if (!lease)
        return std::nullopt;
    const std::optional<SyntheticCallReplayService::CallMetadata> before = metadata(*lease);
    if (!before)
        return std::nullopt;
    const auto loaded = SyntheticCallReplayService::loadInput(path, root, m_context.fixture.sha256);
    const auto *input = std::get_if<SyntheticCallReplayService::Input>(&loaded);
    if (!input)
        return std::nullopt;
    const RecordingSettingsSnapshot settings = m_context.configuredSettings();
    // The receipt declares an offline replay, so an engine other than the local one is refused.
    if (settings.engine != TranscriptionEngine::local)
        return std::nullopt;
    const double chunkSeconds = m_context.chunkSeconds();
    // Both 1 and 30 are accepted. The finiteness test is needed because NaN would pass both
    // comparisons.
    if (!std::isfinite(chunkSeconds) || chunkSeconds < 1 || chunkSeconds > 30)
        return std::nullopt;

    m_lease = lease;
    // A new run may request its own decision, so the previous request and its grounding revision
    // are forgotten.
    m_decisionRequested = false;
    m_decisionGroundingRevision.reset();
    // Set before the task is spawned, so a second start is refused until run() clears it.
    m_active = true;
    SyntheticCallReplayService::Receipt receipt;
    receipt.fixtureID = m_context.fixture.id;
    receipt.fixtureLabel = u"Synthetic QA: dashboard launch decision"_s;
    receipt.sourceKind = u"synthetic TTS; offline file replay; no live capture"_s;
    receipt.commandID = *command;
    receipt.callID = lease->callID.toString(QUuid::WithoutBraces);
    receipt.commit = m_context.commit.isEmpty() ? u"unbaked"_s : m_context.commit;
    receipt.build = m_context.build.isEmpty() ? u"unbaked"_s : m_context.build;
    receipt.inputSHA256 = input->sha256;
    receipt.inputBytes = input->bytes;
    receipt.pcmFrames = input->samples.size();
    // 48000 samples give 3.0 seconds.
    receipt.durationSeconds = double(input->samples.size()) / 16000.0;
    receipt.configuredLocalModel = settings.localModel;
    receipt.language = settings.language;
    receipt.chunkSeconds = chunkSeconds;
    // Baseline for refreshMetadata(), which compares the live capture counters with these two to
    // show that no microphone or system audio came in.
    receipt.microphoneBuffersBefore = before->microphoneBufferCount;
    receipt.systemBuffersBefore = before->systemBufferCount;
    receipt.outcome = u"preparing"_s;
    receipt.currentCall = before;
    m_receipt = receipt;
    // The main executor is named explicitly, so the run's changes to the receipt and lease state
    // stay on the main thread.
    return m_tasks.spawn(
        [this, run = Run { *lease, settings, input->samples, chunkSeconds }](
            TaskContext context) mutable -> QCoro::Task<void> { co_await this->run(context, std::move(run)); },
        &mainExecutor());
}

// Turns a lapsed lease, a cancellation or an Error into the receipt's outcome without passing it
// to the task's owner. The lease is tested again after waits, because the call may have changed
// while the run was suspended.
QCoro::Task<void> SyntheticReplay::run(TaskContext context, Run run)
{
    const auto current = [&] { return !context.isCancelled() && leaseIsCurrent(run.lease, false); };
    const auto check = [&] {
        if (!current())
            throw RunFailure { SyntheticCallReplayService::Failure::superseded };
    };
    // The call can change between start() and the task's first step; leaving here creates no
    // recognizer that would need shutting down.
    if (!current()) {
        m_receipt->outcome = superseded;
        refreshMetadata();
        m_active = false;
        co_return;
    }
    const std::shared_ptr<TranscriptionService> recognizer = m_context.makeRecognizer(run.settings);
    // A missing recognizer is reported inside the try block, so it ends as a failed run through
    // the common path below.
    if (recognizer)
        m_receipt->recognizerType = typeName(*recognizer);
    std::optional<QString> outcome;
    try {
        if (!recognizer)
            throw RunFailure { SyntheticCallReplayService::Failure::transcriptionFailed };
        check();
        const auto cut
            = chunks(run.samples, run.chunkSeconds, m_receipt->overlapSeconds, m_receipt->boundarySlackSeconds);
        if (const auto *failure = std::get_if<SyntheticCallReplayService::Failure>(&cut))
            throw RunFailure { *failure };
        const QList<SyntheticCallReplayService::Chunk> &chunks
            = std::get<QList<SyntheticCallReplayService::Chunk>>(cut);
        m_receipt->chunkCount = chunks.size();
        co_await recognizer->prewarm(context);
        check();
        m_receipt->outcome = u"decoding"_s;
        // Taken after the prewarm, so loading the model does not shift the times of the lines.
        const QDateTime start = m_context.now();
        if (!prepare(run.lease, start))
            throw RunFailure { SyntheticCallReplayService::Failure::superseded };
        // Chunks go one at a time: the next is sent only after the previous dispatch has finished
        // and the lease still holds.
        for (const SyntheticCallReplayService::Chunk &chunk : chunks) {
            check();
            // A chunk starting at 6.25 seconds is stamped 6250 ms after the start.
            const QDateTime capturedAt = start.addMSecs(qint64(std::llround(chunk.startSeconds * 1000.0)));
            bool done = false;
            if (leaseIsCurrent(run.lease, false)) {
                co_await m_context.dispatch(context, chunk.wav, run.lease, recognizer, capturedAt);
                done = leaseIsCurrent(run.lease, false) && m_context.transcriptionReady();
            }
            // Comes before the test of `done`, since a lapsed lease also leaves it false and would
            // otherwise be reported as a failed transcription.
            check();
            if (!done)
                throw RunFailure { SyntheticCallReplayService::Failure::transcriptionFailed };
            ++m_receipt->completedChunks;
            // Refreshed after each chunk so that a status poll sees the progress.
            refreshMetadata();
        }
        outcome = m_context.call().transcript.isEmpty() ? u"no_speech"_s : u"completed"_s;
    } catch (const RunFailure &failure) {
        outcome = failure.failure == SyntheticCallReplayService::Failure::superseded ? superseded : u"failed"_s;
    } catch (const CancellationError &) {
        // The cancellation is not rethrown, so the receipt is still finished and the recognizer
        // still shut down below.
        outcome = superseded;
    } catch (const Error &) {
        outcome = u"failed"_s;
    }
    m_receipt->outcome = *outcome;
    if (*outcome == u"completed"_s || *outcome == u"no_speech"_s) {
        // Fixes the hash that later evidence must match. If the lease has lapsed by now it stays
        // empty, and earnedEvidence() then refuses.
        const std::optional<SyntheticCallReplayService::CallMetadata> fresh = metadata(run.lease);
        m_receipt->completedTranscriptSHA256
            = fresh ? std::optional<QString>(fresh->transcriptSHA256) : std::optional<QString>();
    }
    if (recognizer) {
        try {
            // The recognizer is retired even when the run was cancelled.
            co_await recognizer->shutdown(context.unlinked());
        } catch (...) {
            // A failing shutdown changes nothing the driver reads.
        }
    }
    // The shutdown was another wait, so the call is read once more; a lease lost meanwhile turns
    // even a completed outcome into superseded. The run stays active until here, so no new one
    // starts while the old recognizer is closing.
    refreshMetadata();
    m_active = false;
}

// Updates the receipt from the live call, and also judges it: without a current lease the counters
// no longer count as unchanged and the outcome becomes superseded. A later refresh does not
// restore the earlier outcome.
void SyntheticReplay::refreshMetadata()
{
    if (!m_lease || !m_receipt)
        return;
    m_receipt->currentCall = metadata(*m_lease);
    const std::optional<SyntheticCallReplayService::CallMetadata> &call = m_receipt->currentCall;
    m_receipt->captureCountersUnchanged = call && call->microphoneBufferCount == m_receipt->microphoneBuffersBefore
        && call->systemBufferCount == m_receipt->systemBuffersBefore;
    if (!call)
        m_receipt->outcome = superseded;
}

// Only a completed run earns evidence; one that found no speech does not, though it has a
// transcript hash.
std::optional<SyntheticCallReplayService::Evidence> SyntheticReplay::earnedEvidence(
    std::optional<quint64> decisionGroundingRevision) const
{
    if (!m_lease || !m_receipt || m_receipt->outcome != u"completed"_s
        || m_receipt->callID != m_lease->callID.toString(QUuid::WithoutBraces) || !m_receipt->captureCountersUnchanged
        || !m_receipt->completedTranscriptSHA256)
        return std::nullopt;
    // A pending draft needs the grounding revision recorded at its authorization, still unchanged.
    // Without a draft the revision is not looked at, so canRequestDecision() can pass none.
    if (m_context.call().pendingDecisionReview
        && (!decisionGroundingRevision || *decisionGroundingRevision != m_context.groundingRevision()))
        return std::nullopt;
    return evidence(*m_lease, *m_receipt->completedTranscriptSHA256);
}

// Returns nothing for an invalid request id or before the first run. When evidence is asked for
// but not earned the whole reply is withheld, so a caller never mistakes a bare status for one
// with evidence.
std::optional<QByteArray> SyntheticReplay::statusJSON(const std::optional<QString> &requestID, bool includeEvidence)
{
    const std::optional<QString> request = LiveTestHooks::validCommandID(requestID);
    if (!request)
        return std::nullopt;
    refreshMetadata();
    if (!m_receipt)
        return std::nullopt;
    // Seconds with a millisecond fraction: 1500 ms becomes 1.5.
    const double appliedAt = double(m_context.now().toMSecsSinceEpoch()) / 1000.0;
    if (!includeEvidence)
        return SyntheticCallReplayService::encodeStatus(*m_receipt, *request, std::nullopt, appliedAt);
    // A draft that was not requested through authorizeDecisionPrompt() is not this run's work.
    const bool foreignDecision
        = m_receipt->currentCall && m_receipt->currentCall->pendingDecisionReview && !m_decisionRequested;
    if (foreignDecision || !m_lease)
        return std::nullopt;
    const std::optional<SyntheticCallReplayService::Evidence> evidence = earnedEvidence(m_decisionGroundingRevision);
    if (!evidence)
        return std::nullopt;
    return SyntheticCallReplayService::encodeStatus(*m_receipt, *request, evidence, appliedAt);
}

// Requires a call with no answer or draft yet and with the settings that could shape the decision
// at the expected values, so the draft rests on the replayed transcript alone.
bool SyntheticReplay::canRequestDecision() const
{
    if (!m_lease)
        return false;
    const std::optional<SyntheticCallReplayService::CallMetadata> call = metadata(*m_lease);
    return call && !call->aiStreaming && !call->pendingDecisionReview && !call->responsePromptID
        && call->answerStyle == u"standard"_s && call->logDecisionUsesStructuredRoute
        && call->recordingContext == u"meeting"_s && !call->customRoleGuidancePresent
        && !call->connectedAppsGroundingEnabled && !call->ledgerGroundingEnabled && !call->automaticWatchTaskActive
        && !call->transcriptPolishTaskActive && earnedEvidence(std::nullopt).has_value();
}

// Grants the decision prompt once per run, and only to the call and command named in the receipt.
// A refusal changes no decision state, so the caller may ask again once the conditions hold.
bool SyntheticReplay::authorizeDecisionPrompt(const QString &callID, const QString &commandID, const QString &promptID)
{
    if (m_decisionRequested || !m_lease || !m_receipt || promptID != u"logdecision"_s || callID != m_receipt->callID
        || commandID != m_receipt->commandID || !canRequestDecision())
        return false;
    m_decisionRequested = true;
    // Recorded at the moment of the grant; any later change of the revision makes earnedEvidence()
    // refuse the draft.
    m_decisionGroundingRevision = m_context.groundingRevision();
    return true;
}

} // namespace velmora::appstate

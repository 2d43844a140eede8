/*
 * Holds the machinery for two kinds of work on a call's retained audio: decoding it again on the
 * device and having a remote service label its speakers. A pass is spawned by schedule, waits in
 * settle until the transcript stands still, and is bracketed by beginRun and finishRun around the
 * decoding. Labelling has a task and run id of its own, and its utterances become speaker names
 * through applyingDiarizationLabels, which changes no state. Run ids and the revision keep a run
 * that was cancelled or replaced from touching what a newer one owns.
 */
#include "FinalPass.h"

#include "AppState/AppStateRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Integrations/AssemblyAIService.h"
#include "Integrations/ServerDiarizationService.h"
#include "Net/BackendPinning.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptTiming.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

using Reason = LocalFinalPass::Reason;

// The drain polls a count, so the last chunk is noticed up to 25 ms late, and about 1200 sleeps
// fit into the limit below.
constexpr std::chrono::milliseconds drainPollInterval = 25ms;
// Chunks still in flight after this long are not waited for: a chunk that never finishes must
// not keep the pass (and the retained audio) waiting for ever.
constexpr std::chrono::milliseconds drainLimit = 30s;
constexpr std::chrono::milliseconds quietTime = 3s;
constexpr std::chrono::milliseconds quietPollInterval = 1s;
constexpr std::chrono::milliseconds stabilityPollInterval = 50ms;
// Ten polls of 50 ms bound the check to about half a second; the quickest success takes two polls,
// about 100 ms. A change seen at the eighth poll can still settle, one seen at the ninth cannot.
constexpr int stabilityPollLimit = 10;
constexpr int stablePollsNeeded = 2;

LocalFinalPass::DecodeConfiguration storeDecodeConfiguration()
{
    // The values are matched by position, so reordering the fields of DecodeConfiguration would
    // silently give them another meaning.
    return { 16000, 12.0, 1.5, 0, true, 0.0025f };
}

// Stays true only while the sleep completed: a cancelled sleep answers false.
QCoro::Task<bool> sleepCompleted(TaskContext context, Sleeper &sleeper, std::chrono::milliseconds duration)
{
    // Just the cancellation becomes an answer; any other exception still reaches the caller.
    try {
        co_await sleeper.sleep(context, duration);
        co_return true;
    } catch (const CancellationError &) {
        co_return false;
    }
}

// Stands in for the length of an utterance that came without an end; the next utterance may cut it
// shorter.
constexpr double assumedUtteranceSeconds = 4.0;
constexpr double assumedLineSeconds = 4.0;
// A speaker id is a label from a remote service; longer ones are cut.
constexpr qsizetype speakerIDCharacterCap = 64;

// The id without control and invisible format characters (bidirectional overrides among them),
// capped; it is only ever shown as plain text.
QString cleanedSpeakerID(const QString &raw)
{
    QString cleaned;
    cleaned.reserve(raw.size());
    // Walks whole code points, not UTF-16 units, so a character outside the basic plane is
    // classified and copied as one and not as two surrogates.
    for (uint scalar : raw.toUcs4()) {
        const auto category = QChar::category(char32_t(scalar));
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        const char32_t c = char32_t(scalar);
        cleaned += QString::fromUcs4(&c, 1);
    }
    // The cap comes after the cleaning, so dropped characters do not use up any of the 64.
    return text::prefixCharacters(cleaned, speakerIDCharacterCap);
}

// Writes `wav` to a private temporary file (owner-only) that lives as long as the returned object.
std::unique_ptr<QTemporaryFile> privateWAVFile(const QByteArray &wav)
{
    auto file = std::make_unique<QTemporaryFile>();
    file->setFileTemplate(QDir::tempPath() + u"/brindove-call-XXXXXX.wav"_s);
    // A short write counts as a failure, and the flush brings out write errors that buffering
    // would otherwise hide until after this check.
    if (!file->open() || file->write(wav) != wav.size() || !file->flush())
        throw Error(u"The call audio could not be prepared for upload."_s);
    // Closing leaves the file on disk under its name, so the client can open it by path; it is
    // removed when the returned object is destroyed.
    file->close();
    return file;
}

QCoro::Task<QList<DiarizedUtterance>> labelOnBackend(TaskContext context, QByteArray wav,
    std::optional<QString> language, QString accessToken, Config::Environment environment,
    QNetworkAccessManager *session)
{
    // The file object lives in this coroutine's frame, so it outlasts the awaited upload below and
    // is removed on success and on an exception alike.
    const std::unique_ptr<QTemporaryFile> file = privateWAVFile(wav);
    // The bytes are on disk now; dropping this reference avoids holding a second copy of the audio
    // during the upload.
    wav.clear();
    co_return co_await ServerDiarizationService::diarize(
        context, file->fileName(), language, accessToken, session ? *session : BackendPinning::shared(), environment);
}

QCoro::Task<QList<DiarizedUtterance>> labelOnAssemblyAI(TaskContext context, QByteArray wav, QString language,
    QString apiKey, std::optional<int> speakersExpected, UserDefaults defaults, QString baseURL,
    QNetworkAccessManager *session)
{
    const std::unique_ptr<QTemporaryFile> file = privateWAVFile(wav);
    wav.clear();
    AssemblyAIService::Options options;
    options.baseURL = baseURL;
    co_return co_await AssemblyAIService::diarize(context, file->fileName(), apiKey, speakersExpected, language,
        defaults, session ? *session : sharedURLSession(), options);
}

} // namespace

// The context holds references, among them the clock, the sleeper and the retained audio, so those
// objects have to outlive this area.
FinalPass::FinalPass(FinalPassContext context)
    : m_context(std::move(context))
{ }

// Members are destroyed in reverse order of declaration, so m_tasks goes first, while the context
// and the run ids that its bodies use still exist.
FinalPass::~FinalPass() = default;

// --- The span and the scheduled pass -------------------------------------------------------------

void FinalPass::openInterval(const QDateTime &start)
{
    // Moving an open span to a later start would drop audio that already belongs to it.
    if (m_intervalStart)
        return;
    m_intervalSampleOffset = m_context.retainedAudio.recorder()->sampleCount();
    m_intervalStart = start;
}

void FinalPass::closeInterval()
{
    m_intervalStart.reset();
    m_intervalSampleOffset = 0;
}

void FinalPass::holdPostStopRouteLease(std::shared_ptr<TranscriptionRouteLease> lease)
{
    m_postStopRouteLease = std::move(lease);
}

void FinalPass::schedule(PassBody body)
{
    const QUuid runID = QUuid::createUuid();
    // Set before the spawn, so a body that starts at once already finds its own id here.
    m_scheduledRunID = runID;
    // The captures live in the closure and not in the coroutine frame, so the closure has to be
    // kept for as long as the body runs.
    m_task = m_tasks.spawn([this, runID, body = std::move(body)](TaskContext context) -> QCoro::Task<void> {
        co_await body(context, runID);
        // A newer pass scheduled meanwhile keeps its own task and id.
        if (m_scheduledRunID == runID) {
            m_task.reset();
            m_scheduledRunID.reset();
        }
    });
}

void FinalPass::cancel()
{
    // Raised before the task is cancelled, so a body that resumes through the cancellation already
    // finds itself stale.
    ++m_revision;
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    // With both ids gone, the end of the cancelled run matches neither in schedule nor in
    // finishRun. It cannot clear a later pass's handle, and the published flag therefore has to be
    // lowered here.
    m_scheduledRunID.reset();
    m_runningRunID.reset();
    publish(m_retranscribing, false);
    m_postStopRouteLease.reset();
}

void FinalPass::beginRun(const QUuid &runID)
{
    // The scheduled id stays as it is: a pass that is still waiting has a scheduled id while
    // retranscribing is false.
    m_runningRunID = runID;
    publish(m_retranscribing, true);
}

void FinalPass::finishRun(const QUuid &runID, const QUuid &sessionID, quint64 revision, bool keepRetainedAudio)
{
    // Two separate guards: the run id decides about the published flag, the call and the revision
    // about the audio. After a cancel that raised the revision from 4 to 5, a run started at 4
    // fails both.
    if (m_runningRunID == runID) {
        m_runningRunID.reset();
        publish(m_retranscribing, false);
    }
    // A cancelled or superseded run leaves the audio of the new state alone.
    if (m_context.sessionID() != sessionID || m_revision != revision)
        return;
    closeInterval();
    if (keepRetainedAudio)
        return;
    m_context.retainedAudio.release();
    m_postStopRouteLease.reset();
}

// --- What a pass waits for, decodes and records --------------------------------------------------

QCoro::Task<bool> FinalPass::settle(TaskContext context)
{
    // The area's scope closes before the area goes, so every resumption finds it.
    Sleeper &sleeper = m_context.sleeper;
    Clock &clock = m_context.clock;
    if (m_context.settleOverride) {
        try {
            co_await m_context.settleOverride(context);
        } catch (const CancellationError &) {
            co_return false;
        }
        // An override that returns normally although the task was cancelled still counts as not
        // settled.
        co_return !context.isCancelled();
    }

    // Drain, bounded.
    const auto drainStarted = clock.uptime();
    // The lease is read anew in each round because cancel can drop it during the sleep; an absent
    // lease ends the drain at once.
    while (m_postStopRouteLease && m_postStopRouteLease->inFlight() > 0) {
        if (clock.uptime() - drainStarted >= drainLimit) {
            qCWarning(Log::transcribe, "event=final_pass_drain_limit in_flight=%d", m_postStopRouteLease->inFlight());
            // Reaching the limit does not fail the pass; it goes on to the quiet time with the
            // chunks still open.
            break;
        }
        if (!co_await sleepCompleted(context, sleeper, drainPollInterval))
            co_return false;
    }

    // Quiet time after the stop.
    while (true) {
        // Read again after each sleep. Without a stop time there is nothing to wait for.
        const std::optional<QDateTime> stoppedAt = m_context.recording.stoppedAt();
        if (!stoppedAt || stoppedAt->msecsTo(clock.now()) >= quietTime.count())
            break;
        if (!co_await sleepCompleted(context, sleeper, quietPollInterval))
            co_return false;
    }

    // Two consecutive equal polls.
    QList<TranscriptEntry> reference = m_context.transcript();
    int stable = 0;
    for (int poll = 0; poll < stabilityPollLimit; ++poll) {
        if (!co_await sleepCompleted(context, sleeper, stabilityPollInterval))
            co_return false;
        const QList<TranscriptEntry> current = m_context.transcript();
        // The whole list is compared, so a change to any one line starts the count again from the
        // new state.
        if (current == reference) {
            if (++stable >= stablePollsNeeded)
                co_return !context.isCancelled();
        } else {
            reference = current;
            stable = 0;
        }
    }
    // Ten polls went by without two equal ones in a row, so the transcript counts as still moving.
    co_return false;
}

QCoro::Task<std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>> FinalPass::decode(
    TaskContext context, QString modelID, QString language, QString glossary,
    std::shared_ptr<const std::vector<qint16>> samples, QString streamID, AccountOperationContext account)
{
    using Result = std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>;
    // Checked before an engine is built. A changed account is reported as a cancellation, not as a
    // failure of the decoding.
    if (!m_context.accountIsCurrent(account))
        co_return Result(std::make_exception_ptr(CancellationError()));
    std::shared_ptr<TranscriptionService> engine
        = m_context.makeEngine ? m_context.makeEngine(modelID, language, glossary) : nullptr;
    if (!engine)
        co_return Result(
            std::make_exception_ptr(Error(u"The on-device engine is not available for re-transcription."_s)));
    Result result;
    try {
        result = co_await LocalFinalPass::decodeRetainedAudio(
            context, samples, engine, streamID, storeDecodeConfiguration());
    } catch (...) {
        // Kept as a value because co_await is not allowed inside a catch handler, and the shutdown
        // has to be awaited on this path too. That shutdown gets a fresh context, so a cancelled
        // pass does not cancel it.
        result = std::current_exception();
    }
    // The engine is released whatever became of the decode, even after a cancellation.
    co_await engine->shutdown(TaskContext());
    co_return result;
}

void FinalPass::record(LocalFinalPassTrigger trigger, std::optional<Reason> reason,
    const std::optional<LocalFinalPass::Decision> &decision, double recordingDuration, double retainedDuration,
    int refinedCharacters, const QString &decodedModel) const
{
    // A decision's own reason wins over the one passed in; with neither, the pass is recorded as
    // not eligible.
    const Reason recorded = decision ? decision->reason : reason.value_or(Reason::notEligible);
    const QString outcome = recorded == Reason::accepted ? u"replaced"_s : u"preserved"_s;
    qCInfo(Log::transcribe, "Local final pass trigger=%s outcome=%s reason=%s recordingSeconds=%f retainedSeconds=%f",
        qUtf8Printable(LocalFinalPass::rawValue(trigger)), qUtf8Printable(outcome), qUtf8Printable(recorded.rawValue()),
        recordingDuration, retainedDuration);
    const std::shared_ptr<DevCallDiagnostics> diagnostics = m_context.diagnostics();
    // The log line above is written in either case; just the structured record needs diagnostics.
    if (!diagnostics)
        return;
    QVariantMap fields;
    fields.insert(u"trigger"_s, LocalFinalPass::rawValue(trigger));
    fields.insert(u"outcome"_s, outcome);
    fields.insert(u"reason"_s, recorded.rawValue());
    fields.insert(u"recordingDurationSeconds"_s, recordingDuration);
    fields.insert(u"retainedDurationSeconds"_s, retainedDuration);
    if (decision) {
        fields.insert(u"audioCoverage"_s, decision->audioCoverage);
        fields.insert(u"unretainedAudioSeconds"_s, decision->unretainedAudioSeconds);
        fields.insert(u"audioDurationDeltaSeconds"_s, decision->audioDurationDeltaSeconds);
        fields.insert(u"liveWords"_s, decision->liveWords);
        fields.insert(u"refinedWords"_s, decision->refinedWords);
        fields.insert(u"liveTokenRecall"_s, decision->liveTokenRecall);
        fields.insert(u"orderedLiveTokenRecall"_s, decision->orderedLiveTokenRecall);
    } else {
        // The same keys as in the branch above, so records have one shape; a figure added there
        // belongs here too.
        for (const QString &key : { u"audioCoverage"_s, u"unretainedAudioSeconds"_s, u"audioDurationDeltaSeconds"_s,
                 u"liveWords"_s, u"refinedWords"_s, u"liveTokenRecall"_s, u"orderedLiveTokenRecall"_s })
            fields.insert(key, 0);
    }
    fields.insert(u"refinedCharacters"_s, refinedCharacters);
    // A fixed text that does not follow storeDecodeConfiguration when its values change.
    fields.insert(u"decodeMode"_s, u"bounded_12s_chunks"_s);
    fields.insert(u"model"_s, decodedModel);
    // The fields are built before the lock is taken, so it is held for the append alone.
    std::lock_guard lock(diagnostics->lock);
    diagnostics->appendLocked(u"local_final_pass"_s, fields);
}

LocalFinalPass::ModelSelection FinalPass::defaultModelSelection(
    const QString &sessionModel, LocalFinalPassTrigger trigger)
{
    const Config::HardwareProfile machine = Config::hardwareProfile();
    // Whether the large model's files are installed is the model runtime's to say; until the
    // engine factory hands the store one, the large model counts as not downloaded, so only the
    // automatic pass (which may download it) reaches for it.
    return LocalFinalPass::modelSelection(
        sessionModel, machine.isAppleSilicon, machine.memoryGB, false, trigger == LocalFinalPassTrigger::automatic);
}

// --- Speaker labelling ---------------------------------------------------------------------------

void FinalPass::startDiarization(const QUuid &runID, std::function<QCoro::Task<void>(TaskContext)> body)
{
    // The new id is in place before restartRun cancels the old run, so the old run's
    // endDiarization no longer matches and cannot lower the flag for the new one.
    m_diarizationRunID = runID;
    publish(m_diarizing, true);
    restartRun(m_tasks, m_diarizationTask, std::move(body));
}

void FinalPass::endDiarization(const QUuid &runID)
{
    if (m_diarizationRunID != runID)
        return;
    m_diarizationRunID.reset();
    m_diarizationTask.reset();
    publish(m_diarizing, false);
}

void FinalPass::invalidateDiarization()
{
    if (m_diarizationTask) {
        m_diarizationTask->cancel();
        m_diarizationTask.reset();
    }
    m_diarizationRunID.reset();
    publish(m_diarizing, false);
}

QList<TranscriptEntry> FinalPass::applyingDiarizationLabels(const QList<TranscriptEntry> &live,
    const QList<DiarizedUtterance> &utterances, const QDateTime &start, double duration, bool truncated, double window)
{
    if (!std::isfinite(duration) || duration <= 0)
        return live;
    const QDateTime audioEnd = start.addMSecs(qint64(std::llround(duration * 1000.0)));
    QDateTime labelledEnd = audioEnd;
    // For truncated audio the last `window` seconds get no labels. With 600 s of audio and a
    // window of 90 s, the first 510 s are labelled; with 60 s of audio the end falls back to
    // `start`, the span is 0 and the lines stay as they are.
    if (truncated)
        labelledEnd = std::max(audioEnd.addMSecs(-qint64(std::llround(std::max(0.0, window) * 1000.0))), start);
    const double span = double(start.msecsTo(labelledEnd)) / 1000.0;
    if (!(span > 0))
        return live;

    QList<DiarizedUtterance> sorted = utterances;
    // Sorted because a missing end is taken from the next utterance; the stable sort keeps the
    // given order for equal starts.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const DiarizedUtterance &a, const DiarizedUtterance &b) { return a.startMs < b.startMs; });
    QList<SpeakerSegment> segments;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const DiarizedUtterance &utterance = sorted[i];
        const double segmentStart = double(utterance.startMs) / 1000.0;
        const QString speaker = cleanedSpeakerID(utterance.speaker);
        // Tested after the cleaning, so an id made up of invisible characters alone is dropped as
        // empty.
        if (!std::isfinite(segmentStart) || segmentStart < 0 || segmentStart >= span
            || text::trimmed(speaker).isEmpty())
            continue;
        double segmentEnd = 0;
        if (utterance.endMs) {
            segmentEnd = double(*utterance.endMs) / 1000.0;
        } else {
            // An utterance at 10.0 s without an end runs to 14.0 s, or to 12.5 s when the next one
            // starts there. If the next starts at the same moment, nothing is left and the check
            // below drops it.
            segmentEnd = segmentStart + assumedUtteranceSeconds;
            if (i + 1 < sorted.size())
                segmentEnd = std::min(segmentEnd, double(sorted[i + 1].startMs) / 1000.0);
        }
        segmentEnd = std::min(segmentEnd, span);
        if (!std::isfinite(segmentEnd) || segmentEnd <= segmentStart)
            continue;
        segments.append({ speaker, float(segmentStart), float(segmentEnd) });
    }
    if (segments.isEmpty())
        return live;

    QList<TranscriptEntry> result = live;
    for (TranscriptEntry &entry : result) {
        // The range is half open: a line exactly at `start` is relabelled, one exactly at
        // labelledEnd is not.
        if (entry.source() != TranscriptSource::system || entry.timestamp() < start || entry.timestamp() >= labelledEnd)
            continue;
        // Lines go in one at a time and at most one comes back for each, so the number and order
        // of lines cannot change.
        const QList<TranscriptEntry> relabelled
            = SpeakerAssignment::apply(segments, { entry }, start, assumedLineSeconds);
        if (!relabelled.isEmpty())
            entry = relabelled.first();
    }
    return result;
}

std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, std::optional<QString>, QString)>
FinalPass::defaultServerDiarizationProvider(Config::Environment environment, QNetworkAccessManager *session)
{
    // This lambda is not a coroutine itself. It hands its captures by value to labelOnBackend, so
    // the running task does not depend on the returned function staying alive. The session is a
    // plain pointer and has to outlive the run.
    return [environment, session](
               TaskContext context, QByteArray wav, std::optional<QString> language, QString accessToken) {
        return labelOnBackend(
            std::move(context), std::move(wav), std::move(language), std::move(accessToken), environment, session);
    };
}

std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, QString, QString, std::optional<int>)>
FinalPass::defaultAssemblyDiarizationProvider(UserDefaults defaults, QString baseURL, QNetworkAccessManager *session)
{
    // As above, the settings and the base URL are copied into the task.
    return [defaults, baseURL, session](TaskContext context, QByteArray wav, QString language, QString apiKey,
               std::optional<int> speakersExpected) {
        return labelOnAssemblyAI(std::move(context), std::move(wav), std::move(language), std::move(apiKey),
            speakersExpected, defaults, baseURL, session);
    };
}

} // namespace velmora::appstate

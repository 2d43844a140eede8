// Calls waiting for their words: both tracks kept while a call records, the calls that stop with
// audio no engine decoded, and the decode that makes their words once the on-device model is in.

#include "PendingTranscripts.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptLines.h"
#include "Audio/AudioChunkBuffer.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Models/Glossary.h"
#include "Persistence/KeptCallAudio.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/ExternalText.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/LocalFinalPass.h"
#include "Transcription/TranscriptArtifacts.h"
#include "Transcription/TranscriptDeduplicator.h"
#include "Transcription/TranscriptionService.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr qint64 samplesPerSecond = KeptCallAudio::sampleRate;
// How much of a track is read and decoded at once: an hour is never held in memory.
constexpr qint64 pieceSamples = samplesPerSecond * 300;
// A piece ends in the quietest pause of its last seconds, so no word is cut in two.
constexpr qint64 pieceSlackSamples = samplesPerSecond * 3;
constexpr float voiceThreshold = 0.0025f;
// A decoded window's line and the echo window of a microphone line, as long as a decoded window.
constexpr double lineSeconds = 12.0;

QString unreadableAudio()
{
    return u"The kept audio of this call couldn't be read."_s;
}

QString noWordsHeard()
{
    return u"No words were heard in this call's kept audio."_s;
}

// The samples' own offset in seconds, as a time on the track.
QDateTime trackTime(const KeptTrackTiming &track, qint64 pieceStart, double seconds)
{
    return track.timeOf(pieceStart + qint64(std::max(0.0, seconds) * double(samplesPerSecond)));
}

// The lines of `added` among `lines`, in time order; a line at the same time as one already there
// comes after it.
QList<TranscriptEntry> merged(QList<TranscriptEntry> lines, const QList<TranscriptEntry> &added)
{
    lines.append(added);
    std::stable_sort(lines.begin(), lines.end(),
        [](const TranscriptEntry &a, const TranscriptEntry &b) { return a.timestamp() < b.timestamp(); });
    return lines;
}

// What the loudspeakers played of the far side, taken out of the microphone's lines in the call's
// language, as the live road takes it; a line that was only that goes.
QList<TranscriptEntry> withoutEcho(
    const QList<TranscriptEntry> &microphone, const QList<TranscriptEntry> &farSide, const QString &language)
{
    QList<TranscriptEntry> kept;
    for (const TranscriptEntry &line : microphone) {
        const QDateTime from = line.timestamp();
        const QDateTime to = line.endTimestamp().value_or(from);
        QList<TranscriptEntry> recent;
        const qint64 reach = qint64(
            (lineSeconds + TranscriptDeduplicator::echoLatencySeconds + TranscriptDeduplicator::echoTimingSlackSeconds)
            * 1000);
        for (const TranscriptEntry &far : farSide)
            if (far.timestamp() <= to && far.timestamp().msecsTo(from) <= reach)
                recent.append(far);
        const QString text = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(
            line.text(), TranscriptSource::mic, recent, from, to, true, lineSeconds, language);
        if (text.trimmed().isEmpty())
            continue;
        kept.append(text == line.text()
                ? line
                : TranscriptEntry(line.id(), line.source(), text, line.timestamp(), line.speaker(),
                    line.transcriptionEngine(), std::nullopt, std::nullopt, line.endTimestamp()));
    }
    return kept;
}

// The live admission's rules of a single line: inline artefacts and stock hallucinations out (stock
// English in a call known not to be English), and noise that is no speech.
QList<TranscriptEntry> admitted(const QList<TranscriptEntry> &lines, const QString &language, const QString &glossary)
{
    QStringList texts;
    for (const TranscriptEntry &line : lines)
        texts.append(line.text());
    const std::optional<bool> english = TranscriptArtifacts::callIsEnglish(language, texts);
    const QStringList terms = Glossary::terms(glossary);
    QList<TranscriptEntry> kept;
    for (const TranscriptEntry &line : lines)
        if (const std::optional<TranscriptEntry> cleaned = artifactStripped(line, english))
            if (!TranscriptDeduplicator::isNoiseArtifact(*cleaned, terms))
                kept.append(*cleaned);
    return kept;
}

// A stretch of a track whose audio could not be kept (the disk was full): said in the call where it
// lies, so the words it held are known to be missing.
TranscriptEntry missingStretch(KeptTrack track, const QDateTime &from, const QDateTime &to)
{
    const QLocale locale;
    const auto at
        = [&locale](const QDateTime &time) { return locale.toString(time.toLocalTime().time(), QLocale::LongFormat); };
    const bool mine = track == KeptTrack::microphone;
    const QString text = (mine ? u"[Your microphone's audio from "_s : u"[The far side's audio from "_s) + at(from)
        + u" to "_s + at(to) + u" couldn't be kept — the disk was full — so its words are missing.]"_s;
    return TranscriptEntry(QUuid::createUuid(), mine ? TranscriptSource::mic : TranscriptSource::system, text, from,
        std::nullopt, TranscriptionEngine::local, std::nullopt, std::nullopt, to);
}

// The store that holds the call's file, and the file's bytes; none when neither holds one.
struct SavedFile
{
    std::shared_ptr<SessionStore> store;
    QByteArray bytes;
};
std::optional<SavedFile> savedFileOf(
    const QUuid &callID, const std::shared_ptr<SessionStore> &sessions, const std::shared_ptr<SessionStore> &recovery)
{
    for (const std::shared_ptr<SessionStore> &store : { sessions, recovery })
        if (store)
            if (std::optional<QByteArray> bytes = PrivateFiles::readWhole(store->fileOf(callID)))
                return SavedFile { store, std::move(*bytes) };
    return std::nullopt;
}

} // namespace

struct PendingTranscripts::Outcome
{
    std::optional<QList<TranscriptEntry>> lines; // none when the decode failed
    QString failure;
};

PendingTranscripts::PendingTranscripts(PendingTranscriptsContext context)
    : m_context(std::move(context))
{
    // A route that became ready may have the model that was missing; a recording that starts
    // stops the decode, and its stop lets it go on.
    m_routeReady = m_context.transcriptionState.value().kind == TranscriptionState::ready;
    m_notifiers.push_back(m_context.transcriptionState.addNotifier([this] {
        const bool ready = m_context.transcriptionState.value().kind == TranscriptionState::ready;
        const bool turnedReady = ready && !std::exchange(m_routeReady, ready);
        if (turnedReady)
            engineMayDecode();
        else if (ready)
            transcribeWhenReady();
    }));
    // Another model chosen (a file of one's own included) may decode what the last one could not.
    m_receiver = std::make_unique<QObject>();
    QObject::connect(
        m_context.defaults.notifier(), &UserDefaultsNotifier::changed, m_receiver.get(), [this](const QString &key) {
            if (key == GgmlWhisperRuntime::ownModelSettingKey() || key == Config::Keys::localModel)
                engineMayDecode();
        });
    m_notifiers.push_back(m_context.status.addNotifier([this] {
        if (!idle())
            stopRun();
    }));
}

PendingTranscripts::~PendingTranscripts()
{
    m_notifiers.clear();
    if (m_recorder)
        m_recorder->close();
}

QString PendingTranscripts::folderOf(const QUuid &callID) const
{
    return KeptCallAudio::folderOf(m_context.folder, callID);
}

const std::shared_ptr<SerialExecutor> &PendingTranscripts::executor()
{
    if (!m_executor)
        m_executor = std::make_shared<SerialExecutor>(u"kept-call-audio"_s);
    return m_executor;
}

bool PendingTranscripts::idle() const
{
    const RecordingStatus::Kind kind = m_context.status.value().kind;
    return kind == RecordingStatus::idle || kind == RecordingStatus::error;
}

// --- The recording call --------------------------------------------------------------------------

void PendingTranscripts::beginCall(const QUuid &callID, const QDateTime &startedAt, const std::optional<QString> &owner,
    const QString &language, const QString &glossary, bool microphoneIsolated, AudioChunkBuffer *system,
    AudioChunkBuffer *microphone)
{
    if (m_recorder)
        finishCall();
    KeptAudioTiming timing;
    timing.callID = callID;
    timing.startedAt = startedAt;
    timing.owner = owner;
    timing.language = language;
    timing.glossary = glossary;
    timing.microphoneIsolated = microphoneIsolated;
    m_recorder = std::make_shared<KeptCallAudioRecorder>(folderOf(callID), timing, m_context.clock, executor());
    m_recordingCallID = callID;
    m_recordingReason.reset();
    // The buffers may outlive the call: they hold the recorder weakly.
    const std::weak_ptr<KeptCallAudioRecorder> weak = m_recorder;
    const auto keep = [weak](KeptTrack track) {
        return [weak, track](std::span<const qint16> samples, qint64 firstIndex) {
            if (const std::shared_ptr<KeptCallAudioRecorder> recorder = weak.lock())
                recorder->append(track, samples, firstIndex);
        };
    };
    if (system)
        system->setKeptSampleHandler(keep(KeptTrack::farSide));
    if (microphone)
        microphone->setKeptSampleHandler(keep(KeptTrack::microphone));
}

void PendingTranscripts::chunkUndecoded(TranscriptSource source, std::optional<qint64> startSample, qint64 samples,
    TranscriptionEngine engine, bool offline, const QString &message)
{
    if (!m_recorder || !startSample)
        return;
    m_recorder->markUndecoded(
        source == TranscriptSource::mic ? KeptTrack::microphone : KeptTrack::farSide, *startSample, samples);
    if (m_recordingReason || !m_recorder->hasUndecoded())
        return;
    PendingTranscript pending;
    if (offline)
        pending.reason = PendingTranscript::Reason::offline;
    else if (engine == TranscriptionEngine::local)
        pending.reason = m_context.modelOnDisk && m_context.modelOnDisk(Config::localWhisperModel(m_context.defaults))
            ? PendingTranscript::Reason::modelFailed
            : PendingTranscript::Reason::modelNotReady;
    else
        pending.reason = PendingTranscript::Reason::unavailable;
    if (!message.isEmpty())
        pending.detail = ExternalText::plainLine(message, ExternalText::messageLimit);
    m_recordingReason = pending;
    qCInfo(Log::transcribe, "event=call_audio_kept reason=%s",
        qUtf8Printable(PendingTranscript::rawValue(pending.reason)));
    // The call on screen is the recording one: its saves carry the reason from here on, so a
    // crash before the stop leaves a saved call that finds its audio.
    publish(m_shown, pending);
}

bool PendingTranscripts::finishCall()
{
    if (!m_recorder)
        return false;
    const std::shared_ptr<KeptCallAudioRecorder> recorder = std::exchange(m_recorder, nullptr);
    const std::optional<PendingTranscript> reason = std::exchange(m_recordingReason, std::nullopt);
    if (!recorder->hasUndecoded()) {
        recorder->discard();
        return false;
    }
    recorder->close();
    m_unsavedStops.insert(m_recordingCallID);
    if (!m_waiting.contains(m_recordingCallID))
        m_waiting.append(m_recordingCallID);
    m_failed.remove(m_recordingCallID);
    if (m_context.callID == m_recordingCallID)
        publish(m_shown, reason.value_or(PendingTranscript { PendingTranscript::Reason::unavailable }));
    return true;
}

void PendingTranscripts::callSaved(const SavedSession &call)
{
    // Until a save says the call waits, its timing is what finds it after a crash or a kill.
    if (!call.pendingTranscript || !m_unsavedStops.remove(call.id))
        return;
    markStopped(call.id);
}

void PendingTranscripts::markStopped(const QUuid &callID)
{
    executor()->post([folder = folderOf(callID)] { KeptCallAudio::markStopped(folder); });
}

void PendingTranscripts::show(std::optional<PendingTranscript> pending)
{
    publish(m_shown, std::move(pending));
}

// --- Launch and deletions -----------------------------------------------------------------------

void PendingTranscripts::loadAtLaunch()
{
    if (!QFileInfo(m_context.folder).isDir())
        return;
    struct Found
    {
        QUuid id;
        bool waits = false; // its saved call still says its words are pending
        bool saved = false; // a saved file holds it
        // Cut short before its stop with audio no engine decoded: it waits whatever its file says.
        std::optional<KeptAudioTiming> cutShort;
    };
    const std::shared_ptr<SessionStore> sessions = m_context.savedCalls.sessionStore();
    const std::shared_ptr<SessionStore> recovery = m_context.savedCalls.recoveryStore();
    const QString root = m_context.folder;
    m_tasks.spawn([this, sessions, recovery, root](TaskContext context) -> QCoro::Task<void> {
        const QList<Found> found = co_await async::runOn(
            *executor(), context, [sessions, recovery, root](TaskContext) -> QCoro::Task<QList<Found>> {
                QList<Found> calls;
                for (const QUuid &id : KeptCallAudio::calls(root)) {
                    Found call { id, false, false, std::nullopt };
                    // The recorder writes its timing as soon as a chunk goes undecoded: it is what
                    // a call cut short leaves for sure.
                    const std::optional<KeptAudioTiming> timing
                        = KeptCallAudio::readTiming(KeptCallAudio::folderOf(root, id));
                    if (timing && timing->callID == id && !timing->stopped
                        && (!timing->microphone.undecoded.isEmpty() || !timing->farSide.undecoded.isEmpty()))
                        call.cutShort = timing;
                    if (const std::optional<SavedFile> file = savedFileOf(id, sessions, recovery)) {
                        call.saved = true;
                        try {
                            call.waits
                                = SavedSessionSummary::decoded(file->bytes).session.pendingTranscript.has_value();
                        } catch (const DecodingError &) {
                            // A call that does not read keeps its audio: nothing of it is lost.
                            call.waits = true;
                        }
                    }
                    calls.append(call);
                }
                co_return calls;
            });
        const QSet<QUuid> deleted = m_context.savedCalls.idsDeletedOrPendingDeletion();
        for (Found call : found) {
            if (call.id == m_recordingCallID && m_recorder)
                continue;
            if (!call.waits && call.cutShort && !deleted.contains(call.id))
                call.waits = keepCutShortCall(*call.cutShort, call.saved);
            if (call.waits && !deleted.contains(call.id)) {
                if (!m_waiting.contains(call.id))
                    m_waiting.append(call.id);
                continue;
            }
            // Words that landed, a call deleted, or a call cut short before anything failed.
            removeAudio(call.id);
        }
        transcribeWhenReady();
    });
}

bool PendingTranscripts::keepCutShortCall(const KeptAudioTiming &timing, bool saved)
{
    const PendingTranscript pending { modelInstalled() ? PendingTranscript::Reason::unavailable
                                                       : PendingTranscript::Reason::modelNotReady };
    qCInfo(Log::transcribe, "event=cut_short_call_kept saved=%d", int(saved));
    if (saved) {
        if (!rewriteSaved(timing.callID, [&pending](SavedSession &call) {
                if (!call.pendingTranscript)
                    call.pendingTranscript = pending;
            }))
            return false;
        markStopped(timing.callID);
        m_context.savedCalls.reload();
        return true;
    }
    // Never saved: filed from what the recorder kept, as a copy of the call for whom it was
    // recorded, which the saved calls file where that owner's calls go.
    const std::shared_ptr<SessionStore> recovery = m_context.savedCalls.recoveryStore();
    if (!recovery)
        return false;
    SavedSession call;
    call.id = timing.callID;
    call.startedAt = timing.startedAt;
    call.savedAt = m_context.clock.now();
    call.ownerAccountID = timing.owner;
    call.transcriptionEngine = TranscriptionEngine::local;
    call.pendingTranscript = pending;
    try {
        recovery->save(call);
    } catch (const Error &error) {
        qCWarning(Log::general).nospace() << "event=pending_transcript_write_failed error=" << error.message();
        return false;
    }
    markStopped(timing.callID);
    m_context.savedCalls.reconcileRecoveredSessions();
    m_context.savedCalls.reload();
    return true;
}

void PendingTranscripts::forget(const QSet<QUuid> &ids)
{
    bool stopped = false;
    for (const QUuid &id : ids) {
        if (!m_waiting.removeOne(id) && !(m_recorder && id == m_recordingCallID))
            continue;
        m_failed.remove(id);
        if (m_transcribing.value() == id) {
            stopRun();
            stopped = true;
        }
        if (m_recorder && id == m_recordingCallID) {
            std::exchange(m_recorder, nullptr)->discard();
            m_recordingReason.reset();
        } else {
            removeAudio(id);
        }
    }
    // The other waiting calls go on.
    if (stopped)
        transcribeWhenReady();
}

void PendingTranscripts::removeAudio(const QUuid &callID)
{
    executor()->post([folder = folderOf(callID)] {
        if (!KeptCallAudio::remove(folder))
            qCWarning(Log::general, "event=kept_audio_remove_failed");
    });
}

// --- Making the words ----------------------------------------------------------------------------

bool PendingTranscripts::modelInstalled() const
{
    // A model of one's own was checked when chosen, and the decode's engine loads it.
    if (!m_context.defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString()).isEmpty())
        return true;
    return m_context.modelOnDisk && m_context.modelOnDisk(Config::localWhisperModel(m_context.defaults));
}

void PendingTranscripts::engineMayDecode()
{
    m_failed.clear();
    transcribeWhenReady();
}

void PendingTranscripts::transcribeWhenReady()
{
    if (m_run || !idle())
        return;
    const bool due
        = std::any_of(m_waiting.cbegin(), m_waiting.cend(), [this](const QUuid &id) { return !m_failed.contains(id); });
    if (!due || !modelInstalled())
        return;
    start(std::nullopt);
}

bool PendingTranscripts::canTranscribeShownCall() const
{
    return m_shown.value().has_value() && idle() && m_waiting.contains(m_context.callID)
        && m_transcribing.value() != m_context.callID;
}

void PendingTranscripts::transcribeShownCall()
{
    if (!canTranscribeShownCall())
        return;
    stopRun();
    start(m_context.callID);
}

void PendingTranscripts::start(std::optional<QUuid> requested)
{
    const quint64 serial = ++m_runSerial;
    m_run = m_tasks.spawn([this, serial, requested](TaskContext context) -> QCoro::Task<void> {
        co_await run(context, serial, requested);
        if (m_runSerial == serial) {
            m_run.reset();
            publish(m_transcribing, std::nullopt);
        }
    });
}

void PendingTranscripts::stopRun()
{
    ++m_runSerial;
    if (m_run) {
        m_run->cancel();
        m_run.reset();
    }
    publish(m_transcribing, std::nullopt);
}

QCoro::Task<void> PendingTranscripts::run(TaskContext context, quint64 serial, std::optional<QUuid> requested)
{
    const auto current = [&] { return m_runSerial == serial && !context.isCancelled() && idle(); };
    while (current()) {
        // The requested call first, then the others that did not fail this run, oldest first.
        std::optional<QUuid> next;
        if (requested && m_waiting.contains(*requested))
            next = std::exchange(requested, std::nullopt);
        else
            for (const QUuid &id : std::as_const(m_waiting))
                if (!m_failed.contains(id)) {
                    next = id;
                    break;
                }
        if (!next)
            co_return;
        const QUuid callID = *next;
        publish(m_transcribing, callID);
        Outcome outcome;
        try {
            outcome = co_await decode(context, callID);
        } catch (const CancellationError &) {
            co_return;
        }
        // Deleted, or another run took over, meanwhile: nothing lands.
        if (!current() || !m_waiting.contains(callID))
            co_return;
        // Voiced audio no engine decoded that comes back without a word keeps its audio: another
        // model, or the user, may still hear it.
        if (outcome.lines && outcome.lines->isEmpty())
            outcome = Outcome { std::nullopt, noWordsHeard() };
        if (!outcome.lines) {
            qCWarning(Log::transcribe, "event=kept_audio_decode_failed");
            m_failed.insert(callID);
            markFailed(callID, outcome.failure);
            continue;
        }
        if (!land(callID, *outcome.lines)) {
            m_failed.insert(callID);
            continue;
        }
        qCInfo(Log::transcribe, "event=kept_audio_transcribed lines=%d", int(outcome.lines->size()));
        m_waiting.removeOne(callID);
        m_failed.remove(callID);
        removeAudio(callID);
    }
}

QCoro::Task<PendingTranscripts::Outcome> PendingTranscripts::decode(TaskContext context, QUuid callID)
{
    const QString folder = folderOf(callID);
    const std::shared_ptr<SerialExecutor> executor = this->executor();
    struct Read
    {
        std::optional<KeptAudioTiming> timing;
        qint64 microphone = 0;
        qint64 farSide = 0;
    };
    const Read read = co_await async::runOn(*executor, context, [folder](TaskContext) -> QCoro::Task<Read> {
        co_return Read { KeptCallAudio::readTiming(folder), KeptCallAudio::trackSamples(folder, KeptTrack::microphone),
            KeptCallAudio::trackSamples(folder, KeptTrack::farSide) };
    });
    if (!read.timing || read.timing->callID != callID)
        co_return Outcome { std::nullopt, unreadableAudio() };
    const KeptAudioTiming &timing = *read.timing;
    const QString model = Config::localWhisperModel(m_context.defaults);
    const std::shared_ptr<TranscriptionService> engine
        = m_context.makeEngine ? m_context.makeEngine(model, timing.language, timing.glossary) : nullptr;
    if (!engine)
        co_return Outcome { std::nullopt, u"The on-device engine is not available."_s };

    LocalFinalPass::DecodeConfiguration configuration;
    configuration.voiceThreshold = voiceThreshold;
    // A cough or a room's noise on the microphone decodes to nothing, and that is no failure.
    configuration.emptyVoicedWindowFails = false;
    QList<TranscriptEntry> farSide;
    QList<TranscriptEntry> microphone;
    QList<TranscriptEntry> missing;
    Outcome outcome;
    bool cancelled = false;
    try {
        for (const KeptTrack track : { KeptTrack::farSide, KeptTrack::microphone }) {
            const KeptTrackTiming &kept = timing.track(track);
            const bool mine = track == KeptTrack::microphone;
            const qint64 stored = mine ? read.microphone : read.farSide;
            const QString streamID = mine ? u"kept:mic"_s : u"kept:system"_s;
            for (const KeptAudioSpan &span : kept.undecoded) {
                const qint64 end = std::min(span.end, stored);
                // Counted, but never written: a write that failed stopped the track's file there.
                if (span.end > stored)
                    missing.append(
                        missingStretch(track, kept.timeOf(std::max(span.start, stored)), kept.timeOf(span.end)));
                qint64 at = span.start;
                while (at < end) {
                    const qint64 wanted = std::min(end - at, pieceSamples);
                    std::vector<qint16> samples = co_await async::runOn(*executor, context,
                        [folder, track, at, wanted](TaskContext) -> QCoro::Task<std::vector<qint16>> {
                            co_return KeptCallAudio::readSamples(folder, track, at, wanted);
                        });
                    if (samples.empty())
                        break;
                    auto used = qsizetype(samples.size());
                    if (at + used < end)
                        used = std::max<qsizetype>(
                            1, AudioChunkBuffer::quietestBoundary(samples, used, pieceSlackSamples, voiceThreshold));
                    samples.resize(size_t(used));
                    const auto piece = std::make_shared<const std::vector<qint16>>(std::move(samples));
                    const QList<LocalFinalPass::DecodedWindow> windows
                        = co_await LocalFinalPass::decodeRetainedAudio(context, piece, engine, streamID, configuration);
                    for (const LocalFinalPass::DecodedWindow &window : windows) {
                        const TranscriptEntry line(QUuid::createUuid(),
                            mine ? TranscriptSource::mic : TranscriptSource::system, window.text,
                            trackTime(kept, at, window.startOffset), mine ? u"You"_s : u"Them"_s,
                            TranscriptionEngine::local, std::nullopt, std::nullopt,
                            trackTime(kept, at, window.startOffset + window.duration));
                        (mine ? microphone : farSide).append(GlossaryRestore::liveRestored(line, timing.glossary));
                    }
                    at += used;
                }
            }
        }
        farSide = admitted(farSide, timing.language, timing.glossary);
        microphone = admitted(microphone, timing.language, timing.glossary);
        if (!timing.microphoneIsolated)
            microphone = withoutEcho(microphone, farSide, timing.language);
        // A stretch lost to a full disk is said where it lies: a call whose audio was all lost says
        // so, and is no call that heard nothing.
        outcome.lines = merged(merged(farSide, microphone), missing);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (const Error &error) {
        outcome.failure = ExternalText::plainLine(error.userMessage(), ExternalText::messageLimit);
    } catch (const std::exception &error) {
        outcome.failure = ExternalText::plainLine(QString::fromUtf8(error.what()), ExternalText::messageLimit);
    }
    // The engine is released whatever became of the decode.
    co_await engine->shutdown(TaskContext());
    if (cancelled)
        throw CancellationError();
    co_return outcome;
}

bool PendingTranscripts::land(const QUuid &callID, const QList<TranscriptEntry> &lines)
{
    if (m_context.savedCalls.isDeleted(callID))
        return false;
    if (callID == m_context.callID && idle()) {
        // The pending transcript goes first, so the save writes the call without it. A save that
        // fails is tried again by the saved calls; the audio stays till the next launch finds the
        // call without it.
        publish(m_shown, std::nullopt);
        return m_context.landOnShownCall(merged(m_context.transcript.value(), lines));
    }
    const bool written = rewriteSaved(callID, [&lines](SavedSession &call) {
        call.entries = merged(call.entries, lines);
        call.pendingTranscript.reset();
    });
    if (written)
        m_context.savedCalls.reload();
    return written;
}

void PendingTranscripts::markFailed(const QUuid &callID, const QString &detail)
{
    const PendingTranscript failed { PendingTranscript::Reason::decodeFailed,
        detail.isEmpty() ? std::nullopt : std::optional<QString>(detail) };
    if (callID == m_context.callID) {
        // The workspace's watch saves the call on screen with it.
        publish(m_shown, failed);
        return;
    }
    if (rewriteSaved(callID, [&failed](SavedSession &call) { call.pendingTranscript = failed; }))
        m_context.savedCalls.reload();
}

bool PendingTranscripts::rewriteSaved(const QUuid &callID, const std::function<void(SavedSession &)> &change)
{
    // On the main thread, whole: nothing else writes the call meanwhile.
    const std::optional<SavedFile> file
        = savedFileOf(callID, m_context.savedCalls.sessionStore(), m_context.savedCalls.recoveryStore());
    if (!file)
        return false;
    try {
        SavedSession call = SavedSession::decoded(file->bytes);
        change(call);
        file->store->save(call);
        return true;
    } catch (const Error &error) {
        qCWarning(Log::general).nospace() << "event=pending_transcript_write_failed error=" << error.message();
        return false;
    }
}

} // namespace velmora::appstate

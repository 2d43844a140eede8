#pragma once

// The live chunk road: a captured chunk's way from its track's handler to the transcript, the one
// gate every live line passes, and the values that travel on the road.

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Audio/AudioChunkBuffer.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/TaskContext.h"
#include "Transcription/ChunkStitcher.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioTrackDiagnostics;
class Clock;
class DevCallDiagnostics;
class RecordingGenerationToken;
class RussianDriftRecoveringTranscriptionService;
class TaskScope;
class TranscriptLines;
struct TranscriptionPerformanceRecommendation;
class TranscriptionReplayBarrier;
class TranscriptionRouteLease;
class TranscriptionService;
class UserDefaults;

namespace appstate {

class LivePolish;
class RecordingSession;
class TranscriptionRoute;

// A line admitted as possible Russian drift, to be checked against the recovery engine.
struct PendingDriftCheck
{
    QUuid id;
    QString text;
    bool operator==(const PendingDriftCheck &) const = default;
};

// One chunk the engine answered with text (trimmed, not empty), as ChunkRoad::admitDecodedChunk takes it.
struct DecodedChunk
{
    std::function<bool()> current; // the generation and replay-lease check
    std::optional<QDateTime> capturedAt;
    TranscriptSource source = TranscriptSource::system;
    QString text;
    std::shared_ptr<RussianDriftRecoveringTranscriptionService> driftService;
    QByteArray wav;
    TranscriptionEngine engine = TranscriptionEngine::local;
    std::optional<qint64> startSample;
    std::shared_ptr<TranscriptionService> transcriber;
    std::optional<LocalDiarizedResult> result;
    QList<SpeakerSegment> speakerSegments;
    std::optional<SyntheticCallReplayLease> replayLease;
    // The line, and the text it showed, that this chunk's text takes the place of: a chunk heard
    // alone, heard again together with the one after it.
    std::optional<QUuid> replacesLine;
    QString replacedText;
};

// Runs its action exactly once, when the last copy goes: a chunk's ticket and route lease are
// released however the work holding them ends (done, failed, cancelled before it ran, or never
// started because the store or the main thread was gone).
class ReleasedOnce final
{
public:
    explicit ReleasedOnce(std::function<void()> release)
        : m_state(std::make_shared<State>(std::move(release)))
    { }

private:
    struct State
    {
        explicit State(std::function<void()> action)
            : release(std::move(action))
        { }
        Q_DISABLE_COPY_MOVE(State)
        ~State()
        {
            if (release)
                release();
        }
        std::function<void()> release;
    };
    std::shared_ptr<State> m_state;
};

// The lines of a time-ordered transcript from `since` on, and where they start. The checks of a
// new line look back seconds, not hours: handing them this tail keeps admission cheap on a long
// call and gives the same answers.
struct TranscriptTail
{
    qsizetype offset = 0;
    QList<TranscriptEntry> lines;
};
// "mic" or "system", as log lines and diagnostics name the tracks.
QString trackName(TranscriptSource source);
// A fixed decimal text read as seconds (the chunkers' overlap and slack): not a number,
// not finite or negative gives the fallback; above the limit gives the limit.
double boundedSeconds(const QString &text, double fallback, double limit);

TranscriptTail transcriptTail(const QList<TranscriptEntry> &transcript, const QDateTime &since);
// The language the call is transcribed in: the recording's, the session's, or the setting's
// ("auto" when the engine tells it).
QString callLanguage(const TranscriptionRoute &route, const UserDefaults &defaults);

// What the chunk road needs of the rest of the store.
struct ChunkRoadContext
{
    // The store's lifetime, which the chunk tasks run under (see ChunkRoad).
    TaskScope &lifetime;
    // What a chunk is stamped with on the capture thread, and a line's time when it has none.
    Clock &clock;
    UserDefaults &defaults;
    RecordingSession &recording;
    TranscriptionRoute &route;
    LivePolish &polish;
    // The live transcript, which many of the store's operations write: read here, and changed
    // only through the four edits below.
    const TranscriptLines &transcript;
    std::function<void(qsizetype row, const TranscriptEntry &line)> insertLine;
    std::function<void(qsizetype row, const TranscriptEntry &line)> replaceLine;
    std::function<void(qsizetype row)> removeLine;
    std::function<void(const QList<TranscriptEntry> &lines)> assignLines;
    // Each track's previous chunk, which a new one is stitched to; the store's call boundaries
    // (pause, resume, clearing, a route switch, a restored call) forget it.
    QMap<TranscriptSource::Value, QString> &lastChunkText;
    // The store's diagnostics, set after the road is built: the fields themselves, so the road
    // sees what they hold when it reads them.
    const std::shared_ptr<DevCallDiagnostics> &callDiagnostics;
    const std::shared_ptr<AudioTrackDiagnostics> &systemCaptureDiagnostics;
    // Whether the microphone is out of the loudspeakers' reach.
    std::function<bool()> microphoneIsIsolated;
    // Shows the message as the store's last error.
    std::function<void(const QString &message)> showError;
    // Clears the store's last error while it is still the message.
    std::function<void(const QString &message)> withdrawError;
    std::function<void(const TranscriptionPerformanceRecommendation &)> applyPerformanceRecommendation;
    // The recording's pinned-language watch hears every admitted line.
    std::function<void(const TranscriptEntry &line)> observePinnedLanguage;
    // Saves the call (not as an autosave): for a line that lands once the call stopped.
    std::function<void()> saveCall;
    // Whether the synthetic call replay that fed a chunk still owns the call.
    std::function<bool(const SyntheticCallReplayLease &lease)> replayLeaseIsCurrent;
    // The blind-spot cards' turn after every admitted line (none are held yet).
    std::function<void()> flushBlindSpotPen;
    // A live chunk that no engine decoded: its track, its first sample as the track's buffer
    // counted it, its length, the engine, whether the network was what failed, and the words.
    std::function<void(TranscriptSource source, std::optional<qint64> startSample, qint64 samples,
        TranscriptionEngine engine, bool offline, const QString &message)>
        chunkUndecoded;
};

// The live chunk road and transcript line admission: each track's chunk handler, one chunk's
// transcription under its generation and route lease, the decoded chunk as lines (stitched, echo
// removed, attributed, timed), the drift recovery that may replace a line, and the one gate into
// the transcript (glossary, artefacts, microphone echo, noise and repeats, time-ordered insertion).
// It owns no published state: the lines go to the store's transcript, the speech-quality and
// naming-gap flags to the recording area, the readiness to the route, and each track's last chunk
// text stays on the store, whose call boundaries forget it (the road keeps only where in the
// track that chunk lay, which counts only while the store still holds its text). A chunk task
// waits for its turn behind the replay of kept audio, which runs under the store's lifetime and
// is cancelled with it; so the chunk tasks run under the store's lifetime too, and the store's teardown
// cancels them together (a scope of the road's own, closed first, would wait on turns that only
// the later close can give).
class ChunkRoad final : public StoreArea
{
public:
    explicit ChunkRoad(ChunkRoadContext context);
    ~ChunkRoad();

    // The chunk callback of one track on a route: safe on any thread, holds the road (and so the
    // store) weakly, and only takes the route's locks and posts the chunk to the main thread.
    // Without a barrier, a speaker-labelling transcriber gets one of its own so its chunks run
    // strictly in order.
    AudioChunkBuffer::ChunkHandler liveChunkHandler(TranscriptSource source,
        std::shared_ptr<TranscriptionService> transcriber, TranscriptionEngine engine,
        std::shared_ptr<RecordingGenerationToken> generationToken, std::shared_ptr<TranscriptionRouteLease> routeLease,
        std::shared_ptr<TranscriptionReplayBarrier> orderedAfterReplay);
    // One chunk's transcription and admission on the main thread; never throws an Error. Work
    // that stops being current (generation, replay lease) ends silently.
    QCoro::Task<void> dispatchTranscription(TaskContext context, QByteArray wav, TranscriptSource source,
        std::optional<int> generation, std::shared_ptr<TranscriptionService> transcriber,
        std::optional<TranscriptionEngine> engine, std::optional<QDateTime> capturedAt,
        std::optional<qint64> startSample, std::optional<SyntheticCallReplayLease> requiredReplayLease,
        std::optional<quint64> inFlight = std::nullopt);
    // The decoded chunk as transcript lines (stitched, echo removed, attributed, timed), admitted;
    // returns the drift check it leaves. Synchronous, main thread.
    std::optional<PendingDriftCheck> admitDecodedChunk(const DecodedChunk &chunk);
    // The replay's own writes keep its lease: the transcript as it now stands is the one it owns.
    void claimForReplay(const std::optional<SyntheticCallReplayLease> &lease) const;
    // The one gate into the transcript: glossary, artefacts, microphone echo, noise and duplicates,
    // then time-ordered insertion with its follow-ups. Whether the line entered.
    bool admitTranscriptEntry(const TranscriptEntry &entry);
    // The timed lines when they are exactly the summary split up; else the summary alone.
    bool admitTimedTranscriptEntries(const QList<TranscriptEntry> &entries, const TranscriptEntry &summary);
    // The recording stops without waiting longer: every chunk still on its way (waiting for its
    // turn, for the engine, or for a model being prepared) is told to the kept audio as not
    // decoded, like a failed one, so its audio stays for a later decode. Its lines, should they
    // come, are stale by then.
    void giveUpChunksInFlight();
    // A final line of the cloud stream or the automation hooks.
    void ingestStreamedLine(const QString &text, TranscriptSource source, const std::optional<QString> &speaker,
        std::optional<TranscriptionEngine> transcriptionEngine, const QDateTime &at);

private:
    // `wav` heard once more for a chunk (`what`, for the log): its trimmed text, or nothing when the
    // engine failed, since the first hearing still stands.
    static QCoro::Task<QString> hearAgain(TaskContext context, std::shared_ptr<TranscriptionService> service,
        QByteArray wav, QString streamID, std::optional<qint64> startSample, const char *what);
    QCoro::Task<void> recoverRussianDrift(TaskContext context, PendingDriftCheck pending,
        std::shared_ptr<RussianDriftRecoveringTranscriptionService> driftService, QByteArray wav, QString streamID,
        std::function<bool()> current);
    void recordChunkDiagnostics(const QString &event, const QVariantMap &fields) const;
    void reportChunkFailure(const QString &message, TranscriptionEngine engine);
    std::optional<bool> callIsEnglishForArtifacts() const;
    // True means drop (noise or a repeat of the last 14 seconds); updates the speech-quality flag.
    bool isDuplicateTranscriptLine(const TranscriptEntry &entry);
    void insertAdmittedTranscriptEntry(const TranscriptEntry &entry);
    // Puts a line that repeats a recent line of its track whole and carries it on in that line's
    // place, in place of dropping it with its new words; whether one was replaced.
    bool replaceSupersededLine(const TranscriptEntry &entry);
    // Takes out of the earlier microphone lines what they echoed of the new system line: a line
    // that was all echo goes, one with words of the user's own keeps them. Whether any changed.
    bool removeMicEcho(const TranscriptEntry &entry);
    // The line without words it only heard again: on the microphone, what the loudspeakers played
    // of the far side's recent lines; on either track, an opening that repeats the end of a recent
    // line of its own. None when nothing else is left. Unchanged with de-duplication off.
    std::optional<TranscriptEntry> withoutRepeatedWords(const TranscriptEntry &entry) const;
    // The admitted lines the duplicate test compares a line at `at` with.
    QList<TranscriptEntry> duplicateWindow(const QDateTime &at) const;
    bool microphoneHearsFarSide() const { return !m_context.microphoneIsIsolated(); }
    // Where a chunk lies in its track: its first sample in the track's stream and its capture
    // time, when known, and its length in samples; `text` is the chunk's text once remembered.
    struct ChunkPlace
    {
        QString text;
        std::optional<qint64> startSample;
        std::optional<QDateTime> capturedAt;
        qint64 samples = 0;
        QByteArray wav; // once remembered
        // Heard with no chunk of its track before it, and the one line its text entered as.
        bool heardAlone = false;
        std::optional<QUuid> line;
        QString shown;
        static ChunkPlace of(
            std::optional<qint64> startSample, std::optional<QDateTime> capturedAt, const QByteArray &wav);
        // None when neither tells.
        std::optional<bool> startsBefore(const ChunkPlace &other) const;
        bool startsInside(const ChunkPlace &previous) const;
    };
    // The remembered text of the track's previous chunk when this chunk overlaps that chunk's
    // audio, else empty (a chunk gated, lost or answered out of order lies between them); and
    // whether the two are known to share audio.
    std::pair<QString, ChunkStitcher::Seam> overlappedChunk(const DecodedChunk &chunk) const;
    void rememberChunk(const DecodedChunk &chunk);
    // The track's newest line when it ends with the last `count` words of `previous`, the chunk
    // text a seam retracts them from.
    std::optional<QUuid> lineShowingRetractedWords(
        TranscriptSource source, const QString &previous, qsizetype count) const;
    // That line without them, once the words that replace them are in.
    void retractWords(const QUuid &line, const QString &previous, qsizetype count);
    // The track's remembered chunk and `wav`, the chunk after it, as one chunk, when the remembered
    // one was heard alone, its line still shows what it entered as, and `wav` carries it on at
    // once: heard in one window with what follows it, a chunk's opening (names above all) is heard
    // as the whole recording hears it.
    std::optional<DecodedChunk> joinedWithHeardAlone(
        TranscriptSource source, std::optional<qint64> startSample, const QByteArray &wav) const;
    // The line `line` showing `text` in place of `shown`, through admission's own clean-up;
    // whether it did (the line is gone or changed since, or nothing is left of the text).
    bool replaceHeardAloneLine(const QUuid &line, const QString &shown, const QString &text);
    bool lineShows(const QUuid &line, const QString &text) const;
    // The line at `row` replaced by `entry`, which the live polish takes up anew: a rewrite it
    // made was of the old text.
    void replaceLineForPolish(qsizetype row, const TranscriptEntry &entry);
    // The row of `line` in the transcript, looked for from the newest; -1 once it is gone.
    qsizetype lineRow(const QUuid &line) const;
    // A chunk heard again with up to 3 s before it of the track's remembered chunk and of the pause
    // after that one, when the remembered chunk opens before it: a chunk cut in speech at both ends
    // may be too little for an engine to hear anything in, and one after a pause may be heard as
    // nothing among the words before it.
    struct WidenedChunk
    {
        QByteArray wav;
        qint64 startSample = 0;
        std::optional<QDateTime> capturedAt;
        // Silence stands for the pause: not the track's own audio there.
        bool bridgesPause = false;
    };
    std::optional<WidenedChunk> widenedChunk(TranscriptSource source, std::optional<qint64> startSample,
        const std::optional<QDateTime> &capturedAt, const QByteArray &wav) const;
    // Whether `text`, the answer for a chunk that starts after the track's remembered chunk ends, is
    // only that chunk's last words again.
    bool repeatsLastChunk(TranscriptSource source, std::optional<qint64> startSample, const QString &text) const;
    // Whether `text` holds far fewer words than the chunk's voiced seconds speak at the track's own
    // rate so far in the call `generation` (or at a floor before the track has one): an engine
    // that heard part of a chunk cut in speech (Parakeet, from a fresh state, may keep only the
    // last sentence of a window) answers with too few words for its speech.
    bool heardInPart(TranscriptSource source, int generation, const QString &text, const QByteArray &wav) const;
    void noteSpeechRate(TranscriptSource source, int generation, const QString &text, const QByteArray &wav);
    // The chunk with `seconds` of silence after it, for an engine to hear its last words out.
    static QByteArray withSilenceAfter(const QByteArray &wav, double seconds);
    static qsizetype wordCount(const QString &text);
    // Whether `own`'s last word is among `text`'s last three, case and punctuation aside.
    static bool closesWithLastWordOf(const QString &text, const QString &own);
    // A chunk that heard nothing (or failed): the next one shares no decoded audio with the last.
    void forgetLastChunk(TranscriptSource source, const ChunkPlace &place);
    const ChunkPlace *rememberedPlace(TranscriptSource source) const;
    bool remembersLaterChunk(TranscriptSource source, const ChunkPlace &place) const;

    // A live chunk from its handler's post until its answer was taken (its lines admitted, its
    // silence heard, or its failure told to the kept audio).
    struct InFlightChunk
    {
        TranscriptSource source = TranscriptSource::system;
        std::optional<qint64> startSample;
        qint64 samples = 0;
        TranscriptionEngine engine = TranscriptionEngine::local;
    };
    quint64 holdInFlight(const InFlightChunk &chunk);
    void settleInFlight(quint64 id);

    ChunkRoadContext m_context;
    QMap<quint64, InFlightChunk> m_inFlight;
    quint64 m_lastInFlight = 0;
    // Where the chunk of each track's remembered text lies.
    QMap<TranscriptSource::Value, ChunkPlace> m_lastChunkPlace;
    // Each track's words and voiced seconds so far in a call (its chunk generation).
    struct SpeechRate
    {
        int generation = -1;
        double words = 0, seconds = 0;
    };
    QMap<TranscriptSource::Value, SpeechRate> m_speechRate;
    // What the handlers and their chunk tasks hold of the road: a handle that owns nothing and
    // expires when the road goes with the store.
    std::shared_ptr<ChunkRoad> m_self;
};

} // namespace appstate

} // namespace velmora

// A decoded chunk turned into transcript lines: stitched to the track's previous chunk, cleaned of
// what the other track already said, attributed, split into timed lines when the engine gave
// word timings, and handed to admission.

#include "ChunkRoad.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "Platform/Async/Clock.h"

#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/WAVEncoder.h"
#include "Config/Config.h"
#include "Dev/DevCallDiagnostics.h"
#include "Transcription/ChunkStitcher.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/RussianCaptionDriftClassifier.h"
#include "Transcription/RussianDriftRecoveringTranscriptionService.h"
#include "Transcription/RussianSpeakerReconciliation.h"
#include "Transcription/TranscriptDeduplicator.h"
#include "Transcription/TranscriptTiming.h"

#include <cmath>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr double decodedSamplesPerSecond = 16000;

QDateTime lineTimeOffsetBy(const QDateTime &at, double seconds)
{
    if (!std::isfinite(seconds))
        return at;
    return at.addMSecs(qint64(std::llround(std::clamp(seconds, -86'400.0, 86'400.0) * 1000.0)));
}

qint64 decodedSampleOffset(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qint64(std::min(seconds, 86'400.0) * decodedSamplesPerSecond);
}

std::span<const qint16> wavSamples(const QByteArray &wav)
{
    if (wav.size() <= 44)
        return {};
    return std::span(reinterpret_cast<const qint16 *>(wav.constData() + 44), size_t(wav.size() - 44) / 2);
}

// The seconds of 10 ms blocks at a speaking level: the chunker's voice gate passes a chunk with a
// little speech, and a pause inside a chunk speaks no words.
double voicedSeconds(const QByteArray &wav)
{
    constexpr size_t block = 160;
    constexpr double speakingLevel = 0.015 * 32768;
    const std::span<const qint16> samples = wavSamples(wav);
    qint64 voiced = 0;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        double sum = 0;
        for (size_t i = at; i < at + block; ++i)
            sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / double(block)) >= speakingLevel)
            ++voiced;
    }
    return double(voiced) * double(block) / decodedSamplesPerSecond;
}

} // namespace

qsizetype ChunkRoad::wordCount(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts).size();
}

bool ChunkRoad::closesWithLastWordOf(const QString &text, const QString &own)
{
    const auto words = [](const QString &from) {
        QStringList kept;
        for (const QString &word : from.split(u' ', Qt::SkipEmptyParts)) {
            QString plain;
            for (const QChar c : word)
                if (c.isLetterOrNumber())
                    plain += c.toCaseFolded();
            if (!plain.isEmpty())
                kept.append(plain);
        }
        return kept;
    };
    const QStringList ownWords = words(own);
    if (ownWords.isEmpty())
        return true;
    const QStringList textWords = words(text);
    // Engines may hear a closing word or two apart, or one more after it.
    for (qsizetype i = std::max<qsizetype>(0, textWords.size() - 3); i < textWords.size(); ++i)
        if (textWords[i] == ownWords.last())
            return true;
    return false;
}

QByteArray ChunkRoad::withSilenceAfter(const QByteArray &wav, double seconds)
{
    const std::span<const qint16> samples = wavSamples(wav);
    std::vector<qint16> padded(samples.begin(), samples.end());
    padded.resize(padded.size() + size_t(decodedSampleOffset(seconds)), 0);
    return WAVEncoder::encode(padded, int(decodedSamplesPerSecond));
}

bool ChunkRoad::heardInPart(TranscriptSource source, int generation, const QString &text, const QByteArray &wav) const
{
    // Under two voiced seconds a few words are all there may be.
    constexpr double shortestJudged = 2.0;
    // Before the track has spoken this long, its own rate is not yet known.
    constexpr double rateKnownAfter = 5.0;
    // Speech runs at two to three and a half words a second; a chunk heard whole comes within half
    // of its track's rate (the pauses inside it are not counted).
    constexpr double floorRate = 0.5, shareOfRate = 0.55;
    const double voiced = voicedSeconds(wav);
    if (voiced < shortestJudged)
        return false;
    const double rate = double(wordCount(text)) / voiced;
    const SpeechRate known = m_speechRate.value(source.value);
    if (known.generation != generation || known.seconds < rateKnownAfter)
        return rate < floorRate;
    return rate < std::max(floorRate, shareOfRate * known.words / known.seconds);
}

void ChunkRoad::noteSpeechRate(TranscriptSource source, int generation, const QString &text, const QByteArray &wav)
{
    SpeechRate &rate = m_speechRate[source.value];
    if (rate.generation != generation)
        rate = { generation, 0, 0 };
    rate.words += double(wordCount(text));
    rate.seconds += voicedSeconds(wav);
}

ChunkRoad::ChunkPlace ChunkRoad::ChunkPlace::of(
    std::optional<qint64> startSample, std::optional<QDateTime> capturedAt, const QByteArray &wav)
{
    return { {}, startSample, capturedAt, std::max<qint64>(wav.size() - 44, 0) / 2, {}, false, std::nullopt, {} };
}

// Capture times carry the capture thread's scheduling: a few tens of milliseconds.
constexpr qint64 captureTimeSlackMs = 250;

std::optional<bool> ChunkRoad::ChunkPlace::startsBefore(const ChunkPlace &other) const
{
    if (startSample && other.startSample)
        return *startSample < *other.startSample;
    if (capturedAt && other.capturedAt)
        return other.capturedAt->msecsTo(*capturedAt) < -captureTimeSlackMs;
    return std::nullopt;
}

bool ChunkRoad::ChunkPlace::startsInside(const ChunkPlace &previous) const
{
    if (startSample && previous.startSample)
        return *startSample >= *previous.startSample && *startSample < *previous.startSample + previous.samples;
    if (capturedAt && previous.capturedAt) {
        const qint64 after = previous.capturedAt->msecsTo(*capturedAt);
        return after >= -captureTimeSlackMs
            && after < qint64(double(previous.samples) / decodedSamplesPerSecond * 1000) + captureTimeSlackMs;
    }
    return true; // chunks that say nothing of where they lie follow one another
}

const ChunkRoad::ChunkPlace *ChunkRoad::rememberedPlace(TranscriptSource source) const
{
    const auto place = m_lastChunkPlace.constFind(source.value);
    // The store's call boundaries forget the text alone: a place is the remembered text's only.
    return place != m_lastChunkPlace.cend() && place->text == m_context.lastChunkText.value(source.value) ? &*place
                                                                                                          : nullptr;
}

bool ChunkRoad::remembersLaterChunk(TranscriptSource source, const ChunkPlace &place) const
{
    const ChunkPlace *remembered = rememberedPlace(source);
    return remembered && place.startsBefore(*remembered).value_or(false);
}

std::pair<QString, ChunkStitcher::Seam> ChunkRoad::overlappedChunk(const DecodedChunk &chunk) const
{
    const QString previous = m_context.lastChunkText.value(chunk.source.value);
    const ChunkPlace *remembered = rememberedPlace(chunk.source);
    if (previous.isEmpty() || !remembered)
        return { previous, ChunkStitcher::Seam::mayShareAudio };
    const ChunkPlace place = ChunkPlace::of(chunk.startSample, chunk.capturedAt, chunk.wav);
    if (!place.startsInside(*remembered))
        return {};
    // Only the track's own sample count places two chunks on the same audio.
    return { previous,
        place.startSample && remembered->startSample ? ChunkStitcher::Seam::sharesAudio
                                                     : ChunkStitcher::Seam::mayShareAudio };
}

void ChunkRoad::rememberChunk(const DecodedChunk &chunk)
{
    ChunkPlace place = ChunkPlace::of(chunk.startSample, chunk.capturedAt, chunk.wav);
    // A chunk answered after a later one of its track leaves the later one remembered.
    if (remembersLaterChunk(chunk.source, place))
        return;
    m_context.lastChunkText[chunk.source.value] = chunk.text;
    place.text = chunk.text;
    place.wav = chunk.wav;
    m_lastChunkPlace[chunk.source.value] = place;
}

std::optional<ChunkRoad::WidenedChunk> ChunkRoad::widenedChunk(TranscriptSource source,
    std::optional<qint64> startSample, const std::optional<QDateTime> &capturedAt, const QByteArray &wav) const
{
    // As much of the chunk before as an engine needs to hear a sentence under way.
    constexpr qint64 leadIn = qint64(3 * decodedSamplesPerSecond);
    const ChunkPlace *previous = rememberedPlace(source);
    if (!startSample || !previous || !previous->startSample || wav.size() <= 44 || previous->wav.size() <= 44)
        return std::nullopt;
    const qint64 previousStart = *previous->startSample;
    const qint64 previousEnd = previousStart + previous->samples;
    if (*startSample <= previousStart)
        return std::nullopt;
    const qint64 from = std::max(previousStart, *startSample - leadIn);
    const qint64 heldUntil = std::min(previousEnd, *startSample);
    std::vector<qint16> joined;
    if (from < heldUntil) {
        const std::span<const qint16> before
            = wavSamples(previous->wav).subspan(size_t(from - previousStart), size_t(heldUntil - from));
        joined.assign(before.begin(), before.end());
    }
    // After a pause: what the track held there was too quiet to be kept, and is heard as silence.
    joined.resize(size_t(*startSample - from), 0);
    const std::span<const qint16> own = wavSamples(wav);
    joined.insert(joined.end(), own.begin(), own.end());
    WidenedChunk widened { WAVEncoder::encode(joined, int(decodedSamplesPerSecond)), from, std::nullopt,
        *startSample > previousEnd };
    if (capturedAt)
        widened.capturedAt = lineTimeOffsetBy(*capturedAt, -double(*startSample - from) / decodedSamplesPerSecond);
    return widened;
}

qsizetype ChunkRoad::lineRow(const QUuid &line) const
{
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].id() == line)
            return i;
    return -1;
}

bool ChunkRoad::lineShows(const QUuid &line, const QString &text) const
{
    const qsizetype row = lineRow(line);
    return row >= 0 && m_context.transcript.value()[row].text() == text;
}

std::optional<DecodedChunk> ChunkRoad::joinedWithHeardAlone(
    TranscriptSource source, std::optional<qint64> startSample, const QByteArray &wav) const
{
    // Well within one window of every engine.
    constexpr qint64 longestJoined = qint64(20 * decodedSamplesPerSecond);
    const ChunkPlace *previous = rememberedPlace(source);
    if (!startSample || !previous || !previous->heardAlone || !previous->line || !previous->startSample
        || previous->wav.size() <= 44 || wav.size() <= 44)
        return std::nullopt;
    const qint64 previousStart = *previous->startSample;
    const qint64 previousEnd = previousStart + previous->samples;
    if (*startSample <= previousStart || *startSample > previousEnd || !lineShows(*previous->line, previous->shown))
        return std::nullopt;
    const std::span<const qint16> before = wavSamples(previous->wav);
    const std::span<const qint16> own = wavSamples(wav);
    const size_t shared = size_t(previousEnd - *startSample);
    if (own.size() <= shared || qint64(before.size() + own.size() - shared) > longestJoined)
        return std::nullopt;
    std::vector<qint16> joined(before.begin(), before.end());
    joined.insert(joined.end(), own.begin() + qsizetype(shared), own.end());
    DecodedChunk chunk;
    chunk.source = source;
    chunk.wav = WAVEncoder::encode(joined, int(decodedSamplesPerSecond));
    chunk.startSample = previousStart;
    chunk.capturedAt = previous->capturedAt;
    chunk.replacesLine = previous->line;
    chunk.replacedText = previous->shown;
    return chunk;
}

bool ChunkRoad::repeatsLastChunk(TranscriptSource source, std::optional<qint64> startSample, const QString &text) const
{
    const ChunkPlace *previous = rememberedPlace(source);
    if (!startSample || !previous || !previous->startSample
        || *startSample < *previous->startSample + previous->samples)
        return false;
    return ChunkStitcher::stitch(previous->text, text).isEmpty();
}

void ChunkRoad::forgetLastChunk(TranscriptSource source, const ChunkPlace &place)
{
    if (remembersLaterChunk(source, place))
        return;
    m_context.lastChunkText.remove(source.value);
    m_lastChunkPlace.remove(source.value);
}

std::optional<QUuid> ChunkRoad::lineShowingRetractedWords(
    TranscriptSource source, const QString &previous, qsizetype count) const
{
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].source() == source)
            return ChunkStitcher::withoutRetractedWords(lines[i].text(), previous, count) ? std::optional(lines[i].id())
                                                                                          : std::nullopt;
    return std::nullopt;
}

void ChunkRoad::retractWords(const QUuid &line, const QString &previous, qsizetype count)
{
    // Looked for from the end, where the chunk's own lines just landed.
    const qsizetype row = lineRow(line);
    if (row < 0)
        return;
    // Admission may have changed the line (a longer line that carries it on took its place).
    const TranscriptEntry &shown = m_context.transcript.value()[row];
    if (const std::optional<QString> kept = ChunkStitcher::withoutRetractedWords(shown.text(), previous, count))
        replaceLineForPolish(row, shown.replacingText(*kept));
}

std::optional<PendingDriftCheck> ChunkRoad::admitDecodedChunk(const DecodedChunk &chunk)
{
    if (!chunk.current || !chunk.current())
        return std::nullopt;
    const QDateTime lineTime = chunk.capturedAt ? *chunk.capturedAt : m_context.clock.now();

    // 1. Stitching against the chunk this one overlaps; what stays remembered is the whole text,
    // also of a chunk that was all overlap: the next chunk overlaps this one, not the one before.
    // Where the previous chunk was cut in speech, its last words may give way to this one's: the
    // line that shows them is shortened once this chunk's words are in (see retractWords).
    const bool heardAlone = !rememberedPlace(chunk.source) && !chunk.replacesLine && chunk.startSample;
    const auto [previous, seam] = overlappedChunk(chunk);
    ChunkStitcher::Seamed seamed = ChunkStitcher::seamed(previous, chunk.text, seam);
    std::optional<QUuid> retractedLine;
    if (seamed.retractedWords > 0) {
        retractedLine = lineShowingRetractedWords(chunk.source, previous, seamed.retractedWords);
        if (!retractedLine)
            seamed = { ChunkStitcher::stitch(previous, chunk.text, seam) };
    }
    rememberChunk(chunk);
    if (seamed.text.isEmpty())
        return std::nullopt;

    // 2. What the loudspeakers played of the far side while the chunk was heard.
    const bool isolated = m_context.microphoneIsIsolated();
    const double lineSeconds = Config::transcriptionChunkSeconds();
    const auto heard = LocalMicAttribution::window(lineTime, chunk.wav.size());
    const auto withoutEcho = [&](const QString &text) {
        return TranscriptDeduplicator::removingCumulativeCrossTrackEcho(text, chunk.source,
            transcriptTail(m_context.transcript.value(),
                lineTime.addMSecs(-qint64((lineSeconds + TranscriptDeduplicator::echoLatencySeconds
                                              + TranscriptDeduplicator::echoTimingSlackSeconds + 1)
                    * 1000)))
                .lines,
            heard.first, heard.second, !isolated, lineSeconds, callLanguage(m_context.route, m_context.defaults));
    };
    QString cleaned = withoutEcho(seamed.text);
    // The words that replace the retracted ones must all stay; else nothing is retracted.
    if (retractedLine && cleaned != seamed.text) {
        retractedLine.reset();
        seamed = { ChunkStitcher::stitch(previous, chunk.text, seam) };
        cleaned = seamed.text.isEmpty() ? QString() : withoutEcho(seamed.text);
    }
    if (cleaned.isEmpty())
        return std::nullopt;
    const auto retract = [&, previous = previous] {
        if (retractedLine)
            retractWords(*retractedLine, previous, seamed.retractedWords);
    };

    // 3. Possible drift out of Russian.
    std::optional<TranscriptQualityMarker> marker;
    if (chunk.driftService
        && RussianCaptionDriftClassifier::assess(cleaned, chunk.driftService->language()).isLikelyDrift)
        marker = TranscriptQualityMarker::possibleRussianLanguageDrift;

    // 4. Who spoke: "You" only when the far side cannot have been what the microphone heard.
    std::optional<QString> speaker;
    if (chunk.source == TranscriptSource::mic) {
        const auto window = LocalMicAttribution::window(lineTime, chunk.wav.size());
        QList<QDateTime> voicedAt;
        std::optional<QDateTime> heardUntil;
        if (const std::shared_ptr<AudioTrackDiagnostics> &diagnostics = m_context.systemCaptureDiagnostics) {
            const AudioTrackDiagnostics::Snapshot snapshot = diagnostics->snapshot();
            voicedAt = snapshot.voicedAt;
            if (snapshot.lastBufferAt && std::isfinite(*snapshot.lastBufferAt))
                heardUntil
                    = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*snapshot.lastBufferAt * 1000.0)), Qt::UTC);
        }
        // A system line counts while it may still be sounding: from a line length before the window.
        const QList<TranscriptEntry> recent = transcriptTail(
            m_context.transcript.value(), window.first.addMSecs(-qint64(std::llround((lineSeconds + 1.5) * 1000))))
                                                  .lines;
        const LocalMicAttribution::FarSide farSide
            = LocalMicAttribution::farSide(window, recent, lineSeconds, voicedAt, heardUntil);
        if (isolated || farSide == LocalMicAttribution::FarSide::silent)
            speaker = u"You"_s;
        else
            m_context.recording.setMicrophoneNamingGap(farSide == LocalMicAttribution::FarSide::audible
                    ? MicrophoneNamingGap(MicrophoneNamingGap::farSideAudible)
                    : MicrophoneNamingGap(MicrophoneNamingGap::farSideUnwitnessed));
    } else {
        speaker = u"Them"_s;
    }

    const auto wrapper = std::dynamic_pointer_cast<LocalDiarizedTranscription>(chunk.transcriber);
    const bool stopped = m_context.recording.status().value().kind == RecordingStatus::idle;

    // 5. Timed lines, when the wrapper's word timings spell what is left of the text.
    // Word times that are all unusable (not finite, reversed) leave no utterance: the text then
    // enters as one line below rather than not at all.
    QList<LocalTimedUtterance> utterances;
    if (chunk.result)
        if (const auto words = LocalTimedTranscript::suffix(cleaned, chunk.result->words))
            utterances = LocalTimedTranscript::project(
                *words, chunk.source == TranscriptSource::system ? chunk.result->speakers : QList<SpeakerSegment>());
    if (!utterances.isEmpty()) {
        QList<TranscriptEntry> entries;
        for (const LocalTimedUtterance &utterance : utterances) {
            std::optional<LocalAudioSampleRange> range;
            if (chunk.startSample && wrapper)
                range = LocalAudioSampleRange { wrapper->recordingID(),
                    *chunk.startSample + decodedSampleOffset(utterance.start),
                    *chunk.startSample + decodedSampleOffset(utterance.end) };
            entries.append(TranscriptEntry(QUuid::createUuid(), chunk.source, utterance.text,
                lineTimeOffsetBy(lineTime, utterance.start),
                chunk.source == TranscriptSource::system ? utterance.speaker : speaker, chunk.engine, std::nullopt,
                std::nullopt, lineTimeOffsetBy(lineTime, utterance.end), range));
        }
        if (!entries.isEmpty()) {
            const TranscriptEntry &first = entries.first();
            const TranscriptEntry &last = entries.last();
            std::optional<LocalAudioSampleRange> range;
            if (first.localAudioRange() && last.localAudioRange())
                range = LocalAudioSampleRange { first.localAudioRange()->recordingID,
                    first.localAudioRange()->startSample, last.localAudioRange()->endSample };
            const TranscriptEntry summary(QUuid::createUuid(), chunk.source, cleaned, first.timestamp(), speaker,
                chunk.engine, std::nullopt, std::nullopt, last.endTimestamp().value_or(last.timestamp()), range);
            if (admitTimedTranscriptEntries(entries, summary))
                retract();
            claimForReplay(chunk.replayLease);
        }
        if (chunk.result->speakerLabellingActive)
            recordChunkDiagnostics(u"local_speaker_route"_s,
                { { u"source"_s, trackName(chunk.source) }, { u"model"_s, u"gigaam-v3-e2e-rnnt"_s },
                    { u"timedUtterances"_s, QString::number(utterances.size()) },
                    { u"speakerIntervals"_s, QString::number(chunk.result->speakers.size()) } });
        if (stopped)
            m_context.saveCall();
        return std::nullopt;
    }

    // 6. One line: in place of the line of a chunk heard alone that it heard again.
    if (chunk.replacesLine) {
        if (replaceHeardAloneLine(*chunk.replacesLine, chunk.replacedText, cleaned))
            claimForReplay(chunk.replayLease);
        if (stopped)
            m_context.saveCall();
        return std::nullopt;
    }
    std::optional<LocalAudioSampleRange> range;
    if (wrapper)
        range = LocalTimedTranscript::sourceRange(wrapper->recordingID(), chunk.startSample, chunk.wav);
    std::optional<QDateTime> end;
    if (range)
        end = lineTimeOffsetBy(lineTime, double(range->endSample - range->startSample) / decodedSamplesPerSecond);
    TranscriptEntry entry(
        QUuid::createUuid(), chunk.source, cleaned, lineTime, speaker, chunk.engine, marker, std::nullopt, end, range);
    if (wrapper) {
        entry = RussianSpeakerReconciliation::apply(chunk.speakerSegments, wrapper->recordingID(), { entry }).first();
        const bool assigned = entry.speaker() && *entry.speaker() != u"Them"_s;
        recordChunkDiagnostics(u"local_speaker_route"_s,
            { { u"source"_s, trackName(chunk.source) }, { u"model"_s, u"sortformer-v2.1"_s },
                { u"speakerIntervals"_s, QString::number(chunk.result ? chunk.result->speakers.size() : 0) },
                { u"hasSourceRange"_s, range ? u"true"_s : u"false"_s },
                { u"speakerAssigned"_s, assigned ? u"true"_s : u"false"_s } });
    }
    if (!admitTranscriptEntry(entry))
        return std::nullopt;
    if (heardAlone)
        if (const auto place = m_lastChunkPlace.find(chunk.source.value);
            place != m_lastChunkPlace.end() && place->text == chunk.text && place->startSample == chunk.startSample)
            if (const qsizetype row = lineRow(entry.id()); row >= 0) {
                place->heardAlone = true;
                place->line = entry.id();
                place->shown = m_context.transcript.value()[row].text();
            }
    retract();
    claimForReplay(chunk.replayLease);
    std::optional<PendingDriftCheck> pending;
    if (marker == TranscriptQualityMarker::possibleRussianLanguageDrift) {
        QString admittedText = cleaned;
        // A live line lands near the end: look from there, not through the whole call.
        const QList<TranscriptEntry> &lines = m_context.transcript.value();
        for (qsizetype i = lines.size() - 1; i >= 0 && lines[i].timestamp() >= entry.timestamp(); --i)
            if (lines[i].id() == entry.id()) {
                admittedText = lines[i].text();
                break;
            }
        pending = PendingDriftCheck { entry.id(), admittedText };
    }
    if (stopped)
        m_context.saveCall();
    return pending;
}

} // namespace velmora::appstate

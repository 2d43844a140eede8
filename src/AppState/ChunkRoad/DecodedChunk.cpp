// A decoded chunk turned into transcript lines: stitched to the track's previous chunk, cleaned of
// what the other track already said, attributed, split into timed lines when the engine gave
// word timings, and handed to admission.

#include "ChunkRoad.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "Platform/Async/Clock.h"

#include "Audio/AudioTrackDiagnostics.h"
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

} // namespace

std::optional<PendingDriftCheck> ChunkRoad::admitDecodedChunk(const DecodedChunk &chunk)
{
    if (!chunk.current || !chunk.current())
        return std::nullopt;
    const QDateTime lineTime = chunk.capturedAt ? *chunk.capturedAt : m_context.clock.now();

    // 1. Stitching against the track's previous chunk; what stays remembered is the whole text.
    QMap<TranscriptSource::Value, QString> &lastChunkText = m_context.lastChunkText;
    const QString stitched = ChunkStitcher::stitch(lastChunkText.value(chunk.source.value), chunk.text);
    if (stitched.isEmpty())
        return std::nullopt;
    lastChunkText[chunk.source.value] = chunk.text;

    // 2. What the loudspeakers played of the far side while the chunk was heard.
    const bool isolated = m_context.microphoneIsIsolated();
    const double lineSeconds = Config::transcriptionChunkSeconds();
    const auto heard = LocalMicAttribution::window(lineTime, chunk.wav.size());
    const QString cleaned = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(stitched, chunk.source,
        transcriptTail(m_context.transcript.value(),
            lineTime.addMSecs(-qint64((lineSeconds + TranscriptDeduplicator::echoLatencySeconds
                                          + TranscriptDeduplicator::echoTimingSlackSeconds + 1)
                * 1000)))
            .lines,
        heard.first, heard.second, !isolated, lineSeconds);
    if (cleaned.isEmpty())
        return std::nullopt;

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
            admitTimedTranscriptEntries(entries, summary);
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

    // 6. One line.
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

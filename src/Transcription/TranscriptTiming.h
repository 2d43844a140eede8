#pragma once

// Helpers around each recognised chunk: word timings, microphone attribution and speaker
// labels from diarized segments.

#include "Models/TranscriptEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velmora {

// One word of an on-device decode, in seconds from the start of its chunk.
struct LocalTimedWord
{
    QString text;
    double start = 0;
    double end = 0;
    bool operator==(const LocalTimedWord &) const = default;
};

struct LocalTimedUtterance
{
    QString text;
    double start = 0;
    double end = 0;
    std::optional<QString> speaker;
    bool operator==(const LocalTimedUtterance &) const = default;
};

// One diarizer segment.
struct SpeakerSegment
{
    QString speakerID;
    float startSeconds = 0;
    float endSeconds = 0;
    bool operator==(const SpeakerSegment &) const = default;
};

namespace LocalTimedTranscript {
// The last timed words when they spell the (stitched) text's words exactly; none otherwise.
std::optional<QList<LocalTimedWord>> suffix(const QString &text, const QList<LocalTimedWord> &words);
// Words grouped into utterances: one speaker (the diarized one of the word's span, when single),
// pauses under 0.8 s, at most 8 s from first start to last end. Unusable words are skipped.
QList<LocalTimedUtterance> project(const QList<LocalTimedWord> &words, const QList<SpeakerSegment> &speakers);
// The chunk's samples in the recording's retained audio; none without a usable start or samples.
std::optional<LocalAudioSampleRange> sourceRange(
    const QUuid &recordingID, std::optional<qint64> startSample, const QByteArray &wav);
} // namespace LocalTimedTranscript

namespace LocalMicAttribution {
enum class FarSide {
    audible, // the far side spoke during the chunk
    silent, // the system track was heard through the chunk and was quiet
    unwitnessed, // the system track has not been heard up to the chunk's end
};
// The chunk's span: at least half a second of 16 kHz mono 16-bit audio after a 44-byte header.
std::pair<QDateTime, QDateTime> window(const QDateTime &start, qint64 wavByteCount);
FarSide farSide(const std::pair<QDateTime, QDateTime> &range, const QList<TranscriptEntry> &recent,
    double assumedLineDuration, const QList<QDateTime> &systemVoicedAt,
    const std::optional<QDateTime> &systemTrackHeardUntil);
} // namespace LocalMicAttribution

namespace SpeakerAssignment {
// System lines take the label of the segment they overlap most; other lines stay as they are.
QList<TranscriptEntry> apply(const QList<SpeakerSegment> &segments, const QList<TranscriptEntry> &entries,
    const QDateTime &sessionStart, double lineDuration);
// "SPEAKER_01" → "Speaker 01"; "spk2" → "Speaker spk2".
QString label(const QString &speakerID);
} // namespace SpeakerAssignment

} // namespace velmora

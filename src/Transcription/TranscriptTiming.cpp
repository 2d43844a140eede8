#include "Transcription/TranscriptTiming.h"

#include "Platform/Text/UnicodeText.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/RussianSpeakerReconciliation.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<QList<LocalTimedWord>> LocalTimedTranscript::suffix(
    const QString &text, const QList<LocalTimedWord> &words)
{
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = text.split(whitespace, Qt::SkipEmptyParts);
    if (pieces.isEmpty() || words.size() < pieces.size())
        return std::nullopt;
    const QList<LocalTimedWord> tail = words.mid(words.size() - pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (tail[i].text != pieces[i])
            return std::nullopt;
    return tail;
}

QList<LocalTimedUtterance> LocalTimedTranscript::project(
    const QList<LocalTimedWord> &words, const QList<SpeakerSegment> &speakers)
{
    const RussianSpeakerReconciliation::Evidence evidence(speakers);
    QList<LocalTimedUtterance> utterances;
    for (const LocalTimedWord &word : words) {
        if (!std::isfinite(word.start) || word.start < 0 || !std::isfinite(word.end) || !(word.start < word.end)
            || word.text.isEmpty())
            continue;
        std::optional<QString> speaker;
        if (const auto decision = evidence.decision(word.start, word.end, false);
            decision.kind == RussianSpeakerReconciliation::Decision::Kind::speaker)
            speaker = decision.label;
        if (!utterances.isEmpty()) {
            LocalTimedUtterance &last = utterances.last();
            if (last.speaker == speaker && word.start - last.end < 0.8 && word.end - last.start <= 8) {
                last.text += u' ' + word.text;
                last.end = word.end;
                continue;
            }
        }
        utterances.append({ word.text, word.start, word.end, speaker });
    }
    return utterances;
}

std::optional<LocalAudioSampleRange> LocalTimedTranscript::sourceRange(
    const QUuid &recordingID, std::optional<qint64> startSample, const QByteArray &wav)
{
    if (!startSample || *startSample < 0)
        return std::nullopt;
    const qsizetype count = LocalWhisperTranscription::floatSamples(wav).size();
    if (count == 0)
        return std::nullopt;
    return LocalAudioSampleRange { recordingID, *startSample, *startSample + count };
}

std::pair<QDateTime, QDateTime> LocalMicAttribution::window(const QDateTime &start, qint64 wavByteCount)
{
    const double seconds = std::max(double(std::max<qint64>(wavByteCount - 44, 0)) / 32000.0, 0.5);
    return { start, start.addMSecs(qint64(std::llround(seconds * 1000.0))) };
}

LocalMicAttribution::FarSide LocalMicAttribution::farSide(const std::pair<QDateTime, QDateTime> &range,
    const QList<TranscriptEntry> &recent, double assumedLineDuration, const QList<QDateTime> &systemVoicedAt,
    const std::optional<QDateTime> &systemTrackHeardUntil)
{
    const QDateTime lo = range.first.addMSecs(-500);
    const QDateTime hi = range.second.addMSecs(500);
    const double lineSeconds = std::isfinite(assumedLineDuration) ? std::clamp(assumedLineDuration, 0.0, 3600.0) : 0.0;
    const qint64 lineMs = qint64(std::llround(lineSeconds * 1000.0));
    for (const TranscriptEntry &entry : recent)
        if (entry.source() == TranscriptSource::system && entry.timestamp() <= hi
            && entry.timestamp().addMSecs(lineMs) >= lo)
            return FarSide::audible;
    for (const QDateTime &voiced : systemVoicedAt)
        if (voiced >= lo && voiced <= hi)
            return FarSide::audible;
    if (!systemTrackHeardUntil || *systemTrackHeardUntil < range.second.addMSecs(-500))
        return FarSide::unwitnessed;
    return FarSide::silent;
}

QList<TranscriptEntry> SpeakerAssignment::apply(const QList<SpeakerSegment> &segments,
    const QList<TranscriptEntry> &entries, const QDateTime &sessionStart, double lineDuration)
{
    QList<TranscriptEntry> result;
    result.reserve(entries.size());
    for (const TranscriptEntry &entry : entries) {
        if (entry.source() != TranscriptSource::system) {
            result.append(entry);
            continue;
        }
        const float start = float(double(sessionStart.msecsTo(entry.timestamp())) / 1000.0);
        const float end = entry.endTimestamp() ? float(double(sessionStart.msecsTo(*entry.endTimestamp())) / 1000.0)
                                               : start + float(lineDuration);
        const SpeakerSegment *best = nullptr;
        float bestOverlap = 0;
        for (const SpeakerSegment &segment : segments) {
            const float overlap = std::min(segment.endSeconds, end) - std::max(segment.startSeconds, start);
            if (overlap > bestOverlap) {
                best = &segment;
                bestOverlap = overlap;
            }
        }
        result.append(best ? entry.replacingSpeaker(label(best->speakerID)) : entry);
    }
    return result;
}

QString SpeakerAssignment::label(const QString &speakerID)
{
    QString rest = speakerID;
    rest.remove(u"speaker"_s, Qt::CaseInsensitive);
    static const QString edges = u" _-"_s;
    qsizetype from = 0, to = rest.size();
    while (from < to && edges.contains(rest.at(from)))
        ++from;
    while (to > from && edges.contains(rest.at(to - 1)))
        --to;
    rest = rest.mid(from, to - from);
    return u"Speaker "_s + (rest.isEmpty() ? speakerID : rest);
}

} // namespace velmora

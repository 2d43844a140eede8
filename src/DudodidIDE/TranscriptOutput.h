#pragma once

#include "DudodidIDE/GraniteCTCDecoder.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velmora {

struct GraniteTranscription;

// One subtitle cue's worth of words.
struct GraniteSubtitleSegment
{
    QString text; // the words joined with one space
    double start = 0;
    double end = 0;
    QList<GraniteWord> words;

    QJsonObject toJson() const;
    // None when a key is missing or has the wrong type.
    static std::optional<GraniteSubtitleSegment> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteSubtitleSegment &, const GraniteSubtitleSegment &) = default;
};

namespace GraniteSubtitleSegmenter {

// Groups words into segments, closing one at a sentence start (the end of each range but the
// last), a start-to-start gap of at least `silenceGap`, `maxWords` words, or a span from the
// first word's start of at least `maxDuration`.
QList<GraniteSubtitleSegment> segments(const QList<GraniteWord> &words,
    const QList<std::pair<int, int>> &sentenceWordRanges, int maxWords, double silenceGap, double maxDuration);

} // namespace GraniteSubtitleSegmenter

namespace GraniteTranscriptExporter {

QString text(const GraniteTranscription &transcription);
// With `highlightWords`, one cue per word with that word underlined (SubRip) or bold (WebVTT).
QString srt(const QList<GraniteSubtitleSegment> &segments, double duration, bool highlightWords = false);
QString webVTT(const QList<GraniteSubtitleSegment> &segments, double duration, bool highlightWords = false);
// "HH:MM:SS<separator>mmm"; hours are never wrapped; negative or not-a-number times are 0.
QString timestamp(double seconds, QChar separator);

} // namespace GraniteTranscriptExporter

} // namespace velmora

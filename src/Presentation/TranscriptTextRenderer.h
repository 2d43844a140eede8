#pragma once

#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// The live transcript as one text: consecutive lines of one speaker and track form a turn under a
// header with the time and the speaker, a line that only echoes the other track is left out, and
// the not yet final lines end the text as a faded tail. The text carries no line ids: which
// characters belong to which line is the segment list beside it. Fonts and colours are the view's;
// the text says only which style each run takes and which kind of paragraph it lies in.
namespace TranscriptTextRenderer {

// Layout constants in device-independent pixels.
namespace TurnMetrics {
inline constexpr double timestampColumn = 50; // the header's time ends here (right-aligned tab)
inline constexpr double columnGap = 12; // the text column starts at timestampColumn + columnGap
inline constexpr double textColumn = timestampColumn + columnGap;
inline constexpr double turnSpacing = 13; // after a turn's body and each provisional line; scaled
inline constexpr double bodyLeading = 4; // between lines of a body or provisional line; scaled
inline constexpr double nameSize = 11; // the speaker's name; scaled
inline constexpr double timestampSize = 11; // the header's time; not scaled
inline constexpr double bodySize = 13.5; // body and tail text; scaled
inline constexpr double dotSize = 6; // the speaker dot; not scaled
inline constexpr double headerSpacing = 3; // after a header line; not scaled
inline constexpr double dotBaselineOffset = 2;

// `size` at reading scale `scale`: itself at 1 (or at a scale that is not a finite number above
// 0), else scaled by the scale clamped to 0.85 … 1.6 and rounded to a whole pixel.
double scaled(double size, double scale);
} // namespace TurnMetrics

struct TextRange
{
    qsizetype start = 0;
    qsizetype length = 0;

    qsizetype end() const { return start + length; }
    bool operator==(const TextRange &) const = default;
};

// One rendered line.
struct Segment
{
    QUuid entryID;
    TextRange bodyRange; // the line's shown text only: no header, joining space or line break
    std::optional<QString> speaker; // the line's attribution label
    QDateTime timestamp;
    QString text; // as shown: the polished text when there is one

    bool operator==(const Segment &) const = default;
};

// How a run of the text is drawn, and in which kind of paragraph it stands.
struct Run
{
    enum class Style { plain, time, dot, name, body, provisional };
    enum class Paragraph { header, body, tail };

    TextRange range;
    Style style = Style::plain;
    Paragraph paragraph = Paragraph::body;
    // The line a dot belongs to, for the speaker's colour.
    TranscriptSource source = TranscriptSource::system;
    std::optional<QString> speaker;

    bool operator==(const Run &) const = default;
};

// Where a render stands after a line: the last line shown (an index into the lines rendered),
// when its turn began and how many characters the turn's bodies hold.
struct BlockState
{
    qsizetype last = -1;
    QDateTime start;
    qsizetype characters = 0;

    bool operator==(const BlockState &) const = default;
};

struct Parts
{
    QString body;
    QList<Segment> segments; // ranges relative to `body`
    QList<qsizetype> segmentLines; // the index of each segment's line
    QList<Run> bodyRuns;
    QString tail; // shown directly after `body`
    QList<Run> tailRuns; // ranges relative to `tail`
    BlockState state; // after the last line; pass it back to continue
    // For each line rendered, in order: where its text begins in `body` and the state before it.
    QList<std::pair<qsizetype, BlockState>> marks;
};

// Every line and the tail.
Parts renderParts(const QList<TranscriptEntry> &lines, const QList<ProvisionalLine> &provisional,
    const QHash<QUuid, QString> &polished);
// The lines from `first` on, continuing a render that stood at `state` before line `first`; the
// body begins with whatever joins it to the text before. Echo neighbours come from all of `lines`.
Parts renderContinuation(const QList<TranscriptEntry> &lines, qsizetype first, const BlockState &state,
    const QList<ProvisionalLine> &provisional, const QHash<QUuid, QString> &polished);

// Whether a short far-side line only repeats what its neighbour on the microphone said. A
// microphone line is never one here: its echoes are cut at admission.
bool isCrossTrackEcho(const TranscriptEntry &line, const TranscriptEntry *previous, const TranscriptEntry *next);

// The segments whose bodies `range` touches, in order.
QList<Segment> segments(const TextRange &range, const QList<Segment> &segments);
// A selection as a quotable text: one "[HH:mm:ss] Speaker: text" line per line it touches.
// `text` is the displayed text from `textStart` on (the whole text, or only the selected part).
QString quote(const TextRange &range, const QList<Segment> &segments, const QString &text, qsizetype textStart = 0);
// A line's time as the header shows it.
QString timeText(const QDateTime &timestamp);

} // namespace TranscriptTextRenderer

} // namespace velmora

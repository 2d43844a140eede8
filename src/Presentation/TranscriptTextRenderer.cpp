/*
 * Renders transcript lines into one string, with runs for styling and segments that map text back
 * to lines. renderContinuation() walks the lines once, drops echoes, and either joins each
 * remaining line to the open turn or starts a new one, carrying a BlockState along. That state is
 * saved before each line, so a caller can resume at a saved line and get the text a full render
 * would give. segments() and quote() go the other way, from a selected range to lines. Nothing is
 * kept between calls.
 */
#include "TranscriptTextRenderer.h"

#include "Platform/Text/Words.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

namespace velmora {

namespace TranscriptTextRenderer {

namespace {

constexpr qint64 maxGapMs = 90 * 1000;
constexpr qint64 maxTurnMs = 60 * 1000;
// Graphemes counted before the next line joins: a turn at 899 still takes one more line, however
// long, and one at 900 does not.
constexpr qsizetype maxTurnCharacters = 900;
constexpr qsizetype echoMaxTokens = 6;
constexpr qsizetype echoCandidateTokens = 20;
constexpr double echoShare = 0.6;

// Counts user-perceived characters, so a letter with a combining mark is one. toNextBoundary()
// returns -1 at the end, which gives 0 for empty text.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Lower-cased words (letters, marks and numbers), with ё read as е.
std::vector<std::u32string> echoTokens(const QString &text)
{
    std::vector<std::u32string> tokens;
    for (const QString &word : text::words(text.toLower())) {
        std::u32string token = word.toStdU32String();
        std::replace(token.begin(), token.end(), U'\u0451', U'\u0435');
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Longer words match on their first four code points, which forgives endings: "meeting" matches
// "meetings". Words of up to three have to be equal.
bool tokenMatches(const std::u32string &token, const std::vector<std::u32string> &candidates)
{
    if (token.size() > 3) {
        return std::any_of(candidates.cbegin(), candidates.cend(),
            [&](const std::u32string &c) { return c.size() > 3 && c.compare(0, 4, token, 0, 4) == 0; });
    }
    return std::find(candidates.cbegin(), candidates.cend(), token) != candidates.cend();
}

void addRun(QList<Run> &runs, qsizetype start, qsizetype length, Run::Style style, Run::Paragraph paragraph,
    const TranscriptEntry *line = nullptr)
{
    Run run;
    run.range = { start, length };
    run.style = style;
    run.paragraph = paragraph;
    if (line) {
        run.source = line->source();
        run.speaker = line->speaker();
    }
    runs.append(std::move(run));
}

// Appends `text` to `out` as one run.
void append(QString &out, QList<Run> &runs, const QString &text, Run::Style style, Run::Paragraph paragraph,
    const TranscriptEntry *line = nullptr)
{
    addRun(runs, out.size(), text.size(), style, paragraph, line);
    out.append(text);
}

bool continuesTurn(const TranscriptEntry &line, const std::optional<QString> &label, const TranscriptEntry *last,
    const BlockState &state)
{
    if (!last)
        return false;
    if (last->attributionLabel() != label || last->source() != line.source())
        return false;
    if (last->timestamp().msecsTo(line.timestamp()) > maxGapMs)
        return false;
    // A state without a valid start lets the turn begin at its last line. The limits differ at the
    // edge: a gap of exactly 90 s passes the test above, an age of exactly 60 s ends the turn.
    const QDateTime &start = state.start.isValid() ? state.start : last->timestamp();
    if (start.msecsTo(line.timestamp()) >= maxTurnMs)
        return false;
    return state.characters < maxTurnCharacters;
}

QString tail(const QList<ProvisionalLine> &provisional, bool afterLines, QList<Run> &runs)
{
    QString out;
    // No line break is appended after a line's body, so the tail supplies it, even when there are
    // no provisional lines. The next render replaces the tail, and a line can then still join the
    // turn.
    if (afterLines)
        append(out, runs, u"\n"_s, Run::Style::plain, Run::Paragraph::body);
    for (const ProvisionalLine &line : provisional) {
        append(out, runs, line.text, Run::Style::provisional, Run::Paragraph::tail);
        append(out, runs, u"\n"_s, Run::Style::plain, Run::Paragraph::tail);
    }
    return out;
}

} // namespace

double TurnMetrics::scaled(double size, double scale)
{
    // Scale 1 keeps 13.5 as it is; 1.2 gives 16.2, so 16; 2 is clamped to 1.6 and gives 21.6, so
    // 22.
    if (scale == 1.0 || !std::isfinite(scale) || scale <= 0)
        return size;
    return std::round(size * std::clamp(scale, 0.85, 1.6));
}

QString timeText(const QDateTime &timestamp)
{
    return timestamp.toLocalTime().toString(u"HH:mm:ss"_s);
}

bool isCrossTrackEcho(const TranscriptEntry &line, const TranscriptEntry *previous, const TranscriptEntry *next)
{
    // The microphone's echoes of the far side are cut when the line is admitted, where the output
    // route and the lines' times are known: a microphone line still here holds the user's own
    // words, and with headphones the microphone cannot hear the far side at all.
    if (line.source() == TranscriptSource::mic)
        return false;
    const std::vector<std::u32string> tokens = echoTokens(line.text());
    if (tokens.empty() || qsizetype(tokens.size()) > echoMaxTokens)
        return false;
    // One neighbour on the other track is enough, and then the words of both neighbours are
    // candidates.
    const bool otherTrack
        = (previous && previous->source() != line.source()) || (next && next->source() != line.source());
    if (!otherTrack)
        return false;
    std::vector<std::u32string> candidates;
    if (previous) {
        std::vector<std::u32string> before = echoTokens(previous->text());
        const auto from
            = before.size() > size_t(echoCandidateTokens) ? before.end() - echoCandidateTokens : before.begin();
        candidates.insert(candidates.end(), std::make_move_iterator(from), std::make_move_iterator(before.end()));
    }
    if (next) {
        std::vector<std::u32string> after = echoTokens(next->text());
        const auto to = after.size() > size_t(echoCandidateTokens) ? after.begin() + echoCandidateTokens : after.end();
        candidates.insert(candidates.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(to));
    }
    if (candidates.empty())
        return false;
    const auto matched = std::count_if(
        tokens.cbegin(), tokens.cend(), [&](const std::u32string &token) { return tokenMatches(token, candidates); });
    // Four words need 2.4 matches, so three; a single word has to match.
    return double(matched) >= echoShare * double(tokens.size());
}

Parts renderContinuation(const QList<TranscriptEntry> &lines, qsizetype first, const BlockState &state,
    const QList<ProvisionalLine> &provisional, const QHash<QUuid, QString> &polished)
{
    Parts parts;
    BlockState block = state;
    parts.marks.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) {
        // Marked before the echo test, so mark k belongs to line `first` + k even when that line
        // is left out.
        parts.marks.append({ parts.body.size(), block });
        const TranscriptEntry &line = lines.at(i);
        // An echo leaves `block` untouched, so the turn before it can go on after it.
        if (isCrossTrackEcho(
                line, i > 0 ? &lines.at(i - 1) : nullptr, i + 1 < lines.size() ? &lines.at(i + 1) : nullptr))
            continue;
        const std::optional<QString> label = line.attributionLabel();
        const TranscriptEntry *last = block.last >= 0 ? &lines.at(block.last) : nullptr;
        if (continuesTurn(line, label, last, block)) {
            append(parts.body, parts.bodyRuns, u" "_s, Run::Style::body, Run::Paragraph::body);
        } else {
            block.start = line.timestamp();
            block.characters = 0;
            if (last)
                append(parts.body, parts.bodyRuns, u"\n"_s, Run::Style::plain, Run::Paragraph::body);
            // With the label "Them" the time run takes 9 UTF-16 units, the dot 2, the name 5 and
            // the break 1, so the first turn's text starts at 17. If that text has 5 units, a
            // joining line puts its space at 22 and its own text at 23.
            append(parts.body, parts.bodyRuns, u"\t"_s + timeText(line.timestamp()), Run::Style::time,
                Run::Paragraph::header);
            if (label) {
                append(parts.body, parts.bodyRuns, u"\t\u25CF"_s, Run::Style::dot, Run::Paragraph::header, &line);
                append(parts.body, parts.bodyRuns, u" "_s + *label, Run::Style::name, Run::Paragraph::header);
            }
            append(parts.body, parts.bodyRuns, u"\n"_s, Run::Style::plain, Run::Paragraph::header);
        }
        const auto found = polished.constFind(line.id());
        // The echo test reads line.text(), so a polish changes what is shown but not whether the
        // line is shown.
        const QString &shown = found != polished.cend() ? *found : line.text();
        const qsizetype at = parts.body.size();
        append(parts.body, parts.bodyRuns, shown, Run::Style::body, Run::Paragraph::body);
        parts.segments.append(Segment { line.id(), { at, shown.size() }, label, line.timestamp(), shown });
        parts.segmentLines.append(i);
        block.last = i;
        block.characters += graphemeCount(shown);
    }
    parts.state = block;
    parts.tail = tail(provisional, block.last >= 0, parts.tailRuns);
    return parts;
}

Parts renderParts(const QList<TranscriptEntry> &lines, const QList<ProvisionalLine> &provisional,
    const QHash<QUuid, QString> &polished)
{
    return renderContinuation(lines, 0, {}, provisional, polished);
}

QList<Segment> segments(const TextRange &range, const QList<Segment> &all)
{
    QList<Segment> touched;
    if (range.length <= 0)
        return touched;
    // Segments are in text order: skip to the first that ends after the range's start.
    auto it = std::lower_bound(all.cbegin(), all.cend(), range.start,
        [](const Segment &segment, qsizetype start) { return segment.bodyRange.end() <= start; });
    for (; it != all.cend() && it->bodyRange.start < range.end(); ++it) {
        // A range over the joining space alone, 22 to 23 between bodies 17 to 22 and 23 to 30,
        // touches no segment. A segment with empty text is dropped here too.
        if (std::min(it->bodyRange.end(), range.end()) - std::max(it->bodyRange.start, range.start) > 0)
            touched.append(*it);
    }
    return touched;
}

// `range` and the segments count from the start of the whole text, so `text` has to begin no later
// than the selection; `textStart` turns those positions into indexes.
QString quote(const TextRange &range, const QList<Segment> &all, const QString &text, qsizetype textStart)
{
    QStringList out;
    for (const Segment &segment : segments(range, all)) {
        const qsizetype from = std::max(segment.bodyRange.start, range.start);
        const qsizetype to = std::min({ segment.bodyRange.end(), range.end(), textStart + text.size() });
        QString line = u"["_s + timeText(segment.timestamp) + u"]"_s;
        if (segment.speaker)
            line += u" "_s + *segment.speaker + u":"_s;
        // If `text` ends before this segment begins, `to` falls below `from`. The length is held
        // at 0 because mid() takes a negative one as the rest of the text.
        line += u" "_s + QStringView(text).mid(from - textStart, std::max<qsizetype>(0, to - from)).trimmed();
        out.append(line);
    }
    return out.join(u'\n');
}

} // namespace TranscriptTextRenderer

} // namespace velmora

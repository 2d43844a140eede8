#pragma once

#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmora {

// Pure checks for words that arrive twice: re-recognised across chunks, cut at a boundary, or
// heard by the microphone from the loudspeakers.
namespace TranscriptDeduplicator {

// Lower-cased words; apostrophes dropped ("don't" → "dont"); split at anything that is not a
// letter, mark or digit of any script.
QStringList tokens(const QString &text);
// Lower-case ASCII letters and digits, Russian letters transliterated, everything else dropped;
// stops once 400 characters are collected.
QString normalizedCharacters(const QString &text);
// Jaccard index of the two token sets; 0 when either is empty.
double similarity(const QStringList &a, const QStringList &b);
// Whether `needle` occurs in `haystack` as a contiguous run.
bool containsRun(const QStringList &haystack, const QStringList &needle);
// Whether the shorter list is a contiguous run of the longer and at least 60 % of its length.
bool isClippedRepeat(const QStringList &a, const QStringList &b);
// Whether `next` starts with the end of `previous` (at least `minimumRun` tokens, and at least
// 60 % of `next`).
bool overlapsAtChunkBoundary(const QStringList &previous, const QStringList &next, int minimumRun);
// 2·LCS / (|a| + |b|) over the UTF-8 bytes; 0 when either is empty.
double characterSimilarity(const QString &a, const QString &b);
// LCS(fragment, text) / |fragment| over the UTF-8 bytes; 0 when either is empty.
double characterContainment(const QString &fragment, const QString &text);
// The best characterSimilarity of `fragment` with any window of `text` within two characters of
// its length.
double bestWindowSimilarity(const QString &fragment, const QString &text);

// How late the far side can reach the microphone through the loudspeakers: the sound server
// plays a stream that asks no low latency from a buffer of up to 2 s, and the monitor that the
// system track records from taps the sink before that buffer. A line's time is its chunk's first
// sample, estimated from the clock at delivery, to within half a second either way.
inline constexpr double echoLatencySeconds = 2.0;
inline constexpr double echoTimingSlackSeconds = 0.5;
// The fewest words in a row, copied from the far side in order, that count as an echo inside a
// longer microphone line (the same run that marks a chunk-boundary overlap); shorter lines are
// judged whole.
inline constexpr qsizetype minimumEchoRun = 4;

// The words that stand alone as filler ("um", "ну", …).
const QSet<QString> &fillerSingletons();
// Every check of an echo takes the call's language, as its code ("nl", "pt-BR"; empty or "auto"
// when not pinned): a negation the far side did not say keeps the user's answer to its words, and
// what is a negation depends on the language (the Dutch "nu" is "now", the Romanian "not").

// Whether the microphone line can hold what the loudspeakers played of the system line: the two
// overlap once the system line is allowed to arrive up to the echo latency later. A line without
// an end lasts `lineSeconds`.
bool canHoldEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, double lineSeconds);
// Whether `entry` repeats one of `recent` (oldest first) within `window` seconds. Across tracks
// only a microphone line that the loudspeakers could have carried counts, and only when nearly
// all of it is the far side's (`isEchoOf`); with headphones the tracks never meet.
bool isDuplicate(const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window,
    bool microphoneHearsFarSide, double lineSeconds, const QString &language = {});
// Whether the microphone line is, whole, the far side's line heard again: the same words, a
// short piece of it, the same sounds in another script, or nothing left once the echoed runs go.
bool isEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language = {});
// The most similar recent line of more than three words and its score, for a near-miss log.
std::optional<std::pair<double, QString>> closestScore(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window);
// The newest recent line of the same track that the new entry repeats whole and carries on
// (the shorter line is a run of at least four words, and 60 % or more, of the new one): the
// duplicate test would drop the new entry with its new words, so the caller puts it in that
// line's place instead.
std::optional<qsizetype> supersededIndex(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window);
// What the entry says after the words it repeats from the end of a recent line of its own track
// (a chunk-boundary overlap of at least four words, short of that whole line, which the entry
// would carry on: supersededIndex). None when no such overlap leaves words after it.
std::optional<QString> afterRepeatedOpening(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window);
// A lone filler word, or a line made only of glossary words.
bool isNoiseArtifact(const TranscriptEntry &entry, const QStringList &glossary);

// The text without every run of at least `minimumEchoRun` words that repeats `reference` in
// order: only the far side's words, nearly contiguous (one of them misheard, sounding nearly the
// same, still belongs to the run; a word the far side did not say ends it). What stays around a
// run is kept, joined by a space. Empty when the whole text was echo; unchanged when no run
// qualifies, and when the text holds a negation the far side did not say before words of the far
// side's (the user's answer to them, which keeps all of them).
QString withoutEchoedRuns(const QString &text, const QStringList &reference, const QString &language = {});
// Cuts from a microphone text, spoken from `from` to `to`, what the loudspeakers played of the
// far side's lines that it can hold (`canHoldEchoOf`), however many lines the echo spans. Only
// when the microphone hears the far side; system text is never changed.
QString removingCumulativeCrossTrackEcho(const QString &text, TranscriptSource source,
    const QList<TranscriptEntry> &recent, const QDateTime &from, const QDateTime &to, bool microphoneHearsFarSide,
    double lineSeconds, const QString &language = {});
// An earlier microphone line that held an echo of a new system line: its index into the recent
// lines, and its text without the echo (empty when it was all echo).
struct MicEcho
{
    qsizetype index = 0;
    QString kept;
    bool operator==(const MicEcho &) const = default;
};
// The earlier microphone lines (newest first) that hold an echo of the new system line, when the
// microphone hears the far side.
QList<MicEcho> micLinesEchoing(const TranscriptEntry &system, const QList<TranscriptEntry> &recent,
    bool microphoneHearsFarSide, double lineSeconds, const QString &language = {});
// The microphone line's text without what it echoed of the system line: empty when it was all
// echo, unchanged when it holds none.
QString micTextWithoutEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language = {});
// Whether the microphone line is a clipped echo of the system line.
bool earlierMicLineIsEcho(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language = {});
// The list without a microphone line that only echoes the first system line, when the
// microphone hears the far side; otherwise unchanged.
QList<ProvisionalLine> withoutEchoedProvisionals(
    const QList<ProvisionalLine> &lines, bool microphoneHearsFarSide, const QString &language = {});

} // namespace TranscriptDeduplicator

} // namespace velmora

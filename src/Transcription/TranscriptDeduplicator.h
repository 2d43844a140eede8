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

// The words that stand alone as filler ("um", "ну", …).
const QSet<QString> &fillerSingletons();
// Whether `entry` repeats one of `recent` (oldest first) within `window` seconds.
bool isDuplicate(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window, bool microphoneHearsFarSide);
// The most similar recent line of more than three words and its score, for a near-miss log.
std::optional<std::pair<double, QString>> closestScore(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window);
// The newest recent line of the same track that the new entry repeats whole and carries on
// (the shorter line is a run of at least four words, and 60 % or more, of the new one): the
// duplicate test would drop the new entry with its new words, so the caller puts it in that
// line's place instead.
std::optional<qsizetype> supersededIndex(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window);
// A lone filler word, or a line made only of glossary words.
bool isNoiseArtifact(const TranscriptEntry &entry, const QStringList &glossary);

// Cuts from a microphone text the opening that repeats the far side's words of the last minute.
QString removingCumulativeCrossTrackEcho(const QString &text, TranscriptSource source,
    const QList<TranscriptEntry> &recent, const QDateTime &at, bool microphoneHearsFarSide);
// The index of an earlier microphone line that echoed the new system line.
std::optional<qsizetype> preferredMicEchoIndex(
    const TranscriptEntry &system, const QList<TranscriptEntry> &recent, bool microphoneHearsFarSide);
// Whether the microphone line is a clipped echo of the system line.
bool earlierMicLineIsEcho(const TranscriptEntry &mic, const TranscriptEntry &system);
// The list without a microphone line that only echoes the first system line, when the
// microphone hears the far side; otherwise unchanged.
QList<ProvisionalLine> withoutEchoedProvisionals(const QList<ProvisionalLine> &lines, bool microphoneHearsFarSide);

} // namespace TranscriptDeduplicator

} // namespace velmora

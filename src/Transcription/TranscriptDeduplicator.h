#pragma once

#include "Models/TranscriptEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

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
// 2·LCS / (|a| + |b|) over the UTF-8 bytes; 0 when either is empty.
double characterSimilarity(const QString &a, const QString &b);
// The list without a microphone line that only echoes the first system line, when the
// microphone hears the far side; otherwise unchanged.
QList<ProvisionalLine> withoutEchoedProvisionals(const QList<ProvisionalLine> &lines, bool microphoneHearsFarSide);

} // namespace TranscriptDeduplicator

} // namespace velmora

#pragma once

#include <QString>

#include <optional>

namespace velmora {

// Removes from a chunk's text the words that repeat the end of the previous chunk of the same
// track (chunks overlap by design).
namespace ChunkStitcher {
QString stitch(const QString &previous, const QString &next);
} // namespace ChunkStitcher

// Non-speech markers, caption credits and stock closings that recognisers write on silence.
namespace TranscriptArtifacts {
// Drops inline markers ("[BLANK_AUDIO]", "(music playing)", bracketed names), collapses spaces.
QString cleanInline(const QString &text);
// Whether a cleaned line as a whole is a known recogniser hallucination.
bool matchesStandaloneHallucination(const QString &line);
// Whether the text is nothing but stock English closings ("Thank you. Bye!").
bool isStockEnglishSegment(const QString &text);
// Whether the call is English: from a pinned language, or (unpinned) false when the recent lines
// are mostly in another script; none while the question stays open.
std::optional<bool> callIsEnglish(const QString &pinnedLanguage, const QStringList &recentLines);
} // namespace TranscriptArtifacts

} // namespace velmora

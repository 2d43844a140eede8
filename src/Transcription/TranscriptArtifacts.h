#pragma once

#include "Platform/Text/IcuRegex.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Non-speech markers, caption credits and stock closings that recognisers write on silence.
namespace TranscriptArtifacts {
// Drops inline markers ("[BLANK_AUDIO]", "(music playing)", bracketed names), collapses spaces.
QString cleanInline(const QString &text);
// The 13 whole-line patterns of recogniser hallucinations, in order (case-insensitive).
const QList<text::IcuRegex> &standaloneHallucinationPatterns();
// Whether any of them matches the (cleaned) line.
bool isStandaloneHallucination(const QString &line);
// Whether the text is nothing but stock English closings ("Thank you. Bye!").
bool isStockEnglishSegment(const QString &text);
// Whether the call is English: from a pinned language, or (unpinned) false when the recent lines
// are mostly in another script; none while the question stays open.
std::optional<bool> callIsEnglish(const QString &pinnedLanguage, const QStringList &recentLines);
} // namespace TranscriptArtifacts

} // namespace velmora

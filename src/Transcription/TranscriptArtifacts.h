#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace velmora {

// Decoder artefacts in recognised text: the markers a recogniser writes for what is not speech,
// and whole lines it invents from silence, music or noise.
namespace TranscriptArtifacts {

// The text without special tokens ("<|en|>"), tags, bracketed annotations ("[Music]"),
// asterisked ones ("*laughs*"), parenthesised non-speech markers ("(applause)") and music
// notes, with runs of white space made one space and both ends trimmed. May be empty.
QString cleanInline(const QString &text);

// Thirteen case-insensitive, Unicode-aware patterns, each anchored to the whole text.
const QList<QRegularExpression> &standaloneHallucinationPatterns();
// Whether any of them finds a match in `text`.
bool isStandaloneHallucination(const QString &text);

} // namespace TranscriptArtifacts

} // namespace velmora

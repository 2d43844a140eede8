#pragma once

#include <QString>
#include <QStringList>

// The artefact rules the recognition engines apply to their own output: inline non-speech
// markers removed, and whole lines that a recogniser makes up from silence or noise spotted.
namespace velmora::TranscriptArtifacts {

// The text without bracketed non-speech tags, sound descriptions, bracketed letter tags and
// foreign-language notes; runs of white space folded to one space; trimmed. Never fails.
QString cleanInline(const QString &text);

// The 13 whole-text patterns of recogniser hallucinations, in order, searched case-insensitively.
const QStringList &standaloneHallucinationPatterns();

// Whether any of those patterns finds a match in `text`.
bool isStandaloneHallucination(const QString &text);

} // namespace velmora::TranscriptArtifacts

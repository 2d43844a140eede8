#pragma once

#include <QString>
#include <QStringList>

// Splits a user's term list (the transcription glossary, the redaction terms) into terms.
namespace velmora::Glossary {

inline constexpr qsizetype maximumTermCount = 200;
inline constexpr qsizetype maximumTermCharacters = 80;

// Splits at line feeds, commas and semicolons; trims each piece; skips empty pieces and pieces
// longer than 80 characters; keeps the first spelling of each case-insensitively distinct term;
// stops at 200 terms. Order of first appearance.
QStringList terms(const QString &text);

} // namespace velmora::Glossary

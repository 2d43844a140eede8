#pragma once

#include <QString>
#include <QStringList>

// Text as a person sees it. Lengths and cuts count user-perceived characters (extended
// grapheme clusters), never UTF-16 units; case mapping and folding are locale-independent.
namespace velmora::text {

// Removes white space and line breaks (Unicode) from both ends.
QString trimmed(const QString &text);
// Removes spaces and tabs only from both ends (line breaks stay).
QString trimmedSpacesAndTabs(const QString &text);
// Empty after trimmed().
bool isBlank(const QString &text);
// nullopt-friendly: the trimmed text, or an empty string for a blank one.
QString trimmedOrEmpty(const QString *text);

// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString &text);
// The first `count` characters, never splitting a cluster or a surrogate pair.
QString prefixCharacters(const QString &text, qsizetype count);
// The last `count` characters.
QString suffixCharacters(const QString &text, qsizetype count);
// Unicode scalar values (code points).
qsizetype scalarCount(const QString &text);
// The first `count` scalars, never splitting a surrogate pair.
QString prefixScalars(const QString &text, qsizetype count);
// Bytes of the UTF-8 form.
qsizetype utf8Length(const QString &text);
// The longest prefix whose UTF-8 form has at most `bytes` bytes, cut at a character boundary.
QString prefixUtf8Bytes(const QString &text, qsizetype bytes);

// Full Unicode lower- and upper-case mapping (root locale): "ß" upper-cases to "SS".
QString lowercased(const QString &text);
QString uppercased(const QString &text);
// Case-insensitive comparison key (full case folding).
QString caseFolded(const QString &text);
// Case- and diacritic-insensitive key: case folded, decomposed, combining marks removed.
QString folded(const QString &text);
bool equalsIgnoringCase(const QString &a, const QString &b);
bool containsIgnoringCase(const QString &haystack, const QString &needle);

// Orders by Unicode scalar values (UTF-16 order differs outside the basic plane).
int compareByScalars(const QString &a, const QString &b);

// Whether the UTF-16 unit is one of the line-break characters splitLines() splits at.
bool isLineBreak(char16_t unit);
// The pieces between line-break characters (line feed, vertical tab, form feed, carriage return,
// next line, line and paragraph separators). Each break ends a piece on its own, so "\r\n"
// leaves an empty piece between; empty pieces are kept.
QStringList splitLines(const QString &text);

} // namespace velmora::text

#pragma once

#include <QString>

namespace velmora {

// Text that came from outside the app (an engine's error, a server's message, a model's rewrite)
// before the store publishes it: control characters become spaces, runs of white space one space,
// direction overrides are dropped, and the result is cut to a number of characters (grapheme clusters), ending in "…"
// when cut.
namespace ExternalText {

inline constexpr qsizetype messageLimit = 300; // error and fallback messages
// One polished transcript line: twice the most line text a polish batch sends (3,200
// characters), so an accepted rewrite, which keeps every word of its line, is never cut.
inline constexpr qsizetype lineLimit = 6400;

QString forDisplay(const QString &text, qsizetype maxCharacters);

// One plain line: control and invisible format characters become spaces, white space runs one
// space, trimmed, and cut to `maxCharacters` characters ending in "…" when cut.
QString plainLine(const QString &text, qsizetype maxCharacters);

} // namespace ExternalText

} // namespace velmora

#pragma once

#include <QSet>
#include <QString>

namespace velmora {

// The word-level critics of the reflection passes. Pure.
namespace ReflectionCritics {

// The stems a text is about: folded for case and diacritics, split at every character that is
// not a letter or digit, words of at least three characters that are not stop words, with the
// plural "s" of a word longer than three characters removed. Every word-overlap rule of the
// blind-spot cards is computed on these sets.
QSet<QString> significantWords(const QString &text);

} // namespace ReflectionCritics

} // namespace velmora

#pragma once

#include "Models/Suggestion.h"

#include <QList>

namespace velmora {

// Near-duplicate blind-spot cards: a candidate whose title shares most of its significant words
// with a listed card, or with one kept earlier in the same batch, is dropped. Pure.
namespace SuggestionSuppression {

// The candidates kept, in order: a title with fewer than three significant words always stays;
// otherwise a Jaccard similarity of 0.6 or more with any pool card drops it.
QList<Suggestion> filter(const QList<Suggestion> &candidates, const QList<Suggestion> &existing);

} // namespace SuggestionSuppression

} // namespace velmora

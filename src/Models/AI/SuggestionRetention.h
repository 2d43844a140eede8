#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace velmora {

// The cap of the blind-spot card list. Pure.
namespace SuggestionRetention {

// At most `limit` cards, order kept: the oldest seen cards go first, then the oldest unseen ones.
QList<Suggestion> trimmed(const QList<Suggestion> &cards, const QSet<QUuid> &unseen, int limit);

} // namespace SuggestionRetention

} // namespace velmora

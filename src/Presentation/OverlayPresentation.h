#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Which blind-spot card the floating overlay shows and where it stands among the cards.
namespace OverlayPresentation {

struct Current
{
    Suggestion suggestion;
    QString position; // "2 of 5"
};

// `index` counts from the newest card (the list's last) and is clamped to the cards there are;
// none when there are no cards.
std::optional<Current> current(const QList<Suggestion> &suggestions, int index);

// The index "Next" moves to from the card shown: one older, back to the newest after the
// oldest; 0 without cards.
int nextIndex(int index, qsizetype count);

} // namespace OverlayPresentation

} // namespace velmora

#include "OverlayPresentation.h"

#include <algorithm>

namespace velmora::OverlayPresentation {

std::optional<Current> current(const QList<Suggestion> &suggestions, int index)
{
    if (suggestions.isEmpty())
        return std::nullopt;
    const qsizetype count = suggestions.size();
    const qsizetype clamped = std::clamp<qsizetype>(index, 0, count - 1);
    return Current { suggestions.at(count - 1 - clamped), QStringLiteral("%1 of %2").arg(clamped + 1).arg(count) };
}

int nextIndex(int index, qsizetype count)
{
    if (count <= 0)
        return 0;
    // From the card shown, which an index left past the end by a dismissal is clamped to:
    // stepping from the stale index could show that same card again.
    return int((std::clamp<qsizetype>(index, 0, count - 1) + 1) % count);
}

} // namespace velmora::OverlayPresentation

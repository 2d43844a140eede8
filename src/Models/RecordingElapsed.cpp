#include "Models/RecordingElapsed.h"

#include <cmath>

namespace velmora {

void RecordingElapsed::pause(const QDateTime &at)
{
    if (!startedAt || pausedAt)
        return;
    pausedAt = at;
}

void RecordingElapsed::resume(const QDateTime &at)
{
    if (!pausedAt)
        return;
    double seconds = (pausedAt->isValid() && at.isValid()) ? double(pausedAt->msecsTo(at)) / 1000.0 : 0.0;
    // A clock that went backwards (or an unreadable date) adds nothing.
    if (!(seconds >= 0) || !std::isfinite(seconds))
        seconds = 0;
    accumulatedPause += seconds;
    pausedAt.reset();
}

} // namespace velmora

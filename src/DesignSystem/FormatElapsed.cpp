#include "DesignSystem/FormatElapsed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {

QString formatElapsed(double seconds)
{
    // Clamped before the conversion: a non-finite double converted to an integer is undefined.
    const double clamped = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1e15) : 0.0;
    const auto t = static_cast<std::int64_t>(std::floor(clamped));
    const auto minutes = (t % 3600) / 60;
    const auto secs = t % 60;
    const auto two = [](std::int64_t n) { return QString::number(n).rightJustified(2, u'0'); };
    if (t < 3600)
        return QString::number(minutes) + u':' + two(secs);
    return QString::number(t / 3600) + u':' + two(minutes) + u':' + two(secs);
}

} // namespace velmora

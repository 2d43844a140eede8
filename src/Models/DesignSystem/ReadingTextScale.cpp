#include "Models/DesignSystem/ReadingTextScale.h"

#include <algorithm>
#include <cmath>

namespace velmora {

QString ReadingTextScale::label(double scale)
{
    double percent = 100;
    if (std::isfinite(scale) && scale > 0)
        percent = scale <= 0.85 ? 85 : std::min(scale, 1.6) * 100;
    // Rounding, not truncation: 1.15 × 100 lies just below 115 in binary.
    return QString::number(static_cast<long long>(std::round(percent))) + u'%';
}

} // namespace velmora

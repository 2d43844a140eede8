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

QList<double> ReadingTextScale::steps()
{
    return { 0.85, 1.0, 1.15, 1.3, 1.45, 1.6 };
}

} // namespace velmora

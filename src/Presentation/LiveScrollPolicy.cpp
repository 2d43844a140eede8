/*
 * Picks one of two limits and compares inclusively: 100 px keeps a follower following but does not
 * resume following.
 */
#include "LiveScrollPolicy.h"

#include <algorithm>
#include <cmath>

namespace velmora {

bool LiveScrollPolicy::follows(double distance, bool following, bool readerDriven, double threshold)
{
    if (!std::isfinite(distance))
        return true;
    const double limit = following && !readerDriven ? followReleaseThreshold : threshold;
    return std::max(distance, 0.0) <= limit;
}

} // namespace velmora

#include "FirstRunState.h"

#include "Config/Config.h"

#include <cmath>

namespace velmora::FirstRunState {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds: the reference date of stored times.
constexpr qint64 referenceDateUnixSeconds = 978307200;
} // namespace

std::optional<QDateTime> tourSeenAt(const TaskContext &context)
{
    const std::optional<double> seconds = Config::onboardingDefaults(context).floating(Config::Keys::tourSeenAt);
    // About ±285 million years around 2001 fits a millisecond count; anything beyond is no time.
    if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) > 9e15)
        return std::nullopt;
    const double milliseconds = (*seconds + double(referenceDateUnixSeconds)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC);
}

void setTourSeenAt(const std::optional<QDateTime> &time, const TaskContext &context)
{
    UserDefaults defaults = Config::onboardingDefaults(context);
    if (!time || !time->isValid()) {
        defaults.removeObject(Config::Keys::tourSeenAt);
        return;
    }
    defaults.setFloating(
        Config::Keys::tourSeenAt, double(time->toMSecsSinceEpoch()) / 1000.0 - double(referenceDateUnixSeconds));
}

} // namespace velmora::FirstRunState

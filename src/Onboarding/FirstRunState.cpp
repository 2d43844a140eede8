/*
 * Reads and writes the tour's time, converting between QDateTime and seconds from the reference
 * date.
 */
#include "FirstRunState.h"

#include "Config/Config.h"
#include "Platform/Text/InternetDateTime.h"

#include <cmath>

namespace velmora::FirstRunState {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds: the reference date of stored times.
constexpr qint64 referenceDateUnixSeconds = 978307200;
} // namespace

std::optional<QDateTime> tourSeenAt(const TaskContext &context)
{
    const std::optional<double> seconds = Config::onboardingDefaults(context).floating(Config::Keys::tourSeenAt);
    return seconds ? text::dateFromReferenceSeconds(*seconds) : std::nullopt;
}

void setTourSeenAt(const std::optional<QDateTime> &time, const TaskContext &context)
{
    UserDefaults defaults = Config::onboardingDefaults(context);
    // An invalid time is treated like none.
    if (!time || !time->isValid()) {
        defaults.removeObject(Config::Keys::tourSeenAt);
        return;
    }
    // Milliseconds survive as the fraction: 1.5 seconds after the reference date is 978307201500
    // ms, stored as 978307201.5 - 978307200 = 1.5.
    defaults.setFloating(
        Config::Keys::tourSeenAt, double(time->toMSecsSinceEpoch()) / 1000.0 - double(referenceDateUnixSeconds));
}

} // namespace velmora::FirstRunState

#pragma once

#include "Detection/CallDetector.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"

#include <memory>

namespace velmora::test {

// A real call detector that samples nothing and sleeps on `clock`: starting and stopping it is
// all a test sees.
inline std::shared_ptr<CallDetector> quietCallDetector(UserDefaults &defaults, ManualClock &clock)
{
    return std::make_shared<CallDetector>(
        defaults, [](TaskContext) -> QCoro::Task<std::optional<QList<CallAudioActivity>>> { co_return std::nullopt; },
        [](TaskContext) -> QCoro::Task<std::optional<QList<CallDetector::CallWindow>>> { co_return std::nullopt; },
        [&clock] { return clock.now(); }, [] { return false; }, &clock);
}

} // namespace velmora::test

#pragma once

#include "Platform/Async/TaskScope.h"

#include <optional>
#include <utility>

namespace velmora::appstate {

// Starts `body` as the store's one run of its kind, kept in `run`: the run held there before is
// cancelled first (its body may still be unwinding), then the new one starts under `lifetime`
// and its handle replaces the old one. The body clears `run` itself when it ends, if it does.
template<typename Handle, typename Body>
Handle &restartRun(TaskScope &lifetime, std::optional<Handle> &run, Body &&body, Executor *executor = nullptr)
{
    if (run)
        run->cancel();
    run = lifetime.spawn(std::forward<Body>(body), executor);
    return *run;
}

} // namespace velmora::appstate

#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskGroup.h"

#include <QtNumeric>

#include <chrono>
#include <optional>

// What the general and the whiteboard grounding reads share: the ages of cached texts, the
// deadline wrapper of their calls and the milliseconds their telemetry reports.
namespace velmora {

inline constexpr double groundingFreshSeconds = 300;
inline constexpr double groundingStaleSeconds = 1'800;

inline qint64 roundedMilliseconds(double seconds)
{
    return qRound64(seconds * 1'000);
}

// The operation's value, or none when it failed or the deadline passed first; the loser is
// cancelled and awaited. Only the caller's own cancellation goes through.
template<typename F>
auto withMCPDeadline(TaskContext context, Sleeper &sleeper, std::chrono::milliseconds deadline, F operation)
    -> QCoro::Task<std::optional<detail::SpawnResult<F>>>
{
    try {
        co_return co_await async::withDeadline(context, sleeper, deadline, std::move(operation));
    } catch (const CancellationError &) {
        if (context.isCancelled())
            throw;
    } catch (...) { }
    co_return std::nullopt;
}

} // namespace velmora

#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace velmora::test {

struct RunTimedOut : std::runtime_error
{
    RunTimedOut()
        : std::runtime_error("coroutine did not finish in time")
    { }
};

namespace detail {
template<typename T> struct RunState
{
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// Owns the state by shared_ptr so a task that outlives a timed-out run writes nowhere dead.
template<typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace();
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until `task` finishes and returns its value (or rethrows its error).
// The guard is not a timing assertion: a hung coroutine fails the test instead of hanging CI.
template<typename T> T runAsync(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30))
{
    QEventLoop loop;
    auto state = std::make_shared<detail::RunState<T>>();
    state->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(guard);
    detail::capture<T>(std::move(task), state);
    if (!state->done)
        loop.exec();
    if (!state->done)
        throw RunTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs the event loop until `condition()` holds, asking it every `every`; false when the guard ran
// out first. A condition that acts (releases a held reply, takes an item) holds once: what it saw
// then is the answer.
template<typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds guard = std::chrono::seconds(10),
    std::chrono::milliseconds every = std::chrono::milliseconds(1))
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (!held && condition()) {
            held = true;
            loop.quit();
        }
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(every);
    timeout.start(guard);
    loop.exec();
    return held || condition();
}

} // namespace velmora::test

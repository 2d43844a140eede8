#pragma once

#include "Clock.h"
#include "Errors.h"
#include "Task.h"

#include <chrono>
#include <deque>
#include <variant>

namespace velmora {

// Children running concurrently under one context; results are taken in completion order.
// Use it through withTaskGroup(), which guarantees that no child outlives the group.
template<typename T> class TaskGroup final
{
public:
    using Value = detail::Stored<T>;

    explicit TaskGroup(const TaskContext &parent)
        : m_state(std::make_shared<State>(parent.child()))
    { }
    Q_DISABLE_COPY_MOVE(TaskGroup)
    // Cancels whatever still runs; withTaskGroup() also waits for it.
    ~TaskGroup() { cancelAll(); }

    // Adds a child `body(childContext) -> QCoro::Task<T>` under the group's context.
    template<typename F> void add(F &&body, Executor *executor = nullptr)
    {
        {
            std::lock_guard lock(m_state->mutex);
            ++m_state->running;
        }
        runChild<std::decay_t<F>>(m_state, std::forward<F>(body), executor ? executor : &currentExecutor());
    }

    // Adds the child unless the group is cancelled; false when it was not added.
    template<typename F> bool addUnlessCancelled(F &&body, Executor *executor = nullptr)
    {
        if (isCancelled())
            return false;
        add(std::forward<F>(body), executor);
        return true;
    }

    // The next child to finish: its value, or its error rethrown. nullopt when no child is left.
    // Throws CancellationError once the group is cancelled (its parent was, or cancelAll()).
    QCoro::Task<std::optional<Value>> next()
    {
        m_state->context.checkCancellation();
        std::optional<std::variant<Value, std::exception_ptr>> outcome = co_await nextOutcome();
        m_state->context.checkCancellation();
        if (!outcome)
            co_return std::nullopt;
        if (auto *error = std::get_if<std::exception_ptr>(&*outcome))
            std::rethrow_exception(*error);
        co_return std::move(std::get<Value>(*outcome));
    }

    // Every child's value in completion order. On the first error the rest are cancelled and
    // awaited, then the error is rethrown.
    QCoro::Task<std::vector<Value>> collectAll()
    {
        std::vector<Value> values;
        std::exception_ptr error;
        while (true) {
            try {
                auto value = co_await next();
                if (!value)
                    break;
                values.push_back(std::move(*value));
            } catch (...) {
                error = std::current_exception();
                break;
            }
        }
        if (error) {
            cancelAll();
            co_await waitForAll();
            std::rethrow_exception(error);
        }
        co_return values;
    }

    // Resumes once every child has finished, discarding their outcomes; never throws.
    QCoro::Task<void> waitForAll()
    {
        while (co_await nextOutcome()) { }
    }

    void cancelAll() const { m_state->context.cancel(); }
    bool isCancelled() const { return m_state->context.isCancelled(); }
    bool isEmpty() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->running == 0 && m_state->done.empty();
    }
    const TaskContext &context() const { return m_state->context; }

private:
    // The next child's outcome, or none when no child is left; whatever the group's state.
    QCoro::Task<std::optional<std::variant<Value, std::exception_ptr>>> nextOutcome()
    {
        auto state = m_state;
        auto start = [state](CheckedContinuation<void> continuation) {
            std::unique_lock lock(state->mutex);
            if (!state->done.empty() || state->running == 0) {
                lock.unlock();
                continuation.resume();
            } else {
                state->waiters.push_back(std::move(continuation));
            }
        };
        co_await withCheckedContinuation<void>(std::move(start), { .name = "taskGroup.next" });
        std::lock_guard lock(state->mutex);
        if (state->done.empty())
            co_return std::nullopt;
        std::variant<Value, std::exception_ptr> outcome = std::move(state->done.front());
        state->done.pop_front();
        co_return outcome;
    }

    struct State
    {
        explicit State(TaskContext context)
            : context(std::move(context))
        { }
        const TaskContext context;
        std::mutex mutex;
        int running = 0;
        std::deque<std::variant<Value, std::exception_ptr>> done;
        std::vector<CheckedContinuation<void>> waiters;

        void finish(std::variant<Value, std::exception_ptr> outcome)
        {
            std::vector<CheckedContinuation<void>> toResume;
            {
                std::lock_guard lock(mutex);
                --running;
                done.push_back(std::move(outcome));
                toResume.swap(waiters);
            }
            for (auto &continuation : toResume)
                continuation.resume();
        }
    };

    template<typename F> static QCoro::Task<void> runChild(std::shared_ptr<State> state, F body, Executor *executor)
    {
        TaskContext context = state->context.child();
        try {
            if (executor->isCurrent())
                co_await async::yield();
            else
                co_await async::hopTo(*executor);
            context.checkCancellation();
            if constexpr (std::is_void_v<T>) {
                co_await body(context);
                context.checkCancellation();
                state->finish(std::monostate {});
            } else {
                T value = co_await body(context);
                // A child that finished after the group was cancelled hands back no value.
                context.checkCancellation();
                state->finish(std::move(value));
            }
        } catch (...) {
            state->finish(std::current_exception());
        }
    }

    std::shared_ptr<State> m_state;
};

namespace async {

// Runs `body(group)` and then waits for every child still running; when `body` throws, the
// children are cancelled first. The group can't outlive the call.
template<typename T, typename Body>
auto withTaskGroup(TaskContext parent, Body body)
    -> QCoro::Task<typename std::invoke_result_t<Body &, TaskGroup<T> &>::value_type>
{
    using R = typename std::invoke_result_t<Body &, TaskGroup<T> &>::value_type;
    TaskGroup<T> group(parent);
    std::exception_ptr error;
    std::optional<detail::Stored<R>> result;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await body(group);
            result.emplace();
        } else {
            result.emplace(co_await body(group));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        group.cancelAll();
    co_await group.waitForAll();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*result);
}

// Runs every body concurrently and returns the first to finish (its value or its error); the
// others are cancelled and awaited before this returns.
template<typename T>
QCoro::Task<T> firstOf(TaskContext parent, std::vector<std::function<QCoro::Task<T>(TaskContext)>> bodies)
{
    TaskGroup<T> group(parent);
    for (auto &body : bodies)
        group.add(std::move(body));
    std::exception_ptr error;
    std::optional<detail::Stored<T>> winner;
    try {
        winner = co_await group.next();
    } catch (...) {
        error = std::current_exception();
    }
    group.cancelAll();
    co_await group.waitForAll();
    if (error)
        std::rethrow_exception(error);
    parent.checkCancellation();
    if (!winner)
        throw CancellationError(); // no bodies at all
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*winner);
}

// Runs `body(childContext)` against a deadline on `sleeper`. The loser is cancelled and awaited
// before this returns. A passed deadline throws TimeoutError; a cancelled `parent` throws
// CancellationError, never TimeoutError.
template<typename F>
auto withDeadline(TaskContext parent, Sleeper &sleeper, std::chrono::milliseconds timeout, F body)
    -> QCoro::Task<detail::SpawnResult<F>>
{
    using R = detail::SpawnResult<F>;
    using Slot = std::optional<detail::Stored<R>>; // empty: the deadline won
    TaskGroup<Slot> group(parent);
    group.add([body = std::move(body)](TaskContext context) mutable -> QCoro::Task<Slot> {
        if constexpr (std::is_void_v<R>) {
            co_await body(context);
            co_return Slot(std::monostate {});
        } else {
            co_return Slot(co_await body(context));
        }
    });
    group.add([&sleeper, timeout](TaskContext context) -> QCoro::Task<Slot> {
        co_await sleeper.sleep(context, timeout);
        co_return Slot();
    });
    std::exception_ptr error;
    std::optional<Slot> first;
    try {
        first = co_await group.next();
    } catch (...) {
        error = std::current_exception();
    }
    group.cancelAll();
    co_await group.waitForAll();
    parent.checkCancellation();
    if (error)
        std::rethrow_exception(error);
    if (!first || !*first)
        throw TimeoutError();
    if constexpr (!std::is_void_v<R>)
        co_return std::move(**first);
}

} // namespace async

} // namespace velmora

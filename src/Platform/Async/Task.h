#pragma once

#include "Continuation.h"
#include "Executor.h"
#include "TaskContext.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmora {

namespace detail {

class TaskStateBase
{
public:
    explicit TaskStateBase(TaskContext context)
        : context(std::move(context))
    { }
    virtual ~TaskStateBase() = default;

    bool isFinished() const
    {
        std::lock_guard lock(mutex);
        return finished;
    }

    // Resumes once the task has finished, whatever its outcome.
    QCoro::Task<void> wait()
    {
        co_await withCheckedContinuation<void>(
            [this](CheckedContinuation<void> continuation) {
                std::unique_lock lock(mutex);
                if (finished) {
                    lock.unlock();
                    continuation.resume();
                } else {
                    waiters.push_back(std::move(continuation));
                }
            },
            { .name = "task.wait" });
    }

    const TaskContext context;

protected:
    void markFinished()
    {
        std::vector<CheckedContinuation<void>> toResume;
        {
            std::lock_guard lock(mutex);
            finished = true;
            toResume.swap(waiters);
        }
        for (auto &continuation : toResume)
            continuation.resume();
    }

    mutable std::mutex mutex;
    bool finished = false;
    std::exception_ptr error;
    std::vector<CheckedContinuation<void>> waiters;
};

template<typename T> class TaskState final : public TaskStateBase
{
public:
    using TaskStateBase::TaskStateBase;

    void succeed(Stored<T> result)
    {
        {
            std::lock_guard lock(mutex);
            value.emplace(std::move(result));
        }
        markFinished();
    }

    void fail(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex);
            error = std::move(failure);
        }
        markFinished();
    }

    Stored<T> result()
    {
        std::lock_guard lock(mutex);
        if (error)
            std::rethrow_exception(error);
        if constexpr (std::is_copy_constructible_v<Stored<T>>)
            return *value;
        else
            return std::move(*value); // move-only results can be awaited once
    }

    std::exception_ptr failure() const
    {
        std::lock_guard lock(mutex);
        return error;
    }

private:
    std::optional<Stored<T>> value;
};

template<typename F> using SpawnResult = typename std::invoke_result_t<std::decay_t<F> &, TaskContext>::value_type;

template<typename R, typename F>
QCoro::Task<void> runTask(std::shared_ptr<TaskState<R>> state, F body, Executor *executor)
{
    // Tasks start from the event loop, never inside the spawner's call stack.
    if (executor->isCurrent())
        co_await async::yield();
    else
        co_await async::hopTo(*executor);
    try {
        state->context.checkCancellation();
        if constexpr (std::is_void_v<R>) {
            co_await body(state->context);
            state->succeed(std::monostate {});
        } else {
            R result = co_await body(state->context);
            state->succeed(std::move(result));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

} // namespace detail

// A handle to a spawned task: cancel it, wait for it, read its result. Dropping the handle
// neither cancels nor stops the task; keep it (or an OwnedTasks) to cancel in teardown.
class AnyTaskHandle
{
public:
    AnyTaskHandle() = default;
    explicit AnyTaskHandle(std::shared_ptr<detail::TaskStateBase> state)
        : m_state(std::move(state))
    { }

    bool isValid() const { return m_state != nullptr; }
    void cancel() const
    {
        if (m_state)
            m_state->context.cancel();
    }
    bool isCancelled() const { return m_state && m_state->context.isCancelled(); }
    bool isFinished() const { return !m_state || m_state->isFinished(); }
    // The task's own context (cancelled with it).
    TaskContext context() const { return m_state ? m_state->context : TaskContext(); }
    // Resumes on the caller's thread when the task has finished; never throws its error.
    QCoro::Task<void> wait() const
    {
        if (auto state = m_state)
            co_await state->wait();
    }

protected:
    std::shared_ptr<detail::TaskStateBase> m_state;
};

template<typename T> class TaskHandle final : public AnyTaskHandle
{
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state)
        : AnyTaskHandle(state)
        , m_typed(std::move(state))
    { }

    // The task's result, or its error rethrown (CancellationError when it was cancelled).
    QCoro::Task<T> value() const
    {
        auto state = m_typed;
        co_await state->wait();
        if constexpr (std::is_void_v<T>)
            state->result();
        else
            co_return state->result();
    }

    std::exception_ptr failure() const { return m_typed ? m_typed->failure() : nullptr; }

private:
    std::shared_ptr<detail::TaskState<T>> m_typed;
};

namespace async {

// Starts `body(childContext)` as a child of `parent`: cancelled when the parent is, inheriting
// its task-local values. `body` returns QCoro::Task<R>. It starts from the event loop of
// `executor` (the calling thread's by default), never synchronously inside spawn().
template<typename F>
TaskHandle<detail::SpawnResult<F>> spawn(const TaskContext &parent, F &&body, Executor *executor = nullptr)
{
    using R = detail::SpawnResult<F>;
    auto state = std::make_shared<detail::TaskState<R>>(parent.child());
    detail::runTask<R, std::decay_t<F>>(state, std::forward<F>(body), executor ? executor : &currentExecutor());
    return TaskHandle<R>(std::move(state));
}

// Runs `body` on `executor` and comes back to the caller's thread with its result. The call is
// a child of `parent`.
template<typename F> QCoro::Task<detail::SpawnResult<F>> runOn(Executor &executor, TaskContext parent, F body)
{
    auto handle = spawn(parent, std::move(body), &executor);
    // Cancelling the caller reaches the child through the context; wait for it either way.
    co_return co_await handle.value();
}

} // namespace async

// Tasks an owner started and must cancel when it goes away (the store's teardown, a view's
// destruction). Finished tasks are pruned as new ones are added.
class OwnedTasks final
{
public:
    OwnedTasks() = default;
    Q_DISABLE_COPY_MOVE(OwnedTasks)
    ~OwnedTasks() { cancelAll(); }

    void add(AnyTaskHandle handle);
    void cancelAll();
    // Cancels every task and resumes once all have finished.
    QCoro::Task<void> cancelAllAndWait();
    int activeCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<AnyTaskHandle> m_tasks;
};

} // namespace velmora

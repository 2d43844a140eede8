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

    // `cancelled`: the task's context was cancelled before the body returned its result.
    void succeed(Stored<T> result, bool cancelled)
    {
        {
            std::lock_guard lock(mutex);
            value.emplace(std::move(result));
            cancelledFirst = cancelled;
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

    Stored<T> result(bool evenIfCancelled)
    {
        std::lock_guard lock(mutex);
        if (error)
            std::rethrow_exception(error);
        if (cancelledFirst && !evenIfCancelled)
            throw CancellationError();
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
    bool cancelledFirst = false;
};

template<typename F> using SpawnResult = typename std::invoke_result_t<std::decay_t<F> &, TaskContext>::value_type;

template<typename R, typename F>
QCoro::Task<void> runTask(std::shared_ptr<TaskState<R>> state, F body, Executor *executor)
{
    try {
        // Tasks start from the event loop, never inside the spawner's call stack. An executor
        // whose thread has ended fails the task (ExecutorGoneError) instead of losing it.
        if (executor->isCurrent())
            co_await async::yield();
        else
            co_await async::hopTo(*executor);
        state->context.checkCancellation();
        // A body that returns after its task was cancelled hands back no value to value():
        // whoever awaits it was cancelled too (valueEvenIfCancelled() still has it).
        if constexpr (std::is_void_v<R>) {
            co_await body(state->context);
            state->succeed(std::monostate {}, state->context.isCancelled());
        } else {
            R result = co_await body(state->context);
            state->succeed(std::move(result), state->context.isCancelled());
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

    // The task's result, or its error rethrown: CancellationError when it was cancelled before
    // it finished, even if its body went on to return a value.
    QCoro::Task<T> value() const { return outcome(m_typed, false); }
    // The same, but a value the body returned after the task was cancelled is handed back: for
    // the caller that must release what a cancelled task made (a loaded model, an open file).
    QCoro::Task<T> valueEvenIfCancelled() const { return outcome(m_typed, true); }

    std::exception_ptr failure() const { return m_typed ? m_typed->failure() : nullptr; }

private:
    static QCoro::Task<T> outcome(std::shared_ptr<detail::TaskState<T>> state, bool evenIfCancelled)
    {
        co_await state->wait();
        if constexpr (std::is_void_v<T>)
            state->result(evenIfCancelled);
        else
            co_return state->result(evenIfCancelled);
    }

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
// a child of `parent`: once `parent` is cancelled it throws CancellationError, also when the
// body finished with a value first.
template<typename F> QCoro::Task<detail::SpawnResult<F>> runOn(Executor &executor, TaskContext parent, F body)
{
    using R = detail::SpawnResult<F>;
    auto handle = spawn(parent, std::move(body), &executor);
    // Cancelling the caller reaches the child through the context; wait for it either way.
    if constexpr (std::is_void_v<R>) {
        co_await handle.value();
        parent.checkCancellation();
    } else {
        R result = co_await handle.value();
        parent.checkCancellation();
        co_return result;
    }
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

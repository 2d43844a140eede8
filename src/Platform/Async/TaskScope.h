#pragma once

#include "Task.h"

#include <chrono>

namespace velmora {

// The lifetime of an owner's tasks (the store, a view): every task it starts is a child of the
// scope's context and is tracked, and close() cancels them all and waits, a bounded time, until
// they have unwound. An owner closes its scope first thing in its destructor (or declares the
// scope as its last member, which closes it before any other member goes), so no task resumes
// into a destroyed owner. Tasks started after close() are cancelled before their body runs.
class TaskScope final
{
public:
    TaskScope();
    Q_DISABLE_COPY_MOVE(TaskScope)
    ~TaskScope();

    // The parent of every task of the owner; cancelled by close().
    const TaskContext &context() const { return m_context; }

    // Starts `body` as a child of context() and tracks it (see async::spawn).
    template<typename F> TaskHandle<detail::SpawnResult<F>> spawn(F &&body, Executor *executor = nullptr)
    {
        auto handle = async::spawn(m_context, std::forward<F>(body), executor);
        m_tasks.add(handle);
        return handle;
    }
    // Tracks a task started elsewhere under context().
    void add(AnyTaskHandle handle) { m_tasks.add(std::move(handle)); }

    // Cancels every task and runs this thread's events until all have finished or `bound`
    // passed; true when all finished. Call it on the owner's thread. Idempotent.
    bool close(std::chrono::milliseconds bound = std::chrono::seconds(3));
    bool isClosed() const { return m_context.isCancelled(); }
    int activeCount() const { return m_tasks.activeCount(); }

private:
    TaskContext m_context;
    OwnedTasks m_tasks;
};

} // namespace velmora

#pragma once

#include "Task.h"

#include <chrono>
#include <vector>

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
    // passed; true when all finished. Call it on the owner's thread. A scope is waited on once:
    // a later close() only cancels what was added since. Inside a Closing it only cancels and
    // leaves the wait to the Closing.
    bool close(std::chrono::milliseconds bound = std::chrono::seconds(3));
    bool isClosed() const { return m_context.isCancelled(); }
    int activeCount() const { return m_tasks.activeCount(); }

    // The closing of many scopes at once (the store's areas at quit): while one is alive on a
    // thread, close() there cancels at once and the wait happens in wait(), one bound for all,
    // so no scope's tasks run on while another's are waited on and the bounds do not add up. The
    // scopes closed inside it must outlive wait() or unregister by being destroyed. Nests.
    class Closing final
    {
    public:
        explicit Closing(std::chrono::milliseconds bound = std::chrono::seconds(3));
        Q_DISABLE_COPY_MOVE(Closing)
        // Waits, if wait() was not called.
        ~Closing();

        // Runs this thread's events until every scope closed inside has no task left or the
        // bound passed; true when none is left. Later closes on this thread wait on their own.
        bool wait();

    private:
        friend class TaskScope;
        std::chrono::milliseconds m_bound;
        std::vector<TaskScope *> m_scopes;
        Closing *m_outer = nullptr;
        bool m_waited = false;
        bool m_unwound = true;
    };

private:
    void cancel();

    TaskContext m_context;
    OwnedTasks m_tasks;
    Closing *m_closing = nullptr;
    bool m_waited = false;
};

} // namespace velmora

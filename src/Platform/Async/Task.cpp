/*
 * Keeps task handles under one mutex, and cancels or awaits them from a local list after releasing
 * it.
 */
#include "Task.h"

#include <algorithm>

namespace velmora {

void OwnedTasks::add(AnyTaskHandle handle)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_tasks, [](const AnyTaskHandle &task) { return task.isFinished(); });
    m_tasks.push_back(std::move(handle));
}

void OwnedTasks::cancelAll()
{
    std::vector<AnyTaskHandle> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks = m_tasks;
    }
    // Cancelling runs handlers on this thread; one that called back into this object would
    // deadlock if the mutex were still held.
    for (const auto &task : tasks)
        task.cancel();
}

QCoro::Task<void> OwnedTasks::cancelAllAndWait()
{
    std::vector<AnyTaskHandle> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Tasks added during the wait land in the emptied list and are not awaited here.
        tasks.swap(m_tasks);
    }
    for (const auto &task : tasks)
        task.cancel();
    for (const auto &task : tasks)
        co_await task.wait();
}

int OwnedTasks::activeCount() const
{
    std::lock_guard lock(m_mutex);
    return int(
        std::count_if(m_tasks.begin(), m_tasks.end(), [](const AnyTaskHandle &task) { return !task.isFinished(); }));
}

} // namespace velmora

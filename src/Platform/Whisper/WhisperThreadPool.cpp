#include "Platform/Whisper/WhisperThreadPool.h"

#include <algorithm>

namespace velmora {

WhisperThreadPool::WhisperThreadPool(int threads)
{
    const int workers = std::clamp(threads, 1, 256) - 1;
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

WhisperThreadPool::~WhisperThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

int WhisperThreadPool::hardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void WhisperThreadPool::drain()
{
    for (;;) {
        const size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
        if (i >= m_count)
            return;
        m_trampoline(m_context, i);
    }
}

void WhisperThreadPool::run(size_t count, Trampoline trampoline, void *context)
{
    std::lock_guard runLock(m_runMutex);
    {
        std::lock_guard lock(m_mutex);
        m_trampoline = trampoline;
        m_context = context;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        m_busyWorkers = int(m_workers.size());
        ++m_generation;
    }
    m_wake.notify_all();
    drain();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busyWorkers == 0; });
}

void WhisperThreadPool::workerLoop()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
        }
        drain();
        {
            std::lock_guard lock(m_mutex);
            if (--m_busyWorkers == 0)
                m_done.notify_one();
        }
    }
}

} // namespace velmora

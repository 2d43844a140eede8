#include "Platform/Whisper/WhisperThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <utility>

namespace velmora::whisper {

namespace {

thread_local int t_threadIndex = 0;

} // namespace

WhisperThreadPool::IndexScope::IndexScope(int index)
    : saved(std::exchange(t_threadIndex, index))
{ }

WhisperThreadPool::IndexScope::~IndexScope()
{
    t_threadIndex = saved;
}

int WhisperThreadPool::threadIndex()
{
    return t_threadIndex;
}

WhisperThreadPool::WhisperThreadPool(int threads)
{
    const int workers = std::clamp(threads, 1, 256) - 1;
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

WhisperThreadPool::~WhisperThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

int WhisperThreadPool::hardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void WhisperThreadPool::drain(Job &job, int index)
{
    const IndexScope scope(index);
    for (;;) {
        const size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count)
            return;
        job.trampoline(job.context, i);
        if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count)
            job.done.notify_all();
    }
}

void WhisperThreadPool::run(size_t count, Trampoline trampoline, void *context)
{
    std::lock_guard runLock(m_runMutex);
    auto job = std::make_shared<Job>();
    job->trampoline = trampoline;
    job->context = context;
    job->count = count;
    {
        std::lock_guard lock(m_mutex);
        m_job = job;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    drain(*job, 0);
    for (size_t done = job->done.load(std::memory_order_acquire); done < count;
         done = job->done.load(std::memory_order_acquire))
        job->done.wait(done, std::memory_order_acquire);
}

void WhisperThreadPool::workerLoop(int index)
{
    uint64_t seen = 0;
    for (;;) {
        // Decoding runs many short products back to back: spin briefly before sleeping.
        for (int spin = 0; spin < 4000 && m_generation.load(std::memory_order_acquire) == seen; ++spin)
            _mm_pause();
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation.load(std::memory_order_relaxed) != seen; });
            if (m_stop)
                return;
            seen = m_generation.load(std::memory_order_relaxed);
            job = m_job;
        }
        if (job)
            drain(*job, index);
    }
}

} // namespace velmora::whisper

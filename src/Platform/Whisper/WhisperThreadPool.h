#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::whisper {

// The worker threads of the Whisper runtime. The owner chooses how many; the calling thread
// takes part in every run, so a pool of n threads starts n − 1 workers. One run at a time:
// concurrent callers wait for each other.
class WhisperThreadPool final
{
public:
    explicit WhisperThreadPool(int threads);
    ~WhisperThreadPool();
    WhisperThreadPool(const WhisperThreadPool &) = delete;
    WhisperThreadPool &operator=(const WhisperThreadPool &) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }
    static int hardwareThreads();
    // Which thread runs the calling task, in [0, threadCount()): the caller is 0. Tasks use it to
    // pick their own slice of a scratch buffer sized for every thread. 0 outside tasks.
    static int threadIndex();

    // Calls task(i) for every i in [0, count), spread over the threads; returns when all are done.
    // Tasks must not throw.
    template<class Task> void parallelFor(size_t count, Task &&task)
    {
        if (count == 0)
            return;
        if (count == 1 || m_workers.empty()) {
            const IndexScope caller(0);
            for (size_t i = 0; i < count; ++i)
                task(i);
            return;
        }
        run(
            count, [](void *context, size_t i) { (*static_cast<std::remove_reference_t<Task> *>(context))(i); }, &task);
    }

private:
    using Trampoline = void (*)(void *, size_t);
    // One parallelFor. Workers that wake late find no task left and touch nothing else; the
    // caller waits for the tasks, never for the workers to show up.
    struct Job
    {
        Trampoline trampoline = nullptr;
        void *context = nullptr;
        size_t count = 0;
        std::atomic<size_t> next { 0 };
        std::atomic<size_t> done { 0 };
    };
    // Sets threadIndex() while a thread runs this pool's tasks; a caller may itself be a worker
    // of another pool.
    struct IndexScope
    {
        explicit IndexScope(int index);
        ~IndexScope();
        IndexScope(const IndexScope &) = delete;
        IndexScope &operator=(const IndexScope &) = delete;
        int saved;
    };
    void run(size_t count, Trampoline trampoline, void *context);
    void workerLoop(int index);
    static void drain(Job &job, int index);

    std::vector<std::thread> m_workers;
    std::mutex m_runMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<uint64_t> m_generation { 0 };
    bool m_stop = false;
    std::shared_ptr<Job> m_job;
};

} // namespace velmora::whisper

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    // A flag a thread spins on, then parks on: the setter wakes it only when it is parked. Each
    // worker parks on one of its own, on a cache line of its own, so a run wakes only the parked
    // workers it has tasks for.
    struct alignas(64) Flag
    {
        std::atomic<uint32_t> value { 0 };
        std::atomic<bool> parked { false };
        std::mutex mutex;
        std::condition_variable wake;

        // Adds one (or `by`) and wakes a parked waiter; returns the new value.
        uint32_t add(uint32_t by = 1);
        // Waits until the value is no longer `seen`: a bounded spin, then parked; returns it.
        uint32_t awaitChange(uint32_t seen);
        // Wakes the thread parked on this flag's condition.
        void wakeParked();
    };
    using Slot = Flag;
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
    // A worker's wait for a run after the one it saw (or the stop): it spins on the claim word,
    // which the caller writes once for all, then parks on its own slot.
    void awaitRun(Slot &slot, uint64_t &seenSequence) const;
    // Claims and runs tasks of the current run until none is left.
    void drain(int index);

    std::vector<std::thread> m_workers;
    std::unique_ptr<Slot[]> m_slots;
    std::mutex m_runMutex;
    // The current run, written by the caller before it publishes the run in m_claim and read
    // only by a thread that holds one of its tasks: until that task is done the run cannot end, so
    // a late worker never sees a half-written run.
    Trampoline m_trampoline = nullptr;
    void *m_context = nullptr;
    size_t m_offset = 0;
    // The run's sequence number, its task count and its next unclaimed task, packed so one
    // compare-and-swap both checks the run and claims the task.
    alignas(64) std::atomic<uint64_t> m_claim { 0 };
    // Tasks of the current run done; the caller waits on it.
    Flag m_done;
    uint64_t m_sequence = 0;
    std::atomic<bool> m_stop { false };
};

} // namespace velmora::whisper

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::compute {

// The worker threads of the speech runtimes' kernels. The owner chooses how many; the calling thread
// takes part in every run, so a pool of n threads starts n − 1 workers. One run at a time:
// concurrent callers wait for each other.
class ComputeThreadPool final
{
public:
    explicit ComputeThreadPool(int threads);
    ~ComputeThreadPool();
    ComputeThreadPool(const ComputeThreadPool &) = delete;
    ComputeThreadPool &operator=(const ComputeThreadPool &) = delete;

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
    // A thread's place in the pool, on cache lines of its own: how far its share of the current
    // run has been taken, which its owner takes first and the others take from once theirs is
    // done; how many tasks its owner has run in all; and where a worker parks. Only the run's
    // word is written by the caller, so a run whose shares are even touches no line but that one
    // and each worker's count.
    struct alignas(64) Slot
    {
        // The sequence of the run it was last taken in and its next task there; a slot last taken
        // in an earlier run has all of this run's share left.
        std::atomic<uint64_t> taken { 0 };
        // Written by its owner only, once a run, after the tasks it counts; on a line of its own,
        // so the caller's reads while it waits do not take the slot from its owner.
        alignas(64) std::atomic<uint32_t> ran { 0 };
        alignas(64) std::mutex mutex;
        std::condition_variable wake;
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
    // A worker's wait for a run after the one it saw (or the stop): a bounded spin on the run's
    // word, then parked. Returns the word as it found it.
    uint64_t awaitRun(int index, uint64_t &seenSequence);
    // Runs the tasks of the given run: this thread's share, then what is left of the others';
    // returns how many it ran. A worker reports them as it goes.
    uint32_t drain(int index, uint64_t run);
    // Takes and runs what is left of one thread's share of the given run; returns how many.
    uint32_t take(int owner, uint64_t run);
    // Spins a short while for the given run to end (or the stop); returns whether it did.
    bool awaitEnd(uint64_t sequence) const;
    // Adds a worker's tasks to its count, which the caller waits on.
    void report(int index, uint32_t ran);
    // Whether the workers of the current run, beside the caller's `ran`, have run all `tasks`.
    bool finished(int threads, uint32_t ran, uint32_t tasks, std::memory_order order) const;

    std::vector<std::thread> m_workers;
    // One per thread, the caller's first.
    std::unique_ptr<Slot[]> m_slots;
    // The workers' counts as the caller last saw them, at the end of the run before.
    std::unique_ptr<uint32_t[]> m_seenRan;
    std::mutex m_runMutex;
    uint64_t m_sequence = 0;
    // The current run, on a line of its own that every spinning worker polls: its word (sequence,
    // threads, tasks), published last; the stop; and the job, written before the word and read
    // only by a thread that has taken one of its tasks: until that task is counted the run cannot
    // end, so a late worker never sees a half-written job. The job is rewritten only when it
    // changes.
    struct alignas(64) Run
    {
        std::atomic<uint64_t> word { 0 };
        std::atomic<bool> stop { false };
        Trampoline trampoline = nullptr;
        void *context = nullptr;
        size_t offset = 0;
    } m_run;
    // Which workers are parked, a bit each; written only when one parks or wakes.
    struct alignas(64) Parked
    {
        std::atomic<uint64_t> bits[4] {};
    } m_parked;
    // Where the caller parks when the others' tasks take long.
    struct alignas(64) CallerWait
    {
        std::atomic<bool> parked { false };
        std::mutex mutex;
        std::condition_variable wake;
    } m_caller;
};

} // namespace velmora::compute

#include "Platform/Whisper/WhisperThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velmora::whisper {

namespace {

thread_local int t_threadIndex = 0;

// How long a thread spins on a flag before it parks: longer than the gap between two products of
// a decoding step (tens of microseconds), so a worker is rarely parked between them, and short
// enough that on a loaded machine a spinning thread soon gives its core back.
constexpr std::chrono::microseconds poolSpinTime { 60 };

// A share: sequence (28 bits) | threads of the run − 1 (8 bits) | end (14 bits) | next (14 bits).
constexpr int poolTaskBits = 14;
constexpr uint64_t poolTaskMask = (uint64_t(1) << poolTaskBits) - 1;
constexpr uint64_t poolSequenceMask = (uint64_t(1) << 28) - 1;
// Longer runs go as several runs of this many tasks.
constexpr size_t poolMaxTasksPerRun = size_t(poolTaskMask);

constexpr uint64_t poolShare(uint64_t sequence, int threads, size_t end, size_t next)
{
    return sequence << (2 * poolTaskBits + 8) | uint64_t(threads - 1) << (2 * poolTaskBits)
        | uint64_t(end) << poolTaskBits | uint64_t(next);
}

constexpr uint64_t poolSequenceOf(uint64_t share)
{
    return share >> (2 * poolTaskBits + 8);
}

constexpr int poolThreadsOf(uint64_t share)
{
    return int((share >> (2 * poolTaskBits)) & 0xFF) + 1;
}

constexpr bool poolHasTask(uint64_t share)
{
    return (share & poolTaskMask) < ((share >> poolTaskBits) & poolTaskMask);
}

// Spins until `done()` or the spin time is over; returns whether it was done.
template<class Done> bool spinUntil(Done &&done)
{
    const auto until = std::chrono::steady_clock::now() + poolSpinTime;
    for (int spin = 1;; ++spin) {
        if (done())
            return true;
        _mm_pause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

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
    m_slots = std::make_unique<Slot[]>(size_t(workers) + 1);
    m_seenRan = std::make_unique<uint32_t[]>(size_t(workers) + 1);
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

WhisperThreadPool::~WhisperThreadPool()
{
    m_stop.store(true, std::memory_order_seq_cst);
    for (size_t i = 1; i <= m_workers.size(); ++i) {
        // Under the mutex: a worker is then either before its check, which will see the stop, or
        // waiting.
        {
            const std::lock_guard lock(m_slots[i].mutex);
        }
        m_slots[i].wake.notify_one();
    }
    for (std::thread &worker : m_workers)
        worker.join();
}

int WhisperThreadPool::hardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

uint32_t WhisperThreadPool::drain(int index, uint64_t share)
{
    const IndexScope scope(index);
    const uint64_t sequence = poolSequenceOf(share);
    const int threads = poolThreadsOf(share);
    // Only shares of the run this thread was given: its count is read for that run alone. Every
    // task claimed here is of that run, whose fields were written before its shares, which the
    // claim reads, and which cannot end before this thread reports its tasks.
    uint32_t ran = 0;
    for (int offset = 0; offset < threads; ++offset) {
        std::atomic<uint64_t> &from = m_slots[size_t((index + offset) % threads)].share;
        uint64_t seen = from.load(std::memory_order_acquire);
        while (poolSequenceOf(seen) == sequence && poolHasTask(seen)) {
            if (!from.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            m_trampoline(m_context, m_offset + size_t(seen & poolTaskMask));
            ++ran;
            ++seen;
        }
    }
    return ran;
}

bool WhisperThreadPool::finished(int threads, uint32_t ran, uint32_t tasks, std::memory_order order) const
{
    // The counts only grow (wrapping), and only by tasks of this run while it lasts.
    uint32_t done = ran;
    for (int i = 1; i < threads; ++i)
        done += m_slots[size_t(i)].ran.load(order) - m_seenRan[size_t(i)];
    return done == tasks;
}

void WhisperThreadPool::run(size_t count, Trampoline trampoline, void *context)
{
    std::lock_guard runLock(m_runMutex);
    for (size_t offset = 0; offset < count; offset += poolMaxTasksPerRun) {
        const size_t tasks = std::min(count - offset, poolMaxTasksPerRun);
        m_trampoline = trampoline;
        m_context = context;
        m_offset = offset;
        m_sequence = (m_sequence + 1) & poolSequenceMask;
        // Only as many workers as there are tasks beside the caller's take part, each with an
        // even share; what one has not started when it is done with its own, another takes.
        const int threads = int(std::min(m_workers.size() + 1, tasks));
        for (int i = threads - 1; i >= 0; --i)
            m_slots[size_t(i)].share.store(poolShare(m_sequence, threads, tasks * size_t(i + 1) / size_t(threads),
                                               tasks * size_t(i) / size_t(threads)),
                std::memory_order_release);
        // Spinning workers see their share themselves; the parked ones are woken. Against the
        // worker's `parked` store and its read of its share, both sequentially consistent: one of
        // the two sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (int i = 1; i < threads; ++i) {
            Slot &slot = m_slots[size_t(i)];
            if (slot.parked.load(std::memory_order_relaxed)) {
                {
                    const std::lock_guard lock(slot.mutex);
                }
                slot.wake.notify_one();
            }
        }
        // The caller works too, then waits only for the tasks others are running: what nobody
        // has started, it runs itself.
        const uint32_t ran = drain(0, m_slots[0].share.load(std::memory_order_relaxed));
        const uint32_t all = uint32_t(tasks);
        if (!spinUntil([&] { return finished(threads, ran, all, std::memory_order_acquire); })) {
            std::unique_lock lock(m_caller.mutex);
            m_caller.parked.store(true, std::memory_order_seq_cst);
            while (!finished(threads, ran, all, std::memory_order_seq_cst))
                m_caller.wake.wait(lock);
            m_caller.parked.store(false, std::memory_order_relaxed);
        }
        for (int i = 1; i < threads; ++i)
            m_seenRan[size_t(i)] = m_slots[size_t(i)].ran.load(std::memory_order_relaxed);
    }
}

uint64_t WhisperThreadPool::awaitRun(Slot &slot, uint64_t &seenSequence) const
{
    uint64_t share = 0;
    auto changed = [&](std::memory_order order) {
        share = slot.share.load(order);
        if (poolSequenceOf(share) == seenSequence && !m_stop.load(std::memory_order_acquire))
            return false;
        seenSequence = poolSequenceOf(share);
        return true;
    };
    if (spinUntil([&] { return changed(std::memory_order_acquire); }))
        return share;
    // Parked: the caller reads `parked` after publishing a run, and this thread reads its share
    // after raising `parked`, so one of them sees the other.
    std::unique_lock lock(slot.mutex);
    slot.parked.store(true, std::memory_order_seq_cst);
    while (!changed(std::memory_order_seq_cst))
        slot.wake.wait(lock);
    slot.parked.store(false, std::memory_order_relaxed);
    return share;
}

void WhisperThreadPool::workerLoop(int index)
{
    Slot &slot = m_slots[size_t(index)];
    // From the first sequence, not the current one: a worker that starts late must still see the
    // runs (and a stop) begun before it ran.
    uint64_t seen = 0;
    for (;;) {
        const uint64_t share = awaitRun(slot, seen);
        if (m_stop.load(std::memory_order_acquire))
            return;
        const uint32_t ran = drain(index, share);
        if (ran == 0)
            continue;
        // Counted after the tasks, then the caller woken if it parked: it reads `parked` only
        // after raising it, and then the counts.
        slot.ran.store(slot.ran.load(std::memory_order_relaxed) + ran, std::memory_order_seq_cst);
        if (m_caller.parked.load(std::memory_order_seq_cst)) {
            {
                const std::lock_guard lock(m_caller.mutex);
            }
            m_caller.wake.notify_one();
        }
    }
}

} // namespace velmora::whisper

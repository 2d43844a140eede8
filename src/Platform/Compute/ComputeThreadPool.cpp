#include "Platform/Compute/ComputeThreadPool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velmora::compute {

namespace {

thread_local int t_threadIndex = 0;

// How long a thread spins on a flag before it parks: longer than the gap between two products of
// a decoding step (tens of microseconds), so a worker is rarely parked between them, and short
// enough that on a loaded machine a spinning thread soon gives its core back.
constexpr std::chrono::microseconds poolSpinTime { 60 };

// How long a worker done with its share waits for the run to end before it takes from the others':
// a few hand-offs, short beside the tasks it is meant to even out.
constexpr std::chrono::nanoseconds poolStealDelay { 2000 };

// A run's word: sequence (42 bits) | threads of the run − 1 (8 bits) | tasks (14 bits). A slot's
// word: the sequence of the run it was last taken in | its next task (14 bits).
constexpr int poolTaskBits = 14;
constexpr uint64_t poolTaskMask = (uint64_t(1) << poolTaskBits) - 1;
constexpr int poolMaxThreads = 256;
// Longer runs go as several runs of this many tasks.
constexpr size_t poolMaxTasksPerRun = size_t(poolTaskMask);

constexpr uint64_t poolRunWord(uint64_t sequence, int threads, size_t tasks)
{
    return sequence << (poolTaskBits + 8) | uint64_t(threads - 1) << poolTaskBits | uint64_t(tasks);
}

constexpr uint64_t poolSequenceOf(uint64_t run)
{
    return run >> (poolTaskBits + 8);
}

constexpr int poolThreadsOf(uint64_t run)
{
    return int((run >> poolTaskBits) & 0xFF) + 1;
}

constexpr size_t poolTasksOf(uint64_t run)
{
    return size_t(run & poolTaskMask);
}

constexpr uint64_t poolTaken(uint64_t sequence, size_t next)
{
    return sequence << poolTaskBits | uint64_t(next);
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

ComputeThreadPool::IndexScope::IndexScope(int index)
    : saved(std::exchange(t_threadIndex, index))
{ }

ComputeThreadPool::IndexScope::~IndexScope()
{
    t_threadIndex = saved;
}

int ComputeThreadPool::threadIndex()
{
    return t_threadIndex;
}

ComputeThreadPool::ComputeThreadPool(int threads)
{
    const int workers = std::clamp(threads, 1, poolMaxThreads) - 1;
    m_slots = std::make_unique<Slot[]>(size_t(workers) + 1);
    m_seenRan = std::make_unique<uint32_t[]>(size_t(workers) + 1);
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

ComputeThreadPool::~ComputeThreadPool()
{
    m_run.stop.store(true, std::memory_order_seq_cst);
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

int ComputeThreadPool::hardwareThreads()
{
    // The CPUs this process may run on, not the machine's: under taskset, a container's quota of
    // cores or a CI runner, a pool sized to the whole machine only makes its threads take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

uint32_t ComputeThreadPool::take(int owner, uint64_t run)
{
    const uint64_t sequence = poolSequenceOf(run);
    const size_t tasks = poolTasksOf(run);
    const auto threads = size_t(poolThreadsOf(run));
    const size_t begin = tasks * size_t(owner) / threads, end = tasks * size_t(owner + 1) / threads;
    std::atomic<uint64_t> &taken = m_slots[size_t(owner)].taken;
    uint64_t seen = taken.load(std::memory_order_acquire);
    uint32_t ran = 0;
    for (;;) {
        // Taken in a later run: this one is over. In an earlier one: nothing of this run taken yet.
        const uint64_t at = seen >> poolTaskBits;
        if (at > sequence)
            return ran;
        const size_t next = at == sequence ? size_t(seen & poolTaskMask) : begin;
        if (next >= end)
            return ran;
        if (!taken.compare_exchange_weak(
                seen, poolTaken(sequence, next + 1), std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        m_run.trampoline(m_run.context, m_run.offset + next);
        ++ran;
        seen = poolTaken(sequence, next + 1);
    }
}

uint32_t ComputeThreadPool::drain(int index, uint64_t run)
{
    const IndexScope scope(index);
    const int threads = poolThreadsOf(run);
    // Only shares of the run this thread was given: its count is read for that run alone. Every
    // task taken here is of that run, whose job was written before its word, and which cannot
    // end before this thread reports its tasks.
    uint32_t ran = take(index, run);
    // What it ran of its own is counted before it looks at the others', so the caller need not
    // wait for that look, which finds nothing when the shares were even.
    report(index, ran);
    const uint32_t own = ran;
    // A worker looks at the others' shares only once the run has lasted a little longer than its
    // own share: when the shares were even the caller has by then ended the run, and the look,
    // which pulls every other share's line away from its owner, is not made at all.
    if (index != 0 && awaitEnd(poolSequenceOf(run)))
        return ran;
    for (int offset = 1; offset < threads; ++offset)
        ran += take((index + offset) % threads, run);
    report(index, ran - own);
    return ran;
}

bool ComputeThreadPool::awaitEnd(uint64_t sequence) const
{
    const auto until = std::chrono::steady_clock::now() + poolStealDelay;
    for (int spin = 1;; ++spin) {
        if (poolSequenceOf(m_run.word.load(std::memory_order_relaxed)) != sequence
            || m_run.stop.load(std::memory_order_relaxed))
            return true;
        _mm_pause();
        if (spin % 8 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

void ComputeThreadPool::report(int index, uint32_t ran)
{
    // The caller keeps its own count.
    if (index == 0 || ran == 0)
        return;
    // Counted after the tasks, then the caller woken if it parked: it reads `parked` only after
    // raising it, and then the counts.
    Slot &slot = m_slots[size_t(index)];
    slot.ran.store(slot.ran.load(std::memory_order_relaxed) + ran, std::memory_order_seq_cst);
    if (m_caller.parked.load(std::memory_order_seq_cst)) {
        {
            const std::lock_guard lock(m_caller.mutex);
        }
        m_caller.wake.notify_one();
    }
}

bool ComputeThreadPool::finished(int threads, uint32_t ran, uint32_t tasks, std::memory_order order) const
{
    // The counts only grow (wrapping), and only by tasks of this run while it lasts.
    uint32_t done = ran;
    for (int i = 1; i < threads; ++i)
        done += m_slots[size_t(i)].ran.load(order) - m_seenRan[size_t(i)];
    return done == tasks;
}

void ComputeThreadPool::run(size_t count, Trampoline trampoline, void *context)
{
    std::lock_guard runLock(m_runMutex);
    for (size_t offset = 0; offset < count; offset += poolMaxTasksPerRun) {
        const size_t tasks = std::min(count - offset, poolMaxTasksPerRun);
        // Unchanged fields are not written, so they stay cached where the workers read them.
        if (m_run.trampoline != trampoline)
            m_run.trampoline = trampoline;
        if (m_run.context != context)
            m_run.context = context;
        if (m_run.offset != offset)
            m_run.offset = offset;
        ++m_sequence;
        // Only as many workers as there are tasks beside the caller's take part, each with an
        // even share; what one has not started when it is done with its own, another takes.
        const int threads = int(std::min(m_workers.size() + 1, tasks));
        const uint64_t word = poolRunWord(m_sequence, threads, tasks);
        // Spinning workers see the word themselves; the parked ones are woken. Against a worker's
        // raising of its bit and its read of the word, both sequentially consistent: one of the
        // two sees the other.
        m_run.word.store(word, std::memory_order_seq_cst);
        for (int i = 1; i < threads; ++i) {
            if ((m_parked.bits[size_t(i / 64)].load(std::memory_order_seq_cst) >> (i % 64) & 1) == 0)
                continue;
            {
                const std::lock_guard lock(m_slots[size_t(i)].mutex);
            }
            m_slots[size_t(i)].wake.notify_one();
        }
        // The caller works too, then waits only for the tasks others are running: what nobody
        // has started, it runs itself.
        const uint32_t ran = drain(0, word);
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

uint64_t ComputeThreadPool::awaitRun(int index, uint64_t &seenSequence)
{
    uint64_t word = 0;
    auto changed = [&](std::memory_order order) {
        word = m_run.word.load(order);
        if (poolSequenceOf(word) == seenSequence && !m_run.stop.load(std::memory_order_acquire))
            return false;
        seenSequence = poolSequenceOf(word);
        return true;
    };
    if (spinUntil([&] { return changed(std::memory_order_acquire); }))
        return word;
    // Parked: the caller reads the bits after publishing a run, and this thread reads the word
    // after raising its bit, so one of them sees the other.
    Slot &slot = m_slots[size_t(index)];
    std::atomic<uint64_t> &bits = m_parked.bits[size_t(index / 64)];
    const uint64_t bit = uint64_t(1) << (index % 64);
    std::unique_lock lock(slot.mutex);
    bits.fetch_or(bit, std::memory_order_seq_cst);
    while (!changed(std::memory_order_seq_cst))
        slot.wake.wait(lock);
    bits.fetch_and(~bit, std::memory_order_relaxed);
    return word;
}

void ComputeThreadPool::workerLoop(int index)
{
    // From the first sequence, not the current one: a worker that starts late must still see the
    // runs (and a stop) begun before it ran.
    uint64_t seen = 0;
    for (;;) {
        const uint64_t run = awaitRun(index, seen);
        if (m_run.stop.load(std::memory_order_acquire))
            return;
        // Runs with fewer tasks than threads leave the last workers out.
        if (index < poolThreadsOf(run))
            drain(index, run);
    }
}

} // namespace velmora::compute

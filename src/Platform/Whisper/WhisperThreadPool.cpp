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

// m_claim: sequence (24 bits) | task count (20 bits) | next task (20 bits).
constexpr int poolTaskBits = 20;
constexpr uint64_t poolTaskMask = (uint64_t(1) << poolTaskBits) - 1;
// Claims take tasks with one addition each, so a run's next task may pass its count by one per
// thread that looked for more: room for that below the field's limit.
constexpr size_t poolMaxTasksPerRun = size_t(poolTaskMask) - 512;

constexpr uint64_t poolSequenceOf(uint64_t claim)
{
    return claim >> (2 * poolTaskBits);
}

constexpr uint64_t poolClaimWord(uint64_t sequence, uint64_t count)
{
    return (sequence << (2 * poolTaskBits)) | (count << poolTaskBits);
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

uint32_t WhisperThreadPool::Flag::add(uint32_t by)
{
    // Sequentially consistent with the waiter's `parked` store and value load: one of the two
    // sees the other, so a waiter never parks through a change.
    const uint32_t now = value.fetch_add(by, std::memory_order_seq_cst) + by;
    if (parked.load(std::memory_order_seq_cst)) {
        {
            const std::lock_guard lock(mutex);
        }
        wake.notify_one();
    }
    return now;
}

void WhisperThreadPool::Flag::wakeParked()
{
    // Under the mutex: a waiter is then either before its check, which will see the change, or
    // waiting.
    {
        const std::lock_guard lock(mutex);
    }
    wake.notify_one();
}

uint32_t WhisperThreadPool::Flag::awaitChange(uint32_t seen)
{
    const auto until = std::chrono::steady_clock::now() + poolSpinTime;
    for (int spin = 1;; ++spin) {
        const uint32_t now = value.load(std::memory_order_acquire);
        if (now != seen)
            return now;
        _mm_pause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    std::unique_lock lock(mutex);
    parked.store(true, std::memory_order_seq_cst);
    uint32_t now = value.load(std::memory_order_seq_cst);
    while (now == seen) {
        wake.wait(lock);
        now = value.load(std::memory_order_seq_cst);
    }
    parked.store(false, std::memory_order_relaxed);
    return now;
}

WhisperThreadPool::WhisperThreadPool(int threads)
{
    const int workers = std::clamp(threads, 1, 256) - 1;
    m_slots = std::make_unique<Slot[]>(size_t(workers));
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

WhisperThreadPool::~WhisperThreadPool()
{
    m_stop.store(true, std::memory_order_seq_cst);
    for (size_t i = 0; i < m_workers.size(); ++i)
        m_slots[i].wakeParked();
    for (std::thread &worker : m_workers)
        worker.join();
}

int WhisperThreadPool::hardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void WhisperThreadPool::drain(int index)
{
    const IndexScope scope(index);
    // Tasks run here are reported once, when no task is left: until then the run cannot end, so
    // every task this thread claims is of the same run. A thread that comes late may claim the
    // first task of the next run: the run's fields were written before its claim word, which the
    // addition reads, and the task is reported like any other.
    uint32_t ran = 0;
    for (;;) {
        const uint64_t claim = m_claim.fetch_add(1, std::memory_order_acq_rel);
        const uint64_t next = claim & poolTaskMask;
        const uint64_t count = (claim >> poolTaskBits) & poolTaskMask;
        if (next >= count)
            break;
        m_trampoline(m_context, m_offset + size_t(next));
        ++ran;
    }
    if (ran > 0)
        m_done.add(ran);
}

void WhisperThreadPool::run(size_t count, Trampoline trampoline, void *context)
{
    std::lock_guard runLock(m_runMutex);
    for (size_t offset = 0; offset < count; offset += poolMaxTasksPerRun) {
        const size_t tasks = std::min(count - offset, poolMaxTasksPerRun);
        m_trampoline = trampoline;
        m_context = context;
        m_offset = offset;
        const uint32_t doneBefore = m_done.value.load(std::memory_order_relaxed);
        m_sequence = (m_sequence + 1) & 0xFF'FFFF;
        // Spinning workers see the new word themselves; of the parked ones, only as many as
        // there are tasks beside the caller's first are woken.
        m_claim.store(poolClaimWord(m_sequence, tasks), std::memory_order_seq_cst);
        const size_t helpers = std::min(m_workers.size(), tasks - 1);
        for (size_t i = 0; i < helpers; ++i)
            if (m_slots[i].parked.load(std::memory_order_seq_cst))
                m_slots[i].wakeParked();
        // The caller works too, then waits for the tasks others hold, never for a worker that has
        // not shown up: what it has not claimed, the caller runs itself.
        drain(0);
        // The count only grows (wrapping), so the run is done once it moved by `tasks`.
        for (uint32_t done = m_done.value.load(std::memory_order_acquire); done - doneBefore < uint32_t(tasks);)
            done = m_done.awaitChange(done);
    }
}

void WhisperThreadPool::awaitRun(Slot &slot, uint64_t &seenSequence) const
{
    auto changed = [&](std::memory_order order) {
        const uint64_t sequence = poolSequenceOf(m_claim.load(order));
        if (sequence == seenSequence && !m_stop.load(std::memory_order_acquire))
            return false;
        seenSequence = sequence;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + poolSpinTime;
    for (int spin = 1;; ++spin) {
        if (changed(std::memory_order_acquire))
            return;
        _mm_pause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    // Parked: the caller reads `parked` after publishing a run, and this thread reads the run
    // after raising `parked`, both sequentially consistent, so one of them sees the other.
    std::unique_lock lock(slot.mutex);
    slot.parked.store(true, std::memory_order_seq_cst);
    while (!changed(std::memory_order_seq_cst))
        slot.wake.wait(lock);
    slot.parked.store(false, std::memory_order_relaxed);
}

void WhisperThreadPool::workerLoop(int index)
{
    Slot &slot = m_slots[size_t(index - 1)];
    // From the first sequence, not the current one: a worker that starts late must still see the
    // runs (and a stop) begun before it ran.
    uint64_t seen = 0;
    for (;;) {
        awaitRun(slot, seen);
        if (m_stop.load(std::memory_order_acquire))
            return;
        // A run with fewer tasks than this worker's place does without it; the caller takes
        // its first task.
        const uint64_t count = (m_claim.load(std::memory_order_acquire) >> poolTaskBits) & poolTaskMask;
        if (uint64_t(index) < count)
            drain(index);
    }
}

} // namespace velmora::whisper

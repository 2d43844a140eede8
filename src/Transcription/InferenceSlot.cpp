#include "InferenceSlot.h"

#include "Platform/Async/TaskContext.h"

#include <algorithm>
#include <utility>

namespace velmora {

InferenceSlotQueue::InferenceSlotQueue(std::function<void()> onFree)
    : m_onFree(std::move(onFree))
{ }

InferenceSlotQueue::InferenceSlot::InferenceSlot(InferenceSlot &&other) noexcept
    : m_queue(std::exchange(other.m_queue, nullptr))
{ }

InferenceSlotQueue::InferenceSlot &InferenceSlotQueue::InferenceSlot::operator=(InferenceSlot &&other) noexcept
{
    if (this != &other) {
        if (m_queue)
            m_queue->release();
        m_queue = std::exchange(other.m_queue, nullptr);
    }
    return *this;
}

InferenceSlotQueue::InferenceSlot::~InferenceSlot()
{
    if (m_queue)
        m_queue->release();
}

QCoro::Task<std::optional<InferenceSlot>> InferenceSlotQueue::acquire(TaskContext context, Admission admit)
{
    if (!admit())
        co_return std::nullopt;
    if (!m_taken) {
        m_taken = true;
        co_return InferenceSlot(this);
    }
    const quint64 id = ++m_sequence;
    const bool granted = co_await withCheckedContinuation<bool>(
        [this, id, admit = std::move(admit)](CheckedContinuation<bool> continuation) {
            m_waiters.push_back({ id, admit, std::move(continuation) });
        },
        { .name = "inferenceSlot", .fallback = false, .context = context, .onCancel = [this, id] {
             std::erase_if(m_waiters, [id](const Waiter &waiter) { return waiter.id == id; });
         } });
    // A grant hands the slot over taken: it is this waiter's from here on.
    if (!granted)
        co_return std::nullopt;
    co_return InferenceSlot(this);
}

void InferenceSlotQueue::release()
{
    while (!m_waiters.empty()) {
        Waiter waiter = std::move(m_waiters.front());
        m_waiters.pop_front();
        if (!waiter.admit()) {
            waiter.continuation.resume(false);
            continue;
        }
        waiter.continuation.resume(true);
        return;
    }
    m_taken = false;
    if (m_onFree)
        m_onFree();
}

void InferenceSlotQueue::letGoUnadmitted()
{
    std::deque<Waiter> kept;
    for (Waiter &waiter : m_waiters) {
        if (waiter.admit())
            kept.push_back(std::move(waiter));
        else
            waiter.continuation.resume(false);
    }
    m_waiters.swap(kept);
}

void InferenceSlotQueue::letGoAll()
{
    std::deque<Waiter> waiting;
    waiting.swap(m_waiters);
    for (Waiter &waiter : waiting)
        waiter.continuation.resume(false);
}

} // namespace velmora

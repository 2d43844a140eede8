#pragma once

#include "Platform/Async/Continuation.h"

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <optional>

namespace velmora {

class TaskContext;

// The one on-device inference that may run at a time. Acquiring it gives an InferenceSlot that
// frees it when it goes out of scope, so no return, exception or cancellation of the holder can
// leave the engine taken. Waiters get it in the order they asked; one that no longer counts when
// its turn comes is let go without it. Single-threaded: use it from one executor only.
class InferenceSlotQueue final
{
public:
    // Whether a waiter still wants its inference; asked when it asks and again when its turn comes.
    using Admission = std::function<bool()>;

    // `onFree` is told each time the slot becomes free with nobody waiting.
    explicit InferenceSlotQueue(std::function<void()> onFree = nullptr);
    Q_DISABLE_COPY_MOVE(InferenceSlotQueue)

    // Move-only: holding one is holding the slot.
    class [[nodiscard]] InferenceSlot final
    {
    public:
        InferenceSlot(InferenceSlot &&other) noexcept;
        InferenceSlot &operator=(InferenceSlot &&other) noexcept;
        InferenceSlot(const InferenceSlot &) = delete;
        InferenceSlot &operator=(const InferenceSlot &) = delete;
        ~InferenceSlot();

    private:
        friend class InferenceSlotQueue;
        explicit InferenceSlot(InferenceSlotQueue *queue)
            : m_queue(queue)
        { }
        InferenceSlotQueue *m_queue;
    };

    // The slot, or nullopt when `admit` says no (now or when its turn comes), the waiter is let go
    // or `context` is cancelled while it waits.
    QCoro::Task<std::optional<InferenceSlot>> acquire(TaskContext context, Admission admit);

    bool isTaken() const { return m_taken; }
    qsizetype waitingCount() const { return qsizetype(m_waiters.size()); }
    // Lets go (without the slot) every waiter whose admission now says no.
    void letGoUnadmitted();
    // Lets go every waiter.
    void letGoAll();

private:
    struct Waiter
    {
        quint64 id = 0;
        Admission admit;
        CheckedContinuation<bool> continuation;
    };

    void release();

    std::function<void()> m_onFree;
    bool m_taken = false;
    std::deque<Waiter> m_waiters;
    quint64 m_sequence = 0;
};

using InferenceSlot = InferenceSlotQueue::InferenceSlot;

} // namespace velmora

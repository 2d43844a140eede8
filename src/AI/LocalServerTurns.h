#pragma once

#include "AI/LLMGateway.h"
#include "Platform/Async/Continuation.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// Whose turn it is on the local model server. A server on this computer usually answers one
// request at a time: a request that arrives while another streams either waits behind it or cuts
// it short. So the user's own requests (an answer they asked for, and the checks it waits on) go
// at once, while the app's background requests go one at a time and only while no user request
// runs; one already streaming when the user asks is stopped and sent again afterwards. What the
// app asks for the user's own answer (its follow-up chips) is background work that goes ahead of
// the rest: first in line, and a background request streaming when it comes is stopped and sent
// again after it. A server known to answer side by side gets every request as it comes.
class LocalServerTurns final : public std::enable_shared_from_this<LocalServerTurns>
{
public:
    // The user's turn held before their request goes out: no background request is let through
    // while it is held. It goes when the request it was taken for goes out and takes it over, or
    // when it is dropped. An answer that replaces one still streaming takes it before stopping the
    // old one, so the work waiting in the background never goes out between the two.
    class UserTurn final
    {
    public:
        struct Held;
        UserTurn() = default;
        UserTurn(UserTurn &&) noexcept = default;
        UserTurn &operator=(UserTurn &&other) noexcept;
        ~UserTurn();

    private:
        friend class LocalServerTurns;
        explicit UserTurn(std::shared_ptr<Held> held);
        std::shared_ptr<Held> m_held;
    };

    using Request = std::function<QCoro::Task<QString>(TaskContext context, DeltaHandler onDelta)>;
    // Told, from a background request's own task, that it was stopped for the user's turn and
    // waits to be sent again (true), and that the wait is over (false): it goes again or ends.
    using WaitNotice = std::function<void(bool waiting)>;

    // `sideBySide` is read at every request: true lets every request through as it comes.
    explicit LocalServerTurns(std::function<bool()> sideBySide);
    // The app's one instance, shared by every gateway chain; side by side when the settings say so.
    static std::shared_ptr<LocalServerTurns> shared();

    // `context` marked as the user's own request, for everything it calls and spawns.
    static TaskContext forUser(const TaskContext &context);
    // The same, with `turn` taken over by the first request it sends.
    static TaskContext forUser(const TaskContext &context, const UserTurn &turn);
    static bool isForUser(const TaskContext &context);
    // `context` marked as background work for the user's own answer, ahead of the app's other
    // background requests.
    static TaskContext forUsersAnswer(const TaskContext &context);
    // `context` with `notice` told of the waits of the background requests sent under it.
    static TaskContext noticingWaits(const TaskContext &context, WaitNotice notice);

    // Runs `request` in its turn. A background request's pieces reach `onDelta` once it has
    // ended (a stopped attempt's pieces are dropped with it), so a request sent again never
    // repeats text; the user's pieces stream as they come.
    QCoro::Task<QString> run(TaskContext context, Request request, DeltaHandler onDelta);

    UserTurn holdForUser();

    // The server takes one request at a time (not set to answer side by side): every request
    // waits for, or cuts short, the one before it.
    bool answersOneAtATime() const;

    // Background requests streaming or waiting now.
    int backgroundRunning() const;
    int backgroundWaiting() const;

private:
    struct Slot;
    QCoro::Task<QString> runForUser(TaskContext context, Request request, DeltaHandler onDelta);
    QCoro::Task<QString> runInBackground(TaskContext context, Request request, DeltaHandler onDelta);
    QCoro::Task<void> admit(TaskContext context, std::shared_ptr<Slot> slot, bool again);
    void release(const std::shared_ptr<Slot> &slot);
    void endUserRequest();
    // Under the lock: the waiters to resume now (admitted in order while nothing holds them back).
    QList<CheckedContinuation<void>> admitWaitingLocked();

    std::function<bool()> m_sideBySide;
    mutable std::mutex m_lock;
    int m_userRequests = 0;
    QList<std::shared_ptr<Slot>> m_running;
    std::deque<std::pair<std::shared_ptr<Slot>, CheckedContinuation<void>>> m_waiting;
    // User requests waiting for the background requests they stopped to unwind.
    QList<std::pair<std::shared_ptr<Slot>, CheckedContinuation<void>>> m_unwinding;
};

} // namespace velmora

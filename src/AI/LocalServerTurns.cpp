/*
 * Shares out turns on a model server by counting user requests and queueing background ones. run
 * picks the path: runForUser raises m_userRequests, stops what is in m_running and waits for it to
 * unwind, while runInBackground queues a Slot through admit and queues it again when its attempt
 * was stopped. The marks that tell the kinds apart travel in the TaskContext. m_lock guards the
 * count, the line and the running list. Continuations are collected under it and resumed after it
 * is let go, because a resumed task may come straight back here and the mutex is not recursive.
 */
#include "AI/LocalServerTurns.h"

#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>
#include <atomic>

namespace velmora {

namespace {

// These marks are read from the context a request is sent under, so callers between the one who
// marks and run need not pass anything along.
const TaskLocal<bool> userRequest { false };
const TaskLocal<bool> usersAnswer { false };
const TaskLocal<std::shared_ptr<LocalServerTurns::UserTurn::Held>> heldTurn { nullptr };
const TaskLocal<LocalServerTurns::WaitNotice> waitNotice { nullptr };

} // namespace

// One hold on the count of user requests. The UserTurn and the request that takes it over share
// it, and whichever lets go first gives the count back. The weak pointer lets a hold outlive the
// turns object.
struct LocalServerTurns::UserTurn::Held
{
    std::weak_ptr<LocalServerTurns> turns;
    std::atomic_bool released { false };

    void release()
    {
        // The exchange lets one caller through. A second decrement would put m_userRequests out of
        // step with the requests still running, and admission depends on it being exactly zero.
        if (released.exchange(true))
            return;
        if (const std::shared_ptr<LocalServerTurns> owner = turns.lock())
            owner->endUserRequest();
    }
};

LocalServerTurns::UserTurn::UserTurn(std::shared_ptr<Held> held)
    : m_held(std::move(held))
{ }

LocalServerTurns::UserTurn &LocalServerTurns::UserTurn::operator=(UserTurn &&other) noexcept
{
    if (this != &other) {
        // The old hold is given back before the new one moves in. The new one was counted when it
        // was taken, so the count goes from 2 to 1 and nothing is admitted in between.
        if (m_held)
            m_held->release();
        m_held = std::move(other.m_held);
    }
    return *this;
}

LocalServerTurns::UserTurn::~UserTurn()
{
    if (m_held)
        m_held->release();
}

// One background request through all its attempts. The flags and onReleased change under m_lock.
struct LocalServerTurns::Slot
{
    // A child of the caller's context, so that stopping an attempt leaves the caller's own task
    // alive to send it again.
    TaskContext attempt;
    // Work for the user's own answer: ahead of the other background requests.
    bool forUsersAnswer = false;
    bool running = false;
    // Tells an attempt cut short for another turn from one that failed by itself; both reach
    // runInBackground as an exception.
    bool stopped = false;
    // User requests waiting for this one to unwind after they stopped it.
    QList<CheckedContinuation<void>> onReleased;
};

LocalServerTurns::LocalServerTurns(std::function<bool()> sideBySide)
    : m_sideBySide(std::move(sideBySide))
{ }

std::shared_ptr<LocalServerTurns> LocalServerTurns::shared()
{
    static const std::shared_ptr<LocalServerTurns> instance = std::make_shared<LocalServerTurns>(
        [] { return UserDefaults::standard().boolValue(Config::Keys::lmStudioSideBySide); });
    return instance;
}

TaskContext LocalServerTurns::forUser(const TaskContext &context)
{
    return userRequest.bind(context, true);
}

TaskContext LocalServerTurns::forUser(const TaskContext &context, const UserTurn &turn)
{
    // The context shares the hold itself, so the UserTurn can still be dropped later without
    // counting down twice.
    return heldTurn.bind(forUser(context), turn.m_held);
}

// The object must be owned by a shared_ptr: otherwise weak_from_this is empty and the hold could
// never give its count back.
LocalServerTurns::UserTurn LocalServerTurns::holdForUser()
{
    {
        std::lock_guard guard(m_lock);
        ++m_userRequests;
    }
    auto held = std::make_shared<UserTurn::Held>();
    held->turns = weak_from_this();
    return UserTurn(std::move(held));
}

bool LocalServerTurns::isForUser(const TaskContext &context)
{
    return userRequest.get(context);
}

TaskContext LocalServerTurns::forUsersAnswer(const TaskContext &context)
{
    return usersAnswer.bind(context, true);
}

TaskContext LocalServerTurns::noticingWaits(const TaskContext &context, WaitNotice notice)
{
    return waitNotice.bind(context, std::move(notice));
}

int LocalServerTurns::backgroundRunning() const
{
    std::lock_guard guard(m_lock);
    return int(m_running.size());
}

int LocalServerTurns::backgroundWaiting() const
{
    std::lock_guard guard(m_lock);
    return int(m_waiting.size());
}

bool LocalServerTurns::answersOneAtATime() const
{
    // With no function set, the server counts as answering one at a time.
    return !(m_sideBySide && m_sideBySide());
}

QCoro::Task<QString> LocalServerTurns::run(TaskContext context, Request request, DeltaHandler onDelta)
{
    // A request let through here enters neither the count nor the lists, so it holds nobody back
    // and cannot be stopped by a user request.
    if (!answersOneAtATime())
        co_return co_await request(context, std::move(onDelta));
    if (isForUser(context))
        co_return co_await runForUser(context, std::move(request), std::move(onDelta));
    co_return co_await runInBackground(context, std::move(request), std::move(onDelta));
}

QCoro::Task<QString> LocalServerTurns::runForUser(TaskContext context, Request request, DeltaHandler onDelta)
{
    QList<std::shared_ptr<Slot>> stopped;
    {
        std::lock_guard guard(m_lock);
        // The count rises under the same lock that takes the list of running slots, so no
        // background request can be admitted after the list is made and be missed.
        ++m_userRequests;
        for (const std::shared_ptr<Slot> &slot : std::as_const(m_running)) {
            // Set before the cancel below, so that the failure it causes is already known as a
            // stop when runInBackground looks.
            slot->stopped = true;
            stopped.append(slot);
        }
    }
    // Gives the count back on every way out, including a throw from the request.
    struct Turn
    {
        LocalServerTurns *turns;
        ~Turn() { turns->endUserRequest(); }
    } turn { this };
    // This request holds the turn now: a hold taken for it lets go without letting anything in.
    if (const std::shared_ptr<UserTurn::Held> held = heldTurn.get(context))
        held->release();

    // Whatever streams in the background is stopped, and gone from the server, before the
    // user's request goes out: the server never holds the two at once.
    for (const std::shared_ptr<Slot> &slot : std::as_const(stopped))
        slot->attempt.cancel();
    // A slot still running keeps the continuation until release resumes it; one already gone
    // resumes it at once. Test and append share the lock, so release cannot slip between them and
    // leave this request waiting.
    for (const std::shared_ptr<Slot> &slot : std::as_const(stopped)) {
        co_await withCheckedContinuation<void>(
            [this, slot](CheckedContinuation<void> released) {
                {
                    std::lock_guard guard(m_lock);
                    if (slot->running) {
                        slot->onReleased.append(released);
                        return;
                    }
                }
                released.resume();
            },
            { .name = "localServer.backgroundStopped", .fallback = std::monostate {} });
    }
    co_return co_await request(context, std::move(onDelta));
}

QCoro::Task<QString> LocalServerTurns::runInBackground(TaskContext context, Request request, DeltaHandler onDelta)
{
    const auto slot = std::make_shared<Slot>();
    slot->forUsersAnswer = usersAnswer.get(context);
    const WaitNotice notice = waitNotice.get(context);
    bool again = false;
    for (;;) {
        // Each round needs a new child, since the one before it was cancelled.
        slot->attempt = context.child();
        // Stopped for a turn ahead of it: the caller hears that it waits until it goes again.
        const bool told = again && notice;
        if (told)
            notice(true);
        try {
            // A wait that fails, as on cancellation, ends the notice and takes the slot out of
            // line before the error goes on.
            co_await admit(context, slot, again);
        } catch (...) {
            if (told)
                notice(false);
            release(slot);
            throw;
        }
        if (told)
            notice(false);
        // Belongs to one round. If an attempt gives "A" and "B" and is stopped, both vanish with
        // it, and the next attempt's "A", "B", "C" are all the caller hears.
        QStringList pieces;
        std::exception_ptr failure;
        try {
            QString result = co_await request(slot->attempt, [&pieces](const QString &piece) { pieces.append(piece); });
            // The turn is given up before the pieces are handed on, so a slow handler does not
            // keep the server from the next request.
            release(slot);
            if (onDelta)
                for (const QString &piece : std::as_const(pieces))
                    onDelta(piece);
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        bool stopped = false;
        {
            std::lock_guard guard(m_lock);
            stopped = slot->stopped;
            // Cleared so that a real failure of the next attempt is not taken for a stop and sent
            // again.
            slot->stopped = false;
        }
        release(slot);
        // Stopped for the user's request: its place is first in line once the user's are done.
        if (!stopped || context.isCancelled())
            std::rethrow_exception(failure);
        again = true;
    }
}

QCoro::Task<void> LocalServerTurns::admit(TaskContext context, std::shared_ptr<Slot> slot, bool again)
{
    co_await withCheckedContinuation<void>(
        [this, slot, again](CheckedContinuation<void> admitted) {
            QList<CheckedContinuation<void>> go;
            QList<std::shared_ptr<Slot>> stopped;
            {
                std::lock_guard guard(m_lock);
                // In line: the user's answer's work first, then work stopped for a turn ahead of it,
                // then the rest as it came.
                const auto ahead = [&slot, again](const auto &waiter) {
                    // With A for the user's answer and B, C ordinary in line, a new ordinary
                    // request goes after C, a stopped ordinary one between A and B, and new work
                    // for the user's answer also between A and B.
                    if (waiter.first->forUsersAnswer != slot->forUsersAnswer)
                        return waiter.first->forUsersAnswer;
                    return !again;
                };
                auto place = m_waiting.begin();
                while (place != m_waiting.end() && ahead(*place))
                    ++place;
                m_waiting.emplace(place, slot, admitted);
                // The user's answer's work does not wait for the app's own to finish.
                if (slot->forUsersAnswer) {
                    // Work for the user's answer does not stop its own kind. The stopped slot's
                    // release then admits the front of the line, and the stopped request queues
                    // again behind it.
                    for (const std::shared_ptr<Slot> &running : std::as_const(m_running))
                        if (!running->forUsersAnswer && !running->stopped) {
                            running->stopped = true;
                            stopped.append(running);
                        }
                }
                // The new waiter is already in line, so on a free server this call can admit it at
                // once.
                go = admitWaitingLocked();
            }
            for (const std::shared_ptr<Slot> &running : std::as_const(stopped))
                running->attempt.cancel();
            for (CheckedContinuation<void> &next : go)
                next.resume();
        },
        { .name = "localServer.backgroundTurn", .context = context, .onCancel = [this, slot] { release(slot); } });
}

// Ends a slot's part in the line and on the server, whichever it was in. Calling it again for the
// same slot removes nothing more, which the error paths rely on.
void LocalServerTurns::release(const std::shared_ptr<Slot> &slot)
{
    QList<CheckedContinuation<void>> go;
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_waiting, [&slot](const auto &waiter) { return waiter.first == slot; });
        m_running.removeAll(slot);
        slot->running = false;
        // Taking the list out leaves it empty, so each waiting user request is resumed once.
        go = std::exchange(slot->onReleased, {});
        go += admitWaitingLocked();
    }
    for (CheckedContinuation<void> &next : go)
        next.resume();
}

void LocalServerTurns::endUserRequest()
{
    QList<CheckedContinuation<void>> go;
    {
        std::lock_guard guard(m_lock);
        --m_userRequests;
        // Admits nothing while another user request or hold is still counted.
        go = admitWaitingLocked();
    }
    for (CheckedContinuation<void> &next : go)
        next.resume();
}

QList<CheckedContinuation<void>> LocalServerTurns::admitWaitingLocked()
{
    QList<CheckedContinuation<void>> go;
    // An admitted slot enters m_running, which ends the loop: with three waiting on a free server,
    // the first goes and two stay.
    while (!m_waiting.empty() && m_userRequests == 0 && m_running.isEmpty()) {
        auto [slot, admitted] = std::move(m_waiting.front());
        m_waiting.pop_front();
        slot->running = true;
        m_running.append(slot);
        go.append(std::move(admitted));
    }
    return go;
}

} // namespace velmora

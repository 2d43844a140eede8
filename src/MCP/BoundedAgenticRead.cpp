/*
 * Races one read against a timer and the caller's cancellation and hands the caller whichever
 * result comes first. run starts both tasks and registers a cancellation handler, and all three
 * report to finish on a shared BoundedRace, which keeps the first result and ignores the rest. The
 * mutex guards the race's fields; resuming and cancelling wait until it is released, because
 * either can run code that enters the race again.
 */
#include "MCP/BoundedAgenticRead.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

std::optional<AgenticReadStep::Failure> BoundedAgenticRead::Result::failureValue() const
{
    if (const auto *failure = std::get_if<AgenticReadStep::Failure>(&value))
        return *failure;
    return std::nullopt;
}

namespace {

using BoundedResult = BoundedAgenticRead::Result;
using BoundedFailure = AgenticReadStep::Failure;

// One run: the first result wins; deciding hands out the caller's handle and the tasks, which are
// cancelled and resumed outside the lock.
class BoundedRace final
{
public:
    // The caller may be cancelled before its continuation gets here. The result is then already
    // stored, and the continuation is resumed with it at once instead of being kept for a finish
    // that will do nothing more.
    void install(CheckedContinuation<BoundedResult> continuation)
    {
        std::unique_lock lock(m_mutex);
        if (!m_result) {
            m_continuation = std::move(continuation);
            return;
        }
        const BoundedResult decided = *m_result;
        lock.unlock();
        continuation.resume(decided);
    }

    // A task can finish while it is being spawned, before its handle is known here. The handles
    // are then cancelled directly, since finish had none to cancel.
    void registerTasks(std::vector<AnyTaskHandle> tasks)
    {
        std::unique_lock lock(m_mutex);
        if (!m_result) {
            m_tasks = std::move(tasks);
            return;
        }
        lock.unlock();
        for (const AnyTaskHandle &task : tasks)
            task.cancel();
    }

    void finish(const BoundedResult &result)
    {
        std::optional<CheckedContinuation<BoundedResult>> continuation;
        std::vector<AnyTaskHandle> tasks;
        {
            std::lock_guard lock(m_mutex);
            if (m_result)
                return;
            m_result = result;
            // Swapping empties the members under the lock, so the continuation can be resumed only
            // once.
            continuation.swap(m_continuation);
            tasks.swap(m_tasks);
        }
        for (const AnyTaskHandle &task : tasks)
            task.cancel();
        if (continuation)
            continuation->resume(result);
    }

private:
    std::mutex m_mutex;
    std::optional<CheckedContinuation<BoundedResult>> m_continuation;
    std::vector<AnyTaskHandle> m_tasks;
    std::optional<BoundedResult> m_result;
};

} // namespace

QCoro::Task<BoundedResult> BoundedAgenticRead::run(TaskContext context, Sleeper &sleeper, double seconds, Work work)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        co_return BoundedResult::failure(BoundedFailure::timedOut);
    if (context.isCancelled())
        co_return BoundedResult::failure(BoundedFailure::cancelled);
    const auto race = std::make_shared<BoundedRace>();
    // The handler shares ownership of the race and stays registered until this coroutine ends.
    const CancellationHandler onCancel
        = context.onCancel([race] { race->finish(BoundedResult::failure(BoundedFailure::cancelled)); });
    // Whole nanoseconds, then the sleeper's milliseconds, rounded up so the deadline never comes early.
    const auto nanoseconds = std::chrono::nanoseconds(qint64(std::min(seconds, maxSeconds) * 1e9));
    // The cap on seconds keeps the product well inside 64 bits. A wait of 0.0005 s is 500,000 ns
    // and becomes 1 ms, not 0.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(nanoseconds);
    Sleeper *timer = &sleeper;
    // The tasks are cut off from the caller's cancellation, which reaches them through the race
    // instead: finish first records the result as cancelled and then cancels them.
    const TaskContext detached = context.unlinked();
    co_return co_await withCheckedContinuation<BoundedResult>(
        [race, detached, timer, timeout, work = std::move(work)](CheckedContinuation<BoundedResult> continuation) {
            // Installed before the tasks start, so a task that finishes at once finds a
            // continuation to resume.
            race->install(std::move(continuation));
            auto read = async::spawn(detached, [race, work](TaskContext task) -> QCoro::Task<void> {
                try {
                    task.checkCancellation();
                    QString text = co_await work(task);
                    race->finish(BoundedResult::text(std::move(text)));
                } catch (const CancellationError &) {
                    race->finish(BoundedResult::failure(BoundedFailure::cancelled));
                } catch (...) {
                    race->finish(BoundedResult::failure(BoundedFailure::failed));
                }
            });
            auto deadline = async::spawn(detached, [race, timer, timeout](TaskContext task) -> QCoro::Task<void> {
                try {
                    co_await timer->sleep(task, timeout);
                } catch (const CancellationError &) {
                    // The timer is cancelled once the race is decided, so there is nothing to
                    // report.
                    co_return;
                }
                race->finish(BoundedResult::failure(BoundedFailure::timedOut));
            });
            race->registerTasks({ read, deadline });
        },
        { .name = "BoundedAgenticRead.run", .fallback = BoundedResult::failure(BoundedFailure::cancelled) });
}

} // namespace velmora

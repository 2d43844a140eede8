#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stop_token>

class QObject;

namespace velmora {

namespace detail {
struct CancelNode;
struct LocalNode;
} // namespace detail

// Keeps a cancellation handler registered for as long as it lives.
class CancellationHandler final
{
public:
    CancellationHandler() = default;
    explicit CancellationHandler(std::unique_ptr<std::stop_callback<std::function<void()>>> callback);
    CancellationHandler(CancellationHandler &&) noexcept = default;
    CancellationHandler &operator=(CancellationHandler &&) noexcept = default;
    ~CancellationHandler();

    void reset();

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_callback;
};

// What a task carries down to everything it calls and spawns: its cancellation and its
// task-local values. Passed explicitly as the first parameter of every asynchronous function,
// because a coroutine may resume on another thread and a thread_local would not follow it.
// Cheap to copy; copies share one cancellation.
class TaskContext final
{
public:
    // The root context: never cancelled, no values.
    TaskContext() = default;

    // A context cancelled whenever this one is, that can also be cancelled on its own.
    TaskContext child() const;
    // Same task-local values, independent cancellation (an unstructured task).
    TaskContext unlinked() const;

    bool isCancelled() const noexcept;
    // Throws CancellationError when cancelled; the check at every suspension point.
    void checkCancellation() const;
    std::stop_token stopToken() const noexcept;

    // Cancels this context and every child of it. The root context can't be cancelled.
    void cancel() const noexcept;

    // Runs `handler` once on cancellation, on the thread that cancels (immediately when already
    // cancelled). Keep it short and thread-safe.
    [[nodiscard]] CancellationHandler onCancel(std::function<void()> handler) const;
    // Runs `handler` once on cancellation, queued to the calling thread (which must be
    // `receiver`'s), and not at all once `receiver` is destroyed. Use this to abort a reply,
    // stop a timer or close a socket.
    [[nodiscard]] CancellationHandler onCancel(QObject *receiver, std::function<void()> handler) const;

    // Task-local storage; use TaskLocal<T> rather than these.
    const std::any *findLocal(const void *key) const noexcept;
    TaskContext withLocal(const void *key, std::any value) const;

private:
    std::shared_ptr<detail::CancelNode> m_cancel;
    std::shared_ptr<const detail::LocalNode> m_locals;
};

// A value that follows a task and the tasks it spawns, e.g. a request's research scope:
//   static const TaskLocal<bool> carriesWorkspaceData{false};
//   auto scoped = carriesWorkspaceData.bind(ctx, true);   // pass `scoped` down
//   carriesWorkspaceData.get(scoped) == true, also in every child of `scoped`.
template<typename T> class TaskLocal final
{
public:
    explicit TaskLocal(T defaultValue = T {})
        : m_default(std::move(defaultValue))
    { }
    TaskLocal(const TaskLocal &) = delete;
    TaskLocal &operator=(const TaskLocal &) = delete;

    T get(const TaskContext &context) const
    {
        if (const std::any *value = context.findLocal(this))
            return std::any_cast<const T &>(*value);
        return m_default;
    }

    [[nodiscard]] TaskContext bind(const TaskContext &context, T value) const
    {
        return context.withLocal(this, std::any(std::move(value)));
    }

private:
    T m_default;
};

} // namespace velmora

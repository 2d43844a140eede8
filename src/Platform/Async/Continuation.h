#pragma once

#include "Errors.h"
#include "Executor.h"
#include "TaskContext.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace velmora {

namespace async {
// Called when a continuation is resumed a second time (a bug in the caller). The default logs a
// critical message; the test main turns it into a test failure. Returns the previous handler.
using MisuseHandler = std::function<void(const char *continuationName)>;
MisuseHandler setContinuationMisuseHandler(MisuseHandler handler);
void reportContinuationMisuse(const char *continuationName);
} // namespace async

// Thrown into an awaiting coroutine whose continuation was dropped unresumed with no fallback.
class ContinuationAbandonedError final : public Error
{
public:
    explicit ContinuationAbandonedError(const char *name);
};

namespace detail {

template<typename T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename T> class ContinuationCore
{
public:
    using Value = Stored<T>;

    explicit ContinuationCore(const char *name)
        : m_name(name)
    { }

    // Called by the awaiter before anyone can resume.
    void arm(std::coroutine_handle<> waiter)
    {
        std::lock_guard lock(m_mutex);
        m_waiter = waiter;
        m_queue = currentQueue();
    }

    enum class Origin {
        resumer,
        cancellation,
        abandonment, // the last handle went away unresumed
        startFailure, // start() threw: a later resume by a handle it kept is still a misuse
    };

    bool resume(std::variant<Value, std::exception_ptr> outcome, Origin origin = Origin::resumer)
    {
        const bool fromCancellation = origin == Origin::cancellation;
        std::coroutine_handle<> waiter;
        std::shared_ptr<PostQueue> queue;
        {
            std::lock_guard lock(m_mutex);
            // Aborting the work during a cancellation can drop the last handle; the cancellation
            // still decides the outcome.
            if (origin == Origin::abandonment && m_cancelling && !m_outcome)
                return false;
            if (origin == Origin::abandonment && m_outcome)
                return false;
            if (m_outcome) {
                // After a cancellation the operation underneath still reports; that is expected.
                // A start that resumed and then threw lost its exception to the resume.
                if (!m_cancelled && !fromCancellation && origin != Origin::startFailure)
                    async::reportContinuationMisuse(m_name);
                return false;
            }
            // Aborting the work often makes it report at once (an aborted reply finishes inside
            // abort()); the cancellation decides the outcome.
            if (m_cancelling && !fromCancellation)
                return false;
            m_outcome = std::move(outcome);
            m_cancelled = fromCancellation || origin == Origin::abandonment;
            waiter = m_waiter;
            queue = m_queue;
        }
        // Always resume from the event loop of the thread that suspended, never inside the
        // resumer's call stack.
        if (waiter && queue && !queue->post([waiter]() { waiter.resume(); }))
            resumeElsewhere(waiter);
        return true;
    }

    // The suspended thread has ended and can't run the resumption: the awaiter goes on with
    // ExecutorGoneError on the main thread, or here when that is gone too, rather than never.
    void resumeElsewhere(std::coroutine_handle<> waiter)
    {
        {
            std::lock_guard lock(m_mutex);
            m_outcome = std::make_exception_ptr(ExecutorGoneError());
        }
        if (!mainExecutor().post([waiter]() { waiter.resume(); }))
            waiter.resume();
    }

    bool isResumed() const
    {
        std::lock_guard lock(m_mutex);
        return m_outcome.has_value();
    }

    // From now on only the cancellation resumes.
    bool beginCancellation()
    {
        std::lock_guard lock(m_mutex);
        if (m_outcome)
            return false;
        m_cancelling = true;
        return true;
    }

    Value take()
    {
        std::lock_guard lock(m_mutex);
        if (auto *error = std::get_if<std::exception_ptr>(&*m_outcome))
            std::rethrow_exception(*error);
        return std::move(std::get<Value>(*m_outcome));
    }

    const char *name() const { return m_name; }

private:
    mutable std::mutex m_mutex;
    const char *m_name;
    std::coroutine_handle<> m_waiter;
    std::shared_ptr<PostQueue> m_queue;
    std::optional<std::variant<Value, std::exception_ptr>> m_outcome;
    bool m_cancelled = false;
    bool m_cancelling = false;
};

// Resumes with the fallback when the last handle of a continuation goes away unresumed.
template<typename T> struct ContinuationResumer
{
    using Value = Stored<T>;
    std::shared_ptr<ContinuationCore<T>> core;
    std::optional<std::variant<Value, std::exception_ptr>> fallback;

    ~ContinuationResumer()
    {
        if (!core || core->isResumed())
            return;
        using Origin = typename ContinuationCore<T>::Origin;
        if (fallback)
            core->resume(std::move(*fallback), Origin::abandonment);
        else
            core->resume(std::make_exception_ptr(ContinuationAbandonedError(core->name())), Origin::abandonment);
    }
};

} // namespace detail

// The resuming side of withCheckedContinuation(): copyable, thread-safe, resumed exactly once.
template<typename T = void> class CheckedContinuation final
{
public:
    using Value = detail::Stored<T>;

    explicit CheckedContinuation(std::shared_ptr<detail::ContinuationResumer<T>> resumer)
        : m_resumer(std::move(resumer))
    { }

    // Each returns false (and reports misuse) when the continuation was already resumed.
    bool resume(Value value) const
        requires(!std::is_void_v<T>)
    {
        return m_resumer->core->resume(std::move(value));
    }
    bool resume() const
        requires(std::is_void_v<T>)
    {
        return m_resumer->core->resume(std::monostate {});
    }
    bool resumeThrowing(std::exception_ptr error) const { return m_resumer->core->resume(std::move(error)); }
    template<typename E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    bool resumeThrowing(E &&error) const
    {
        return resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
    }
    bool isResumed() const { return m_resumer->core->isResumed(); }

private:
    std::shared_ptr<detail::ContinuationResumer<T>> m_resumer;
};

template<typename T> struct ContinuationOptions
{
    using Value = detail::Stored<T>;
    const char *name = "continuation";
    // Resumes with this when every handle is dropped unresumed (the owner went away); without
    // it the awaiter gets ContinuationAbandonedError.
    std::optional<Value> fallback = std::nullopt;
    std::exception_ptr fallbackError = nullptr;
    // With a context: cancelling it calls onCancel (queued to the awaiting thread, to abort the
    // work underneath) and resumes the awaiter with CancellationError at once. Held by value:
    // the awaiter may outlive the expression that named the context.
    std::optional<TaskContext> context = std::nullopt;
    std::function<void()> onCancel = nullptr;
};

template<typename T> class [[nodiscard]] ContinuationAwaiter final
{
public:
    using Value = detail::Stored<T>;
    using Start = std::function<void(CheckedContinuation<T>)>;

    ContinuationAwaiter(Start start, ContinuationOptions<T> options)
        : m_start(std::move(start))
        , m_options(std::move(options))
        , m_core(std::make_shared<detail::ContinuationCore<T>>(m_options.name))
    { }

    bool await_ready()
    {
        // Cancelled before suspending: don't start the work at all.
        return m_options.context && m_options.context->isCancelled();
    }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_core->arm(waiter);
        auto resumer = std::make_shared<detail::ContinuationResumer<T>>();
        resumer->core = m_core;
        if (m_options.fallback)
            resumer->fallback.emplace(std::in_place_index<0>, std::move(*m_options.fallback));
        else if (m_options.fallbackError)
            resumer->fallback.emplace(std::in_place_index<1>, m_options.fallbackError);
        CheckedContinuation<T> continuation(std::move(resumer));

        if (m_options.context) {
            std::weak_ptr<detail::ContinuationCore<T>> weak = m_core;
            auto onCancel = std::move(m_options.onCancel);
            auto queue = detail::currentQueue();
            m_cancelHandler = m_options.context->onCancel([weak, queue, onCancel]() {
                auto cancel = [weak, onCancel]() {
                    auto core = weak.lock();
                    if (!core || !core->beginCancellation())
                        return;
                    if (onCancel)
                        onCancel();
                    core->resume(std::make_exception_ptr(CancellationError()),
                        detail::ContinuationCore<T>::Origin::cancellation);
                };
                // The awaiting thread has ended: cancel from here (the resumption finds a live
                // thread itself).
                if (!queue->post(cancel))
                    cancel();
            });
        }
        // Held until start() returns, so that an exception from it wins over the fallback.
        CheckedContinuation<T> keepAlive = continuation;
        try {
            m_start(std::move(continuation));
        } catch (...) {
            m_core->resume(std::current_exception(), detail::ContinuationCore<T>::Origin::startFailure);
        }
    }

    Value await_resume()
    {
        m_cancelHandler.reset();
        if (!m_core->isResumed()) // only when await_ready saw a cancellation
            throw CancellationError();
        return m_core->take();
    }

private:
    Start m_start;
    ContinuationOptions<T> m_options;
    std::shared_ptr<detail::ContinuationCore<T>> m_core;
    CancellationHandler m_cancelHandler;
};

// Suspends until `start`'s continuation is resumed; the bridge from callbacks and signals to
// coroutines. The awaiter resumes on its own thread, from the event loop.
//   auto start = [source](CheckedContinuation<int> c) {
//       QObject::connect(source, &Source::done, source, [c](int v) { c.resume(v); });
//   };
//   int n = co_await withCheckedContinuation<int>(std::move(start),
//       {.name = "source.done", .fallback = 0, .context = ctx, .onCancel = [source] { source->stop(); }});
template<typename T = void>
ContinuationAwaiter<T> withCheckedContinuation(
    typename ContinuationAwaiter<T>::Start start, ContinuationOptions<T> options = {})
{
    return ContinuationAwaiter<T>(std::move(start), std::move(options));
}

} // namespace velmora

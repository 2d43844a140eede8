#pragma once

#include "Continuation.h"
#include "Errors.h"
#include "Executor.h"
#include "TaskContext.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace velmora::async {

// Runs the synchronous `work` (a keyring call, which can block for the bus's whole time-out) as a
// job of `executor` and comes back to the caller's thread with its result. Unlike runOn(), a
// cancellation resumes the caller at once with CancellationError: the job is abandoned, runs on to
// its end and its result is dropped, so nothing waits on it (a quit, a scope's close). `work` must
// therefore own everything it touches (values, shared pointers), never the caller or its owner.
// Work still queued when the cancellation comes does not run. `executor` must outlive the job (a
// process-lifetime worker: a joined one would wait on the abandoned job).
template<typename F> QCoro::Task<std::invoke_result_t<F &>> runBlocking(Executor &executor, TaskContext context, F work)
{
    using R = std::invoke_result_t<F &>;
    auto owned = std::make_shared<F>(std::move(work));
    typename ContinuationAwaiter<R>::Start start = [&executor, owned, context](CheckedContinuation<R> continuation) {
        const bool posted = executor.post([owned, context, continuation] {
            if (context.isCancelled()) {
                continuation.resumeThrowing(CancellationError());
                return;
            }
            try {
                if constexpr (std::is_void_v<R>) {
                    (*owned)();
                    continuation.resume();
                } else {
                    continuation.resume((*owned)());
                }
            } catch (...) {
                continuation.resumeThrowing(std::current_exception());
            }
        });
        if (!posted)
            continuation.resumeThrowing(ExecutorGoneError());
    };
    ContinuationOptions<R> options;
    options.name = "blocking work";
    options.context = context;
    if constexpr (std::is_void_v<R>)
        co_await withCheckedContinuation<R>(std::move(start), std::move(options));
    else
        co_return co_await withCheckedContinuation<R>(std::move(start), std::move(options));
}

} // namespace velmora::async

#pragma once

#include "Executor.h"

#include <QPointer>

#include <memory>
#include <utility>

// Hands work from any thread to an object that lives on the main thread. The object is looked at
// only there: a worker holds just a weak handle, and the job is dropped if the object is gone by
// the time the main thread reaches it.
namespace velmora::async {

// Runs `job(receiver)` on the main thread after the jobs already posted there (so jobs posted from
// one thread keep their order), unless the receiver was destroyed meanwhile. Never runs it inside
// the caller's stack, even on the main thread. False when the main thread has ended and the job
// was refused.
template<typename T, typename F> bool postToMainThread(QPointer<T> receiver, F job)
{
    return mainExecutor().post([receiver = std::move(receiver), job = std::move(job)]() mutable {
        if (T *alive = receiver.data())
            job(*alive);
    });
}

// The same for an object held by shared_ptr: it is kept alive only while its job runs.
template<typename T, typename F> bool postToMainThread(std::weak_ptr<T> receiver, F job)
{
    return mainExecutor().post([receiver = std::move(receiver), job = std::move(job)]() mutable {
        if (const std::shared_ptr<T> alive = receiver.lock())
            job(*alive);
    });
}

// As postToMainThread(), but on the main thread itself the job runs at once (when the receiver is
// alive) and true is returned.
template<typename T, typename F> bool runOnMainThread(QPointer<T> receiver, F job)
{
    if (!mainExecutor().isCurrent())
        return postToMainThread(std::move(receiver), std::move(job));
    if (T *alive = receiver.data())
        job(*alive);
    return true;
}

// The same for an object held by shared_ptr: it is kept alive only while its job runs.
template<typename T, typename F> bool runOnMainThread(std::weak_ptr<T> receiver, F job)
{
    if (!mainExecutor().isCurrent())
        return postToMainThread(std::move(receiver), std::move(job));
    if (const std::shared_ptr<T> alive = receiver.lock())
        job(*alive);
    return true;
}

} // namespace velmora::async

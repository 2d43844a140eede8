#include "WorkerPool.h"

#include "Executor.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace velmora {

namespace {

// One share() call as its workers see it: they may start after it returned, so they reach the
// caller's work only through this, and only while it is open.
struct Gate
{
    std::mutex mutex;
    std::condition_variable idle;
    const std::function<void()> *work = nullptr;
    int running = 0;
    bool closed = false;
    std::exception_ptr error;

    void keep(std::exception_ptr failure)
    {
        std::lock_guard lock(mutex);
        if (!error)
            error = std::move(failure);
    }
};

} // namespace

WorkerPool::WorkerPool(const QString &name, int size)
{
    const int count = std::max(1, size);
    m_workers.reserve(size_t(count));
    for (int index = 1; index <= count; ++index)
        m_workers.push_back(std::make_unique<SerialExecutor>(name + u'-' + QString::number(index)));
}

WorkerPool::~WorkerPool() = default;

Executor &WorkerPool::worker(qsizetype index) const
{
    return *m_workers[size_t(index % qsizetype(m_workers.size()))];
}

void WorkerPool::share(const std::function<void()> &work, const std::function<void()> &lead) const
{
    const auto gate = std::make_shared<Gate>();
    gate->work = &work;
    // Without an application object no worker runs its events: the caller does it all.
    const size_t helpers = QCoreApplication::instance() ? m_workers.size() : 0;
    for (size_t index = 0; index < helpers; ++index)
        (void)m_workers[index]->post([gate] {
            {
                std::lock_guard lock(gate->mutex);
                if (gate->closed)
                    return;
                ++gate->running;
            }
            try {
                (*gate->work)();
            } catch (...) {
                gate->keep(std::current_exception());
            }
            std::lock_guard lock(gate->mutex);
            if (--gate->running == 0)
                gate->idle.notify_all();
        });
    try {
        if (lead)
            lead();
        work();
    } catch (...) {
        gate->keep(std::current_exception());
    }
    std::unique_lock lock(gate->mutex);
    gate->closed = true;
    gate->idle.wait(lock, [&] { return gate->running == 0; });
    if (gate->error)
        std::rethrow_exception(gate->error);
}

int WorkerPool::coresUpTo(int cap)
{
    return std::clamp(QThread::idealThreadCount(), 1, std::max(1, cap));
}

} // namespace velmora

#include "Executor.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadStorage>

#include <latch>
#include <vector>

namespace velmora {

namespace detail {

namespace {

const QEvent::Type runJobEvent = QEvent::Type(QEvent::registerEventType());

// Lives in its thread and runs the queued jobs. When the thread ends it refuses new jobs and
// runs the ones it had accepted, so nothing that was promised a run is lost.
class QueueTarget final : public QObject
{
public:
    QueueTarget()
        : queue(std::make_shared<PostQueue>(this))
    { }
    ~QueueTarget() override { queue->detachAndRunRest(); }

    std::shared_ptr<PostQueue> queue;

protected:
    // Reached through QObject::event for the queue's own event type; the event itself carries
    // nothing and is not read here.
    void customEvent(QEvent *) override { queue->runNext(); }
};

QThreadStorage<QueueTarget *> &threadTargets()
{
    static QThreadStorage<QueueTarget *> storage;
    return storage;
}

// The main thread's target when a worker had to make it (the main thread adopts it on its next
// use); guarded by its mutex.
std::mutex &adoptedMainMutex()
{
    static std::mutex mutex;
    return mutex;
}
QueueTarget *&adoptedMainTarget()
{
    static QueueTarget *target = nullptr;
    return target;
}

} // namespace

PostQueue::PostQueue(QObject *target)
    : m_target(target)
{ }

bool PostQueue::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return false;
    m_jobs.push_back(std::move(job));
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    QCoreApplication::postEvent(m_target, new QEvent(runJobEvent));
    return true;
}

void PostQueue::runNext()
{
    std::function<void()> job;
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty())
            return; // already run as the thread ended
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    struct Done
    {
        std::atomic<int> &pending;
        ~Done() { pending.fetch_sub(1, std::memory_order_acq_rel); }
    } done { m_pending };
    job();
}

bool PostQueue::isCurrentThread() const
{
    std::lock_guard lock(m_mutex);
    return m_target && m_target->thread() == QThread::currentThread();
}

void PostQueue::detachAndRunRest()
{
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }
    // Jobs these run may post more: refused now, since the target is gone.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return;
        }
        runNext();
    }
}

std::shared_ptr<PostQueue> currentQueue()
{
    auto &storage = threadTargets();
    if (!storage.hasLocalData()) {
        QueueTarget *target = nullptr;
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            const std::lock_guard lock(adoptedMainMutex());
            target = std::exchange(adoptedMainTarget(), nullptr);
        }
        storage.setLocalData(target ? target : new QueueTarget());
    }
    return storage.localData()->queue;
}

// The main thread's queue, made from whichever thread asks first. A worker never waits on the
// main thread for it: that thread may be joining the worker (a sound-server callback thread).
std::shared_ptr<PostQueue> mainQueueFrom(QThread *mainThread)
{
    if (QThread::currentThread() == mainThread)
        return currentQueue();
    const std::lock_guard lock(adoptedMainMutex());
    if (!adoptedMainTarget()) {
        auto *target = new QueueTarget();
        target->moveToThread(mainThread);
        adoptedMainTarget() = target;
    }
    return adoptedMainTarget()->queue;
}

class ApplicationExecutor final : public Executor
{
public:
    bool post(std::function<void()> job) override { return queue()->post(std::move(job)); }
    bool isCurrent() const override
    {
        QCoreApplication *app = QCoreApplication::instance();
        return app && app->thread() == QThread::currentThread();
    }
    void initialize() { queue(); }

private:
    std::shared_ptr<PostQueue> queue()
    {
        std::call_once(m_once, [this]() {
            QCoreApplication *app = QCoreApplication::instance();
            Q_ASSERT_X(app, "mainExecutor", "needs a QCoreApplication");
            m_queue = mainQueueFrom(app->thread());
        });
        return m_queue;
    }

    std::once_flag m_once;
    std::shared_ptr<PostQueue> m_queue;
};

std::unique_ptr<Executor> makeApplicationExecutor()
{
    return std::make_unique<ApplicationExecutor>();
}

bool postResumption(Executor &executor, std::coroutine_handle<> handle)
{
    return executor.post([handle]() { handle.resume(); });
}

bool postResumptionHere(std::coroutine_handle<> handle)
{
    return currentQueue()->post([handle]() { handle.resume(); });
}

} // namespace detail

Executor::~Executor() = default;

void async::HopAwaiter::throwExecutorGone()
{
    throw ExecutorGoneError();
}

namespace {

// The executor of one thread, bound to it by its queue; kept for the whole process so that a
// stored reference stays valid (and refuses work) after the thread is gone.
class ThreadExecutor final : public Executor
{
public:
    explicit ThreadExecutor(std::shared_ptr<detail::PostQueue> queue)
        : m_queue(std::move(queue))
    { }
    bool post(std::function<void()> job) override { return m_queue->post(std::move(job)); }
    bool isCurrent() const override { return m_queue->isCurrentThread(); }

private:
    std::shared_ptr<detail::PostQueue> m_queue;
};

std::mutex &threadExecutorsMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<std::unique_ptr<ThreadExecutor>> &threadExecutors()
{
    static std::vector<std::unique_ptr<ThreadExecutor>> executors;
    return executors;
}

} // namespace

Executor &mainExecutor()
{
    static detail::ApplicationExecutor executor;
    return executor;
}

void initializeMainExecutor()
{
    Q_ASSERT_X(mainExecutor().isCurrent(), "initializeMainExecutor", "call it on the main thread");
    static_cast<detail::ApplicationExecutor &>(mainExecutor()).initialize();
}

Executor &currentExecutor()
{
    if (mainExecutor().isCurrent())
        return mainExecutor();
    thread_local ThreadExecutor *executor = nullptr;
    if (!executor) {
        auto made = std::make_unique<ThreadExecutor>(detail::currentQueue());
        executor = made.get();
        const std::lock_guard lock(threadExecutorsMutex());
        threadExecutors().push_back(std::move(made));
    }
    return *executor;
}

SerialExecutor::SerialExecutor(const QString &name)
    : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(name);
    // A latch, not a semaphore: the thread sanitizer sees its hand-off of m_queue.
    std::latch ready(1);
    QObject::connect(
        m_thread.get(), &QThread::started, m_thread.get(),
        [this, &ready]() {
            m_queue = detail::currentQueue();
            ready.count_down();
        },
        Qt::DirectConnection);
    m_thread->start();
    ready.wait();
}

SerialExecutor::~SerialExecutor()
{
    QThread *thread = m_thread.get();
    // Queued after every job already posted, so those still run.
    const bool queued = m_queue->post([thread]() { thread->quit(); });
    // Once the application object is gone no thread is delivered its events, that quit among
    // them (an executor let go as the application ends, or by a static at exit): the thread is
    // told directly, and runs the jobs it still holds as it ends.
    if (!QCoreApplication::instance())
        thread->quit();
    if (queued && isCurrent()) {
        // The last owner let go inside one of this executor's jobs: a thread can't wait for itself.
        // It ends after this job and the queued ones. Its QThread object is kept for the rest of
        // the process (a few hundred bytes, and only in this case), since no thread is left that
        // could wait for it and then delete it safely.
        static std::mutex retiredMutex;
        static auto *retired = new std::vector<std::unique_ptr<QThread>>();
        const std::lock_guard lock(retiredMutex);
        retired->push_back(std::move(m_thread));
        return;
    }
    m_thread->wait();
}

bool SerialExecutor::post(std::function<void()> job)
{
    return m_queue->post(std::move(job));
}

bool SerialExecutor::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

namespace async {

bool drainPostedWork(int maxRounds)
{
    auto queue = detail::currentQueue();
    for (int round = 0; round < maxRounds; ++round) {
        if (queue->pending() == 0)
            return true;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return queue->pending() == 0;
}

} // namespace async

} // namespace velmora

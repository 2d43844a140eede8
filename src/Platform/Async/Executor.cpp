#include "Executor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QThreadStorage>

namespace velmora {

namespace detail {

namespace {

// Lives in its thread and runs the queued jobs; detaches the queue when the thread ends.
class QueueTarget final : public QObject
{
public:
    QueueTarget()
        : queue(std::make_shared<PostQueue>(this))
    { }
    ~QueueTarget() override { queue->detach(); }

    std::shared_ptr<PostQueue> queue;
};

QThreadStorage<QueueTarget *> &threadTargets()
{
    static QThreadStorage<QueueTarget *> storage;
    return storage;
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
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    QMetaObject::invokeMethod(
        m_target,
        [this, job = std::move(job)]() {
            // The target (and so this queue's owner) outlives every event queued to it.
            struct Done
            {
                std::atomic<int> &pending;
                ~Done() { pending.fetch_sub(1, std::memory_order_acq_rel); }
            } done { m_pending };
            job();
        },
        Qt::QueuedConnection);
    return true;
}

bool PostQueue::isCurrentThread() const
{
    std::lock_guard lock(m_mutex);
    return m_target && m_target->thread() == QThread::currentThread();
}

void PostQueue::detach()
{
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

std::shared_ptr<PostQueue> currentQueue()
{
    auto &storage = threadTargets();
    if (!storage.hasLocalData())
        storage.setLocalData(new QueueTarget());
    return storage.localData()->queue;
}

} // namespace detail

Executor::~Executor() = default;

namespace {

class MainExecutor final : public Executor
{
public:
    void post(std::function<void()> job) override { queue()->post(std::move(job)); }
    bool isCurrent() const override
    {
        QCoreApplication *app = QCoreApplication::instance();
        return app && app->thread() == QThread::currentThread();
    }

private:
    std::shared_ptr<detail::PostQueue> queue()
    {
        std::call_once(m_once, [this]() {
            QCoreApplication *app = QCoreApplication::instance();
            Q_ASSERT_X(app, "mainExecutor", "needs a QCoreApplication");
            if (isCurrent()) {
                m_queue = detail::currentQueue();
            } else {
                QMetaObject::invokeMethod(
                    app, [this]() { m_queue = detail::currentQueue(); }, Qt::BlockingQueuedConnection);
            }
        });
        return m_queue;
    }

    std::once_flag m_once;
    std::shared_ptr<detail::PostQueue> m_queue;
};

class ThreadExecutor final : public Executor
{
public:
    void post(std::function<void()> job) override { detail::currentQueue()->post(std::move(job)); }
    bool isCurrent() const override { return true; }
};

} // namespace

Executor &mainExecutor()
{
    static MainExecutor executor;
    return executor;
}

Executor &currentExecutor()
{
    if (mainExecutor().isCurrent())
        return mainExecutor();
    // Posting from the calling thread goes to the calling thread's queue.
    thread_local ThreadExecutor executor;
    return executor;
}

SerialExecutor::SerialExecutor(const QString &name)
    : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(name);
    QSemaphore ready;
    QObject::connect(
        m_thread.get(), &QThread::started, m_thread.get(),
        [this, &ready]() {
            m_queue = detail::currentQueue();
            ready.release();
        },
        Qt::DirectConnection);
    m_thread->start();
    ready.acquire();
}

SerialExecutor::~SerialExecutor()
{
    // Queued after every job already posted, so those still run.
    m_queue->post([thread = m_thread.get()]() { thread->quit(); });
    m_thread->wait();
}

void SerialExecutor::post(std::function<void()> job)
{
    m_queue->post(std::move(job));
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

#include "NotificationCenter.h"

#include "Platform/Async/Executor.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace velmora {

struct NotificationCenter::Registry
{
    struct Observer
    {
        QString name;
        QPointer<QObject> context; // read only on the observer's own thread
        // Shared so a delivery already queued can be dropped when the observer is removed.
        std::shared_ptr<Callback> callback;
        // The observer's thread: deliveries from other threads go through its queue.
        std::shared_ptr<detail::PostQueue> queue;
    };

    std::mutex mutex;
    ObserverId nextId = 1;
    QHash<ObserverId, Observer> observers;
};

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter()
    : m_registry(std::make_shared<Registry>())
{ }

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    QList<Registry::Observer> targets;
    {
        const std::lock_guard lock(m_registry->mutex);
        for (auto it = m_registry->observers.cbegin(); it != m_registry->observers.cend(); ++it) {
            if (it->name == name)
                targets.append(*it);
        }
    }
    // Outside the registry lock: a callback may observe, remove or post in turn.
    for (const Registry::Observer &target : targets) {
        std::weak_ptr<Callback> weak = target.callback;
        auto deliver = [weak, context = target.context, userInfo]() {
            if (!context)
                return;
            if (const std::shared_ptr<Callback> callback = weak.lock())
                (*callback)(userInfo);
        };
        if (target.queue->isCurrentThread())
            deliver();
        else if (!target.queue->post(std::move(deliver)))
            continue; // the observer's thread has ended, and its observers with it
    }
}

NotificationCenter::ObserverId NotificationCenter::observe(const QString &name, QObject *context, Callback callback)
{
    Q_ASSERT(context);
    ObserverId id = 0;
    {
        const std::lock_guard lock(m_registry->mutex);
        id = m_registry->nextId++;
        m_registry->observers.insert(
            id, { name, context, std::make_shared<Callback>(std::move(callback)), detail::currentQueue() });
    }
    std::weak_ptr<Registry> registry = m_registry;
    QObject::connect(
        context, &QObject::destroyed, context,
        [registry, id]() {
            if (const std::shared_ptr<Registry> alive = registry.lock()) {
                const std::lock_guard lock(alive->mutex);
                alive->observers.remove(id);
            }
        },
        Qt::DirectConnection);
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    const std::lock_guard lock(m_registry->mutex);
    m_registry->observers.remove(id);
}

} // namespace velmora

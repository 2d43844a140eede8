#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace velmora {

// A process-wide notification center in place of the platform's default one: named
// notifications with optional user info, delivered to each observer on the thread of its context
// object — synchronously when posted from that thread, else queued to it (main-thread observers
// get main-thread delivery whichever thread posted). An observer ends with its context object or
// with removeObserver(). Safe from any thread.
class NotificationCenter final
{
public:
    using Callback = std::function<void(const QVariantMap &userInfo)>;
    using ObserverId = quint64;

    static NotificationCenter &defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    Q_DISABLE_COPY_MOVE(NotificationCenter)

    void post(const QString &name, const QVariantMap &userInfo = {});
    // Call on `context`'s thread, with `context` alive; the callback runs on that thread, queued
    // through its event loop when the notification is posted from another thread.
    ObserverId observe(const QString &name, QObject *context, Callback callback);
    void removeObserver(ObserverId id);

private:
    struct Registry;
    std::shared_ptr<Registry> m_registry;
};

} // namespace velmora
